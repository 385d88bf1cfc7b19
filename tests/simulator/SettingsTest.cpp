// Gaze output frequency, eye tracking mode and calibration data.
#include "SimTestSupport.h"

#include <cmath>
#include <limits>

namespace sim_test {
namespace {

using Settings = SimTest;

// Starts at -1 so that a get call which fails and leaves the output untouched gives a value no
// tracker lists, and the comparisons that follow fail instead of passing by chance.
float frequency_of(TobiiResearchEyeTracker* h)
{
    float f = -1.0f;
    EXPECT_EQ(tobii_research_get_gaze_output_frequency(h, &f), kOk);
    return f;
}

// Goes through take(), which copies and frees the SDK string, so the fixture's TearDown finds no
// outstanding allocation; a null mode comes back as "(null)".
std::string mode_of(TobiiResearchEyeTracker* h)
{
    char* mode = nullptr;
    EXPECT_EQ(tobii_research_get_eye_tracking_mode(h, &mode), kOk);
    return take(mode);
}

TEST_F(Settings, GazeOutputFrequency_TakesEveryListedValue_AndRefusesAnyOther)
{
    TobiiResearchEyeTracker* h = open_default();
    const tobii_sim::TrackerConfig device = tobii_sim::default_tracker(0);
    // After each set, three views must agree: the SDK getter through the handle, the value that
    // was set, and the simulator's own record for tracker 0.
    for (float f : device.gaze_output_frequencies) {
        EXPECT_EQ(tobii_research_set_gaze_output_frequency(h, f), kOk) << f;
        EXPECT_EQ(frequency_of(h), f);
        EXPECT_EQ(tobii_sim::current_gaze_output_frequency(0), f);
    }
    // After the loop this holds the last listed frequency; every refused set below must leave it
    // in place.
    const float before = frequency_of(h);
    struct Case {
        float hz;
        TobiiResearchStatus status;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Two kinds of refusal are expected. NaN, infinity, negative and zero values give
    // INVALID_PARAMETER. Finite positive rates that the default tracker does not list, such as 100
    // and 2400, give SE_INVALID_PARAMETER.
    for (const Case& c : {Case{nan, TOBII_RESEARCH_STATUS_INVALID_PARAMETER},
                          Case{inf, TOBII_RESEARCH_STATUS_INVALID_PARAMETER},
                          Case{-120.0f, TOBII_RESEARCH_STATUS_INVALID_PARAMETER},
                          Case{0.0f, TOBII_RESEARCH_STATUS_INVALID_PARAMETER},
                          Case{100.0f, TOBII_RESEARCH_STATUS_SE_INVALID_PARAMETER},
                          Case{2400.0f, TOBII_RESEARCH_STATUS_SE_INVALID_PARAMETER}}) {
        EXPECT_EQ(tobii_research_set_gaze_output_frequency(h, c.hz), c.status) << c.hz;
        EXPECT_EQ(frequency_of(h), before) << "after " << c.hz;
    }
}

TEST_F(Settings, EyeTrackingMode_TakesEveryListedMode_AndRefusesNullUnknownOrDifferentlyCasedTexts)
{
    TobiiResearchEyeTracker* h = open_default();
    const tobii_sim::TrackerConfig device = tobii_sim::default_tracker(0);
    // As with the frequencies: each listed mode must be accepted and then read back the same way
    // through the handle and through the simulator.
    for (const std::string& mode : device.eye_tracking_modes) {
        EXPECT_EQ(tobii_research_set_eye_tracking_mode(h, mode.c_str()), kOk) << mode;
        EXPECT_EQ(mode_of(h), mode);
        EXPECT_EQ(tobii_sim::current_eye_tracking_mode(0), mode);
    }
    const std::string before = mode_of(h);
    EXPECT_EQ(tobii_research_set_eye_tracking_mode(h, nullptr), TOBII_RESEARCH_STATUS_INVALID_PARAMETER);
    // Only exact listed texts count: the empty string, a lower-cased name, an unknown name and a
    // name with a trailing space are each refused with the SE status. A null pointer instead gets
    // INVALID_PARAMETER.
    for (const char* mode : {"", "default", "Unknown", "Default "})
        EXPECT_EQ(tobii_research_set_eye_tracking_mode(h, mode), TOBII_RESEARCH_STATUS_SE_INVALID_PARAMETER) << mode;
    EXPECT_EQ(mode_of(h), before);
}

TEST_F(Settings, Settings_AreTheDevicesOwn_SeenThroughEveryHandle)
{
    TobiiResearchEyeTracker* a = open_default();
    TobiiResearchEyeTracker* b = open_default();
    // ASSERT stops the test if the set is refused, so the reads through b cannot fail for an
    // unrelated reason.
    ASSERT_EQ(tobii_research_set_gaze_output_frequency(a, 600.0f), kOk);
    ASSERT_EQ(tobii_research_set_eye_tracking_mode(a, "Infant"), kOk);
    EXPECT_EQ(frequency_of(b), 600.0f);
    EXPECT_EQ(mode_of(b), "Infant");
}

// Returns an empty vector when the SDK hands back no record. Otherwise it copies data->size bytes
// and then frees the record, which keeps the allocation count at zero.
std::vector<uint8_t> retrieve(TobiiResearchEyeTracker* h)
{
    TobiiResearchCalibrationData* data = nullptr;
    EXPECT_EQ(tobii_research_retrieve_calibration_data(h, &data), kOk);
    if (!data)
        return {};
    const auto* bytes = static_cast<const uint8_t*>(data->data);
    std::vector<uint8_t> copy(bytes, bytes + data->size);
    tobii_research_free_calibration_data(data);
    return copy;
}

// A new simulated tracker held no calibration, so saving one gave an empty
// file: each now starts with data of its own, from the seed and its index.
TEST_F(Settings, Calibration_StartsWithDataOfItsOwnFromSeedAndIndex)
{
    // Three trackers with a fixed seed. The third is marked uncalibrated, so the test can check
    // that it starts with no calibration data.
    tobii_sim::SimConfig config = world_of(3);
    config.seed = 21;
    config.trackers[2].calibrated = false;
    use(config);
    const std::vector<uint8_t> first = retrieve(open(config, 0));
    const std::vector<uint8_t> second = retrieve(open(config, 1));
    ASSERT_GE(first.size(), 100u);
    EXPECT_EQ(std::string(first.begin(), first.begin() + 6), "SIMCAL");
    EXPECT_EQ(first, tobii_sim::initial_calibration_data(21, 0));
    EXPECT_EQ(second, tobii_sim::initial_calibration_data(21, 1));
    EXPECT_NE(first, second) << "each tracker has its own";
    EXPECT_NE(first, tobii_sim::initial_calibration_data(22, 0)) << "another seed gives other data";
    EXPECT_TRUE(retrieve(open(config, 2)).empty()) << "an uncalibrated tracker holds none";

    // Reconfiguring with the same seed and tracker list must give byte-for-byte the same data, so
    // the initial data is deterministic.
    use(config);
    EXPECT_EQ(retrieve(open(config, 0)), first) << "the same world gives the same data";
}

TEST_F(Settings, Calibration_IsWhatWasLastApplied)
{
    TobiiResearchEyeTracker* h = open_default();

    // The three records are a short payload, a 5000-byte payload and the initial data of another
    // seed and index. Each must be read back exactly as applied.
    for (const std::vector<uint8_t>& bytes : {tobii_sim::calibration_record_with({3, 0, 255, 7}),
                                              tobii_sim::calibration_record_with(std::vector<uint8_t>(5000, 0xA5)),
                                              tobii_sim::initial_calibration_data(99, 1)}) {
        // const_cast is only there because the record's data field is not const. bytes stays alive
        // for the whole loop body.
        const TobiiResearchCalibrationData record{const_cast<uint8_t*>(bytes.data()), bytes.size()};
        ASSERT_EQ(tobii_research_apply_calibration_data(h, &record), kOk);
        EXPECT_EQ(retrieve(h), bytes);
        EXPECT_EQ(tobii_sim::calibration_data(0), bytes);
    }
}

TEST_F(Settings, Calibration_RefusesANullEmptyOrForeignRecordAndKeepsTheData)
{
    TobiiResearchEyeTracker* h = open_default();
    // A known record is applied first, so every refused record below can be checked against it at
    // the end.
    std::vector<uint8_t> kept = tobii_sim::calibration_record_with({1, 2, 3});
    const TobiiResearchCalibrationData good{kept.data(), kept.size()};
    ASSERT_EQ(tobii_research_apply_calibration_data(h, &good), kOk);
    uint8_t byte = 9;
    // empty has a valid pointer but a size of 0, and no_bytes has a null pointer with a size of 4.
    // Both, like a null record, must give INVALID_PARAMETER.
    const TobiiResearchCalibrationData empty{&byte, 0};
    const TobiiResearchCalibrationData no_bytes{nullptr, 4};
    for (const TobiiResearchCalibrationData* record : {static_cast<const TobiiResearchCalibrationData*>(nullptr),
                                                       &empty, &no_bytes})
        EXPECT_EQ(tobii_research_apply_calibration_data(h, record), TOBII_RESEARCH_STATUS_INVALID_PARAMETER);

    // Data the tracker did not produce: garbage, a record cut short or grown, another header.
    std::vector<uint8_t> garbage = {'n', 'o', 't', ' ', 'c', 'a', 'l', 0};
    // The short and long records differ from kept by one byte at the end, and other_header differs
    // only in its first byte. Each must be refused with the SE status, so the simulator must check
    // both the record length and the header.
    std::vector<uint8_t> short_record(kept.begin(), kept.end() - 1);
    std::vector<uint8_t> long_record = kept;
    long_record.push_back(0);
    std::vector<uint8_t> other_header = kept;
    other_header[0] = 'X';
    for (std::vector<uint8_t>* bytes : {&garbage, &short_record, &long_record, &other_header}) {
        const TobiiResearchCalibrationData record{bytes->data(), bytes->size()};
        EXPECT_EQ(tobii_research_apply_calibration_data(h, &record), TOBII_RESEARCH_STATUS_SE_INVALID_PARAMETER)
            << bytes->size() << " bytes";
    }
    // None of the seven refusals may have replaced the data that was applied first.
    EXPECT_EQ(retrieve(h), kept);
}

}  // namespace
}  // namespace sim_test
