// SoftwareTimer: the periodic sampling facet. Once a task registers itself with
// startSoftwareTimer, the host library's timer thread calls its grabSample(false)
// periodically, until stopSoftwareTimer returns.
#pragma once

#include "QuillbaseApi.h"

class QUILLBASE_API SoftwareTimer {
public:
    SoftwareTimer() = default;
    SoftwareTimer(const SoftwareTimer&) {}
    SoftwareTimer& operator=(const SoftwareTimer&) { return *this; }

protected:
    ~SoftwareTimer() = default;

    // Stores the samples that are due. wait true: block for the task's lock;
    // false: return at once when it is busy.
    virtual void grabSample(bool wait) = 0;

    // host: grabSample(false) is called about every millisecond from then on
    static void startSoftwareTimer(SoftwareTimer* task);
    // host: returns when no grabSample of the task runs and none will start
    static void stopSoftwareTimer(SoftwareTimer* task);

    friend class SoftwareTimerService;  // the host library's timer thread
};
