// ConnectionEvents: what the plug-in logged about the tracker during a
// recording: each lost and restored connection and each stream error, with
// the time in the recording it happened.
//
// The plug-in logs them in the task's event log: `value` 1 for a
// notification (`code` 0 connection lost, 1 connection restored), 2 for a
// stream error (`code` the SDK's stream error), the frame it fell on as
// `sample` and its description as `label`.
//
// Threads: the host's thread only.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <vector>

class AITask;

namespace tavrel::cli {

struct ConnectionEvent {
    enum Kind { Lost, Restored, StreamError } kind = Lost;
    double seconds = 0.0;  // since frame 0
    std::string text;      // the plug-in's words
};

class ConnectionLog {
public:
    explicit ConnectionLog(uint64_t period_ms) : period_ms(period_ms) {}

    // Takes the records the task logged since the last read (other records
    // are passed over); returns the new events.
    std::vector<ConnectionEvent> read(AITask& task);

    const std::vector<ConnectionEvent>& events() const { return all; }
    bool any_loss() const;
    // "lost at 0.300 s, restored at 0.700 s", "" without a loss.
    std::string connection_text() const;
    // One line per stream error: "0.120 s: <text>".
    std::vector<std::string> stream_error_lines() const;
    // [{"event": "lost", "at_s": 0.3}, ...] and [{"at_s": ..., "message": ...}].
    nlohmann::ordered_json connection_json() const;
    nlohmann::ordered_json stream_errors_json() const;

private:
    uint64_t period_ms;
    std::vector<ConnectionEvent> all;
};

// "Connection to board 0 lost at 0.300 s." for the progress line.
std::string connection_event_line(const ConnectionEvent& event, const std::string& board);

}  // namespace tavrel::cli
