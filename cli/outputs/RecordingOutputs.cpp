/*
 * Gathers every output file of a recording besides the command's own CSV, by format, and carries
 * them from the first claim to publication or, after a failure, to kept temporary files. The
 * constructor claims the metadata and events files at once, and the XDF or BIDS writers are
 * created there too. attach() and attach_messages() then wire the task's time anchor and events,
 * and sinks() and sample_sinks() wrap each writer so that any failed write sets write_failed.
 * finish() completes and seals everything and only then publishes all files in one pass.
 * save_after_failure() and keep_after_failure() use write_failed to choose between finishing
 * anyway and keeping the temporary files cut back to what reads whole.
 */
#include "outputs/RecordingOutputs.h"

#include "host/ExitCodes.h"
#include "framework/DaqAdaptor.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace tavrel::cli {
namespace {

// True when any chosen channel carries the external signal, which makes the run collect events
// even without --signal events being asked.
bool records_external_signal(const std::vector<Channel>& channels)
{
    for (const Channel& c : channels)
        if (c.name == "external_signal")
            return true;
    return false;
}

// First property of that name wins; a missing property gives an empty text, so absent board
// details become empty strings in the metadata.
std::string text_of(const std::vector<Property>& info, const char* name)
{
    for (const Property& p : info)
        if (p.name == name)
            return p.text();
    return "";
}

// Only a numeric property with at least one value counts, and its first value is taken; anything
// else leaves the value unset, so attach() keeps the nominal rate.
std::optional<double> number_of(const std::vector<Property>& info, const char* name)
{
    for (const Property& p : info)
        if (p.name == name && p.type == Property::Numeric && !p.numbers.empty())
            return p.numbers[0];
    return std::nullopt;
}

void write_all(OutputFile& file, const std::string& text)
{
    // A short count means part of the text never reached the stream, so the whole write is treated
    // as failed.
    if (std::fwrite(text.data(), 1, text.size(), file.stream()) != text.size())
        throw CommandError("cannot write " + file.path());
}

std::string file_name(const std::string& path) { return fs::path(path).filename().string(); }

// The room a metadata draft keeps for the final metadata (trailing blanks,
// which JSON allows).
constexpr size_t kMetadataRoom = 16 * 1024;

// Writes a kept temporary file afresh over what it holds (a draft's room, no
// new space needed), then cuts it to the text; false when it cannot be
// written whole.
bool rewrite_file(const std::string& path, const std::string& text) noexcept
{
    // "r+b" writes over the existing bytes without truncating first, so a draft's padded room is
    // reused and no new disk space is needed; "wb" is the fallback only when the file cannot be
    // opened that way.
    std::FILE* out = std::fopen(path.c_str(), "r+b");
    if (!out)
        out = std::fopen(path.c_str(), "wb");
    if (!out)
        return false;
    // Flush and close are both checked, since a full disk may only show up there.
    const bool written = std::fwrite(text.data(), 1, text.size(), out) == text.size() && std::fflush(out) == 0;
    if (std::fclose(out) != 0 || !written)
        return false;
    std::error_code ec;
    // Cuts off the rest of the old draft, e.g. a 16384-byte draft overwritten by 3000 bytes of
    // final metadata is resized to 3000.
    fs::resize_file(path, text.size(), ec);
    return !ec;
}

// The final metadata over the draft (if any) of an open temporary file.
void write_over(OutputFile& file, const std::string& text)
{
    // The flush must come before the seek so that buffered draft bytes are not written after the
    // final text; the seek makes the final text start at byte 0 over the draft.
    if (std::fflush(file.stream()) != 0 || std::fseek(file.stream(), 0, SEEK_SET) != 0)
        throw CommandError("cannot write " + file.path() + ": " + std::strerror(errno));
    write_all(file, text);
}

// An earlier run's file that this run does not write: refused, or removed
// once this run is published (with --force).
void claim_stale(const std::string& path, Existing existing, std::vector<std::string>& stale)
{
    std::error_code ec;
    // An error while checking counts as "not there", so nothing is refused or removed on a path
    // that cannot be examined.
    if (!fs::exists(path, ec))
        return;
    if (existing == Existing::Refuse)
        throw CommandError(path + " exists already (an earlier run's); this run would not replace it: give --force "
                           "to remove it, or another --out");
    // Only remembered here; publish_all() removes these paths after every file of the run is in
    // place.
    stale.push_back(path);
}

// Files beside a recording belong beside a file: not beside a device, a pipe
// or a socket (/dev/null.json), whose folder is no place of the user's.
bool is_regular_or_new(const std::string& path)
{
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    // A path that cannot be examined or does not exist yet counts as a future regular file.
    if (ec || !fs::exists(status))
        return true;
    return fs::is_regular_file(status);
}

}  // namespace

// Passes frames and reads on to a writer, noting when it fails to write, so
// that files whose writes failed are never completed afterwards.
class RecordingOutputs::GuardedSink : public FrameSink {
public:
    // Holds a reference to the owner's write_failed, so the flag outlives nothing: the wrapper
    // must not be used after its RecordingOutputs is gone.
    GuardedSink(FrameSink& s, bool& failed) : sink(s), failed_flag(failed) {}
    void frames(const double* data, size_t count, uint64_t first_frame) override
    {
        guard([&] { sink.frames(data, count, first_frame); });
    }
    void batch_done() override
    {
        guard([&] { sink.batch_done(); });
    }

private:
    template <typename F>
    void guard(F&& call)
    {
        // The exception is rethrown unchanged, so the recording still stops; the flag only tells
        // the failure paths that these files must not be completed.
        try {
            call();
        } catch (...) {
            failed_flag = true;
            throw;
        }
    }
    FrameSink& sink;
    bool& failed_flag;
};

// The same for the writers of tracker samples.
class RecordingOutputs::GuardedSampleSink : public SampleSink {
public:
    GuardedSampleSink(SampleSink& s, bool& failed) : sink(s), failed_flag(failed) {}
    void samples(const double* rows, size_t count, const double* system_us) override
    {
        guard([&] { sink.samples(rows, count, system_us); });
    }
    void samples_done() override
    {
        guard([&] { sink.samples_done(); });
    }

private:
    template <typename F>
    void guard(F&& call)
    {
        try {
            call();
        } catch (...) {
            failed_flag = true;
            throw;
        }
    }
    SampleSink& sink;
    bool& failed_flag;
};

OutputFormat parse_output_format(const std::string& text)
{
    if (text == "csv")
        return OutputFormat::Csv;
    if (text == "bids")
        return OutputFormat::Bids;
    if (text == "xdf")
        return OutputFormat::Xdf;
    // Matching is exact and case-sensitive: "CSV" is refused.
    throw UsageError("--format: must be csv, bids or xdf, not " + text);
}

const char* format_name(OutputFormat format)
{
    switch (format) {
    case OutputFormat::Bids:
        return "bids";
    case OutputFormat::Xdf:
        return "xdf";
    case OutputFormat::Csv:
        // Csv falls out of the switch to the common return below, which also answers "csv" for any
        // value outside the enum.
        break;
    }
    return "csv";
}

void check_output_request(const OutputRequest& r, const std::vector<Channel>& channels)
{
    // CSV needs no checks here, standard output included.
    if (r.format == OutputFormat::Csv)
        return;
    if (r.out == "-")
        throw UsageError(std::string("--format ") + format_name(r.format) + " writes files: give --out " +
                         (r.format == OutputFormat::Bids ? "DIR (the BIDS dataset folder)" : "FILE.xdf"));
    // BIDS names and channels are checked before any file is claimed, so a bad request fails
    // before anything is created on disk.
    if (r.format == OutputFormat::Bids) {
        check_bids_names(r.bids);
        check_bids_channels(channels);
    }
}

BoardMetadata read_board_metadata(DaqAdaptor& adaptor, const std::string& board, size_t task_id)
{
    std::vector<Property> info;
    // Whatever GetAIInfo leaves out simply stays empty or unset in the result.
    adaptor.GetAIInfo(CStringEx(board), task_id, info);
    BoardMetadata m;
    m.id = board;
    m.model = text_of(info, "Model");
    m.serial_number = text_of(info, "SerialNumber");
    m.device_name = text_of(info, "DeviceName");
    m.address = text_of(info, "Address");
    m.firmware_version = text_of(info, "FirmwareVersion");
    m.runtime_version = text_of(info, "RuntimeVersion");
    m.gaze_output_frequency = number_of(info, "SelectedFrequency");
    m.eye_tracking_mode = text_of(info, "SelectedTrackingMode");
    return m;
}

RecordingOutputs::RecordingOutputs(const OutputRequest& r, const std::vector<Channel>& chosen, double rate,
                                   uint64_t period)
    : request(r), channels(chosen), sample_rate(rate), period_ms(period),
      with_events(records_external_signal(chosen) || r.signal_events), anchor(std::make_unique<AnchorSource>())
{
    // Checked first, so that no writer or output file is created for a request that cannot work.
    check_output_request(request, channels);
    if (request.format == OutputFormat::Xdf)
        xdf = std::make_unique<XdfWriter>(request.out, request.existing, channels, sample_rate, period_ms, with_events,
                                          *anchor);
    // BIDS keeps metadata and events inside its own folder, so the metadata file comes from the
    // writer and the beside-FILE logic below is skipped by the early return.
    if (request.format == OutputFormat::Bids) {
        bids = std::make_unique<BidsWriter>(request.out, request.existing, request.bids, channels, sample_rate,
                                            period_ms, *anchor, with_events);
        if (request.messages)
            bids->add_messages();
        metadata_path = bids->metadata_path();
        metadata_outs.push_back(std::make_unique<OutputFile>(metadata_path, request.existing));
        // --metadata: a copy where asked, besides the dataset's own.
        if (!request.metadata.empty())
            metadata_outs.push_back(std::make_unique<OutputFile>(request.metadata, request.existing));
        return;  // the events live inside the dataset
    }
    if (request.messages && xdf)
        xdf->add_message_stream();
    // Only a regular or new FILE gets files beside it; standard output or a device gets metadata
    // only where --metadata names it.
    const bool beside_out = request.out != "-" && is_regular_or_new(request.out);
    if (!request.metadata.empty())
        metadata_path = request.metadata;
    else if (beside_out)
        metadata_path = metadata_path_for(request.out);
    // Guards against the metadata overwriting the recording itself: --metadata run.csv with --out
    // run.csv makes it run.csv.json.
    if (!metadata_path.empty() && metadata_path == request.out)
        metadata_path += ".json";
    if (metadata_path.empty())
        return;
    metadata_outs.push_back(std::make_unique<OutputFile>(metadata_path, request.existing));
    // Events sit beside FILE when FILE is a regular or new file, otherwise beside the metadata
    // file named by --metadata.
    const std::string events_target = events_path_for(beside_out ? request.out : metadata_path);
    if (!with_events && !request.messages) {
        // When this run writes no events, an earlier run's events file at that path would wrongly
        // seem to belong to it: it is refused, or marked for removal after publishing.
        claim_stale(events_target, request.existing, stale);
        return;
    }
    events_path = events_target;
    events_out = std::make_unique<OutputFile>(events_path, request.existing);
    events_tsv = std::make_unique<EventsTsvWriter>(events_out->stream(), *anchor);
}

RecordingOutputs::~RecordingOutputs() = default;

void RecordingOutputs::add_csv(OutputFile& file, CsvWriter& writer)
{
    csv_file = &file;
    csv = &writer;
}

void RecordingOutputs::attach(AITask& task, const BoardMetadata& board)
{
    // The anchor must be attached before any draft, since write_draft() waits for anchor->get() to
    // be set.
    anchor->attach(task);
    if (xdf)
        xdf->describe(board);
    // With tracker samples and a known gaze frequency, every writer is told the board's rate
    // instead of the one given at construction.
    if (request.tracker_samples && board.gaze_output_frequency) {
        sample_rate = *board.gaze_output_frequency;
        if (xdf)
            xdf->set_nominal_rate(sample_rate);
        if (bids)
            bids->set_sample_rate(sample_rate);
    }
    // Fills the list that the event and message collectors receive; attach_messages() reads it, so
    // it must run after this.
    if (events_tsv)
        event_sinks.push_back(events_tsv.get());
    if (xdf)
        event_sinks.push_back(xdf.get());
    if (bids)
        event_sinks.push_back(bids.get());
    // The collector exists only when events are recorded, so events_seen() stays 0 otherwise.
    if (with_events)
        collector = std::make_unique<SignalEventCollector>(task, event_sinks);
}

void RecordingOutputs::attach_messages(MessageReceiver& receiver)
{
    // Receives event_sinks as it stands now: called before attach(), the list would still be
    // empty.
    message_collector = std::make_unique<MessageCollector>(receiver, event_sinks);
}

std::vector<FrameSink*> RecordingOutputs::sinks()
{
    // Frames go to the writers only when the rows are frames; tracker samples
    // reach them through sample_sinks().
    std::vector<FrameSink*> writers;
    if (!request.tracker_samples) {
        if (csv)
            writers.push_back(csv);
        if (xdf)
            writers.push_back(xdf.get());
        if (bids)
            writers.push_back(bids.get());
    }
    // Last: it drains the events after the frames of the same read are out.
    if (collector)
        writers.push_back(collector.get());
    if (message_collector)
        writers.push_back(message_collector.get());
    std::vector<FrameSink*> list;
    // A second call destroys the wrappers handed out before, so only the latest list may be used.
    guarded.clear();
    for (FrameSink* writer : writers) {
        guarded.push_back(std::make_unique<GuardedSink>(*writer, write_failed));
        list.push_back(guarded.back().get());
    }
    return list;
}

std::vector<SampleSink*> RecordingOutputs::sample_sinks()
{
    std::vector<SampleSink*> writers;
    if (request.tracker_samples) {
        if (csv)
            writers.push_back(csv);
        if (xdf)
            writers.push_back(xdf.get());
        if (bids)
            writers.push_back(bids.get());
    }
    std::vector<SampleSink*> list;
    // The same holds for the sample wrappers: earlier pointers die here.
    guarded_samples.clear();
    for (SampleSink* writer : writers) {
        guarded_samples.push_back(std::make_unique<GuardedSampleSink>(*writer, write_failed));
        list.push_back(guarded_samples.back().get());
    }
    return list;
}

void RecordingOutputs::fill_in(RecordingMetadata& metadata) const
{
    metadata.format = format_name(request.format);
    // Counts only signal events; messages are not included in this number.
    metadata.events = collector ? collector->events_seen() : 0;
    metadata.anchor = anchor->get();
    if (message_collector)
        metadata.messages = messages_json(message_collector->source());
    if (bids) {
        metadata.files.clear();
        // Only the file names go into the metadata, not their folders.
        for (const std::string& file : bids->files())
            metadata.files.push_back(fs::path(file).filename().string());
        return;
    }
    // Without BIDS the list is the output (or "-") plus the events file when one is written.
    metadata.files = {request.out == "-" ? "-" : file_name(request.out)};
    if (!events_path.empty())
        metadata.files.push_back(file_name(events_path));
}

void RecordingOutputs::complete(const RecordingMetadata& metadata)
{
    if (csv) {
        // Each writer is flushed before its file is sealed, so the seal closes a file holding
        // everything written so far.
        csv->flush();
        csv_file->seal();
    }
    if (xdf)
        xdf->complete();
    if (events_tsv) {
        events_tsv->flush();
        events_out->seal();
    }
    if (bids)
        bids->complete(metadata);
    // The metadata is built only after every writer completed, and is written last.
    const std::string text = metadata_json(metadata).dump(2) + "\n";
    for (auto& out : metadata_outs) {
        write_over(*out, text);
        out->seal();
        std::error_code ec;
        // Done after seal() because it works on the closed temporary file by name; a final text
        // shorter than the draft would otherwise keep its trailing blanks.
        fs::resize_file(out->working_path(), text.size(), ec);  // the draft's room goes
        if (ec)
            throw CommandError("cannot write " + out->path() + ": " + ec.message());
    }
}

void RecordingOutputs::write_draft(RecordingMetadata metadata) noexcept
{
    // Marked before the attempt, so a draft that fails is never tried again; without an anchor yet
    // the call returns unmarked and a later call may still write it.
    if (draft_written || !anchor->get())
        return;
    draft_written = true;
    try {
        fill_in(metadata);
        metadata.draft = true;
        std::string text = metadata_json(metadata).dump(2) + "\n";
        // Pads to the room with blanks ending in a newline, e.g. a 2000-byte text gets 14383
        // blanks and "\n", 16384 bytes in all; a text at or over the room is written unpadded.
        if (text.size() < kMetadataRoom)
            text.append(kMetadataRoom - text.size() - 1, ' ').append("\n");
        for (auto& out : metadata_outs) {
            std::FILE* stream = out->stream();
            // Files already sealed, or with no stream, are skipped: writing to them would corrupt
            // or fail.
            if (!stream || out->is_sealed())
                continue;
            const bool written = std::fwrite(text.data(), 1, text.size(), stream) == text.size() &&
                                 std::fflush(stream) == 0;
            if (!written) {
                // No room: the final metadata is written over it later all the same.
                std::clearerr(stream);
                // The error flag is cleared and the position reset so that write_over() in
                // complete() can start afresh at byte 0.
                std::fseek(stream, 0, SEEK_SET);
            }
        }
    } catch (...) {
        // A draft is a convenience: the final metadata does not depend on it.
    }
}

// Every file of the run into place, or none: a file that appeared meanwhile
// at a path of the run (another run under the same names) stops it before
// any moves. The dataset's own files are dropped when another run wrote them.
void RecordingOutputs::publish_all()
{
    std::vector<OutputFile*> files;
    if (csv_file)
        files.push_back(csv_file);
    if (xdf)
        files.push_back(&xdf->output());
    if (events_out)
        files.push_back(events_out.get());
    if (bids)
        for (OutputFile* f : bids->run_files())
            files.push_back(f);
    for (auto& out : metadata_outs)
        files.push_back(out.get());  // last: no metadata of a run not in place
    // Every path is checked before the first move, so a clash leaves every file of the run under
    // its temporary name.
    for (OutputFile* f : files)
        if (f->target_taken())
            throw CommandError(f->path() + " appeared while this run recorded (another run or program wrote it) "
                               "and is left as it is; no file of this run was moved into place");
    if (bids)
        for (OutputFile* f : bids->dataset_files()) {
            // A shared dataset file already written by another run is dropped, not refused, and
            // this run's copy goes.
            if (f->target_taken())
                f->discard();
            else
                f->publish();
        }
    for (OutputFile* f : files) {
        f->publish();
        // Records whether a real move happened, which keep_after_failure() uses to word its note.
        any_published = any_published || f->is_staged();
    }
    for (const std::string& path : stale)
        std::remove(path.c_str());
    if (bids)
        for (const std::string& path : bids->stale_files())
            std::remove(path.c_str());
}

// The messages that came after the last read go out with the rest.
void RecordingOutputs::finish_messages()
{
    if (message_collector)
        message_collector->finish();
}

void RecordingOutputs::finish(RecordingMetadata metadata)
{
    // Only failures up to completion set write_failed; a failure while publishing leaves it as it
    // was.
    try {
        finish_messages();
        fill_in(metadata);
        complete(metadata);
    } catch (...) {
        write_failed = true;
        throw;
    }
    publish_all();
}

void RecordingOutputs::save_after_failure(RecordingMetadata metadata) noexcept
{
    // Nothing is kept: the temporary files are left to their OutputFiles to discard.
    if (metadata.frames == 0)
        return;  // nothing recorded: the files go
    std::string reason;
    // Finishing is tried only when no write has failed yet; otherwise reason stays empty and the
    // files are kept as written.
    if (!write_failed) {
        try {
            finish(metadata);
            std::fprintf(stderr, "Recording failed after %llu frames; they are kept in %s.\n",
                         static_cast<unsigned long long>(metadata.frames), destination().c_str());
            return;
        } catch (const std::exception& e) {
            reason = e.what();
        }
    }
    keep_after_failure(std::move(metadata), reason);
}

void RecordingOutputs::keep_after_failure(RecordingMetadata metadata, const std::string& reason) noexcept
{
    // Pending messages are flushed only while the writers still work.
    if (!write_failed) {
        try {
            finish_messages();
        } catch (...) {
            // What could not be written is not kept; what was written is.
        }
    }
    std::vector<KeptFile> kept;
    if (csv_file && !csv_file->published()) {
        csv_file->keep();
        if (csv_file->is_staged()) {
            const std::string& path = csv_file->working_path();
            try {
                // The count includes the header line, so e.g. 900 flushed lines plus 13 recovered
                // give 913 lines and "912 frames"; a file holding only the header is removed.
                const uint64_t lines = csv->lines_flushed() + cut_to_whole_lines(path, csv->bytes_flushed());
                if (lines > 1)
                    kept.push_back({path, count_of(lines - 1, "frame", "frames") + ", in whole rows"});
                else
                    std::remove(path.c_str());
            } catch (const std::exception& e) {
                kept.push_back({path, std::string("what was written (") + e.what() + ")"});
            }
        }
    }
    // The XDF and BIDS writers decide for themselves what of theirs is worth keeping.
    if (xdf && !xdf->output().published())
        if (std::optional<KeptFile> file = xdf->keep_after_failure())
            kept.push_back(*file);
    if (bids)
        for (const KeptFile& file : bids->keep_after_failure())
            kept.push_back(file);
    if (events_out && !events_out->published()) {
        events_out->keep();
        if (std::optional<KeptFile> file = keep_events_file(events_out->working_path()))
            kept.push_back(*file);
    }
    try {
        fill_in(metadata);
    } catch (...) {
        // The metadata then lists no files; it still tells what failed.
    }
    metadata.ended = "failed";
    if (metadata.error.empty())
        metadata.error = reason;
    // Lists only the kept files, not the ones the run would have published.
    metadata.files.clear();
    for (const KeptFile& file : kept)
        metadata.files.push_back(file_name(file.path));
    for (auto& out : metadata_outs) {
        if (out->published())
            continue;
        out->keep();
        // Written afresh: what it held may claim a finished run.
        bool written = false;
        // Metadata is written only when some data file is kept; alone it would describe nothing
        // and is removed.
        if (!kept.empty()) {
            try {
                written = rewrite_file(out->working_path(), metadata_json(metadata).dump(2) + "\n");
            } catch (...) {
            }
        }
        if (written)
            kept.push_back({out->working_path(), "the metadata: ended \"failed\", the error, the time anchor"});
        else
            std::remove(out->working_path().c_str());
    }
    if (kept.empty())
        return;
    std::string note = "The recording could not be finished";
    if (!reason.empty())
        note += " (" + reason + ")";
    // The wording depends on whether a staged file was already moved into place by publish_all().
    note += any_published ? "; these files of it are kept under temporary names:\n"
                          : "; nothing was moved into place, and what it holds is kept under temporary names:\n";
    for (const KeptFile& file : kept)
        note += "  " + file.path + "  " + file.holds + "\n";
    std::fputs(note.c_str(), stderr);
}

std::string RecordingOutputs::metadata_file() const { return metadata_path; }

std::string RecordingOutputs::events_file() const
{
    // Empty when neither events nor messages are written, even with BIDS.
    if (!with_events && !request.messages)
        return "";
    return bids ? bids->events_path() : events_path;
}

std::string RecordingOutputs::destination() const
{
    // Checked before BIDS, but check_output_request() already refuses BIDS to standard output.
    if (request.out == "-")
        return "standard output";
    if (bids)
        return bids->folder();
    return request.out;
}

}  // namespace tavrel::cli
