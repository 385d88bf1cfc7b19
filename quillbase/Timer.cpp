// Timer and the manual clock behind it.
#include "Clock.h"
#include "QuillbaseTestHooks.h"
#include "framework/Timer.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <limits>

namespace quillbase {
namespace {

std::atomic<bool> manual_clock_on{false};
std::atomic<uint64_t> manual_clock_ms{0};

}  // namespace

int64_t clock_now_ns()
{
    if (manual_clock_on.load(std::memory_order_acquire))
        return static_cast<int64_t>(manual_clock_ms.load(std::memory_order_acquire)) * 1000000;
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

namespace test {

void use_manual_clock(bool on)
{
    manual_clock_on.store(on, std::memory_order_release);
}

void advance_clock(uint64_t milliseconds)
{
    manual_clock_ms.fetch_add(milliseconds, std::memory_order_acq_rel);
}

uint64_t manual_clock_now()
{
    return manual_clock_ms.load(std::memory_order_acquire);
}

}  // namespace test
}  // namespace quillbase

Timer::Timer(Precision precision) : origin_ns(quillbase::clock_now_ns()), units_per_second(precision) {}

void Timer::start()
{
    origin_ns = quillbase::clock_now_ns();
}

// Whole units since the origin, as a 32-bit count: never below 0, saturating
// rather than wrapping, so it never decreases.
unsigned long Timer::elapsed() const
{
    const int64_t ns = std::max<int64_t>(0, quillbase::clock_now_ns() - origin_ns);
    const int64_t ns_per_unit = std::max<int64_t>(1, 1000000000 / std::max<int64_t>(1, units_per_second));
    const int64_t units = ns / ns_per_unit;
    return static_cast<unsigned long>(std::min<int64_t>(units, std::numeric_limits<uint32_t>::max()));
}
