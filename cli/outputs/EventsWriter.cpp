/*
 * Turns external-signal events and experiment messages into tab-separated rows of an events file,
 * and writes the JSON sidecar that describes its columns. SignalEventCollector takes the task's
 * pending signal events after each batch and hands them to every sink it holds, such as
 * EventsTsvWriter. EventsTsvWriter writes the header when it is built, then writes and flushes
 * each batch as it arrives. Onsets are measured from the anchor's system time when the anchor has
 * one. After a failure, keep_events_file cuts the file back to whole rows, or removes it if no
 * event row is left.
 */
#include "outputs/EventsWriter.h"

#include "outputs/CsvWriter.h"
#include "host/ExitCodes.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstring>
#include <utility>

namespace tavrel::cli {

std::string events_header(const char* type_column)
{
    // type_column names the fourth column, and the sidecar must use the same name.
    return std::string("onset\tduration\tvalue\t") + type_column + "\tsystem_time_stamp\n";
}

SignalEventCollector::SignalEventCollector(AITask& t, std::vector<EventSink*> s) : task(t), sinks(std::move(s)) {}

void SignalEventCollector::batch_done()
{
    // When no events are pending, the sinks are not called and count stays the same.
    const std::vector<SignalEvent> batch = take_signal_events(task);
    if (batch.empty())
        return;
    count += batch.size();
    for (EventSink* sink : sinks)
        sink->events(batch);
}

std::string events_tsv_row(const std::optional<TimeAnchor>& anchor, const SignalEvent& event)
{
    char onset[40];
    // Six decimals of seconds give microsecond resolution.
    std::snprintf(onset, sizeof onset, "%.6f", event_onset_seconds(anchor, event));
    std::string row = onset;
    // Every event is an instant, so its duration is always 0.
    row += "\t0\t";
    append_csv_value(row, event.value);
    row += '\t';
    row += signal_event_type_name(event.type);
    row += '\t';
    char stamp[40];
    std::snprintf(stamp, sizeof stamp, "%.0f", event.system_us);
    row += stamp;
    row += '\n';
    return row;
}

std::string message_tsv_row(const std::optional<TimeAnchor>& anchor, const Message& message)
{
    char onset[40];
    // For example, an anchor at 1,000,000 us and a message at 3,500,000 us give an onset of
    // 2.500000; with no anchor the onset is the message's own system time in seconds.
    std::snprintf(onset, sizeof onset, "%.6f", (message.system_us - (anchor ? anchor->system_us : 0.0)) / 1e6);
    std::string row = onset;
    row += "\t0\t";
    // Escaping keeps a message on one row and in one column, and doubling the backslash keeps a
    // literal "\t" in the text distinct from an escaped tab.
    for (char c : message.text) {
        switch (c) {
        case '\\': row += "\\\\"; break;
        case '\t': row += "\\t"; break;
        case '\n': row += "\\n"; break;
        case '\r': row += "\\r"; break;
        default: row += c;
        }
    }
    char stamp[40];
    std::snprintf(stamp, sizeof stamp, "\tmessage\t%.0f\n", message.system_us);
    row += stamp;
    return row;
}

EventsTsvWriter::EventsTsvWriter(std::FILE* out, AnchorSource& a, const char* type_column) : stream(out), anchor(a)
{
    // The header is written at construction, so the file has it even when no event ever comes.
    if (std::fputs(events_header(type_column).c_str(), stream) < 0)
        throw CommandError(std::string("cannot write the events: ") + std::strerror(errno));
}

void EventsTsvWriter::events(const std::vector<SignalEvent>& batch)
{
    std::string rows;
    for (const SignalEvent& event : batch)
        rows += events_tsv_row(anchor.get(), event);
    // Each batch is flushed as soon as it is written, so a killed run still has its rows on disk.
    if (std::fwrite(rows.data(), 1, rows.size(), stream) != rows.size() || std::fflush(stream) != 0)
        throw CommandError(std::string("cannot write the events: ") + std::strerror(errno));
}

void EventsTsvWriter::messages(const std::vector<Message>& batch)
{
    std::string rows;
    for (const Message& message : batch)
        rows += message_tsv_row(anchor.get(), message);
    if (std::fwrite(rows.data(), 1, rows.size(), stream) != rows.size() || std::fflush(stream) != 0)
        throw CommandError(std::string("cannot write the events: ") + std::strerror(errno));
}

std::optional<KeptFile> keep_events_file(const std::string& path) noexcept
{
    try {
        // The count includes the header, so 1 or 0 lines means no event; for example, 4 lines are
        // reported as 3 events.
        const uint64_t lines = cut_to_whole_lines(path, 0);
        if (lines <= 1) {
            std::remove(path.c_str());
            return std::nullopt;
        }
        return KeptFile{path, count_of(lines - 1, "event", "events") + ", in whole rows"};
    } catch (const std::exception& e) {
        // If the file cannot be read or cut, it is kept exactly as it is.
        return KeptFile{path, std::string("what was written (") + e.what() + ")"};
    }
}

void EventsTsvWriter::flush()
{
    // ferror also catches write errors left behind by earlier buffered writes.
    if (std::fflush(stream) != 0 || std::ferror(stream))
        throw CommandError(std::string("cannot write the events: ") + std::strerror(errno));
}

std::string events_sidecar_json(const char* type_column)
{
    // ordered_json keeps the keys in the order of the file's columns.
    const nlohmann::ordered_json sidecar = {
        {"onset", {{"Description", "Time of the external signal's event after the first sample (frame 0)"},
                   {"Units", "s"}}},
        {"duration", {{"Description", "0: a change of the signal is an instant"}, {"Units", "s"}}},
        {"value", {{"LongName", "External signal value or message"},
                   {"Description", "The value of the tracker's external signal input from this event on, or the "
                                   "text of a message from the experiment (backslash, tab, line feed and carriage "
                                   "return written as \\\\, \\t, \\n and \\r)"}}},
        {type_column,
         {{"LongName", "Event type"},
          {"Description", "What the event is"},
          {"Levels",
           {{"change", "The external signal changed to the value"},
            {"initial", "The value of the line when the tracker's stream began (not a change)"},
            {"restored", "The value of the line after the connection to the tracker was restored (not a change)"},
            {"message", "A message from the experiment, at its arrival or at the time it gave"}}}}},
        {"system_time_stamp",
         {{"Description", "Time stamp of the tracker's packet on its system clock"}, {"Units", "us"}}},
    };
    return sidecar.dump(2) + "\n";
}

}  // namespace tavrel::cli
