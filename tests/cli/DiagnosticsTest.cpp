// The command's own words for failures, stream gaps and its live display.
#include "host/Diagnostics.h"
#include "host/LiveLines.h"
#include "recording/RecordingSummary.h"
#include "recording/StreamHealth.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

using namespace tavrel::cli;

namespace {

// NaN stands for an unknown packet count or age.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Only a message whose text before "(function, code: N)" is empty gets reworded, naming the
// function and the code. A message that has text, or that lacks the pattern altogether, comes back
// unchanged.
TEST(WordedStatus, AStatusWithoutTextIsWordedAndOthersAreKept)
{
    EXPECT_EQ(worded_status(" (tobii_research_subscribe_to_gaze_data, code: 999)"),
              "the eye-tracker SDK reported status 999 from tobii_research_subscribe_to_gaze_data, a status it "
              "gives no description for");
    const std::string described = "Connection to the device failed. (tobii_research_get_eyetracker, code: 204)";
    EXPECT_EQ(worded_status(described), described);
    EXPECT_EQ(worded_status("Failed to connect M (S)!!!"), "Failed to connect M (S)!!!");
}

// A misspelling or an abbreviation gets the nearest command. A word too far from all of them, or
// too short to judge like "x", gets an empty string.
TEST(NearestWord, SuggestsTheCommandMeantAndNothingForAnotherWord)
{
    const std::vector<std::string> commands = {"boards", "acquire", "watch", "calibration"};
    EXPECT_EQ(nearest_word("aquire", commands), "acquire");
    EXPECT_EQ(nearest_word("board", commands), "boards");
    EXPECT_EQ(nearest_word("calbration", commands), "calibration");
    EXPECT_EQ(nearest_word("frobnicate", commands), "");
    EXPECT_EQ(nearest_word("x", commands), "");
    EXPECT_EQ(nearest_word("acq", commands), "acquire");  // an abbreviation
    EXPECT_EQ(nearest_word("secs", {"seconds", "session", "subject"}), "seconds");
}

// Each line must fit within the width, and every item must appear somewhere across the lines, at
// widths of 40, 79 and 300 columns.
TEST(FitToWidth, EveryLineFitsAndNoItemIsLost)
{
    std::vector<std::string> items;
    for (int i = 0; i < 11; ++i)
        items.push_back("channel_" + std::to_string(i) + " 0.12345");
    for (size_t width : {40u, 79u, 300u}) {
        SCOPED_TRACE(width);
        const std::vector<std::string> lines = fit_to_width("    3.2 s", items, width);
        std::string all;
        for (const std::string& line : lines) {
            EXPECT_LE(line.size(), width) << line;
            all += line + "\n";
        }
        for (const std::string& item : items)
            EXPECT_NE(all.find(item), std::string::npos) << item;
    }
    EXPECT_EQ(fit_to_width("    3.2 s", items, 300).size(), 1u);
    // An item that cannot fit is put on its own line after a three-space indent and cut to the
    // width: "   an item" is exactly ten characters.
    EXPECT_EQ(fit_to_width("h", {"an item far too long"}, 10), (std::vector<std::string>{"h", "   an item"}));
}

// Packet counts are unknown here and only the ages are given, with the external signal's age left
// NaN. Setting ages_known makes the monitor judge silence by age.
StreamReading ages(double gaze_ms, double openness_ms)
{
    StreamReading r;
    r.packets = {kNaN, kNaN, kNaN};
    r.ages_ms = {gaze_ms, openness_ms, kNaN};
    r.ages_known = true;
    return r;
}

TEST(StreamMonitor, AStreamThatStopsIsReportedWithItsTimeAndItsFramesAreCounted)
{
    StreamSet both{};
    both[kGazeStream] = both[kEyeOpennessStream] = true;
    // The external signal is watched too, yet it must never raise a warning.
    both[kExternalSignalStream] = true;  // never silent: it sends only on change
    StreamMonitor monitor(both, 100.0, "0");
    EXPECT_TRUE(monitor.observe(ages(5, 5), 0.5).empty());
    // Eye openness stops at 0.6 s; gaze goes on.
    EXPECT_TRUE(monitor.observe(ages(5, 100), 0.7).empty());
    const std::vector<std::string> lines = monitor.observe(ages(5, 400), 1.0);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "Warning: no eye openness data from board 0 since 0.600 s (the tracker may be "
                        "disconnected); its channels hold no fresh data from then on.");
    EXPECT_TRUE(monitor.silent(kEyeOpennessStream));
    EXPECT_FALSE(monitor.silent(kGazeStream));
    // Back at 1.5 s.
    const std::vector<std::string> back = monitor.observe(ages(5, 2), 1.502);
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0], "eye openness data from board 0 resumed at 1.500 s.");
    EXPECT_EQ(monitor.gaps_text(), "eye openness stopped at 0.600 s, resumed at 1.500 s");
    // 10 ms frames: fresh until 0.6 s + 3 periods of 10 ms; frames 63..149 are not.
    EXPECT_EQ(monitor.frames_without_fresh_data(200, 10), 87u);
}

// With no age ever known, the warning says data never came, and every one of the 500 frames lacks
// fresh data.
TEST(StreamMonitor, AStreamThatNeverSendsCountsEveryFrame)
{
    StreamSet gaze{};
    gaze[kGazeStream] = true;
    StreamMonitor monitor(gaze, 120.0, "1");
    EXPECT_TRUE(monitor.observe(ages(kNaN, kNaN), 0.1).empty());  // not yet: the limit is 0.25 s
    const std::vector<std::string> lines = monitor.observe(ages(kNaN, kNaN), 0.3);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "Warning: no gaze data from board 1 since the recording started; its channels hold no data.");
    EXPECT_EQ(monitor.gaps_text(), "gaze: none at all");
    EXPECT_EQ(monitor.frames_without_fresh_data(500, 2), 500u);
}

// With no ages, the monitor takes the time of the last change in the packet count as the last
// data, here 0.5 s. A warning comes once 0.3 s have passed without a change, though 0.2 s was not
// enough.
TEST(StreamMonitor, WithOnlyAPacketCountGazeIsWatchedByItsChanges)
{
    StreamSet gaze{};
    gaze[kGazeStream] = true;
    StreamMonitor monitor(gaze, 60.0, "0");
    StreamReading r;
    r.packets = {10, kNaN, kNaN};
    r.ages_ms = {kNaN, kNaN, kNaN};
    EXPECT_TRUE(monitor.observe(r, 0.05).empty());
    r.packets[0] = 40;
    EXPECT_TRUE(monitor.observe(r, 0.5).empty());
    EXPECT_TRUE(monitor.observe(r, 0.7).empty());  // 0.2 s without a change: below the limit
    EXPECT_EQ(monitor.observe(r, 0.8).size(), 1u);
    EXPECT_EQ(monitor.gaps_text(), "gaze stopped at 0.500 s");
}

// The rate is packets divided by seconds: 1160 over 10 s gives 116 per second, which is 3.3% below
// 120 Hz, so a warning is given.
TEST(ShortRateWarning, WarnsWhenTheTrackerSendsLessThanItsNominalRate)
{
    RecordingSummary s;
    s.uses_gaze = true;
    s.seconds = 10.0;
    s.task.gaze_output_frequency = 120.0;
    s.task.gaze_packets = 1160;  // 116 per second
    EXPECT_EQ(short_rate_warning(s), "Warning: the tracker sent 116.0 gaze packets per second, 3.3% short of its "
                                     "gaze output frequency of 120 Hz.");
    s.task.gaze_packets = 1180;  // 98.3%: a counting window's edges, not a short rate
    EXPECT_EQ(short_rate_warning(s), "");
    // 22 packets in 0.2 s is 110 per second, yet a recording this short gives no warning.
    s.seconds = 0.2;  // 24 packets due: one less is no shortage
    s.task.gaze_packets = 22;
    EXPECT_EQ(short_rate_warning(s), "");
    s.task.gaze_packets = kNaN;  // a plug-in that does not count
    EXPECT_EQ(short_rate_warning(s), "");
}

// Seconds since the epoch are shown as UTC text with six fractional digits, and NaN is shown as
// "unknown".
TEST(UtcText, GivesTheInstantWithMicroseconds)
{
    EXPECT_EQ(utc_text(1765575020.123456), "2025-12-12T21:30:20.123456Z");
    EXPECT_EQ(utc_text(kNaN), "unknown");
}

}  // namespace
