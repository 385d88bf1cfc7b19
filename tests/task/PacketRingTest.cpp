// PacketRing: order, overflow (the oldest go, counted once), and whole
// entries when producer and consumer run on threads of their own.
#include "PacketRing.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <thread>
#include <vector>

namespace {

struct Sample {
    float a;
    float b;
    uint32_t code;
};

using Ring = PacketRing<Sample>;

Sample sample_of(uint64_t n)
{
    return Sample{static_cast<float>(n), static_cast<float>(n) * 0.5f, static_cast<uint32_t>(n ^ 0xA5A5A5A5u)};
}

// Pops every pending entry, returning their time stamps in order.
std::vector<int64_t> drain(Ring& ring)
{
    std::vector<int64_t> stamps;
    Ring::Entry entry;
    while (ring.oldest(entry)) {
        stamps.push_back(entry.time_stamp);
        ring.pop();
    }
    return stamps;
}

TEST(PacketRing, EntriesComeOutInOrderWithTheirPayloads)
{
    Ring ring(8);
    Ring::Entry entry;
    EXPECT_FALSE(ring.oldest(entry));
    for (uint64_t n = 0; n < 5; ++n)
        ring.push(static_cast<int64_t>(100 + n), sample_of(n));
    EXPECT_EQ(ring.pending(), 5u);

    for (uint64_t n = 0; n < 5; ++n) {
        ASSERT_TRUE(ring.oldest(entry));
        EXPECT_EQ(entry.time_stamp, static_cast<int64_t>(100 + n));
        EXPECT_EQ(entry.payload.a, static_cast<float>(n));
        EXPECT_EQ(entry.payload.code, sample_of(n).code);
        ring.pop();
    }
    EXPECT_FALSE(ring.oldest(entry));
    EXPECT_EQ(ring.take_lost(), 0u);
    EXPECT_EQ(ring.written(), 5u);
}

TEST(PacketRing, OldestReadsWithoutConsumingUntilPopped)
{
    Ring ring(4);
    ring.push(7, sample_of(7));
    Ring::Entry first;
    Ring::Entry again;
    ASSERT_TRUE(ring.oldest(first));
    ASSERT_TRUE(ring.oldest(again));
    EXPECT_EQ(first.time_stamp, again.time_stamp);
    ring.pop();
    ring.pop();  // nothing pending: no effect
    EXPECT_EQ(ring.pending(), 0u);
    ring.push(8, sample_of(8));
    EXPECT_EQ(drain(ring), (std::vector<int64_t>{8}));
}

TEST(PacketRing, Overflow_DropsTheOldestCountsThemOnceAndKeepsTheRest)
{
    Ring ring(4);
    for (int64_t n = 0; n < 10; ++n)
        ring.push(n, sample_of(static_cast<uint64_t>(n)));
    EXPECT_EQ(drain(ring), (std::vector<int64_t>{6, 7, 8, 9}));
    EXPECT_EQ(ring.take_lost(), 6u);
    EXPECT_EQ(ring.take_lost(), 0u);  // handed over once

    // Wrapping many times over loses nothing more while the consumer keeps up.
    for (int64_t n = 10; n <= 1000; ++n) {
        ring.push(n, sample_of(static_cast<uint64_t>(n)));
        if (n % 3 == 0) {
            EXPECT_EQ(drain(ring).back(), n);
        }
    }
    EXPECT_EQ(drain(ring), (std::vector<int64_t>{1000}));  // 999 was drained in the loop
    EXPECT_EQ(ring.take_lost(), 0u);
}

TEST(PacketRing, KeepNewest_DiscardsTheRestWithoutCountingThemLost)
{
    Ring ring(8);
    for (int64_t n = 0; n < 6; ++n)
        ring.push(n, sample_of(static_cast<uint64_t>(n)));
    ring.keep_newest(2);
    EXPECT_EQ(drain(ring), (std::vector<int64_t>{4, 5}));
    ring.keep_newest(1);  // nothing pending: no effect
    EXPECT_EQ(ring.take_lost(), 0u);

    for (int64_t n = 6; n < 30; ++n)  // overflows while nobody reads
        ring.push(n, sample_of(static_cast<uint64_t>(n)));
    ring.keep_newest(1);
    EXPECT_EQ(drain(ring), (std::vector<int64_t>{29}));
    EXPECT_EQ(ring.take_lost(), 0u);
}

TEST(PacketRing, CapacityZeroHoldsOneEntry)
{
    Ring ring(0);
    EXPECT_EQ(ring.capacity(), 1u);
    ring.push(1, sample_of(1));
    ring.push(2, sample_of(2));
    EXPECT_EQ(drain(ring), (std::vector<int64_t>{2}));
    EXPECT_EQ(ring.take_lost(), 1u);
}

// A producer thread outruns a small ring while the consumer reads: every
// entry read is whole (its payload matches its number) and in order, and
// read + lost accounts for every entry pushed.
TEST(PacketRing, ThreadedProducerAndConsumer_EveryEntryIsReadWholeOrCountedLost)
{
    constexpr uint64_t kPushed = 200000;
    Ring ring(16);
    std::thread producer([&] {
        for (uint64_t n = 0; n < kPushed; ++n)
            ring.push(static_cast<int64_t>(n), sample_of(n));
    });

    uint64_t read = 0;
    uint64_t lost = 0;
    int64_t last = -1;
    bool torn = false;
    bool disordered = false;
    Ring::Entry entry;
    while (read + lost < kPushed) {
        if (ring.oldest(entry)) {
            const uint64_t n = static_cast<uint64_t>(entry.time_stamp);
            const Sample expected = sample_of(n);
            torn |= entry.payload.a != expected.a || entry.payload.b != expected.b ||
                    entry.payload.code != expected.code;
            disordered |= entry.time_stamp <= last;
            last = entry.time_stamp;
            ++read;
            ring.pop();
        }
        lost += ring.take_lost();
    }
    producer.join();
    EXPECT_FALSE(torn);
    EXPECT_FALSE(disordered);
    EXPECT_EQ(read + lost, kPushed);
    EXPECT_EQ(last, static_cast<int64_t>(kPushed - 1));
}

}  // namespace
