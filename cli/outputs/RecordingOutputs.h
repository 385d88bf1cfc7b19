// RecordingOutputs: the files a recording writes besides a CSV, by format:
//   csv   FILE's metadata (run.json) and, when the external signal is
//         recorded or messages come, its events (run_events.tsv); the CSV
//         itself is the
//         command's own (CsvWriter)
//   bids  a BIDS dataset folder (BidsWriter), metadata and events inside it
//   xdf   FILE.xdf (XdfWriter, events as a marker stream), metadata and
//         events file beside it
// Metadata and events go beside FILE only when it is a regular file or a new
// one: beside a device (/dev/null), a pipe or standard output, only where
// --metadata says. Every file is opened before the device is touched and
// written under a temporary name until finish() moves it into place.
//
// Threads: the host's thread only.
#pragma once

#include "outputs/BidsWriter.h"
#include "recording/Channels.h"
#include "outputs/EventsWriter.h"
#include "outputs/MessageEvents.h"
#include "recording/FrameSink.h"
#include "outputs/MetadataWriter.h"
#include "outputs/OutputFile.h"
#include "recording/RunTiming.h"
#include "outputs/XdfWriter.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

class AITask;
class DaqAdaptor;

namespace tavrel::cli {

enum class OutputFormat { Csv, Bids, Xdf };

// "csv", "bids", "xdf"; throws UsageError for anything else.
OutputFormat parse_output_format(const std::string& text);
const char* format_name(OutputFormat format);

struct OutputRequest {
    OutputFormat format = OutputFormat::Csv;
    std::string out = "-";
    std::string metadata;  // metadata file; empty: beside `out` (none for standard output)
    BidsNames bids;
    Existing existing = Existing::Refuse;  // what to do with files that exist already
    bool tracker_samples = false;  // one row per gaze packet (--samples tracker) instead of frames
    bool signal_events = false;    // record the external signal's events without a channel of it
    bool messages = false;  // messages from the experiment come (--messages): they need the events files
};

// Throws UsageError for requests that cannot work (BIDS without subject or
// task or eye channels, BIDS or XDF to standard output).
void check_output_request(const OutputRequest& request, const std::vector<Channel>& channels);

// The tracker as GetAIInfo describes it.
BoardMetadata read_board_metadata(DaqAdaptor& adaptor, const std::string& board, size_t task_id);

class RecordingOutputs {
public:
    RecordingOutputs(const OutputRequest& request, const std::vector<Channel>& channels, double sample_rate,
                     uint64_t period_ms);
    ~RecordingOutputs();

    // Ties the outputs to the task that records (time anchor, events) and to
    // its board's description. Call before sinks().
    // With tracker samples the nominal rate becomes the board's gaze output
    // frequency.
    void attach(AITask& task, const BoardMetadata& board);
    // Hands the messages from `receiver` to the events files; call after
    // attach and before sinks().
    void attach_messages(MessageReceiver& receiver);
    // Where the frames go (with tracker samples only the events collector,
    // which drains the events after each read), and the tracker samples.
    std::vector<FrameSink*> sinks();
    std::vector<SampleSink*> sample_sinks();

    // Completes and moves every file into place; `metadata` gets the files
    // and the events count filled in.
    void finish(RecordingMetadata metadata);

    // Where the samples went, for the summary: a path, a folder or "standard output".
    std::string destination() const;
    // Metadata and events files, for the summary (empty when none).
    std::string metadata_file() const;
    std::string events_file() const;
    uint64_t events_seen() const { return collector ? collector->events_seen() : 0; }
    // The messages handed on (none without attach_messages).
    const MessageCollector* messages() const { return message_collector.get(); }

private:
    OutputRequest request;
    std::vector<Channel> channels;
    double sample_rate;
    uint64_t period_ms;
    bool with_events;
    std::string metadata_path;
    std::string events_path;
    std::unique_ptr<AnchorSource> anchor;
    std::unique_ptr<BidsWriter> bids;
    std::unique_ptr<XdfWriter> xdf;
    std::unique_ptr<OutputFile> metadata_out;
    std::unique_ptr<OutputFile> events_out;
    std::unique_ptr<EventsTsvWriter> events_tsv;
    std::unique_ptr<SignalEventCollector> collector;
    std::vector<EventSink*> event_sinks;
    std::unique_ptr<MessageCollector> message_collector;
};

}  // namespace tavrel::cli
