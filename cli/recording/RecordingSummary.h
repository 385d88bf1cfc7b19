// What a recording came to, as the summary on standard error shows it (and
// as files that describe a recording can take it).
#pragma once

#include "recording/DataQuality.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class AITask;

namespace tavrel::cli {

// What the task reports about a run, read once it has stopped; NaN where the
// plug-in does not report it.
struct TaskRunFacts {
    double gaze_packets;          // received during the run
    double stale_frames;          // "StaleFrames": frames with a stale stream (aligned frames only)
    double dropped_packets;       // "DroppedPackets"
    double late_packets;          // "LatePackets": arrived after their frames were stored
    double rejected_packets;      // "RejectedPackets": glitched time stamps, skipped
    double clock_drift_ppm;       // "ClockDrift": the SDK clock against the host's
    double clock_uncertainty_us;  // "ClockUncertainty": of the last clock pairing
    double anchor_microseconds;   // "TimeAnchor": system time stamp of frame 0
    double anchor_utc_seconds;    // the same instant, UTC seconds since 1970
    double gaze_output_frequency; // the tracker's nominal gaze rate, Hz
    bool aligned;                 // the frames were aligned to the tracker's time stamps
};

// gaze_packets_before: "PacketCount" read just before the start, for a
// plug-in that does not count packets per run.
TaskRunFacts read_run_facts(AITask& task, double gaze_packets_before);

struct RecordingSummary {
    std::string outcome;  // "finished", "stopped by Ctrl-C", ...
    uint64_t frames = 0;
    size_t channels = 0;
    std::string destination;
    double seconds = 0.0;
    double sample_rate = 0.0;
    bool uses_gaze = false;
    TaskRunFacts task{};
    uint64_t frames_without_fresh_data = 0;
    std::string stream_gaps;  // "gaze stopped at 1.2 s", "" when none
    std::string connection;   // "lost at 0.300 s, restored at 0.700 s", "" when never lost
    std::vector<std::string> stream_errors;  // "0.120 s: <the plug-in's words>"
    std::string plot;         // "" when none
    std::optional<DataQuality> quality;  // gaze quality per eye, when the plug-in reports it
};

// The summary lines, on standard error.
void print_summary(const RecordingSummary& summary);

// A warning line when the tracker sent clearly fewer gaze packets than its
// nominal frequency promises (more than 2% short), else "".
std::string short_rate_warning(const RecordingSummary& summary);

// "2026-12-12T21:30:20.123456Z".
std::string utc_text(double utc_seconds);

}  // namespace tavrel::cli
