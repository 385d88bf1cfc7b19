// Timer: the framework's stopwatch on a monotonic clock. elapsed() counts whole
// units of the precision (1000: milliseconds) since construction or the last
// start(), as a 32-bit count that never decreases (it saturates).
//
// Threads: start() on the owner's thread; elapsed() from any thread, as long
// as no start() runs at the same time (the owner's lock orders them).
#pragma once

#include "QuillbaseApi.h"

#include <cstdint>

class QUILLBASE_API Timer {
public:
    enum Precision : int64_t { Seconds = 1, Milliseconds = 1000, Microseconds = 1000000 };

    Timer(Precision precision = Milliseconds);  // host; counting starts here
    Timer(const Timer&) = default;
    Timer& operator=(const Timer&) = default;
    Timer& operator=(Timer&&) = default;

    void start();  // host; counting restarts at 0
    unsigned long elapsed() const;  // host

private:
    int64_t origin_ns;  // the clock's reading, in nanoseconds, when counting (re)started
    int64_t units_per_second;
};
