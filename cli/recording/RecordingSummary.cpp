/*
 * Reads a task's run counters into TaskRunFacts once the run has stopped, and prints a
 * RecordingSummary as label and value lines on standard error. read_run_facts asks the task for
 * each property by name and stores NaN for any whose value does not have the expected number of
 * elements. print_summary then leaves out each optional line whose fact is NaN, and the late and
 * rejected lines when timing was not aligned. short_rate_warning compares the gaze packet rate
 * with the tracker's nominal frequency, and utc_text formats anchor instants for the summary and
 * for other callers.
 */
#include "recording/RecordingSummary.h"

#include "framework/AITask.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <limits>

namespace tavrel::cli {
namespace {

// NaN marks a fact the task did not report; every optional summary line tests for it before
// printing.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Fewer packets than this share of the nominal number, less two for the
// edges of the counting window, are short.
constexpr double kShortRateShare = 0.98;
// Example: at a nominal 120 Hz over 10 s, 1200 packets are expected, and the warning starts below
// 0.98 x 1200 - 2 = 1174 packets.
constexpr double kCountingEdges = 2.0;

// Takes the element at index only when the property has exactly count numbers, so a property of
// another shape, or one the plug-in does not know, yields NaN rather than a wrong element.
double number_at(AITask& task, const char* name, size_t index, size_t count)
{
    const Property value = task.get(name, false);
    return value.numbers.size() == count ? value.numbers[index] : kNaN;
}

// The precision is chosen at run time, e.g. fixed(12.345, 1) gives "12.3"; snprintf truncates to
// the buffer rather than writing past it.
std::string fixed(double value, int decimals)
{
    char text[48];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

// Pads the label to 26 columns so the values of all summary lines start in one column.
void line(const char* label, const std::string& value)
{
    std::fprintf(stderr, "  %-26s %s\n", label, value.c_str());
}

// Packets per host second; NaN when no time elapsed or the count is unknown, which keeps a
// division by zero out of the summary.
double packet_rate(const RecordingSummary& s)
{
    return s.seconds > 0 && !std::isnan(s.task.gaze_packets) ? s.task.gaze_packets / s.seconds : kNaN;
}

std::string packets_text(const RecordingSummary& s)
{
    // The rate is appended only when known, and the nominal frequency only when positive, e.g.
    // 1199 packets over 10 s gives "1199 (119.9 per second of the tracker's 120 Hz)".
    std::string text = fixed(s.task.gaze_packets, 0);
    const double rate = packet_rate(s);
    if (!std::isnan(rate)) {
        text += " (" + fixed(rate, 1) + " per second";
        if (s.task.gaze_output_frequency > 0)
            text += " of the tracker's " + fixed(s.task.gaze_output_frequency, 0) + " Hz";
        text += ")";
    }
    return text;
}

std::string anchor_text(const TaskRunFacts& f)
{
    return "frame 0 at system time stamp " + fixed(f.anchor_microseconds, 0) + " us = " +
           utc_text(f.anchor_utc_seconds);
}

// Late packets missed the frames of their time: the allowance was too short.
std::string late_text(const TaskRunFacts& f)
{
    return fixed(f.late_packets, 0) + (f.late_packets > 0 ? " (after their frames were stored: AlignmentDelay too short)"
                                                          : " (all within the delivery allowance)");
}

std::string clock_text(const TaskRunFacts& f)
{
    std::string text = fixed(f.clock_drift_ppm, 1) + " ppm (tracker's clock against the computer's)";
    if (!std::isnan(f.clock_uncertainty_us))
        text += ", pairing uncertainty " + fixed(f.clock_uncertainty_us, 1) + " us";
    return text;
}

}  // namespace

TaskRunFacts read_run_facts(AITask& task, double gaze_packets_before)
{
    TaskRunFacts f;
    // Prefers the per-run gaze count, the first of the three StreamPackets numbers; otherwise the
    // PacketCount total less its value before the start is used, and if that is missing too, the
    // subtraction keeps NaN.
    f.gaze_packets = number_at(task, "StreamPackets", 0, 3);
    if (std::isnan(f.gaze_packets))
        f.gaze_packets = number_at(task, "PacketCount", 0, 1) - gaze_packets_before;
    f.stale_frames = number_at(task, "StaleFrames", 0, 1);
    f.dropped_packets = number_at(task, "DroppedPackets", 0, 1);
    f.late_packets = number_at(task, "LatePackets", 0, 1);
    f.rejected_packets = number_at(task, "RejectedPackets", 0, 1);
    f.clock_drift_ppm = number_at(task, "ClockDrift", 0, 1);
    f.clock_uncertainty_us = number_at(task, "ClockUncertainty", 0, 1);
    f.anchor_microseconds = number_at(task, "TimeAnchor", 0, 2);
    f.anchor_utc_seconds = number_at(task, "TimeAnchor", 1, 2);
    f.gaze_output_frequency = number_at(task, "GazeOutputFrequency", 0, 1);
    // Timing counts as aligned only when TimeAlignment reads On and AlignmentDelay has a value;
    // the late and rejected lines depend on this.
    f.aligned = task.get("TimeAlignment", false).text() == "On" && !task.get("AlignmentDelay", false).numbers.empty();
    return f;
}

std::string utc_text(double utc_seconds)
{
    if (!std::isfinite(utc_seconds))
        return "unknown";
    // The whole seconds go to gmtime, and the fraction becomes microseconds. Rounding can reach
    // 1000000, so it is capped at 999999 to keep six digits within the same second, e.g. 0.9999996
    // s gives .999999.
    const double whole = std::floor(utc_seconds);
    const std::time_t t = static_cast<std::time_t>(whole);
    std::tm parts{};
#if defined(_WIN32)
    // Both forms fill parts rather than a static struct shared between calls; Windows takes the
    // arguments in the other order.
    gmtime_s(&parts, &t);
#else
    gmtime_r(&t, &parts);
#endif
    char date[32];
    std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &parts);
    char text[64];  // room for any date text (up to 31) and any long in %06ld
    std::snprintf(text, sizeof text, "%s.%06ldZ", date,
                  std::min(999999L, static_cast<long>(std::lround((utc_seconds - whole) * 1e6))));
    return text;
}

std::string short_rate_warning(const RecordingSummary& s)
{
    const double rate = packet_rate(s);
    const double nominal = s.task.gaze_output_frequency;
    // No warning when gaze is unused, the nominal frequency is not positive (the negated test also
    // catches NaN), or the rate is unknown. Example: 110 per second against 120 Hz is 100 x (1 -
    // 110/120) = 8.3% short.
    if (!s.uses_gaze || !(nominal > 0) || std::isnan(rate) ||
        s.task.gaze_packets >= kShortRateShare * nominal * s.seconds - kCountingEdges)
        return "";
    return "Warning: the tracker sent " + fixed(rate, 1) + " gaze packets per second, " +
           fixed(100.0 * (1.0 - rate / nominal), 1) + "% short of its gaze output frequency of " +
           fixed(nominal, 0) + " Hz.";
}

void print_summary(const RecordingSummary& s)
{
    std::fprintf(stderr, "Recording %s.\n", s.outcome.c_str());
    line("frames written", std::to_string(s.frames) + " (" + std::to_string(s.channels) + " channel" +
                               (s.channels == 1 ? "" : "s") + ") -> " + s.destination);
    // The sample rate shows no decimals when it is whole and three otherwise, e.g. "1000 Hz" or
    // "333.333 Hz".
    line("duration", fixed(s.seconds, 3) + " s at " + fixed(s.sample_rate, s.sample_rate == std::floor(s.sample_rate) ? 0 : 3) +
                         " Hz");
    // Gaze lines appear only for recordings that use gaze, whereas frames without fresh data is
    // always printed, with the gap text when there is any.
    if (s.uses_gaze && !std::isnan(s.task.gaze_packets))
        line("gaze packets received", packets_text(s));
    if (s.uses_gaze && s.quality) {
        line("data loss", data_loss_text(*s.quality));
        line("precision", precision_text(*s.quality));
    }
    line("frames without fresh data", std::to_string(s.frames_without_fresh_data) +
                                          (s.stream_gaps.empty() ? "" : " (" + s.stream_gaps + ")"));
    if (!s.connection.empty())
        line("connection", s.connection);
    for (const std::string& error : s.stream_errors)
        line("stream error", error);
    if (!std::isnan(s.task.dropped_packets))
        line("packets dropped", fixed(s.task.dropped_packets, 0));
    if (s.task.aligned && !std::isnan(s.task.late_packets))
        line("packets late", late_text(s.task));
    if (s.task.aligned && !std::isnan(s.task.rejected_packets))
        line("packets rejected", fixed(s.task.rejected_packets, 0) +
                                     (s.task.rejected_packets > 0 ? " (time stamps out of line with their neighbours)" : ""));
    line("timing", s.task.aligned ? "aligned to the tracker's time stamps" : "newest data when each frame was stored");
    if (!std::isnan(s.task.anchor_microseconds))
        line("time anchor", anchor_text(s.task));
    if (!std::isnan(s.task.clock_drift_ppm))
        line("clock drift", clock_text(s.task));
    if (!s.plot.empty())
        line("plot", s.plot);
}

}  // namespace tavrel::cli
