// The built command recording tracker samples (--samples tracker) from a
// simulated tracker at 60, 600 and 1200 Hz: every format holds one row per
// gaze packet the summary counts, stamped with strictly increasing system time
// stamps, and reads back whole in its own reader (libxdf, bids-validator);
// pixel units and the screen's geometry reach the BIDS sidecars.
#include "FormatReaders.h"
#include "ProcessRunner.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <xdf.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using nlohmann::json;
using tavrel::test::ProcessResult;

namespace {

// The configuration handed to each run: one tracker with default settings and a fixed seed.
const char* const kOneTracker = R"({"seed": 9, "trackers": [{}]})";

// The parameter is the tracker frequency in Hz, which sets both the `--frequency` argument and the
// expected rate in every format.
class TrackerSamplesProcess : public testing::TestWithParam<int> {
protected:
    void SetUp() override { folder = tavrel::test::fresh_folder("tavrel-tracker-samples"); }
    void TearDown() override
    {
        std::error_code ec;
        // The output folder is kept after a failure so its files can be examined; the error_code
        // overload keeps a failed removal from throwing.
        if (!HasFailure())
            fs::remove_all(folder, ec);
    }
    std::string path(const std::string& name) const { return (fs::path(folder) / name).string(); }

    // Records one second of tracker samples at the test's frequency; the
    // summary's count of gaze packets, which every format must hold.
    size_t record(std::vector<std::string> args)
    {
        // The shared acquire arguments go in front, so the caller's own options follow them on the
        // command line.
        args.insert(args.begin(), {"acquire", "--samples", "tracker", "--seconds", "1", "--frequency",
                                   std::to_string(GetParam())});
        const ProcessResult r = tavrel::test::run_process(
            (fs::path(tavrel::test::executable_folder()) / TAVREL_CLI_FILE).string(), args, kOneTracker);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        std::smatch m;
        // The count comes from the summary on standard error; when it is missing, 0 is returned
        // and the callers' size checks then fail visibly.
        const bool counted = std::regex_search(r.err, m, std::regex("gaze packets received +([0-9]+)"));
        EXPECT_TRUE(counted) << r.err;
        EXPECT_NE(r.err.find("packets dropped            0"), std::string::npos) << r.err;
        const size_t packets = counted ? std::stoul(m[1].str()) : 0;
        // Nothing went missing on the way: about the tracker's rate.
        EXPECT_GE(static_cast<double>(packets), 0.95 * GetParam() - 2) << r.err;
        return packets;
    }

    // Stamps must rise strictly, so two equal stamps fail. The ASSERT returns only from this
    // helper and stops at the first offending row.
    static void expect_increasing(const std::vector<double>& stamps, const char* what)
    {
        for (size_t i = 1; i < stamps.size(); ++i)
            ASSERT_GT(stamps[i], stamps[i - 1]) << what << " row " << i;
    }

    std::string folder;
};

TEST_P(TrackerSamplesProcess, Csv_HoldsARowWithEveryColumnPerPacket)
{
    const size_t packets = record({"--channels", "gaze,openness", "--out", path("run.csv")});
    const auto table = tavrel::test::split_table(tavrel::test::read_text_file(path("run.csv")), ',');
    // There is one header row and then exactly one row per counted packet.
    ASSERT_EQ(table.size(), packets + 1);
    EXPECT_EQ(table[0].size(), 30u);
    EXPECT_EQ(table[0][0], "system_time_stamp");
    std::vector<double> stamps;
    for (size_t i = 1; i < table.size(); ++i)
        stamps.push_back(tavrel::test::number_of(table[i][0]));
    expect_increasing(stamps, "csv");
    const json m = json::parse(tavrel::test::read_text_file(path("run.json")));
    EXPECT_EQ(m["samples"], "tracker");
    EXPECT_EQ(m["recording"]["tracker_samples"].get<size_t>(), packets);
    // The metadata must report the nominal tracker rate exactly, not a rate measured from the
    // stamps.
    EXPECT_EQ(m["sample_rate_hz"].get<double>(), GetParam());
    EXPECT_EQ(m["screen"]["display_area"]["width_mm"].get<double>(), 527.0);
}

TEST_P(TrackerSamplesProcess, Xdf_HoldsEverySampleAtItsOwnTimeStamp_AtTheTrackersNominalRate)
{
    const size_t packets = record({"--format", "xdf", "--out", path("run.xdf")});
    Xdf xdf;
    // load_xdf returns 0 when the file was read whole.
    ASSERT_EQ(xdf.load_xdf(path("run.xdf")), 0);
    ASSERT_GE(xdf.streams.size(), 1u);
    EXPECT_EQ(xdf.streams[0].time_stamps.size(), packets);
    EXPECT_EQ(xdf.streams[0].info.nominal_srate, GetParam());
    // With the default channels, the stream carries 25 channels.
    EXPECT_EQ(xdf.streams[0].info.channel_count, 25);
    expect_increasing(xdf.streams[0].time_stamps, "xdf");
}

TEST_P(TrackerSamplesProcess, Bids_IsValid_WithTheTrackersRateTheScreenInPixelsAndTheEvents)
{
    const size_t packets = record({"--format", "bids", "--out", path("ds"), "--subject", "01", "--task", "rest",
                                   "--screen", "1920x1080", "--units", "pixels", "--screen-distance", "650",
                                   "--channels", "gaze,external_signal"});
    // The events come with tracker samples too (no column holds the signal).
    EXPECT_TRUE(fs::exists(path("ds/sub-01/beh/sub-01_task-rest_events.tsv")));
    // The validator checks the whole dataset folder, so any error in any file of the dataset fails
    // the test.
    const auto report = tavrel::test::run_bids_validator(path("ds"));
    EXPECT_EQ(report.errors, 0u) << report.error_text;
    // Each eye gets its own physio recording, with a JSON sidecar and a gzipped TSV.
    for (const char* eye : {"eye1", "eye2"}) {
        const std::string stem = path("ds/sub-01/beh/sub-01_task-rest_recording-") + eye + "_physio";
        const json sidecar = json::parse(tavrel::test::read_text_file(stem + ".json"));
        EXPECT_EQ(sidecar["SamplingFrequency"].get<double>(), GetParam());
        EXPECT_EQ(sidecar["SampleCoordinateUnits"], "pixel");
        EXPECT_EQ(sidecar["ScreenResolution"], json::array({1920, 1080}));
        // ScreenSize is in metres: the 527 mm display-area width shown in the CSV metadata becomes
        // 0.527.
        EXPECT_NEAR(sidecar["ScreenSize"][0].get<double>(), 0.527, 1e-6);
        EXPECT_NEAR(sidecar["ScreenSize"][1].get<double>(), 0.296, 1e-6);
        EXPECT_NEAR(sidecar["ScreenDistance"].get<double>(), 0.65, 1e-9);
        EXPECT_EQ(sidecar["x_coordinate"]["Units"], "pixel");
        EXPECT_EQ(sidecar["gaze_z"]["Units"], "mm");
        const auto table = tavrel::test::split_table(tavrel::test::gunzip(stem + ".tsv.gz"), '\t');
        // The gzipped table has no header row, so its row count equals the packet count.
        ASSERT_EQ(table.size(), packets) << eye;
        std::vector<double> stamps;
        size_t on_screen = 0;
        for (const auto& row : table) {
            stamps.push_back(tavrel::test::number_of(row[0]));
            const double x = tavrel::test::number_of(row[2]), y = tavrel::test::number_of(row[3]);
            // A row counts only when x and y lie inside 1920 × 1080 and are not both at most 1.
            // For example, x = 0.5 and y = 0.4 still look like normalized values and do not count.
            on_screen += x >= 0 && x <= 1920 && y >= 0 && y <= 1080 && (x > 1 || y > 1);
        }
        expect_increasing(stamps, eye);
        EXPECT_GT(on_screen, packets / 2) << "pixel positions";
    }
}

// Each test runs once for each of the three rates.
INSTANTIATE_TEST_SUITE_P(TrackerFrequencies, TrackerSamplesProcess, testing::Values(60, 600, 1200));

}  // namespace
