// AnalogChannels and DigitalLines: a task's channel (or line) list, as parallel
// lists; entry i of each list describes channel (line) i. A task class is
// destroyed polymorphically through this facet, whose destructor is virtual.
//
// Not thread-safe: a task that threads reach guards these lists with its lock.
#pragma once

#include "QuillbaseApi.h"

#include <cstddef>
#include <vector>

class QUILLBASE_API AnalogChannels {
public:
    std::vector<int> channelids;
    std::vector<float> offsets;
    std::vector<float> scales;

    AnalogChannels() = default;
    AnalogChannels(const AnalogChannels&) = default;
    AnalogChannels& operator=(const AnalogChannels& o)
    {
        if (this != &o) {
            channelids = o.channelids;
            offsets = o.offsets;
            scales = o.scales;
        }
        return *this;
    }

    virtual ~AnalogChannels() {}
    virtual void addchannel(int id, float offset, float scale);  // host
    virtual void clearchannels();  // host
    virtual size_t nchan() { return channelids.size(); }
};

class QUILLBASE_API DigitalLines {
public:
    enum Direction { Input = 0, Output = 1 };

    std::vector<int> ports;
    std::vector<int> lines;
    std::vector<Direction> directions;

    DigitalLines() = default;
    DigitalLines(const DigitalLines&) = default;
    DigitalLines& operator=(const DigitalLines& o)
    {
        if (this != &o) {
            ports = o.ports;
            lines = o.lines;
            directions = o.directions;
        }
        return *this;
    }

    virtual ~DigitalLines() {}
    virtual void addline(int port, int line, Direction direction);  // host
    virtual void clearlines();  // host
    virtual size_t nline() { return ports.size(); }
};
