// StreamFollower: the consumer side of one stream's packet ring for aligned
// frames. It holds the stream's newest packet stamped at or before the frame
// being stored, and moves it forward frame by frame.
//
// What a glitched or late packet costs:
// - A packet stamped beyond the horizon (the SDK clock's present plus the
//   delivery allowance) cannot be a true stamp: it is rejected (counted) and
//   the packets after it go on as if it had not come.
// - A packet stamped before the packet held already (behind the newest used)
//   would take a frame back in time: rejected too.
// - Packets whose stamps came out of order: a packet stamped after the frame
//   whose successor in the ring is stamped before it is set aside (a few
//   places) and taken when a frame reaches its time, so the successor serves
//   the frames it belongs to.
// - A packet stamped at or before a frame already stored arrived after its
//   allowance: it is late (counted) and still serves the frames after.
// - Packets the ring lost to overflow: until a packet after them is taken,
//   the newest packet at the frame's time is unknown, so the stream holds
//   nothing (its frames are stale) instead of an older packet.
//
// It also watches the spacing of the packets it takes: eight intervals in a
// row that agree within a tenth give the stream's packet period.
//
// Threads: the ring's consumer only (for the task: the holder of its lock).
#pragma once

#include "PacketRing.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

// The counts of one follow, added up by the caller.
struct FollowCounts {
    uint64_t lost = 0;      // overwritten in the ring before they were read
    uint64_t late = 0;      // arrived after the frames of their time were stored
    uint64_t rejected = 0;  // stamped beyond the horizon or behind the packet held
};

// Steady spacing of a stream's packets, from their stamps in order.
class PacketSpacing {
public:
    static constexpr int kSteadyIntervals = 8;

    void observe(int64_t stamp)
    {
        if (seen) {
            const int64_t gap = stamp - last;
            if (gap > 0 && reference > 0 && std::llabs(gap - reference) * 10 <= reference) {
                sum += gap;
                ++count;
            } else {
                reference = gap > 0 ? gap : 0;
                sum = reference;
                count = reference > 0 ? 1 : 0;
            }
        }
        seen = true;
        last = stamp;
    }
    // Periods outside these (10 kHz to 10 Hz) are no tracker's: a burst of
    // packets or a test's sequence of stamps, not a frequency.
    static constexpr int64_t kShortestPeriodUs = 100;
    static constexpr int64_t kLongestPeriodUs = 100000;

    // The mean of the steady intervals in us; 0 while there are too few, or
    // when they give no tracker's period.
    double steady_period_us() const
    {
        if (count < kSteadyIntervals || reference < kShortestPeriodUs || reference > kLongestPeriodUs)
            return 0.0;
        return static_cast<double>(sum) / count;
    }
    void reset() { *this = PacketSpacing{}; }

private:
    bool seen = false;
    int64_t last = 0;
    int64_t reference = 0;
    int64_t sum = 0;
    int count = 0;
};

template <typename Payload>
class StreamFollower {
public:
    using Entry = typename PacketRing<Payload>::Entry;
    static constexpr size_t kAsidePlaces = 4;

    bool valid = false;  // a packet is held
    int64_t stamp = 0;   // its time stamp
    Payload value{};     // its values
    PacketSpacing spacing;

    // Forgets the packet held and those set aside (a new run).
    void reset()
    {
        valid = false;
        restart();
    }
    // Forgets the packets set aside and the spacing; keeps the packet held.
    void restart()
    {
        aside_count = 0;
        spacing.reset();
    }

    // Takes every packet stamped at or before `until_us`. `stored_us` is the
    // time of the last frame stored (packets at or before it are late; none
    // are when nothing is stored yet), `horizon_us` the latest stamp that can
    // be true.
    void follow(PacketRing<Payload>& ring, int64_t until_us, bool any_stored, int64_t stored_us,
                int64_t horizon_us, FollowCounts& counts)
    {
        bool lost_unresolved = false;
        Entry entry;
        for (;;) {
            if (aside_count > 0)
                take_aside_until(until_us, any_stored, stored_us, counts);
            // The stamp alone first: most frames look at a packet they leave.
            int64_t stamp_us = 0;
            const bool have = ring.oldest_stamp(stamp_us);
            if (const uint64_t lost = ring.take_lost()) {
                counts.lost += lost;
                lost_unresolved = true;
            }
            if (!have)
                break;
            if (stamp_us > horizon_us) {
                ring.pop();
                ++counts.rejected;
            } else if (stamp_us <= until_us) {
                if (!ring.oldest(entry) || entry.time_stamp != stamp_us)
                    continue;  // overwritten meanwhile: looked at afresh
                ring.pop();
                lost_unresolved = false;
                take(entry, any_stored, stored_us, counts);
            } else if (next_is_older(ring, stamp_us)) {
                if (!ring.oldest(entry) || entry.time_stamp != stamp_us)
                    continue;
                ring.pop();
                set_aside(entry, counts);
            } else {
                break;  // the next frames' packet
            }
        }
        if (lost_unresolved)
            valid = false;
    }

private:
    // Whether the entry after the oldest (stamped `stamp_us`) is stamped
    // before it. Once an oldest entry is known to be followed by a later one,
    // it is not looked at again.
    bool next_is_older(const PacketRing<Payload>& ring, int64_t stamp_us)
    {
        const uint64_t index = ring.oldest_index();
        if (in_order_index == index + 1)
            return false;
        Entry next;
        if (!ring.second_oldest(next))
            return false;
        if (next.time_stamp < stamp_us)
            return true;
        in_order_index = index + 1;  // + 1: 0 stands for none
        return false;
    }

    void take(const Entry& entry, bool any_stored, int64_t stored_us, FollowCounts& counts)
    {
        if (valid && entry.time_stamp < stamp) {
            ++counts.rejected;
            return;
        }
        if (any_stored && entry.time_stamp <= stored_us)
            ++counts.late;
        spacing.observe(entry.time_stamp);
        valid = true;
        stamp = entry.time_stamp;
        value = entry.payload;
    }

    // Kept in stamp order; when full, the one stamped furthest ahead goes.
    void set_aside(const Entry& entry, FollowCounts& counts)
    {
        if (aside_count == kAsidePlaces) {
            if (entry.time_stamp >= aside[aside_count - 1].time_stamp) {
                ++counts.rejected;
                return;
            }
            --aside_count;
            ++counts.rejected;
        }
        size_t i = aside_count;
        while (i > 0 && aside[i - 1].time_stamp > entry.time_stamp) {
            aside[i] = aside[i - 1];
            --i;
        }
        aside[i] = entry;
        ++aside_count;
    }

    void take_aside_until(int64_t until_us, bool any_stored, int64_t stored_us, FollowCounts& counts)
    {
        size_t n = 0;
        while (n < aside_count && aside[n].time_stamp <= until_us)
            take(aside[n++], any_stored, stored_us, counts);
        if (n == 0)
            return;
        for (size_t i = n; i < aside_count; ++i)
            aside[i - n] = aside[i];
        aside_count -= n;
    }

    std::array<Entry, kAsidePlaces> aside{};
    size_t aside_count = 0;
    uint64_t in_order_index = 0;  // 1 + the ring index of an oldest entry followed by a later one
};
