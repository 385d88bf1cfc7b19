// TobiiPro_Task: the analog-input task bound to one eye tracker (one board).
//
// The "Source" property chooses the channels (source id, offset, scale each)
// and with them the SDK streams the task subscribes to: gaze data, eye
// openness, external signal. Every packet refreshes one scaled value per
// channel in `latest`; while the task runs, the software timer's grab stores
// one frame of those values per sample period, counted in milliseconds of
// `clock`, into the sample buffer of the current run.
#pragma once

#include "AIBlob.h"
#include "CallbackLink.h"
#include "ClockMapping.h"
#include "DeviceEvents.h"
#include "GazeQuality.h"
#include "PacketRing.h"
#include "PacketRows.h"
#include "StreamFollower.h"
#include "StreamValues.h"
#include "adaptor/TobiiPro_Tracker.h"
#include "framework/AITask.h"
#include "framework/Timer.h"
#include "platform/Lock.h"
#include "tobii_research.h"
#include "tobii_research_streams.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

// Threads:
// - Host thread (never concurrently with itself): construction, destruction,
//   start, stop, set, get, every read-out operation (which call
//   grabSample(true)), attach_to_server, detach_from_server.
// - SDK callback threads (one per stream, maybe more): the five static
//   callbacks, update_gaze_data / update_eye_openness / update_external_signal
//   and update_data, take_notification / take_stream_error and
//   on_gaze_output_frequency_changed. The callbacks reach the task through its
//   CallbackLink (the SDK's user data), which outlives the task when the SDK
//   kept a subscription (see CallbackLink.h): the destructor severs it before
//   anything of the task goes. They never allocate, throw, or wait for
//   `lock`: the packet callbacks only try it, and when it is busy they mark
//   the refresh as pending (`refresh_pending`) for the next holder of `lock`
//   (a grab, getsample, flushdata or the next packet), which recomputes
//   `latest` first; the notification and stream-error callbacks do not take it.
// - Software-timer thread: grabSample(false), only between start's
//   startSoftwareTimer and stop's stopSoftwareTimer.
//
// Locks, in the order they may be nested:
// 1. `lock` (the task lock) guards the channel lists (channelids, offsets,
//    scales), `latest`, the stream flags, `ticks`, `phase`, `period`, `clock`
//    and the grab itself. The host thread also writes `buffer` under it
//    (except in the destructor, when nothing else reaches the task); the host
//    reads `buffer` without it (it is the only writer), the timer only under it.
// 2. The buffer's own lock (inside AIBlob): its block list and write position.
//    Taken under `lock` by the grab; never held while waiting for `lock`.
// The three packet locks (`gaze_lock`, `eye_openness_lock`,
// `external_signal_lock`) each guard one packet copy and are held only for
// copying one packet: by the stream's callback while it stores a packet, and
// by update_data (under `lock`) while it takes a snapshot. Nothing else is
// ever taken while one of them is held, so an SDK thread waits for one at
// most the length of one packet copy.
// The stream flags are written under `lock` by the host thread only, which
// therefore reads them without it (attach_to_server, detach_from_server).
//
// Device events (a lost or restored connection, stream errors): the
// notification and stream-error callbacks push them into `device_events`
// (lock-free, fixed size, see DeviceEvents.h); the host thread moves them
// into the event log (drain_device_events, from get and from every
// grabSample(true), before either takes `lock`; it takes `lock` itself only
// to read the clock for an event's sample). `stream_lost` (atomics): set for every
// stream by CONNECTION_LOST, cleared by the stream's next packet; the unaligned grab
// stores NaN (validity 0) for a lost stream instead of repeating its last
// packet. `signal_lost_at_us` (atomic): the SDK time stamp of the newest
// CONNECTION_LOST, written by the notification callback, read by the aligned
// grab under `lock`: an aligned frame at or after it holds NaN for the
// external signal until a signal packet stamped after it (the line's value
// the tracker sends after the restore). A GAZE_OUTPUT_FREQUENCY_CHANGED notification goes to
// on_gaze_output_frequency_changed (below).
//
// Data quality (GazeQuality.h): `gaze_quality` is fed by the gaze stream's
// SDK thread in update_gaze_data and begun, ended and read by the host
// (start, stop, get("DataQuality")); it has no lock (see its own comment).
//
// Unguarded by design: `packet_count` (atomic, relaxed: a statistic);
// `refresh_pending` (atomic: set by an SDK thread that found `lock` busy,
// cleared under `lock` by the refresh, which then takes the packet copies);
// the Startable flags, which the host writes only while the software timer
// does not call this task (the timer's registration orders them).
//
// Time alignment ("TimeAlignment" 'On', TobiiPro_TaskAlignment.cpp): every
// gaze and eye-openness packet also goes, on its SDK thread, into its
// stream's PacketRing; every external-signal packet does so in both modes
// (the line's value is kept across runs and modes). Each ring has one
// producer, its stream's SDK thread (the SDK calls a stream's callbacks one
// at a time), and one consumer, whoever holds `lock` (the grab, or the host
// in start). With alignment on, an SDK thread does not try `lock` at all: it
// marks the refresh of `latest` pending for getsample. The grab stores frame
// k, whose host time is k x period after the start and whose SDK time comes
// from `mapping` (the clocks paired at the start and again during the run),
// once the host clock has passed it plus the delivery allowance, from each
// stream's newest packet stamped at or before it (the StreamFollowers); stop
// waits (on the host thread, holding no lock) until every wanted gaze and
// eye-openness stream has sent a packet stamped at or after the last frame's
// time, or the allowance has passed, before its final grab.
//
// The clocks are paired again by the grab, under `lock`, when the mapping
// asks for it, and with alignment off and gaze age channels every grab reads
// the SDK's clock for the ages: an SDK call
// (tobii_research_get_system_time_stamp) made while holding `lock`, which
// cannot deadlock since no SDK thread ever waits for it.
//
// Whole packets ("GazePackets", "EyeOpennessPackets"): from start until the
// end of stop (`keeping_packets`, atomic, written by the host thread) every
// gaze and eye-openness packet also goes, on its SDK thread, into a ring of
// its own (`gaze_rows`, `openness_rows`): one producer, the stream's SDK
// thread; one consumer, the host thread (its get, and start, which discards
// what the last run left unread). No lock: the rings never block either side.
//
// Per operation, which threads:
// - on_gaze_output_frequency_changed: any thread, SDK callback threads
//   included: it only stores `tracker_hz` (atomic; the host also stores it
//   at construction, at start and when it sets "GazeOutputFrequency"; the
//   grab reads it under `lock`, and get("GazeOutputFrequency") on the host,
//   which stores a reported change in the property once, remembering it in
//   `adopted_hz`, a field of the host thread alone).
// - pause_for_packets: the host thread, inside stop, holding no lock.
// The per-stream statistics (`stream_packets`, `newest_stamp`,
// `dropped_packets`, `stale_frames`, `late_packets`, `rejected_packets`) and
// the clock figures (`clock_drift_ppm`, `clock_uncertainty_us`) are atomics
// that the host reads at any time. `signal_events` has the external signal's
// SDK thread as producer and the host's get("ExternalSignalEvents") (or
// start) as consumer; `events_last` and `events_seen_any` belong to that SDK
// thread alone, `events_current*` and the "TimeAnchor" values to the host.
// Guarded by `lock`: the consumer state (the followers, `next_frame`,
// `any_stored`, `stored_us`, `mapping`, `run_clock`, `stale_limit_us`,
// `packet_period_us`, `applied_hz`, `run_delay_ms`, `flushed_ms`,
// `latest_gaze_*`, `age_channels`, `channel_slots`). `aligned` and `alignment_delay_ms` change
// only while not running (set refuses otherwise).
class TobiiPro_Task : public AITask {
public:
    TobiiPro_Task(TobiiPro_Tracker& tracker, size_t id);
    ~TobiiPro_Task() override;

    // Startable
    void start() override;
    void stop() override;

    // StartableEx / AITask read-out
    void flushdata(size_t n) override;
    void trigger(size_t) override;
    size_t getdata(double* data, size_t capacity, size_t wanted, GetDataInfo* info, void*) override;
    size_t peekdata(double* data, size_t count, void*) override;
    size_t samplesAcquired() override;
    size_t samplesAvailable() override;
    size_t flushmarker() override;
    size_t frontmarker() override;
    size_t backmarker() override;
    size_t peekfront(double* data, size_t count, void*) override;
    size_t getback(double* data, size_t count, void*) override;
    size_t getsample(double* values, size_t count, void*) override;

    // Setable
    void set(const CStringEx& name, Property value) override;
    Property get(const CStringEx& name, bool flag) override;

    // The tracker reports a new gaze output frequency (the SDK's notification,
    // on its callback thread): staleness follows it from the next grab on.
    // Stores one atomic: no allocation, no lock, no wait.
    void on_gaze_output_frequency_changed(float hz) noexcept;

    // SDK callbacks; user_data is the task.
    static void gaze_data_callback(TobiiResearchGazeData* packet, void* user_data);
    static void eye_openness_callback(TobiiResearchEyeOpennessData* packet, void* user_data);
    static void external_signal_callback(TobiiResearchExternalSignalData* packet, void* user_data);
    static void notification_callback(TobiiResearchNotification* notification, void* user_data);
    static void stream_error_callback(TobiiResearchStreamErrorData* error, void* user_data);
    // The user data the task's subscriptions carry (its CallbackLink).
    void* callback_user_data() const noexcept { return link.user_data(); }

    // The event log's `value` of the events the task records (its `code` is
    // the SDK status, notification type or stream error, as the kind says).
    enum EventKind { kSubscriptionRefused = 0, kNotificationEvent = 1, kStreamErrorEvent = 2 };
    // Device events kept between two host calls; more are dropped (and counted
    // in the event log).
    static constexpr size_t kDeviceEventCapacity = 64;

protected:
    void attach_to_server();
    void detach_from_server();
    void update_data();
    void update_gaze_data(TobiiResearchGazeData* packet);
    void update_eye_openness(TobiiResearchEyeOpennessData* packet);
    void update_external_signal(TobiiResearchExternalSignalData* packet);
    void grabSample(bool wait) override;
    // stop's wait for the last packets: one short pause between two looks at
    // the streams (tests drive the clocks here instead).
    virtual void pause_for_packets();

    platform::Lock lock;
    TobiiPro_Tracker& tracker;
    std::unique_ptr<AIBlob<float, std::vector>> buffer;
    TobiiResearchEyeTracker* eyetracker = nullptr;
    TobiiResearchGazeData gaze_data{};
    TobiiResearchEyeOpennessData eye_openness_data{};
    TobiiResearchExternalSignalData external_signal_data{};
    bool gaze_wanted = false;
    bool eye_openness_wanted = false;
    bool external_signal_wanted = false;
    Timer clock{Timer::Milliseconds};
    size_t ticks = 0;
    size_t phase = 0;
    size_t period = 0;
    std::unique_ptr<float[]> latest;
    std::atomic<size_t> packet_count{0};
    std::atomic<bool> refresh_pending{false};
    CallbackLink::Owner link;
    DeviceEventRing<kDeviceEventCapacity> device_events;
    std::atomic<bool> stream_lost[kStreams] = {};
    std::atomic<int64_t> signal_lost_at_us{std::numeric_limits<int64_t>::max()};
    GazeQuality gaze_quality;

    // One per packet copy above; see the thread comment.
    platform::Lock gaze_lock;
    platform::Lock eye_openness_lock;
    platform::Lock external_signal_lock;

public:
    // The delivery allowance when the host sets none, and the largest it may set.
    static const double kDefaultAlignmentDelayMs;
    static const double kMaxAlignmentDelayMs;
    // Changes of the external signal kept for the host between two reads.
    static constexpr size_t kSignalEventCapacity = 4096;
    // Whole packets kept for the host between two reads of "GazePackets" or
    // "EyeOpennessPackets", in seconds of the tracker's fastest stream.
    static constexpr double kPacketRowSeconds = 10.0;

protected:
    // Time alignment: see the thread comment above.
    std::atomic<bool> aligned{false};
    double alignment_delay_ms;
    PacketRing<GazeValues> gaze_ring;
    PacketRing<OpennessValues> openness_ring;
    PacketRing<SignalValue> signal_ring;
    PacketRing<SignalChange> signal_events;
    // Whole packets for the host (see the thread comment).
    std::atomic<bool> keeping_packets{false};
    PacketRing<GazePacketFields> gaze_rows;
    PacketRing<OpennessPacketFields> openness_rows;
    std::atomic<uint64_t> stream_packets[kStreams] = {};
    std::atomic<int64_t> newest_stamp[kStreams] = {};
    std::atomic<uint64_t> dropped_packets{0};
    std::atomic<uint64_t> stale_frames{0};
    std::atomic<uint64_t> late_packets{0};
    std::atomic<uint64_t> rejected_packets{0};
    std::atomic<float> tracker_hz{0.0f};  // the tracker's gaze output frequency, as last known
    std::atomic<double> clock_drift_ppm;
    std::atomic<double> clock_uncertainty_us;
    uint32_t events_last = 0;      // the signal's SDK thread only
    bool events_seen_any = false;  // the signal's SDK thread only
    // Consumer side, under `lock`.
    StreamFollower<GazeValues> gaze_follower;
    StreamFollower<OpennessValues> openness_follower;
    StreamFollower<SignalValue> signal_follower;  // kept across runs: the line's state
    size_t next_frame = 0;
    bool any_stored = false;  // a frame of this run is stored
    int64_t stored_us = 0;    // the SDK time of the last one
    ClockMapping mapping;
    // Microseconds since the start on the host clock, without the 32-bit
    // limit of a Timer's count (71 minutes at this precision). Threads: the
    // holder of `lock` (the grab, or the host in start), like the mapping.
    class RunClock {
    public:
        void start()
        {
            fine.start();
            base_us = 0;
        }
        int64_t elapsed_us()
        {
            const int64_t e = static_cast<int64_t>(fine.elapsed());
            if (e < kRebaseUs)
                return base_us + e;
            fine.start();  // a few ns lost per 35 minutes
            base_us += e;
            return base_us;
        }

    private:
        static constexpr int64_t kRebaseUs = int64_t{1} << 31;
        Timer fine{Timer::Microseconds};
        int64_t base_us = 0;
    };
    RunClock run_clock;
    int64_t stale_limit_us = 0;
    double packet_period_us = 0.0;
    float applied_hz = 0.0f;  // the value of `tracker_hz` the limit follows
    size_t run_delay_ms = 0;
    size_t flushed_ms = 0;    // unaligned: host ms of the run before the last flush
    int64_t latest_gaze_stamp = 0;
    bool latest_gaze_valid = false;
    std::vector<size_t> age_channels;  // channels of source id 13
    std::vector<uint8_t> channel_slots;  // each channel's ValueSlot in aligned frames
    // Host only: "TimeAnchor" of the current or last run, and the newest
    // external-signal event the host has taken from `signal_events` (the
    // first get of a run gives it first: the line's value at the start).
    double anchor_stamp_us;
    double anchor_utc_s;
    PacketRing<SignalChange>::Entry events_current{};
    bool events_current_valid = false;
    bool events_initial_pending = false;

private:
    // The three packet copies, taken together for one refresh of `latest`.
    struct PacketSnapshot {
        TobiiResearchGazeData gaze;
        TobiiResearchEyeOpennessData eye_openness;
        TobiiResearchExternalSignalData external_signal;
    };

    static double initial_sample_rate(const TobiiPro_Tracker& tracker);
    void bind_to_device();

    void require_channels();
    void begin_run();

    static void check_sample_rate(double rate);
    void configure_channels(const Property& value);
    void apply_calibration_data(const Property& value);
    Property retrieve_calibration_data();

    void log_subscription_failure(const char* cause, TobiiResearchStatus status) noexcept;
    void note_unsubscribe(TobiiResearchStatus status) noexcept;

    // Device events (see the thread comment).
    void take_notification(const TobiiResearchNotification& notification) noexcept;
    void take_stream_error(const TobiiResearchStreamErrorData& error) noexcept;
    void drain_device_events() noexcept;
    void log_device_event(const DeviceEvent& event);
    size_t sample_at_age(double age_ms);
    void blank_lost_streams(float* frame) const;
    // The first `count` channel values of a frame or of getsample's answer.
    template <typename Value>
    void blank_lost_streams(Value* values, size_t count) const;
    void adopt_notified_frequency();
    float adopted_hz = 0.0f;  // host only: the value of `tracker_hz` the property last followed

    void take_snapshot(PacketSnapshot& snapshot);
    void refresh_latest();
    void refresh_if_pending();
    void catch_up();
    void store_due_frames();

    // Time alignment (TobiiPro_TaskAlignment.cpp).
    static size_t ring_capacity(const TobiiPro_Tracker& tracker);
    void take_gaze_packet(const TobiiResearchGazeData& packet);
    void take_openness_packet(const TobiiResearchEyeOpennessData& packet);
    void take_signal_packet(const TobiiResearchExternalSignalData& packet);
    bool set_alignment_property(const CStringEx& name, const Property& value);
    bool get_alignment_property(const CStringEx& name, Property& value);
    bool pair_clocks(bool required, ClockPairing& pairing, double& origin_utc_s);
    void read_tracker_frequency();
    void begin_alignment();
    void take_line_value(int64_t horizon_us);
    void anchor_run();
    void refresh_clock_mapping(int64_t run_us);
    void publish_clock_figures();
    void follow_tracker_frequency();
    void set_packet_period(double period_us);
    void restart_unaligned_clock();
    void end_alignment();
    bool last_packets_in(int64_t last_frame_us) const;
    void wait_for_last_packets(int64_t last_frame_us, size_t deadline_ms, size_t allowance_ms);
    void store_aligned_frames(size_t now_ms, bool whole);
    void follow_streams(int64_t until_us, int64_t horizon_us);
    void keep_rings_from_filling(int64_t horizon_us);
    bool stream_stale(size_t stream, int64_t nominal_us) const;
    void fill_aligned_frame(float* out, int64_t nominal_us, int64_t horizon_us);
    void fill_gaze_ages(float* out, int64_t at_us, bool known) const;
    void sample_gaze_ages(double* values, size_t count, bool have_now, int64_t now_us) const;
    Property external_signal_events();

    // Whole packets and the display area (TobiiPro_TaskProperties.cpp).
    static size_t packet_row_capacity(const TobiiPro_Tracker& tracker);
    void begin_packet_rows();
    template <typename Fields>
    Property take_packet_rows(PacketRing<Fields>& ring, size_t columns);
    Property display_area();
};
