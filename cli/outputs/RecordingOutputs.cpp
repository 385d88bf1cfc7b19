#include "outputs/RecordingOutputs.h"

#include "host/ExitCodes.h"
#include "framework/DaqAdaptor.h"

#include <filesystem>

namespace fs = std::filesystem;

namespace tavrel::cli {
namespace {

bool records_external_signal(const std::vector<Channel>& channels)
{
    for (const Channel& c : channels)
        if (c.name == "external_signal")
            return true;
    return false;
}

std::string text_of(const std::vector<Property>& info, const char* name)
{
    for (const Property& p : info)
        if (p.name == name)
            return p.text();
    return "";
}

std::optional<double> number_of(const std::vector<Property>& info, const char* name)
{
    for (const Property& p : info)
        if (p.name == name && p.type == Property::Numeric && !p.numbers.empty())
            return p.numbers[0];
    return std::nullopt;
}

void write_all(OutputFile& file, const std::string& text)
{
    if (std::fwrite(text.data(), 1, text.size(), file.stream()) != text.size())
        throw CommandError("cannot write " + file.path());
}

std::string file_name(const std::string& path) { return fs::path(path).filename().string(); }

// Files beside a recording belong beside a file: not beside a device, a pipe
// or a socket (/dev/null.json), whose folder is no place of the user's.
bool is_regular_or_new(const std::string& path)
{
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    if (ec || !fs::exists(status))
        return true;
    return fs::is_regular_file(status);
}

}  // namespace

OutputFormat parse_output_format(const std::string& text)
{
    if (text == "csv")
        return OutputFormat::Csv;
    if (text == "bids")
        return OutputFormat::Bids;
    if (text == "xdf")
        return OutputFormat::Xdf;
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
        break;
    }
    return "csv";
}

void check_output_request(const OutputRequest& r, const std::vector<Channel>& channels)
{
    if (r.format == OutputFormat::Csv)
        return;
    if (r.out == "-")
        throw UsageError(std::string("--format ") + format_name(r.format) + " writes files: give --out " +
                         (r.format == OutputFormat::Bids ? "DIR (the BIDS dataset folder)" : "FILE.xdf"));
    if (r.format == OutputFormat::Bids) {
        check_bids_names(r.bids);
        check_bids_channels(channels);
    }
}

BoardMetadata read_board_metadata(DaqAdaptor& adaptor, const std::string& board, size_t task_id)
{
    std::vector<Property> info;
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
    check_output_request(request, channels);
    if (request.format == OutputFormat::Xdf)
        xdf = std::make_unique<XdfWriter>(request.out, request.existing, channels, sample_rate, period_ms, with_events,
                                          *anchor);
    if (request.format == OutputFormat::Bids)
        bids = std::make_unique<BidsWriter>(request.out, request.existing, request.bids, channels, sample_rate,
                                            period_ms, *anchor, with_events);
    if (request.messages && xdf)
        xdf->add_message_stream();
    if (request.messages && bids)
        bids->add_messages();
    if (bids)
        return;  // metadata and events live inside the dataset
    const bool beside_out = request.out != "-" && is_regular_or_new(request.out);
    if (!request.metadata.empty())
        metadata_path = request.metadata;
    else if (beside_out)
        metadata_path = metadata_path_for(request.out);
    if (!metadata_path.empty() && metadata_path == request.out)
        metadata_path += ".json";
    if (metadata_path.empty())
        return;
    metadata_out = std::make_unique<OutputFile>(metadata_path, request.existing);
    if (with_events || request.messages) {
        events_path = events_path_for(beside_out ? request.out : metadata_path);
        events_out = std::make_unique<OutputFile>(events_path, request.existing);
        events_tsv = std::make_unique<EventsTsvWriter>(events_out->stream(), *anchor);
    }
}

RecordingOutputs::~RecordingOutputs() = default;

void RecordingOutputs::attach(AITask& task, const BoardMetadata& board)
{
    anchor->attach(task);
    if (xdf)
        xdf->describe(board);
    if (request.tracker_samples && board.gaze_output_frequency) {
        sample_rate = *board.gaze_output_frequency;
        if (xdf)
            xdf->set_nominal_rate(sample_rate);
        if (bids)
            bids->set_sample_rate(sample_rate);
    }
    if (events_tsv)
        event_sinks.push_back(events_tsv.get());
    if (xdf)
        event_sinks.push_back(xdf.get());
    if (bids)
        event_sinks.push_back(bids.get());
    if (with_events)
        collector = std::make_unique<SignalEventCollector>(task, event_sinks);
}

void RecordingOutputs::attach_messages(MessageReceiver& receiver)
{
    message_collector = std::make_unique<MessageCollector>(receiver, event_sinks);
}

std::vector<FrameSink*> RecordingOutputs::sinks()
{
    std::vector<FrameSink*> list;
    if (xdf && !request.tracker_samples)
        list.push_back(xdf.get());
    if (bids && !request.tracker_samples)
        list.push_back(bids.get());
    // Last: it drains the events after the frames of the same read are out.
    if (collector)
        list.push_back(collector.get());
    if (message_collector)
        list.push_back(message_collector.get());
    return list;
}

std::vector<SampleSink*> RecordingOutputs::sample_sinks()
{
    std::vector<SampleSink*> list;
    if (xdf && request.tracker_samples)
        list.push_back(xdf.get());
    if (bids && request.tracker_samples)
        list.push_back(bids.get());
    return list;
}

void RecordingOutputs::finish(RecordingMetadata metadata)
{
    metadata.format = format_name(request.format);
    metadata.events = collector ? collector->events_seen() : 0;
    metadata.anchor = anchor->get();
    if (message_collector) {
        message_collector->finish();  // the messages that came after the last read
        metadata.messages = messages_json(message_collector->source());
    }
    if (bids) {
        bids->finish(std::move(metadata));
        return;
    }
    if (xdf)
        xdf->finish();
    if (events_tsv) {
        events_tsv->flush();
        events_out->commit();
    }
    if (metadata_out) {
        metadata.files = {request.out == "-" ? "-" : file_name(request.out)};
        if (!events_path.empty())
            metadata.files.push_back(file_name(events_path));
        write_all(*metadata_out, metadata_json(metadata).dump(2) + "\n");
        metadata_out->commit();
    }
}

std::string RecordingOutputs::metadata_file() const { return bids ? bids->metadata_path() : metadata_path; }

std::string RecordingOutputs::events_file() const
{
    if (!with_events && !request.messages)
        return "";
    return bids ? bids->events_path() : events_path;
}

std::string RecordingOutputs::destination() const
{
    if (request.out == "-")
        return "standard output";
    if (bids)
        return bids->folder();
    return request.out;
}

}  // namespace tavrel::cli
