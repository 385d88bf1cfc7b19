// TobiiPro_Task: construction, start and stop, subscriptions, destruction.
#include "TaskFixture.h"

#include <cmath>

namespace {

using tobii_sim::Stream;

// Counts the simulator's subscriptions to one stream on tracker 0, the tracker every test in this
// file attaches to.
size_t subscribed(Stream stream)
{
    return tobii_sim::subscriptions(0, stream);
}

// ---- Construction ------------------------------------------------------

TEST_F(TaskTest, Construction_ReadsTheDeviceStateAndSubscribesNothing)
{
    auto task = make_task();
    // With no SampleRate set, a tracker that can reach 1000 Hz starts at 1000.
    EXPECT_EQ(task->get("SampleRate", false).number(), 1000.0);
    EXPECT_EQ(task->get("GazeOutputFrequency", false).number(), static_cast<double>(device.gaze_output_frequency));
    EXPECT_EQ(std::string(task->get("EyeTrackingMode", false).text()), device.eye_tracking_mode);
    EXPECT_EQ(task->get("EyeTrackingMode", false).type, Property::String);
    EXPECT_FALSE(task->running());
    EXPECT_FALSE(task->logging());
    EXPECT_EQ(task->nchan(), 0u);
    // Construction subscribes to nothing, so subscriptions are made only once Source is set.
    EXPECT_EQ(tobii_sim::total_subscriptions(), 0u);
    EXPECT_EQ(tobii_sim::outstanding_allocations(), 0u);  // the mode text was released
}

TEST_F(TaskTest, Construction_InitialRateIsTheTrackersMaximumWhenItCannotReach1000)
{
    // A tracker whose maximum is under 1000 starts at that maximum; 1000 / 500 = 2 ms passes the
    // divisor check.
    tracker.max_sample_rate = 500.0;
    EXPECT_EQ(make_task()->get("SampleRate", false).number(), 500.0);

    tracker.max_sample_rate = 300.0;  // 1000 / 300 is not whole
    // The maximum is also the starting rate here, and it fails the same divisor check, so
    // construction throws the SampleRate message.
    EXPECT_EQ(error_of([&] { make_task(); }), "The sample rate of this device has to be a divisor of 1000.");
}

TEST_F(TaskTest, Construction_ASdkFailureGivesItsMessageAndLeavesNothingBehind)
{
    struct Case {
        const char* function;
        int status;
        const char* message;
    };
    // Each case fails a different SDK call made during construction; the message is the SDK text,
    // then the function and status in parentheses.
    const Case cases[] = {
        {"tobii_research_get_eyetracker", 204,
         "Connection to the device failed. (tobii_research_get_eyetracker, code: 204)"},
        {"tobii_research_get_gaze_output_frequency", 205,
         "The operation timed out. (tobii_research_get_gaze_output_frequency, code: 205)"},
        {"tobii_research_get_eye_tracking_mode", 203,
         "The device is unavailable. (tobii_research_get_eye_tracking_mode, code: 203)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.function);
        tobii_sim::set_failure(c.function, c.status);
        EXPECT_EQ(error_of([&] { make_task(); }), c.message);
        // Cleared before the checks so the next case meets no leftover failure; a failed
        // construction must leave no subscription and no SDK allocation.
        tobii_sim::clear_failures();
        EXPECT_EQ(tobii_sim::total_subscriptions(), 0u);
        EXPECT_EQ(tobii_sim::outstanding_allocations(), 0u);
    }
}

// ---- Start -------------------------------------------------------------

// Regression: an empty channel list gave blocks of size 0 and a grab dividing by 0.
TEST_F(TaskTest, Start_WithoutChannels_IsRefusedAndLeavesTheTaskStopped)
{
    auto task = make_task();
    // The refusal names 'Source' as the property to set, and nothing is started: no timer and no
    // samples.
    const std::string message = error_of([&] { task->start(); });
    EXPECT_NE(message.find("No channel is configured"), std::string::npos) << message;
    EXPECT_NE(message.find("'Source'"), std::string::npos) << message;
    EXPECT_FALSE(task->running());
    EXPECT_EQ(quillbase::test::registered_software_timers(), 0u);
    EXPECT_EQ(task->samplesAcquired(), 0u);
}

TEST_F(TaskTest, Source_SubscribesTheWantedStreamsAndStartRegistersTheTimer)
{
    auto task = make_task();
    // Rows are {id, offset, scale}; here id 2 subscribes the gaze stream and 6 eye openness, and
    // with no external signal row that stream stays unsubscribed.
    task->set("Source", source({{2, 0, 1}, {6, 0, 1}}));
    // logging() is already true before start, because the subscriptions are made when Source is
    // set.
    EXPECT_TRUE(task->logging());
    EXPECT_EQ(subscribed(Stream::Gaze), 1u);
    EXPECT_EQ(subscribed(Stream::EyeOpenness), 1u);
    EXPECT_EQ(subscribed(Stream::ExternalSignal), 0u);

    task->start();
    EXPECT_TRUE(task->running());
    EXPECT_EQ(quillbase::test::registered_software_timers(), 1u);
    // At the default 1000 Hz, period_now() reads 1.
    EXPECT_EQ(task->period_now(), 1u);
    task->stop();
    EXPECT_EQ(quillbase::test::registered_software_timers(), 0u);
    EXPECT_TRUE(task->logging());  // stop keeps the subscriptions
    EXPECT_EQ(subscribed(Stream::Gaze), 1u);
}

TEST_F(TaskTest, Start_WhenOneOfSeveralSubscriptionsFails_NoneStaysAndStartReportsTheConnection)
{
    tobii_sim::set_failure("tobii_research_subscribe_to_eye_openness", 218);
    auto task = make_task();
    task->set("Source", source({{2, 0, 1}, {6, 0, 1}, {12, 0, 1}}));  // absorbed: set reports nothing
    // The eye openness failure also undoes the gaze subscription that had succeeded, so no partial
    // set of streams stays attached.
    EXPECT_FALSE(task->logging());
    EXPECT_EQ(tobii_sim::total_subscriptions(), 0u);

    // start tries the subscriptions again, and when they fail it gives the model and serial
    // number, not the SDK text.
    EXPECT_EQ(error_of([&] { task->start(); }),
              "Failed to connect " + device.model + " (" + device.serial_number + ")!!!");
    EXPECT_FALSE(task->running());
    EXPECT_EQ(tobii_sim::total_subscriptions(), 0u);
    EXPECT_EQ(quillbase::test::registered_software_timers(), 0u);

    tobii_sim::clear_failures();
    task->start();  // attaches now
    EXPECT_TRUE(task->running());
    EXPECT_EQ(tobii_sim::total_subscriptions(), 5u);  // three streams, notifications, stream errors
}

// Regression: a refused subscription was reported only as "Failed to
// connect", and the SDK's status and function were lost.
TEST_F(TaskTest, Start_WhenASubscriptionFails_TheEventLogKeepsTheSdkMessageAndStatus)
{
    // The event label keeps the SDK message with the function and status that the start error
    // leaves out.
    const std::string cause = "Too many users subscribed to a stream. (tobii_research_subscribe_to_eye_openness, code: 218)";
    tobii_sim::set_failure("tobii_research_subscribe_to_eye_openness", 218);
    auto task = make_task();
    task->set("Source", source({{2, 0, 1}, {6, 0, 1}}));
    Events events;
    task->eventreader(events);
    // The set of Source already logs one event, although the set itself reported no error.
    ASSERT_EQ(events.records.size(), 1u);  // the attempt of the Source set
    EXPECT_EQ(std::string(events.records[0].label.c_str()), cause);

    EXPECT_EQ(error_of([&] { task->start(); }),
              "Failed to connect " + device.model + " (" + device.serial_number + ")!!!");
    events.records.clear();
    task->eventreader(events);
    // After the records are cleared, the second read yields just the event of the start, not the
    // one of the set again.
    ASSERT_EQ(events.records.size(), 1u);  // the attempt of the start
    EXPECT_EQ(std::string(events.records[0].label.c_str()), cause);
    EXPECT_EQ(events.records[0].code, 218);
    EXPECT_GT(events.records[0].time, 719529.0);  // a time after 1970
}

// Regression: a second start replaced the buffer under the running timer.
TEST_F(TaskTest, Start_WhileRunning_KeepsTheRunAndItsData)
{
    // running_task starts the task with the given channel rows; each tick adds one sample.
    auto task = running_task({{2, 0, 1}});
    tick(5);
    ASSERT_EQ(task->samplesAcquired(), 5u);
    auto* run_buffer = task->sample_buffer();

    // A start while running must keep the same buffer and timer, so the count goes on from 5 to 7.
    task->start();
    EXPECT_TRUE(task->running());
    EXPECT_EQ(task->sample_buffer(), run_buffer);
    EXPECT_EQ(quillbase::test::registered_software_timers(), 1u);
    tick(2);
    EXPECT_EQ(task->samplesAcquired(), 7u);
}

// ---- Stop and destruction ------------------------------------------------

TEST_F(TaskTest, Stop_Twice_ClosesTheRunOnceAndSecondStopDoesNothing)
{
    auto task = running_task({{2, 0, 1}});
    tick(3);
    task->stop();
    EXPECT_FALSE(task->running());
    EXPECT_FALSE(task->sample_buffer()->run_open());
    const size_t acquired = task->samplesAcquired();
    const size_t index = task->flushmarker();

    // The clock moves on before the second stop, so a second close of the run would show as extra
    // samples or a moved flush marker.
    quillbase::test::advance_clock(10);
    task->stop();
    EXPECT_EQ(task->samplesAcquired(), acquired);
    EXPECT_EQ(task->flushmarker(), index);
}

TEST_F(TaskTest, PacketCount_IsNotResetByStartOrStop)
{
    auto task = make_task();
    task->set("Source", source({{2, 0, 1}}));
    // These two packets arrive before start, yet they count, because the gaze subscription exists
    // from the Source set.
    tobii_sim::deliver_gaze(0, gaze_packet(1));
    tobii_sim::deliver_gaze(0, gaze_packet(2));
    task->start();
    tobii_sim::deliver_gaze(0, gaze_packet(3));
    task->stop();
    task->start();
    // Three packets: the two before the first start and the one during the run, with no reset by
    // stop or start.
    EXPECT_EQ(task->get("PacketCount", false).number(), 3.0);
    task->stop();
}

// Regression: a deleted task must not stay registered with the timer or the SDK.
TEST_F(TaskTest, Destroying_ARunningTask_StopsItAndUnsubscribes)
{
    // All three streams are subscribed, so destruction has to remove every subscription as well as
    // the timer.
    auto task = running_task({{2, 0, 1}, {6, 0, 1}, {12, 0, 1}});
    tick(4);
    tobii_sim::deliver_gaze(0, gaze_packet(1));
    task.reset();
    EXPECT_EQ(quillbase::test::registered_software_timers(), 0u);
    EXPECT_EQ(tobii_sim::total_subscriptions(), 0u);
    EXPECT_EQ(tobii_sim::outstanding_allocations(), 0u);
    // Nothing reaches the freed task any more.
    EXPECT_EQ(tobii_sim::deliver_gaze(0, gaze_packet(2)), 0u);
    // Ticking after destruction must not call the freed task through the timer.
    tick(4);
}

}  // namespace
