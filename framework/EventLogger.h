// EventLogger: a task's event log. Each record keeps the five arguments of
// eventmarker; `position` is the index of the next record that the plain
// eventreader(Events&) hands out, all bits set before anything was read.
//
// Not thread-safe: the host's calling thread only.
#pragma once

#include "CStringEx.h"
#include "QuillbaseApi.h"
#include "platform/LocalClock.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

// One logged event: the arguments of eventmarker, in order.
struct EventRecord {
    CStringEx label;  // what happened
    double time = 0;  // when, as EventLogger::now() or a host time
    size_t sample = 0;  // sample index the event belongs to
    int code = 0;
    int value = 0;
};

// What eventreader fills: copies of the selected records, oldest first.
struct Events {
    std::vector<EventRecord> records;
};

class QUILLBASE_API EventLogger {
public:
    std::vector<EventRecord> events;
    size_t position = std::numeric_limits<size_t>::max();

    EventLogger() = default;
    EventLogger(const EventLogger&) = default;
    EventLogger(EventLogger&& o) : events(std::move(o.events)), position(o.position) {}
    EventLogger& operator=(const EventLogger& o)
    {
        if (this != &o)
            events = o.events;
        position = o.position;
        return *this;
    }
    EventLogger& operator=(EventLogger&& o)
    {
        if (this != &o) {
            events.clear();
            events.swap(o.events);
            o.events.clear();
        }
        position = o.position;
        return *this;
    }

    virtual void eventmarker(CStringEx label, double time, size_t sample, int code, int value);  // host
    // host: the records whose sample lies in [first, last)
    virtual void eventreader(Events& out, size_t first, size_t last);
    // host: the records not handed out before; moves position past them
    virtual void eventreader(Events& out);

    // The current local time as a serial day number (1 January 1970, 00:00, is
    // 719529.0); daylight saving is not applied.
    static double now()
    {
        const platform::TimeOfDay t = platform::time_of_day();
        return serial_day(t.seconds, t.milliseconds, t.minutes_west);
    }
    // The same computation for a given time of day.
    static double serial_day(int64_t seconds_utc, int milliseconds, int minutes_west)
    {
        const double local_ms = (static_cast<double>(seconds_utc) - minutes_west * 60.0) * 1000.0 + milliseconds;
        return local_ms / 86400000.0 + 719529.0;
    }

protected:
    ~EventLogger() = default;
};
