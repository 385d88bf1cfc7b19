/*
 * Turns the task's event log records into lost, restored and stream-error events, and renders them
 * as text and JSON. Each call to ConnectionLog::read pulls records from the task, keeps only the
 * three recognised kinds and appends them to `all`. The text and JSON methods read only `all`, so
 * they cover everything read so far. An event's time is its record's frame number multiplied by
 * the period.
 */
#include "recording/ConnectionEvents.h"

#include "framework/AITask.h"

#include <cstdio>

namespace tavrel::cli {
namespace {

// The plug-in's kinds of event log records (its `value`).
constexpr int kNotificationRecord = 1;
constexpr int kStreamErrorRecord = 2;
constexpr int kConnectionLostCode = 0;
constexpr int kConnectionRestoredCode = 1;

// Three decimals, so 0.3 becomes "0.300 s".
std::string seconds_text(double seconds)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.3f s", seconds);
    return text;
}

// Rounds half up to whole milliseconds for non-negative times: 0.30049 s gives 300.49 + 0.5, which
// truncates to 300, so the result is 0.3.
double rounded_ms(double seconds) { return static_cast<double>(static_cast<long long>(seconds * 1000.0 + 0.5)) / 1000.0; }

}  // namespace

std::vector<ConnectionEvent> ConnectionLog::read(AITask& task)
{
    Events records;
    task.eventreader(records);
    std::vector<ConnectionEvent> fresh;
    for (const EventRecord& record : records.records) {
        ConnectionEvent event;
        // The kind is decided by both value and code; any other combination, such as a
        // notification with code 5, is skipped.
        if (record.value == kNotificationRecord && record.code == kConnectionLostCode)
            event.kind = ConnectionEvent::Lost;
        else if (record.value == kNotificationRecord && record.code == kConnectionRestoredCode)
            event.kind = ConnectionEvent::Restored;
        else if (record.value == kStreamErrorRecord)
            event.kind = ConnectionEvent::StreamError;
        else
            continue;
        // Example: sample 150 with a period of 2 ms gives 0.3 s.
        event.seconds = static_cast<double>(record.sample) * static_cast<double>(period_ms) / 1000.0;
        event.text = record.label.c_str();
        fresh.push_back(event);
    }
    // The new events are returned so that the caller can report only them, while `all` keeps the
    // whole history for the summaries.
    all.insert(all.end(), fresh.begin(), fresh.end());
    return fresh;
}

bool ConnectionLog::any_loss() const
{
    for (const ConnectionEvent& event : all)
        if (event.kind == ConnectionEvent::Lost)
            return true;
    return false;
}

std::string ConnectionLog::connection_text() const
{
    std::string text;
    bool lost = false;
    for (const ConnectionEvent& event : all) {
        // Lost and restored events are joined in order, and a new loss starts a "; " group: lost
        // 0.3, restored 0.7, lost 1.2 gives "lost at 0.300 s, restored at 0.700 s; lost at 1.200
        // s".
        if (event.kind == ConnectionEvent::Lost)
            text += (text.empty() ? "lost at " : "; lost at ") + seconds_text(event.seconds);
        else if (event.kind == ConnectionEvent::Restored)
            text += (text.empty() ? "restored at " : ", restored at ") + seconds_text(event.seconds);
        else
            continue;
        // Stream errors skip this line, so `lost` tells whether the last connection event was a
        // loss, which adds "(not restored)".
        lost = event.kind == ConnectionEvent::Lost;
    }
    return lost ? text + " (not restored)" : text;
}

std::vector<std::string> ConnectionLog::stream_error_lines() const
{
    std::vector<std::string> lines;
    for (const ConnectionEvent& event : all)
        if (event.kind == ConnectionEvent::StreamError)
            lines.push_back(seconds_text(event.seconds) + ": " + event.text);
    return lines;
}

nlohmann::ordered_json ConnectionLog::connection_json() const
{
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const ConnectionEvent& event : all)
        if (event.kind != ConnectionEvent::StreamError)
            list.push_back({{"event", event.kind == ConnectionEvent::Lost ? "lost" : "restored"},
                            {"at_s", rounded_ms(event.seconds)}});
    return list;
}

nlohmann::ordered_json ConnectionLog::stream_errors_json() const
{
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const ConnectionEvent& event : all)
        if (event.kind == ConnectionEvent::StreamError)
            list.push_back({{"at_s", rounded_ms(event.seconds)}, {"message", event.text}});
    return list;
}

std::string connection_event_line(const ConnectionEvent& event, const std::string& board)
{
    switch (event.kind) {
    case ConnectionEvent::Lost:
        return "Warning: the connection to board " + board + " was lost at " + seconds_text(event.seconds) + ".";
    case ConnectionEvent::Restored:
        return "The connection to board " + board + " was restored at " + seconds_text(event.seconds) + ".";
    case ConnectionEvent::StreamError:
        // A stream error leaves the switch and is reported below with the plug-in's own text.
        break;
    }
    return "Warning: " + event.text + " at " + seconds_text(event.seconds) + ".";
}

}  // namespace tavrel::cli
