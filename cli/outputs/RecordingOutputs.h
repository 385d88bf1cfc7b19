// RecordingOutputs: the files a recording writes besides a CSV, by format:
//   csv   FILE's metadata (run.json) and, when the external signal is
//         recorded or messages come, its events (run_events.tsv); the CSV
//         itself is the
//         command's own (CsvWriter)
//   bids  a BIDS dataset folder (BidsWriter), metadata and events inside it
//   xdf   FILE.xdf (XdfWriter, events as a marker stream), metadata and
//         events file beside it
// Every file of the run (the CSV, metadata, events, sidecars, the dataset's
// own files) is checked and claimed under a temporary name before the device
// is touched, and all are moved into place together once all are complete,
// so that no file is ever found to exist after recording and a run is either
// published whole or not at all. An earlier run's files that this run does
// not write (its events, say) are refused, or removed with --force. After a
// failure every temporary file that holds data is kept, cut back to what
// reads whole, with the metadata saying the run failed.
// Metadata and events go beside FILE only when it is a regular file or a new
// one: beside a device (/dev/null), a pipe or standard output, only where
// --metadata says.
//
// Threads: the host's thread only.
#pragma once

#include "outputs/BidsWriter.h"
#include "outputs/CsvWriter.h"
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

    // The CSV the command writes itself (not owned; its header written):
    // completed, published and kept with the other files.
    void add_csv(OutputFile& file, CsvWriter& csv);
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

    // While recording, once the time anchor is known: the metadata so far
    // (frames and end unknown) into each metadata file's temporary file,
    // with room kept for the final one, so that a killed run's files keep
    // their time anchor and a full disk still has room for the metadata.
    // Once; never throws (a draft that cannot be written fails nothing).
    void write_draft(RecordingMetadata metadata) noexcept;
    bool drafted() const { return draft_written; }

    // Completes every file and moves them all into place; `metadata` gets the
    // files and the events count filled in. Throws CommandError, having moved
    // nothing into place (see keep_after_failure).
    void finish(RecordingMetadata metadata);
    // After a failure: every temporary file that holds data is kept, cut back
    // to whole rows or chunks, the metadata (ended "failed", the error, the
    // time anchor) is written beside them where it can be, and one note on
    // standard error names them with what they hold (`reason`, when not
    // empty, says why they could not be finished). Nothing holding data is
    // removed. Never throws.
    void keep_after_failure(RecordingMetadata metadata, const std::string& reason = "") noexcept;
    // After the recording failed part way (the tracker, say) with frames:
    // the files are completed and published, the metadata saying the run
    // failed, when every write went well; otherwise kept as above. Never throws.
    void save_after_failure(RecordingMetadata metadata) noexcept;
    // Whether a write of any file of the run has failed.
    bool writing_failed() const { return write_failed; }

    // Where the samples went, for the summary: a path, a folder or "standard output".
    std::string destination() const;
    // Metadata and events files, for the summary (empty when none).
    std::string metadata_file() const;
    std::string events_file() const;
    uint64_t events_seen() const { return collector ? collector->events_seen() : 0; }
    // The messages handed on (none without attach_messages).
    const MessageCollector* messages() const { return message_collector.get(); }

private:
    class GuardedSink;
    class GuardedSampleSink;
    void fill_in(RecordingMetadata& metadata) const;
    void finish_messages();
    void complete(const RecordingMetadata& metadata);
    void publish_all();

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
    std::vector<std::unique_ptr<OutputFile>> metadata_outs;  // the first is the run's own
    std::unique_ptr<OutputFile> events_out;
    std::unique_ptr<EventsTsvWriter> events_tsv;
    std::unique_ptr<SignalEventCollector> collector;
    std::vector<std::string> stale;  // an earlier run's files, removed once this one is published
    OutputFile* csv_file = nullptr;
    CsvWriter* csv = nullptr;
    std::vector<std::unique_ptr<GuardedSink>> guarded;
    std::vector<std::unique_ptr<GuardedSampleSink>> guarded_samples;
    bool write_failed = false;
    bool any_published = false;
    bool draft_written = false;
    std::vector<EventSink*> event_sinks;
    std::unique_ptr<MessageCollector> message_collector;
};

}  // namespace tavrel::cli
