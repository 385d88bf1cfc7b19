/*
 * Keeps the simulated world: the current trackers, the handles given out for them, the faults of
 * world-level functions, call counters and a record of calls. instance() builds it once from the
 * TAVREL_SIM variable, and install() swaps in a new set of trackers, retiring the old ones only
 * after its lock is released. Handles come only from new_handle_locked and are checked against
 * known_ before use, so search, open and resolve each take the world's lock before any tracker's,
 * matching the stated lock order.
 */
#include "world.h"

#include "config.h"
#include "version.h"

#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <stdexcept>

namespace tobii_sim::detail {

World& World::instance() {
    // A function-local static initialised once and never deleted, so shutdown can still reach the
    // world while the process exits.
    static World* const world = [] {
        auto* w = new World();
        set_stream_exit_handler(&World::shutdown);
        w->install_from_environment();
        return w;
    }();
    return *world;
}

// At exit, before the statics that the process made before its subscriptions
// are destroyed: no callback may run into them. Registered once per stream
// thread start; every run after the first finds nothing left to do. On Windows the threads are
// already ended by the system when a DLL's exit handlers run, and waiting
// for them (or for locks they held) could hang, so nothing is done there.
void World::shutdown() {
    forbid_stream_threads();
#ifndef _WIN32
    World& w = instance();
    // The trackers are gathered under the lock and stopped after it is released, because stopping
    // joins each stream thread.
    std::vector<Tracker*> all;
    {
        std::lock_guard<std::mutex> lock(w.mutex_);
        for (const auto& t : w.trackers_) all.push_back(t.get());
    }
    for (Tracker* t : all) t->stop_thread();
#endif
}

Tracker* World::resolve(const TobiiResearchEyeTracker* handle) const {
    if (handle == nullptr) return nullptr;
    std::lock_guard<std::mutex> lock(mutex_);
    // A pointer that new_handle_locked never made gives nullptr without being dereferenced.
    return known_.count(handle) != 0 ? handle->tracker : nullptr;
}

TobiiResearchStatus World::fault(Fn fn) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<TobiiResearchStatus>(faults_[index_of(fn)]);
}

TobiiResearchStatus World::search(std::vector<TobiiResearchEyeTracker*>& found) {
    std::lock_guard<std::mutex> lock(mutex_);
    // A fault is checked before the first-search flag, so a failing search does not use up the
    // empty first search.
    if (const int status = faults_[index_of(Fn::find_all_eyetrackers)]) return static_cast<TobiiResearchStatus>(status);
    if (first_search_finds_none_) {
        first_search_finds_none_ = false;
        return TOBII_RESEARCH_STATUS_OK;
    }
    // Only connected trackers are listed, each through the canonical handle made at install, so
    // repeated searches return the same handles.
    for (std::size_t i = 0; i < current_.size(); ++i) {
        if (current_[i]->connected()) found.push_back(canonical_[i]);
    }
    return TOBII_RESEARCH_STATUS_OK;
}

TobiiResearchStatus World::open(const std::string& address, TobiiResearchEyeTracker*& handle) {
    Tracker* tracker = nullptr;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (const int status = faults_[index_of(Fn::get_eyetracker)]) return static_cast<TobiiResearchStatus>(status);
        for (Tracker* t : current_) {
            // With duplicate addresses the last match wins.
            if (t->identity().address == address) tracker = t;
        }
    }
    if (tracker == nullptr) return TOBII_RESEARCH_STATUS_SE_CONNECTION_FAILED;
    // The tracker's own fault and its connection, without the world's lock.
    const TobiiResearchStatus status =
        tracker->call(Fn::get_eyetracker, [](const TrackerConfig&, const DeviceState&) { return TOBII_RESEARCH_STATUS_OK; });
    if (status != TOBII_RESEARCH_STATUS_OK) return status;
    std::lock_guard<std::mutex> lock(mutex_);
    // Every successful open makes a fresh handle, even for a tracker already opened.
    handle = new_handle_locked(tracker);
    return TOBII_RESEARCH_STATUS_OK;
}

TobiiResearchEyeTracker* World::new_handle_locked(Tracker* tracker) {
    handles_.push_back(TobiiResearchEyeTracker{tracker});
    known_.insert(&handles_.back());
    return &handles_.back();
}

void World::install(const SimConfig& config) {
    std::vector<Tracker*> old;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        old.swap(current_);
        canonical_.clear();
        for (std::size_t i = 0; i < config.trackers.size(); ++i) {
            // Old trackers stay owned by trackers_, so their handles still resolve, to trackers
            // that retire() has disconnected.
            trackers_.push_back(
                std::make_unique<Tracker>(i, config.trackers[i], tracker_seed(config.seed, i), automatic_));
            current_.push_back(trackers_.back().get());
            canonical_.push_back(new_handle_locked(current_.back()));
        }
        faults_.fill(0);
        for (const auto& [name, status] : config.fail) {
            // Names that function_by_name does not know are ignored.
            if (const auto fn = function_by_name(name)) faults_[index_of(*fn)] = status;
        }
        first_search_finds_none_ = config.first_search_finds_none;
    }
    set_reported_sdk_major(config.sdk_major);
    set_system_clock_drift(config.system_clock_drift_ppm, false);
    reset_calls();
    allocations_.forget_outstanding();
    // Retiring ends stream threads, so it happens outside the world's lock.
    for (Tracker* t : old) t->retire();
}

void World::install_from_environment() {
    const char* value = std::getenv("TAVREL_SIM");
    if (value == nullptr || *value == '\0') {
        install(default_config());
        return;
    }
    SimConfig config;
    std::string error;
    // On a parse error it warns on stderr and still installs config.
    if (!parse_sim_value(value, config, error)) {
        std::fprintf(stderr, "tobii_research (simulated): ignoring TAVREL_SIM: %s; no eye tracker will be found.\n",
                     error.c_str());
    }
    install(config);
}

void World::set_automatic(bool on) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Remembered for the trackers later installs create, and applied to the current ones under the
    // world's lock, which comes before each tracker's.
    automatic_ = on;
    for (Tracker* t : current_) t->set_automatic(on);
}

Tracker& World::tracker(std::size_t index) const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (index >= current_.size()) {
        throw std::out_of_range("tobii_sim: no tracker " + std::to_string(index) + " (there are " +
                                std::to_string(current_.size()) + ")");
    }
    return *current_[index];
}

void World::set_fault(Fn fn, int status) {
    std::lock_guard<std::mutex> lock(mutex_);
    faults_[index_of(fn)] = status;
}

void World::clear_faults() {
    std::lock_guard<std::mutex> lock(mutex_);
    faults_.fill(0);
    // Clears both the world-level faults and each current tracker's own.
    for (Tracker* t : current_) t->clear_faults();
}

void World::set_first_search_finds_none(bool on) {
    std::lock_guard<std::mutex> lock(mutex_);
    first_search_finds_none_ = on;
}

std::size_t World::total_subscriptions() const {
    std::vector<Tracker*> trackers;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The list is copied so that counting takes each tracker's lock without holding the
        // world's.
        trackers = current_;
    }
    std::size_t total = 0;
    for (Tracker* t : trackers) total += t->subscriptions();
    return total;
}

void World::reset_calls() {
    // Each counter is reset on its own, so a call running at the same time may still be counted.
    for (auto& c : calls_) c.store(0, std::memory_order_relaxed);
}

void World::set_recording(bool on) {
    std::lock_guard<std::mutex> lock(record_mutex_);
    // Turning recording on or off discards what was recorded.
    recorded_.clear();
    recording_.store(on, std::memory_order_relaxed);
}

void World::record(Fn fn) {
    std::lock_guard<std::mutex> lock(record_mutex_);
    // The flag is read under record_mutex_, so no call is recorded after set_recording(false)
    // returns.
    if (recording_.load(std::memory_order_relaxed)) recorded_.push_back(fn);
}

std::vector<Fn> World::recorded() const {
    std::lock_guard<std::mutex> lock(record_mutex_);
    return recorded_;
}

}  // namespace tobii_sim::detail
