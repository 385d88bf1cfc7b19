// The eye model behind the streams: deterministic for a seed, and realistic
// enough for a plug-in to be tried on (fixations and saccades, pupils, blinks,
// eye openness, a TTL-like external signal). Simulated time, no threads.
#include "gaze_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

namespace {

using tobii_sim::detail::ExternalSignalModel;
using tobii_sim::detail::GazeModel;

// The simulated sampling rate; each step advances the model by 1/600 s.
constexpr double kHz = 600.0;

struct Sample {
    TobiiResearchGazeData gaze{};
    TobiiResearchEyeOpennessData openness{};
};

// Produces seconds times 600 samples, for example 3000 for 5 s, advancing the model before each
// fill so that every sample sits one step later than the last.
std::vector<Sample> run(uint64_t seed, double seconds)
{
    GazeModel model(seed);
    std::vector<Sample> samples(static_cast<size_t>(seconds * kHz));
    for (Sample& s : samples) {
        model.advance(1.0 / kHz);
        model.fill(s.gaze);
        model.fill(s.openness);
    }
    return samples;
}

bool same_bytes(const std::vector<Sample>& a, const std::vector<Sample>& b)
{
    // A raw byte comparison makes NaN-filled blink samples compare equal when their bits match,
    // which a field-by-field == would not.
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(Sample)) == 0;
}

TEST(GazeModel, SameSeed_GivesTheSameSamples_AnotherSeedOthers)
{
    const auto a = run(11, 5.0);
    EXPECT_TRUE(same_bytes(a, run(11, 5.0)));
    EXPECT_FALSE(same_bytes(a, run(12, 5.0)));
}

// Mean gaze point of the left eye over each run of `window` valid samples.
std::vector<std::pair<double, double>> window_means(const std::vector<Sample>& samples, size_t window)
{
    // A window is only complete after `window` valid samples in a row; an invalid sample throws
    // away the partial sums, so with a window of 12, seven valid samples followed by a blink are
    // dropped.
    std::vector<std::pair<double, double>> means;
    double x = 0.0, y = 0.0;
    size_t n = 0;
    for (const Sample& s : samples) {
        const TobiiResearchGazePoint& p = s.gaze.left_eye.gaze_point;
        if (p.validity != TOBII_RESEARCH_VALIDITY_VALID) {
            x = y = 0.0;
            n = 0;
            continue;
        }
        x += p.position_on_display_area.x;
        y += p.position_on_display_area.y;
        if (++n == window) {
            means.emplace_back(x / n, y / n);
            x = y = 0.0;
            n = 0;
        }
    }
    return means;
}

TEST(GazeModel, OverAMinute_FixatesAndSaccadesWithinTheDisplay_WithPupilsOf3To5Mm)
{
    const auto samples = run(1, 60.0);
    size_t valid = 0;
    // The minimum starts at the top of the range and the maximum at the bottom, so the first valid
    // sample sets both.
    double min_x = 1.0, max_x = 0.0;
    for (size_t i = 0; i < samples.size(); ++i) {
        const TobiiResearchEyeData& eye = samples[i].gaze.left_eye;
        if (eye.gaze_point.validity != TOBII_RESEARCH_VALIDITY_VALID)
            continue;
        ++valid;
        const auto p = eye.gaze_point.position_on_display_area;
        ASSERT_TRUE(p.x >= 0.0f && p.x <= 1.0f && p.y >= 0.0f && p.y <= 1.0f) << "sample " << i;
        ASSERT_GE(eye.pupil_data.diameter, 3.0f);
        ASSERT_LE(eye.pupil_data.diameter, 5.0f);
        ASSERT_EQ(eye.pupil_data.validity, TOBII_RESEARCH_VALIDITY_VALID);
        min_x = std::min(min_x, static_cast<double>(p.x));
        max_x = std::max(max_x, static_cast<double>(p.x));
    }
    // More than 90% of the samples must be valid, so blinks stay short.
    EXPECT_GT(valid, 0.9 * samples.size());
    EXPECT_GT(max_x - min_x, 0.5) << "the gaze travels across the display";

    // Over 20 ms windows the measurement noise averages out: the gaze mostly
    // rests (fixations) and now and then moves fast (saccades).
    const auto means = window_means(samples, 12);
    int still = 0, fast = 0;
    for (size_t i = 1; i < means.size(); ++i) {
        const double step = std::hypot(means[i].first - means[i - 1].first, means[i].second - means[i - 1].second);
        // A step under 0.01 between window means counts as still and one over 0.05 as fast; steps
        // in between count as neither.
        if (step < 0.01)
            ++still;
        else if (step > 0.05)
            ++fast;
    }
    EXPECT_GT(still, 5 * fast) << "mostly fixations";
    EXPECT_GT(fast, 50) << "with saccades between them";

    // Smooth pupils: no jumps between neighbouring valid samples.
    for (size_t i = 1; i < samples.size(); ++i) {
        // The right eye's pupils are checked here, while the left eye's were checked above.
        const auto& a = samples[i - 1].gaze.right_eye.pupil_data;
        const auto& b = samples[i].gaze.right_eye.pupil_data;
        if (a.validity == TOBII_RESEARCH_VALIDITY_VALID && b.validity == TOBII_RESEARCH_VALIDITY_VALID) {
            ASSERT_LT(std::fabs(a.diameter - b.diameter), 0.1f) << "sample " << i;
        }
    }
}

TEST(GazeModel, Blinks_EveryFewSeconds_InvalidateTheGazeWithNaN_AndCloseTheEyes)
{
    const auto samples = run(3, 60.0);
    int blinks = 0;
    bool in_blink = false;
    // 100 is above any openness value, so the first sample of each kind sets its minimum.
    float open_min = 100.0f, blink_min = 100.0f;
    for (const Sample& s : samples) {
        const bool invalid = s.gaze.left_eye.gaze_point.validity == TOBII_RESEARCH_VALIDITY_INVALID;
        // A blink is counted on the first invalid sample after a valid one, so one blink of many
        // samples counts once.
        if (invalid && !in_blink)
            ++blinks;
        in_blink = invalid;
        if (invalid) {
            for (const TobiiResearchEyeData* eye : {&s.gaze.left_eye, &s.gaze.right_eye}) {
                EXPECT_EQ(eye->gaze_point.validity, TOBII_RESEARCH_VALIDITY_INVALID);
                EXPECT_EQ(eye->pupil_data.validity, TOBII_RESEARCH_VALIDITY_INVALID);
                EXPECT_EQ(eye->gaze_origin.validity, TOBII_RESEARCH_VALIDITY_INVALID);
                EXPECT_TRUE(std::isnan(eye->gaze_point.position_on_display_area.x));
                EXPECT_TRUE(std::isnan(eye->pupil_data.diameter));
            }
            blink_min = std::min(blink_min, s.openness.left_eye_openness_value);
        } else {
            open_min = std::min(open_min, s.openness.left_eye_openness_value);
        }
    }
    // Over 60 s, 8 to 30 blinks means roughly one every 2 to 7.5 s.
    EXPECT_GE(blinks, 8);
    EXPECT_LE(blinks, 30);
    EXPECT_LT(blink_min, 0.5f) << "the eye closes during a blink";
    EXPECT_GT(open_min, 4.0f) << "and is open, in millimetres, otherwise";
}

// A step of 1e30 s (a stream at 1e-30 Hz) used to replan fixations for ever,
// holding the tracker's lock. Every step ends, and after a long one the eyes
// go on fixating and saccading.
TEST(GazeModel, AHugeStep_EndsAndTheEyesMoveOnAfterwards)
{
    GazeModel frozen(4);
    frozen.advance(1.0e30);  // returns: that is the check

    // After steps of an hour and of 1e9 s, the model must still produce 5 s of gaze (3000 samples
    // at 600 Hz) that moves by more than 0.1 across the display.
    for (double step : {3600.0, 1.0e9}) {
        GazeModel model(4);
        model.advance(step);
        double x_min = 1.0, x_max = 0.0;
        for (int i = 0; i < 5 * 600; ++i) {
            model.advance(1.0 / kHz);
            TobiiResearchGazeData gaze{};
            model.fill(gaze);
            const TobiiResearchGazePoint& p = gaze.left_eye.gaze_point;
            if (p.validity != TOBII_RESEARCH_VALIDITY_VALID)
                continue;
            x_min = std::min<double>(x_min, p.position_on_display_area.x);
            x_max = std::max<double>(x_max, p.position_on_display_area.x);
        }
        EXPECT_GT(x_max - x_min, 0.1) << "no saccade in 5 s after a step of " << step << " s";
    }
}

TEST(ExternalSignalModel, PulsesACodeAndReturnsToZero_EveryFewSeconds)
{
    // The signal starts at zero before any time passes.
    ExternalSignalModel signal(5);
    EXPECT_EQ(signal.value(), 0u);
    std::vector<uint32_t> values;
    // 60000 steps of 1 ms cover 60 s, and a value is recorded only when advance returns true.
    for (int i = 0; i < 60 * 1000; ++i) {
        if (signal.advance(0.001))
            values.push_back(signal.value());
    }
    ASSERT_GE(values.size(), 30u);
    EXPECT_LE(values.size(), 200u);
    // The recorded values alternate: even positions are pulses from 1 to 255, and odd positions
    // are the return to zero.
    for (size_t i = 0; i < values.size(); ++i) {
        if (i % 2 == 0) {
            EXPECT_GE(values[i], 1u);
            EXPECT_LE(values[i], 255u);
        } else {
            EXPECT_EQ(values[i], 0u);
        }
    }
}

}  // namespace
