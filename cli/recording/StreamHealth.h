// StreamHealth: whether each stream that a recording or a watch uses still
// delivers, from what the task tells about its streams.
//
// The task reports per stream the packets received since the start and the
// age of the newest one ("StreamPackets", "StreamAges", gaze, eye openness,
// external signal). A plug-in that reports only "PacketCount" (gaze packets
// since the subscription) is watched for gaze alone. The external signal
// sends only when its line changes, so its silence says nothing and it is
// never called stopped.
//
// Threads: the host's thread only.
#pragma once

#include "recording/Channels.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

class AITask;

namespace tavrel::cli {

enum StreamIndex : size_t { kGazeStream = 0, kEyeOpennessStream = 1, kExternalSignalStream = 2 };
constexpr size_t kStreamCount = 3;
using StreamSet = std::array<bool, kStreamCount>;

// "gaze", "eye openness", "external signal".
const char* stream_name(size_t stream);
// The stream a source id belongs to.
size_t stream_of(int source_id);
// The streams the channels read.
StreamSet streams_of(const std::vector<Channel>& channels);

// One look at the task's streams; NaN where the task does not say.
struct StreamReading {
    std::array<double, kStreamCount> packets;  // since the start ("PacketCount" for gaze: since subscribing)
    std::array<double, kStreamCount> ages_ms;  // NaN also: no packet since the start
    bool ages_known = false;                   // the task reports ages at all
};
StreamReading read_streams(AITask& task);

// A stretch in which one stream sent nothing.
struct StreamGap {
    size_t stream = 0;
    bool never = false;      // no packet at all since the start
    double last_data = 0.0;  // seconds since the start of the newest packet before the gap
    double resumed = -1.0;   // seconds since the start of the first packet after it; < 0: not resumed
};

class StreamMonitor {
public:
    // gaze_hz: the tracker's gaze output frequency, for the silence limit.
    StreamMonitor(StreamSet used, double gaze_hz, std::string board);

    // Takes one reading, `seconds` after the start. Returns the lines to show
    // for streams that stopped or resumed since the last call.
    std::vector<std::string> observe(const StreamReading& reading, double seconds);

    const std::vector<StreamGap>& gaps() const { return all_gaps; }
    // Whether a stream was silent at the last reading.
    bool silent(size_t stream) const { return open_gap[stream] >= 0; }
    // Whether a stream was silent at any reading.
    bool had_gap(size_t stream) const;
    // Frames (numbered from 0, period_ms apart) that lie in a gap, more than
    // a few packet periods after its last packet: frames without fresh data.
    uint64_t frames_without_fresh_data(uint64_t frames, uint64_t period_ms) const;
    // "gaze stopped at 1.2 s; eye openness: none at all", "" without gaps.
    std::string gaps_text() const;
    double silence_limit() const { return limit_s; }

private:
    std::string on_silent(size_t stream, bool never, double last_data);
    std::string on_resumed(size_t stream, double seconds);
    // When the newest packet of the stream arrived (seconds since start), or
    // < 0 for none; false when the reading does not tell.
    bool last_packet_time(const StreamReading& reading, size_t stream, double seconds, double& when);

    StreamSet used;
    std::string board;
    double limit_s;  // silence that makes a stream silent
    double fresh_s;  // age beyond which a frame's data are not fresh
    std::array<double, kStreamCount> last_count;
    std::array<double, kStreamCount> last_change;
    std::array<long, kStreamCount> open_gap;  // index into all_gaps, or -1
    std::vector<StreamGap> all_gaps;
};

}  // namespace tavrel::cli
