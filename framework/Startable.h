// Startable and StartableEx: the start/stop facet of a task and, for
// acquisition tasks, the read-out interface. The facets hold no lock; a task
// that threads reach protects its data with a lock of its own.
#pragma once

#include "GetDataInfo.h"
#include "QuillbaseApi.h"

#include <cstddef>

class QUILLBASE_API Startable {
public:
    Startable() = default;
    Startable(const Startable&) = default;
    Startable(Startable&&) = default;
    Startable& operator=(const Startable&) = default;
    Startable& operator=(Startable&&) = default;

    virtual void start() { runningflag = true; }
    virtual void stop() { runningflag = false; }
    virtual void running(bool on) { runningflag = on; }
    virtual bool running() const { return runningflag; }
    virtual void logging(bool on) { loggingflag = on; }
    virtual bool logging() const { return loggingflag; }

protected:
    ~Startable() = default;  // not virtual: tasks are destroyed through their channel facet

private:
    bool runningflag = false;
    bool loggingflag = false;
};

class QUILLBASE_API StartableEx : public Startable {
public:
    virtual void flushdata(size_t) = 0;
    virtual void trigger(size_t) = 0;
    virtual size_t getdata(double*, size_t, size_t, GetDataInfo*, void*) = 0;
    virtual size_t peekdata(double*, size_t, void*) = 0;
    virtual size_t samplesAcquired() = 0;
    virtual size_t samplesAvailable() = 0;
    virtual size_t flushmarker() = 0;
    virtual size_t frontmarker() = 0;
    virtual size_t backmarker() = 0;
    virtual size_t peekfront(double*, size_t, void*) = 0;
    virtual size_t getback(double*, size_t, void*) = 0;

protected:
    ~StartableEx() = default;
};
