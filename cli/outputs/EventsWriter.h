// External-signal events: every change of the tracker's external signal, with
// the exact time of its packet.
//
// SignalEventCollector rides along with the frame sinks: after every read of
// the task (batch_done) it takes the changes the task has gathered
// ("ExternalSignalEvents") and hands them to the event sinks, so that a
// trigger is kept however low the sample rate.
//
// EventsTsvWriter writes them as a tab-separated events file:
//   onset  duration  value  type  system_time_stamp
// onset in seconds after frame 0 (negative before it), duration 0 (an event
// is an instant), the line's value, what the event is ("change"; "initial":
// the line's value when the stream began; "restored": its value after a
// restored connection), and the packet's time stamp on the tracker's system
// clock in microseconds. The layout is the one BIDS gives events files.
//
// Threads: the host's thread only.
#pragma once

#include "outputs/OutputFile.h"
#include "recording/FrameSink.h"
#include "recording/MessageReceiver.h"
#include "recording/RunTiming.h"

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

class AITask;

namespace tavrel::cli {

class EventSink {
public:
    virtual ~EventSink() = default;
    virtual void events(const std::vector<SignalEvent>& batch) = 0;
    // Messages from the experiment (--messages), in order of arrival.
    virtual void messages(const std::vector<Message>&) {}
};

class SignalEventCollector : public FrameSink {
public:
    SignalEventCollector(AITask& task, std::vector<EventSink*> sinks);

    void frames(const double*, size_t, uint64_t) override {}
    void batch_done() override;

    uint64_t events_seen() const { return count; }

private:
    AITask& task;
    std::vector<EventSink*> sinks;
    uint64_t count = 0;
};

// The events file's header line (the column of what each event is named
// `type_column`: "type", or BIDS's "trial_type") and one row, as written.
std::string events_header(const char* type_column = "type");
std::string events_tsv_row(const std::optional<TimeAnchor>& anchor, const SignalEvent& event);
// A message's row: its text in `value` with backslash, tab, line feed and
// carriage return written as \\, \t, \n and \r (a TSV cell holds none of
// them), type "message".
std::string message_tsv_row(const std::optional<TimeAnchor>& anchor, const Message& message);

class EventsTsvWriter : public EventSink {
public:
    // Writes to stream (not owned), the header at once; type_column names
    // the column of what each event is (BIDS calls it "trial_type").
    EventsTsvWriter(std::FILE* stream, AnchorSource& anchor, const char* type_column = "type");
    // Hands the rows to the system at once: a killed run keeps its events.
    void events(const std::vector<SignalEvent>& batch) override;
    void messages(const std::vector<Message>& batch) override;
    // Throws CommandError when the stream reports a write error.
    void flush();

private:
    std::FILE* stream;
    AnchorSource& anchor;
};

// After a failure: the events file under its temporary name at path, cut
// back to whole rows, with how many events it holds; nothing (the file
// removed) when it holds none. Never throws.
std::optional<KeptFile> keep_events_file(const std::string& path) noexcept;

// The JSON description of the events file's columns (BIDS data dictionary).
std::string events_sidecar_json(const char* type_column = "type");

}  // namespace tavrel::cli
