// QuillbaseTestHooks: switches that let tests drive the host library's time by
// hand. They are compiled into the library and inert until a test turns them on.
//
// - Manual clock: every Timer reads a millisecond counter that only
//   advance_clock() moves, so elapsed() is exact and repeatable.
// - Manual software timer: the timer thread stops calling grabSample; tests call
//   fire_software_timer() instead, which calls grabSample(false) of every
//   registered task once, on the calling thread. use_manual_software_timer(true)
//   returns once a call that the timer thread is making has ended; the thread
//   makes none after that.
//
// Threads: call these from the test's main thread; fire_software_timer must not
// run concurrently with itself.
#pragma once

#include "framework/QuillbaseApi.h"

#include <cstddef>
#include <cstdint>

namespace quillbase::test {

QUILLBASE_API void use_manual_clock(bool on);
QUILLBASE_API void advance_clock(uint64_t milliseconds);
QUILLBASE_API uint64_t manual_clock_now();

QUILLBASE_API void use_manual_software_timer(bool on);
QUILLBASE_API void fire_software_timer();
QUILLBASE_API size_t registered_software_timers();

// RAII: manual clock and manual software timer for one test's scope.
class ManualTime {
public:
    ManualTime()
    {
        use_manual_clock(true);
        use_manual_software_timer(true);
    }
    ~ManualTime()
    {
        use_manual_software_timer(false);
        use_manual_clock(false);
    }
    ManualTime(const ManualTime&) = delete;
    ManualTime& operator=(const ManualTime&) = delete;
};

}  // namespace quillbase::test
