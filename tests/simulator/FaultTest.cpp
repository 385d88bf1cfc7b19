// Fault injection: statuses instead of work, a first search that finds
// nothing, and trackers that go away.
#include "SimTestSupport.h"

#include <atomic>
#include <functional>

namespace sim_test {
namespace {

using Faults = SimTest;

// Turns both outcomes into one string, either the model or "status N", so each check below is a
// single comparison.
std::string model_of(TobiiResearchEyeTracker* h)
{
    char* text = nullptr;
    const TobiiResearchStatus status = tobii_research_get_model(h, &text);
    return status == kOk ? take(text) : "status " + std::to_string(status);
}

TEST_F(Faults, FunctionStatus_ForAllTrackersOrOne_UntilCleared)
{
    const tobii_sim::SimConfig config = world_of(2);
    use(config);
    TobiiResearchEyeTracker* first = open(config, 0);
    TobiiResearchEyeTracker* second = open(config, 1);
    const std::string model = config.trackers[0].model;

    // Without a tracker index the failure applies to every tracker; SE_TIMED_OUT shows up as
    // status 205.
    tobii_sim::set_failure("tobii_research_get_model", TOBII_RESEARCH_STATUS_SE_TIMED_OUT);
    EXPECT_EQ(model_of(first), "status 205");
    EXPECT_EQ(model_of(second), "status 205");
    // A status of 0 removes the failure for this function.
    tobii_sim::set_failure("tobii_research_get_model", 0);
    EXPECT_EQ(model_of(first), model);

    // The third argument picks tracker 1 only, so the first tracker still answers its model while
    // the second answers SE_NOT_AVAILABLE (203).
    tobii_sim::set_failure("tobii_research_get_model", TOBII_RESEARCH_STATUS_SE_NOT_AVAILABLE, 1);
    EXPECT_EQ(model_of(first), model);
    EXPECT_EQ(model_of(second), "status 203");
    tobii_sim::clear_failures();
    EXPECT_EQ(model_of(second), model);

    // A failing call hands nothing out and does nothing.
    tobii_sim::set_failure("tobii_research_set_gaze_output_frequency", TOBII_RESEARCH_STATUS_SE_OPERATION_FAILED, 0);
    // 600 differs from the configured frequency, so an unchanged frequency shows that the failed
    // setter did no work.
    EXPECT_EQ(tobii_research_set_gaze_output_frequency(first, 600.0f), TOBII_RESEARCH_STATUS_SE_OPERATION_FAILED);
    EXPECT_EQ(tobii_sim::current_gaze_output_frequency(0), config.trackers[0].gaze_output_frequency);
    // The injected failure on tracker 0 also makes opening that tracker fail, and the handle is
    // left null.
    tobii_sim::set_failure("tobii_research_get_eyetracker", TOBII_RESEARCH_STATUS_SE_CONNECTION_FAILED, 0);
    TobiiResearchEyeTracker* handle = nullptr;
    EXPECT_EQ(tobii_research_get_eyetracker(config.trackers[0].address.c_str(), &handle),
              TOBII_RESEARCH_STATUS_SE_CONNECTION_FAILED);
    EXPECT_EQ(handle, nullptr);
    tobii_sim::clear_failures();
}

TEST_F(Faults, LibraryWideFunctions_FailForAll)
{
    // These three functions take no tracker, so their failures are set without an index and hit
    // every caller.
    for (const char* name : {"tobii_research_get_sdk_version", "tobii_research_find_all_eyetrackers",
                             "tobii_research_get_system_time_stamp"})
        tobii_sim::set_failure(name, TOBII_RESEARCH_STATUS_FATAL_ERROR);
    TobiiResearchSDKVersion version{};
    EXPECT_EQ(tobii_research_get_sdk_version(&version), TOBII_RESEARCH_STATUS_FATAL_ERROR);
    TobiiResearchEyeTrackers* list = nullptr;
    EXPECT_EQ(tobii_research_find_all_eyetrackers(&list), TOBII_RESEARCH_STATUS_FATAL_ERROR);
    // The failed search hands out no list.
    EXPECT_EQ(list, nullptr);
    int64_t now = 0;
    EXPECT_EQ(tobii_research_get_system_time_stamp(&now), TOBII_RESEARCH_STATUS_FATAL_ERROR);
    tobii_sim::clear_failures();
    // Once the failures are cleared, the fixture's world again lists one tracker.
    EXPECT_EQ(search().size(), 1u);
}

TEST_F(Faults, SetFailure_RefusesNamesThatCannotFail)
{
    // In order, the refused cases are an unknown name, a free function, an index given to a
    // library-wide function, a negative status, and an index with no tracker behind it, which
    // throws out_of_range instead.
    EXPECT_THROW(tobii_sim::set_failure("tobii_research_no_such", 1), std::invalid_argument);
    EXPECT_THROW(tobii_sim::set_failure("tobii_research_free_string", 1), std::invalid_argument);
    EXPECT_THROW(tobii_sim::set_failure("tobii_research_get_sdk_version", 1, 0), std::invalid_argument);
    EXPECT_THROW(tobii_sim::set_failure("tobii_research_get_model", -3), std::invalid_argument);
    EXPECT_THROW(tobii_sim::set_failure("tobii_research_get_model", 1, 4), std::out_of_range);
}

TEST_F(Faults, FirstSearchFindsNone_OnceThenTheTrackers)
{
    // The flag empties only the first search; every later search lists the trackers again.
    tobii_sim::set_first_search_finds_none(true);
    EXPECT_TRUE(search().empty());
    EXPECT_EQ(search().size(), 1u);
    EXPECT_EQ(search().size(), 1u);

    // The same flag can come from JSON, and the two empty tracker objects give two trackers once
    // the first empty search has passed.
    ASSERT_TRUE(tobii_sim::configure_json(R"({"first_search_finds_none": true, "trackers": [{}, {}]})"));
    EXPECT_TRUE(search().empty());
    EXPECT_EQ(search().size(), 2u);
}

// Every call that reaches a tracker, by name.
std::vector<std::pair<std::string, std::function<TobiiResearchStatus(TobiiResearchEyeTracker*)>>> tracker_calls()
{
    // The outputs are static so the capture-free lambdas can name them, and they stay valid after
    // this function returns.
    static char* text = nullptr;
    static float f = 0.0f;
    static TobiiResearchCapabilities caps{};
    static TobiiResearchGazeOutputFrequencies* freqs = nullptr;
    static TobiiResearchEyeTrackingModes* modes = nullptr;
    static TobiiResearchCalibrationData* calibration = nullptr;
    static uint8_t byte = 1;
    static const TobiiResearchCalibrationData record{&byte, 1};
    static const auto gaze_cb = [](TobiiResearchGazeData*, void*) {};
    return {
        {"get_model", [](auto* h) { return tobii_research_get_model(h, &text); }},
        {"get_capabilities", [](auto* h) { return tobii_research_get_capabilities(h, &caps); }},
        {"get_all_gaze_output_frequencies",
         [](auto* h) { return tobii_research_get_all_gaze_output_frequencies(h, &freqs); }},
        {"get_gaze_output_frequency", [](auto* h) { return tobii_research_get_gaze_output_frequency(h, &f); }},
        {"set_gaze_output_frequency", [](auto* h) { return tobii_research_set_gaze_output_frequency(h, 120.0f); }},
        {"get_all_eye_tracking_modes", [](auto* h) { return tobii_research_get_all_eye_tracking_modes(h, &modes); }},
        {"set_eye_tracking_mode", [](auto* h) { return tobii_research_set_eye_tracking_mode(h, "Default"); }},
        {"retrieve_calibration_data",
         [](auto* h) { return tobii_research_retrieve_calibration_data(h, &calibration); }},
        {"apply_calibration_data", [](auto* h) { return tobii_research_apply_calibration_data(h, &record); }},
        {"subscribe_to_gaze_data", [](auto* h) { return tobii_research_subscribe_to_gaze_data(h, gaze_cb, nullptr); }},
        {"unsubscribe_from_gaze_data", [](auto* h) { return tobii_research_unsubscribe_from_gaze_data(h, gaze_cb); }},
    };
}

// Atomic because the test reads the count while the stream may still be delivering to count_gaze.
std::atomic<int> g_gaze_packets{0};
void count_gaze(TobiiResearchGazeData*, void*) { ++g_gaze_packets; }

TEST_F(Faults, DisconnectForGood_StopsTheStreams_DropsTheSubscriptions_AndEveryCallAnswers203)
{
    const tobii_sim::SimConfig config = world_of(2);
    use(config, true);
    TobiiResearchEyeTracker* gone = open(config, 0);
    TobiiResearchEyeTracker* other = open(config, 1);
    g_gaze_packets = 0;
    ASSERT_EQ(tobii_research_subscribe_to_gaze_data(gone, count_gaze, nullptr), kOk);
    // Waiting for more than five packets makes sure the stream is running before the tracker is
    // taken away.
    ASSERT_TRUE(eventually([] { return g_gaze_packets > 5; }));

    tobii_sim::disconnect_for_good(0);
    // This snapshot is compared after a 50 ms pause; any growth would mean a packet arrived after
    // the disconnection.
    const int at_disconnect = g_gaze_packets;
    EXPECT_EQ(tobii_sim::subscriptions(0, tobii_sim::Stream::Gaze), 0u);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(g_gaze_packets.load(), at_disconnect) << "a packet came after the disconnection";
    // A manual delivery to the gone tracker reaches zero subscribers.
    EXPECT_EQ(tobii_sim::deliver_gaze(0, TobiiResearchGazeData{}), 0u);

    // Every call that reaches the tracker answers SE_NOT_AVAILABLE once it is gone for good.
    for (const auto& [name, call] : tracker_calls())
        EXPECT_EQ(call(gone), TOBII_RESEARCH_STATUS_SE_NOT_AVAILABLE) << name;
    TobiiResearchEyeTracker* again = nullptr;
    EXPECT_EQ(tobii_research_get_eyetracker(config.trackers[0].address.c_str(), &again),
              TOBII_RESEARCH_STATUS_SE_NOT_AVAILABLE);
    // Only tracker 1 is listed, and its handle keeps working.
    const auto found = search();
    ASSERT_EQ(found.size(), 1u) << "a search no longer lists the tracker";
    EXPECT_EQ(address_of(found[0]), config.trackers[1].address);
    EXPECT_EQ(model_of(other), config.trackers[1].model);
}

TEST_F(Faults, DisconnectAfterMs_TakesTheTrackerAwayThatLongAfterItsFirstSubscription)
{
    ASSERT_TRUE(tobii_sim::configure_json(R"({"trackers": [{"disconnect_after_ms": 300}]})"));
    tobii_sim::set_automatic_streams(true);
    TobiiResearchEyeTracker* h = open_default();
    // 400 ms is longer than the 300 ms setting, yet with no subscription yet the tracker still
    // answers.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_EQ(model_of(h), tobii_sim::default_tracker(0).model) << "the clock starts at the first subscription";

    g_gaze_packets = 0;
    const auto subscribed = std::chrono::steady_clock::now();
    ASSERT_EQ(tobii_research_subscribe_to_gaze_data(h, count_gaze, nullptr), kOk);
    // The subscription is dropped when the tracker goes away, so the total falling to zero marks
    // the disconnection.
    ASSERT_TRUE(eventually([] { return tobii_sim::total_subscriptions() == 0; }));
    const auto gone_after = std::chrono::steady_clock::now() - subscribed;
    // 290 ms leaves 10 ms of slack below the configured 300 ms for clock reads.
    EXPECT_GE(gone_after, std::chrono::milliseconds(290));
    // Packets did arrive before the disconnection.
    EXPECT_GT(g_gaze_packets.load(), 0);
    EXPECT_EQ(model_of(h), "status 203");
    EXPECT_EQ(tobii_research_unsubscribe_from_gaze_data(h, count_gaze), TOBII_RESEARCH_STATUS_SE_NOT_AVAILABLE);
}

TEST_F(Faults, HandlesOfAReplacedWorld_StayValidAndAnswer203)
{
    // Both the opened handle and the searched one belong to the world that is about to be
    // replaced.
    TobiiResearchEyeTracker* old = open_default();
    const auto listed = search();
    use(world_of(1));
    // The old handles still answer, with 203, after the world is replaced.
    EXPECT_EQ(model_of(old), "status 203");
    EXPECT_EQ(model_of(listed[0]), "status 203");
    EXPECT_EQ(model_of(open_default()), tobii_sim::default_tracker(0).model) << "the new world's tracker";
}

}  // namespace
}  // namespace sim_test
