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
// completed by complete(); the run publishes it with its other files. Every
// read's chunks are handed to the system at once, so that a killed run
// leaves whole chunks. After a failure, keep_after_failure() cuts the file
// back to its last whole chunk and closes it with footers for what it holds.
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
#include <optional>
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

    // Writes the last clock offsets and the footers and seals the file.
    void complete();
    OutputFile& output() { return *file; }
    // After a failure: the file cut back to its last whole chunk, with the
    // footers of what it holds when they fit; nothing when it holds no frame
    // (the file is then removed). Never throws.
    std::optional<KeptFile> keep_after_failure() noexcept;

private:
    struct Stream;
    struct Checkpoint;
    void write_headers();
    void write_chunk(uint16_t tag, const std::string& content);
    void write_pending_samples();
    void write_clock_offsets(double now);
    std::string footer_chunk(const Stream& stream) const;
    void mark_checkpoint();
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
    double pending_first = 0.0;
    double pending_last = 0.0;
    double last_offset_time = 0.0;
    bool offsets_written = false;
    uint64_t handed_bytes = 0;  // handed to the stream without an error
    // Ends of whole chunks not yet known to be on disk, and the last one that
    // is (first); what the streams held at each.
    std::vector<Checkpoint> checkpoints;
};

}  // namespace tavrel::cli
