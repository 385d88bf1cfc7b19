// Messages from the experiment (--messages) through the built command: a
// real Python client sending over UDP at full speed and lines on standard
// input land in the events file, the XDF marker stream and the BIDS events,
// each with a time on the tracker's system clock between its sending and the
// end of the recording; the readers of each format accept the files. Linux
// only (python3, /bin/sh); the simulated SDK's system clock is the steady
// clock, which Python's time.monotonic reads too.
#include "FormatReaders.h"
#include "ProcessRunner.h"
#include "ProcessTestSupport.h"
#include "host/ExitCodes.h"
#include "host/MessageInput.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <xdf.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using nlohmann::json;
using tavrel::test::ChildProcess;
using tavrel::test::ProcessResult;

namespace {

// Given to each run of the command in this file as the text for its standard input: a fixed seed
// and one tracker with no settings of its own.
const char* const kOneTracker = R"({"seed": 3, "trackers": [{}]})";

// Waits until the recording runs (the temporary file of its samples holds
// some), then sends `count` numbered messages as fast as it can, each with
// its send time on the monotonic clock, and then the extras of its mode.
const char* const kClient = R"PY(
import os, socket, sys, time
mode, folder, target, least, count = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5])
port = int(sys.argv[6]) if len(sys.argv) > 6 else 0
where, target = os.path.split(os.path.join(folder, target))
def recording():
    for name in os.listdir(where):
        if name.startswith(target + ".") and name.endswith(".part"):
            if os.path.getsize(os.path.join(where, name)) >= least:
                return True
    return False
deadline = time.monotonic() + 120
while not recording():
    if time.monotonic() > deadline:
        sys.exit("the recording never started")
    time.sleep(0.005)
now_us = lambda: time.monotonic_ns() // 1000
if mode == "udp":
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    send = lambda data: s.sendto(data, ("127.0.0.1", port))
else:
    out = sys.stdout.buffer
    def send(data):
        out.write(data + b"\n")
        out.flush()
for i in range(count):
    send(b"trial %d sent %d" % (i, now_us()))
if mode == "udp":
    send(b"")
    send(b"@%d own time" % (now_us() - 2000000))
    send(b"tab\there \xff end")
else:
    send(b"crlf line\r")
    send(b"x" * 70000)
    send(b"@%d own time" % (now_us() - 2000000))
)PY";

// One message row of an events file: the onset in seconds from the first column, the text from the
// third and the system time stamp in microseconds from the fifth.
struct MessageRow {
    double onset = 0.0;
    std::string text;
    double stamp_us = 0.0;
};

// Each test works in a fresh folder holding client.py, and `end_us` is set once the recording
// under test has ended, as the latest time any stamp may carry.
class Messages : public testing::Test {
protected:
    void SetUp() override
    {
#ifndef TAVREL_PYTHON3
        // Skipping in SetUp stops the test before its body runs; `folder` stays empty, so TearDown
        // removes nothing.
        GTEST_SKIP() << "python3 was not found when the tests were configured";
#endif
        folder = tavrel::test::fresh_folder("tavrel-messages");
        // The script must be in the folder before any recording starts. The port test also counts
        // on it being the folder's only entry.
        std::ofstream(path("client.py")) << kClient;
    }
    void TearDown() override
    {
        std::error_code ec;
        // A failed test keeps its folder so its files can be looked at. The error_code overload
        // keeps a failed removal from throwing out of TearDown.
        if (!HasFailure() && !folder.empty())
            fs::remove_all(folder, ec);
    }
    static std::string command()
    {
        // TAVREL_CLI_FILE names the command's file, which lies in the same folder as the test
        // executable.
        return (fs::path(tavrel::test::executable_folder()) / TAVREL_CLI_FILE).string();
    }
    std::string path(const std::string& name) const { return (fs::path(folder) / name).string(); }
    static int64_t steady_us()
    {
        // Microseconds on the steady clock, which the header comment gives as the clock the
        // tracker stamps with and the one the client's time.monotonic_ns reads.
        return std::chrono::duration_cast<std::chrono::microseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }

    // A free UDP port on the loopback address (held by nothing once this returns).
    static uint16_t free_port()
    {
        // Binding each port in turn finds the first one nothing holds. The returned input is
        // dropped at once, so its socket closes and the port is free again. Another program may
        // still take it before the command binds it. If every port from 47800 to 48799 is taken,
        // the function returns 0.
        for (uint16_t port = 47800; port < 48800; ++port) {
            try {
                tavrel::cli::open_udp_input("127.0.0.1", port);
                return port;
            } catch (const std::exception&) {
            }
        }
        return 0;
    }

    // Records with --messages udp:PORT while the Python client sends `count`
    // messages once `growing` (in the folder) holds `least` bytes.
    ProcessResult record_udp(std::vector<std::string> args, const std::string& growing, int least, int count)
    {
        const uint16_t port = free_port();
        // A 0 would make the command listen on an unusable port, so it is reported as a failure
        // here.
        EXPECT_NE(port, 0);
        // The message option goes first, right after the "acquire" subcommand, and the caller's
        // own options follow it.
        args.insert(args.begin(), {"acquire", "--messages", "udp:" + std::to_string(port)});
        // The command starts at once and runs beside the client. run_process blocks until the
        // client exits, and the client sends nothing until the recording's .part file of `growing`
        // holds `least` bytes.
        ChildProcess child(command(), args, kOneTracker);
        const ProcessResult client =
            tavrel::test::run_process(TAVREL_PYTHON3, {path("client.py"), "udp", folder, growing,
                                                       std::to_string(least), std::to_string(count),
                                                       std::to_string(port)},
                                      std::nullopt);
        EXPECT_EQ(client.exit_code, 0) << client.err;
        ProcessResult r = child.wait();
        // Taken only after the command has exited, so every stamp the recording made lies at or
        // before it.
        end_us = steady_us();
        return r;
    }

    // The message rows of an events file.
    static std::vector<MessageRow> message_rows(const std::string& file)
    {
        std::vector<MessageRow> rows;
        for (const auto& fields : tavrel::test::split_table(tavrel::test::read_text_file(file), '\t')) {
            // Only five-field rows typed "message" are kept, which skips the header and the
            // signal's rows such as "initial".
            if (fields.size() == 5 && fields[3] == "message")
                rows.push_back({std::stod(fields[0]), fields[2], std::stod(fields[4])});
        }
        return rows;
    }

    // The numbered messages are all there, in order, each stamped between its
    // sending and the end of the recording, at the onset its time gives.
    // Returns the delays from sending to stamp, in microseconds.
    std::vector<double> expect_numbered(const std::vector<MessageRow>& rows, int count, double anchor_us)
    {
        std::vector<double> delays;
        for (int i = 0; i < count; ++i) {
            const std::string prefix = "trial " + std::to_string(i) + " sent ";
            if (static_cast<int>(rows.size()) <= i || rows[i].text.rfind(prefix, 0) != 0) {
                // Stops at the first gap. Every later index would fail as well, and reading
                // rows[i] past the end would be out of range.
                ADD_FAILURE() << "message " << i << " missing or out of order"
                              << (static_cast<int>(rows.size()) > i ? ": " + rows[i].text : "");
                return delays;
            }
            // The client's send time follows "sent " in microseconds. For example, "trial 7 sent
            // 123456789" gives 123456789.
            const double sent = std::stod(rows[i].text.substr(prefix.size()));
            // The stamp may not come before the sending, nor after the end of the recording.
            EXPECT_GE(rows[i].stamp_us, sent) << rows[i].text;
            EXPECT_LE(rows[i].stamp_us, static_cast<double>(end_us)) << rows[i].text;
            // Onset is (stamp − anchor) / 1e6. For example, a stamp of 2,500,000 µs with an anchor
            // of 1,000,000 µs gives 1.5 s.
            EXPECT_NEAR(rows[i].onset, (rows[i].stamp_us - anchor_us) / 1e6, 1e-6) << rows[i].text;
            delays.push_back(rows[i].stamp_us - sent);
        }
        return delays;
    }

    static void report_delays(std::vector<double> delays, const char* what)
    {
        if (delays.empty())
            return;
        std::sort(delays.begin(), delays.end());
        // at(q) takes the element at index floor(q·(n−1)) of the sorted delays. With 5000 delays,
        // the median is at index 2499 and the 99th percentile at index 4949.
        const auto at = [&](double q) { return delays[static_cast<size_t>(q * static_cast<double>(delays.size() - 1))]; };
        std::cout << what << ": " << delays.size() << " messages, send to stamp median " << at(0.5) << " us, 99th "
                  << at(0.99) << " us, max " << delays.back() << " us\n";
        // Only the median goes into the test's XML report, under a name such as "udp_median_us".
        testing::Test::RecordProperty(std::string(what) + "_median_us", std::to_string(at(0.5)));
    }

    std::string folder;
    int64_t end_us = 0;
};

TEST_F(Messages, AFullSpeedPythonClientsMessagesAllLandInTheEventsFileInOrderBetweenSendingAndReceipt)
{
    constexpr int kCount = 5000;
    // A four-second recording with both channels, written as CSV. The client starts once run.csv's
    // .part file holds 4000 bytes.
    const ProcessResult r = record_udp({"--seconds", "4", "--channels", "gaze,external_signal", "--out",
                                        path("run.csv")},
                                       "run.csv", 4000, kCount);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const json m = json::parse(tavrel::test::read_text_file(path("run.json")));
    ASSERT_TRUE(m["time_anchor"].is_object()) << m.dump(2);
    // The metadata gives frame 0's time on the system clock, and onsets count from it.
    const double anchor_us = m["time_anchor"]["system_time_stamp_us"].get<double>();
    const std::vector<MessageRow> rows = message_rows(path("run_events.tsv"));
    // The empty datagram adds no row, so the rows are the 5000 numbered messages plus two.
    ASSERT_EQ(rows.size(), static_cast<size_t>(kCount) + 2) << "the numbered ones, the own-time one, the tab one";
    report_delays(expect_numbered(rows, kCount, anchor_us), "udp");
    // Its own time, two seconds before it was sent: before frame 0.
    EXPECT_EQ(rows[kCount].text, "own time");
    EXPECT_LT(rows[kCount].onset, 0.0);
    // The events file writes the tab as a backslash and "t". The 0xFF byte, which is not UTF-8,
    // comes out replaced.
    EXPECT_EQ(rows[kCount + 1].text, "tab\\there \xEF\xBF\xBD end");
    const json& counts = m["recording"]["messages"];
    EXPECT_EQ(counts["count"], kCount + 2);
    EXPECT_EQ(counts["with_own_time"], 1);
    EXPECT_EQ(counts["invalid_utf8_replaced"], 1);
    EXPECT_EQ(counts["empty_ignored"], 1);
    EXPECT_EQ(counts["dropped"], 0);
    // The summary line on standard error must match exactly, its spacing included, with 5002
    // counting only messages that were kept.
    EXPECT_NE(r.err.find("  messages                   5002 (1 with bytes that were not UTF-8, replaced; 1 empty, "
                         "ignored) -> " + path("run_events.tsv")),
              std::string::npos)
        << r.err;
    // The signal's events are still there beside them.
    const auto table = tavrel::test::split_table(tavrel::test::read_text_file(path("run_events.tsv")), '\t');
    EXPECT_TRUE(std::any_of(table.begin(), table.end(), [](const auto& f) { return f.size() == 5 && f[3] == "initial"; }));
}

// The client in stdin mode writes its lines into a pipe to the command, and "--messages -" makes
// the command read them. run_process waits for the shell, which ends with the pipeline.
TEST_F(Messages, StandardInputLinesAreMessagesAndAnOverlongLineIsCutAndCounted)
{
    constexpr int kCount = 1000;
    const std::string shell = std::string("exec ") + TAVREL_PYTHON3 + " " + path("client.py") + " stdin " + folder +
                              " run.csv 4000 " + std::to_string(kCount) + " | " + command() +
                              " acquire --messages - --seconds 3 --out " + path("run.csv") + " --plot " +
                              path("run.svg");
    const ProcessResult r = tavrel::test::run_process("/bin/sh", {"-c", shell}, std::string(kOneTracker));
    end_us = steady_us();
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const json m = json::parse(tavrel::test::read_text_file(path("run.json")));
    ASSERT_TRUE(m["time_anchor"].is_object());
    const std::vector<MessageRow> rows = message_rows(path("run_events.tsv"));
    // The three extra rows are the CR-ended line, the 70,000-byte line and the own-time line.
    ASSERT_EQ(rows.size(), static_cast<size_t>(kCount) + 3);
    report_delays(expect_numbered(rows, kCount, m["time_anchor"]["system_time_stamp_us"].get<double>()), "stdin");
    // The carriage return before the newline is not kept in the text.
    EXPECT_EQ(rows[kCount].text, "crlf line");
    // 70,000 bytes are cut to 65,536 (64 KiB), and the cut is counted under "cut_at_64_kib".
    EXPECT_EQ(rows[kCount + 1].text, std::string(65536, 'x'));
    EXPECT_EQ(rows[kCount + 2].text, "own time");
    EXPECT_EQ(m["recording"]["messages"]["cut_at_64_kib"], 1);
    EXPECT_EQ(m["recording"]["messages"]["source"], "standard input");
    EXPECT_EQ(tavrel::test::summary_value(r.err, "messages"), "1003");
    // The plot marks them along its time axis.
    const std::string svg = tavrel::test::read_text_file(path("run.svg"));
    EXPECT_NE(svg.find("class=\"messages\""), std::string::npos);
    // The plot's label carries the same count as the summary, 1003.
    EXPECT_NE(svg.find("messages (1003)"), std::string::npos);
}

TEST_F(Messages, GoToAnXdfMarkerStreamOfTheirOwnAndToBidsEventsAndTheirReadersAcceptBoth)
{
    constexpr int kCount = 300;
    // The client starts once run.xdf's .part file holds 5000 bytes.
    const ProcessResult x = record_udp({"--seconds", "3", "--format", "xdf", "--out", path("run.xdf")}, "run.xdf",
                                       5000, kCount);
    ASSERT_EQ(x.exit_code, 0) << x.err;
    Xdf xdf;
    ASSERT_EQ(xdf.load_xdf(path("run.xdf")), 0);
    ASSERT_EQ(xdf.streams.size(), 2u) << "the frames and the messages (no external signal recorded)";
    const auto& stream = xdf.streams[1];
    EXPECT_EQ(stream.info.name, "tavrel board 0 messages");
    EXPECT_EQ(stream.info.channel_format, "string");
    // Copied so it can be sorted. Each entry pairs (text, time in seconds) with its stream's
    // index.
    auto markers = xdf.eventMap;
    ASSERT_EQ(markers.size(), static_cast<size_t>(kCount) + 2);
    // A stable sort keeps messages with equal times in the order they arrived.
    std::stable_sort(markers.begin(), markers.end(),
                     [](const auto& a, const auto& b) { return a.first.second < b.first.second; });
    // By time the own-time one comes first: it gave a time before the others.
    EXPECT_EQ(markers.front().first.first, "own time");
    // Unlike the events file, the marker keeps the real tab character, with the bad byte replaced
    // as before.
    EXPECT_EQ(markers.back().first.first, "tab\there \xEF\xBF\xBD end") << "the text as it came, tab and all";
    const std::vector<MessageRow> tsv = message_rows(path("run_events.tsv"));
    ASSERT_EQ(tsv.size(), static_cast<size_t>(kCount) + 2);
    for (int i = 0; i < kCount; ++i) {
        // After sorting, index 0 holds the own-time message and the tab message sorts last, so the
        // i-th numbered message sits at index i + 1.
        const auto& [text_and_time, stream_index] = markers[static_cast<size_t>(i) + 1];
        ASSERT_EQ(text_and_time.first, tsv[static_cast<size_t>(i)].text);
        // Marker times are in seconds and TSV stamps in microseconds, so they must agree to within
        // 1 µs.
        ASSERT_NEAR(text_and_time.second, tsv[static_cast<size_t>(i)].stamp_us / 1e6, 1e-6);
        ASSERT_EQ(stream_index, 1);
    }

    // A second recording in the same folder, as a BIDS dataset under "ds". A `least` of 0 makes
    // the client start as soon as the physio file's .part exists.
    const ProcessResult b = record_udp({"--seconds", "3", "--format", "bids", "--out", path("ds"), "--subject", "01",
                                        "--task", "reading"},
                                       "ds/sub-01/beh/sub-01_task-reading_recording-eye1_physio.tsv.gz", 0, kCount);
    ASSERT_EQ(b.exit_code, 0) << b.err;
    const std::string events = path("ds/sub-01/beh/sub-01_task-reading_events.tsv");
    const std::vector<MessageRow> rows = message_rows(events);
    ASSERT_EQ(rows.size(), static_cast<size_t>(kCount) + 2);
    // BIDS names the column of what each event is trial_type.
    const auto table = tavrel::test::split_table(tavrel::test::read_text_file(events), '\t');
    ASSERT_FALSE(table.empty());
    // The header must name these five columns in this order.
    EXPECT_EQ(table[0], (std::vector<std::string>{"onset", "duration", "value", "trial_type", "system_time_stamp"}));
    // The anchor comes from the dataset's own metadata file beside the events file.
    const json m = json::parse(tavrel::test::read_text_file(path("ds/sub-01/beh/sub-01_task-reading_tavrel.json")));
    expect_numbered(rows, kCount, m["time_anchor"]["system_time_stamp_us"].get<double>());
    const auto report = tavrel::test::run_bids_validator(path("ds"));
    // The dataset must pass the BIDS validator with no errors.
    EXPECT_EQ(report.exit_code, 0);
    EXPECT_EQ(report.errors, 0u) << report.error_text;
}

TEST_F(Messages, APortInUseStopsTheCommandBeforeAnyFileOrTheTrackerIsTouched)
{
    const uint16_t port = free_port();
    // This socket holds the port for the whole run of the command.
    const std::unique_ptr<tavrel::cli::MessageInput> taken = tavrel::cli::open_udp_input("127.0.0.1", port);
    const ProcessResult r = tavrel::test::run_process(
        command(), {"acquire", "--messages", "udp:" + std::to_string(port), "--seconds", "1", "--out", path("run.csv")},
        std::string(kOneTracker));
    // The command must stop with exit code 1 and this exact error line.
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "tavrel: error: --messages: UDP port " + std::to_string(port) +
                         " on 127.0.0.1 is in use by another program: choose another port\n");
    // No output, metadata or .part file may be created, so the folder holds nothing but the client
    // script.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1) << "only client.py";
}

}  // namespace
