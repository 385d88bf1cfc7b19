// The built command writing each format against a simulated tracker: a
// recording stopped by Ctrl-C still leaves every file of its format complete,
// valid to its own reader, and in agreement with the metadata.
#include "FormatReaders.h"
#include "ProcessRunner.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <xdf.h>

#include <chrono>
#include <cstdint>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using nlohmann::json;
using tavrel::test::ChildProcess;
using tavrel::test::ProcessResult;

namespace {

// The simulated tracker setup passed on standard input: a fixed seed and one tracker given no
// settings of its own.
const char* const kOneTracker = R"({"seed": 5, "trackers": [{}]})";

// Each test gets a fresh folder; it is removed only when the test passed, so a failed run's files
// stay for inspection.
class FormatProcess : public testing::Test {
protected:
    void SetUp() override { folder = tavrel::test::fresh_folder("tavrel-format-process"); }
    void TearDown() override
    {
        // The error code swallows a failed removal, so cleanup never fails a passed test.
        std::error_code ec;
        if (!HasFailure())
            fs::remove_all(folder, ec);
    }
    static std::string command()
    {
        // The command under test is the built CLI in the test binary's own folder.
        return (fs::path(tavrel::test::executable_folder()) / TAVREL_CLI_FILE).string();
    }
    std::string path(const std::string& name) const { return (fs::path(folder) / name).string(); }

    // Starts a recording until stopped, waits until the temporary file of
    // `growing` holds `bytes` or more, and 1.5 s more have passed, then sends
    // Ctrl-C.
    ProcessResult record_until_ctrl_c(std::vector<std::string> args, const std::string& growing, uintmax_t bytes)
    {
        // Inserted at the front so the caller's arguments come after these; --seconds 0 records
        // until stopped, and the plot lets each test check it is still written after Ctrl-C.
        args.insert(args.begin(), {"acquire", "--seconds", "0", "--rate", "250", "--channels",
                                   "gaze,pupil,validity,external_signal", "--plot", path("plot.svg")});
        ChildProcess child(command(), args, kOneTracker);
        // The 60 s limit means a file that never grows still gets Ctrl-C, so the checks fail
        // instead of the test hanging.
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        // No temporary file yet gives -1, which is below any threshold; with bytes 0 the loop
        // therefore waits only until the temporary file exists.
        while (staged_size(growing) < static_cast<intmax_t>(bytes) && std::chrono::steady_clock::now() < give_up)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // The extra 1.5 s lets the recording go on past the threshold before it is stopped.
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        child.send_signal(SIGINT);
        return child.wait();
    }

    // The size of the temporary file ("<path>.<random>.part") that stands for
    // `target` while it is written, or -1 while there is none.
    static intmax_t staged_size(const std::string& target)
    {
        const fs::path t(target);
        // With the trailing dot, "run.csv." matches "run.csv.x7.part" but not "run.csvx.x7.part".
        const std::string prefix = t.filename().string() + ".";
        std::error_code ec;
        // With the error code, a parent folder that does not exist yet, such as the BIDS subject
        // folder early on, yields no entries and so -1.
        for (const auto& entry : fs::directory_iterator(t.parent_path(), ec)) {
            const std::string name = entry.path().filename().string();
            // The first matching file is returned; if it vanishes before it is sized, file_size
            // reports uintmax_t(-1), which casts back to -1.
            if (name.rfind(prefix, 0) == 0 && entry.path().extension() == ".part")
                return static_cast<intmax_t>(fs::file_size(entry.path(), ec));
        }
        return -1;
    }

    // Nothing is left under a temporary name.
    void expect_no_part_files()
    {
        // The search is recursive so that BIDS subfolders are checked as well.
        for (const auto& entry : fs::recursive_directory_iterator(folder))
            EXPECT_NE(entry.path().extension(), ".part") << entry.path();
    }

    static json metadata(const std::string& file)
    {
        // With exceptions off, bad or missing JSON gives a discarded value, which
        // expect_stopped_by_ctrl_c checks before anything is read.
        return json::parse(tavrel::test::read_text_file(file), nullptr, false);
    }

    static void expect_stopped_by_ctrl_c(const ProcessResult& r, const json& m)
    {
        // 130 is 128 plus SIGINT's number 2, the usual exit status of a run ended by Ctrl-C.
        EXPECT_EQ(r.exit_code, 130) << r.err;
        EXPECT_NE(r.err.find("stopped by Ctrl-C"), std::string::npos) << r.err;
        ASSERT_FALSE(m.is_discarded());
        EXPECT_EQ(m["recording"]["ended"], "stopped by Ctrl-C");
        EXPECT_GT(m["recording"]["frames"].get<double>(), 0.0);
        EXPECT_EQ(m["sample_rate_hz"], 250.0);
        EXPECT_EQ(m["board"]["serial_number"].is_string(), true);
        EXPECT_EQ(m["columns"].size(), 9u);
    }

    std::string folder;
};

TEST_F(FormatProcess, CtrlCLeavesACompleteCsvWithItsMetadataAndEvents)
{
    // Waits until the temporary file of run.csv holds 200 bytes.
    const ProcessResult r = record_until_ctrl_c({"--out", path("run.csv")}, path("run.csv"), 200);
    const json m = metadata(path("run.json"));
    expect_stopped_by_ctrl_c(r, m);
    const auto rows = tavrel::test::split_table(tavrel::test::read_text_file(path("run.csv")), ',');
    ASSERT_FALSE(rows.empty());
    // The first row is the header, so the data rows must equal the frames the metadata reports.
    EXPECT_EQ(rows.size() - 1, m["recording"]["frames"].get<size_t>());
    for (size_t i = 1; i < rows.size(); ++i)
        ASSERT_EQ(rows[i].size(), 10u) << "row " << i;
    const auto events = tavrel::test::split_table(tavrel::test::read_text_file(path("run_events.tsv")), '\t');
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events[0], (std::vector<std::string>{"onset", "duration", "value", "type", "system_time_stamp"}));
    // The events file's header is excluded in the same way before it is compared with the
    // metadata's event count.
    EXPECT_EQ(events.size() - 1, m["recording"]["events"].get<size_t>());
    EXPECT_TRUE(fs::exists(path("plot.svg")));
    // After Ctrl-C every file must have been moved to its final name.
    expect_no_part_files();
}

TEST_F(FormatProcess, CtrlCLeavesAValidBidsDataset)
{
    const ProcessResult r = record_until_ctrl_c(
        {"--format", "bids", "--out", path("ds"), "--subject", "07", "--task", "calib", "--run", "1"},
        // A compressed file grows in large steps: its existence has to do.
        path("ds/sub-07/beh/sub-07_task-calib_run-1_recording-eye1_physio.tsv.gz"), 0);
    // The stem shared by the physio files, their sidecars and the metadata for subject 07, task
    // calib, run 1.
    const std::string stem = path("ds/sub-07/beh/sub-07_task-calib_run-1_");
    const json m = metadata(stem + "tavrel.json");
    expect_stopped_by_ctrl_c(r, m);
    const auto report = tavrel::test::run_bids_validator(path("ds"));
    EXPECT_EQ(report.exit_code, 0);
    EXPECT_EQ(report.errors, 0u) << report.error_text;
    for (const char* eye : {"recording-eye1", "recording-eye2"}) {
        const auto rows = tavrel::test::split_table(tavrel::test::gunzip(stem + eye + "_physio.tsv.gz"), '\t');
        // The gunzipped physio rows are compared with the frames directly, with no header row
        // subtracted.
        EXPECT_EQ(rows.size(), m["recording"]["frames"].get<size_t>()) << eye;
        const json sidecar = metadata(stem + eye + "_physio.json");
        for (size_t i = 0; i < rows.size(); ++i)
            ASSERT_EQ(rows[i].size(), sidecar["Columns"].size()) << eye << " row " << i;
    }
    EXPECT_TRUE(fs::exists(path("plot.svg")));
    expect_no_part_files();
}

TEST_F(FormatProcess, CtrlCLeavesAnXdfFileThatLibxdfReadsWhole)
{
    const ProcessResult r = record_until_ctrl_c({"--format", "xdf", "--out", path("run.xdf")}, path("run.xdf"), 5000);
    const json m = metadata(path("run.json"));
    expect_stopped_by_ctrl_c(r, m);
    Xdf xdf;
    ASSERT_EQ(xdf.load_xdf(path("run.xdf")), 0);
    ASSERT_EQ(xdf.streams.size(), 2u);
    const size_t frames = m["recording"]["frames"].get<size_t>();
    EXPECT_EQ(xdf.streams[0].time_stamps.size(), frames);
    // Both the time stamps libxdf read and the sample count in the stream's footer must match the
    // metadata.
    EXPECT_EQ(static_cast<size_t>(xdf.streams[0].info.sample_count), frames);
    EXPECT_EQ(xdf.streams[0].info.nominal_srate, 250.0);
    // The number of events libxdf collected must equal the metadata's event count.
    EXPECT_EQ(xdf.eventMap.size(), m["recording"]["events"].get<size_t>());
    // Evenly spaced frames: 4 ms apart on the tracker's clock.
    for (size_t i = 1; i < xdf.streams[0].time_stamps.size(); ++i)
        ASSERT_NEAR(xdf.streams[0].time_stamps[i] - xdf.streams[0].time_stamps[i - 1], 0.004, 1e-9) << i;
    EXPECT_TRUE(fs::exists(path("plot.svg")));
    expect_no_part_files();
}

}  // namespace
