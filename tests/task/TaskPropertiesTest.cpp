// TobiiPro_Task: the task properties (set and get).
#include "TaskFixture.h"

#include <climits>
#include <cmath>
#include <limits>

namespace {

using tobii_sim::Stream;

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();
const float kInfF = std::numeric_limits<float>::infinity();
// Every refused SampleRate, including at construction, gives this one message.
const char* const kRateMessage = "The sample rate of this device has to be a divisor of 1000.";

// ---- SampleRate ------------------------------------------------------------

TEST_F(TaskTest, SampleRate_WholeMillisecondPeriodsAreAccepted)
{
    auto task = make_task();
    // Each rate gives a whole-millisecond period 1000 / rate: 250 → 4, 125 → 8, 8 → 125, 1 → 1000,
    // 0.5 → 2000.
    for (double rate : {250.0, 500.0, 125.0, 8.0, 1.0, 0.5, 1000.0}) {
        task->set("SampleRate", Property(rate));
        EXPECT_EQ(task->get("SampleRate", false).number(), rate);
    }
}

// Regression (0, negatives, infinities, NaN, periods beyond the clock): they
// passed the whole-quotient check and made the sample period meaningless.
TEST_F(TaskTest, SampleRate_OtherValuesAreRefusedAndLeaveTheStoredRate)
{
    auto task = make_task();
    task->set("SampleRate", Property(250.0));
    // 300 and 3 give fractional periods, 2000 a period under 1 ms, and 1e-300 a period beyond the
    // clock; the empty Property has no number at all.
    const std::vector<Property> refused = {
        Property(300.0), Property(3.0), Property(2000.0), Property(0.0), Property(-250.0), Property(kInf),
        Property(-kInf), Property(kNaN), Property(1e-300), Property(),  // empty: no number
    };
    for (const Property& value : refused) {
        // numbers is checked first, because the empty Property has no number() to print.
        SCOPED_TRACE(value.numbers.empty() ? std::string("empty") : std::to_string(value.number()));
        EXPECT_EQ(error_of([&] { task->set("SampleRate", value); }), kRateMessage);
        // After every refusal the earlier 250 stays in place.
        EXPECT_EQ(task->get("SampleRate", false).number(), 250.0);
    }
}

// ---- While running -----------------------------------------------------------

TEST_F(TaskTest, SetWhileRunning_AnUnchangedValueIsAcceptedAndAChangedOneRefused)
{
    auto task = running_task({{2, 0, 1}}, 500.0);
    // A set to the current value is accepted while running and redoes nothing, not even a
    // resubscription.
    task->set("SampleRate", Property(500.0));
    task->set("Source", source({{2, 0, 1}}));
    EXPECT_EQ(tobii_sim::calls("tobii_research_unsubscribe_from_gaze_data"), 0u);  // nothing redone

    EXPECT_EQ(error_of([&] { task->set("SampleRate", Property(250.0)); }),
              "SampleRate: Property can not be set while Running is set to 'On'.");
    // A name that goes to the property store is refused too while running, and it is not stored.
    EXPECT_EQ(error_of([&] { task->set("Comment", Property("anything")); }),
              "Comment: Property can not be set while Running is set to 'On'.");
    EXPECT_TRUE(task->running());
    EXPECT_EQ(task->get("SampleRate", false).number(), 500.0);
    EXPECT_FALSE(task->exist("Comment"));
}

// ---- Source ----------------------------------------------------------------------

TEST_F(TaskTest, Source_RowsBecomeChannels)
{
    struct Case {
        const char* what;
        std::vector<double> value;
        std::vector<int> ids;
        std::vector<float> offsets;
        std::vector<float> scales;
        size_t gaze_subscriptions;
    };
    // N numbers form N / 3 rows, stored column by column: id r at r, offset at n + r, scale at 2n
    // + r; for example, 7 numbers give n = 2, ids {2, 3}, offsets {0.5, 1.5}, scales {2, 4}, and
    // the 7th is left over.
    const Case cases[] = {
        {"7 numbers: 2 rows, the 7th ignored", {2, 3, 0.5, 1.5, 2, 4, 99}, {2, 3}, {0.5f, 1.5f}, {2, 4}, 1},
        {"fewer than 3 numbers: no channel", {2, 3}, {}, {}, {}, 0},
        {"id 1 adds no channel", {1, 2, 9, 0, 1, 1}, {2}, {0}, {1}, 1},
        {"ids 0 and 14 are added unchecked", {0, 14, 0, 0, 1, 1}, {0, 14}, {0, 0}, {1, 1}, 0},
        {"ids are truncated toward zero", {2.9, -3.9, 0, 0, 1, 1}, {2, -3}, {0, 0}, {1, 1}, 1},
        {"offsets and scales beyond the float range become infinities", {2, 3, 1e300, -1e300, -1e300, 2},
         {2, 3}, {kInfF, -kInfF}, {-kInfF, 2}, 1},
        // Regression: converting these to int was undefined.
        {"NaN, infinities and huge ids saturate", {kNaN, kInf, -kInf, 3e9, 0, 0, 0, 0, 1, 1, 1, 1},
         {0, INT_MAX, INT_MIN, INT_MAX}, {0, 0, 0, 0}, {1, 1, 1, 1}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto task = make_task();
        // A 1 × N numeric value, split into rows as in the cases above.
        task->set("Source", Property(CStringEx(), c.value, 1, c.value.size()));
        EXPECT_EQ(task->channelids, c.ids);
        EXPECT_EQ(task->offsets, c.offsets);
        EXPECT_EQ(task->scales, c.scales);
        EXPECT_EQ(tobii_sim::subscriptions(0, Stream::Gaze), c.gaze_subscriptions);
        EXPECT_EQ(tobii_sim::subscriptions(0, Stream::EyeOpenness), 0u);
        EXPECT_EQ(tobii_sim::subscriptions(0, Stream::ExternalSignal), 0u);
        // The stored Source keeps every number given, the left-over ones included.
        EXPECT_EQ(task->get("Source", false).numbers.size(), c.value.size());  // stored as given
    }
}

// Regression: a refused Source had already rebuilt the channel list and stored
// the value, so setting it again was accepted as unchanged and start recorded
// the missing stream as zeros.
TEST_F(TaskTest, Source_WithAStreamTheDeviceLacks_IsRefusedAndLeavesTheTaskExactlyAsItWas)
{
    // The device reports only gaze data, so id 12, which needs the external signal, cannot be
    // served.
    configure_device(TOBII_RESEARCH_CAPABILITIES_HAS_GAZE_DATA);
    auto task = make_task();
    // Id 3 is a gaze channel, so this Source is supported.
    const Property before = source({{3, 0, 1}});
    task->set("Source", before);
    task->start();
    tobii_sim::deliver_gaze(0, gaze_packet(4));
    tick(2);
    task->stop();

    const Property refused = source({{2, 0, 1}, {12, 0, 1}});
    const std::string message =
        device.model + " (firmware ver: " + device.firmware_version + ") does not support external signal collection.";
    EXPECT_EQ(error_of([&] { task->set("Source", refused); }), message);
    // The refused value was not stored, so the second set is not taken as unchanged and fails
    // again.
    EXPECT_EQ(error_of([&] { task->set("Source", refused); }), message);  // still refused the second time
    EXPECT_EQ(task->channelids, (std::vector<int>{3}));
    EXPECT_TRUE(task->get("Source", false) == before);
    // The two ticks of the earlier run stay counted.
    EXPECT_EQ(task->samplesAcquired(), 2u);  // the last run's data are kept
    EXPECT_TRUE(task->logging());
    EXPECT_EQ(tobii_sim::subscriptions(0, Stream::Gaze), 1u);
    EXPECT_EQ(tobii_sim::subscriptions(0, Stream::ExternalSignal), 0u);

    task->start();
    tobii_sim::deliver_gaze(0, gaze_packet(5));
    tick(1);
    // The new run records the value 5 of the new packet on channel 3.
    EXPECT_EQ(read_all(*task), (std::vector<double>{5}));
}

// "Source" stays marked as updated until it is read with get(name, true), so a
// set of any property tries the subscriptions again after a failed one.
TEST_F(TaskTest, AnyPropertySet_AfterAFailedSubscription_AttachesTheStreams)
{
    // One numeric device property and one store-only name: a set of either tries the subscriptions
    // again.
    const std::pair<const char*, Property> sets[] = {
        {"SampleRate", Property(500.0)},
        {"UserNote", Property("second try")},
    };
    for (const auto& set : sets) {
        tobii_sim::set_failure("tobii_research_subscribe_to_gaze_data", 203);
        auto task = make_task();
        // The failing gaze subscription makes the set drop every subscription, the external signal
        // one included, without reporting an error.
        task->set("Source", source({{2, 0, 1}, {12, 0, 1}}));
        ASSERT_FALSE(task->logging());
        ASSERT_EQ(tobii_sim::total_subscriptions(), 0u);

        tobii_sim::clear_failures();
        task->set(set.first, set.second);
        EXPECT_TRUE(task->logging()) << set.first;
        EXPECT_EQ(tobii_sim::subscriptions(0, Stream::Gaze), 1u) << set.first;
        EXPECT_EQ(tobii_sim::subscriptions(0, Stream::ExternalSignal), 1u) << set.first;
    }
}

TEST_F(TaskTest, Source_SeveralUnsupportedStreams_TheLastFailureIsReported)
{
    // A device with no capabilities, so every stream is unsupported.
    configure_device(0);
    auto task = make_task();
    const std::string prefix = device.model + " (firmware ver: " + device.firmware_version + ") does not support ";
    // Rows are checked in order, and the message is that of the last row whose stream is missing:
    // here id 11, eye openness.
    EXPECT_EQ(error_of([&] { task->set("Source", source({{12, 0, 1}, {2, 0, 1}, {11, 0, 1}})); }),
              prefix + "eye openness data collection.");
    EXPECT_EQ(error_of([&] { task->set("Source", source({{6, 0, 1}, {12, 0, 1}})); }),
              prefix + "external signal collection.");
    EXPECT_EQ(error_of([&] { task->set("Source", source({{12, 0, 1}, {3, 0, 1}})); }),
              prefix + "gaze data collection.");
    // The refusals leave no channels and no subscriptions.
    EXPECT_EQ(task->nchan(), 0u);
    EXPECT_EQ(tobii_sim::total_subscriptions(), 0u);
}

TEST_F(TaskTest, Source_DropsTheBufferOnlyWhenARowAddsAChannelAndStartsTheValuesAtZero)
{
    auto task = running_task({{2, 0, 1}});
    tobii_sim::deliver_gaze(0, gaze_packet(5));
    tick(3);
    task->stop();
    auto* run_buffer = task->sample_buffer();

    task->set("Source", source({{1, 0, 1}}));  // an empty row adds no channel
    EXPECT_EQ(task->nchan(), 0u);
    EXPECT_EQ(task->sample_buffer(), run_buffer);
    EXPECT_EQ(task->samplesAcquired(), 0u);  // no channel to count by

    // Rows that add channels discard the buffer of the earlier run.
    task->set("Source", source({{2, 0, 1}, {3, 0, 1}}));
    EXPECT_EQ(task->sample_buffer(), nullptr);
    double values[2] = {-1, -1};
    // getsample returns how many values it wrote; both are 0 until new packets arrive.
    ASSERT_EQ(task->getsample(values, 2, nullptr), 2u);
    EXPECT_EQ(values[0], 0.0);  // not the 5 of the earlier packet
    EXPECT_EQ(values[1], 0.0);
}

TEST_F(TaskTest, Source_ResubscribesOnlyTheNewStreams)
{
    auto task = make_task();
    task->set("Source", source({{2, 0, 1}, {6, 0, 1}}));
    // Replacing Source unsubscribes the streams no row needs any more and subscribes the new one.
    task->set("Source", source({{12, 0, 1}}));
    EXPECT_EQ(tobii_sim::subscriptions(0, Stream::Gaze), 0u);
    EXPECT_EQ(tobii_sim::subscriptions(0, Stream::EyeOpenness), 0u);
    EXPECT_EQ(tobii_sim::subscriptions(0, Stream::ExternalSignal), 1u);
}

// ---- Device settings --------------------------------------------------------------

TEST_F(TaskTest, GazeOutputFrequency_SetTwice_CallsTheDeviceOnce)
{
    auto task = make_task();
    task->set("GazeOutputFrequency", Property(250.0));
    // The second set carries the value already held, so it does not reach the device.
    task->set("GazeOutputFrequency", Property(250.0));
    EXPECT_EQ(tobii_sim::calls("tobii_research_set_gaze_output_frequency"), 1u);
    EXPECT_EQ(tobii_sim::current_gaze_output_frequency(0), 250.0f);
    EXPECT_EQ(task->get("GazeOutputFrequency", false).number(), 250.0);
}

TEST_F(TaskTest, DeviceSettings_ARefusalGivesTheSdkMessageAndStoresNothing)
{
    auto task = make_task();
    // A refused device set keeps the frequency the device reported at construction.
    tobii_sim::set_failure("tobii_research_set_gaze_output_frequency", 205);
    EXPECT_EQ(error_of([&] { task->set("GazeOutputFrequency", Property(600.0)); }),
              "The operation timed out. (tobii_research_set_gaze_output_frequency, code: 205)");
    EXPECT_EQ(task->get("GazeOutputFrequency", false).number(), static_cast<double>(device.gaze_output_frequency));

    // The simulated device refuses modes it does not list.
    EXPECT_EQ(error_of([&] { task->set("EyeTrackingMode", Property("Sleepy")); }),
              "An invalid parameter was given to the method. (tobii_research_set_eye_tracking_mode, code: 209)");
    EXPECT_EQ(std::string(task->get("EyeTrackingMode", false).text()), device.eye_tracking_mode);

    // A mode the simulated device lists is applied on the device and then reported by get.
    task->set("EyeTrackingMode", Property("Infant"));
    EXPECT_EQ(tobii_sim::current_eye_tracking_mode(0), "Infant");
    EXPECT_EQ(std::string(task->get("EyeTrackingMode", false).text()), "Infant");
}

// ---- CalibrationData --------------------------------------------------------

// A calibration record the tracker accepts, as the property's numbers: its
// header's bytes, then `payload` padded with zeros to one calibration point.
Property calibration_numbers(const std::vector<double>& payload)
{
    // The record built with no payload sets the total length, and its first 8 bytes are used as
    // the header.
    const std::vector<uint8_t> header = tobii_sim::calibration_record_with({});
    std::vector<double> values(header.begin(), header.begin() + 8);
    values.insert(values.end(), payload.begin(), payload.end());
    // resize pads the payload with zeros to the record's length, or cuts a longer one.
    values.resize(header.size(), 0.0);
    return numbers(values);
}

TEST_F(TaskTest, CalibrationData_NumbersAreSentAsTheirLowBytes)
{
    struct Case {
        const char* what;
        std::vector<double> value;
        std::vector<uint8_t> bytes;
    };
    // Each number is truncated toward zero, then its low byte is sent: -1 → 255, -3.7 → -3 → 253,
    // 300 → 44; NaN gives 0, +inf and 1e12 saturate to 255, -inf and -1e12 to 0.
    const Case cases[] = {
        {"truncated, low 8 bits", {3.9, 256, -1}, {3, 0, 255}},
        {"negative fractions truncate toward zero", {-3.7, 65535, 300}, {253, 255, 44}},
        // Regression: converting these to int was undefined.
        {"NaN is 0, out of range saturates", {kNaN, kInf, -kInf, 1e12, -1e12}, {0, 255, 0, 255, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto task = make_task();
        task->set("CalibrationData", calibration_numbers(c.value));
        // The simulator builds the record the device should now hold from the expected bytes.
        EXPECT_EQ(tobii_sim::calibration_data(0), tobii_sim::calibration_record_with(c.bytes));
        EXPECT_FALSE(task->exist("CalibrationData"));  // lives on the device only
    }
}

TEST_F(TaskTest, CalibrationData_EmptySendsNothingAndAShortValueIsRefused)
{
    auto task = make_task();
    // An empty value is accepted and never reaches the device.
    task->set("CalibrationData", Property(CStringEx(), std::vector<double>{}, 0, 0));
    EXPECT_EQ(tobii_sim::calls("tobii_research_apply_calibration_data"), 0u);

    const std::string message =
        error_of([&] { task->set("CalibrationData", Property(CStringEx(), {1, 2, 3}, 1, 5)); });
    EXPECT_NE(message.find("CalibrationData"), std::string::npos) << message;
    EXPECT_EQ(tobii_sim::calls("tobii_research_apply_calibration_data"), 0u);
}

TEST_F(TaskTest, CalibrationData_RoundTripThroughTheDevice)
{
    auto task = make_task();
    const Property none = task->get("CalibrationData", false);
    // Before any set, get reads the device's calibration as one row of N bytes.
    EXPECT_EQ(none.type, Property::Numeric);
    EXPECT_EQ(none.rows, 1u);
    EXPECT_EQ(none.cols, tobii_sim::calibration_data(0).size());

    task->set("CalibrationData", calibration_numbers({1, 2, 3, 250}));
    // get with true returns an unnamed copy whose flag is set.
    const Property back = task->get("CalibrationData", true);
    EXPECT_TRUE(back == calibration_numbers({1, 2, 3, 250}));  // Numeric, 1 x N
    EXPECT_TRUE(back.name.empty());
    EXPECT_TRUE(back.flag);
    // The calibration data allocated by the SDK call has been released.
    EXPECT_EQ(tobii_sim::outstanding_allocations(), 0u);

    tobii_sim::set_failure("tobii_research_retrieve_calibration_data", 216);
    EXPECT_EQ(error_of([&] { task->get("CalibrationData", false); }),
              "Calibration busy. (tobii_research_retrieve_calibration_data, code: 216)");
    tobii_sim::set_failure("tobii_research_apply_calibration_data", 210);
    EXPECT_EQ(error_of([&] { task->set("CalibrationData", calibration_numbers({9})); }),
              "Calibration has already started. (tobii_research_apply_calibration_data, code: 210)");
    tobii_sim::clear_failures();
    // The device refuses numbers that are not a calibration record, with SDK code 209.
    EXPECT_EQ(error_of([&] { task->set("CalibrationData", numbers({9})); }),  // no calibration record
              "An invalid parameter was given to the method. (tobii_research_apply_calibration_data, code: 209)");
    // None of the refused applies changed the calibration on the device.
    EXPECT_TRUE(task->get("CalibrationData", false) == calibration_numbers({1, 2, 3, 250}));  // kept
    EXPECT_EQ(tobii_sim::outstanding_allocations(), 0u);
}

TEST_F(TaskTest, CalibrationData_ADeviceWithoutDataGivesAnEmptyRow)
{
    tobii_sim::SimConfig config = tobii_sim::default_config();
    config.trackers[0].capabilities = kAllStreams;
    // An uncalibrated tracker holds no calibration data.
    config.trackers[0].calibrated = false;
    tobii_sim::configure(config);
    auto task = make_task();
    ASSERT_TRUE(tobii_sim::calibration_data(0).empty());
    const Property none = task->get("CalibrationData", false);
    EXPECT_EQ(none.type, Property::Numeric);
    EXPECT_EQ(none.rows, 1u);
    // No data still gives one row, as a 1 × 0 matrix and not 0 × 0.
    EXPECT_EQ(none.cols, 0u);
    EXPECT_TRUE(none.numbers.empty());
}

// ---- PacketCount and other names -----------------------------------------------

TEST_F(TaskTest, PacketCount_CountsGazePacketsOnly)
{
    auto task = make_task();
    // Before any Source is set, the count is 0.
    EXPECT_EQ(task->get("PacketCount", false).number(), 0.0);
    task->set("Source", source({{2, 0, 1}, {6, 0, 1}}));
    for (int i = 0; i < 3; ++i)
        tobii_sim::deliver_gaze(0, gaze_packet(static_cast<float>(i)));
    // An eye openness packet does not add to PacketCount.
    tobii_sim::deliver_eye_openness(0, openness_packet(1, 1));
    const Property count = task->get("PacketCount", false);
    EXPECT_EQ(count.number(), 3.0);
    EXPECT_EQ(count.type, Property::Numeric);
    EXPECT_EQ(count.rows, 1u);
    EXPECT_EQ(count.cols, 1u);
    EXPECT_TRUE(count.name.empty());
}

TEST_F(TaskTest, OtherNames_GoToThePropertyStore)
{
    auto task = make_task();
    task->set("Comment", Property("pilot"));
    EXPECT_EQ(std::string(task->get("Comment", false).text()), "pilot");
    // A store name reads back the same through get and peek.
    EXPECT_EQ(std::string(task->peek("Comment").text()), "pilot");

    // get hands its flag to the store: only get(name, true) acknowledges the update.
    ASSERT_TRUE(task->updated("Comment"));
    task->get("Comment", false);
    // get with false leaves the store's updated mark in place.
    EXPECT_TRUE(task->updated("Comment"));
    task->get("Comment", true);
    EXPECT_FALSE(task->updated("Comment"));
}

}  // namespace
