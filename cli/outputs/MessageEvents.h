// MessageCollector: hands the messages from the experiment (--messages) to
// the event sinks (events file, XDF marker stream, BIDS events) after every
// read of the task, and at the end those that came after the last read; it
// keeps their times for the plot and their counts for the metadata.
//
// Threads: the host's thread only (the receiver's own thread is inside
// MessageReceiver).
#pragma once

#include "outputs/EventsWriter.h"
#include "recording/FrameSink.h"
#include "recording/MessageReceiver.h"
#include "recording/RunTiming.h"

#include <nlohmann/json.hpp>

#include <vector>

namespace tavrel::cli {

class MessageCollector : public FrameSink {
public:
    MessageCollector(MessageReceiver& receiver, std::vector<EventSink*> sinks);

    void frames(const double*, size_t, uint64_t) override {}
    void batch_done() override;
    // Stops the receiver and hands on what came since the last read.
    void finish();

    // System time stamps (microseconds) of every message handed on.
    const std::vector<double>& times_us() const { return times; }
    uint64_t count() const { return times.size(); }
    const MessageReceiver& source() const { return receiver; }

private:
    void hand_on(const std::vector<Message>& batch);

    MessageReceiver& receiver;
    std::vector<EventSink*> sinks;
    std::vector<double> times;
    bool finished = false;
};

// The metadata's "messages" object: where they came from and the counts.
nlohmann::ordered_json messages_json(const MessageReceiver& receiver);

// "42", "42 (3 with bytes that were not UTF-8, replaced; 1 cut at 64 KiB)".
std::string messages_summary(const MessageCounts& counts);

}  // namespace tavrel::cli
