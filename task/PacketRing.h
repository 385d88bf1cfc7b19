// PacketRing: a fixed ring of time-stamped packets, written by one producer
// and read by one consumer, that never blocks and never allocates after
// construction.
//
// Thread contract:
// - push(): the producer only (for the task: the SDK thread that delivers one
//   stream; the SDK calls a stream's callbacks one at a time). Never waits,
//   never allocates, never fails: a full ring overwrites its oldest entry.
// - oldest(), oldest_stamp(), oldest_index(), second_oldest(), pop(),
//   pending(), keep_newest(), take_lost(): the consumer only
//   (for the task: whoever holds the task lock, that is the grab on the
//   timer's or the host's thread, or the host's start). Never waits either.
// - written(): any thread (a statistic).
// - Construction and destruction: while neither side runs.
//
// Indices: every pushed entry gets the next number of a 64-bit count that
// never wraps in practice (1200 packets a second for 487 million years).
// `head` is the number of entries pushed so far (the next entry's number); it
// is written only by the producer. `tail` is the number of the oldest entry
// the consumer still wants; it is written only by the consumer, and
// head - tail entries are pending. Entry n lives in slot n mod capacity.
//
// Overflow: the producer does not look at `tail`. When head - tail would
// exceed the capacity, the push overwrites the slot of entry head - capacity,
// the oldest pending one: the newest data always get in. The consumer finds
// out when it reads: an entry it wants that the producer has overwritten (or
// is overwriting at that moment) is skipped and counted as lost; take_lost()
// hands the count over. So every pushed entry is either read by the consumer,
// counted lost once, or discarded on purpose by keep_newest().
//
// How a read stays whole: each slot carries a sequence word, n + 1 once entry
// n is complete in it and 0 while the producer rewrites it (a seqlock per
// slot). The payload is stored as atomic words, so a read that races with a
// rewrite is well defined and the sequence word shows it was torn.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <type_traits>

template <typename Payload>
class PacketRing {
    static_assert(std::is_trivially_copyable<Payload>::value, "payloads are copied word by word");
    // 64-bit words: half the stores of 32-bit ones for the larger payloads
    // (a whole gaze packet is 13 of them), and lock-free on every target.
    using Word = uint64_t;
    static_assert(std::atomic<Word>::is_always_lock_free, "a slot's words are read and written without locks");
    static constexpr size_t kWords = (sizeof(Payload) + sizeof(Word) - 1) / sizeof(Word);

public:
    // One packet: its SDK system time stamp (microseconds) and its payload.
    struct Entry {
        int64_t time_stamp = 0;
        Payload payload{};
    };

    // Allocates every slot now; capacity 0 is taken as 1.
    explicit PacketRing(size_t capacity)
        : slot_count(capacity == 0 ? 1 : capacity), slots(std::make_unique<Slot[]>(slot_count))
    {
    }
    PacketRing(const PacketRing&) = delete;
    PacketRing& operator=(const PacketRing&) = delete;

    size_t capacity() const { return slot_count; }

    // Producer: appends one entry, overwriting the oldest when the ring is full.
    void push(int64_t time_stamp, const Payload& payload)
    {
        const uint64_t n = head.load(std::memory_order_relaxed);
        Slot& slot = slots[n % slot_count];
        std::array<Word, kWords> words{};
        std::memcpy(words.data(), &payload, sizeof(Payload));

        // Each new word is a release store after the 0: a reader that sees it
        // sees the 0 as well (no fences: ThreadSanitizer does not model them).
        slot.sequence.store(0, std::memory_order_relaxed);
        slot.time_stamp.store(time_stamp, std::memory_order_release);
        for (size_t i = 0; i < kWords; ++i)
            slot.words[i].store(words[i], std::memory_order_release);
        slot.sequence.store(n + 1, std::memory_order_release);
        head.store(n + 1, std::memory_order_release);
    }

    // Consumer: entries pushed and not yet popped (lost ones included).
    uint64_t pending() const { return head.load(std::memory_order_acquire) - tail.load(std::memory_order_relaxed); }

    // Consumer: copies the oldest pending entry that is still whole into
    // `entry`; false when nothing is pending. Entries overwritten before they
    // could be read are skipped and counted lost.
    bool oldest(Entry& entry)
    {
        for (;;) {
            const uint64_t end = head.load(std::memory_order_acquire);
            uint64_t n = tail.load(std::memory_order_relaxed);
            if (n == end)
                return false;
            if (end - n > slot_count) {  // overwritten while waiting
                lose(n, end - slot_count);
                continue;
            }
            if (read(n, entry))
                return true;
            lose(n, n + 1);  // overwritten while being read
        }
    }

    // Consumer: the time stamp of the oldest pending entry that is still
    // whole, without copying its payload; false when nothing is pending.
    // Entries overwritten before they could be read are skipped and counted
    // lost, as by oldest().
    bool oldest_stamp(int64_t& time_stamp)
    {
        for (;;) {
            const uint64_t end = head.load(std::memory_order_acquire);
            uint64_t n = tail.load(std::memory_order_relaxed);
            if (n == end)
                return false;
            if (end - n > slot_count) {
                lose(n, end - slot_count);
                continue;
            }
            const Slot& slot = slots[n % slot_count];
            if (slot.sequence.load(std::memory_order_acquire) == n + 1) {
                const int64_t stamp = slot.time_stamp.load(std::memory_order_acquire);
                if (slot.sequence.load(std::memory_order_relaxed) == n + 1) {
                    time_stamp = stamp;
                    return true;
                }
            }
            lose(n, n + 1);
        }
    }

    // Consumer: the number of the oldest pending entry (see Indices).
    uint64_t oldest_index() const { return tail.load(std::memory_order_relaxed); }

    // Consumer: copies the pending entry after the oldest into `entry` when
    // it is there and whole; false otherwise (nothing is counted lost: the
    // next oldest() finds out). Lets the consumer look past an entry it is
    // not ready to take yet.
    bool second_oldest(Entry& entry) const
    {
        const uint64_t end = head.load(std::memory_order_acquire);
        const uint64_t n = tail.load(std::memory_order_relaxed) + 1;
        if (n >= end || end - n > slot_count)
            return false;
        return read(n, entry);
    }

    // Consumer: done with the oldest pending entry.
    void pop()
    {
        const uint64_t n = tail.load(std::memory_order_relaxed);
        if (n != head.load(std::memory_order_acquire))
            tail.store(n + 1, std::memory_order_release);
    }

    // Consumer: drops all but the newest `count` pending entries, without
    // counting them lost (the consumer does not want them).
    void keep_newest(uint64_t count)
    {
        const uint64_t end = head.load(std::memory_order_acquire);
        const uint64_t n = tail.load(std::memory_order_relaxed);
        if (end - n > count)
            tail.store(end - count, std::memory_order_release);
    }

    // Consumer: entries lost to overflow since the last call.
    uint64_t take_lost()
    {
        const uint64_t n = lost;
        lost = 0;
        return n;
    }

    // Any thread: entries pushed since construction.
    uint64_t written() const { return head.load(std::memory_order_acquire); }

private:
    struct Slot {
        std::atomic<uint64_t> sequence{0};
        std::atomic<int64_t> time_stamp{0};
        std::array<std::atomic<Word>, kWords> words{};
    };

    // Reads entry n; false when the producer overwrote its slot meanwhile.
    bool read(uint64_t n, Entry& entry) const
    {
        const Slot& slot = slots[n % slot_count];
        if (slot.sequence.load(std::memory_order_acquire) != n + 1)
            return false;
        // Acquire loads: the check below comes after them, and sees the 0 of a
        // rewrite whose words they caught.
        std::array<Word, kWords> words{};
        const int64_t time_stamp = slot.time_stamp.load(std::memory_order_acquire);
        for (size_t i = 0; i < kWords; ++i)
            words[i] = slot.words[i].load(std::memory_order_acquire);
        if (slot.sequence.load(std::memory_order_relaxed) != n + 1)
            return false;
        entry.time_stamp = time_stamp;
        std::memcpy(&entry.payload, words.data(), sizeof(Payload));
        return true;
    }

    void lose(uint64_t from, uint64_t to)
    {
        lost += to - from;
        tail.store(to, std::memory_order_release);
    }

    const size_t slot_count;
    std::unique_ptr<Slot[]> slots;
    std::atomic<uint64_t> head{0};  // written by the producer
    std::atomic<uint64_t> tail{0};  // written by the consumer
    uint64_t lost = 0;              // the consumer's own count
};
