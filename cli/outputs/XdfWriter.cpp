/*
 * Writes a recording as an XDF byte stream. Every piece except the magic and the footers goes
 * through chunk_bytes, which prefixes a variable-length size and a 2-byte tag, and write_chunk,
 * which counts accepted bytes in handed_bytes. The first frames, samples, events or messages call
 * (or complete) writes the headers, so describe and add_message_stream must come before it. Frame
 * rows collect in pending_samples until a batch ends or the buffer reaches its limit, while events
 * and messages become one Samples chunk per batch. After each chunk that changes a stream's
 * totals, a Checkpoint records the byte count and copies of those totals; keep_after_failure cuts
 * the file back to one and appends footers built from it.
 */
#include "outputs/XdfWriter.h"

#include "outputs/CsvWriter.h"
#include "host/ExitCodes.h"
#include "outputs/XmlText.h"
#include "outputs/OutputFile.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <system_error>
#include <utility>

#if defined(_WIN32)
#  include <windows.h>
#else
#  include <unistd.h>
#endif

namespace tavrel::cli {
namespace {

// Chunk tags in XDF's numbering; there is no entry for 5, so no chunk of that kind is written.
enum ChunkTag : uint16_t {
    kFileHeader = 1,
    kStreamHeader = 2,
    kSamples = 3,
    kClockOffset = 4,
    kStreamFooter = 6,
};

// Each stream header, Samples, ClockOffset and footer content starts with one of these ids in 4
// bytes. Stream 1 is always present; streams 2 and 3 exist only when enabled.
constexpr uint32_t kFramesStreamId = 1;
constexpr uint32_t kEventsStreamId = 2;
constexpr uint32_t kMessagesStreamId = 3;
constexpr double kClockOffsetInterval = 5.0;  // seconds, as the recorder measures them
// Buffered frame bytes at which add_sample writes a chunk without waiting for batch_done. With 10
// channels a sample takes 1 + 8 + 80 = 89 bytes, so the 11782nd buffered sample crosses 1 << 20.
constexpr size_t kPendingLimit = 1 << 20;

// Least significant byte first; callers pass 1, 2, 4 or 8, since a width above 8 would shift by 64
// or more.
void append_le(std::string& out, uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// memcpy moves the double's bit pattern into an integer without breaking aliasing rules, and that
// pattern is written as 8 little-endian bytes.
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
    // Example: 300 is above 0xFF, so it takes the 4-byte form: the width byte 4, then 2C 01 00 00.
    const int width = value <= 0xFF ? 1 : (value <= 0xFFFFFFFFull ? 4 : 8);
    out += static_cast<char>(width);
    append_le(out, value, width);
}

// %.17g gives enough significant digits for the text to read back as the same double.
std::string xml_number(double value)
{
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

// Only the text is escaped; the element name is inserted as given, so callers pass fixed names.
std::string element(const std::string& name, const std::string& text)
{
    return "<" + name + ">" + xml_escaped(text) + "</" + name + ">";
}

// The channel types of the Lab Streaming Layer's gaze meta-data conventions.
std::string lsl_channel_type(const std::string& name)
{
    // Suffix test; a name shorter than the tail never matches.
    auto ends = [&](const char* tail) {
        const std::string t(tail);
        return name.size() >= t.size() && name.compare(name.size() - t.size(), t.size(), t) == 0;
    };
    // These names are tested first because they also end in _x, _y or _validity. The type is built
    // from the last character, so a name ending in x becomes PositionX, unless it ends in
    // _validity.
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
    // Exact match only.
    if (name == "external_signal")
        return "Trigger";
    return "Misc";
}

// The computer's name, as the Lab Streaming Layer's stream headers give it.
std::string host_name()
{
#if defined(_WIN32)
    // When the platform call fails, the header gets an empty hostname element.
    char name[MAX_COMPUTERNAME_LENGTH + 1] = "";
    DWORD size = sizeof name;
    return GetComputerNameA(name, &size) ? std::string(name, size) : std::string();
#else
    char name[256] = "";
    // Passing one byte less than the buffer leaves the zero-initialised last byte as a terminator,
    // even if the name is truncated.
    return gethostname(name, sizeof name - 1) == 0 ? std::string(name) : std::string();
#endif
}

// A random version-4 UUID: each stream of each recording has its own.
std::string random_uid()
{
    // Seeded once per process from std::random_device and shared by all calls, so the streams of
    // one file get different ids.
    static std::mt19937_64 generator(std::random_device{}());
    uint8_t bytes[16];
    for (uint8_t& b : bytes)
        b = static_cast<uint8_t>(generator());
    // Sets the version nibble to 4 and the top two bits of byte 8 to binary 10, as version-4 UUIDs
    // require; the remaining bits stay random.
    bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);
    // The hyphenated form takes 36 characters plus the terminator.
    char text[40];
    std::snprintf(text, sizeof text, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", bytes[0],
                  bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8], bytes[9], bytes[10],
                  bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
    return text;
}

std::string chunk_bytes(uint16_t tag, const std::string& content)
{
    std::string chunk;
    // Example: 10 bytes of content give a length of 12, written as the width byte 1, then 0x0C,
    // then the tag's two bytes.
    append_varlen(chunk, content.size() + 2);  // the tag counts
    append_le(chunk, tag, 2);
    return chunk + content;
}

std::string acquisition_xml(const BoardMetadata& board)
{
    return "<acquisition>" + element("manufacturer", "Tobii") + element("model", board.model) +
           element("serial_number", board.serial_number) + element("firmware_version", board.firmware_version) +
           "</acquisition>";
}

}  // namespace

// Running totals of one stream as written: the sample count, first and last stamps, and the clock
// offsets that footer_chunk reports.
struct XdfWriter::Stream {
    uint32_t id = 0;
    uint64_t count = 0;
    double first = 0.0;
    double last = 0.0;
    std::vector<std::pair<double, double>> offsets;  // collection time, value

    void saw(double stamp) { saw(1, stamp, stamp); }
    // Adds n samples with stamps running from first_stamp to last_stamp. first is taken only from
    // the stream's first samples, and n of 0 changes nothing, so an empty batch cannot move first.
    void saw(uint64_t n, double first_stamp, double last_stamp)
    {
        if (n == 0)
            return;
        if (count == 0)
            first = first_stamp;
        last = last_stamp;
        count += n;
    }
};

// The file length after a whole chunk, with copies of every existing stream's totals at that
// moment, so footers can match a file cut back to that length.
struct XdfWriter::Checkpoint {
    uint64_t bytes = 0;
    Stream frames;
    std::optional<Stream> events;
    std::optional<Stream> messages;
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
    // The first checkpoint sits at 0 bytes with no frames. It keeps the vector non-empty, which
    // batch_done's erase relies on, and keep_after_failure falls back to it when nothing whole
    // reached the disk.
    mark_checkpoint();
}

// Stores copies, not pointers, so later writes leave a checkpoint unchanged; a stream that does
// not exist yet stays unset in it.
void XdfWriter::mark_checkpoint()
{
    Checkpoint c;
    c.bytes = handed_bytes;
    c.frames = *frames_stream;
    if (events_stream)
        c.events = *events_stream;
    if (messages_stream)
        c.messages = *messages_stream;
    checkpoints.push_back(std::move(c));
}

void XdfWriter::describe(const BoardMetadata& b) { board = b; }

void XdfWriter::add_message_stream()
{
    messages_stream = std::make_unique<Stream>();
    messages_stream->id = kMessagesStreamId;
}

void XdfWriter::write_headers()
{
    // Every writing entry point calls this; only the first call writes anything.
    if (headers_written)
        return;
    headers_written = true;
    if (std::fwrite("XDF:", 1, 4, file->stream()) != 4)
        throw CommandError("cannot write " + file->path() + ": " + std::strerror(errno));
    // The magic is not a chunk but is counted, so checkpoint byte counts equal file offsets.
    handed_bytes += 4;
    write_chunk(kFileHeader, "<?xml version=\"1.0\"?><info><version>1.0</version></info>");

    // As the Lab Streaming Layer's outlets give them: when the stream began on
    // the time stamps' clock (frame 0, the time anchor), a stream id of its
    // own and the computer that recorded it.
    const std::optional<TimeAnchor>& a = anchor.get();
    char created_at[40];
    // Anchor time in seconds with six decimals, or 0.000000 while no anchor is set.
    std::snprintf(created_at, sizeof created_at, "%.6f", a ? a->system_us / 1e6 : 0.0);
    const std::string origin = element("created_at", created_at) +
                               element("hostname", host_name());
    std::string header;
    // Stream header content: the 4-byte stream id, then the XML.
    append_le(header, kFramesStreamId, 4);
    header += "<?xml version=\"1.0\"?><info>" + element("name", "tavrel board " + board.id) + element("type", "Gaze") +
              element("channel_count", std::to_string(channels.size())) +
              element("nominal_srate", xml_number(sample_rate)) + element("channel_format", "double64") +
              element("source_id", board.serial_number) + element("version", "1.1") + origin +
              element("uid", random_uid()) + "<desc><channels>";
    for (const Channel& c : channels) {
        header += "<channel>" + element("label", c.name) + element("type", lsl_channel_type(c.name)) +
                  element("unit", unit_of(c));
        // Channels named with a left_ or right_ prefix get an eye element holding the text before
        // the first underscore.
        if (c.name.rfind("left_", 0) == 0 || c.name.rfind("right_", 0) == 0)
            header += element("eye", c.name.substr(0, c.name.find('_')));
        header += "</channel>";
    }
    header += "</channels>" + acquisition_xml(board) + "</desc></info>";
    write_chunk(kStreamHeader, header);

    // Marker streams declare one string channel with nominal rate 0, meaning an irregular rate;
    // their source id is the serial number plus -events or -messages.
    if (events_stream) {
        std::string markers;
        append_le(markers, kEventsStreamId, 4);
        markers += "<?xml version=\"1.0\"?><info>" + element("name", "tavrel board " + board.id + " external signal") +
                   element("type", "Markers") + element("channel_count", "1") + element("nominal_srate", "0") +
                   element("channel_format", "string") + element("source_id", board.serial_number + "-events") +
                   element("version", "1.1") + origin + element("uid", random_uid()) + "<desc><channels><channel>" + element("label", "external_signal") +
                   element("type", "Marker") + "</channel></channels>" + acquisition_xml(board) + "</desc></info>";
        write_chunk(kStreamHeader, markers);
    }
    if (messages_stream) {
        std::string markers;
        append_le(markers, kMessagesStreamId, 4);
        markers += "<?xml version=\"1.0\"?><info>" + element("name", "tavrel board " + board.id + " messages") +
                   element("type", "Markers") + element("channel_count", "1") + element("nominal_srate", "0") +
                   element("channel_format", "string") + element("source_id", board.serial_number + "-messages") +
                   element("version", "1.1") + origin + element("uid", random_uid()) + "<desc><channels><channel>" + element("label", "message") +
                   element("type", "Marker") + "</channel></channels>" + acquisition_xml(board) + "</desc></info>";
        write_chunk(kStreamHeader, markers);
    }
}

XdfWriter::~XdfWriter() = default;

void XdfWriter::write_chunk(uint16_t tag, const std::string& content)
{
    const std::string chunk = chunk_bytes(tag, content);
    // handed_bytes grows only after the whole chunk was accepted, so after a short write it still
    // ends at the previous chunk.
    if (std::fwrite(chunk.data(), 1, chunk.size(), file->stream()) != chunk.size())
        throw CommandError("cannot write " + file->path() + ": " + std::strerror(errno));
    handed_bytes += chunk.size();
}

void XdfWriter::frames(const double* data, size_t count, uint64_t first_frame)
{
    write_headers();
    // data holds count rows of width doubles, in the order of channels.
    const size_t width = channels.size();
    const std::optional<TimeAnchor>& a = anchor.get();
    for (size_t f = 0; f < count; ++f)
        add_sample(data + f * width, frame_system_us(a, first_frame + f, period_ms) / 1e6);
}

void XdfWriter::samples(const double* rows, size_t count, const double* system_us)
{
    write_headers();
    const size_t width = channels.size();
    // system_us holds one microsecond stamp per row.
    for (size_t r = 0; r < count; ++r)
        add_sample(rows + r * width, system_us[r] / 1e6);
}

void XdfWriter::add_sample(const double* values, double stamp)
{
    // Sample layout: the size byte 8 announcing an 8-byte stamp, the stamp, then one double per
    // channel.
    pending_samples += static_cast<char>(8);  // time stamp bytes
    append_double(pending_samples, stamp);
    for (size_t c = 0; c < channels.size(); ++c)
        append_double(pending_samples, values[c]);
    // Only the first sample after a flush sets pending_first.
    if (pending_count++ == 0)
        pending_first = stamp;
    pending_last = stamp;
    if (pending_samples.size() >= kPendingLimit)
        write_pending_samples();
}

void XdfWriter::write_pending_samples()
{
    // A batch without frames writes no chunk and takes no checkpoint.
    if (pending_count == 0)
        return;
    std::string content;
    append_le(content, kFramesStreamId, 4);
    append_varlen(content, pending_count);
    content += pending_samples;
    write_chunk(kSamples, content);
    // The totals change only after the chunk is written, so a failed write leaves them matching
    // the bytes handed so far.
    frames_stream->saw(pending_count, pending_first, pending_last);
    pending_samples.clear();
    pending_count = 0;
    mark_checkpoint();
}

void XdfWriter::batch_done()
{
    write_pending_samples();
    // Offsets are written the first time frames exist, then once the last frame stamp is at least
    // kClockOffsetInterval past the last offsets. Example: after offsets at 10.0 s, the next come
    // once a batch ends at 15.0 s or later.
    if (frames_stream->count > 0 && (!offsets_written || frames_stream->last - last_offset_time >= kClockOffsetInterval))
        write_clock_offsets(frames_stream->last);
    // Whole chunks on disk as the recording goes: a killed run keeps them.
    if (std::fflush(file->stream()) != 0)
        throw CommandError("cannot write " + file->path() + ": " + std::strerror(errno));
    // After a successful flush the newest checkpoint is on disk, so it is kept as the only entry
    // and the older ones are dropped.
    checkpoints.erase(checkpoints.begin(), checkpoints.end() - 1);
}

void XdfWriter::events(const std::vector<SignalEvent>& batch)
{
    if (!events_stream || batch.empty())
        return;
    write_headers();
    std::string content;
    append_le(content, kEventsStreamId, 4);
    append_varlen(content, batch.size());
    // Totals are updated on a copy and stored only after write_chunk succeeds.
    Stream seen = *events_stream;
    for (const SignalEvent& event : batch) {
        const double stamp = event.system_us / 1e6;
        // Event sample: the size byte 8, the 8-byte stamp, then the text as a variable-length size
        // and its bytes.
        content += static_cast<char>(8);
        append_double(content, stamp);
        // The value; an event that is no change says what it is after it.
        std::string text;
        append_csv_value(text, event.value);
        // A Change event carries just its value; any other type adds a space and the type's name.
        if (event.type != SignalEventType::Change)
            text = text + " " + signal_event_type_name(event.type);
        append_varlen(content, text.size());
        content += text;
        seen.saw(stamp);
    }
    write_chunk(kSamples, content);
    *events_stream = seen;
    mark_checkpoint();
}

void XdfWriter::messages(const std::vector<Message>& batch)
{
    if (!messages_stream || batch.empty())
        return;
    write_headers();
    std::string content;
    append_le(content, kMessagesStreamId, 4);
    append_varlen(content, batch.size());
    Stream seen = *messages_stream;
    for (const Message& message : batch) {
        const double stamp = message.system_us / 1e6;
        content += static_cast<char>(8);
        append_double(content, stamp);
        // The message text goes in unescaped, as the string's length prefix delimits it.
        append_varlen(content, message.text.size());
        content += message.text;
        seen.saw(stamp);
    }
    write_chunk(kSamples, content);
    *messages_stream = seen;
    mark_checkpoint();
}

void XdfWriter::write_clock_offsets(double now)
{
    // Every time stamp is on the tracker's system clock, which is also the
    // clock of this recording: the offset between them is 0 throughout.
    for (Stream* stream : {frames_stream.get(), events_stream.get(), messages_stream.get()}) {
        if (!stream)
            continue;
        // Each existing stream gets a ClockOffset chunk holding the collection time and the offset
        // 0.0; the same pair is kept for its footer.
        std::string content;
        append_le(content, stream->id, 4);
        append_double(content, now);
        append_double(content, 0.0);
        write_chunk(kClockOffset, content);
        stream->offsets.emplace_back(now, 0.0);
    }
    // batch_done and complete compare later stamps against this.
    last_offset_time = now;
    offsets_written = true;
    mark_checkpoint();
}

// Builds the footer bytes without writing them. complete uses the live streams; keep_after_failure
// uses a checkpoint's copies.
std::string XdfWriter::footer_chunk(const Stream& stream) const
{
    std::string content;
    append_le(content, stream.id, 4);
    content += "<?xml version=\"1.0\"?><info>" + element("first_timestamp", xml_number(stream.first)) +
               element("last_timestamp", xml_number(stream.last)) +
               element("sample_count", std::to_string(stream.count)) + "<clock_offsets>";
    for (const auto& [time, value] : stream.offsets)
        content += "<offset>" + element("time", xml_number(time)) + element("value", xml_number(value)) + "</offset>";
    content += "</clock_offsets></info>";
    return chunk_bytes(kStreamFooter, content);
}

void XdfWriter::complete()
{
    // Called first so that a recording without frames still has headers before its footers.
    write_headers();
    batch_done();
    // A final offset at the last stamp, unless batch_done just wrote one at that exact time.
    if (frames_stream->count > 0 && frames_stream->last != last_offset_time)
        write_clock_offsets(frames_stream->last);
    std::string footers = footer_chunk(*frames_stream);
    if (events_stream)
        footers += footer_chunk(*events_stream);
    if (messages_stream)
        footers += footer_chunk(*messages_stream);
    // All footers go out in one write and are counted in handed_bytes like chunks.
    if (std::fwrite(footers.data(), 1, footers.size(), file->stream()) != footers.size())
        throw CommandError("cannot write " + file->path() + ": " + std::strerror(errno));
    handed_bytes += footers.size();
    file->seal();
}

std::optional<KeptFile> XdfWriter::keep_after_failure() noexcept
{
    file->keep();
    // When is_staged is false, nothing is reported kept and the file is not cut back.
    if (!file->is_staged())
        return std::nullopt;
    const std::string& path = file->working_path();
    try {
        std::error_code ec;
        // The size on disk decides which checkpoint survived. The error_code overloads report
        // filesystem errors instead of throwing.
        const uint64_t size = std::filesystem::file_size(path, ec);
        if (ec)
            return KeptFile{path, "what was written (" + ec.message() + ")"};
        // The last whole chunk that reached the file.
        auto whole = std::find_if(checkpoints.rbegin(), checkpoints.rend(),
                                  [&](const Checkpoint& c) { return c.bytes <= size; });
        // whole is the newest checkpoint whose byte count fits the file. Example: checkpoints at
        // 0, 4200 and 9800 bytes with a 9000-byte file select 4200. With no match, or no frames at
        // that checkpoint, the file is removed.
        if (whole == checkpoints.rend() || whole->frames.count == 0) {
            std::remove(path.c_str());
            return std::nullopt;
        }
        // Drops any partial chunk after the checkpoint.
        std::filesystem::resize_file(path, whole->bytes, ec);
        if (ec)
            return KeptFile{path, "what was written (cannot cut it back to whole chunks: " + ec.message() + ")"};
        std::string footers = footer_chunk(whole->frames);
        if (whole->events)
            footers += footer_chunk(*whole->events);
        if (whole->messages)
            footers += footer_chunk(*whole->messages);
        std::string holds = count_of(whole->frames.count, "frame", "frames") + ", in whole chunks";
        std::FILE* out = std::fopen(path.c_str(), "ab");
        // closed is true only if the file opened for appending, every footer byte was written and
        // the flush succeeded.
        const bool closed = out && std::fwrite(footers.data(), 1, footers.size(), out) == footers.size() &&
                            std::fflush(out) == 0;
        if (out)
            std::fclose(out);
        if (!closed) {
            // On failure the file is cut back again, so no partial footer bytes remain after the
            // last whole chunk.
            std::filesystem::resize_file(path, whole->bytes, ec);
            holds += " (no room for the footers)";
        }
        return KeptFile{path, holds};
    } catch (const std::exception& e) {
        // Any exception becomes a report of what was written, keeping the function noexcept.
        return KeptFile{path, std::string("what was written (") + e.what() + ")"};
    }
}

}  // namespace tavrel::cli
