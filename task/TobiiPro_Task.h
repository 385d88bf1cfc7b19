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
#include "adaptor/TobiiPro_Tracker.h"
#include "framework/AITask.h"
#include "framework/Timer.h"
#include "platform/Lock.h"
#include "tobii_research.h"

#include <atomic>
#include <cstddef>
#include <memory>
#include <vector>

// Threads:
// - Host thread (never concurrently with itself): construction, destruction,
//   start, stop, set, get, every read-out operation (which call
//   grabSample(true)), attach_to_server, detach_from_server.
// - SDK callback threads (one per stream, maybe more): the three static
//   callbacks, update_gaze_data / update_eye_openness / update_external_signal
//   and update_data. They never allocate, throw, or wait for `lock`: they only
//   try it, and when it is busy they mark the refresh as pending
//   (`refresh_pending`) for the next holder of `lock` (a grab, getsample,
//   flushdata or the next packet), which recomputes `latest` first.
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
// Unguarded by design: `packet_count` (atomic, relaxed: a statistic);
// `refresh_pending` (atomic: set by an SDK thread that found `lock` busy,
// cleared under `lock` by the refresh, which then takes the packet copies);
// the Startable flags, which the host writes only while the software timer
// does not call this task (the timer's registration orders them).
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

    // SDK callbacks; user_data is the task.
    static void gaze_data_callback(TobiiResearchGazeData* packet, void* user_data);
    static void eye_openness_callback(TobiiResearchEyeOpennessData* packet, void* user_data);
    static void external_signal_callback(TobiiResearchExternalSignalData* packet, void* user_data);

protected:
    void attach_to_server();
    void detach_from_server();
    void update_data();
    void update_gaze_data(TobiiResearchGazeData* packet);
    void update_eye_openness(TobiiResearchEyeOpennessData* packet);
    void update_external_signal(TobiiResearchExternalSignalData* packet);
    void grabSample(bool wait) override;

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

    // One per packet copy above; see the thread comment.
    platform::Lock gaze_lock;
    platform::Lock eye_openness_lock;
    platform::Lock external_signal_lock;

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

    void take_snapshot(PacketSnapshot& snapshot);
    void refresh_latest();
    void refresh_if_pending();
    void catch_up();
    void store_due_frames();
};
