// The data-quality measure: data loss, RMS-S2S and STD per eye over 200 ms
// windows and their median, checked on hand-made packets whose figures are
// known exactly, and against the simulator's eye model told its quality.
#include "GazeQuality.h"
#include "gaze_model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace {

using tobii_sim::detail::GazeModel;
using tobii_sim::detail::GazeQualitySettings;

constexpr double kPi = 3.14159265358979323846;
constexpr double kDegPerRad = 180.0 / kPi;
constexpr double kEyeZ = 600.0;  // mm from the display plane (z = 0)

double figure(const std::vector<double>& report, size_t eye, GazeQuality::Column column)
{
    return report[column * GazeQuality::kEyes + eye];
}

// Feeds packets stamped at `hz` from stamp 0 on.
class Feeder {
public:
    Feeder(GazeQuality& quality, double hz) : quality_(quality), hz_(hz) {}

    // Both eyes at the origin (0, 0, kEyeZ) looking at (x, y, 0) mm, with the
    // display-area point (x, y) / 1000; or invalid.
    void look(double x_mm, double y_mm, bool valid = true)
    {
        TobiiResearchGazeData p{};
        for (TobiiResearchEyeData* eye : {&p.left_eye, &p.right_eye}) {
            const TobiiResearchValidity v = valid ? TOBII_RESEARCH_VALIDITY_VALID : TOBII_RESEARCH_VALIDITY_INVALID;
            eye->gaze_point.validity = v;
            eye->gaze_origin.validity = v;
            eye->gaze_point.position_on_display_area = {static_cast<float>(x_mm / 1000.0),
                                                        static_cast<float>(y_mm / 1000.0)};
            eye->gaze_point.position_in_user_coordinates = {static_cast<float>(x_mm), static_cast<float>(y_mm), 0.0f};
            eye->gaze_origin.position_in_user_coordinates = {0.0f, 0.0f, static_cast<float>(kEyeZ)};
        }
        send(p);
    }

    void send(TobiiResearchGazeData& packet)
    {
        packet.system_time_stamp = std::llround(static_cast<double>(sent_++) * 1e6 / hz_);
        quality_.take(packet);
    }

private:
    GazeQuality& quality_;
    double hz_;
    int64_t sent_ = 0;
};

// The offset on the display (mm) that is `deg` away from straight ahead.
double mm_at(double deg) { return kEyeZ * std::tan(deg / kDegPerRad); }

// Gaze that alternates between +d and -d horizontally: every step is 2d and
// every sample lies d from the mean, so RMS-S2S is 2d and STD is d.
void alternate(Feeder& feed, size_t packets, double d_mm, double centre_mm = 0.0)
{
    for (size_t i = 0; i < packets; ++i)
        feed.look(centre_mm + (i % 2 == 0 ? d_mm : -d_mm), 0.0);
}

TEST(GazeQuality, AlternatingGaze_GivesRmsS2STwiceAndStdOnceTheOffset_InDegreesAndDisplayUnits)
{
    GazeQuality quality;
    quality.begin_run();
    Feeder feed(quality, 600.0);
    const double d = mm_at(0.05);
    alternate(feed, 600 + 1, d);  // five windows, and the packet that ends the fifth
    const std::vector<double> r = quality.report();
    for (size_t eye = 0; eye < 2; ++eye) {
        EXPECT_EQ(figure(r, eye, GazeQuality::kPackets), 601.0);
        EXPECT_EQ(figure(r, eye, GazeQuality::kDataLoss), 0.0);
        EXPECT_EQ(figure(r, eye, GazeQuality::kWindows), 5.0);
        EXPECT_NEAR(figure(r, eye, GazeQuality::kRmsS2SDeg), 0.1, 1e-5);
        EXPECT_NEAR(figure(r, eye, GazeQuality::kStdDeg), 0.05, 1e-5);
        EXPECT_NEAR(figure(r, eye, GazeQuality::kRmsS2SDisplay), 2.0 * d / 1000.0, 1e-7);
        EXPECT_NEAR(figure(r, eye, GazeQuality::kStdDisplay), d / 1000.0, 1e-7);
        EXPECT_NEAR(figure(r, eye, GazeQuality::kDistanceMm), kEyeZ, 1e-9);
    }
}

TEST(GazeQuality, WindowsWithASaccade_DoNotMoveTheMedian)
{
    GazeQuality quality;
    quality.begin_run();
    Feeder feed(quality, 600.0);
    const double d = mm_at(0.05);
    // Three quiet windows, two with a 10-degree jump in their middle, two quiet.
    alternate(feed, 360, d);
    for (int saccade = 0; saccade < 2; ++saccade) {
        alternate(feed, 60, d);
        alternate(feed, 60, d, mm_at(10.0) * (saccade + 1));
    }
    alternate(feed, 240 + 1, d, mm_at(20.0));
    const std::vector<double> r = quality.report();
    EXPECT_EQ(figure(r, 0, GazeQuality::kWindows), 7.0);
    EXPECT_NEAR(figure(r, 0, GazeQuality::kRmsS2SDeg), 0.1, 2e-4);  // 20 degrees off the axis: tan, not linear
    EXPECT_NEAR(figure(r, 0, GazeQuality::kStdDeg), 0.05, 1e-4);
}

TEST(GazeQuality, InvalidPackets_CountAsLoss_AndNoPairAcrossThemEntersThePrecision)
{
    GazeQuality quality;
    quality.begin_run();
    Feeder feed(quality, 600.0);
    const double d = mm_at(0.05);
    // Around every gap the gaze jumps by 1 degree: a pair across the gap
    // would raise RMS-S2S far above 0.1.
    size_t invalid = 0, packets = 0;
    for (int burst = 0; burst < 30; ++burst) {
        alternate(feed, 20, d, mm_at(burst % 2 == 0 ? 0.0 : 1.0));
        for (int k = 0; k < 3; ++k, ++invalid)
            feed.look(0.0, 0.0, false);
        packets += 23;
    }
    feed.look(0.0, 0.0, false);
    ++packets;
    ++invalid;
    const std::vector<double> r = quality.report();
    EXPECT_EQ(figure(r, 1, GazeQuality::kPackets), static_cast<double>(packets));
    EXPECT_EQ(figure(r, 1, GazeQuality::kValidPackets), static_cast<double>(packets - invalid));
    EXPECT_NEAR(figure(r, 1, GazeQuality::kDataLoss), static_cast<double>(invalid) / packets, 1e-12);
    EXPECT_NEAR(figure(r, 1, GazeQuality::kRmsS2SDeg), 0.1, 1e-4);  // 1 degree off the axis: a little less
}

// The edges: what is undefined is NaN, what is defined is exact.
TEST(GazeQuality, Edges_NoPacketOnePacketNoFinishedWindowAndOneWindow)
{
    const auto nan = [](double v) { return std::isnan(v); };
    GazeQuality before;
    std::vector<double> r = before.report();  // never started
    EXPECT_EQ(figure(r, 0, GazeQuality::kPackets), 0.0);
    EXPECT_TRUE(nan(figure(r, 0, GazeQuality::kDataLoss)));
    EXPECT_TRUE(nan(figure(r, 0, GazeQuality::kRmsS2SDeg)));
    EXPECT_TRUE(nan(figure(r, 0, GazeQuality::kDistanceMm)));

    GazeQuality quality;
    quality.begin_run();
    Feeder feed(quality, 600.0);
    feed.look(1.0, 1.0);
    r = quality.report();
    EXPECT_EQ(figure(r, 0, GazeQuality::kPackets), 1.0);
    EXPECT_EQ(figure(r, 0, GazeQuality::kDataLoss), 0.0);
    EXPECT_EQ(figure(r, 0, GazeQuality::kWindows), 0.0);
    for (GazeQuality::Column c : {GazeQuality::kRmsS2SDeg, GazeQuality::kStdDeg, GazeQuality::kRmsS2SDisplay,
                                  GazeQuality::kStdDisplay})
        EXPECT_TRUE(nan(figure(r, 0, c))) << c;
    EXPECT_TRUE(nan(figure(r, 0, GazeQuality::kDistanceMm)));  // measured per finished window

    alternate(feed, 119, mm_at(0.05));  // the first window is full but not finished
    EXPECT_TRUE(nan(figure(quality.report(), 0, GazeQuality::kRmsS2SDeg)));
    feed.look(0.0, 0.0, false);  // finishes it: one window, its own figures
    r = quality.report();
    EXPECT_EQ(figure(r, 0, GazeQuality::kWindows), 1.0);
    EXPECT_FALSE(nan(figure(r, 0, GazeQuality::kRmsS2SDeg)));
    EXPECT_NEAR(figure(r, 0, GazeQuality::kDistanceMm), kEyeZ, 1e-9);

    // A run of invalid packets only: all lost, nothing measured.
    GazeQuality lost;
    lost.begin_run();
    Feeder feed_lost(lost, 600.0);
    for (int i = 0; i < 500; ++i)
        feed_lost.look(0.0, 0.0, false);
    r = lost.report();
    EXPECT_EQ(figure(r, 0, GazeQuality::kDataLoss), 1.0);
    EXPECT_EQ(figure(r, 0, GazeQuality::kWindows), 4.0);
    for (GazeQuality::Column c : {GazeQuality::kRmsS2SDeg, GazeQuality::kStdDeg, GazeQuality::kRmsS2SDisplay,
                                  GazeQuality::kStdDisplay, GazeQuality::kDistanceMm})
        EXPECT_TRUE(nan(figure(r, 0, c))) << c;
}

TEST(GazeQuality, ANewRun_StartsAfresh_AndPacketsAfterTheEndDoNotCount)
{
    GazeQuality quality;
    Feeder ignored(quality, 600.0);
    ignored.look(0.0, 0.0);  // before any run
    EXPECT_EQ(figure(quality.report(), 0, GazeQuality::kPackets), 0.0);

    quality.begin_run();
    Feeder feed(quality, 600.0);
    alternate(feed, 300, mm_at(1.0));
    quality.end_run();
    feed.look(0.0, 0.0, false);
    std::vector<double> r = quality.report();
    EXPECT_EQ(figure(r, 0, GazeQuality::kPackets), 300.0);
    EXPECT_NEAR(figure(r, 0, GazeQuality::kRmsS2SDeg), 2.0, 1e-4);

    quality.begin_run();
    EXPECT_EQ(figure(quality.report(), 0, GazeQuality::kPackets), 0.0);  // before the run's first packet
    Feeder again(quality, 600.0);
    alternate(again, 121, mm_at(0.05));
    r = quality.report();
    EXPECT_EQ(figure(r, 0, GazeQuality::kPackets), 121.0);
    EXPECT_EQ(figure(r, 0, GazeQuality::kWindows), 1.0);
    EXPECT_NEAR(figure(r, 0, GazeQuality::kRmsS2SDeg), 0.1, 1e-5);
}

// ---- against the simulator's eye model ----------------------------------------

struct ModelRun {
    std::vector<double> report;
    double blink_share;  // packets the model gave during a blink
};

ModelRun run_model(const GazeQualitySettings& settings, double hz, double seconds, uint64_t seed)
{
    GazeModel model(seed, settings);
    GazeQuality quality;
    quality.begin_run();
    const int64_t packets = std::llround(seconds * hz);
    int64_t blinks = 0;
    for (int64_t i = 0; i < packets; ++i) {
        model.advance(1.0 / hz);
        TobiiResearchGazeData p{};
        model.fill(p);
        p.system_time_stamp = std::llround(static_cast<double>(i) * 1e6 / hz);
        blinks += model.blinking() ? 1 : 0;
        quality.take(p);
    }
    return {quality.report(), static_cast<double>(blinks) / static_cast<double>(packets)};
}

// A fixation task: fixations of 1 to 2 s, so that most windows hold no saccade.
GazeQualitySettings fixation_task(double precision_deg, double data_loss, double blinks_per_minute)
{
    GazeQualitySettings s;
    s.precision_deg = precision_deg;
    s.data_loss = data_loss;
    s.blinks_per_minute = blinks_per_minute;
    s.fixation_min_s = 1.0;
    s.fixation_max_s = 2.0;
    return s;
}

TEST(GazeQuality, RecoversTheModelsPrecisionWithin5Percent_AndItsDataLossWithinHalfAPoint)
{
    struct Case {
        double hz, precision_deg, data_loss;
    };
    const Case cases[] = {
        {600, 0.06, 0.0}, {600, 0.02, 0.1}, {600, 0.3, 0.02},
        {1200, 0.06, 0.0}, {1200, 0.02, 0.1}, {1200, 0.3, 0.02},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.hz << " Hz, " << c.precision_deg << " deg, loss " << c.data_loss);
        const ModelRun run = run_model(fixation_task(c.precision_deg, c.data_loss, 0.0), c.hz, 40.0, 7);
        for (size_t eye = 0; eye < 2; ++eye) {
            EXPECT_NEAR(figure(run.report, eye, GazeQuality::kRmsS2SDeg), c.precision_deg, 0.05 * c.precision_deg);
            EXPECT_NEAR(figure(run.report, eye, GazeQuality::kDataLoss), c.data_loss, 0.005);
            // Eyes about 650 mm in front of the display, 175 mm above the tracker.
            EXPECT_NEAR(figure(run.report, eye, GazeQuality::kDistanceMm), 675.0, 10.0);
        }
    }
}

TEST(GazeQuality, Blinks_CountAsLoss_AndLeaveThePrecisionAsItWas)
{
    const ModelRun blinking = run_model(fixation_task(0.06, 0.0, 20.0), 600.0, 60.0, 3);
    ASSERT_GT(blinking.blink_share, 0.02);
    const ModelRun with_loss = run_model(fixation_task(0.06, 0.1, 20.0), 600.0, 60.0, 3);
    for (size_t eye = 0; eye < 2; ++eye) {
        EXPECT_NEAR(figure(blinking.report, eye, GazeQuality::kDataLoss), blinking.blink_share, 1e-12);
        // Random loss falls outside blinks only.
        EXPECT_NEAR(figure(with_loss.report, eye, GazeQuality::kDataLoss),
                    with_loss.blink_share + 0.1 * (1.0 - with_loss.blink_share), 0.005);
        EXPECT_NEAR(figure(blinking.report, eye, GazeQuality::kRmsS2SDeg), 0.06, 0.003);
    }
}

}  // namespace
