// The command under faults, run as a process: files that survive, faults
// that show, messages that help.
#include "ProcessTestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#if !defined(_WIN32)
#  include <csignal>
#endif

namespace fs = std::filesystem;
using namespace tavrel::test;

namespace {

// A simulated setup given as TAVREL_SIM: a fixed seed and one tracker described by an empty
// object, so the tracker runs on the simulator's defaults.
const char* const kOneTracker = R"({"seed": 3, "trackers": [{}]})";

// The file and the frame count of the note's line "  FILE.part  N frames, in whole rows".
struct KeptNote {
    // Stays -1 when the error output has no such line, so a test that expects a kept file fails on
    // the count.
    long frames = -1;
    std::string file;
};

KeptNote kept_note(const std::string& err)
{
    // Two spaces before the file and two before the count, as the note prints them; only a name
    // ending in .part matches.
    static const std::regex note(R"(\n  (\S+\.part)  ([0-9]+) frames, in whole rows\n)");
    std::smatch m;
    KeptNote k;
    if (std::regex_search(err, m, note)) {
        k.frames = std::stol(m[2].str());
        k.file = m[1].str();
    }
    return k;
}

// Every row whole (as wide as the header, a number in each field) and evenly timed.
void expect_whole_rows(const Csv& csv, long period_ms, size_t width)
{
    // The header's width is checked first; each row must then match that width exactly.
    ASSERT_EQ(csv.header.size(), width);
    for (size_t i = 0; i < csv.rows.size(); ++i) {
        ASSERT_EQ(csv.rows[i].size(), width) << "row " << i;
        // The first field is time_ms: row i must read i x period_ms, so a lost, doubled or torn
        // row shows up at its index.
        ASSERT_EQ(csv.rows[i][0], std::to_string(static_cast<long>(i) * period_ms)) << "row " << i;
        for (const std::string& field : csv.rows[i])
            value_of(field);
    }
}

// Each test gets its own fresh folder from TavrelProcess, removed again at the end.
class Recording : public TavrelProcess {};

// Seconds since 1970 of a UTC date and time (days from the civil calendar).
double utc_seconds(int year, int month, int day, int hour, int minute, int second)
{
    // Counts the year from March, so the leap day falls at its end: January and February belong to
    // the previous year.
    year -= month <= 2;
    // Divides rounding down for negative years too, so that each era holds exactly 400 years.
    const int era = (year >= 0 ? year : year - 399) / 400;
    const int year_of_era = year - era * 400;
    // Days since March 1 of the shifted year: March 1 gives 0, and January 1 (month 1, plus 9 =
    // 10) gives (1530 + 2) / 5 = 306.
    const int day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    // 146097 is the number of days in 400 years. For 1970-01-01: year 1969, era 4, year_of_era
    // 369, day_of_era 135080, and 4 x 146097 + 135080 - 719468 = 0.
    const double days = era * 146097.0 + day_of_era - 719468.0;
    return days * 86400.0 + hour * 3600.0 + minute * 60.0 + second;
}

#if !defined(_WIN32)
// The shell ignores SIGXFSZ and caps files at 100 blocks, so an oversized write fails with "File
// too large" instead of killing the process; exec passes command() as $0 and the rest as its
// arguments.
TEST_F(Recording, AFullDiskKeepsTheTemporaryFileWithItsWholeRowsAndSaysHowManyFrames)
{
    // A full disk removed the whole recording, 76 KB of good rows with it.
    // The shell limits the size of the files the command writes (as a full
    // disk would) and lets the write fail rather than end the process.
    const std::string out = path("full.csv");
    const ProcessResult r = run_process(
        "/bin/sh", {"-c", "trap '' XFSZ; ulimit -f 100; exec \"$0\" \"$@\"", command(), "acquire", "--seconds", "5",
                    "--channels", "all", "--out", out},
        std::string(kOneTracker));
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_NE(r.err.find("tavrel: error: cannot write the recording: File too large"), std::string::npos) << r.err;
    // The file asked for is never created when the run fails; only the temporary files remain.
    EXPECT_FALSE(fs::exists(out));
    const KeptNote kept = kept_note(r.err);
    // More than 100 frames means the rows written before the limit are kept and counted, not only
    // a few of them.
    ASSERT_GT(kept.frames, 100) << r.err;
    // The CSV, its events and its metadata, which says the run failed and
    // when frame 0 was.
    const std::vector<std::string> parts = part_files(folder);
    // Three .part files: the CSV, its events and its metadata.
    EXPECT_EQ(parts.size(), 3u);
    for (const std::string& part : parts) {
        // Only the metadata file is read; its temporary name contains "full.json.".
        if (part.find("full.json.") == std::string::npos)
            continue;
        const auto m = nlohmann::json::parse(read_file(part));
        EXPECT_EQ(m["recording"]["ended"], "failed") << part;
        EXPECT_TRUE(m["time_anchor"].is_object()) << part;
        // The metadata names the two data files, and the first is the kept CSV under its temporary
        // name.
        EXPECT_EQ(m["files"].size(), 2u) << m["files"].dump();
        EXPECT_EQ(m["files"][0], fs::path(kept.file).filename().string());
    }
    const std::string text = read_file(kept.file);
    // The ulimit blocks are 512 bytes each, so the kept file fits within 100 of them.
    EXPECT_LE(text.size(), 100u * 512u);
    const Csv csv = parse_csv(text);
    // The last row ends in a newline, which means no partly written row was left behind.
    EXPECT_TRUE(csv.ends_with_newline);
    EXPECT_EQ(static_cast<long>(csv.rows.size()), kept.frames);
    // One-millisecond rows and thirteen columns, time_ms among them, as --channels all gives with
    // this tracker.
    expect_whole_rows(csv, 1, 13);
}
#endif

TEST_F(Recording, OutputFilesAreNeverReplacedUnaskedNorShared)
{
    const std::string out = path("run.csv");
    // A crashed run's temporary file is left alone.
    std::ofstream(out + ".part", std::ios::binary) << "rows of a crashed run\n";
    const struct {
        std::vector<std::string> args;
        int exit_code;
        const char* message;
    } refusals[] = {
        {{"acquire", "--out", out, "--plot", out}, 2, "--out and --plot name the same file"},
        {{"acquire", "--out", out, "--plot", path("./run.csv"), "--force"}, 2, "--out and --plot name the same file"},
        {{"acquire", "--out", out, "--plot", path("run.png")}, 2, "--plot writes an SVG picture"},
    };
    for (const auto& c : refusals) {
        SCOPED_TRACE(c.message);
        const ProcessResult r = tavrel(c.args, std::string(kOneTracker));
        EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        // A usage refusal (exit 2) happens before any file is created.
        EXPECT_FALSE(fs::exists(out));
        EXPECT_FALSE(fs::exists(path("run.png")));
    }

    std::ofstream(out, std::ios::binary) << "earlier results\n";
    const ProcessResult refused = tavrel({"acquire", "--seconds", "0.2", "--out", out}, std::string(kOneTracker));
    // An existing output without --force fails with exit 1 and leaves the earlier contents
    // untouched.
    EXPECT_EQ(refused.exit_code, 1) << refused.err;
    EXPECT_NE(refused.err.find(out + " already exists; give --force to replace it"), std::string::npos)
        << refused.err;
    EXPECT_EQ(read_file(out), "earlier results\n");

    const ProcessResult forced =
        tavrel({"acquire", "--seconds", "0.2", "--out", out, "--force"}, std::string(kOneTracker));
    EXPECT_EQ(forced.exit_code, 0) << forced.err;
    const Csv csv = parse_csv(read_file(out));
    // 0.2 s at the default 1 ms period gives 200 rows, each five columns wide.
    EXPECT_EQ(csv.rows.size(), 200u);
    expect_whole_rows(csv, 1, 5);
    EXPECT_EQ(read_file(out + ".part"), "rows of a crashed run\n");
    // The forced run cleans up its own temporary files; the stale one from the crashed run is the
    // only .part file left.
    EXPECT_EQ(part_files(folder), std::vector<std::string>{out + ".part"});
}

TEST_F(Recording, TwoRecordingsToOnePathNeverMixOrLoseEachOthersRows)
{
    // Both reported success while one's data were lost and the file mixed
    // torn rows of both.
    const std::string out = path("shared.csv");
    for (const bool force : {false, true}) {
        SCOPED_TRACE(force ? "--force" : "no --force");
        // Each round starts without the output; its other files are removed at the end of the
        // round before.
        fs::remove(out);
        // 1.5 s at 500 Hz: 750 frames, 2 ms apart.
        std::vector<std::string> args = {"acquire", "--seconds", "1.5", "--rate", "500", "--out", out};
        if (force)
            args.push_back("--force");
        // Both children start before either is waited for, so the two recordings overlap.
        ChildProcess first(command(), args, std::string(kOneTracker));
        ChildProcess second(command(), args, std::string(kOneTracker));
        const ProcessResult a = first.wait();
        const ProcessResult b = second.wait();
        const Csv csv = parse_csv(read_file(out));
        // Whichever run's file ends up at the path holds exactly one recording's 750 whole rows,
        // never a mix of both.
        EXPECT_EQ(csv.rows.size(), 750u);
        expect_whole_rows(csv, 2, 5);
        // With --force both succeed; the later one replaces the earlier, and neither leaves a
        // temporary file.
        if (force) {
            EXPECT_EQ(a.exit_code, 0) << a.err;
            EXPECT_EQ(b.exit_code, 0) << b.err;
            EXPECT_TRUE(part_files(folder).empty());
            continue;
        }
        // One wins; the other keeps its complete recording beside it, with
        // its metadata saying it failed.
        EXPECT_EQ(a.exit_code + b.exit_code, 1) << a.err << b.err;
        const std::string& loser = a.exit_code == 1 ? a.err : b.err;
        EXPECT_TRUE(loser.find("appeared while this run recorded") != std::string::npos ||
                    loser.find("appeared while this one was written") != std::string::npos)
            << loser;
        // The loser's note names its kept CSV and gives all 750 frames.
        const KeptNote note = kept_note(loser);
        EXPECT_EQ(note.frames, 750) << loser;
        const Csv kept = parse_csv(read_file(note.file));
        EXPECT_EQ(kept.rows.size(), 750u);
        expect_whole_rows(kept, 2, 5);
        // The loser's other temporary files say it failed; all of them are removed so the forced
        // round finds no .part files.
        for (const std::string& part : part_files(folder)) {
            if (part != note.file) {
                EXPECT_EQ(nlohmann::json::parse(read_file(part))["recording"]["ended"], "failed") << part;
            }
            fs::remove(part);
        }
    }
}

#if !defined(_WIN32)
// Standard output that cannot take the text must turn into an error and exit code 1, not a silent
// success.
TEST_F(Recording, BoardsAndWatchFailWhenTheirOutputCannotBeWritten)
{
    const struct {
        std::vector<std::string> args;
        const char* stdout_to;
        const char* reason;
    } cases[] = {
        {{"boards"}, "/dev/full", "No space left on device"},
        {{"boards"}, "", "Bad file descriptor"},
        {{"watch", "--seconds", "0.3"}, "/dev/full", "No space left on device"},
        {{"watch", "--seconds", "0.3"}, "", "Bad file descriptor"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + " > " + (*c.stdout_to ? c.stdout_to : "(closed)"));
        // stdout_to redirects the child's standard output: /dev/full fails each write with "No
        // space left on device", and the empty string leaves it closed, so writes fail with "Bad
        // file descriptor".
        const ProcessResult r =
            run_process(command(), c.args, std::string(kOneTracker), std::chrono::seconds(120), std::string(c.stdout_to));
        EXPECT_EQ(r.exit_code, 1) << r.err;
        EXPECT_NE(r.err.find(std::string("tavrel: error: cannot write to standard output: ") + c.reason),
                  std::string::npos)
            << r.err;
    }
}
#endif

TEST_F(Recording, AStreamThatStopsIsReportedWithItsTimeAndTheRecordingDoesNotSucceed)
{
    const struct {
        const char* name;
        const char* sim;
        std::vector<std::string> args;
        const char* warning;
        const char* gaps;
        long fewest_stale;
        long most_stale;
    } cases[] = {
        {"gone after 0.3 s", R"({"trackers": [{"disconnect_after_ms": 300}]})",
         {"--seconds", "2", "--rate", "100"}, "Warning: no gaze data from board 0 since 0.", "(gaze stopped at 0.", 120,
         185},
        {"gone in the last second", R"({"trackers": [{"disconnect_after_ms": 1700}]})",
         {"--seconds", "2", "--rate", "100"}, "Warning: no gaze data from board 0 since 1.", "(gaze stopped at 1.", 5,
         90},
        {"gone before the first packet", R"({"trackers": [{"disconnect_after_ms": 1}]})",
         {"--seconds", "1", "--rate", "100"},
         "Warning: no gaze data from board 0 since the recording started; its channels hold no data.",
         "(gaze: none at all)", 100, 100},
        {"eye openness only, gone after 0.3 s", R"({"trackers": [{"disconnect_after_ms": 300}]})",
         {"--seconds", "2", "--rate", "100", "--channels", "left_openness,right_openness,left_x"},
         "Warning: no eye openness data from board 0 since 0.", "eye openness stopped at 0.", 150, 175},
    };
    // The ranges leave room for a loaded machine, on which the simulated
    // tracker's thread may fall silent for a while before it goes.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"acquire", "--out", path("lost.csv"), "--force"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ProcessResult r = tavrel(args, std::string(c.sim));
        // Exit code 3 for a recording that ran to its end but lost its data on the way.
        EXPECT_EQ(r.exit_code, 3) << r.err;
        EXPECT_NE(r.err.find(c.warning), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.gaps), std::string::npos) << r.err;
        // With no such line, summary_value gives "" and the leading "0" turns it into 0; otherwise
        // "0150" still reads as 150.
        const long stale = std::stol("0" + summary_value(r.err, "frames without fresh data"));
        EXPECT_GE(stale, c.fewest_stale) << r.err;
        EXPECT_LE(stale, c.most_stale) << r.err;
        // Every frame is kept all the same, and those without fresh data
        // hold no values, to the end.
        const Csv csv = parse_csv(read_file(path("lost.csv")));
        // The CSV holds as many rows as the summary reports written.
        EXPECT_EQ(std::to_string(csv.rows.size()), summary_value(r.err, "frames written"));
        // At 100 Hz the rows are 10 ms apart.
        expect_whole_rows(csv, 10, csv.header.size());
        long empty_rows = 0;
        for (const auto& row : csv.rows)
            empty_rows += row[1] == "NaN" ? 1 : 0;
        // Every stale frame is a NaN row; there can be more NaN rows, for instance before the
        // first packet arrives.
        EXPECT_GE(empty_rows, stale);
        ASSERT_FALSE(csv.rows.empty());
        // The tracker does not come back, so the last row has no value.
        EXPECT_EQ(csv.rows.back()[1], "NaN");
    }
}

// A tracker whose connection is lost for 0.4 s and then restored, in both
// timings: the summary and the metadata give the loss and the restore in
// that order, the frames of the loss hold no values (the external signal
// neither: it kept its last value through the loss), the data come back on
// their own, and the recording does not succeed.
TEST_F(Recording, ALostAndRestoredConnectionIsReportedAndTheDataComeBack)
{
    // The connection drops 300 ms into the run and returns 400 ms later, so there are data before
    // the loss, during the loss and after it.
    const char* const sim = R"({"trackers": [{"connection_losses": [{"at_ms": 300, "for_ms": 400}]}]})";
    for (const char* timing : {"aligned", "latest"}) {
        SCOPED_TRACE(timing);
        const ProcessResult r = tavrel({"acquire", "--out", path("loss.csv"), "--force", "--seconds", "2", "--rate",
                                        "100", "--timing", timing, "--channels", "left_x,external_signal"},
                                       std::string(sim));
        // Exit code 3 even though the data return, because frames were lost.
        EXPECT_EQ(r.exit_code, 3) << r.err;
        EXPECT_TRUE(std::regex_search(r.err, std::regex(R"(\n  connection +lost at [0-9.]+ s, restored at [0-9.]+ s\n)")))
            << r.err;
        EXPECT_NE(r.err.find("Warning: the connection to board 0 was lost at "), std::string::npos) << r.err;

        // Parsing without exceptions gives a discarded value for bad JSON, so a broken file fails
        // the assertion rather than throwing.
        const auto metadata = nlohmann::json::parse(read_file(path("loss.json")), nullptr, false);
        ASSERT_FALSE(metadata.is_discarded());
        const auto& connection = metadata["recording"]["connection"];
        // Exactly two connection events, lost then restored, the second later than the first.
        ASSERT_EQ(connection.size(), 2u) << connection.dump();
        EXPECT_EQ(connection[0]["event"], "lost");
        EXPECT_EQ(connection[1]["event"], "restored");
        EXPECT_LT(connection[0]["at_s"].get<double>(), connection[1]["at_s"].get<double>());

        // Values, then none during the loss, then values again to the end.
        const Csv csv = parse_csv(read_file(path("loss.csv")));
        // Column 1 is left_x and column 2 is external_signal.
        for (size_t column : {1, 2}) {
            SCOPED_TRACE(csv.header.at(column));
            std::string shape;
            // Collapses runs of equal kinds: rows v v n n n v give "vnv".
            for (const auto& row : csv.rows) {
                const char kind = row.at(column) == "NaN" ? 'n' : 'v';
                if (shape.empty() || shape.back() != kind)
                    shape += kind;
            }
            EXPECT_EQ(shape, "vnv");
        }
    }
}

TEST_F(Recording, FramesAreAlignedByDefaultAndTheSummaryGivesTheTimeAnchor)
{
    // The wall clock when the test starts; the time anchor must fall close to it.
    const auto now_s = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    const struct {
        const char* timing;
        const char* shown;
        bool aligned;
    } cases[] = {{"aligned", "aligned to the tracker's time stamps", true},
                 {"latest", "newest data when each frame was stored", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.timing);
        const ProcessResult r = tavrel({"acquire", "--seconds", "1", "--rate", "500", "--channels", "left_x,gaze_age",
                                        "--timing", c.timing, "--out", path("timed.csv"), "--force"},
                                       std::string(kOneTracker));
        EXPECT_EQ(r.exit_code, 0) << r.err;
        // The timing line is matched whole, padding included, so a changed layout shows up here.
        EXPECT_NE(r.err.find("\n  timing                     " + std::string(c.shown) + "\n"), std::string::npos)
            << r.err;
        // A tracker with nothing wrong drops no packets.
        EXPECT_EQ(summary_value(r.err, "packets dropped"), "0") << r.err;
        const Csv csv = parse_csv(read_file(path("timed.csv")));
        EXPECT_EQ(csv.header, (std::vector<std::string>{"time_ms", "left_x", "gaze_age"}));
        // 1 s at 500 Hz: 500 rows, 2 ms apart.
        ASSERT_EQ(csv.rows.size(), 500u);
        expect_whole_rows(csv, 2, 3);
        // A gaze packet of a 120 Hz tracker is at most a period old at its
        // frame's time, give or take the time stamps' jitter.
        if (c.aligned) {
            for (const auto& row : csv.rows) {
                const double age = value_of(row[2]);
                EXPECT_TRUE(age >= 0.0 && age < 12.0) << row[0] << ": " << row[2];
            }
        }
        // Both ways the run is paired with the wall clock: frame 0 in UTC is now.
        static const std::regex anchor(R"(time anchor +frame 0 at system time stamp [0-9]+ us = )"
                                       R"((\d{4})-(\d\d)-(\d\d)T(\d\d):(\d\d):(\d\d)\.\d{6}Z\n)");
        std::smatch m;
        ASSERT_TRUE(std::regex_search(r.err, m, anchor)) << r.err;
        // The anchor's date and time, turned into seconds, has to be within two minutes of the
        // test's start.
        EXPECT_NEAR(utc_seconds(std::stoi(m[1]), std::stoi(m[2]), std::stoi(m[3]), std::stoi(m[4]), std::stoi(m[5]),
                                std::stoi(m[6])),
                    now_s, 120.0);
    }
}

// The tracker's clock 500 ppm fast: the task measures it, the summary and the
// metadata say so, and the frames stay true (gaze ages within a period).
TEST_F(Recording, TheSummaryAndMetadataGiveTheClockDriftAndTheLatePackets)
{
    const ProcessResult r =
        tavrel({"acquire", "--seconds", "1.5", "--channels", "left_x,gaze_age", "--out", path("drift.csv"), "--force"},
               std::string(R"({"seed": 3, "system_clock_drift_ppm": 500, "trackers": [{}]})"));
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // The measured drift is within 25 ppm of the 500 ppm the simulator was given.
    EXPECT_NEAR(value_of(summary_value(r.err, "clock drift")), 500.0, 25.0) << r.err;
    EXPECT_EQ(summary_value(r.err, "packets late"), "0") << r.err;
    EXPECT_EQ(summary_value(r.err, "packets rejected"), "0") << r.err;
    const std::string metadata = read_file(path("drift.json"));
    // Read from the metadata text with a pattern, so the number can be taken as printed.
    static const std::regex drift(R"("clock_drift_ppm": ([-0-9.e]+))");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(metadata, m, drift)) << metadata;
    EXPECT_NEAR(value_of(m[1]), 500.0, 25.0);
    EXPECT_NE(metadata.find("\"late_packets\": 0"), std::string::npos) << metadata;
    const Csv csv = parse_csv(read_file(path("drift.csv")));
    ASSERT_EQ(csv.rows.size(), 1500u);
    // With aligned frames no gaze age is negative, and none reaches 12 ms.
    for (const auto& row : csv.rows) {
        const double age = value_of(row[2]);
        EXPECT_TRUE(age >= 0.0 && age < 12.0) << row[0] << ": " << row[2];
    }

    // Regression: with the newest data per frame, a few ages came out negative
    // (-0.1 ms): the grab's moment was mapped from the computer's clock.
    const ProcessResult latest = tavrel({"acquire", "--seconds", "1.5", "--channels", "left_x,gaze_age", "--timing",
                                         "latest", "--out", path("latest.csv")},
                                        std::string(R"({"seed": 3, "system_clock_drift_ppm": 500, "trackers": [{}]})"));
    EXPECT_EQ(latest.exit_code, 0) << latest.err;
    const Csv newest = parse_csv(read_file(path("latest.csv")));
    ASSERT_EQ(newest.rows.size(), 1500u);
    // The bound is wider for latest, but no age may be negative.
    for (const auto& row : newest.rows) {
        const double age = value_of(row[2]);
        EXPECT_TRUE(age >= 0.0 && age < 30.0) << row[0] << ": " << row[2];
    }
}

// Regression: recorded to standard output, the external signal's events were
// dropped without a word.
TEST_F(Recording, SignalEventsThatHaveNoFileToGoToAreCountedAndTheWayToKeepThemIsGiven)
{
    // Without --out the samples go to standard output, so the signal events have nowhere to go.
    const ProcessResult r =
        tavrel({"acquire", "--seconds", "0.3", "--channels", "left_x,external_signal"}, std::string(kOneTracker));
    EXPECT_EQ(r.exit_code, 0) << r.err;
    static const std::regex unwritten(R"(\n  signal events +[1-9][0-9]*, not written: standard output holds the )"
                                      R"(samples only; give --metadata FILE\.json to write them to )"
                                      R"(FILE_events\.tsv, or --out FILE\n)");
    EXPECT_TRUE(std::regex_search(r.err, unwritten)) << r.err;
    // Nothing at all is written to the folder in that case.
    EXPECT_TRUE(fs::is_empty(folder));

    const ProcessResult kept = tavrel({"acquire", "--seconds", "0.3", "--channels", "left_x,external_signal",
                                       "--metadata", path("run.json")},
                                      std::string(kOneTracker));
    EXPECT_EQ(kept.exit_code, 0) << kept.err;
    // The summary names the events file, which is named after the metadata file: run.json gives
    // run_events.tsv.
    EXPECT_NE(kept.err.find(" -> " + path("run_events.tsv") + "\n"), std::string::npos) << kept.err;
    EXPECT_TRUE(fs::exists(path("run_events.tsv")));
}

// A tracker told its quality: the summary and the metadata give what it was
// told, per eye (the precision of free viewing, whose saccades the window
// median mostly leaves out).
TEST_F(Recording, TheSummaryAndMetadataGiveTheDataLossAndPrecisionPerEye)
{
    // A tracker at 1200 Hz with 0.3 deg precision, 20% data loss and no blinks, so the measured
    // quality can be compared with what the tracker was told.
    const ProcessResult r = tavrel(
        {"acquire", "--seconds", "3", "--out", path("quality.csv"), "--force"},
        std::string(R"({"seed": 5, "trackers": [{"gaze_output_frequency": 1200, "precision_deg": 0.3,)"
                    R"( "data_loss": 0.2, "blinks_per_minute": 0}]})"));
    ASSERT_EQ(r.exit_code, 0) << r.err;
    static const std::regex loss(R"(\n  data loss +left ([0-9.]+)%, right ([0-9.]+)%\n)");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.err, m, loss)) << r.err;
    // Each eye's loss is within 3 points of the 20% given.
    EXPECT_NEAR(value_of(m[1]), 20.0, 3.0);
    EXPECT_NEAR(value_of(m[2]), 20.0, 3.0);
    // 3 s in windows of 200 ms gives 15 windows at most; 14 is also accepted.
    static const std::regex s2s(R"(\n  precision +RMS-S2S left ([0-9.]+), right ([0-9.]+) deg; STD left [0-9.]+, right [0-9.]+ deg)"
                                R"( \(median of 1[45] windows of 200 ms\)\n)");
    ASSERT_TRUE(std::regex_search(r.err, m, s2s)) << r.err;
    EXPECT_NEAR(value_of(m[1]), 0.3, 0.05);
    EXPECT_NEAR(value_of(m[2]), 0.3, 0.05);

    const nlohmann::json quality = nlohmann::json::parse(read_file(path("quality.json")))["data_quality"];
    ASSERT_TRUE(quality.is_object()) << quality;
    EXPECT_EQ(quality["window_ms"], 200.0);
    for (const char* eye : {"left_eye", "right_eye"}) {
        const nlohmann::json& q = quality[eye];
        EXPECT_NEAR(q["data_loss"].get<double>(), 0.2, 0.03) << q;
        EXPECT_NEAR(q["precision_rms_s2s_deg"].get<double>(), 0.3, 0.05) << q;
        EXPECT_GT(q["precision_std_deg"].get<double>(), 0.0) << q;
        // The eye distance in the metadata must come within 10 mm of 675.
        EXPECT_NEAR(q["eye_distance_mm"].get<double>(), 675.0, 10.0) << q;
        // 3 s at 1200 Hz is 3600 packets; more than 3000 must be counted per eye.
        EXPECT_GT(q["packets"].get<double>(), 3000.0) << q;
    }
}

TEST_F(Recording, WatchShowsChannelsWithoutDataAsSuchAndKeepsTheOthers)
{
    // Subscribing to eye openness fails with code 204 while gaze still works.
    const ProcessResult refused = tavrel(
        {"watch", "--seconds", "0.4", "--channels", "left_x,left_openness"},
        std::string(R"({"trackers": [{"fail": {"tobii_research_subscribe_to_eye_openness": 204}}]})"));
    // Exit code 1 for the failed subscription, yet the watch still prints its lines.
    EXPECT_EQ(refused.exit_code, 1) << refused.err;
    EXPECT_NE(refused.err.find("no eye openness data from board 0: Failed to connect"), std::string::npos)
        << refused.err;
    const std::vector<std::string> lines = split(refused.out, '\n');
    ASSERT_GE(lines.size(), 3u) << refused.out;
    for (const std::string& line : lines) {
        // Every printed line shows the channel without data as "no data".
        EXPECT_NE(line.find("left_openness no data"), std::string::npos) << line;
        const size_t x = line.find("left_x ");
        ASSERT_NE(x, std::string::npos) << line;
        // The value starts right after "left_x " (7 characters) and runs to the next space.
        const double value = value_of(line.substr(x + 7, line.find(' ', x + 7) - x - 7));
        // left_x is either NaN or between 0 and 1.
        EXPECT_TRUE(std::isnan(value) || (value >= 0 && value <= 1)) << line;
    }
    // The gaze task also gives its running data loss per eye.
    EXPECT_NE(lines.back().find("data loss left "), std::string::npos) << refused.out;

    const ProcessResult gone =
        tavrel({"watch", "--seconds", "1", "--channels", "left_x"},
               std::string(R"({"trackers": [{"disconnect_after_ms": 200}]})"));
    // Regression: a tracker gone silent, or a lost connection, left the watch
    // with no warning and exit code 0 (acquire exits with 3).
    EXPECT_EQ(gone.exit_code, 3) << gone.err;
    EXPECT_NE(gone.err.find("Warning: no gaze data from board 0 since"), std::string::npos) << gone.err;
    const std::vector<std::string> watched = split(gone.out, '\n');
    // One second of watching gives at least eight lines.
    ASSERT_GE(watched.size(), 8u) << gone.out;
    // The first line has data; by the last line the tracker has been silent long enough to show
    // "no data".
    EXPECT_EQ(watched[0].find("no data"), std::string::npos) << gone.out;
    EXPECT_NE(watched.back().find("left_x no data"), std::string::npos) << gone.out;

    const ProcessResult lost =
        tavrel({"watch", "--seconds", "1", "--channels", "left_x"},
               std::string(R"({"trackers": [{"connection_losses": [{"at_ms": 200, "for_ms": 300}]}]})"));
    // A lost connection during a watch also ends with exit code 3.
    EXPECT_EQ(lost.exit_code, 3) << lost.err;
    const size_t warned = lost.err.find("Warning: the connection to board 0 was lost at ");
    EXPECT_NE(warned, std::string::npos) << lost.err;
    // The restore message is searched after the loss warning, so both the order and their presence
    // are checked.
    EXPECT_NE(lost.err.find("The connection to board 0 was restored at ", warned), std::string::npos) << lost.err;
}

#if !defined(_WIN32)
TEST_F(Recording, CtrlCDuringStartUpStopsQuietlyAndLeavesNothing)
{
    // Ctrl-C during start-up first printed "no gaze data from board 0 yet".
    // A tracker that never sends keeps the command waiting for its first
    // data for two seconds: the signal comes meanwhile.
    ChildProcess child(command(), {"acquire", "--seconds", "5", "--out", path("never.csv")},
                       std::string(R"({"trackers": [{"disconnect_after_ms": 1}]})"));
    // A .part file shows that the command has got as far as its output; the test waits up to 60 s
    // for it.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (part_files(folder).empty() && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // 300 ms more puts the signal inside the two seconds the command waits for first data.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    child.send_signal(SIGINT);
    const ProcessResult r = child.wait();
    // 130 is 128 plus the number of SIGINT, the usual exit code of an interrupted command.
    EXPECT_EQ(r.exit_code, 130) << r.err;
    EXPECT_EQ(r.err, "Stopped before recording started; nothing was written.\n");
    // Even the temporary files are gone.
    EXPECT_TRUE(fs::is_empty(folder));
}

TEST_F(Recording, AFailedPlotSaysWhyAndStillGivesTheSummaryAndTheCompleteCsv)
{
    const ProcessResult r = tavrel({"acquire", "--seconds", "0.5", "--out", path("ok.csv"), "--plot", "/dev/full"},
                                   std::string(kOneTracker));
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_NE(r.err.find("Recording finished."), std::string::npos) << r.err;
    // The summary's plot line begins with "not".
    EXPECT_EQ(summary_value(r.err, "plot"), "not");
    EXPECT_NE(r.err.find("tavrel: error: cannot write /dev/full: No space left on device (the recording itself is "
                         "complete in " +
                         path("ok.csv") + ")"),
              std::string::npos)
        << r.err;
    // The CSV is complete regardless: 0.5 s at 1 ms gives 500 rows, as the summary says.
    const Csv csv = parse_csv(read_file(path("ok.csv")));
    EXPECT_EQ(csv.rows.size(), 500u);
    EXPECT_EQ(summary_value(r.err, "frames written"), "500");
}
#endif

TEST_F(Recording, RefusalsSayWhatWouldHaveWorked)
{
    const std::string out = path("never.csv");
    const struct {
        std::vector<std::string> args;
        const char* sim;
        int exit_code;
        const char* message;
    } cases[] = {
        {{"aquire"}, kOneTracker, 2, "tavrel: unknown command \"aquire\"; did you mean \"acquire\"?"},
        {{"calibration", "sav", "x"}, kOneTracker, 2, "unknown calibration command \"sav\"; did you mean \"save\"?"},
        {{"acquire", "--rate", "300", "--out", out}, kOneTracker, 1,
         "The sample rate of this device has to be a divisor of 1000. Possible rates: 1000, 500, 250, 200, 125, 100, "
         "50, 40, 25, 20, 10, 8, 5, 4, 2, 1 Hz."},
        {{"acquire", "--frequency", "77", "--out", out}, kOneTracker, 1,
         "(tobii_research_set_gaze_output_frequency, code: 209). Board 0 offers gaze output frequencies: 60, 120, "
         "250, 600, 1200 Hz (current 120 Hz)."},
        {{"watch", "--mode", "Sleepy"}, kOneTracker, 1,
         "(tobii_research_set_eye_tracking_mode, code: 209). Board 0 offers eye tracking modes: Default, Human, "
         "Infant (current Default)."},
        {{"boards"}, R"({"fail": {"tobii_research_find_all_eyetrackers": 205}})", 1,
         "tavrel: error: the search for eye trackers failed: The operation timed out. "
         "(tobii_research_find_all_eyetrackers, code: 205)"},
        {{"acquire", "--out", out}, R"({"fail": {"tobii_research_find_all_eyetrackers": 999}})", 1,
         "the search for eye trackers failed: the eye-tracker SDK reported status 999 from "
         "tobii_research_find_all_eyetrackers, a status it gives no description for"},
        {{"acquire", "--out", out}, R"({"trackers": []})", 1, "No eye tracker found, so there is no board 0."},
        {{"acquire", "--out", out}, R"({"trackers": [{"fail": {"tobii_research_subscribe_to_gaze_data": 204}}]})", 1,
         "!!! Cause: Connection to the device failed. (tobii_research_subscribe_to_gaze_data, code: 204)\n"},
        {{"acquire", "--frequency", "60", "--out", out},
         R"({"trackers": [{"fail": {"tobii_research_set_gaze_output_frequency": 999}}]})", 1,
         "tavrel: error: the eye-tracker SDK reported status 999 from tobii_research_set_gaze_output_frequency, a "
         "status it gives no description for. Board 0 offers"},
    };
    // Each refusal must give its exit code and its message.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.sim);
        const ProcessResult r = tavrel(c.args, std::string(c.sim));
        EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        // A refused run leaves the folder empty.
        EXPECT_TRUE(fs::is_empty(folder));
    }
    // Listing boards when none are found is not an error: exit 0, with the message on standard
    // output.
    const ProcessResult none = tavrel({"boards"}, std::string(R"({"trackers": []})"));
    EXPECT_EQ(none.exit_code, 0) << none.err;
    EXPECT_NE(none.out.find("No eye tracker found."), std::string::npos) << none.out;
}

}  // namespace
