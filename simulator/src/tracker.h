// One simulated eye tracker: its settings, its subscriptions and the thread
// that streams its packets.
//
// Threads and locks:
// - Host threads and SDK callbacks call the C API operations (call, the
//   setters, subscribe, unsubscribe); test threads call the control
//   operations (deliver_*, set_automatic, set_fault, disconnect, counters).
// - The stream thread (run) is started at the first subscription while
//   automatic streams are on, and lives until the tracker is retired or the
//   process exits. Once per gaze period it wakes at an absolute deadline,
//   advances the eye model and delivers gaze, eye openness and external
//   signal packets of that instant.
// - mutex_ guards everything below it except the immutable identity
//   (index_, config_ and created_). It is never held while a callback runs:
//   a callback may call any SDK function, including unsubscribing itself.
//   Lock order: the world's lock, then mutex_, then the allocation registry's.
//   Waiting for callbacks to end (unsubscribe, disconnect) happens with
//   mutex_ alone, released while waiting.
// - A lost connection (lose_connection, restore_connection, or the
//   configured losses that the stream thread plays) keeps the subscriptions;
//   a disconnection for good drops them. Notifications of a loss or restore
//   go out on the thread that caused it; a frequency change's notification
//   on the stream thread while streams are automatic, else on the caller's.
// - join_mutex_ serialises the joins of the stream thread; mutex_ is never
//   held while joining.
#pragma once

#include "functions.h"
#include "gaze_model.h"
#include "tobii_research_sim.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

struct TobiiResearchEyeTracker;

namespace tobii_sim::detail {

using Clock = std::chrono::steady_clock;

// The SDK's system clock in microseconds (tobii_research_get_system_time_stamp):
// the steady clock, running faster or slower by the drift set.
int64_t system_time_us(Clock::time_point t);
// From now on the system clock runs `ppm` millionths faster than the steady
// clock (negative: slower), continuing from where it is, or (a new world)
// from the steady clock's reading.
void set_system_clock_drift(double ppm, bool continuing);
// The system clock now, or the manual time a test set (set_manual_system_time).
int64_t system_time_now_us();
void set_manual_system_time(bool on, int64_t time_stamp_us);

// Callbacks of every stream are kept as one function-pointer type and cast
// back to their own type when called.
using AnyCallback = void (*)();

// At process exit: from now on no tracker starts a stream thread.
void forbid_stream_threads();
// The function that ends every stream thread at exit. It is registered with
// std::atexit each time a stream thread starts, so that it runs before the
// destructors of every static the process made before subscribing (exit
// handlers and static destructors run in reverse order of registration).
void set_stream_exit_handler(void (*handler)());

// Settings of the device that calls can change.
struct DeviceState {
    float frequency = 0.0f;
    std::string mode;
    std::vector<uint8_t> calibration;
};

class Tracker {
public:
    Tracker(std::size_t index, TrackerConfig config, uint64_t seed, bool automatic);
    ~Tracker();
    Tracker(const Tracker&) = delete;
    Tracker& operator=(const Tracker&) = delete;

    // Identity, fixed for the tracker's life: readable without the lock.
    const TrackerConfig& identity() const { return config_; }
    std::size_t index() const { return index_; }

    // --- C API (host threads, callbacks) ---
    // Runs query(identity, state) under the lock unless this tracker's fault
    // for fn or a lost connection answers first.
    template <class Query>
    TobiiResearchStatus call(Fn fn, Query&& query) {
        std::unique_lock<std::mutex> lock(mutex_);
        const TobiiResearchStatus refused = refusal_locked(lock, fn);
        if (refused != TOBII_RESEARCH_STATUS_OK) return refused;
        return query(config_, static_cast<const DeviceState&>(state_));
    }
    TobiiResearchStatus set_frequency(float hz);
    TobiiResearchStatus set_mode(const std::string& mode);
    TobiiResearchStatus apply_calibration(const uint8_t* data, std::size_t size);
    // Each key whose content is the tracker's licence key validates (and
    // unlocks its streams); any other gets TAMPERED.
    TobiiResearchStatus apply_licenses(const void** keys, const std::size_t* sizes,
                                       TobiiResearchLicenseValidationResult* results, std::size_t count);
    TobiiResearchStatus clear_licenses();
    // A subscription is (handle, stream, callback, user data). The same
    // callback and user data twice on one stream of this tracker is refused
    // (212), through any handle.
    TobiiResearchStatus subscribe(Fn fn, Stream stream, const TobiiResearchEyeTracker* handle, AnyCallback callback,
                                  void* user_data);
    // Removes every subscription of this handle to the stream with that
    // callback, whatever its user data; returns when none of them is in a
    // callback on another thread (a callback unsubscribing itself returns at
    // once). 213 when there was none.
    TobiiResearchStatus unsubscribe(Fn fn, Stream stream, const TobiiResearchEyeTracker* handle, AnyCallback callback);

    // --- control (test threads; disconnect also from callbacks) ---
    std::size_t deliver(const TobiiResearchGazeData& packet);
    std::size_t deliver(const TobiiResearchEyeOpennessData& packet);
    std::size_t deliver(const TobiiResearchExternalSignalData& packet);
    std::size_t deliver(const TobiiResearchNotification& notification);
    std::size_t deliver_stream_error(TobiiResearchStreamError error, TobiiResearchStreamErrorSource source,
                                     const std::string& message);
    // The connection is lost (CONNECTION_LOST, streams stop, calls answer
    // 203) until restored; no effect on a tracker lost or gone already.
    void lose_connection();
    // CONNECTION_RESTORED, the external signal's value, streams flow again.
    void restore_connection();
    bool licensed() const;
    void set_automatic(bool on);
    void set_fault(Fn fn, int status);
    void clear_faults();
    // Gone for good from now on: subscriptions dropped (waiting for callbacks on other
    // threads to end), streams stopped, calls answer 203.
    void disconnect();
    // Replaced by a new world: disconnected, and its stream thread ended.
    void retire();
    // Ends the stream thread for good (at process exit).
    void stop_thread();
    bool connected() const;  // neither lost nor gone; without side effects
    std::size_t subscriptions(Stream stream);
    std::size_t subscriptions();
    DeviceState state() const;

private:
    struct Subscription {
        Stream stream;
        const TobiiResearchEyeTracker* handle;
        AnyCallback callback;
        void* user_data;
        bool active = true;         // false once removed: no new call starts
        bool initial_sent = false;  // external signal: the initial value went out
        int in_call = 0;            // callbacks of it running now, on any thread
    };
    using SubscriptionPtr = std::shared_ptr<Subscription>;
    using Lock = std::unique_lock<std::mutex>;

    // Keeps the anchor of the absolute deadlines of the stream.
    struct Pacer {
        bool running = false;
        float hz = 0.0f;
        Clock::time_point anchor;
        int64_t sent = 0;  // packets sent since the anchor
        Clock::time_point deadline(int64_t k) const;
    };

    TobiiResearchStatus refusal_locked(Lock& lock, Fn fn);
    bool connected_locked(Lock& lock);
    void drop_all_locked(Lock& lock);
    void wait_for_calls_locked(Lock& lock, const std::vector<SubscriptionPtr>& subscriptions);
    bool ensure_thread_locked();
    bool streaming_wanted_locked() const;
    bool has_subscriber_locked(Stream stream) const;
    void collect_locked(Stream stream, std::vector<SubscriptionPtr>& out) const;
    template <class Packet>
    std::size_t deliver_locked(Lock& lock, std::vector<SubscriptionPtr>& to, const Packet& packet);
    template <class Packet>
    std::size_t deliver_now(Stream stream, const Packet& packet);
    void run();
    bool wait_for_deadline_locked(Lock& lock, Pacer& pacer, Clock::time_point deadline);
    void emit_locked(Lock& lock, Clock::time_point instant, int64_t periods, float hz);
    void emit_external_signal_locked(Lock& lock, bool changed, int64_t system_us, int64_t device_us);
    void lose_connection_locked(Lock& lock);
    void restore_connection_locked(Lock& lock);
    void notify_locked(Lock& lock, TobiiResearchNotificationType type);
    // The configured losses: the next loss or restore that falls due, and
    // playing those due now (stream thread). True when one was played.
    std::optional<Clock::time_point> next_scheduled_locked() const;
    bool play_schedule_locked(Lock& lock);
    bool deliver_pending_locked(Lock& lock);
    bool stream_licensed_locked(Stream stream) const;
    int64_t device_time_us(int64_t system_us) const;
    double noise_scale_locked() const;

    const std::size_t index_;
    const TrackerConfig config_;
    const Clock::time_point created_;

    mutable std::mutex mutex_;
    std::condition_variable wake_cv_;  // the stream thread: something it waits on changed
    std::condition_variable idle_cv_;  // unsubscribers: a callback ended
    DeviceState state_;
    PerFunction<int> faults_{};
    std::vector<SubscriptionPtr> subscriptions_;
    bool automatic_;
    bool disconnected_ = false;  // gone for good
    bool lost_ = false;          // connection lost, may be restored
    bool licensed_ = false;      // a licence with the key is applied
    bool stop_ = false;
    bool ever_subscribed_ = false;
    std::optional<Clock::time_point> disconnect_at_;
    std::optional<Clock::time_point> first_subscribed_;  // origin of the configured losses
    std::size_t next_loss_ = 0;                          // the next configured loss to play
    bool in_scheduled_loss_ = false;                     // the loss next_loss_ is under way
    std::vector<TobiiResearchNotification> pending_;     // for the stream thread to send
    int waiting_unsubscribers_ = 0;
    std::thread thread_;
    // Used by the stream thread only, under mutex_.
    GazeModel model_;
    ExternalSignalModel signal_;
    Random jitter_;
    std::vector<SubscriptionPtr> snapshot_;
    std::vector<SubscriptionPtr> initial_snapshot_;

    std::mutex join_mutex_;
};

}  // namespace tobii_sim::detail
