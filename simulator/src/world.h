// The simulated world: the trackers of the current configuration, every
// handle ever handed out, the library-wide faults and the counters.
#pragma once

#include "allocations.h"
#include "functions.h"
#include "tobii_research_sim.h"
#include "tracker.h"

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

// A handle names one tracker for good: after the world is replaced it names a
// tracker that is gone (its calls answer 203). Handles are never freed before
// the process ends, so a handle held by a caller never dangles.
struct TobiiResearchEyeTracker {
    tobii_sim::detail::Tracker* tracker;
};

namespace tobii_sim::detail {

// Threads and locks:
// - Any thread calls any operation: host threads and SDK callbacks the C API
//   support, test threads the control operations; shutdown runs at exit.
// - mutex_ guards current_, canonical_, trackers_, handles_, known_, faults_,
//   first_search_finds_none_ and automatic_. It comes before a tracker's lock
//   and the allocation registry's. While it is held nothing waits for a
//   callback to end (a callback may be waiting for mutex_ in a getter), so
//   operations that may wait (opening a handle on a tracker whose
//   disconnection fell due, retiring trackers) release it first.
// - calls_ and recording_ are atomics; record_mutex_ guards recorded_ and is
//   taken after any other lock, with nothing taken under it; the allocation
//   registry has its own lock.
// - The world is created on first use and never destroyed, so that a handle,
//   a stream thread or a static destructor of the caller never outlives it.
class World {
public:
    static World& instance();

    // --- C API support ---
    void count(Fn fn)
    {
        calls_[index_of(fn)].fetch_add(1, std::memory_order_relaxed);
        if (recording_.load(std::memory_order_relaxed))
            record(fn);
    }
    // The tracker behind a handle; null for a null or foreign pointer.
    Tracker* resolve(const TobiiResearchEyeTracker* handle) const;
    // The library-wide fault for fn, or OK.
    TobiiResearchStatus fault(Fn fn) const;
    // The connected trackers' handles, in configuration order (none on a
    // first search configured to find none).
    TobiiResearchStatus search(std::vector<TobiiResearchEyeTracker*>& found);
    // A new handle for the tracker at address.
    TobiiResearchStatus open(const std::string& address, TobiiResearchEyeTracker*& handle);
    Allocations& allocations() { return allocations_; }

    // --- control ---
    // Replaces the world; the configuration must be valid.
    void install(const SimConfig& config);
    // Installs what TAVREL_SIM gives (the default world when it is unset);
    // a bad value is reported on stderr and gives a world without trackers.
    void install_from_environment();
    void set_automatic(bool on);
    Tracker& tracker(std::size_t index) const;  // throws std::out_of_range
    void set_fault(Fn fn, int status);
    void clear_faults();
    void set_first_search_finds_none(bool on);
    std::size_t total_subscriptions() const;
    std::size_t calls(Fn fn) const { return calls_[index_of(fn)].load(std::memory_order_relaxed); }
    void reset_calls();
    // The call order, kept only while recording (a test of a call sequence).
    void set_recording(bool on);
    std::vector<Fn> recorded() const;

private:
    World() = default;
    TobiiResearchEyeTracker* new_handle_locked(Tracker* tracker);
    static void shutdown();
    void record(Fn fn);

    mutable std::mutex mutex_;
    std::vector<Tracker*> current_;                   // this world's trackers, by index
    std::vector<TobiiResearchEyeTracker*> canonical_;  // the handle a search lists per tracker
    std::deque<std::unique_ptr<Tracker>> trackers_;   // every tracker ever made
    std::deque<TobiiResearchEyeTracker> handles_;     // every handle ever made (stable addresses)
    std::unordered_set<const TobiiResearchEyeTracker*> known_;
    PerFunction<int> faults_{};
    bool first_search_finds_none_ = false;
    bool automatic_ = true;
    PerFunction<std::atomic<std::size_t>> calls_{};
    std::atomic<bool> recording_{false};
    mutable std::mutex record_mutex_;
    std::vector<Fn> recorded_;
    Allocations allocations_;
};

}  // namespace tobii_sim::detail
