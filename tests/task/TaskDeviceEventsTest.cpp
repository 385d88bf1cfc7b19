// TobiiPro_Task: what the tracker tells besides its data. A lost and a
// restored connection and stream errors reach the event log (moved there on
// the host's thread), frames during a loss hold no stale values, and a gaze
// output frequency that the tracker changes is the one the task reports.
#include "TaskFixture.h"

#include <atomic>
#include <cmath>
#include <thread>

namespace {

constexpr int64_t kSdkStartUs = 5'000'000;

class DeviceEvents : public TaskTest {
protected:
    // Moves the host clock and the SDK's system clock together, and lets the
    // software timer grab once.
    void advance(uint64_t ms)
    {
        sdk_now_us += static_cast<int64_t>(ms) * 1000;
        tobii_sim::set_manual_system_time(true, sdk_now_us);
        tick(ms);
    }

    static std::vector<EventRecord> logged(TobiiPro_Task& task)
    {
        task.get("SampleRate", true);  // a host call: the events reach the log
        Events events;
        task.eventreader(events);
        return events.records;
    }

    std::string device_name() const { return device.model + " (" + device.serial_number + ")"; }

    int64_t sdk_now_us = kSdkStartUs;
};

// Left x, left validity, external signal; frames of 3 values.
const std::vector<SourceRow> kChannels = {{2, 0, 1}, {5, 0, 1}, {12, 0, 1}};

TEST_F(DeviceEvents, ALostConnection_IsLoggedWithItsSample_FramesHoldNoStaleGazeNorSignal_AndDataFlowAfterTheRestore)
{
    tobii_sim::set_manual_system_time(true, sdk_now_us);
    auto task = running_task(kChannels);
    EXPECT_EQ(tobii_sim::subscriptions(0, tobii_sim::Stream::Notifications), 1u);
    EXPECT_EQ(tobii_sim::subscriptions(0, tobii_sim::Stream::StreamErrors), 1u);
    tobii_sim::deliver_gaze(0, gaze_packet(0.5f));
    tobii_sim::deliver_external_signal(0, signal_packet(7));
    advance(3);  // frames 0-2

    tobii_sim::disconnect(0);
    EXPECT_EQ(tobii_sim::deliver_gaze(0, gaze_packet(0.9f)), 0u) << "the streams stop";
    advance(3);  // frames 3-5, during the loss
    task->get("SampleRate", true);  // the host takes the loss in
    double now[3] = {};
    ASSERT_EQ(task->getsample(now, 3, nullptr), 3u);
    EXPECT_TRUE(std::isnan(now[0])) << "getsample gives the gaze from before the loss as the present one";
    EXPECT_EQ(now[1], 0.0);
    EXPECT_TRUE(std::isnan(now[2])) << "getsample gives the signal from before the loss as the present one";

    tobii_sim::restore_connection(0);
    tobii_sim::deliver_gaze(0, gaze_packet(0.25f));
    tobii_sim::deliver_external_signal(0, signal_packet(9));
    advance(2);  // frames 6-7

    const std::vector<double> values = read_all(*task);
    ASSERT_EQ(values.size(), 24u);
    for (size_t frame = 0; frame < 8; ++frame) {
        const double x = values[frame * 3];
        const double validity = values[frame * 3 + 1];
        if (frame < 3) {
            EXPECT_EQ(x, 0.5) << frame;
            EXPECT_EQ(validity, 1.0) << frame;
            EXPECT_EQ(values[frame * 3 + 2], 7.0) << frame;
        } else if (frame < 6) {
            EXPECT_TRUE(std::isnan(x)) << "frame " << frame << " repeats the gaze from before the loss";
            EXPECT_EQ(validity, 0.0) << frame;
            // The line may have changed unseen while the tracker was gone.
            EXPECT_TRUE(std::isnan(values[frame * 3 + 2])) << "the signal keeps its value: " << frame;
        } else {
            EXPECT_EQ(x, 0.25) << frame;
            EXPECT_EQ(validity, 1.0) << frame;
            EXPECT_EQ(values[frame * 3 + 2], 9.0) << "the signal flows again after the restore: " << frame;
        }
    }

    const std::vector<EventRecord> events = logged(*task);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(std::string(events[0].label.c_str()), "Connection to " + device_name() + " lost");
    EXPECT_EQ(events[0].sample, 3u);
    EXPECT_EQ(events[0].code, TOBII_RESEARCH_NOTIFICATION_CONNECTION_LOST);
    EXPECT_EQ(events[0].value, TobiiPro_Task::kNotificationEvent);
    EXPECT_EQ(std::string(events[1].label.c_str()), "Connection to " + device_name() + " restored");
    EXPECT_EQ(events[1].sample, 6u);
    EXPECT_EQ(events[1].code, TOBII_RESEARCH_NOTIFICATION_CONNECTION_RESTORED);
}

TEST_F(DeviceEvents, AStreamError_IsLoggedWithItsSourceAndText)
{
    auto task = running_task(kChannels);
    tobii_sim::deliver_stream_error(0, TOBII_RESEARCH_STREAM_ERROR_INSUFFICIENT_LICENSE,
                                    TOBII_RESEARCH_STREAM_ERROR_SOURCE_SUBSCRIPTION_GAZE_DATA, "gaze needs a licence");
    const std::vector<EventRecord> events = logged(*task);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(std::string(events[0].label.c_str()),
              "Stream error of " + device_name() + " from gaze data: insufficient license (gaze needs a licence)");
    EXPECT_EQ(events[0].code, TOBII_RESEARCH_STREAM_ERROR_INSUFFICIENT_LICENSE);
    EXPECT_EQ(events[0].value, TobiiPro_Task::kStreamErrorEvent);
}

// The callbacks keep events in a fixed ring until the host looks: more than
// it holds are counted, and the count is logged rather than lost silently.
TEST_F(DeviceEvents, MoreEventsThanTheRingHolds_AreCountedInOneMoreEvent)
{
    auto task = running_task(kChannels);
    const size_t sent = TobiiPro_Task::kDeviceEventCapacity + 6;
    for (size_t i = 0; i < sent; ++i)
        tobii_sim::deliver_stream_error(0, TOBII_RESEARCH_STREAM_ERROR_INTERNAL_ERROR,
                                        TOBII_RESEARCH_STREAM_ERROR_SOURCE_STREAM_PUMP, "");
    const std::vector<EventRecord> events = logged(*task);
    ASSERT_EQ(events.size(), TobiiPro_Task::kDeviceEventCapacity + 1);
    EXPECT_EQ(std::string(events.back().label.c_str()),
              "6 notifications or stream errors of " + device.model + " were lost (too many at once)");
}

TEST_F(DeviceEvents, AFrequencyTheTrackerChangesOnItsOwn_IsTheOneTheTaskReports)
{
    auto task = running_task(kChannels);
    TobiiResearchEyeTracker* other = nullptr;  // another program's handle on the tracker
    ASSERT_EQ(tobii_research_get_eyetracker(device.address.c_str(), &other), TOBII_RESEARCH_STATUS_OK);
    ASSERT_EQ(tobii_research_set_gaze_output_frequency(other, 60.0f), TOBII_RESEARCH_STATUS_OK);
    EXPECT_EQ(task->get("GazeOutputFrequency", true).number(), 60.0);
}

TEST_F(DeviceEvents, TheNotificationsEndWithTheStreams)
{
    auto task = running_task(kChannels);
    task->stop();
    task->set("Source", source({{1, 0, 1}}));  // a row of no channel: no stream
    EXPECT_EQ(tobii_sim::total_subscriptions(), 0u);
}

// Regression guard: with its unsubscribe refused, a deleted task kept being
// called from the SDK's thread. Here that thread calls back all the while the
// tasks come and go: no callback may reach a task once it is gone
// (AddressSanitizer), nor race with its deletion (ThreadSanitizer).
TEST_F(DeviceEvents, TasksDeletedWhileTheirRefusedSubscriptionCallsBack_AreNeverTouchedOnceGone)
{
    constexpr size_t kTasks = 200;
    tobii_sim::set_failure("tobii_research_unsubscribe_from_stream_errors", TOBII_RESEARCH_STATUS_SE_TIMED_OUT);
    std::atomic<bool> done{false};
    std::thread sdk_thread([&] {
        while (!done.load())
            tobii_sim::deliver_stream_error(0, TOBII_RESEARCH_STREAM_ERROR_INTERNAL_ERROR,
                                            TOBII_RESEARCH_STREAM_ERROR_SOURCE_STREAM_PUMP, "busy");
    });
    for (size_t i = 0; i < kTasks; ++i) {
        auto task = make_task();
        task->set("Source", source({{2, 0, 1}}));
        task->get("SampleRate", true);  // takes in what the other thread sent so far
    }
    done.store(true);
    sdk_thread.join();
    EXPECT_EQ(tobii_sim::subscriptions(0, tobii_sim::Stream::StreamErrors), kTasks);
    tobii_sim::clear_failures();
}

}  // namespace
