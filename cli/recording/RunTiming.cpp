/*
 * Reads the task's timing and health properties into typed values, and converts frame numbers and
 * signal event time stamps into times relative to frame 0. Every reader goes through numeric,
 * which turns a non-numeric property into an empty one, so an unknown or wrongly typed property
 * ends as nullopt or as an empty list. AnchorSource caches the anchor it reads from an attached
 * task, so repeated calls do not query the task again.
 */
#include "recording/RunTiming.h"

#include "framework/AITask.h"
#include "framework/Property.h"

#include <cmath>

namespace tavrel::cli {
namespace {

// A non-numeric value becomes an empty Property, so callers only have to check the size of
// numbers.
Property numeric(AITask& task, const char* name)
{
    Property p = task.get(name, false);
    if (p.type != Property::Numeric)
        return Property();
    return p;
}

// The first number of the property; nullopt when there is none, or when it is NaN or infinite.
std::optional<double> finite_number(AITask& task, const char* name)
{
    const Property p = numeric(task, name);
    if (p.numbers.empty() || !std::isfinite(p.numbers[0]))
        return std::nullopt;
    return p.numbers[0];
}

}  // namespace

std::optional<TimeAnchor> read_time_anchor(AITask& task)
{
    const Property p = numeric(task, "TimeAnchor");
    // Both numbers must be finite, so an anchor known only in part counts as none.
    if (p.numbers.size() < 2 || !std::isfinite(p.numbers[0]) || !std::isfinite(p.numbers[1]))
        return std::nullopt;
    return TimeAnchor{p.numbers[0], p.numbers[1]};
}

const char* signal_event_type_name(SignalEventType type)
{
    switch (type) {
    case SignalEventType::Initial: return "initial";
    case SignalEventType::Restored: return "restored";
    case SignalEventType::Change: break;
    }
    return "change";
}

namespace {

// The SDK's change type; anything else counts as a change.
SignalEventType event_type_of(double code)
{
    if (code == 1.0)
        return SignalEventType::Initial;
    if (code == 2.0)
        return SignalEventType::Restored;
    return SignalEventType::Change;
}

}  // namespace

std::vector<SignalEvent> take_signal_events(AITask& task)
{
    // n x 3 (or n x 2 without types), column after column: n time stamps,
    // n values, n change types.
    const Property p = numeric(task, "ExternalSignalEvents");
    std::vector<SignalEvent> events;
    const size_t n = p.rows;
    // Column-major layout: with n = 2 rows and 3 columns, numbers hold t0 t1, v0 v1, c0 c1, so row
    // i reads indices i, n+i and 2n+i. Any other column count, or too few numbers, gives no
    // events.
    if ((p.cols != 2 && p.cols != 3) || p.numbers.size() < p.cols * n)
        return events;
    events.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        const SignalEventType type = p.cols == 3 ? event_type_of(p.numbers[2 * n + i]) : SignalEventType::Change;
        events.push_back(SignalEvent{p.numbers[i], p.numbers[n + i], type});
    }
    return events;
}

RunCounters read_run_counters(AITask& task)
{
    RunCounters counters;
    const Property packets = numeric(task, "StreamPackets");
    // Only the first three numbers are used; fewer than three leave the counts unknown.
    if (packets.numbers.size() >= 3)
        counters.stream_packets = std::array<double, 3>{packets.numbers[0], packets.numbers[1], packets.numbers[2]};
    counters.stale_frames = finite_number(task, "StaleFrames");
    counters.dropped_packets = finite_number(task, "DroppedPackets");
    counters.late_packets = finite_number(task, "LatePackets");
    counters.rejected_packets = finite_number(task, "RejectedPackets");
    counters.clock_drift_ppm = finite_number(task, "ClockDrift");
    counters.clock_uncertainty_us = finite_number(task, "ClockUncertainty");
    return counters;
}

AlignmentSettings read_alignment(AITask& task)
{
    AlignmentSettings settings;
    const Property mode = task.get("TimeAlignment", false);
    // The mode is taken only from a non-numeric value, so a numeric reply leaves it empty, meaning
    // unknown.
    if (mode.type != Property::Numeric)
        settings.mode = mode.text();
    settings.delay_ms = finite_number(task, "AlignmentDelay");
    return settings;
}

double frame_seconds(uint64_t frame, uint64_t period_ms)
{
    // Whole milliseconds first, so that frame times are exact decimals.
    return static_cast<double>(frame * period_ms) / 1000.0;
}

// Frame x period_ms milliseconds become microseconds, e.g. frame 3 at period 10 lies 30000 us
// after the anchor.
double frame_system_us(const std::optional<TimeAnchor>& anchor, uint64_t frame, uint64_t period_ms)
{
    return (anchor ? anchor->system_us : 0.0) + static_cast<double>(frame * period_ms) * 1000.0;
}

double event_onset_seconds(const std::optional<TimeAnchor>& anchor, const SignalEvent& event)
{
    // An event at the anchor plus 1500000 us gives 1.5 s; without an anchor, the raw time stamp is
    // simply converted to seconds.
    return (event.system_us - (anchor ? anchor->system_us : 0.0)) / 1e6;
}

// Queries the task at most once: a read that found no anchor still sets fetched, so later calls
// keep returning nullopt.
const std::optional<TimeAnchor>& AnchorSource::get()
{
    if (!fetched && task) {
        cached = read_time_anchor(*task);
        fetched = true;
    }
    return cached;
}

}  // namespace tavrel::cli
