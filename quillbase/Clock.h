// The host library's time source: the monotonic clock, or the manual clock
// that tests advance by hand.
#pragma once

#include <cstdint>

namespace quillbase {

// Nanoseconds on the monotonic clock, or the manual clock when it is on.
int64_t clock_now_ns();

}  // namespace quillbase
