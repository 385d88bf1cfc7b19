// ClockMapping: the host clock of a run to the SDK's clock, from pairings
// that carry a microsecond of noise, while the SDK clock drifts.
#include "ClockMapping.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

namespace {

// The SDK clock of these tests: 1000 ppm fast, from an arbitrary origin.
int64_t sdk_truth(int64_t host_us)
{
    return 7000000000 + host_us + host_us / 1000;
}

// Pairs as the task does when due, with a reading off by -1, 0 or +1 us.
void pair_when_due(ClockMapping& mapping, int64_t host_us, int& n)
{
    if (host_us < mapping.next_pairing_us())
        return;
    const int64_t noise = (n++ % 3) - 1;
    mapping.update(ClockPairing{host_us, sdk_truth(host_us) + noise, 2});
}

TEST(ClockMapping, FollowsADriftSmoothly_StayingWithinMicrosecondsOfTheTruth)
{
    ClockMapping mapping;
    mapping.begin(ClockPairing{0, sdk_truth(0), 2});
    int n = 0;
    int64_t previous = mapping.sdk_at(0);
    double worst_us = 0.0;
    for (int64_t ms = 1; ms <= 120000; ++ms) {
        const int64_t host_us = ms * 1000;
        pair_when_due(mapping, host_us, n);
        const int64_t sdk = mapping.sdk_at(host_us);
        // No jump: one host ms is one SDK ms, give or take the drift and a
        // slew of at most a percent.
        ASSERT_GE(sdk - previous, 989) << "at " << ms << " ms";
        ASSERT_LE(sdk - previous, 1012) << "at " << ms << " ms";
        previous = sdk;
        worst_us = std::max(worst_us, std::fabs(static_cast<double>(sdk - sdk_truth(host_us))));
    }
    EXPECT_LT(worst_us, 30.0);  // the first 25 ms, before the drift is known
    EXPECT_NEAR(mapping.drift_ppm(), 1000.0, 0.1);
    EXPECT_EQ(mapping.uncertainty_us(), 1.5);  // a span of 2 us read in whole us
    EXPECT_LE(std::llabs(mapping.sdk_at(120000000) - sdk_truth(120000000)), 2);
}

TEST(ClockMapping, AMissedPairing_KeepsTheChain_AndALargeGapIsClosedAtOnce)
{
    ClockMapping mapping;
    mapping.begin(ClockPairing{0, 1000000, 0});
    mapping.missed(25000);
    EXPECT_EQ(mapping.sdk_at(30000), 1030000);
    EXPECT_EQ(mapping.next_pairing_us(), 50000);
    mapping.update(ClockPairing{50000, 1050000 + 20000, 0});  // a clock stepped by 20 ms
    EXPECT_EQ(mapping.sdk_at(50000), 1070000);
    EXPECT_EQ(mapping.sdk_at(40000), 1040000);  // frames before the pairing keep their times
}

}  // namespace
