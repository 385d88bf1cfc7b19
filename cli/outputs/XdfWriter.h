// XdfWriter: a recording as one XDF file, laid out the way the Lab Streaming
// Layer's recorder writes it:
//
//   "XDF:" magic, FileHeader chunk
//   StreamHeader of stream 1: the frames (double64, one channel per recorded
//     channel with label, type and unit, nominal rate = the sample rate)
//   StreamHeader of stream 2: the external-signal events (one string
//     channel, irregular rate), when the external signal is recorded
//   StreamHeader of stream 3: the messages from the experiment (one string
//     channel, irregular rate, the text as it came), with --messages
//   Samples chunks as the recording goes, every sample with its time stamp:
//     the frame's (or the event packet's) time on the tracker's system
//     clock, in seconds. Tracker samples (--samples tracker) carry their own
//     system time stamps, and the nominal rate is the tracker's gaze output
//     frequency (set_nominal_rate).
//   ClockOffset chunks every few seconds for every stream: the time stamps
//     are on the recording's own clock, so every offset is 0
//   StreamFooter chunks: first and last time stamp, sample count, the offsets
//
// Chunks: a length-size byte (1, 4 or 8), the length (little endian), a
// 2-byte tag, the content. The file is written under a temporary name and
// moved into place by finish().
//
// Threads: the host's thread only.
#pragma once

#include "recording/Channels.h"
#include "outputs/EventsWriter.h"
#include "recording/FrameSink.h"
#include "outputs/MetadataWriter.h"
#include "outputs/OutputFile.h"
#include "recording/RunTiming.h"
#include "recording/TrackerSamples.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tavrel::cli {

class XdfWriter : public FrameSink, public SampleSink, public EventSink {
public:
    // Opens the file (under a temporary name), so that a file that cannot be
    // written fails before the device is touched.
    XdfWriter(const std::string& path, Existing existing, const std::vector<Channel>& channels, double sample_rate,
              uint64_t period_ms, bool with_events, AnchorSource& anchor);
    // The tracker, as the stream headers describe it; the headers are written
    // with the first samples (or by finish).
    void describe(const BoardMetadata& board);
    // Adds the marker stream of the messages; call before the first samples.
    void add_message_stream();
    ~XdfWriter() override;

    // The stream header's nominal rate, before the first samples.
    void set_nominal_rate(double hz) { sample_rate = hz; }

    void frames(const double* data, size_t count, uint64_t first_frame) override;
    void batch_done() override;
    void samples(const double* rows, size_t count, const double* system_us) override;
    void samples_done() override { batch_done(); }
    void events(const std::vector<SignalEvent>& batch) override;
    void messages(const std::vector<Message>& batch) override;

    // Writes the last clock offsets and the footers and moves the file into place.
    void finish();

private:
    struct Stream;
    void write_headers();
    void write_chunk(uint16_t tag, const std::string& content);
    void write_clock_offsets(double now);
    void write_footer(const Stream& stream);
    void add_sample(const double* values, double stamp);

    std::unique_ptr<OutputFile> file;
    std::vector<Channel> channels;
    double sample_rate;
    uint64_t period_ms;
    BoardMetadata board;
    bool headers_written = false;
    AnchorSource& anchor;
    std::unique_ptr<Stream> frames_stream;
    std::unique_ptr<Stream> events_stream;  // null without events
    std::unique_ptr<Stream> messages_stream;  // null without messages
    std::string pending_samples;  // samples of the frames stream not yet in a chunk
    uint64_t pending_count = 0;
    double last_offset_time = 0.0;
    bool offsets_written = false;
};

}  // namespace tavrel::cli
