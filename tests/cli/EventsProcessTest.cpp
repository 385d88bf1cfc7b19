// What the real plug-in gives a recording of the simulated tracker, read from
// the files as a user reads them: the external signal's events at their exact
// times against the frames and the time anchor; and files beside --out only
// when --out is a file.
#include "ProcessTestSupport.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#if !defined(_WIN32)
#  include <sys/stat.h>
#endif

namespace fs = std::filesystem;
using namespace tavrel::test;

namespace {

const char* const kOneTracker = R"({"seed": 3, "trackers": [{}]})";

class WhatTheFilesSay : public TavrelProcess {};

struct EventRow {
    double onset;
    double value;
    std::string type;
    double stamp_us;
};

std::vector<EventRow> event_rows(const std::string& text)
{
    std::vector<EventRow> rows;
    std::stringstream lines(text);
    std::string line;
    std::getline(lines, line);  // the header
    while (std::getline(lines, line)) {
        const std::vector<std::string> f = split(line, '\t');
        if (f.size() == 5)
            rows.push_back({std::stod(f[0]), std::stod(f[2]), f[3], std::stod(f[4])});
    }
    return rows;
}

TEST_F(WhatTheFilesSay, TheSignalsEventsKeepTheirExactTimesWhichTheFramesAndTheTimeAnchorAgreeWith)
{
    const ProcessResult r = tavrel({"acquire", "--seconds", "4", "--channels", "external_signal,left_x", "--out",
                                    path("run.csv")},
                                   std::string(kOneTracker));
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // The anchor: in the summary and, the same, in the metadata.
    std::smatch shown;
    ASSERT_TRUE(std::regex_search(r.err, shown, std::regex(R"(frame 0 at system time stamp ([0-9]+) us = )"))) << r.err;
    const nlohmann::json m = nlohmann::json::parse(read_file(path("run.json")));
    ASSERT_TRUE(m["time_anchor"]["system_time_stamp_us"].is_number()) << m["time_anchor"];
    const double anchor_us = m["time_anchor"]["system_time_stamp_us"].get<double>();
    EXPECT_NEAR(anchor_us, std::stod(shown[1]), 0.5);

    const std::vector<EventRow> events = event_rows(read_file(path("run_events.tsv")));
    ASSERT_GE(events.size(), 3u) << "the initial value and changes";
    EXPECT_EQ(events[0].type, "initial");
    EXPECT_LT(events[0].onset, 0.0) << "the stream began before frame 0";
    EXPECT_EQ(m["recording"]["events"], events.size());
    for (const EventRow& e : events) {
        EXPECT_NEAR(e.onset, (e.stamp_us - anchor_us) / 1e6, 0.6e-6) << e.stamp_us;
        EXPECT_EQ(e.value, std::floor(e.value)) << "a code is whole";
    }

    // Frame k, at anchor + k ms on the tracker's clock, holds the value of the
    // last event at or before it; frames within the pairing of the two clocks
    // of an event could go either way and are left out.
    const Csv csv = parse_csv(read_file(path("run.csv")));
    ASSERT_EQ(csv.rows.size(), 4000u);
    size_t checked = 0, changes_seen = 0;
    for (size_t k = 0; k < csv.rows.size(); ++k) {
        const double t = anchor_us + 1000.0 * static_cast<double>(k);
        double expected = std::nan("");
        bool near = false;
        for (const EventRow& e : events) {
            near = near || std::fabs(e.stamp_us - t) < 200.0;
            if (e.stamp_us <= t)
                expected = e.value;
        }
        if (near)
            continue;
        ASSERT_EQ(value_of(csv.rows[k][1]), expected) << "frame " << k;
        ++checked;
        changes_seen += k > 0 && csv.rows[k][1] != csv.rows[k - 1][1];
    }
    EXPECT_GT(checked, 3900u);
    EXPECT_GE(changes_seen, 1u) << "the line changed during the recording";
}

#if !defined(_WIN32)
// Metadata beside a device went into its folder (/dev/null.json), and the
// second such run was refused because that file existed.
TEST_F(WhatTheFilesSay, NothingGoesBesideADeviceOrAPipeOnlyWhereMetadataSays)
{
    const bool had[] = {fs::exists("/dev/null.json"), fs::exists("/dev/null_events.tsv")};
    for (int run = 0; run < 2; ++run) {
        const ProcessResult r = tavrel({"acquire", "--seconds", "0.3", "--channels", "gaze,external_signal", "--out",
                                        "/dev/null"},
                                       std::string(kOneTracker));
        EXPECT_EQ(r.exit_code, 0) << "run " << run << ": " << r.err;
        EXPECT_EQ(summary_value(r.err, "metadata"), "") << r.err;
    }
    EXPECT_EQ(fs::exists("/dev/null.json"), had[0]);
    EXPECT_EQ(fs::exists("/dev/null_events.tsv"), had[1]);

    // A pipe: nothing beside it, unless --metadata names a place.
    ASSERT_EQ(mkfifo(path("pipe").c_str(), 0600), 0);
    for (const bool with_metadata : {false, true}) {
        std::thread reader([&] { std::ifstream(path("pipe")).ignore(std::numeric_limits<std::streamsize>::max()); });
        std::vector<std::string> args = {"acquire", "--seconds", "0.3", "--channels", "gaze,external_signal", "--out",
                                         path("pipe")};
        if (with_metadata)
            args.insert(args.end(), {"--metadata", path("meta.json")});
        const ProcessResult r = tavrel(args, std::string(kOneTracker));
        reader.join();
        EXPECT_EQ(r.exit_code, 0) << r.err;
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        const std::vector<std::string> expected =
            with_metadata ? std::vector<std::string>{"meta.json", "meta_events.tsv", "pipe"}
                          : std::vector<std::string>{"pipe"};
        EXPECT_EQ(names, expected);
    }
}
#endif

}  // namespace
