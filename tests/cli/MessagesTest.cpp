// Messages from the experiment, in-process: the source option, what a raw
// message becomes (its time, its text made valid UTF-8, its length), the
// events row, the receiver's hand-over, and a UDP port in use.
#include "host/ExitCodes.h"
#include "host/MessageInput.h"
#include "outputs/EventsWriter.h"
#include "outputs/MessageEvents.h"
#include "recording/MessageReceiver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

using namespace tavrel::cli;

namespace {

TEST(MessageSource, TakesUdpPortsWithOrWithoutAnAddressAndStandardInput)
{
    // For a UDP case, the expected address and port. For the "-" case only `from_stdin` is
    // checked.
    struct Case {
        const char* text;
        bool from_stdin;
        const char* address;
        uint16_t port;
    };
    // A bare "udp:PORT" means the loopback address 127.0.0.1. Any port from 1 to 65535 is
    // accepted.
    for (const Case& c : {Case{"udp:5000", false, "127.0.0.1", 5000}, Case{"udp:0.0.0.0:6001", false, "0.0.0.0", 6001},
                          Case{"udp:192.168.1.20:65535", false, "192.168.1.20", 65535}, Case{"-", true, "", 0}}) {
        const MessageSource s = parse_message_source(c.text);
        EXPECT_EQ(s.from_stdin, c.from_stdin) << c.text;
        if (!c.from_stdin) {
            EXPECT_EQ(s.address, c.address) << c.text;
            EXPECT_EQ(s.port, c.port) << c.text;
        }
    }
    // Refused: no "udp:" prefix, an empty port, port 0, port 65536, a non-digit port, another
    // protocol, an empty address, an address with no port, and the word "stdin" in place of "-".
    for (const char* bad : {"5000", "udp:", "udp:0", "udp:65536", "udp:12ab", "tcp:5000", "udp::5000", "udp:1.2.3.4:",
                            "stdin"})
        EXPECT_THROW(parse_message_source(bad), UsageError) << bad;
}

TEST(Message, KeepsItsOwnTimeOrTheArrivalAndCountsWhatWasRepaired)
{
    struct Case {
        std::string raw;
        double system_us;     // -1: no message
        std::string text;
        MessageCounts counts;  // what this one adds
    };
    // Ten bytes over the limit: only the first kMessageLimitBytes are kept, and the message counts
    // as cut.
    const std::string long_text(kMessageLimitBytes + 10, 'a');
    // A 3-byte character across the limit: the cut goes before it.
    const std::string split_char = std::string(kMessageLimitBytes - 1, 'b') + "\xE2\x82\xAC" + "tail";
    // Each case's counts are, in order: received, own time, replaced, cut and empty, as the checks
    // below pair them. The arrival time is 500.0 µs throughout. Text after "@" that is not digits
    // followed by a space and more text stays whole and keeps the arrival time. A message counts
    // as replaced once, however many of its bytes were replaced.
    const std::vector<Case> cases = {
        {"trial 1 start", 500.0, "trial 1 start", {1, 0, 0, 0, 0, 0}},
        {"", -1, "", {0, 0, 0, 0, 1, 0}},
        {"@123456789 stimulus on", 123456789.0, "stimulus on", {1, 1, 0, 0, 0, 0}},
        {"@12x3 not a time", 500.0, "@12x3 not a time", {1, 0, 0, 0, 0, 0}},
        {"@123456789", 500.0, "@123456789", {1, 0, 0, 0, 0, 0}},
        {"@ 5 spaced", 500.0, "@ 5 spaced", {1, 0, 0, 0, 0, 0}},
        {"caf\xC3\xA9 \xE2\x82\xAC", 500.0, "caf\xC3\xA9 \xE2\x82\xAC", {1, 0, 0, 0, 0, 0}},
        {"bad \xFF byte \xC3", 500.0, "bad \xEF\xBF\xBD byte \xEF\xBF\xBD", {1, 0, 1, 0, 0, 0}},
        {"overlong \xC0\xAF and surrogate \xED\xA0\x80", 500.0,
         "overlong \xEF\xBF\xBD\xEF\xBF\xBD and surrogate \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", {1, 0, 1, 0, 0, 0}},
        {long_text, 500.0, long_text.substr(0, kMessageLimitBytes), {1, 0, 0, 1, 0, 0}},
        {split_char, 500.0, split_char.substr(0, kMessageLimitBytes - 1), {1, 0, 0, 1, 0, 0}},
    };
    for (const Case& c : cases) {
        MessageCounts counts;
        const std::optional<Message> m = make_message(c.raw, 500.0, counts);
        // Only the first 40 bytes go into failure output, so the long cases stay readable.
        const std::string shown = c.raw.substr(0, 40);
        // An expected time of −1 means the message must be dropped (nullopt).
        ASSERT_EQ(m.has_value(), c.system_us >= 0) << shown;
        if (m) {
            EXPECT_EQ(m->system_us, c.system_us) << shown;
            EXPECT_EQ(m->text, c.text) << shown;
        }
        EXPECT_EQ(counts.received, c.counts.received) << shown;
        EXPECT_EQ(counts.own_time, c.counts.own_time) << shown;
        EXPECT_EQ(counts.replaced, c.counts.replaced) << shown;
        EXPECT_EQ(counts.cut, c.counts.cut) << shown;
        EXPECT_EQ(counts.empty, c.counts.empty) << shown;
    }
}

TEST(Message, RowGivesOnsetFromFrameZeroAndTheTextWithWhatATsvCellCannotHoldEscaped)
{
    const std::optional<TimeAnchor> anchor = TimeAnchor{1000000.0, 0.0};
    // Onset is (2,500,000 − 1,000,000) / 1e6 = 1.5, printed with six decimals. The tab is escaped
    // and the quotes stay as they are.
    EXPECT_EQ(message_tsv_row(anchor, {2500000.0, "trial 3\tcue \"left\""}),
              "1.500000\t0\ttrial 3\\tcue \"left\"\tmessage\t2500000\n");
    // Newline, carriage return and backslash are escaped too. 999,000 µs is 1 ms before the
    // anchor, so the onset is −0.001000.
    EXPECT_EQ(message_tsv_row(anchor, {999000.0, "two\nlines\r\\ end"}),
              "-0.001000\t0\ttwo\\nlines\\r\\\\ end\tmessage\t999000\n");
}

// An input that hands out the lines a test gave it, then ends.
class ScriptedInput : public MessageInput {
public:
    // Holds the lines until handed out. Empty strings stay in the queue like any other line.
    explicit ScriptedInput(std::vector<std::string> lines) : queue(lines.begin(), lines.end()) {}
    // The size limit and timeout are ignored. Returns false once the queue is empty.
    bool next(std::string& raw, size_t, int) override
    {
        // The lock keeps next() and ended() from racing when they are called from different
        // threads.
        std::lock_guard<std::mutex> lock(guard);
        if (queue.empty())
            return false;
        raw = queue.front();
        queue.pop_front();
        return true;
    }
    bool ended() const override
    {
        std::lock_guard<std::mutex> lock(guard);
        return queue.empty();
    }
    std::string description() const override { return "script"; }

private:
    mutable std::mutex guard;
    std::deque<std::string> queue;
};

TEST(MessageReceiver, HandsOverEveryMessageInOrderStampedByTheClockAndCountsTheIgnored)
{
    std::vector<std::string> lines;
    for (int i = 0; i < 5000; ++i)
        lines.push_back(i % 1000 == 999 ? "" : "m" + std::to_string(i));
    MessageReceiver receiver(std::make_unique<ScriptedInput>(lines));
    std::atomic<int64_t> ticks{0};
    // Each clock read returns the next tick. The i-th line, empty or not, reads the clock once, so
    // its stamp is i + 1. For example, "m1000" gets 1001 because the empty line before it took
    // tick 1000.
    receiver.start([&](int64_t& now) {
        now = ++ticks;
        return true;
    });
    std::vector<Message> got;
    // Polls until every kept line has been handed over. If any were lost, this loop would never
    // end.
    while (got.size() < 4995) {
        std::vector<Message> batch = receiver.take();
        got.insert(got.end(), batch.begin(), batch.end());
    }
    receiver.stop();
    // Collects whatever was handed over between the last poll and stop().
    for (Message& m : receiver.take())
        got.push_back(std::move(m));
    ASSERT_EQ(got.size(), 4995u);
    size_t k = 0;
    for (int i = 0; i < 5000; ++i) {
        if (i % 1000 == 999)
            continue;
        ASSERT_EQ(got[k].text, "m" + std::to_string(i));
        ASSERT_EQ(got[k].system_us, static_cast<double>(i + 1)) << "stamped at its arrival";
        ++k;
    }
    const MessageCounts counts = receiver.counts();
    EXPECT_EQ(counts.received, 4995u);
    EXPECT_EQ(counts.empty, 5u);
    EXPECT_EQ(receiver.failure(), "");
    EXPECT_EQ(messages_summary(counts), "4995 (5 empty, ignored)");
}

TEST(MessageReceiver, AClockThatCannotBeReadStopsTheReceiverWithTheReasonNotTheRecording)
{
    MessageReceiver receiver(std::make_unique<ScriptedInput>(std::vector<std::string>{"a", "b"}));
    // A clock that always fails: neither line is handed over, and failure() gives the reason.
    receiver.start([](int64_t&) { return false; });
    receiver.stop();
    EXPECT_TRUE(receiver.take().empty());
    EXPECT_EQ(receiver.failure(), "the tracker's system clock could not be read");
}

TEST(UdpInput, APortInUseIsRefusedWithTheReasonAndAFreeOneReceives)
{
    // Port 0 asks the system for a free port; a second socket on the one the
    // first got is then refused.
    std::unique_ptr<MessageInput> first;
    uint16_t port = 0;
    // Tries ports 47631 to 47730 until one binds; a port that is taken throws CommandError.
    for (uint16_t candidate = 47631; candidate < 47731 && !first; ++candidate) {
        try {
            first = open_udp_input("127.0.0.1", candidate);
            port = candidate;
        } catch (const CommandError&) {
        }
    }
    ASSERT_TRUE(first) << "no free UDP port in 47631..47730";
    try {
        open_udp_input("127.0.0.1", port);
        ADD_FAILURE() << "a second socket on the same port was allowed";
    } catch (const CommandError& e) {
        EXPECT_NE(std::string(e.what()).find("UDP port " + std::to_string(port) + " on 127.0.0.1 is in use"),
                  std::string::npos)
            << e.what();
    }
    // Only numeric addresses are accepted, so a host name is refused even on a free port.
    EXPECT_THROW(open_udp_input("localhost", port), CommandError) << "names are not addresses";
    std::string raw;
    // With a timeout of 0 and nothing sent, next() returns false at once.
    EXPECT_FALSE(first->next(raw, kMessageLimitBytes, 0));
    // description() names the protocol, the address and the port.
    EXPECT_EQ(first->description(), "UDP port 127.0.0.1:" + std::to_string(port));
}

}  // namespace
