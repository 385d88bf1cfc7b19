// Recorder: one recording from a task, read while it runs.
//
// It starts the task, then every few tens of milliseconds brings the task's
// buffer up to date (samplesAvailable) and takes every frame out of it
// (getdata), handing the frames to the sinks; reading consumes them, so the
// task releases its blocks and memory stays flat however long the recording.
// When the time is up or a stop is requested it stops the task, reads the
// rest and returns. With a duration, exactly the frames whose time lies
// before its end are kept.
//
// Threads: the host's thread only. Time comes from the clock hooks so that
// tests can run a recording on a clock of their own.
#pragma once

#include "recording/FrameSink.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

class AITask;

namespace tavrel::cli {

struct RecorderClock {
    using Clock = std::chrono::steady_clock;
    std::function<Clock::time_point()> now = [] { return Clock::now(); };
    std::function<void(Clock::duration)> sleep;  // default: std::this_thread::sleep_for
};

struct RecordingPlan {
    size_t channel_count = 0;
    uint64_t period_ms = 1;  // the task's sample period
    double seconds = 0.0;    // 0: until a stop is requested
    std::chrono::milliseconds poll_interval{50};
};

struct RecordingResult {
    uint64_t frames = 0;        // frames handed to the sinks
    double seconds = 0.0;       // host time from start to stop
    bool stopped_early = false; // a stop was requested before the time was up
};

class Recorder {
public:
    // Sinks and callbacks are not owned. stop_requested is polled between reads.
    Recorder(AITask& task, RecordingPlan plan, std::vector<FrameSink*> sinks, std::function<bool()> stop_requested,
             RecorderClock clock = {});

    // Called after each read while recording, with the frames so far and the
    // seconds since start (for a progress line).
    void on_progress(std::function<void(uint64_t frames, double seconds)> callback) { progress = std::move(callback); }
    // Called after each read of the frames, before the sinks' batch_done, and
    // once more after the stop with final true (tracker samples, which the
    // task keeps beside its frames).
    void on_read(std::function<void(bool final)> callback) { after_read = std::move(callback); }
    // Replaces task.start() (for a start that explains its failures).
    void on_start(std::function<void()> callback) { start = std::move(callback); }

    // Starts the task and records. Errors of the task pass through; the task
    // is then stopped, and frames() tells how many frames the sinks received.
    RecordingResult run();

    uint64_t frames() const { return frames_out; }
    // Frames taken from the task, also those after the duration's end.
    uint64_t frames_read() const { return next_frame; }

private:
    void read_available();
    void deliver(const double* data, size_t count, uint64_t first_frame);
    void stop_quietly() noexcept;

    AITask& task;
    RecordingPlan plan;
    std::vector<FrameSink*> sinks;
    std::function<bool()> stop_requested;
    RecorderClock clock;
    std::function<void(uint64_t, double)> progress;
    std::function<void()> start;
    std::function<void(bool)> after_read;
    uint64_t frame_limit;      // frames before the end of the duration, or none
    uint64_t next_frame = 0;   // number of the next frame the task delivers
    uint64_t frames_out = 0;
    std::vector<double> chunk; // one read's worth of doubles
};

// Frames whose time, frame x period_ms, lies before seconds x 1000 ms.
uint64_t frames_within(double seconds, uint64_t period_ms);

}  // namespace tavrel::cli
