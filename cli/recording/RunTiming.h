// RunTiming: what the task tells about the time and health of a run, read
// through its properties ("TimeAnchor", "ExternalSignalEvents",
// "StreamPackets", "StaleFrames", "DroppedPackets", "TimeAlignment",
// "AlignmentDelay"). A plug-in that does not know a property answers with an
// empty value; every reader here then gives "unknown" (nullopt, NaN, none)
// rather than failing, so that recordings work with any build of the plug-in.
//
// Threads: the host's thread only, like every call into the task.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class AITask;

namespace tavrel::cli {

// Frame 0's nominal time on the tracker's system clock (microseconds) and the
// same instant in UTC (seconds since 1970-01-01).
struct TimeAnchor {
    double system_us = 0.0;
    double utc_seconds = 0.0;
};

// What an external-signal event is: a change of the line, its value when the
// subscription began, or its value after a restored connection (the SDK's
// change types 0, 1 and 2).
enum class SignalEventType { Change = 0, Initial = 1, Restored = 2 };

// An event of the external signal: the packet's system time stamp
// (microseconds), the line's value and what the event is.
struct SignalEvent {
    double system_us = 0.0;
    double value = 0.0;
    SignalEventType type = SignalEventType::Change;
};

// "change", "initial", "restored".
const char* signal_event_type_name(SignalEventType type);

// The anchor of the run that started last; nullopt before the first start or
// when the plug-in does not give one.
std::optional<TimeAnchor> read_time_anchor(AITask& task);

// The signal events since the previous call (each call drains what it
// returns). A plug-in that gives no types gives changes.
std::vector<SignalEvent> take_signal_events(AITask& task);

struct RunCounters {
    std::optional<std::array<double, 3>> stream_packets;  // gaze, eye openness, external signal
    std::optional<double> stale_frames;
    std::optional<double> dropped_packets;
    std::optional<double> late_packets;       // arrived after their frames were stored
    std::optional<double> rejected_packets;   // glitched time stamps, skipped
    std::optional<double> clock_drift_ppm;    // the SDK clock against the host's
    std::optional<double> clock_uncertainty_us;  // of the last clock pairing
};
RunCounters read_run_counters(AITask& task);

struct AlignmentSettings {
    std::string mode;               // "On" / "Off"; empty when unknown
    std::optional<double> delay_ms;
};
AlignmentSettings read_alignment(AITask& task);

// Seconds of a frame after frame 0, and its system time stamp in microseconds
// (frame 0 at the anchor; without an anchor the count starts at 0).
double frame_seconds(uint64_t frame, uint64_t period_ms);
double frame_system_us(const std::optional<TimeAnchor>& anchor, uint64_t frame, uint64_t period_ms);
// An event's time after frame 0 in seconds (negative before frame 0).
double event_onset_seconds(const std::optional<TimeAnchor>& anchor, const SignalEvent& event);

// Fetches the anchor once, at first use after the task has started, and keeps
// it: writers ask for it when their first frame arrives.
class AnchorSource {
public:
    AnchorSource() = default;  // no anchor until attached
    explicit AnchorSource(std::optional<TimeAnchor> fixed) : cached(fixed), fetched(true) {}
    void attach(AITask& t) { task = &t; }
    // nullopt until the task has started and when the plug-in gives none.
    const std::optional<TimeAnchor>& get();

private:
    AITask* task = nullptr;
    std::optional<TimeAnchor> cached;
    bool fetched = false;
};

}  // namespace tavrel::cli
