// Timer, on the manual clock (exact) and on the real clock (monotone).
#include "QuillbaseTestHooks.h"
#include "framework/Timer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace {

using quillbase::test::advance_clock;

class ManualClockTimer : public testing::Test {
protected:
    quillbase::test::ManualTime manual;
};

TEST_F(ManualClockTimer, ElapsedCountsWholeMillisecondsSinceConstructionOrStart)
{
    Timer timer;
    EXPECT_EQ(timer.elapsed(), 0u);
    advance_clock(5);
    EXPECT_EQ(timer.elapsed(), 5u);
    EXPECT_EQ(timer.elapsed(), 5u);  // reading does not move it
    advance_clock(0);
    EXPECT_EQ(timer.elapsed(), 5u);

    timer.start();
    EXPECT_EQ(timer.elapsed(), 0u);
    advance_clock(7);
    EXPECT_EQ(timer.elapsed(), 7u);

    Timer later(Timer::Milliseconds);  // counts from its own construction
    advance_clock(1);
    EXPECT_EQ(later.elapsed(), 1u);
    EXPECT_EQ(timer.elapsed(), 8u);
}

TEST_F(ManualClockTimer, ElapsedCountsInTheUnitsOfItsPrecision)
{
    Timer seconds(Timer::Seconds);
    Timer microseconds(Timer::Microseconds);
    advance_clock(2500);
    EXPECT_EQ(seconds.elapsed(), 2u);
    EXPECT_EQ(microseconds.elapsed(), 2500000u);
}

TEST_F(ManualClockTimer, CopiesKeepTheOriginOfTheirSource)
{
    Timer original;
    advance_clock(10);
    const Timer copy(original);
    Timer assigned;
    assigned = original;
    advance_clock(3);
    EXPECT_EQ(copy.elapsed(), 13u);
    EXPECT_EQ(assigned.elapsed(), 13u);
}

// A 32-bit count would wrap to a small value after 2^32 milliseconds; the
// timer must never go backwards, so it stops at the largest count.
TEST_F(ManualClockTimer, ElapsedSaturatesInsteadOfWrapping)
{
    const unsigned long kMax = std::numeric_limits<uint32_t>::max();
    Timer timer;
    advance_clock(kMax - 1);
    EXPECT_EQ(timer.elapsed(), kMax - 1);
    advance_clock(1);
    EXPECT_EQ(timer.elapsed(), kMax);
    advance_clock(10);
    EXPECT_EQ(timer.elapsed(), kMax);
    advance_clock(uint64_t{1} << 33);
    EXPECT_EQ(timer.elapsed(), kMax);
}

TEST(RealClockTimer, ElapsedNeverDecreases)
{
    Timer timer;
    unsigned long previous = timer.elapsed();
    for (int i = 0; i < 100000; ++i) {
        const unsigned long now = timer.elapsed();
        ASSERT_GE(now, previous) << "read " << i;
        previous = now;
    }
}

}  // namespace
