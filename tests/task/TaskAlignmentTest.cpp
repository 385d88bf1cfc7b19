// TobiiPro_Task with "TimeAlignment" 'On': frames from the packets stamped at
// or before their nominal time, a delivery allowance, stale streams, ring
// overflow, the clock pairing across flush, stop and a new run; the gaze age
// (source id 13) in both modes; the run statistics read as properties.
// The host clock, the software timer and the SDK's system clock are all
// driven by hand, and packets are delivered with chosen time stamps.
#include "AlignmentFixture.h"

#include <cmath>

namespace {

// ---- Which packet a frame holds --------------------------------------------------

TEST_F(AlignmentTest, FrameK_HoldsTheNewestPacketStampedAtOrBeforeItsNominalTime)
{
    auto task = aligned_task({{2, 0, 1}});
    const int64_t t0 = now_us();
    send_gaze(t0 - 700, 100);  // before the start: frame 0's packet
    task->start();
    EXPECT_EQ(number(*task, "TimeAnchor"), static_cast<double>(t0));

    // A packet every 2.5 ms, value = its stamp in us after t0, delivered as
    // soon as the host clock has reached its stamp.
    int64_t next = t0 + 300;
    for (int ms = 0; ms < 40; ++ms) {
        tick_ms(1);
        for (; next <= now_us(); next += 2500)
            send_gaze(next, static_cast<float>(next - t0));
    }
    // Stored only once the allowance (10 ms) has passed: frames 0 .. 29.
    const std::vector<double> values = read_all(*task);
    ASSERT_EQ(values.size(), 30u);
    for (size_t k = 0; k < values.size(); ++k) {
        const int64_t nominal = static_cast<int64_t>(k) * 1000;
        const double expected = nominal < 300 ? 100.0 : static_cast<double>(300 + (nominal - 300) / 2500 * 2500);
        EXPECT_EQ(values[k], expected) << "frame " << k;
    }
}

TEST_F(AlignmentTest, AGrab50msLate_StoresTheSameFramesAsPunctualOnes)
{
    // The same packets, grabbed every millisecond or with a 50 ms stall.
    const auto run = [&](bool stall) {
        auto task = aligned_task({{2, 0, 1}, {7, 0, 1}});
        const int64_t t0 = now_us();
        send_gaze(t0 - 100, 1);
        task->start();
        for (int ms = 1; ms <= 120; ++ms) {
            advance(1);
            if (ms % 3 == 0)
                send_gaze(now_us() - 400, static_cast<float>(ms));
            if (!stall || ms < 30 || ms >= 80)
                quillbase::test::fire_software_timer();
        }
        std::vector<double> values = read_all(*task);
        task->stop();
        return values;
    };
    const std::vector<double> punctual = run(false);
    const std::vector<double> stalled = run(true);
    EXPECT_EQ(punctual.size(), 2u * 110u);
    EXPECT_TRUE(same(punctual, stalled));
}

TEST_F(AlignmentTest, APacketLateWithinTheAllowance_LandsInItsFrames)
{
    auto task = aligned_task({{2, 0, 1}}, 10.0);
    const int64_t t0 = now_us();
    send_gaze(t0, 1);
    task->start();
    tick_ms(3);
    send_gaze(t0 + 3000, 2);
    tick_ms(9);  // now 12
    send_gaze(t0 + 5000, 3);  // 7 ms late: frames 5 .. still waiting
    tick_ms(1);
    send_gaze(t0 + 13000, 4);
    tick_ms(12);  // now 25: frames 0 .. 14 stored
    EXPECT_EQ(read_all(*task), (std::vector<double>{1, 1, 1, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3, 4, 4}));
    EXPECT_EQ(number(*task, "StaleFrames"), 0.0);
}

TEST_F(AlignmentTest, APacketLaterThanTheAllowance_NeverPutsDataFromAfterAFramesTime)
{
    auto task = aligned_task({{2, 0, 1}}, 5.0);
    const int64_t t0 = now_us();
    send_gaze(t0, 1);
    task->start();
    tick_ms(12);  // frames 0 .. 6 stored with packet 1
    send_gaze(t0 + 2000, 2);  // 10 ms late: its frames are stored already
    send_gaze(t0 + 8000, 3);
    tick_ms(8);  // now 20: frames 7 .. 14
    EXPECT_EQ(read_all(*task), (std::vector<double>{1, 1, 1, 1, 1, 1, 1, 2, 3, 3, 3, 3, 3, 3, 3}));
}

// ---- Stale streams ----------------------------------------------------------------

TEST_F(AlignmentTest, AStreamOlderThanTheStalenessLimit_ReadsNaNAndValidity0_AndRecovers)
{
    // Left x, left validity, external signal; the gaze packets stop for a while.
    auto task = aligned_task({{2, 0, 1}, {5, 0, 1}, {12, 0, 1}}, 0.0);
    const int64_t t0 = now_us();
    send_signal(t0 - 50000, 7);  // long ago: the signal is never stale
    send_gaze(t0, 4);
    task->start();
    tick_ms(25);  // the limit is 20 ms (5 periods at 250 Hz): frames 21 .. 24 stale
    send_gaze(t0 + 25000, 5);
    tick_ms(3);
    const std::vector<double> values = read_all(*task);
    ASSERT_EQ(values.size(), 3u * 28u);
    for (size_t k = 0; k < 28; ++k) {
        SCOPED_TRACE("frame " + std::to_string(k));
        const double* f = &values[3 * k];
        if (k <= 20) {
            EXPECT_EQ(f[0], 4.0);
            EXPECT_EQ(f[1], 1.0);
        } else if (k < 25) {
            EXPECT_TRUE(std::isnan(f[0]));
            EXPECT_EQ(f[1], 0.0);
        } else {
            EXPECT_EQ(f[0], 5.0);
            EXPECT_EQ(f[1], 1.0);
        }
        EXPECT_EQ(f[2], 7.0);
    }
    EXPECT_EQ(number(*task, "StaleFrames"), 4.0);
    // getsample keeps the newest values regardless.
    double sample[3] = {};
    ASSERT_EQ(task->getsample(sample, 3, nullptr), 3u);
    EXPECT_EQ(sample[0], 5.0);
}

TEST_F(AlignmentTest, NoPacketYet_IsStaleForEveryStream)
{
    auto task = aligned_task({{3, 0, 1}, {12, 0, 1}}, 0.0);
    task->start();
    tick_ms(3);
    const std::vector<double> values = read_all(*task);
    ASSERT_EQ(values.size(), 6u);
    for (double v : values)
        EXPECT_TRUE(std::isnan(v));
    EXPECT_EQ(number(*task, "StaleFrames"), 3.0);
}

// ---- Ring overflow -------------------------------------------------------------------

TEST_F(AlignmentTest, RingOverflow_CountsTheDroppedPacketsAndLosesNothingElse)
{
    auto task = aligned_task({{2, 0, 1}}, 0.0);
    const size_t capacity = task->gaze_ring_capacity();
    const int64_t t0 = now_us();
    task->start();
    // More packets than the ring holds arrive before any grab: the oldest 10
    // go. They are all stamped before frame 0, which needs the newest only.
    const size_t sent = capacity + 10;
    for (size_t i = 0; i < sent; ++i)
        send_gaze(t0 - static_cast<int64_t>(sent) + static_cast<int64_t>(i), static_cast<float>(i));
    tick_ms(1);
    send_gaze(t0 + 1000, 9999);
    send_gaze(t0 + 1500, 10000);
    tick_ms(2);
    EXPECT_EQ(read_all(*task), (std::vector<double>{static_cast<double>(sent - 1), 9999, 10000}));
    EXPECT_EQ(number(*task, "DroppedPackets"), 10.0);
    EXPECT_EQ(task->get("StreamPackets", false).numbers, (std::vector<double>{static_cast<double>(sent + 2), 0, 0}));
}

// ---- Pairing across flush, stop and a new run --------------------------------------------

TEST_F(AlignmentTest, Flushdata_KeepsTheTimeOfTheRun)
{
    auto task = aligned_task({{2, 0, 1}}, 0.0);
    const int64_t t0 = now_us();
    send_gaze(t0, 1);
    task->start();
    tick_ms(10);
    send_gaze(now_us() - 200, 2);
    send_gaze(now_us() + 500, 3);  // after the flush instant, before frame 11
    task->flushdata(SIZE_MAX);     // frames 0 .. 9 go; frame 10 is at t0 + 10 ms as before
    tick_ms(3);
    EXPECT_EQ(read_all(*task), (std::vector<double>{2, 3, 3}));
    EXPECT_EQ(task->get("TimeAnchor", false).numbers[0], static_cast<double>(t0));
}

// A flush consumes the frames stored by then; what follows a flush mark stays,
// and the frames still inside their allowance are stored in their time.
TEST_F(AlignmentTest, Flushdata_ConsumesUpToTheMark_AndTheRunGoesOnInItsTime)
{
    auto task = aligned_task({{2, 0, 1}}, 10.0);
    const int64_t t0 = now_us();
    task->start();
    for (int ms = 0; ms < 20; ++ms) {
        send_gaze(now_us(), static_cast<float>(ms));
        tick_ms(1);
    }
    EXPECT_EQ(task->flushmarker(), 10u);  // frames 0 .. 9 are stored
    for (int ms = 20; ms < 25; ++ms) {
        send_gaze(now_us(), static_cast<float>(ms));
        advance(1);
    }
    task->flushdata(1);  // consumes frames 0 .. 9, keeps 10 .. 14; 15 .. 24 are within the allowance
    for (int ms = 25; ms < 35; ++ms) {
        send_gaze(now_us(), static_cast<float>(ms));
        tick_ms(1);
    }
    std::vector<double> expected;  // stored by now: the frames before 35 - 10 ms
    for (int k = 10; k < 25; ++k)
        expected.push_back(k);
    EXPECT_EQ(read_all(*task), expected);
    EXPECT_EQ(now_us() - t0, 35000);
    task->stop();
}

TEST_F(AlignmentTest, Stop_StoresEveryFrameUpToTheStop_AndANewRunPairsAgain)
{
    auto task = aligned_task({{2, 0, 1}}, 5.0);
    const int64_t t0 = now_us();
    send_gaze(t0, 1);
    task->start();
    tick_ms(4);
    send_gaze(t0 + 3000, 2);
    advance(3);  // now 7: frame 1 is due; frames 2 .. 6 wait for their allowance
    task->stop();  // stores them all
    EXPECT_EQ(read_all(*task), (std::vector<double>{1, 1, 1, 2, 2, 2, 2}));

    advance(100);
    const int64_t t1 = now_us();
    send_gaze(t1 - 300, 8);
    task->start();
    EXPECT_EQ(number(*task, "TimeAnchor"), static_cast<double>(t1));
    send_gaze(t1 + 1000, 9);
    tick_ms(8);
    EXPECT_EQ(read_all(*task), (std::vector<double>{8, 9, 9}));
    task->stop();
}

// ---- Gaze age (source id 13) ---------------------------------------------------------------

TEST_F(AlignmentTest, GazeAge_IsTheAgeAtTheNominalTimeAligned_AndAtTheStoringGrabOtherwise)
{
    for (const char* mode : {"On", "Off"}) {
        SCOPED_TRACE(mode);
        auto task = aligned_task({{13, 0, 1}, {2, 0, 1}}, 0.0, mode);
        const int64_t t0 = now_us();
        send_gaze(t0 - 1500, 1);
        task->start();
        tick_ms(3);  // frames 0, 1, 2
        const std::vector<double> values = read_all(*task);
        if (std::string(mode) == "On")
            EXPECT_EQ(values, (std::vector<double>{1.5, 1, 2.5, 1, 3.5, 1}));
        else  // all stored by the grab at 3 ms
            EXPECT_EQ(values, (std::vector<double>{4.5, 1, 4.5, 1, 4.5, 1}));
        double sample[2] = {};
        ASSERT_EQ(task->getsample(sample, 2, nullptr), 2u);
        EXPECT_EQ(sample[0], 4.5);  // now
        task->stop();
    }
}

// Regression: with the newest data per frame, the age was measured to the grab's
// moment mapped from the host's clock, which lags a fast SDK clock until the
// next pairing, so a fresh packet showed a negative age.
TEST_F(AlignmentTest, GazeAge_WithTheNewestData_IsNeverNegativeWhileTheSdkClockRunsAhead)
{
    drift_ppm = 20000.0;  // 2 %: 0.2 ms ahead of the mapping 10 ms after the first pairing
    auto task = aligned_task({{13, 0, 1}}, 0.0, "Off");
    task->start();
    std::vector<double> ages;
    for (int step = 0; step < 10; ++step) {
        advance(2);
        send_gaze(now_us(), 1);  // sampled just now
        quillbase::test::fire_software_timer();
        const std::vector<double> values = read_all(*task);
        ages.insert(ages.end(), values.begin(), values.end());
    }
    ASSERT_EQ(ages.size(), 20u);
    for (size_t k = 0; k < ages.size(); ++k)
        EXPECT_EQ(ages[k], 0.0) << "frame " << k;  // stored at the packet's own moment on the SDK's clock
    task->stop();
}

TEST_F(AlignmentTest, GazeAge_OnATrackerWithoutGaze_IsRefusedLikeTheGazeIds)
{
    configure_device(TOBII_RESEARCH_CAPABILITIES_HAS_EXTERNAL_SIGNAL);
    auto task = make_task();
    EXPECT_EQ(error_of([&] { task->set("Source", source({{13, 0, 1}})); }),
              device.model + " (firmware ver: " + device.firmware_version +
                  ") does not support gaze data collection.");
}

// ---- Properties ----------------------------------------------------------------------------

TEST_F(AlignmentTest, Properties_DefaultsAndValues)
{
    auto task = make_task();
    EXPECT_EQ(task->get("TimeAlignment", false).text(), "Off");
    EXPECT_EQ(number(*task, "AlignmentDelay"), TobiiPro_Task::kDefaultAlignmentDelayMs);
    EXPECT_EQ(number(*task, "DroppedPackets"), 0.0);
    EXPECT_EQ(number(*task, "StaleFrames"), 0.0);
    const Property anchor = task->get("TimeAnchor", false);
    ASSERT_EQ(anchor.numbers.size(), 2u);
    EXPECT_TRUE(std::isnan(anchor.numbers[0]) && std::isnan(anchor.numbers[1]));  // before the first start
    const Property packets = task->get("StreamPackets", false);
    EXPECT_EQ(packets.rows, 1u);
    EXPECT_EQ(packets.cols, 3u);
    EXPECT_EQ(packets.numbers, (std::vector<double>{0, 0, 0}));

    task->set("TimeAlignment", Property("On"));
    task->set("AlignmentDelay", Property(25.5));
    EXPECT_EQ(task->get("TimeAlignment", false).text(), "On");
    EXPECT_EQ(number(*task, "AlignmentDelay"), 25.5);
}

TEST_F(AlignmentTest, Properties_BadValuesAndReadOnlyNamesAreRefused)
{
    auto task = make_task();
    struct Case {
        const char* name;
        Property value;
        const char* message;
    };
    const Case cases[] = {
        {"TimeAlignment", Property("on"), "TimeAlignment: the value must be 'On' or 'Off'."},
        {"TimeAlignment", Property(1.0), "TimeAlignment: the value must be 'On' or 'Off'."},
        {"AlignmentDelay", Property(-1.0), "AlignmentDelay: the value must be a number of milliseconds from 0 to 1000."},
        {"AlignmentDelay", Property(kNaN), "AlignmentDelay: the value must be a number of milliseconds from 0 to 1000."},
        {"AlignmentDelay", Property(1000.5), "AlignmentDelay: the value must be a number of milliseconds from 0 to 1000."},
        {"AlignmentDelay", Property("10"), "AlignmentDelay: the value must be a number of milliseconds from 0 to 1000."},
        {"DroppedPackets", Property(0.0), "DroppedPackets: Property is read-only."},
        {"StaleFrames", Property(0.0), "StaleFrames: Property is read-only."},
        {"StreamPackets", Property(0.0), "StreamPackets: Property is read-only."},
        {"StreamAges", Property(0.0), "StreamAges: Property is read-only."},
        {"TimeAnchor", Property(0.0), "TimeAnchor: Property is read-only."},
        {"ExternalSignalEvents", Property(0.0), "ExternalSignalEvents: Property is read-only."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(error_of([&] { task->set(c.name, c.value); }), c.message);
    }
    EXPECT_EQ(task->get("TimeAlignment", false).text(), "Off");
    EXPECT_EQ(number(*task, "AlignmentDelay"), TobiiPro_Task::kDefaultAlignmentDelayMs);
}

TEST_F(AlignmentTest, Properties_AreRefusedWhileRunningLikeTheOtherSettings)
{
    auto task = aligned_task({{2, 0, 1}});
    task->start();
    EXPECT_EQ(error_of([&] { task->set("TimeAlignment", Property("Off")); }),
              "TimeAlignment: Property can not be set while Running is set to 'On'.");
    EXPECT_EQ(error_of([&] { task->set("AlignmentDelay", Property(3.0)); }),
              "AlignmentDelay: Property can not be set while Running is set to 'On'.");
    task->set("TimeAlignment", Property("On"));  // unchanged: accepted
    task->stop();
}

TEST_F(AlignmentTest, StreamPacketsAndAges_CountSinceTheStartForTheSubscribedStreams)
{
    auto task = aligned_task({{2, 0, 1}, {12, 0, 1}}, 0.0, "Off");
    send_gaze(now_us(), 1);
    task->start();
    const Property ages_at_start = task->get("StreamAges", false);
    EXPECT_TRUE(std::isnan(ages_at_start.numbers[0]));  // nothing since the start
    send_gaze(now_us(), 2);
    advance(3);
    send_gaze(now_us() - 500, 3);
    send_signal(now_us() - 2000, 4);
    advance(1);
    EXPECT_EQ(task->get("StreamPackets", false).numbers, (std::vector<double>{2, 0, 1}));
    const Property ages = task->get("StreamAges", false);
    ASSERT_EQ(ages.numbers.size(), 3u);
    EXPECT_EQ(ages.numbers[0], 1.5);
    EXPECT_TRUE(std::isnan(ages.numbers[1]));  // not subscribed
    EXPECT_EQ(ages.numbers[2], 3.0);
    task->stop();
}

TEST_F(AlignmentTest, ExternalSignalEvents_GivesEachChangeOnceStartingWithTheValueAtTheStart)
{
    auto task = aligned_task({{12, 0, 1}}, 0.0);
    const int64_t t = now_us();
    send_signal(t - 10, 5);  // before the start: the line's value
    task->start();
    send_signal(t + 100, 5);  // no change
    send_signal(t + 200, 6);
    send_signal(t + 300, 6);
    send_signal(t + 400, 5);
    const Property events = task->get("ExternalSignalEvents", false);
    EXPECT_EQ(events.rows, 3u);
    EXPECT_EQ(events.cols, 3u);
    EXPECT_EQ(events.numbers, (std::vector<double>{static_cast<double>(t - 10), static_cast<double>(t + 200),
                                                   static_cast<double>(t + 400), 5, 6, 5, 0, 0, 0}));
    EXPECT_EQ(task->get("ExternalSignalEvents", false).rows, 0u);  // drained
    send_signal(t + 500, 9);
    EXPECT_EQ(task->get("ExternalSignalEvents", false).numbers,
              (std::vector<double>{static_cast<double>(t + 500), 9, 0}));
    task->stop();

    task->start();  // a new run starts with the line's value
    EXPECT_EQ(task->get("ExternalSignalEvents", false).numbers,
              (std::vector<double>{static_cast<double>(t + 500), 9, 0}));
    task->stop();
}

TEST_F(AlignmentTest, ExternalSignalEvents_OverflowCountsAsDroppedPackets)
{
    auto task = aligned_task({{12, 0, 1}}, 0.0, "Off");
    task->start();
    const size_t sent = TobiiPro_Task::kSignalEventCapacity + 3;
    for (size_t i = 0; i < sent; ++i)
        send_signal(now_us() + static_cast<int64_t>(i), static_cast<uint32_t>(i + 1));
    const Property events = task->get("ExternalSignalEvents", false);
    EXPECT_EQ(events.rows, TobiiPro_Task::kSignalEventCapacity);
    EXPECT_EQ(events.numbers[2 * events.rows - 1], static_cast<double>(sent));  // the newest are kept
    EXPECT_EQ(number(*task, "DroppedPackets"), 3.0);
    task->stop();
}

}  // namespace
