// AITask, AOTask, DIOTask: the framework's task classes, each assembled from
// the facets. An adaptor derives its own task class from one of them. Each is
// destroyed polymorphically through its channel (or line) facet.
#pragma once

#include "AnalogChannels.h"
#include "EventLogger.h"
#include "QuillbaseApi.h"
#include "Setable.h"
#include "SoftwareTimer.h"
#include "Startable.h"

#include <cstddef>

class QUILLBASE_API AITask : public StartableEx,
                             public Setable,
                             public EventLogger,
                             public AnalogChannels,
                             public SoftwareTimer {
public:
    size_t taskid;
    double* extbuf = nullptr;
    size_t extbuflen = 0;

    explicit AITask(size_t id) : taskid(id) {}
    AITask(const AITask&) = default;
    AITask& operator=(const AITask&) = default;
    ~AITask() override {}

    // The newest value of each channel, at most count of them; returns how many.
    virtual size_t getsample(double* values, size_t count, void*) = 0;
    virtual void set_extbuf(double* buffer, size_t length)
    {
        extbuf = buffer;
        extbuflen = length;
    }

protected:
    void grabSample(bool) override {}
};

class QUILLBASE_API AOTask : public Startable, public Setable, public EventLogger, public AnalogChannels {
public:
    size_t taskid;

    explicit AOTask(size_t id) : taskid(id) {}
    AOTask(const AOTask&) = default;
    AOTask& operator=(const AOTask&) = default;
    ~AOTask() override {}

    virtual size_t putdata(const double* data, size_t count) = 0;
    virtual size_t putsample(const double* values, size_t count) = 0;
    virtual size_t samplesQueued() = 0;
    virtual size_t samplesOutput() = 0;
    virtual void flushoutput() = 0;
    virtual void regenerate(bool on) = 0;
};

class QUILLBASE_API DIOTask : public StartableEx,
                              public Setable,
                              public EventLogger,
                              public DigitalLines,
                              public SoftwareTimer {
public:
    size_t taskid;

    explicit DIOTask(size_t id) : taskid(id) {}
    DIOTask(const DIOTask&) = default;
    DIOTask& operator=(const DIOTask&) = default;
    ~DIOTask() override {}

    virtual size_t getlines(double* values, size_t count, void*) = 0;
    virtual size_t putlines(const double* values, size_t count, void*) = 0;

protected:
    void grabSample(bool) override {}
};
