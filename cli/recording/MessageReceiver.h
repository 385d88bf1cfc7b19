// Messages from the experiment (--messages): text that an experiment sends
// while tavrel records (a trial start, a stimulus onset, a response), each
// stamped on the tracker's system clock when it arrives, or carrying its own
// time on that clock ("@<system_time_stamp_us> text").
//
// MessageReceiver reads a MessageInput on a thread of its own, so that a slow
// or silent sender never holds up the recording, and hands what came to the
// host's thread through a short-locked list.
//
// Threads:
//   constructor, start, take, stop, counts, failure, destructor: the host's
//     thread.
//   receive_loop: the receiver's own thread (started by start, joined by
//     stop); stamp_and_keep and keep: that thread, and the host's thread in
//     stop once the receiver's has ended.
//   lock `guard` guards `pending`, `tally` and `problem`; it is the only lock
//     here and no other is taken while it is held.
// Nothing thrown on the receiver's thread leaves it: a failure there ends the
// thread and is kept for failure().
#pragma once

#include "host/MessageInput.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tavrel::cli {

// A message longer than this is cut (on a character's boundary) and counted.
constexpr size_t kMessageLimitBytes = 64 * 1024;
// Messages waiting for the host's thread beyond this are dropped and counted
// (a sender far faster than any experiment's; the recording goes on).
constexpr size_t kPendingMessageLimit = 1000000;

struct Message {
    double system_us = 0.0;  // on the tracker's system clock
    std::string text;        // valid UTF-8
};

struct MessageCounts {
    uint64_t received = 0;      // kept messages
    uint64_t own_time = 0;      // of them, with their own "@<time> "
    uint64_t replaced = 0;      // of them, with bytes that were not UTF-8 (each replaced by U+FFFD)
    uint64_t cut = 0;           // of them, longer than kMessageLimitBytes and cut
    uint64_t empty = 0;         // empty datagrams or lines, ignored
    uint64_t dropped = 0;       // lost because too many waited
};

// Where messages come from: "udp:PORT", "udp:ADDRESS:PORT" (address default
// 127.0.0.1) or "-" (standard input). Throws UsageError otherwise.
struct MessageSource {
    bool from_stdin = false;
    std::string address = "127.0.0.1";
    uint16_t port = 0;
};
MessageSource parse_message_source(const std::string& text);
std::unique_ptr<MessageInput> open_message_input(const MessageSource& source);

// The text with every byte that is not part of valid UTF-8 replaced by U+FFFD;
// `replaced` says whether any was.
std::string valid_utf8(std::string_view raw, bool& replaced);
// Cuts text to at most `limit` bytes without splitting a character.
std::string_view cut_to(std::string_view text, size_t limit);
// "@<digits> text": the time (microseconds) and the text after the space;
// nullopt when the message does not start so.
std::optional<double> own_time(std::string_view raw, std::string_view& rest);

// Reads the tracker's system clock in microseconds; false when it could not.
using SystemClock = std::function<bool(int64_t& time_us)>;

// A received message as it is kept: stamped with `arrival_us` unless it
// carries its own time; counted into `counts`. nullopt for an empty one.
std::optional<Message> make_message(std::string_view raw, double arrival_us, MessageCounts& counts);

class MessageReceiver {
public:
    explicit MessageReceiver(std::unique_ptr<MessageInput> input);
    ~MessageReceiver();
    MessageReceiver(const MessageReceiver&) = delete;
    MessageReceiver& operator=(const MessageReceiver&) = delete;

    // Starts the thread that reads, stamping each message with `clock`.
    void start(SystemClock clock);
    // The messages received since the last take, in order of arrival.
    std::vector<Message> take();
    // Stops and joins the thread (a message already waiting in the input is
    // still read); take() then gives the rest.
    void stop();
    MessageCounts counts() const;
    // Why the receiver stopped by itself ("" when it did not).
    std::string failure() const;
    std::string description() const { return source_text; }

private:
    void receive_loop();
    // Stamps with the clock and keeps; false (the reason kept) when the clock failed.
    bool stamp_and_keep(std::string_view raw);
    void keep(std::string_view raw, double arrival_us);

    std::unique_ptr<MessageInput> input;
    std::string source_text;
    SystemClock clock;
    std::atomic<bool> stopping{false};
    std::thread thread;
    mutable std::mutex guard;
    std::vector<Message> pending;  // guarded by guard
    MessageCounts tally;           // guarded by guard
    std::string problem;           // guarded by guard
};

}  // namespace tavrel::cli
