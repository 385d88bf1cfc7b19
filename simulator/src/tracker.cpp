/*
 * Simulates one eye tracker behind the C API. Every public call takes `mutex_`, checks faults and
 * connection through `refusal_locked`, and changes `state_` or the shared list `subscriptions_`. A
 * stream thread, started by the first subscription in automatic mode, paces packets at the current
 * frequency, advances the gaze and signal models, and plays the scheduled connection losses and
 * queued notifications. Callbacks always run with the lock released and are tracked by `in_call`
 * and the thread-local nesting stack, so unsubscribing, disconnecting and stopping can wait for
 * calls in flight before returning. Process-wide clock drift, manual system time and device time
 * stamps are also kept here.
 */
#include "tracker.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <system_error>

namespace tobii_sim::detail {
namespace {

using std::chrono::duration_cast;
using std::chrono::microseconds;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;

// Once set, `ensure_thread_locked` starts no stream thread but still reports success, so
// subscriptions succeed and packets come only from the `deliver` calls.
std::atomic<bool> g_stream_threads_forbidden{false};
// Loaded each time a stream thread is started and passed to `std::atexit` then, so it is
// registered once per started thread.
std::atomic<void (*)()> g_exit_handler{nullptr};

// Behind by more than this, the stream gives up the missed packets (as a
// device whose buffer overflowed) instead of sending a burst.
constexpr Clock::duration kMaxLag = milliseconds(100);
// Device clock: booted a while before the tracker appeared, running 15 ppm fast.
constexpr int64_t kDeviceUptimeUs = 3600LL * 1000000;
// Applied as 15 µs per whole second since boot: at 3,600,000,000 µs since boot, `device_time_us`
// adds 3600 × 15 = 54,000 µs.
constexpr int64_t kDeviceDriftPpm = 15;

// The subscriptions whose callbacks this thread is running now, innermost
// last: a callback that unsubscribes its own subscription must not wait for
// itself. Deeper nesting (a callback delivering packets by hand from inside
// a callback) than this is refused.
constexpr int kMaxNesting = 16;
// Only addresses are compared, never dereferenced; being thread-local, each thread sees only its
// own callback frames.
thread_local const void* t_in_call[kMaxNesting];
thread_local int t_depth = 0;

// Lets `wait_for_calls_locked` ignore this thread's own frames: a callback that unsubscribes
// itself sees `in_call` 1 and one frame here, so 1 <= 1 and it does not wait for itself.
int calls_on_this_thread(const void* subscription) {
    int n = 0;
    for (int i = 0; i < t_depth; ++i) n += t_in_call[i] == subscription ? 1 : 0;
    return n;
}

// Notifications and stream errors need no capability bit and map to NONE.
TobiiResearchCapabilities capability_of(Stream stream) {
    switch (stream) {
        case Stream::Gaze:
            return TOBII_RESEARCH_CAPABILITIES_HAS_GAZE_DATA;
        case Stream::EyeOpenness:
            return TOBII_RESEARCH_CAPABILITIES_HAS_EYE_OPENNESS_DATA;
        case Stream::ExternalSignal:
            return TOBII_RESEARCH_CAPABILITIES_HAS_EXTERNAL_SIGNAL;
        case Stream::Notifications:
        case Stream::StreamErrors:
            break;
    }
    return TOBII_RESEARCH_CAPABILITIES_NONE;
}

// Every tracker offers notifications and stream errors.
bool offers(int64_t capabilities, Stream stream) {
    const TobiiResearchCapabilities needed = capability_of(stream);
    // NONE means no bit is needed, so those streams pass whatever the configured capabilities are.
    return needed == TOBII_RESEARCH_CAPABILITIES_NONE || (capabilities & needed) != 0;
}

// Lets `refusal_locked` accept these while the connection is lost.
bool is_unsubscribe(Fn fn) {
    return fn == Fn::unsubscribe_from_gaze_data || fn == Fn::unsubscribe_from_eye_openness ||
           fn == Fn::unsubscribe_from_external_signal_data || fn == Fn::unsubscribe_from_notifications ||
           fn == Fn::unsubscribe_from_stream_errors;
}

// Each subscriber gets its own copy of the packet: a callback may write to it.
void invoke(AnyCallback callback, TobiiResearchGazeData packet, void* user_data) {
    // The packet parameter is a by-value copy, and the callback gets a pointer to that copy, so
    // writes through it reach no other subscriber.
    reinterpret_cast<tobii_research_gaze_data_callback>(callback)(&packet, user_data);
}
void invoke(AnyCallback callback, TobiiResearchEyeOpennessData packet, void* user_data) {
    reinterpret_cast<tobii_research_eye_openness_data_callback>(callback)(&packet, user_data);
}
void invoke(AnyCallback callback, TobiiResearchExternalSignalData packet, void* user_data) {
    reinterpret_cast<tobii_research_external_signal_data_callback>(callback)(&packet, user_data);
}
void invoke(AnyCallback callback, TobiiResearchNotification notification, void* user_data) {
    reinterpret_cast<tobii_research_notification_callback>(callback)(&notification, user_data);
}
void invoke(AnyCallback callback, TobiiResearchStreamErrorData error, void* user_data) {
    reinterpret_cast<tobii_research_stream_error_callback>(callback)(&error, user_data);
}

// Value-initialised so the `value` union is zero unless the caller sets a field, as
// `set_frequency` does.
TobiiResearchNotification notification_of(TobiiResearchNotificationType type, int64_t system_us) {
    TobiiResearchNotification n{};
    n.system_time_stamp = system_us;
    n.notification_type = type;
    return n;
}

}  // namespace

namespace {

// The drift: system time = steady time + offset + (steady time - origin) x
// ppm / 10^6. Read by every stream thread per packet; the fast path without
// drift takes no lock.
struct Drift {
    // Parts per million added on top of steady time since `origin_us`.
    double ppm = 0.0;
    int64_t origin_us = 0;
    // Drift already accumulated under earlier rates, carried forward when the rate changes.
    double offset_us = 0.0;
};
std::mutex g_drift_mutex;
Drift g_drift;
// False while there is neither a rate nor an accumulated offset, so `system_time_us` can skip the
// mutex.
std::atomic<bool> g_drifting{false};

int64_t steady_us(Clock::time_point t) { return duration_cast<microseconds>(t.time_since_epoch()).count(); }

}  // namespace

// Example: ppm 10, origin 0, offset 0, steady 1,000,000 µs gives 10 µs of drift and returns
// 1,000,010. The acquire load pairs with the release store in `set_system_clock_drift`.
int64_t system_time_us(Clock::time_point t) {
    const int64_t steady = steady_us(t);
    if (!g_drifting.load(std::memory_order_acquire)) return steady;
    std::lock_guard<std::mutex> lock(g_drift_mutex);
    const double drifted = g_drift.offset_us + static_cast<double>(steady - g_drift.origin_us) * g_drift.ppm * 1e-6;
    return steady + std::llround(drifted);
}

// With `continuing`, drift built up under the old rate is folded into the offset before the origin
// moves to now, so the system time does not jump; otherwise the offset restarts at zero. Example:
// 20 ppm for 2,000,000 µs adds 40 µs to the offset.
void set_system_clock_drift(double ppm, bool continuing) {
    const int64_t now = steady_us(Clock::now());
    std::lock_guard<std::mutex> lock(g_drift_mutex);
    if (continuing)
        g_drift.offset_us += static_cast<double>(now - g_drift.origin_us) * g_drift.ppm * 1e-6;
    else
        g_drift.offset_us = 0.0;
    g_drift.origin_us = now;
    g_drift.ppm = ppm;
    // Stays true at 0 ppm while an offset remains, so the accumulated shift keeps being applied.
    g_drifting.store(ppm != 0.0 || g_drift.offset_us != 0.0, std::memory_order_release);
}

namespace {
// The manual system time: the value is written before the switch is turned on.
std::atomic<bool> g_manual_system_time{false};
// Read only while the switch is on.
std::atomic<int64_t> g_manual_system_time_us{0};
}  // namespace

// Used for notification, stream-error and restore stamps; the paced packets use `system_time_us`
// of their deadline instead.
int64_t system_time_now_us() {
    if (g_manual_system_time.load(std::memory_order_acquire)) return g_manual_system_time_us.load(std::memory_order_acquire);
    return system_time_us(Clock::now());
}

// The value is stored first with release, so a reader that sees the switch on with acquire also
// sees that value.
void set_manual_system_time(bool on, int64_t time_stamp_us) {
    g_manual_system_time_us.store(time_stamp_us, std::memory_order_release);
    g_manual_system_time.store(on, std::memory_order_release);
}

void forbid_stream_threads() { g_stream_threads_forbidden = true; }

void set_stream_exit_handler(void (*handler)()) { g_exit_handler = handler; }

// Computed from the anchor each time instead of summing periods, so rounding does not accumulate:
// at 60 Hz, k = 3 gives 50,000,000 ns.
Clock::time_point Tracker::Pacer::deadline(int64_t k) const {
    return anchor + nanoseconds(std::llround(static_cast<double>(k) * 1.0e9 / hz));
}

// The gaze model, signal model and jitter generator all derive from one seed, so a tracker's
// content is repeatable for its world seed and index.
Tracker::Tracker(std::size_t index, TrackerConfig config, uint64_t seed, bool automatic)
    : index_(index),
      config_(std::move(config)),
      created_(Clock::now()),
      automatic_(automatic),
      model_(seed, quality_of(config_)),
      signal_(seed),
      jitter_(seed ^ 0xA5A5A5A5A5A5A5A5ULL) {
    state_.frequency = config_.gaze_output_frequency;
    state_.mode = config_.eye_tracking_mode;
    // Without `calibrated`, the record stays empty until one is applied.
    if (config_.calibrated) state_.calibration = calibration_record(seed);
    for (const auto& [name, status] : config_.fail) {
        // Fault names that `function_by_name` does not know are ignored.
        if (const auto fn = function_by_name(name)) faults_[index_of(*fn)] = status;
    }
}

// `stop_thread` joins unless it runs on the stream thread itself; then the thread is detached so
// destroying a joinable `std::thread` does not terminate the program.
Tracker::~Tracker() {
    stop_thread();
    std::lock_guard<std::mutex> join(join_mutex_);
    if (thread_.joinable()) thread_.detach();  // only when destroyed by its own thread
}

// --- C API ---

TobiiResearchStatus Tracker::refusal_locked(Lock& lock, Fn fn) {
    // A configured fault status wins over everything, including a disconnected tracker.
    if (const int status = faults_[index_of(fn)]) return static_cast<TobiiResearchStatus>(status);
    // `connected_locked` may carry out a due disconnection here, dropping all subscriptions and
    // waiting for calls in flight.
    if (!connected_locked(lock)) return TOBII_RESEARCH_STATUS_SE_NOT_AVAILABLE;
    // A lost connection refuses what needs the device; unsubscribing needs
    // only the SDK's own bookkeeping.
    if (lost_ && !is_unsubscribe(fn)) return TOBII_RESEARCH_STATUS_SE_NOT_AVAILABLE;
    return TOBII_RESEARCH_STATUS_OK;
}

TobiiResearchStatus Tracker::set_frequency(float hz) {
    Lock lock(mutex_);
    const TobiiResearchStatus refused = refusal_locked(lock, Fn::set_gaze_output_frequency);
    if (refused != TOBII_RESEARCH_STATUS_OK) return refused;
    const auto& listed = config_.gaze_output_frequencies;
    const auto match = std::find_if(listed.begin(), listed.end(),
                                    [hz](float f) { return std::fabs(f - hz) <= 1.0e-4f * f; });
    if (match == listed.end()) return TOBII_RESEARCH_STATUS_SE_INVALID_PARAMETER;
    const bool changed = state_.frequency != *match;
    state_.frequency = *match;
    // Wakes the stream thread, whose pacer restarts at the new rate.
    wake_cv_.notify_all();
    if (changed && has_subscriber_locked(Stream::Notifications)) {
        TobiiResearchNotification n =
            notification_of(TOBII_RESEARCH_NOTIFICATION_GAZE_OUTPUT_FREQUENCY_CHANGED, system_time_now_us());
        n.value.output_frequency = *match;
        if (automatic_) {
            // The stream thread sends it; without automatic streaming it goes out at once from
            // this thread, with the lock released around each callback.
            pending_.push_back(n);  // the stream thread (running: there is a subscriber) sends it
        } else {
            std::vector<SubscriptionPtr> to;
            collect_locked(Stream::Notifications, to);
            deliver_locked(lock, to, n);
        }
    }
    return TOBII_RESEARCH_STATUS_OK;
}

// The mode's position in the configured list sets the noise scale from the next packet on.
TobiiResearchStatus Tracker::set_mode(const std::string& mode) {
    Lock lock(mutex_);
    const TobiiResearchStatus refused = refusal_locked(lock, Fn::set_eye_tracking_mode);
    if (refused != TOBII_RESEARCH_STATUS_OK) return refused;
    const auto& listed = config_.eye_tracking_modes;
    if (std::find(listed.begin(), listed.end(), mode) == listed.end()) return TOBII_RESEARCH_STATUS_SE_INVALID_PARAMETER;
    state_.mode = mode;
    return TOBII_RESEARCH_STATUS_OK;
}

// Only the record's layout is checked, so any tracker's record is accepted and copied.
TobiiResearchStatus Tracker::apply_calibration(const uint8_t* data, std::size_t size) {
    Lock lock(mutex_);
    const TobiiResearchStatus refused = refusal_locked(lock, Fn::apply_calibration_data);
    if (refused != TOBII_RESEARCH_STATUS_OK) return refused;
    if (!is_calibration_record(data, size)) return TOBII_RESEARCH_STATUS_SE_INVALID_PARAMETER;
    state_.calibration.assign(data, data + size);
    return TOBII_RESEARCH_STATUS_OK;
}

// Checks run in a fixed order: fault and connection, capability, license, then duplicates. A
// duplicate matches stream, callback and user data; the handle is not compared.
TobiiResearchStatus Tracker::subscribe(Fn fn, Stream stream, const TobiiResearchEyeTracker* handle,
                                       AnyCallback callback, void* user_data) {
    Lock lock(mutex_);
    const TobiiResearchStatus refused = refusal_locked(lock, fn);
    if (refused != TOBII_RESEARCH_STATUS_OK) return refused;
    if (!offers(config_.capabilities, stream)) return TOBII_RESEARCH_STATUS_SE_NOT_SUPPORTED;
    if (!stream_licensed_locked(stream)) return TOBII_RESEARCH_STATUS_SE_INSUFFICIENT_LICENSE;
    for (const auto& s : subscriptions_) {
        if (s->stream == stream && s->callback == callback && s->user_data == user_data) {
            return TOBII_RESEARCH_STATUS_SE_ALREADY_SUBSCRIBED;
        }
    }
    subscriptions_.push_back(std::make_shared<Subscription>(Subscription{stream, handle, callback, user_data}));
    // If no stream thread can be started, the new subscription is removed again, leaving the list
    // as before.
    if (!ensure_thread_locked()) {
        subscriptions_.pop_back();
        return TOBII_RESEARCH_STATUS_SE_INTERNAL;
    }
    // Set only by the first subscription: it anchors `disconnect_after_ms` and every scheduled
    // connection loss, and later subscriptions do not move it.
    if (!ever_subscribed_) {
        ever_subscribed_ = true;
        first_subscribed_ = Clock::now();
        if (config_.disconnect_after_ms > 0) disconnect_at_ = *first_subscribed_ + milliseconds(config_.disconnect_after_ms);
    }
    wake_cv_.notify_all();
    return TOBII_RESEARCH_STATUS_OK;
}

// Matches stream, handle and callback but not user data, so every user-data variant of the
// callback is removed at once.
TobiiResearchStatus Tracker::unsubscribe(Fn fn, Stream stream, const TobiiResearchEyeTracker* handle,
                                         AnyCallback callback) {
    Lock lock(mutex_);
    const TobiiResearchStatus refused = refusal_locked(lock, fn);
    if (refused != TOBII_RESEARCH_STATUS_OK) return refused;
    std::vector<SubscriptionPtr> removed;
    auto keep = std::remove_if(subscriptions_.begin(), subscriptions_.end(), [&](const SubscriptionPtr& s) {
        if (s->stream != stream || s->handle != handle || s->callback != callback) return false;
        // Cleared so that packets already collected for this subscription are skipped by
        // `deliver_locked`.
        s->active = false;
        removed.push_back(s);
        return true;
    });
    subscriptions_.erase(keep, subscriptions_.end());
    if (removed.empty()) return TOBII_RESEARCH_STATUS_SE_NOT_SUBSCRIBED;
    wake_cv_.notify_all();
    // Returns only after other threads have left this subscription's callbacks, so the caller may
    // free its user data afterwards.
    wait_for_calls_locked(lock, removed);
    return TOBII_RESEARCH_STATUS_OK;
}

// --- connection ---

bool Tracker::connected() const {
    // Reports a disconnection that has fallen due without carrying it out, since it cannot drop
    // subscriptions under a const call.
    std::lock_guard<std::mutex> lock(mutex_);
    return !disconnected_ && !lost_ && !(disconnect_at_ && Clock::now() >= *disconnect_at_);
}

// Also carries out a disconnection that has fallen due.
bool Tracker::connected_locked(Lock& lock) {
    if (disconnected_) return false;
    if (disconnect_at_ && Clock::now() >= *disconnect_at_) {
        drop_all_locked(lock);
        return false;
    }
    return true;
}

// Swapping empties `subscriptions_` before the wait, so nothing new is collected for the dropped
// subscriptions while the lock is released.
void Tracker::drop_all_locked(Lock& lock) {
    disconnected_ = true;
    std::vector<SubscriptionPtr> dropped;
    dropped.swap(subscriptions_);
    for (const auto& s : dropped) s->active = false;
    wake_cv_.notify_all();
    wait_for_calls_locked(lock, dropped);
}

// `waiting_unsubscribers_` tells `deliver_locked` to signal `idle_cv_` after each callback so this
// predicate is checked again.
void Tracker::wait_for_calls_locked(Lock& lock, const std::vector<SubscriptionPtr>& subscriptions) {
    ++waiting_unsubscribers_;
    idle_cv_.wait(lock, [&] {
        return std::all_of(subscriptions.begin(), subscriptions.end(),
                           [](const SubscriptionPtr& s) { return s->in_call <= calls_on_this_thread(s.get()); });
    });
    --waiting_unsubscribers_;
}

// Repeated calls do nothing once disconnected.
void Tracker::disconnect() {
    Lock lock(mutex_);
    if (!disconnected_) drop_all_locked(lock);
}

void Tracker::lose_connection() {
    Lock lock(mutex_);
    if (connected_locked(lock)) lose_connection_locked(lock);
}

void Tracker::restore_connection() {
    Lock lock(mutex_);
    if (connected_locked(lock)) restore_connection_locked(lock);
}

// Notification subscribers hear of the loss even though packets stop.
void Tracker::lose_connection_locked(Lock& lock) {
    if (lost_) return;
    lost_ = true;
    wake_cv_.notify_all();
    notify_locked(lock, TOBII_RESEARCH_NOTIFICATION_CONNECTION_LOST);
}

// The line's value goes to every external-signal subscriber (it may have
// changed meanwhile), marked as coming after a restore.
void Tracker::restore_connection_locked(Lock& lock) {
    // Any `CONNECTION_RESTORED` notification callback may disconnect or lose the connection again,
    // hence the second check before sending the signal packet.
    if (!lost_) return;
    lost_ = false;
    notify_locked(lock, TOBII_RESEARCH_NOTIFICATION_CONNECTION_RESTORED);
    if (disconnected_ || lost_) return;  // a callback changed it meanwhile
    const int64_t system_us = system_time_now_us();
    TobiiResearchExternalSignalData packet{device_time_us(system_us), system_us, signal_.value(),
                                           TOBII_RESEARCH_EXTERNAL_SIGNAL_CONNECTION_RESTORED};
    std::vector<SubscriptionPtr> to;
    collect_locked(Stream::ExternalSignal, to);
    // Marked so that `emit_external_signal_locked` does not also send them an initial value.
    for (const SubscriptionPtr& s : to) s->initial_sent = true;
    deliver_locked(lock, to, packet);
    wake_cv_.notify_all();
}

void Tracker::notify_locked(Lock& lock, TobiiResearchNotificationType type) {
    std::vector<SubscriptionPtr> to;
    collect_locked(Stream::Notifications, to);
    deliver_locked(lock, to, notification_of(type, system_time_now_us()));
}

// While inside a loss the next event is its end, otherwise its start. Example: a loss at 1000 ms
// for 500 ms drops the connection at first subscription + 1000 ms and restores it at + 1500 ms.
// Nothing is scheduled before the first subscription, after the last loss, or once disconnected.
std::optional<Clock::time_point> Tracker::next_scheduled_locked() const {
    const auto& losses = config_.connection_losses;
    if (!first_subscribed_ || next_loss_ >= losses.size() || disconnected_) return std::nullopt;
    const auto& loss = losses[next_loss_];
    const int at_ms = in_scheduled_loss_ ? loss.at_ms + loss.for_ms : loss.at_ms;
    return *first_subscribed_ + milliseconds(at_ms);
}

// Plays at most one event per call; true tells `run` to loop and look again.
bool Tracker::play_schedule_locked(Lock& lock) {
    const std::optional<Clock::time_point> due = next_scheduled_locked();
    if (!due || Clock::now() < *due) return false;
    if (in_scheduled_loss_) {
        in_scheduled_loss_ = false;
        ++next_loss_;
        restore_connection_locked(lock);
    } else {
        in_scheduled_loss_ = true;
        lose_connection_locked(lock);
    }
    return true;
}

// Swapping lets notifications queued by callbacks meanwhile wait for the next round; subscribers
// are collected per notification so changes between two of them count.
bool Tracker::deliver_pending_locked(Lock& lock) {
    if (pending_.empty()) return false;
    std::vector<TobiiResearchNotification> sending;
    sending.swap(pending_);
    for (const TobiiResearchNotification& n : sending) {
        std::vector<SubscriptionPtr> to;
        collect_locked(Stream::Notifications, to);
        deliver_locked(lock, to, n);
    }
    return true;
}

// With no license key configured, or once licensed, every stream is allowed; otherwise only
// streams absent from `license_streams`.
bool Tracker::stream_licensed_locked(Stream stream) const {
    if (config_.license_key.empty() || licensed_) return true;
    const auto& needing = config_.license_streams;
    return std::find(needing.begin(), needing.end(), stream) == needing.end();
}

bool Tracker::licensed() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return licensed_;
}

// Each key is compared in full with the configured one; an empty key never matches a non-empty
// license. One valid key licenses the tracker, and later invalid keys in the same call do not undo
// it.
TobiiResearchStatus Tracker::apply_licenses(const void** keys, const std::size_t* sizes,
                                            TobiiResearchLicenseValidationResult* results, std::size_t count) {
    Lock lock(mutex_);
    const TobiiResearchStatus refused = refusal_locked(lock, Fn::apply_licenses);
    if (refused != TOBII_RESEARCH_STATUS_OK) return refused;
    for (std::size_t i = 0; i < count; ++i) {
        const std::string content = sizes[i] > 0 ? std::string(static_cast<const char*>(keys[i]), sizes[i]) : "";
        const bool valid = !config_.license_key.empty() && content == config_.license_key;
        if (results != nullptr) {
            results[i] =
                valid ? TOBII_RESEARCH_LICENSE_VALIDATION_RESULT_OK : TOBII_RESEARCH_LICENSE_VALIDATION_RESULT_TAMPERED;
        }
        licensed_ = licensed_ || valid;
    }
    return TOBII_RESEARCH_STATUS_OK;
}

TobiiResearchStatus Tracker::clear_licenses() {
    Lock lock(mutex_);
    const TobiiResearchStatus refused = refusal_locked(lock, Fn::clear_applied_licenses);
    if (refused != TOBII_RESEARCH_STATUS_OK) return refused;
    // Only later subscriptions are checked against the license; existing ones keep running.
    licensed_ = false;
    return TOBII_RESEARCH_STATUS_OK;
}

// Disconnecting first drops the subscriptions and waits for their calls, so the thread then stops
// with nothing to deliver.
void Tracker::retire() {
    disconnect();
    stop_thread();
}

// `stop_` is set under `mutex_` so the stream thread cannot miss the wake; the join happens after
// releasing it, because `run` needs the mutex to see `stop_` and return.
void Tracker::stop_thread() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
        wake_cv_.notify_all();
    }
    std::lock_guard<std::mutex> join(join_mutex_);
    // The stream thread itself may get here (a callback replacing the world):
    // it ends on its own once its callback returns.
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

// --- control ---

void Tracker::set_automatic(bool on) {
    Lock lock(mutex_);
    automatic_ = on;
    if (!subscriptions_.empty()) ensure_thread_locked();
    wake_cv_.notify_all();
}

// A status of 0 clears the fault for that function.
void Tracker::set_fault(Fn fn, int status) {
    std::lock_guard<std::mutex> lock(mutex_);
    faults_[index_of(fn)] = status;
}

void Tracker::clear_faults() {
    std::lock_guard<std::mutex> lock(mutex_);
    faults_.fill(0);
}

// The counters carry out a disconnection that has fallen due, so that they
// agree with what the next call would see.
std::size_t Tracker::subscriptions(Stream stream) {
    Lock lock(mutex_);
    connected_locked(lock);
    return static_cast<std::size_t>(std::count_if(subscriptions_.begin(), subscriptions_.end(),
                                                  [stream](const SubscriptionPtr& s) { return s->stream == stream; }));
}

std::size_t Tracker::subscriptions() {
    Lock lock(mutex_);
    connected_locked(lock);
    return subscriptions_.size();
}

// Returns a copy, so the caller sees one consistent state.
DeviceState Tracker::state() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return state_;
}

// Manual delivery: the returned count is the number of callbacks made, and it is 0 while lost or
// disconnected.
std::size_t Tracker::deliver(const TobiiResearchGazeData& packet) { return deliver_now(Stream::Gaze, packet); }
std::size_t Tracker::deliver(const TobiiResearchEyeOpennessData& packet) {
    return deliver_now(Stream::EyeOpenness, packet);
}
std::size_t Tracker::deliver(const TobiiResearchExternalSignalData& packet) {
    return deliver_now(Stream::ExternalSignal, packet);
}

// Notifications and stream errors reach their subscribers also while the
// connection is lost (that is what they tell of), but not once it is gone.
std::size_t Tracker::deliver(const TobiiResearchNotification& notification) {
    // Only a disconnection stops these; a lost connection does not.
    Lock lock(mutex_);
    if (disconnected_) return 0;
    std::vector<SubscriptionPtr> to;
    collect_locked(Stream::Notifications, to);
    return deliver_locked(lock, to, notification);
}

std::size_t Tracker::deliver_stream_error(TobiiResearchStreamError error, TobiiResearchStreamErrorSource source,
                                          const std::string& message) {
    Lock lock(mutex_);
    if (disconnected_) return 0;
    std::vector<SubscriptionPtr> to;
    collect_locked(Stream::StreamErrors, to);
    // `message` points into the caller's string, so a callback must copy it to keep it after
    // returning.
    const TobiiResearchStreamErrorData data{system_time_now_us(), error, source, message.c_str()};
    return deliver_locked(lock, to, data);
}

template <class Packet>
std::size_t Tracker::deliver_now(Stream stream, const Packet& packet) {
    Lock lock(mutex_);
    if (!connected_locked(lock) || lost_) return 0;
    std::vector<SubscriptionPtr> to;
    collect_locked(stream, to);
    return deliver_locked(lock, to, packet);
}

// --- delivery ---

void Tracker::collect_locked(Stream stream, std::vector<SubscriptionPtr>& out) const {
    // Copies of the shared pointers keep a subscription alive through delivery even if it is
    // removed meanwhile.
    for (const auto& s : subscriptions_) {
        if (s->stream == stream) out.push_back(s);
    }
}

bool Tracker::has_subscriber_locked(Stream stream) const {
    return std::any_of(subscriptions_.begin(), subscriptions_.end(),
                       [stream](const SubscriptionPtr& s) { return s->stream == stream; });
}

// Calls each subscription of `to` that is still active, with the lock
// released around the callback. Clears `to`.
template <class Packet>
std::size_t Tracker::deliver_locked(Lock& lock, std::vector<SubscriptionPtr>& to, const Packet& packet) {
    // Subscriptions made inactive after collection are skipped, and so are deliveries beyond 16
    // nested callbacks on this thread.
    std::size_t made = 0;
    for (const SubscriptionPtr& s : to) {
        if (!s->active || t_depth == kMaxNesting) continue;
        // Raised before unlocking so an unsubscriber that takes the lock meanwhile waits for this
        // call.
        ++s->in_call;
        t_in_call[t_depth++] = s.get();
        lock.unlock();
        try {
            invoke(s->callback, packet, s->user_data);
        } catch (...) {
            // A C callback cannot throw; a C++ one that does loses its packet
            // rather than the stream.
        }
        lock.lock();
        --t_depth;
        --s->in_call;
        ++made;
        // Lets a waiting unsubscriber recheck after each call instead of only at the end.
        if (waiting_unsubscribers_ > 0) idle_cv_.notify_all();
    }
    to.clear();
    return made;
}

// --- the stream thread ---

bool Tracker::ensure_thread_locked() {
    // True also when no thread is needed, one runs, or threads are forbidden; false only when
    // `std::thread` throws.
    if (!automatic_ || stop_ || thread_.joinable() || g_stream_threads_forbidden) return true;
    try {
        thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
        return false;
    }
    if (void (*handler)() = g_exit_handler.load()) std::atexit(handler);
    return true;
}

// The thread sleeps unless all of these hold, including a frequency above zero and at least one
// subscription.
bool Tracker::streaming_wanted_locked() const {
    return automatic_ && !disconnected_ && !lost_ && !stop_ && state_.frequency > 0.0f && !subscriptions_.empty();
}

// The first listed mode gives 1.0, the second 1.5, the third 2.0; a mode not in the list gives
// 1.0.
double Tracker::noise_scale_locked() const {
    const auto& modes = config_.eye_tracking_modes;
    const auto at = std::find(modes.begin(), modes.end(), state_.mode);
    return at == modes.end() ? 1.0 : 1.0 + 0.5 * static_cast<double>(at - modes.begin());
}

// Example: tracker 1, 2 s after creation: 2,000,000 + 3,600,000,000 + 97,000,000 = 3,699,000,000
// µs since boot, plus 3699 × 15 drift, gives 3,699,055,485.
int64_t Tracker::device_time_us(int64_t system_us) const {
    const int64_t since_boot =
        system_us - system_time_us(created_) + kDeviceUptimeUs + static_cast<int64_t>(index_) * 97 * 1000000;
    return since_boot + since_boot / 1000000 * kDeviceDriftPpm;
}

// The lock is held throughout, except while waiting or inside callbacks.
void Tracker::run() {
    Lock lock(mutex_);
    Pacer pacer;
    while (!stop_) {
        connected_locked(lock);
        // Scheduled losses and queued notifications go before the next packet; after each, the
        // loop checks everything again.
        if (automatic_ && (play_schedule_locked(lock) || deliver_pending_locked(lock))) continue;
        if (!streaming_wanted_locked()) {
            pacer.running = false;
            // Waits for the next scheduled loss event, or without timeout until a call signals
            // `wake_cv_`.
            const std::optional<Clock::time_point> next = automatic_ ? next_scheduled_locked() : std::nullopt;
            if (next) {
                wake_cv_.wait_until(lock, *next);
            } else {
                wake_cv_.wait(lock);
            }
            continue;
        }
        // Restarted anchored at now after a pause or a rate change, so no burst of packets makes
        // up for the idle time.
        if (!pacer.running || pacer.hz != state_.frequency) {
            pacer = Pacer{true, state_.frequency, Clock::now(), 0};
        }
        const Clock::time_point deadline = pacer.deadline(pacer.sent + 1);
        if (!wait_for_deadline_locked(lock, pacer, deadline)) continue;
        // Catch up packet by packet when a little late; when far behind,
        // skip the missed packets and let the model jump over the gap.
        int64_t periods = 1;
        const Clock::time_point now = Clock::now();
        // Example: 100 Hz, 10 sent, now 0.5 s after the anchor: behind is 50, so 40 periods are
        // skipped in one packet and `sent` becomes 50.
        if (now - deadline > kMaxLag) {
            const double behind = std::chrono::duration<double>(now - pacer.anchor).count() * pacer.hz;
            periods = std::max<int64_t>(1, static_cast<int64_t>(behind) - pacer.sent);
        }
        pacer.sent += periods;
        // Stamps come from the deadline, not from the wake-up time, so they stay on the rate's
        // grid without jitter.
        emit_locked(lock, pacer.deadline(pacer.sent), periods, pacer.hz);
    }
}

// Sleeps until the deadline plus a little jitter. False when woken early by a
// change that the loop must look at first (stop, frequency, subscriptions,
// a disconnection falling due).
bool Tracker::wait_for_deadline_locked(Lock& lock, Pacer& pacer, Clock::time_point deadline) {
    // Jitter is capped at min(50 µs, a tenth of the period): 50 µs up to 2000 Hz, 20 µs at 5000
    // Hz.
    const auto period = std::chrono::duration<double>(1.0 / pacer.hz);
    const double max_jitter_us = std::min(50.0, std::chrono::duration<double, std::micro>(period).count() / 10.0);
    Clock::time_point wake_at = deadline + nanoseconds(static_cast<int64_t>(jitter_.uniform(0.0, max_jitter_us) * 1000));
    // Wakes early for a due disconnection or loss event so those are not delayed by a packet.
    if (disconnect_at_ && *disconnect_at_ < wake_at) wake_at = *disconnect_at_;
    const std::optional<Clock::time_point> scheduled = next_scheduled_locked();
    if (scheduled && *scheduled < wake_at) wake_at = *scheduled;
    const float hz = pacer.hz;
    const auto must_look = [&] { return !streaming_wanted_locked() || state_.frequency != hz || !pending_.empty(); };
    wake_cv_.wait_until(lock, wake_at, must_look);
    // Also false when woken by a disconnection or schedule time, or before the deadline, so the
    // loop starts over.
    if (must_look() || !connected_locked(lock)) return false;
    if (scheduled && Clock::now() >= *scheduled) return false;
    return Clock::now() >= deadline;
}

void Tracker::emit_locked(Lock& lock, Clock::time_point instant, int64_t periods, float hz) {
    // At 100 Hz, 40 periods advance the models by 0.4 s in one step.
    const double dt = static_cast<double>(periods) / hz;
    model_.set_noise_scale(noise_scale_locked());
    // The model advances even without gaze subscribers, so its time stays in step with the stream.
    model_.advance(dt);
    const bool signal_changed = signal_.advance(dt);
    const int64_t system_us = system_time_us(instant);
    const int64_t device_us = device_time_us(system_us);
    if (has_subscriber_locked(Stream::Gaze)) {
        TobiiResearchGazeData gaze{};
        model_.fill(gaze);
        gaze.device_time_stamp = device_us;
        gaze.system_time_stamp = system_us;
        // `snapshot_` is reused between packets; `deliver_locked` clears it.
        collect_locked(Stream::Gaze, snapshot_);
        deliver_locked(lock, snapshot_, gaze);
    }
    if (has_subscriber_locked(Stream::EyeOpenness)) {
        TobiiResearchEyeOpennessData openness{};
        model_.fill(openness);
        openness.device_time_stamp = device_us;
        openness.system_time_stamp = system_us;
        collect_locked(Stream::EyeOpenness, snapshot_);
        deliver_locked(lock, snapshot_, openness);
    }
    emit_external_signal_locked(lock, signal_changed, system_us, device_us);
}

// New subscribers first get the line's current value; the others get changes.
void Tracker::emit_external_signal_locked(Lock& lock, bool changed, int64_t system_us, int64_t device_us) {
    for (const auto& s : subscriptions_) {
        if (s->stream != Stream::ExternalSignal) continue;
        if (!s->initial_sent) {
            s->initial_sent = true;
            initial_snapshot_.push_back(s);
        } else if (changed) {
            snapshot_.push_back(s);
        }
    }
    TobiiResearchExternalSignalData packet{device_us, system_us, signal_.value(),
                                           TOBII_RESEARCH_EXTERNAL_SIGNAL_VALUE_CHANGED};
    if (!snapshot_.empty()) deliver_locked(lock, snapshot_, packet);
    packet.change_type = TOBII_RESEARCH_EXTERNAL_SIGNAL_INITIAL_VALUE;
    if (!initial_snapshot_.empty()) deliver_locked(lock, initial_snapshot_, packet);
}

}  // namespace tobii_sim::detail
