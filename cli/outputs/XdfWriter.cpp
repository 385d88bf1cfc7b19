#include "outputs/XdfWriter.h"

#include "outputs/CsvWriter.h"
#include "host/ExitCodes.h"
#include "outputs/XmlText.h"
#include "outputs/OutputFile.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

namespace tavrel::cli {
namespace {

enum ChunkTag : uint16_t {
    kFileHeader = 1,
    kStreamHeader = 2,
    kSamples = 3,
    kClockOffset = 4,
    kStreamFooter = 6,
};

constexpr uint32_t kFramesStreamId = 1;
constexpr uint32_t kEventsStreamId = 2;
constexpr uint32_t kMessagesStreamId = 3;
constexpr double kClockOffsetInterval = 5.0;  // seconds, as the recorder measures them
constexpr size_t kPendingLimit = 1 << 20;

void append_le(std::string& out, uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

void append_double(std::string& out, double value)
{
    uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    append_le(out, bits, 8);
}

// XDF's variable-length integer: one byte giving the width (1, 4 or 8), then
// the number in that many bytes.
void append_varlen(std::string& out, uint64_t value)
{
    const int width = value <= 0xFF ? 1 : (value <= 0xFFFFFFFFull ? 4 : 8);
    out += static_cast<char>(width);
    append_le(out, value, width);
}

std::string xml_number(double value)
{
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

std::string element(const std::string& name, const std::string& text)
{
    return "<" + name + ">" + xml_escaped(text) + "</" + name + ">";
}

// The channel types of the Lab Streaming Layer's gaze meta-data conventions.
std::string lsl_channel_type(const std::string& name)
{
    auto ends = [&](const char* tail) {
        const std::string t(tail);
        return name.size() >= t.size() && name.compare(name.size() - t.size(), t.size(), t) == 0;
    };
    if (name.find("_gaze_") != std::string::npos || name.find("_origin_") != std::string::npos)
        return ends("_validity") ? "Confidence" : "Position" + std::string(1, static_cast<char>(std::toupper(name.back())));
    if (ends("_x"))
        return "ScreenX";
    if (ends("_y"))
        return "ScreenY";
    if (ends("_pupil"))
        return "Diameter";
    if (ends("_validity"))
        return "Confidence";
    if (ends("_openness"))
        return "EyeOpenness";
    if (name == "external_signal")
        return "Trigger";
    return "Misc";
}

std::string acquisition_xml(const BoardMetadata& board)
{
    return "<acquisition>" + element("manufacturer", "Tobii") + element("model", board.model) +
           element("serial_number", board.serial_number) + element("firmware_version", board.firmware_version) +
           "</acquisition>";
}

}  // namespace

struct XdfWriter::Stream {
    uint32_t id = 0;
    uint64_t count = 0;
    double first = 0.0;
    double last = 0.0;
    std::vector<std::pair<double, double>> offsets;  // collection time, value

    void saw(double stamp)
    {
        if (count++ == 0)
            first = stamp;
        last = stamp;
    }
};

XdfWriter::XdfWriter(const std::string& path, Existing existing, const std::vector<Channel>& chosen, double rate,
                     uint64_t period, bool with_events, AnchorSource& a)
    : file(std::make_unique<OutputFile>(path, existing)), channels(chosen), sample_rate(rate), period_ms(period), anchor(a),
      frames_stream(std::make_unique<Stream>())
{
    frames_stream->id = kFramesStreamId;
    if (with_events) {
        events_stream = std::make_unique<Stream>();
        events_stream->id = kEventsStreamId;
    }
}

void XdfWriter::describe(const BoardMetadata& b) { board = b; }

void XdfWriter::add_message_stream()
{
    messages_stream = std::make_unique<Stream>();
    messages_stream->id = kMessagesStreamId;
}

void XdfWriter::write_headers()
{
    if (headers_written)
        return;
    headers_written = true;
    if (std::fwrite("XDF:", 1, 4, file->stream()) != 4)
        throw CommandError("cannot write " + file->path() + ": " + std::strerror(errno));
    write_chunk(kFileHeader, "<?xml version=\"1.0\"?><info><version>1.0</version></info>");

    std::string header;
    append_le(header, kFramesStreamId, 4);
    header += "<?xml version=\"1.0\"?><info>" + element("name", "tavrel board " + board.id) + element("type", "Gaze") +
              element("channel_count", std::to_string(channels.size())) +
              element("nominal_srate", xml_number(sample_rate)) + element("channel_format", "double64") +
              element("source_id", board.serial_number) + element("version", "1.1") + "<desc><channels>";
    for (const Channel& c : channels) {
        header += "<channel>" + element("label", c.name) + element("type", lsl_channel_type(c.name)) +
                  element("unit", unit_of(c));
        if (c.name.rfind("left_", 0) == 0 || c.name.rfind("right_", 0) == 0)
            header += element("eye", c.name.substr(0, c.name.find('_')));
        header += "</channel>";
    }
    header += "</channels>" + acquisition_xml(board) + "</desc></info>";
    write_chunk(kStreamHeader, header);

    if (events_stream) {
        std::string markers;
        append_le(markers, kEventsStreamId, 4);
        markers += "<?xml version=\"1.0\"?><info>" + element("name", "tavrel board " + board.id + " external signal") +
                   element("type", "Markers") + element("channel_count", "1") + element("nominal_srate", "0") +
                   element("channel_format", "string") + element("source_id", board.serial_number + "-events") +
                   element("version", "1.1") + "<desc><channels><channel>" + element("label", "external_signal") +
                   element("type", "Marker") + "</channel></channels>" + acquisition_xml(board) + "</desc></info>";
        write_chunk(kStreamHeader, markers);
    }
    if (messages_stream) {
        std::string markers;
        append_le(markers, kMessagesStreamId, 4);
        markers += "<?xml version=\"1.0\"?><info>" + element("name", "tavrel board " + board.id + " messages") +
                   element("type", "Markers") + element("channel_count", "1") + element("nominal_srate", "0") +
                   element("channel_format", "string") + element("source_id", board.serial_number + "-messages") +
                   element("version", "1.1") + "<desc><channels><channel>" + element("label", "message") +
                   element("type", "Marker") + "</channel></channels>" + acquisition_xml(board) + "</desc></info>";
        write_chunk(kStreamHeader, markers);
    }
}

XdfWriter::~XdfWriter() = default;

void XdfWriter::write_chunk(uint16_t tag, const std::string& content)
{
    std::string head;
    const uint64_t length = content.size() + 2;  // the tag counts
    append_varlen(head, length);
    append_le(head, tag, 2);
    std::FILE* out = file->stream();
    if (std::fwrite(head.data(), 1, head.size(), out) != head.size() ||
        std::fwrite(content.data(), 1, content.size(), out) != content.size())
        throw CommandError("cannot write " + file->path() + ": " + std::strerror(errno));
}

void XdfWriter::frames(const double* data, size_t count, uint64_t first_frame)
{
    write_headers();
    const size_t width = channels.size();
    const std::optional<TimeAnchor>& a = anchor.get();
    for (size_t f = 0; f < count; ++f)
        add_sample(data + f * width, frame_system_us(a, first_frame + f, period_ms) / 1e6);
}

void XdfWriter::samples(const double* rows, size_t count, const double* system_us)
{
    write_headers();
    const size_t width = channels.size();
    for (size_t r = 0; r < count; ++r)
        add_sample(rows + r * width, system_us[r] / 1e6);
}

void XdfWriter::add_sample(const double* values, double stamp)
{
    pending_samples += static_cast<char>(8);  // time stamp bytes
    append_double(pending_samples, stamp);
    for (size_t c = 0; c < channels.size(); ++c)
        append_double(pending_samples, values[c]);
    frames_stream->saw(stamp);
    ++pending_count;
    if (pending_samples.size() >= kPendingLimit)
        batch_done();
}

void XdfWriter::batch_done()
{
    if (pending_count > 0) {
        std::string content;
        append_le(content, kFramesStreamId, 4);
        append_varlen(content, pending_count);
        content += pending_samples;
        write_chunk(kSamples, content);
        pending_samples.clear();
        pending_count = 0;
    }
    if (frames_stream->count > 0 && (!offsets_written || frames_stream->last - last_offset_time >= kClockOffsetInterval))
        write_clock_offsets(frames_stream->last);
}

void XdfWriter::events(const std::vector<SignalEvent>& batch)
{
    if (!events_stream || batch.empty())
        return;
    write_headers();
    std::string content;
    append_le(content, kEventsStreamId, 4);
    append_varlen(content, batch.size());
    for (const SignalEvent& event : batch) {
        const double stamp = event.system_us / 1e6;
        content += static_cast<char>(8);
        append_double(content, stamp);
        // The value; an event that is no change says what it is after it.
        std::string text;
        append_csv_value(text, event.value);
        if (event.type != SignalEventType::Change)
            text = text + " " + signal_event_type_name(event.type);
        append_varlen(content, text.size());
        content += text;
        events_stream->saw(stamp);
    }
    write_chunk(kSamples, content);
}

void XdfWriter::messages(const std::vector<Message>& batch)
{
    if (!messages_stream || batch.empty())
        return;
    write_headers();
    std::string content;
    append_le(content, kMessagesStreamId, 4);
    append_varlen(content, batch.size());
    for (const Message& message : batch) {
        const double stamp = message.system_us / 1e6;
        content += static_cast<char>(8);
        append_double(content, stamp);
        append_varlen(content, message.text.size());
        content += message.text;
        messages_stream->saw(stamp);
    }
    write_chunk(kSamples, content);
}

void XdfWriter::write_clock_offsets(double now)
{
    // Every time stamp is on the tracker's system clock, which is also the
    // clock of this recording: the offset between them is 0 throughout.
    for (Stream* stream : {frames_stream.get(), events_stream.get(), messages_stream.get()}) {
        if (!stream)
            continue;
        std::string content;
        append_le(content, stream->id, 4);
        append_double(content, now);
        append_double(content, 0.0);
        write_chunk(kClockOffset, content);
        stream->offsets.emplace_back(now, 0.0);
    }
    last_offset_time = now;
    offsets_written = true;
}

void XdfWriter::write_footer(const Stream& stream)
{
    std::string content;
    append_le(content, stream.id, 4);
    content += "<?xml version=\"1.0\"?><info>" + element("first_timestamp", xml_number(stream.first)) +
               element("last_timestamp", xml_number(stream.last)) +
               element("sample_count", std::to_string(stream.count)) + "<clock_offsets>";
    for (const auto& [time, value] : stream.offsets)
        content += "<offset>" + element("time", xml_number(time)) + element("value", xml_number(value)) + "</offset>";
    content += "</clock_offsets></info>";
    write_chunk(kStreamFooter, content);
}

void XdfWriter::finish()
{
    write_headers();
    batch_done();
    if (frames_stream->count > 0 && frames_stream->last != last_offset_time)
        write_clock_offsets(frames_stream->last);
    write_footer(*frames_stream);
    if (events_stream)
        write_footer(*events_stream);
    if (messages_stream)
        write_footer(*messages_stream);
    file->commit();
}

}  // namespace tavrel::cli
