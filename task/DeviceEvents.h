// DeviceEvents: what the SDK tells a task about its tracker (a lost or
// restored connection, a stream error), kept between the SDK's callback and
// the host's next look, in a fixed ring of plain records.
//
// Threads:
// - push(): any SDK callback thread, several at once (notifications and
//   stream errors may come on threads of their own). Never allocates, never
//   waits for another thread: a full ring drops the event and counts it.
// - pop(), take_dropped(): the host thread only (one consumer).
// - Construction and destruction: while no callback can reach the ring.
// No lock: a bounded multi-producer queue after D. Vyukov. Each cell's
// sequence number says whose turn it is: `pos` when free for the producer
// that claims position pos (claimed by a compare-exchange of `tail`),
// pos + 1 once filled (release, so the consumer sees the record), and
// pos + capacity once the consumer has emptied it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

struct DeviceEvent {
    enum Kind : int32_t { kConnectionLost, kConnectionRestored, kStreamError };
    Kind kind = kConnectionLost;
    int32_t error = 0;   // stream errors: TobiiResearchStreamError
    int32_t source = 0;  // stream errors: TobiiResearchStreamErrorSource
    int64_t system_time_stamp = 0;
    char text[160] = {};  // stream errors: the SDK's message, cut to fit
};

template <size_t Capacity>
class DeviceEventRing {
    static_assert(Capacity >= 2 && (Capacity & (Capacity - 1)) == 0, "a power of two");

public:
    DeviceEventRing() noexcept
    {
        for (size_t i = 0; i < Capacity; ++i)
            cells[i].sequence.store(i, std::memory_order_relaxed);
    }
    DeviceEventRing(const DeviceEventRing&) = delete;
    DeviceEventRing& operator=(const DeviceEventRing&) = delete;

    // False when the ring was full (the event is counted as dropped).
    bool push(const DeviceEvent& event) noexcept
    {
        size_t pos = tail.load(std::memory_order_relaxed);
        for (;;) {
            Cell& cell = cells[pos & (Capacity - 1)];
            const size_t sequence = cell.sequence.load(std::memory_order_acquire);
            const intptr_t turn = static_cast<intptr_t>(sequence) - static_cast<intptr_t>(pos);
            if (turn == 0) {
                if (tail.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) {
                    cell.event = event;
                    cell.sequence.store(pos + 1, std::memory_order_release);
                    return true;
                }
            } else if (turn < 0) {
                dropped.fetch_add(1, std::memory_order_relaxed);
                return false;
            } else {
                pos = tail.load(std::memory_order_relaxed);
            }
        }
    }

    // The oldest event, if one is complete.
    bool pop(DeviceEvent& out) noexcept
    {
        Cell& cell = cells[head & (Capacity - 1)];
        if (cell.sequence.load(std::memory_order_acquire) != head + 1)
            return false;
        out = cell.event;
        cell.sequence.store(head + Capacity, std::memory_order_release);
        ++head;
        return true;
    }

    uint64_t take_dropped() noexcept { return dropped.exchange(0, std::memory_order_relaxed); }

private:
    struct Cell {
        std::atomic<size_t> sequence{0};
        DeviceEvent event;
    };
    Cell cells[Capacity];
    std::atomic<size_t> tail{0};  // the next position a producer claims
    size_t head = 0;              // the consumer's next position
    std::atomic<uint64_t> dropped{0};
};
