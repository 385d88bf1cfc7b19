/*
 * Moves messages from a MessageReceiver to the event sinks in batches: one take per read of the
 * task, and a last one in finish. Each message's system time is recorded on the way. The file also
 * turns the receiver's counters into the metadata object and a one-line summary.
 */
#include "outputs/MessageEvents.h"

#include <utility>

namespace tavrel::cli {

MessageCollector::MessageCollector(MessageReceiver& r, std::vector<EventSink*> s) : receiver(r), sinks(std::move(s)) {}

void MessageCollector::batch_done()
{
    // After finish the receiver is stopped and drained, so later reads hand on nothing.
    if (!finished)
        hand_on(receiver.take());
}

void MessageCollector::finish()
{
    if (finished)
        return;
    // Stopping before the last take means no message can arrive after it unseen.
    receiver.stop();
    hand_on(receiver.take());
    finished = true;
}

void MessageCollector::hand_on(const std::vector<Message>& batch)
{
    // Sinks are called only with batches that hold messages.
    if (batch.empty())
        return;
    for (const Message& message : batch)
        times.push_back(message.system_us);
    for (EventSink* sink : sinks)
        sink->messages(batch);
}

nlohmann::ordered_json messages_json(const MessageReceiver& receiver)
{
    const MessageCounts c = receiver.counts();
    const std::string failure = receiver.failure();
    // receiver_error is JSON null when the receiver reports no failure, that is, empty text.
    return {{"source", receiver.description()},
            {"count", c.received},
            {"with_own_time", c.own_time},
            {"invalid_utf8_replaced", c.replaced},
            {"cut_at_64_kib", c.cut},
            {"empty_ignored", c.empty},
            {"dropped", c.dropped},
            {"receiver_error", failure.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(failure)}};
}

std::string messages_summary(const MessageCounts& c)
{
    std::string text = std::to_string(c.received);
    std::string notes;
    auto note = [&](uint64_t n, const char* what) {
        if (n == 0)
            return;
        notes += (notes.empty() ? "" : "; ") + std::to_string(n) + " " + what;
    };
    note(c.replaced, "with bytes that were not UTF-8, replaced");
    note(c.cut, "cut at 64 KiB");
    note(c.empty, "empty, ignored");
    note(c.dropped, "dropped: too many waited");
    // A note appears only for a nonzero count; notes keep this fixed order and are joined by
    // semicolons.
    return notes.empty() ? text : text + " (" + notes + ")";
}

}  // namespace tavrel::cli
