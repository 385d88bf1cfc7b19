/*
 * Follows, over a recording, whether each used stream keeps delivering packets, and reports when
 * one falls silent or resumes. read_streams takes one snapshot of per-stream counts and ages.
 * StreamMonitor::observe compares it with the silence limit and opens or closes a StreamGap per
 * stream. The collected gaps then give the count of frames without fresh data and the gap text for
 * the summary. Per stream, the monitor keeps the index of its open gap and, for count-only
 * readings, the last count and the time it last changed.
 */
#include "recording/StreamHealth.h"

#include "framework/AITask.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <utility>

namespace tavrel::cli {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A stream is called silent after this many of its packet periods without a
// packet, and never sooner than kShortestSilence: packets reach the host tens
// of milliseconds behind their time stamps now and then.
constexpr double kSilentPeriods = 10.0;
constexpr double kShortestSilence = 0.25;  // seconds
// A frame holds no fresh data of a stream once its newest packet is older
// than this many of the stream's packet periods.
constexpr double kFreshPeriods = 3.0;

std::string seconds_text(double seconds)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.3f s", seconds);
    return text;
}

// The three numbers of a 1x3 task property, or false when the task has none.
bool three_numbers(AITask& task, const char* name, std::array<double, kStreamCount>& out)
{
    // A property of any other length, an empty one included, leaves out untouched and returns
    // false.
    const Property value = task.get(name, false);
    if (value.numbers.size() != kStreamCount)
        return false;
    std::copy(value.numbers.begin(), value.numbers.end(), out.begin());
    return true;
}

}  // namespace

const char* stream_name(size_t stream)
{
    static const char* const names[kStreamCount] = {"gaze", "eye openness", "external signal"};
    // Any index outside the three streams gives "?".
    return stream < kStreamCount ? names[stream] : "?";
}

size_t stream_of(int source_id)
{
    // Source ids 6 and 11 map to eye openness and 12 to the external signal; every other id counts
    // as gaze.
    if (source_id == 6 || source_id == 11)
        return kEyeOpennessStream;
    if (source_id == 12)
        return kExternalSignalStream;
    return kGazeStream;
}

StreamSet streams_of(const std::vector<Channel>& channels)
{
    StreamSet used{};
    for (const Channel& c : channels)
        used[stream_of(c.source_id)] = true;
    return used;
}

StreamReading read_streams(AITask& task)
{
    StreamReading reading;
    reading.packets.fill(kNaN);
    reading.ages_ms.fill(kNaN);
    // Without StreamPackets, gaze falls back to PacketCount, which counts since subscribing; the
    // other streams stay NaN.
    if (!three_numbers(task, "StreamPackets", reading.packets)) {
        const Property count = task.get("PacketCount", false);
        if (count.numbers.size() == 1)
            reading.packets[kGazeStream] = count.numbers[0];
    }
    reading.ages_known = three_numbers(task, "StreamAges", reading.ages_ms);
    return reading;
}

StreamMonitor::StreamMonitor(StreamSet streams, double gaze_hz, std::string board_id)
    : used(streams), board(std::move(board_id))
{
    // Without a gaze frequency the period defaults to 1/60 s. Example: at 120 Hz the limit is
    // max(0.25, 10 x 0.0083) = 0.25 s and data stay fresh for 3 x 0.0083 = 0.025 s; at 30 Hz the
    // limit is 0.333 s.
    const double period = gaze_hz > 0 ? 1.0 / gaze_hz : 1.0 / 60.0;
    limit_s = std::max(kShortestSilence, kSilentPeriods * period);
    fresh_s = kFreshPeriods * period;
    used[kExternalSignalStream] = false;  // sends only on change: silence is normal
    last_count.fill(kNaN);
    last_change.fill(-1.0);
    // -1 marks no open gap in open_gap, and no packet seen yet in last_change.
    open_gap.fill(-1);
}

bool StreamMonitor::last_packet_time(const StreamReading& reading, size_t stream, double seconds, double& when)
{
    // With ages, the newest packet lies age ms before now, clamped at the start, e.g. an age of
    // 400 ms at 2.0 s gives 1.6 s; a NaN age gives -1, meaning no packet yet.
    if (reading.ages_known) {
        const double age = reading.ages_ms[stream];
        when = std::isnan(age) ? -1.0 : std::max(0.0, seconds - age / 1000.0);
        return true;
    }
    const double count = reading.packets[stream];
    // Without ages, only gaze is watched, which matches a plug-in that reports just PacketCount.
    if (stream != kGazeStream || std::isnan(count))
        return false;
    // Only a count: the newest packet came some time since the count last changed.
    if (std::isnan(last_count[stream]))
        last_change[stream] = count > 0 ? 0.0 : -1.0;
    else if (count != last_count[stream])
        last_change[stream] = seconds;
    last_count[stream] = count;
    when = last_change[stream];
    return true;
}

std::vector<std::string> StreamMonitor::observe(const StreamReading& reading, double seconds)
{
    std::vector<std::string> lines;
    for (size_t s = 0; s < kStreamCount; ++s) {
        double when = 0.0;
        if (!used[s] || !last_packet_time(reading, s, seconds, when))
            continue;
        // With no packet yet, a stream is stale once the run itself is older than the limit;
        // otherwise it is stale once its newest packet is. Lines come only on a change of state,
        // so a steady stream gives none.
        const bool stale = when < 0 ? seconds > limit_s : seconds - when > limit_s;
        if (stale && open_gap[s] < 0)
            lines.push_back(on_silent(s, when < 0, std::max(when, 0.0)));
        else if (!stale && open_gap[s] >= 0)
            lines.push_back(on_resumed(s, when));
    }
    return lines;
}

std::string StreamMonitor::on_silent(size_t stream, bool never, double last_data)
{
    StreamGap gap;
    gap.stream = stream;
    gap.never = never;
    gap.last_data = last_data;
    // The index is taken before push_back, so it is the position the new gap takes.
    open_gap[stream] = static_cast<long>(all_gaps.size());
    all_gaps.push_back(gap);
    const std::string what = std::string(stream_name(stream)) + " data from board " + board;
    if (never)
        return "Warning: no " + what + " since the recording started; its channels hold no data.";
    return "Warning: no " + what + " since " + seconds_text(last_data) +
           " (the tracker may be disconnected); its channels hold no fresh data from then on.";
}

std::string StreamMonitor::on_resumed(size_t stream, double seconds)
{
    // The resumption is dated to the newest packet's time, not to the time of the reading.
    all_gaps[static_cast<size_t>(open_gap[stream])].resumed = seconds;
    open_gap[stream] = -1;
    return std::string(stream_name(stream)) + " data from board " + board + " resumed at " + seconds_text(seconds) +
           ".";
}

bool StreamMonitor::had_gap(size_t stream) const
{
    return std::any_of(all_gaps.begin(), all_gaps.end(), [stream](const StreamGap& g) { return g.stream == stream; });
}

uint64_t StreamMonitor::frames_without_fresh_data(uint64_t frames, uint64_t period_ms) const
{
    // A zero period would divide by zero, so it gives 0.
    if (period_ms == 0)
        return 0;
    const auto frame_at = [&](double seconds) {
        // Gives the first frame at or after a time, clamped to [0, frames]. The 1e-9 keeps a time
        // on a frame from rounding up, e.g. 0.03 s at period 10 gives 3, not 4.
        const double k = std::ceil(seconds * 1000.0 / static_cast<double>(period_ms) - 1e-9);
        return static_cast<uint64_t>(std::clamp(k, 0.0, static_cast<double>(frames)));
    };
    std::vector<std::pair<uint64_t, uint64_t>> spans;  // frames [first, end)
    for (const StreamGap& gap : all_gaps) {
        // A gap's frames start fresh_s after its last packet, or at frame 0 when there was none.
        // They end at the frame of the resumption, or at the last frame when the stream never
        // resumed.
        const uint64_t first = gap.never ? 0 : frame_at(gap.last_data + fresh_s);
        const uint64_t end = gap.resumed < 0 ? frames : frame_at(gap.resumed);
        if (first < end)
            spans.emplace_back(first, end);
    }
    // Sorting by first frame lets one pass count each frame once where gaps overlap, e.g. [10,20)
    // and [15,30) add 10 + 10 = 20 frames.
    std::sort(spans.begin(), spans.end());
    uint64_t total = 0;
    uint64_t covered_to = 0;
    for (const auto& span : spans) {
        const uint64_t first = std::max(span.first, covered_to);
        if (span.second > first)
            total += span.second - first;
        covered_to = std::max(covered_to, span.second);
    }
    return total;
}

std::string StreamMonitor::gaps_text() const
{
    std::string text;
    for (const StreamGap& gap : all_gaps) {
        std::string item = stream_name(gap.stream);
        if (gap.never)
            item += gap.resumed >= 0 ? ": none until " + seconds_text(gap.resumed) : ": none at all";
        else
            item += " stopped at " + seconds_text(gap.last_data) +
                    (gap.resumed >= 0 ? ", resumed at " + seconds_text(gap.resumed) : "");
        // Items are joined with "; ", e.g. "gaze stopped at 1.200 s, resumed at 2.000 s; eye
        // openness: none at all".
        text += (text.empty() ? "" : "; ") + item;
    }
    return text;
}

}  // namespace tavrel::cli
