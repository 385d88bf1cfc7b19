// Every string, list and record the SDK hands out is registered here until
// its free function releases it: that is the "outstanding allocations"
// counter, and it lets a free function ignore a pointer that is not (or no
// longer) ours instead of corrupting the heap. Replacing the world resets the
// counter: what is outstanding then is forgotten by the counter but still
// recognised, and freed, by the free functions.
//
// Threads: any (host threads, callbacks calling getters). One mutex guards
// the set of live pointers; it is a leaf lock, taken while the world's or a
// tracker's lock may be held, never the other way round.
#pragma once

#include <cstddef>
#include <mutex>
#include <unordered_set>

namespace tobii_sim::detail {

class Allocations {
public:
    void add(const void* p);
    // true when p was live (and is now released): the caller then frees it.
    bool remove(const void* p);
    std::size_t outstanding() const;
    // Resets the counter without losing track of the pointers.
    void forget_outstanding();

private:
    mutable std::mutex mutex_;
    std::unordered_set<const void*> live_;       // counted
    std::unordered_set<const void*> forgotten_;  // handed out before the last reset
};

}  // namespace tobii_sim::detail
