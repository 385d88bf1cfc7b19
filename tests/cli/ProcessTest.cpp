// The built command, run as a process against simulated trackers.
#include "ProcessTestSupport.h"
#include "XmlCheck.h"
#include "tobii_research_sim.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#if !defined(_WIN32)
#  include <csignal>
#endif

namespace fs = std::filesystem;
using tavrel::test::ChildProcess;
using tavrel::test::ProcessResult;
using tavrel::test::run_process;
using tavrel::test::Csv;
using tavrel::test::TavrelProcess;
using tavrel::test::parse_csv;
using tavrel::test::read_file;
using tavrel::test::summary_value;
using tavrel::test::value_of;

namespace {

// A simulator world with an empty tracker list, for commands that must cope with finding no board.
const char* const kNoTracker = R"({"trackers": []})";
const char* const kOneTracker = R"({"seed": 3, "trackers": [{}]})";
// Board 1 offers gaze only, at two frequencies and one mode.
const char* const kTwoTrackers = R"({"trackers": [
    {"serial_number": "SIM-A", "model": "Model A"},
    {"serial_number": "SIM-B", "model": "Model B", "capabilities": 8,
     "gaze_output_frequencies": [60, 120], "gaze_output_frequency": 60, "eye_tracking_modes": ["Default"]}]})";

TEST_F(TavrelProcess, BoardsWithNoTrackerSaysSoAndSucceeds)
{
    // Without trackers, boards still succeeds: it prints the adaptor block but no "Board "
    // heading, and reports the adaptor as not operational.
    const ProcessResult r = tavrel({"boards"}, kNoTracker);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("No eye tracker found."), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Board "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Adaptor tobii (Tobii Pro)"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("operational              no (no eye tracker found"), std::string::npos) << r.out;
}

TEST_F(TavrelProcess, BoardsWithTwoTrackersDescribesEachBoardAndWhatItOffers)
{
    const ProcessResult r = tavrel({"boards"}, kTwoTrackers);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // Output is cut at "Board 1\n" and at the first "Adaptor", so each board's lines are searched
    // only within its own section. Board 1 runs from its heading up to the adaptor block.
    const size_t second = r.out.find("Board 1\n");
    ASSERT_NE(second, std::string::npos) << r.out;
    const std::string board0 = r.out.substr(0, second);
    const std::string board1 = r.out.substr(second, r.out.find("Adaptor") - second);
    EXPECT_NE(board0.find("Board 0\n"), std::string::npos);
    // Board 0 has no capabilities override and lists all three streams. Its constructor line shows
    // its index as a quoted string.
    for (const char* expected : {"serial number            SIM-A", "model                    Model A",
                                 "streams                  gaze, eye openness, external signal",
                                 "constructor              eyetracker('tobii','0')"})
        EXPECT_NE(board0.find(expected), std::string::npos) << expected << "\n" << board0;
    // The trailing "\n" after "gaze" makes it the whole stream list. A longer list would also
    // start with "gaze", and this check rules that out.
    for (const char* expected : {"serial number            SIM-B", "model                    Model B",
                                 "gaze output frequencies  60, 120 Hz (current 60 Hz)",
                                 "eye tracking modes       Default (current Default)",
                                 "streams                  gaze\n", "constructor              eyetracker('tobii','1')"})
        EXPECT_NE(board1.find(expected), std::string::npos) << expected << "\n" << board1;
    // Any working board makes the adaptor report operational.
    EXPECT_NE(r.out.find("operational              yes"), std::string::npos) << r.out;
}

TEST_F(TavrelProcess, BoardsListsEveryBoardButFailsWhenOneCannotBeDescribed)
{
    // The fail map makes the named SDK call return status 204 for BAD-2 only, while OK-1 answers
    // normally.
    const ProcessResult r = tavrel({"boards"}, std::string(R"({"trackers": [{"serial_number": "OK-1"},
        {"serial_number": "BAD-2", "fail": {"tobii_research_get_gaze_output_frequency": 204}}]})"));
    // One board that cannot be described turns the exit code to 1, yet both boards are still
    // printed.
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_NE(r.out.find("serial number            OK-1"), std::string::npos) << r.out;
    // The failure reason sits right after BAD-2's serial line, indented two spaces, and names the
    // SDK call that failed.
    EXPECT_NE(r.out.find("serial number            BAD-2\n  cannot describe this board: "), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("tobii_research_get_gaze_output_frequency"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("not every board could be described"), std::string::npos) << r.err;
}

TEST_F(TavrelProcess, AnSdkOfAnotherMajorVersionIsRefusedByBoardsAndAcquireWithTheReason)
{
    // Picks a major version the build was not made for: 2 gives 1, anything else gives 2.
    const int other = tobii_sim::built_sdk_version().major == 2 ? 1 : 2;
    const std::string world = R"({"sdk_major": )" + std::to_string(other) + "}";
    const std::string built = "built for SDK " + std::to_string(tobii_sim::built_sdk_version().major) + ".x";

    // boards exits 1 and gives the version mismatch both in its listing on stdout and on stderr.
    const ProcessResult boards = tavrel({"boards"}, world);
    EXPECT_EQ(boards.exit_code, 1) << boards.err;
    EXPECT_NE(boards.out.find("No eye tracker used: The eye-tracker SDK library (tobii_research) is version " +
                              std::to_string(other) + "."),
              std::string::npos)
        << boards.out;
    EXPECT_NE(boards.out.find(built), std::string::npos) << boards.out;
    EXPECT_NE(boards.err.find(built), std::string::npos) << boards.err;

    // acquire is refused as well, with the same reason, and must not create its output file.
    const ProcessResult acquire = tavrel({"acquire", "--seconds", "1", "--out", path("gaze.csv")}, world);
    EXPECT_NE(acquire.exit_code, 0);
    EXPECT_NE(acquire.err.find(built), std::string::npos) << acquire.err;
    EXPECT_FALSE(std::filesystem::exists(path("gaze.csv")));
}

TEST_F(TavrelProcess, AcquireForOneSecondAt500HzWritesEvenlySpacedGazeRowsAndAPlot)
{
    // One second at 500 Hz should give 500 rows. The 2 passed to expect_even_rows, like the 10 at
    // 100 Hz and the 1 at 1000 Hz below, matches the sample period in milliseconds.
    const ProcessResult r = tavrel({"acquire", "--seconds", "1", "--rate", "500", "--out", path("gaze.csv"),
                                    "--plot", path("gaze.svg")},
                                   kOneTracker);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // With --out given, nothing goes to stdout; the summary goes to stderr.
    EXPECT_EQ(r.out, "");
    const Csv csv = parse_csv(read_file(path("gaze.csv")));
    EXPECT_EQ(csv.header, (std::vector<std::string>{"time_ms", "left_x", "left_y", "right_x", "right_y"}));
    EXPECT_NEAR(static_cast<double>(csv.rows.size()), 500.0, 2.0);
    expect_even_rows(csv, 2);
    // Columns 1 to 4 are left_x, left_y, right_x and right_y. Every non-NaN value must lie within
    // 0..1. NaN cells are skipped, not counted.
    size_t numbers = 0;
    for (const auto& row : csv.rows)
        for (size_t c = 1; c < row.size(); ++c) {
            const double v = value_of(row[c]);
            if (!std::isnan(v)) {
                EXPECT_TRUE(v >= 0.0 && v <= 1.0) << row[c];
                ++numbers;
            }
        }
    // Each row has four gaze cells, so more than 2 x rows numbers means more than half of all
    // cells carry data.
    EXPECT_GT(numbers, csv.rows.size() * 2);  // mostly gaze, a blink at most
    // The first frame already carries data, not the zeros a channel reads
    // before its first packet.
    ASSERT_FALSE(csv.rows.empty());
    // Joining the two cells' text gives "00" only when both read exactly "0".
    EXPECT_NE(csv.rows[0][1] + csv.rows[0][2], "00") << "first row: " << csv.rows[0][1] << "," << csv.rows[0][2];
    // summary_value picks a labelled figure from the stderr summary. The frame count there must
    // equal the rows actually in the file.
    EXPECT_EQ(summary_value(r.err, "frames written"), std::to_string(csv.rows.size())) << r.err;
    EXPECT_NE(summary_value(r.err, "gaze packets received"), "") << r.err;
    EXPECT_EQ(summary_value(r.err, "frames without fresh data"), "0") << r.err;
    // After a clean finish, no in-progress part file is left in the fixture's folder.
    EXPECT_TRUE(tavrel::test::part_files(folder).empty());

    const std::string svg = read_file(path("gaze.svg"));
    // An empty xml_problem result means the SVG parsed as well-formed XML.
    EXPECT_EQ(tavrel::test::xml_problem(svg), "");
    EXPECT_NE(svg.find("<svg xmlns=\"http://www.w3.org/2000/svg\""), std::string::npos);
    EXPECT_NE(svg.find("Horizontal gaze position over time"), std::string::npos);
}

TEST_F(TavrelProcess, AcquireToStandardOutputAppliesOffsetAndScaleAndPrintsCodesWhole)
{
    // No --out is given, so the CSV is written to stdout, and 0.3 s at 100 Hz is exactly 30 rows.
    // The spec "left_validity:-3:10" gives that channel an offset and a scale; the other three use
    // their raw values.
    const ProcessResult r = tavrel({"acquire", "--seconds", "0.3", "--rate", "100", "--channels",
                                    "left_validity:-3:10,right_validity,external_signal,right_pupil"},
                                   kOneTracker);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const Csv csv = parse_csv(r.out);
    EXPECT_EQ(csv.header, (std::vector<std::string>{"time_ms", "left_validity", "right_validity", "external_signal",
                                                    "right_pupil"}));
    EXPECT_EQ(csv.rows.size(), 30u);
    expect_even_rows(csv, 10);
    for (const auto& row : csv.rows) {
        ASSERT_EQ(row.size(), 5u);
        EXPECT_TRUE(row[1] == "30" || row[1] == "40") << row[1];  // (code + 3) x 10 for codes 0 and 1
        EXPECT_TRUE(row[2] == "0" || row[2] == "1") << row[2];
        const double signal = value_of(row[3]);
        // The external signal must be a non-negative integer printed with no decimal point or
        // exponent, so codes stay whole numbers in the CSV.
        EXPECT_TRUE(signal >= 0 && std::floor(signal) == signal && row[3].find_first_of(".e") == std::string::npos)
            << row[3];
        const double pupil = value_of(row[4]);
        // Pupil values are NaN when missing and otherwise must fall between 0.5 and 10.
        EXPECT_TRUE(std::isnan(pupil) || (pupil > 0.5 && pupil < 10)) << row[4];
    }
}

TEST_F(TavrelProcess, WatchPrintsTheLatestValuesUntilItsTimeIsUp)
{
    // watch prints a line at intervals for half a second. Each line must name both requested
    // channels with spaces around them.
    const ProcessResult r = tavrel({"watch", "--seconds", "0.5", "--channels", "left_x,left_validity"}, kOneTracker);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::stringstream lines(r.out);
    std::string line;
    size_t count = 0;
    while (std::getline(lines, line)) {
        ++count;
        EXPECT_NE(line.find(" left_x "), std::string::npos) << line;
        EXPECT_NE(line.find(" left_validity "), std::string::npos) << line;
    }
    // At least 3 lines within 0.5 s.
    EXPECT_GE(count, 3u) << r.out;
}

TEST_F(TavrelProcess, AStopSignalMidRecordingStillGivesACompleteCsv)
{
#if defined(_WIN32)
    GTEST_SKIP() << "Windows has no SIGTERM, and Ctrl-C reaches another process only through a console it "
                    "shares with the sender (GenerateConsoleCtrlEvent), which a test run under CTest does not have.";
#else
    // Each expected code is 128 plus the signal number: SIGINT 2 gives 130 and SIGTERM 15 gives
    // 143. signalled must stay false, so the command catches the signal and exits with that code
    // itself.
    const struct {
        int signal_number;
        int exit_code;
        const char* reason;
    } cases[] = {{SIGINT, 130, "stopped by Ctrl-C"}, {SIGTERM, 143, "stopped by SIGTERM"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        const std::string out = path("until-stopped.csv");
        // With --seconds 0, the test expects acquire to keep recording until the signal arrives.
        // --force lets the second case overwrite the first case's file.
        ChildProcess child(command(), {"acquire", "--seconds", "0", "--rate", "1000", "--out", out, "--force"},
                           kOneTracker);
        // Wait until rows arrive in the file being written.
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        std::error_code ec;
        // True once exactly one part file exists in the fixture's folder and holds more than 200
        // bytes, that is, rows past the header.
        const auto rows_arrived = [&] {
            const auto parts = tavrel::test::part_files(folder);
            return parts.size() == 1 && fs::file_size(parts[0], ec) > 200;
        };
        // Polls every 20 ms for up to 60 s. The extra 200 ms at 1000 Hz adds about 200 rows, which
        // clears the more-than-100 check below.
        while (!rows_arrived() && std::chrono::steady_clock::now() < give_up)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        child.send_signal(c.signal_number);
        // Uses the default 120 s timeout.
        const ProcessResult r = child.wait();
        EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
        EXPECT_FALSE(r.signalled);
        EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
        // No part file may remain after the stop.
        EXPECT_TRUE(tavrel::test::part_files(folder).empty());
        const std::string text = read_file(out);
        const Csv csv = parse_csv(text);
        // The file must end in a newline, so the last row was written completely.
        EXPECT_TRUE(csv.ends_with_newline);
        EXPECT_EQ(csv.header.size(), 5u);
        EXPECT_GT(csv.rows.size(), 100u);
        expect_even_rows(csv, 1);
        EXPECT_EQ(summary_value(r.err, "frames written"), std::to_string(csv.rows.size())) << r.err;
    }
#endif
}

// A tracker that needs a licence for gaze: without it the recording is
// refused with the SDK's status, a wrong licence is refused in words, the
// right one lets the recording run; `license apply` reports every file.
TEST_F(TavrelProcess, ALicensedStreamRecordsOnlyWithItsLicenceAndEachFilesVerdictIsShown)
{
    // The simulated tracker needs the key "lab-key" for the gaze stream. right.lic holds exactly
    // that key, and wrong.lic holds a longer text.
    const char* const sim = R"({"trackers": [{"license_required": {"key": "lab-key", "streams": ["gaze"]}}]})";
    const std::string right = path("right.lic"), wrong = path("wrong.lic"), out = path("licensed.csv");
    std::ofstream(right, std::ios::binary) << "lab-key";
    std::ofstream(wrong, std::ios::binary) << "lab-key-2";
    const std::string refused = ": refused: it is not a valid licence for this tracker (tampered).";
    // Expected results, in order: without a licence, status 201; the wrong file, refused; the
    // right file, recording. license apply with both files refuses one of two and exits 1, and
    // with the right file alone exits 0.
    const struct {
        std::vector<std::string> args;
        int exit_code;
        std::vector<std::string> messages;
    } cases[] = {
        {{"acquire", "--seconds", "0.2", "--out", out, "--force"}, 1,
         {"Failed to connect", "the tracker needs a licence for this stream: apply one with --license FILE or tavrel "
                               "license apply (status 201 from tobii_research_subscribe_to_gaze_data)"}},
        {{"acquire", "--seconds", "0.2", "--out", out, "--force", "--license", wrong}, 1,
         {"Licence " + wrong + " on board 0" + refused, "a licence was refused by board 0; nothing was recorded"}},
        {{"acquire", "--seconds", "0.2", "--out", out, "--force", "--license", right}, 0,
         {"Licence " + right + " on board 0: accepted.", "frames written"}},
        {{"license", "apply", wrong, right}, 1,
         {"Licence " + wrong + " on board 0" + refused, "Licence " + right + " on board 0: accepted.",
          "1 of 2 licence files were refused by board 0"}},
        {{"license", "apply", right}, 0, {"Licence " + right + " on board 0: accepted."}},
    };
    for (const auto& c : cases) {
        std::string shown;
        // The joined args label the trace, so a failure names its case.
        for (const std::string& a : c.args)
            shown += a + " ";
        SCOPED_TRACE(shown);
        // Each case starts the command anew against the same simulator text.
        const ProcessResult r = tavrel(c.args, std::string(sim));
        EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
        for (const std::string& message : c.messages)
            EXPECT_NE(r.err.find(message), std::string::npos) << message << " in:\n" << r.err;
    }
}

TEST_F(TavrelProcess, BadInputGivesItsExitCodeAndMessageAndLeavesNoFile)
{
    // out must never come into being; this is checked after every case.
    const std::string out = path("never.csv");
    const std::string empty_file = path("empty.bin");
    // A zero-byte file, for the "is empty" messages of calibration apply and license apply.
    std::ofstream(empty_file).close();
    const std::string garbage_file = path("garbage.cal");
    std::ofstream(garbage_file) << "garbage!";
    // This path is never created, so loading the plug-in from it fails.
    const std::string no_plugin = path("no-such-plugin.so");
    // Capabilities 8 leaves gaze as the only stream, which makes the eye openness request fail.
    const char* const gaze_only = R"({"trackers": [{"capabilities": 8}]})";
    // Subscribing to gaze returns status 204, so connecting fails.
    const char* const refuses_gaze = R"({"trackers": [{"fail": {"tobii_research_subscribe_to_gaze_data": 204}}]})";
    // Usage errors exit 2. Failures at run time or with files exit 1. Usage cases that also pass
    // no_plugin still get 2, while the bare no_plugin case gets 1. So channel and option checks
    // are reported before any plug-in load is tried.
    const struct {
        std::vector<std::string> args;
        const char* sim;
        int exit_code;
        std::string message;
    } cases[] = {
        // Usage errors; a plug-in that cannot be loaded shows that nothing was loaded.
        {{}, kOneTracker, 2, "a command is required"},
        {{"frobnicate"}, kOneTracker, 2, "frobnicate"},
        {{"calibration", "load", "x.bin"}, kOneTracker, 2, "load"},
        {{"calibration"}, kOneTracker, 2, "save or apply"},
        {{"license"}, kOneTracker, 2, "license needs a command: apply"},
        {{"license", "aply", "x.lic"}, kOneTracker, 2, "did you mean \"apply\""},
        {{"acquire", "--license", path("missing.lic"), "--out", out}, kOneTracker, 2, "missing.lic"},
        {{"acquire", "--bogus", "--out", out}, kOneTracker, 2, "--bogus"},
        {{"acquire", "--rate", "-5", "--out", out}, kOneTracker, 2, "--rate"},
        {{"acquire", "--channels", "left_eye", "--out", out, "--plugin", no_plugin}, kOneTracker, 2,
         "unknown channel \"left_eye\""},
        {{"acquire", "--channels", "left_x:1", "--out", out, "--plugin", no_plugin}, kOneTracker, 2,
         "malformed channel \"left_x:1\""},
        {{"acquire", "--channels", "validity", "--plot", path("p.svg"), "--out", out, "--plugin", no_plugin},
         kOneTracker, 2, "--plot"},
        {{"acquire", "--secs", "5", "--out", out}, kOneTracker, 2, "unknown option --secs for acquire; did you mean --seconds?"},
        {{"calibration", "apply", path("missing.bin")}, kOneTracker, 2, "missing.bin"},
        // The plug-in's own messages.
        {{"acquire", "--board", "5", "--out", out}, kTwoTrackers, 1,
         "There is no board 5. The boards are 0 (SIM-A), 1 (SIM-B)"},
        {{"acquire", "--rate", "300", "--out", out}, kOneTracker, 1,
         "The sample rate of this device has to be a divisor of 1000."},
        {{"acquire", "--frequency", "77", "--out", out}, kOneTracker, 1, "tobii_research_set_gaze_output_frequency"},
        {{"acquire", "--mode", "Sleepy", "--out", out}, kOneTracker, 1, "tobii_research_set_eye_tracking_mode"},
        {{"acquire", "--channels", "left_x,left_openness", "--out", out}, gaze_only, 1,
         "does not support eye openness data collection. Board 0 offers the streams: gaze."},
        {{"acquire", "--out", out}, refuses_gaze, 1, "Failed to connect"},
        // Files.
        {{"acquire", "--out", out, "--plugin", no_plugin}, kOneTracker, 1, "cannot load the plug-in " + no_plugin},
        {{"acquire", "--out", path("no-folder/x.csv"), "--plugin", no_plugin}, kOneTracker, 1,
         "cannot write " + path("no-folder/x.csv")},
        {{"calibration", "apply", empty_file}, kOneTracker, 1, "is empty"},
        {{"calibration", "apply", garbage_file}, kOneTracker, 1,
         "board 0 refused the calibration data in " + garbage_file + " (8 bytes): An invalid parameter"},
        {{"calibration", "save", garbage_file}, kOneTracker, 1, garbage_file + " already exists; give --force"},
        {{"license", "apply", empty_file}, kOneTracker, 1, "the licence file " + empty_file + " is empty"},
    };
    for (const auto& c : cases) {
        std::string shown;
        for (const std::string& a : c.args)
            shown += a + " ";
        SCOPED_TRACE(shown);
        // c.sim is a C string, converted here for the fixture's call.
        const ProcessResult r = tavrel(c.args, std::string(c.sim));
        EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(out));
        // Whatever failed, no part file is left behind.
        EXPECT_TRUE(tavrel::test::part_files(folder).empty());
    }
}

TEST_F(TavrelProcess, HelpAndVersionSucceedOnEveryCommand)
{
    // Each case gives the arguments and a fragment that their stdout must contain.
    const struct {
        std::vector<std::string> args;
        const char* expected;
    } cases[] = {
        {{"--version"}, "tavrel 1.0.0"},
        {{"--help"}, "Exit codes:"},
        {{"boards", "--help"}, "--plugin"},
        {{"acquire", "--help"}, "--channels"},
        {{"acquire", "--help"}, "the metadata and events files, a BIDS"},  // --force as the README gives it
        {{"watch", "--help"}, "--seconds"},
        {{"calibration", "--help"}, "save"},
        {{"calibration", "apply", "--help"}, "FILE"},
    };
    for (const auto& c : cases) {
        // Only the first argument labels the trace, so the two acquire --help rows share one
        // label.
        SCOPED_TRACE(c.args[0]);
        const ProcessResult r = tavrel(c.args, std::string(kNoTracker));
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_NE(r.out.find(c.expected), std::string::npos) << r.out;
    }
    // Regression: every command's help listed exit code 3, which only acquire and watch can give.
    const std::vector<std::vector<std::string>> plain = {
        {"boards", "--help"}, {"calibration", "--help"}, {"calibration", "save", "--help"},
        {"calibration", "apply", "--help"}, {"license", "--help"}, {"license", "apply", "--help"}};
    for (const std::vector<std::string>& args : plain) {
        const ProcessResult r = tavrel(args, std::string(kNoTracker));
        EXPECT_NE(r.out.find("Exit codes:"), std::string::npos) << args[0] << " " << args[1] << ":\n" << r.out;
        // A line starting "  3 " would list exit code 3 in that section.
        EXPECT_EQ(r.out.find("\n  3 "), std::string::npos) << args[0] << " " << args[1] << ":\n" << r.out;
    }
    // watch help must describe losing the connection while watching.
    const ProcessResult watch = tavrel({"watch", "--help"}, std::string(kNoTracker));
    EXPECT_NE(watch.out.find("connection was lost while watching"), std::string::npos) << watch.out;
}

// The README's calibration example, as written: a simulated tracker had no
// calibration, so `save` wrote an empty file. Now it writes the tracker's own
// data, and `apply` and `acquire --calibration` take the file back.
TEST_F(TavrelProcess, CalibrationSaveWritesTheTrackersOwnDataAndApplyTakesItBack)
{
    // The saved file must hold exactly the simulator's initial calibration bytes for seed 3 and
    // board 0. The stderr message must give their count.
    const ProcessResult saved = tavrel({"calibration", "save", path("lab.cal"), "--board", "0"}, kOneTracker);
    EXPECT_EQ(saved.exit_code, 0) << saved.err;
    const std::vector<uint8_t> expected = tobii_sim::initial_calibration_data(3, 0);  // kOneTracker's seed
    const std::string on_disk = read_file(path("lab.cal"));
    EXPECT_EQ(on_disk, std::string(expected.begin(), expected.end()));
    EXPECT_NE(saved.err.find("Saved " + std::to_string(expected.size()) + " bytes of calibration data from board 0"),
              std::string::npos)
        << saved.err;

    // Applying the same file reports the same byte count.
    const ProcessResult applied = tavrel({"calibration", "apply", path("lab.cal"), "--board", "0"}, kOneTracker);
    EXPECT_EQ(applied.exit_code, 0) << applied.err;
    EXPECT_NE(applied.err.find("Applied " + std::to_string(expected.size()) + " bytes"), std::string::npos)
        << applied.err;

    // acquire --calibration takes the saved file and records 0.2 s to run1.csv.
    const ProcessResult recorded = tavrel({"acquire", "--calibration", path("lab.cal"), "--seconds", "0.2", "--out",
                                           path("run1.csv")},
                                          kOneTracker);
    EXPECT_EQ(recorded.exit_code, 0) << recorded.err;
    EXPECT_TRUE(fs::exists(path("run1.csv")));
}

TEST_F(TavrelProcess, CalibrationSaveOfAnUncalibratedTrackerWritesAnEmptyFileAndSaysSo)
{
    // An uncalibrated tracker still gets a file, of zero bytes. The exit code is 0 and stderr says
    // no data was held.
    const ProcessResult saved = tavrel({"calibration", "save", path("fresh.bin")},
                                       std::string(R"({"trackers": [{"calibrated": false}]})"));
    EXPECT_EQ(saved.exit_code, 0) << saved.err;
    EXPECT_TRUE(fs::exists(path("fresh.bin")));
    EXPECT_EQ(fs::file_size(path("fresh.bin")), 0u);
    EXPECT_NE(saved.err.find("holds no calibration data"), std::string::npos) << saved.err;
}

}  // namespace
