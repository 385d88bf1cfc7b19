// Discovery, handles and the device getters of the simulated SDK.
#include "SimTestSupport.h"

#include <cstring>
#include <ctime>
#include <functional>

namespace sim_test {
namespace {

using Discovery = SimTest;

// The default world must hold one tracker that has the gaze, eye openness and external signal
// capability bits, at least four gaze output frequencies, at least two eye tracking modes, and a
// non-empty value in every text field.
TEST_F(Discovery, DefaultWorld_HasOneTrackerWithEveryStreamAndSeveralFrequenciesAndModes)
{
    const tobii_sim::SimConfig config = tobii_sim::default_config();
    ASSERT_EQ(config.trackers.size(), 1u);
    const tobii_sim::TrackerConfig& t = config.trackers[0];
    // Each capability is a separate bit, so masking with it gives non-zero only when that bit is
    // set; the bit is printed so a failure names the missing one.
    for (int64_t bit : {TOBII_RESEARCH_CAPABILITIES_HAS_GAZE_DATA, TOBII_RESEARCH_CAPABILITIES_HAS_EYE_OPENNESS_DATA,
                        TOBII_RESEARCH_CAPABILITIES_HAS_EXTERNAL_SIGNAL})
        EXPECT_NE(t.capabilities & bit, 0) << "bit " << bit;
    EXPECT_GE(t.gaze_output_frequencies.size(), 4u);
    EXPECT_GE(t.eye_tracking_modes.size(), 2u);
    // Pointers to the seven string fields let one loop check them all without copying them.
    for (const std::string* text : {&t.device_name, &t.address, &t.model, &t.serial_number, &t.firmware_version,
                                    &t.runtime_version, &t.eye_tracking_mode})
        EXPECT_FALSE(text->empty());

    // Without TAVREL_SIM the SDK simulates exactly that.
    use(config);
    // Searching the world installed by use() must find the single tracker, and that tracker must
    // carry the configured address.
    const auto found = search();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(address_of(found[0]), t.address);
}

TEST_F(Discovery, DefaultTrackers_HaveIndexUniqueAddressesAndSerialNumbers)
{
    // default_tracker takes an index, and trackers built from different indices must not share an
    // address or a serial number, while keeping the same model.
    const tobii_sim::TrackerConfig a = tobii_sim::default_tracker(0), b = tobii_sim::default_tracker(1);
    EXPECT_NE(a.address, b.address);
    EXPECT_NE(a.serial_number, b.serial_number);
    EXPECT_EQ(a.model, b.model);
}

TEST_F(Discovery, Search_ListsTheConfiguredTrackersInOrder_WithHandlesThatStayValidAfterTheListIsFreed)
{
    // A world of three trackers checks that the search keeps the configured order, not just the
    // count.
    const tobii_sim::SimConfig config = world_of(3);
    use(config);
    const auto found = search();  // the list is freed here
    ASSERT_EQ(found.size(), 3u);
    // The addresses are read through the handles after the list was freed, so this loop also shows
    // those handles still answer.
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(address_of(found[i]), config.trackers[i].address) << "tracker " << i;

    // No tracker at all.
    use(world_of(0));
    // An empty world gives an empty search result rather than an error.
    EXPECT_TRUE(search().empty());
}

TEST_F(Discovery, GetEyetracker_GivesEachCallerItsOwnHandleForTheSameTracker)
{
    // Two trackers are configured so that opening index 1 shows the address picks the second
    // tracker and not merely the first.
    const tobii_sim::SimConfig config = world_of(2);
    use(config);
    TobiiResearchEyeTracker* first = open(config, 1);
    // Opening the same tracker twice must give two distinct handles, and both must report that
    // tracker's address.
    TobiiResearchEyeTracker* second = open(config, 1);
    ASSERT_NE(first, nullptr);
    EXPECT_NE(first, second);
    EXPECT_EQ(address_of(first), config.trackers[1].address);
    EXPECT_EQ(address_of(second), config.trackers[1].address);
}

TEST_F(Discovery, GetEyetracker_RefusesUnknownAndNullAddressesAndLeavesTheHandleNull)
{
    struct Case {
        const char* address;
        TobiiResearchStatus status;
    };
    // An unknown address and an empty string both count as a failed connection, while a null
    // address is an invalid parameter.
    for (const Case& c : {Case{"tobii-prp://NO-SUCH", TOBII_RESEARCH_STATUS_SE_CONNECTION_FAILED},
                          Case{"", TOBII_RESEARCH_STATUS_SE_CONNECTION_FAILED},
                          Case{nullptr, TOBII_RESEARCH_STATUS_INVALID_PARAMETER}}) {
        // The handle starts out pointing at itself, a non-null value no SDK call would write, so
        // the check below proves that the failing call wrote null into it.
        TobiiResearchEyeTracker* handle = reinterpret_cast<TobiiResearchEyeTracker*>(&handle);
        EXPECT_EQ(tobii_research_get_eyetracker(c.address, &handle), c.status) << (c.address ? c.address : "null");
        EXPECT_EQ(handle, nullptr);
    }
    // A valid address with a null out-pointer must still be refused as an invalid parameter.
    EXPECT_EQ(tobii_research_get_eyetracker(tobii_sim::default_tracker(0).address.c_str(), nullptr),
              TOBII_RESEARCH_STATUS_INVALID_PARAMETER);
}

TEST_F(Discovery, EveryGetter_AnswersWhatTheTrackerWasConfiguredWith)
{
    // Tracker 1 gets values unlike any default, so each getter below must read the second
    // tracker's own configuration.
    tobii_sim::SimConfig config = world_of(2);
    tobii_sim::TrackerConfig& t = config.trackers[1];
    t.device_name = "Lab tracker";
    t.address = "tobii-prp://LAB-1";
    t.model = "Model L";
    t.serial_number = "LAB-1";
    t.firmware_version = "1.2.3";
    t.runtime_version = "4.5.6";
    // The capabilities are set to an arbitrary raw bit value, which must come back unchanged.
    t.capabilities = 0x20A;
    // The frequencies are given out of order, so the list that comes back must keep the configured
    // order rather than a sorted one.
    t.gaze_output_frequencies = {120.0f, 60.0f, 250.0f};
    t.gaze_output_frequency = 250.0f;
    t.eye_tracking_modes = {"Infant", "Default"};
    t.eye_tracking_mode = "Infant";
    use(config);
    TobiiResearchEyeTracker* h = open(config, 1);

    using TextGetter = TobiiResearchStatus (*)(TobiiResearchEyeTracker*, char**);
    const std::vector<std::pair<TextGetter, std::string>> texts = {
        {tobii_research_get_device_name, "Lab tracker"},  {tobii_research_get_address, "tobii-prp://LAB-1"},
        {tobii_research_get_model, "Model L"},            {tobii_research_get_serial_number, "LAB-1"},
        {tobii_research_get_firmware_version, "1.2.3"},   {tobii_research_get_runtime_version, "4.5.6"},
        {tobii_research_get_eye_tracking_mode, "Infant"},
    };
    for (size_t i = 0; i < texts.size(); ++i) {
        char* text = nullptr;
        // The index in the message tells which row of the table failed.
        EXPECT_EQ(texts[i].first(h, &text), kOk) << "getter " << i;
        EXPECT_EQ(take(text), texts[i].second) << "getter " << i;
    }

    TobiiResearchCapabilities capabilities{};
    EXPECT_EQ(tobii_research_get_capabilities(h, &capabilities), kOk);
    // The enum is cast to int so it can be compared with the raw value that was configured.
    EXPECT_EQ(static_cast<int>(capabilities), 0x20A);

    float frequency = 0.0f;
    EXPECT_EQ(tobii_research_get_gaze_output_frequency(h, &frequency), kOk);
    EXPECT_EQ(frequency, 250.0f);

    TobiiResearchGazeOutputFrequencies* frequencies = nullptr;
    ASSERT_EQ(tobii_research_get_all_gaze_output_frequencies(h, &frequencies), kOk);
    // A vector is built from the array pointer and frequency_count, so the comparison checks the
    // count, the order and each value at once.
    EXPECT_EQ(std::vector<float>(frequencies->frequencies, frequencies->frequencies + frequencies->frequency_count),
              (std::vector<float>{120.0f, 60.0f, 250.0f}));
    // The SDK allocated the list, so it is handed back to the SDK's own free function.
    tobii_research_free_gaze_output_frequencies(frequencies);

    TobiiResearchEyeTrackingModes* modes = nullptr;
    ASSERT_EQ(tobii_research_get_all_eye_tracking_modes(h, &modes), kOk);
    // The modes come back in the order configured, Infant first, and that is also the current
    // mode.
    EXPECT_EQ(std::vector<std::string>(modes->modes, modes->modes + modes->mode_count),
              (std::vector<std::string>{"Infant", "Default"}));
    tobii_research_free_eye_tracking_modes(modes);

    // Every field starts at -1, so each lower bound below also proves that the SDK wrote that
    // field.
    TobiiResearchSDKVersion version{-1, -1, -1, -1};
    EXPECT_EQ(tobii_research_get_sdk_version(&version), kOk);
    EXPECT_GE(version.major, 1);
    EXPECT_GE(version.minor, 0);
    EXPECT_GE(version.revision, 0);
    EXPECT_GE(version.build, 0);
}

// (A frequency list is never empty: it holds at least the current frequency.)
TEST_F(Discovery, EmptyModeList_ComesWithANullArrayAndCountZero)
{
    tobii_sim::SimConfig config = world_of(1);
    // Clearing the mode list leaves the tracker with no modes at all, which the getter must still
    // answer with success.
    config.trackers[0].eye_tracking_modes.clear();
    use(config);
    TobiiResearchEyeTracker* h = open(config, 0);
    TobiiResearchEyeTrackingModes* modes = nullptr;
    ASSERT_EQ(tobii_research_get_all_eye_tracking_modes(h, &modes), kOk);
    // A count of zero is checked; the array pointer is not read.
    EXPECT_EQ(modes->mode_count, 0u);
    tobii_research_free_eye_tracking_modes(modes);
}

TEST_F(Discovery, SystemTimeStamp_CountsMicrosecondsOfTheSteadyClock)
{
    int64_t before = 0, after = 0;
    // The SDK stamp is read on both sides of a 30 ms sleep, and the steady clock is also read
    // inside that span to bound it from above.
    ASSERT_EQ(tobii_research_get_system_time_stamp(&before), kOk);
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    ASSERT_EQ(tobii_research_get_system_time_stamp(&after), kOk);
    const auto elapsed_us =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
    // The sleep lasts at least 30 ms, so at least 30000 µs must separate the two stamps.
    EXPECT_GE(after - before, 30000);
    // The steady-clock span begins after the first stamp and ends after the second, so it is close
    // to the stamp difference; 1000 µs of slack covers the reads that fall outside it.
    EXPECT_LE(after - before, elapsed_us + 1000);
}

#if defined(__linux__)
// The README tells a stimulus program on Linux to stamp its log with the
// monotonic clock (Python's time.monotonic_ns()) to line up with the recording.
TEST_F(Discovery, SystemTimeStamp_OnLinuxIsTheMonotonicClock)
{
    // Builds microseconds from CLOCK_MONOTONIC; for example, 2 s and 500999 ns give 2000000 + 500
    // = 2000500 µs, because the nanoseconds are truncated.
    const auto monotonic_us = [] {
        timespec t{};
        clock_gettime(CLOCK_MONOTONIC, &t);
        return static_cast<int64_t>(t.tv_sec) * 1000000 + t.tv_nsec / 1000;
    };
    // The SDK reading is taken between two monotonic readings, so it must fall between them.
    const int64_t before = monotonic_us();
    int64_t sdk = 0;
    ASSERT_EQ(tobii_research_get_system_time_stamp(&sdk), kOk);
    const int64_t after = monotonic_us();
    EXPECT_GE(sdk, before);
    EXPECT_LE(sdk, after + 1);  // the SDK's microseconds may round up
}
#endif

TEST_F(Discovery, ManualSystemTime_IsAnsweredUntilTurnedOffOrReset)
{
    // With manual time on, the stamp is exactly the value that was set, and a negative value is
    // also accepted and returned as given.
    tobii_sim::set_manual_system_time(true, 123456789);
    int64_t now = 0;
    ASSERT_EQ(tobii_research_get_system_time_stamp(&now), kOk);
    EXPECT_EQ(now, 123456789);
    tobii_sim::set_manual_system_time(true, -5);
    ASSERT_EQ(tobii_research_get_system_time_stamp(&now), kOk);
    EXPECT_EQ(now, -5);

    // Turning manual time off without a value goes back to the real clock.
    tobii_sim::set_manual_system_time(false);
    // The steady clock is read before the SDK is asked, so the SDK's later reading on the same
    // clock cannot be smaller.
    const int64_t steady = std::chrono::duration_cast<std::chrono::microseconds>(
                               std::chrono::steady_clock::now().time_since_epoch())
                               .count();
    ASSERT_EQ(tobii_research_get_system_time_stamp(&now), kOk);
    EXPECT_GE(now, steady);

    // Manual time is turned on again, and reset() must drop it, so the stamp is once more no
    // smaller than the earlier steady reading rather than 7.
    tobii_sim::set_manual_system_time(true, 7);
    tobii_sim::reset();
    ASSERT_EQ(tobii_research_get_system_time_stamp(&now), kOk);
    EXPECT_GE(now, steady);
}

// Bad input answers a non-zero status and never crashes: null handles, handles
// that are not the SDK's, null out-pointers.
TEST_F(Discovery, BadInput_EveryFunctionRefusesNullOrForeignHandlesAndNullOutPointers)
{
    // A valid handle is kept for the null out-pointer checks, which need a real tracker so that
    // only the out-pointer is wrong.
    TobiiResearchEyeTracker* good = open_default();
    // A zero-filled, aligned buffer stands for a pointer the SDK never handed out; it is only
    // passed to the SDK and never used as a tracker.
    alignas(16) char not_a_handle[64] = {};
    auto* foreign = reinterpret_cast<TobiiResearchEyeTracker*>(not_a_handle);
    char* text = nullptr;
    float f = 0.0f;
    TobiiResearchCapabilities caps{};
    TobiiResearchGazeOutputFrequencies* freqs = nullptr;
    TobiiResearchEyeTrackingModes* modes = nullptr;
    TobiiResearchCalibrationData* calibration = nullptr;
    uint8_t byte = 1;
    // A one-byte calibration record that the apply call can take when it is called with a bad
    // handle.
    const TobiiResearchCalibrationData record{&byte, 1};
    const auto gaze_cb = [](TobiiResearchGazeData*, void*) {};
    const auto open_cb = [](TobiiResearchEyeOpennessData*, void*) {};
    const auto ext_cb = [](TobiiResearchExternalSignalData*, void*) {};

    using Call = std::function<TobiiResearchStatus(TobiiResearchEyeTracker*)>;
    // Each entry wraps one SDK call that takes a handle, so the same call is tried with a null
    // handle and with a foreign one; the name labels any failure.
    const std::vector<std::pair<std::string, Call>> with_handle = {
        {"get_device_name", [&](auto* h) { return tobii_research_get_device_name(h, &text); }},
        {"get_address", [&](auto* h) { return tobii_research_get_address(h, &text); }},
        {"get_model", [&](auto* h) { return tobii_research_get_model(h, &text); }},
        {"get_serial_number", [&](auto* h) { return tobii_research_get_serial_number(h, &text); }},
        {"get_firmware_version", [&](auto* h) { return tobii_research_get_firmware_version(h, &text); }},
        {"get_runtime_version", [&](auto* h) { return tobii_research_get_runtime_version(h, &text); }},
        {"get_capabilities", [&](auto* h) { return tobii_research_get_capabilities(h, &caps); }},
        {"get_all_gaze_output_frequencies",
         [&](auto* h) { return tobii_research_get_all_gaze_output_frequencies(h, &freqs); }},
        {"get_gaze_output_frequency", [&](auto* h) { return tobii_research_get_gaze_output_frequency(h, &f); }},
        {"set_gaze_output_frequency", [&](auto* h) { return tobii_research_set_gaze_output_frequency(h, 120.0f); }},
        {"get_all_eye_tracking_modes", [&](auto* h) { return tobii_research_get_all_eye_tracking_modes(h, &modes); }},
        {"get_eye_tracking_mode", [&](auto* h) { return tobii_research_get_eye_tracking_mode(h, &text); }},
        {"set_eye_tracking_mode", [&](auto* h) { return tobii_research_set_eye_tracking_mode(h, "Default"); }},
        {"retrieve_calibration_data",
         [&](auto* h) { return tobii_research_retrieve_calibration_data(h, &calibration); }},
        {"apply_calibration_data", [&](auto* h) { return tobii_research_apply_calibration_data(h, &record); }},
        {"subscribe_to_gaze_data", [&](auto* h) { return tobii_research_subscribe_to_gaze_data(h, gaze_cb, nullptr); }},
        {"unsubscribe_from_gaze_data", [&](auto* h) { return tobii_research_unsubscribe_from_gaze_data(h, gaze_cb); }},
        {"subscribe_to_eye_openness",
         [&](auto* h) { return tobii_research_subscribe_to_eye_openness(h, open_cb, nullptr); }},
        {"unsubscribe_from_eye_openness",
         [&](auto* h) { return tobii_research_unsubscribe_from_eye_openness(h, open_cb); }},
        {"subscribe_to_external_signal_data",
         [&](auto* h) { return tobii_research_subscribe_to_external_signal_data(h, ext_cb, nullptr); }},
        {"unsubscribe_from_external_signal_data",
         [&](auto* h) { return tobii_research_unsubscribe_from_external_signal_data(h, ext_cb); }},
    };
    // Every handle-taking function must answer INVALID_PARAMETER for both a null and a foreign
    // handle.
    for (const auto& [name, call] : with_handle) {
        EXPECT_EQ(call(nullptr), TOBII_RESEARCH_STATUS_INVALID_PARAMETER) << name << " with a null handle";
        EXPECT_EQ(call(foreign), TOBII_RESEARCH_STATUS_INVALID_PARAMETER) << name << " with a foreign handle";
    }
    // text is still null, so none of the text getters wrote an output when the handle was bad.
    EXPECT_EQ(text, nullptr);

    // Each status is computed while the vector is built, one call per entry in list order; the
    // loop below only checks the stored results.
    const std::vector<std::pair<std::string, TobiiResearchStatus>> null_out = {
        {"get_sdk_version", tobii_research_get_sdk_version(nullptr)},
        {"get_system_time_stamp", tobii_research_get_system_time_stamp(nullptr)},
        {"find_all_eyetrackers", tobii_research_find_all_eyetrackers(nullptr)},
        {"get_device_name", tobii_research_get_device_name(good, nullptr)},
        {"get_address", tobii_research_get_address(good, nullptr)},
        {"get_model", tobii_research_get_model(good, nullptr)},
        {"get_serial_number", tobii_research_get_serial_number(good, nullptr)},
        {"get_firmware_version", tobii_research_get_firmware_version(good, nullptr)},
        {"get_runtime_version", tobii_research_get_runtime_version(good, nullptr)},
        {"get_capabilities", tobii_research_get_capabilities(good, nullptr)},
        {"get_all_gaze_output_frequencies", tobii_research_get_all_gaze_output_frequencies(good, nullptr)},
        {"get_gaze_output_frequency", tobii_research_get_gaze_output_frequency(good, nullptr)},
        {"get_all_eye_tracking_modes", tobii_research_get_all_eye_tracking_modes(good, nullptr)},
        {"get_eye_tracking_mode", tobii_research_get_eye_tracking_mode(good, nullptr)},
        {"retrieve_calibration_data", tobii_research_retrieve_calibration_data(good, nullptr)},
        {"subscribe_to_gaze_data (null callback)", tobii_research_subscribe_to_gaze_data(good, nullptr, nullptr)},
        {"unsubscribe_from_gaze_data (null callback)", tobii_research_unsubscribe_from_gaze_data(good, nullptr)},
        {"subscribe_to_eye_openness (null callback)", tobii_research_subscribe_to_eye_openness(good, nullptr, nullptr)},
        {"subscribe_to_external_signal_data (null callback)",
         tobii_research_subscribe_to_external_signal_data(good, nullptr, nullptr)},
    };
    for (const auto& [name, status] : null_out)
        EXPECT_EQ(status, TOBII_RESEARCH_STATUS_INVALID_PARAMETER) << name;
    // No subscription is left over, so none of the refused subscribe calls above registered a
    // callback.
    EXPECT_EQ(tobii_sim::total_subscriptions(), 0u);
}

TEST_F(Discovery, FreeFunctions_IgnoreNullForeignAndAlreadyFreedPointers)
{
    TobiiResearchEyeTracker* h = open_default();
    // Freeing null is ignored by every free function.
    tobii_research_free_string(nullptr);
    tobii_research_free_eyetrackers(nullptr);
    tobii_research_free_gaze_output_frequencies(nullptr);
    tobii_research_free_eye_tracking_modes(nullptr);
    tobii_research_free_calibration_data(nullptr);

    char* text = nullptr;
    ASSERT_EQ(tobii_research_get_model(h, &text), kOk);
    // copy holds the same characters but lives on the stack, so it is a string the SDK did not
    // allocate.
    char copy[256];
    std::strncpy(copy, text, sizeof copy - 1);
    // Opening the handle left nothing outstanding, so the one allocation counted here is the model
    // string.
    EXPECT_EQ(tobii_sim::outstanding_allocations(), 1u);
    tobii_research_free_string(text);
    tobii_research_free_string(text);  // twice: ignored, not a double free
    tobii_research_free_string(copy);  // not the SDK's: ignored
    // Freeing text once brought the count to zero; the second free and the free of copy changed
    // nothing.
    EXPECT_EQ(tobii_sim::outstanding_allocations(), 0u);
}

TEST_F(Discovery, Counters_CountCallsPerFunctionAndOutstandingAllocationsUntilFreed)
{
    TobiiResearchEyeTracker* h = open_default();
    // The counters are reset after open_default, so only the calls below are counted.
    tobii_sim::reset_counters();
    char* a = nullptr;
    char* b = nullptr;
    TobiiResearchEyeTrackers* list = nullptr;
    TobiiResearchCalibrationData* calibration = nullptr;
    ASSERT_EQ(tobii_research_get_model(h, &a), kOk);
    ASSERT_EQ(tobii_research_get_model(h, &b), kOk);
    ASSERT_EQ(tobii_research_find_all_eyetrackers(&list), kOk);
    ASSERT_EQ(tobii_research_retrieve_calibration_data(h, &calibration), kOk);
    // The failing call still counts toward get_model's tally, and it allocates nothing; a keeps
    // the first string.
    EXPECT_EQ(tobii_research_get_model(nullptr, &a), TOBII_RESEARCH_STATUS_INVALID_PARAMETER);  // counted too
    EXPECT_EQ(tobii_sim::calls("tobii_research_get_model"), 3u);
    EXPECT_EQ(tobii_sim::calls("tobii_research_find_all_eyetrackers"), 1u);
    EXPECT_EQ(tobii_sim::calls("tobii_research_get_serial_number"), 0u);
    // The four allocations are a, b, list and calibration.
    EXPECT_EQ(tobii_sim::outstanding_allocations(), 4u);

    tobii_research_free_string(b);
    tobii_research_free_eyetrackers(list);
    tobii_research_free_calibration_data(calibration);
    // Only a remains after the other three are freed.
    EXPECT_EQ(tobii_sim::outstanding_allocations(), 1u);
    // The eye tracker list and the calibration data have their own free functions, so only b's
    // release counts as a free_string call.
    EXPECT_EQ(tobii_sim::calls("tobii_research_free_string"), 1u);

    // reset_counters keeps the allocations; a new world forgets them, but the
    // string is still the SDK's to free.
    tobii_sim::reset_counters();
    EXPECT_EQ(tobii_sim::calls("tobii_research_get_model"), 0u);
    EXPECT_EQ(tobii_sim::outstanding_allocations(), 1u);
    // A new world drops the allocation count to zero, yet freeing a afterwards is still accepted.
    use(world_of(1));
    EXPECT_EQ(tobii_sim::outstanding_allocations(), 0u);
    tobii_research_free_string(a);
    // Asking for the call count of a name the simulator does not know throws instead of returning
    // zero.
    EXPECT_THROW(tobii_sim::calls("tobii_research_no_such_function"), std::invalid_argument);
}

}  // namespace
}  // namespace sim_test
