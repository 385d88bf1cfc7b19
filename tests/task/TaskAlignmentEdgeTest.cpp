// TobiiPro_Task with "TimeAlignment" 'On' at the edges of steady running: the
// external signal's value across runs and modes, the tracker's frequency
// changing under the task, flushes, clock pairings that fail or drift,
// glitched and late time stamps, timer stalls, slow sample rates, and how
// long stop waits. Every clock is driven by hand.
#include "AlignmentFixture.h"

#include <algorithm>
#include <cmath>
#include <functional>

namespace {

// Frames of one channel read as values; NaN stays NaN.
using Frames = std::vector<double>;

// ---- The external signal is the line's state ------------------------------------------

// Regression: a new run, or alignment switched on after the value arrived,
// left every frame NaN (or an old value) while the line held its value.
TEST_F(AlignmentTest, ExternalSignal_FramesHoldTheLinesNewestValue_AcrossRunsAndModes)
{
    struct Case {
        const char* name;
        std::function<void(AlignmentTest&, AlignProbe&)> before_start;  // the line ends at 8
    };
    const Case cases[] = {
        {"a second run with the line unchanged",
         [](AlignmentTest& t, AlignProbe& task) {
             send_signal(t.now_us() - 10, 8);
             task.start();
             t.tick_ms(5);
             task.stop();
             t.advance(20);
         }},
        {"the value arrived while alignment was Off",
         [](AlignmentTest& t, AlignProbe& task) {
             task.set("TimeAlignment", Property("Off"));
             send_signal(t.now_us() - 10, 8);
             task.set("TimeAlignment", Property("On"));
         }},
        {"a glitched stamp 10 s ahead after the value",
         [](AlignmentTest& t, AlignProbe&) {
             send_signal(t.now_us() - 10, 8);
             send_signal(t.now_us() + 10000000, 9);
         }},
        {"On, Off, On with a change while Off",
         [](AlignmentTest& t, AlignProbe& task) {
             send_signal(t.now_us() - 20, 7);
             task.set("TimeAlignment", Property("Off"));
             send_signal(t.now_us() - 10, 8);
             task.set("TimeAlignment", Property("On"));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto task = aligned_task({{12, 0, 1}}, 0.0);
        c.before_start(*this, *task);
        task->start();
        read_all(*task);  // what the first run left
        tick_ms(3);
        EXPECT_EQ(read_all(*task), (Frames{8, 8, 8}));
        EXPECT_EQ(number(*task, "StaleFrames"), 0.0);
        task->stop();
    }
}

// Regression: changes read after stop beyond the event ring's room were
// dropped without a count.
TEST_F(AlignmentTest, ExternalSignalEvents_ReadAfterStop_CountTheOverflowAsDropped)
{
    auto task = aligned_task({{12, 0, 1}}, 0.0);
    task->start();
    const size_t sent = 5000;
    for (size_t i = 0; i < sent; ++i) {
        send_signal(now_us() - 100, static_cast<uint32_t>(i + 1));
        if (i % 4 == 3)
            tick_ms(1);
    }
    task->stop();
    const Property events = task->get("ExternalSignalEvents", false);
    EXPECT_EQ(events.rows, TobiiPro_Task::kSignalEventCapacity);
    EXPECT_EQ(number(*task, "DroppedPackets"), static_cast<double>(sent - TobiiPro_Task::kSignalEventCapacity));
}

// The line's value comes from every packet; the events are the changes, and
// the initial value or the value after a restored connection, marked so.
TEST_F(AlignmentTest, ExternalSignalEvents_AreTheChanges_AndTheInitialAndRestoredValuesMarkedSo)
{
    auto task = aligned_task({{12, 0, 1}}, 0.0);
    const int64_t t = now_us();
    const auto send = [](int64_t stamp, uint32_t value, TobiiResearchExternalSignalChangeType type) {
        TobiiResearchExternalSignalData p = signal_packet(value);
        p.system_time_stamp = stamp;
        p.change_type = type;
        tobii_sim::deliver_external_signal(0, p);
    };
    send(t - 10, 5, TOBII_RESEARCH_EXTERNAL_SIGNAL_INITIAL_VALUE);
    task->start();
    send(t + 100, 5, TOBII_RESEARCH_EXTERNAL_SIGNAL_VALUE_CHANGED);  // no change
    send(t + 200, 6, TOBII_RESEARCH_EXTERNAL_SIGNAL_VALUE_CHANGED);
    send(t + 1300, 6, TOBII_RESEARCH_EXTERNAL_SIGNAL_CONNECTION_RESTORED);
    send(t + 2400, 7, TOBII_RESEARCH_EXTERNAL_SIGNAL_INITIAL_VALUE);
    tick_ms(4);
    EXPECT_EQ(read_all(*task), (Frames{5, 6, 6, 7}));
    const double initial = TOBII_RESEARCH_EXTERNAL_SIGNAL_INITIAL_VALUE;
    const double restored = TOBII_RESEARCH_EXTERNAL_SIGNAL_CONNECTION_RESTORED;
    const Property events = task->get("ExternalSignalEvents", false);
    EXPECT_EQ(events.rows, 4u);
    EXPECT_EQ(events.cols, 3u);
    EXPECT_EQ(events.numbers,
              (std::vector<double>{static_cast<double>(t - 10), static_cast<double>(t + 200),
                                   static_cast<double>(t + 1300), static_cast<double>(t + 2400), 5, 6, 6, 7,
                                   initial, 0, restored, initial}));
    task->stop();
}

// ---- Staleness follows the tracker's frequency -------------------------------------------

// Regression: the staleness limit came from the frequency the task set, not
// the one the tracker runs at: another task's 60 Hz made most frames NaN.
TEST_F(AlignmentTest, Staleness_FollowsTheFrequencyTheTrackerRunsAt_WhenAnotherClientChangedIt)
{
    auto task = aligned_task({{2, 0, 1}}, 0.0);
    task->set("GazeOutputFrequency", Property(1200.0));  // stale after 5 x 0.83 ms
    auto other = make_task();
    other->set("GazeOutputFrequency", Property(60.0));
    const int64_t t0 = now_us();
    send_gaze(t0 - 100, 0);
    task->start();
    for (int ms = 1; ms <= 100; ++ms) {
        advance(1);
        if (ms % 16 == 0)
            send_gaze(now_us(), static_cast<float>(ms));
        quillbase::test::fire_software_timer();
    }
    const Frames values = read_all(*task);
    ASSERT_EQ(values.size(), 100u);
    EXPECT_EQ(std::count_if(values.begin(), values.end(), [](double v) { return std::isnan(v); }), 0);
    EXPECT_EQ(number(*task, "StaleFrames"), 0.0);
    task->stop();
}

// During a run: the tracker's report (the SDK's notification) takes effect at
// once; without one, the packets' steady spacing says it after a few packets.
TEST_F(AlignmentTest, Staleness_FollowsAFrequencyChangeDuringTheRun)
{
    for (const bool reported : {true, false}) {
        SCOPED_TRACE(reported ? "reported" : "seen in the packets' spacing");
        auto task = aligned_task({{2, 0, 1}}, 0.0);
        task->set("GazeOutputFrequency", Property(1200.0));
        send_gaze(now_us() - 100, 0);
        task->start();
        // 1000 Hz for 100 ms, then 60 Hz (a packet every 16 ms) for 900 ms.
        for (int ms = 1; ms <= 1000; ++ms) {
            advance(1);
            if (ms == 100 && reported)
                task->on_gaze_output_frequency_changed(60.0f);
            if (ms <= 100 || ms % 16 == 0)
                send_gaze(now_us(), static_cast<float>(ms));
            quillbase::test::fire_software_timer();
        }
        const Frames values = read_all(*task);
        ASSERT_EQ(values.size(), 1000u);
        const auto stale_from = [&](size_t first) {
            return std::count_if(values.begin() + static_cast<long>(first), values.end(),
                                 [](double v) { return std::isnan(v); });
        };
        // Eight steady intervals of 16 ms after the change are enough.
        EXPECT_EQ(stale_from(reported ? 0 : 100 + 9 * 16), 0);
        task->stop();
    }
}

// ---- Flush --------------------------------------------------------------------------

// Regression: flushdata stored the frames still inside the allowance, so
// packets on their way (late but within it) missed them.
TEST_F(AlignmentTest, Flushdata_KeepsExactlyTheFramesOfAnUninterruptedRun)
{
    // Packets every ms, each delivered 6 ms after its stamp; allowance 10 ms.
    const auto run = [&](bool flush) {
        auto task = aligned_task({{2, 0, 1}}, 10.0);
        const int64_t t0 = now_us();
        send_gaze(t0 - 500, -1);
        task->start();
        Frames frames;
        for (int ms = 1; ms <= 60; ++ms) {
            advance(1);
            if (ms >= 6)
                send_gaze(now_us() - 6000 + 500, static_cast<float>(ms - 6));
            quillbase::test::fire_software_timer();
            if (flush && ms == 30) {
                const Frames before = read_all(*task);
                frames.insert(frames.end(), before.begin(), before.end());
                task->flushdata(SIZE_MAX);
            }
        }
        task->stop();
        const Frames rest = read_all(*task);
        frames.insert(frames.end(), rest.begin(), rest.end());
        return frames;
    };
    const Frames uninterrupted = run(false);
    ASSERT_EQ(uninterrupted.size(), 60u);
    EXPECT_TRUE(same(run(true), uninterrupted));
}

// ---- Clock pairing ------------------------------------------------------------------------

// Regression: a pairing that failed at flushdata made every later frame NaN
// with an overflowed gaze age.
TEST_F(AlignmentTest, AFailedClockPairing_KeepsTheMappingItHad)
{
    auto task = aligned_task({{2, 0, 1}, {13, 0, 1}}, 0.0);
    send_gaze(now_us() - 500, 0);
    task->start();
    tick_ms(5);
    tobii_sim::set_failure("tobii_research_get_system_time_stamp", TOBII_RESEARCH_STATUS_SE_INTERNAL);
    task->flushdata(SIZE_MAX);
    for (int ms = 0; ms < 2000; ++ms) {  // past the next pairings, which fail too
        send_gaze(now_us() - 500, static_cast<float>(ms));
        tick_ms(1);
    }
    tobii_sim::clear_failures();
    const Frames values = read_all(*task);
    ASSERT_EQ(values.size(), 2u * 2000u);
    for (size_t k = 0; k < 2000; ++k) {
        ASSERT_EQ(values[2 * k], static_cast<double>(k)) << "frame " << k + 5;
        ASSERT_EQ(values[2 * k + 1], 0.5) << "frame " << k + 5;  // gaze age, ms
    }
    task->stop();
}

// Regression: the clocks were paired once per start, so a drifting SDK clock
// put frames ever further from their time.
TEST_F(AlignmentTest, ADriftingSdkClock_KeepsFramesTrue_AndTheDriftIsMeasured)
{
    drift_ppm = 1000.0;
    auto task = aligned_task({{2, 0, 1}}, 5.0);
    send_gaze(sdk_us_at(-0.5), -1);
    task->start();
    // A packet sampled half a millisecond before each host millisecond, its
    // value that millisecond: frame k holds k.
    const int seconds = 60;
    for (int ms = 1; ms <= seconds * 1000; ++ms) {
        advance(1);
        send_gaze(sdk_us_at(ms - 0.5), static_cast<float>(ms));
        quillbase::test::fire_software_timer();
    }
    task->stop();
    const Frames values = read_all(*task);
    ASSERT_EQ(values.size(), static_cast<size_t>(seconds * 1000));
    size_t wrong = 0;
    for (size_t k = 0; k < values.size(); ++k)
        wrong += values[k] == static_cast<double>(k) - (k == 0 ? 1.0 : 0.0) ? 0 : 1;
    EXPECT_EQ(wrong, 0u);
    EXPECT_NEAR(number(*task, "ClockDrift"), 1000.0, 1.0);
    EXPECT_EQ(number(*task, "ClockUncertainty"), 0.5);  // the manual clocks answer at once, in whole us
}

// ---- Glitched and late stamps --------------------------------------------------------------

// Regression: a packet stamped 10 s ahead blocked its stream for the ring's
// length, and stamps out of order made a frame hold an older packet.
TEST_F(AlignmentTest, GlitchedStamps_CostOnlyTheirOwnPacket)
{
    auto task = aligned_task({{2, 0, 1}}, 0.0);
    const int64_t t0 = now_us();
    send_gaze(t0 - 100, 0);
    task->start();
    send_gaze(t0 + 1000, 1);
    send_gaze(t0 + 3000, 3);
    send_gaze(t0 + 2000, 2);         // out of order: frame 2's packet all the same
    send_gaze(t0 + 10000000, 99);    // 10 s ahead
    send_gaze(t0 + 500, 98);         // behind the newest already used
    send_gaze(t0 + 4000, 4);
    tick_ms(5);
    send_gaze(t0 + 5000, 5);
    tick_ms(2);
    EXPECT_EQ(read_all(*task), (Frames{0, 1, 2, 3, 4, 5, 5}));
    EXPECT_EQ(number(*task, "RejectedPackets"), 2.0);
    EXPECT_EQ(number(*task, "StaleFrames"), 0.0);
    task->stop();
}

TEST_F(AlignmentTest, LatePackets_AreCounted_AndStillServeTheFramesAfterThem)
{
    auto task = aligned_task({{2, 0, 1}}, 5.0);
    const int64_t t0 = now_us();
    send_gaze(t0, 1);
    task->start();
    tick_ms(12);                 // frames 0 .. 6 stored with packet 1
    send_gaze(t0 + 2000, 2);     // 10 ms late
    send_gaze(t0 + 8000, 3);     // in time for frame 8
    tick_ms(8);
    EXPECT_EQ(read_all(*task), (Frames{1, 1, 1, 1, 1, 1, 1, 2, 3, 3, 3, 3, 3, 3, 3}));
    EXPECT_EQ(number(*task, "LatePackets"), 1.0);
    task->stop();
}

// ---- Stalls and slow sample rates ------------------------------------------------------------

// Regression: after a timer stall longer than the ring, frames at its edge
// held a packet older than the newest at their time, unflagged.
TEST_F(AlignmentTest, AStallLongerThanTheRing_LeavesNoFrameWithAnOlderPacket)
{
    auto task = aligned_task({{2, 0, 1}}, 0.0);
    const int64_t t0 = now_us();
    task->start();
    // A packet every ms; the timer grabs for 10 ms, then stalls for longer
    // than the ring holds packets.
    const int end_ms = 10 + static_cast<int>(task->gaze_ring_capacity()) + 500;
    for (int ms = 0; ms < end_ms; ++ms) {
        send_gaze(t0 + ms * 1000, static_cast<float>(ms));
        advance(1);
        if (ms < 10)
            quillbase::test::fire_software_timer();
    }
    quillbase::test::fire_software_timer();
    const Frames values = read_all(*task);
    ASSERT_EQ(values.size(), static_cast<size_t>(end_ms));
    size_t stale = 0;
    for (size_t k = 0; k < values.size(); ++k) {
        if (std::isnan(values[k]))
            ++stale;
        else
            ASSERT_EQ(values[k], static_cast<double>(k)) << "frame " << k;
    }
    EXPECT_GT(stale, 0u);
    EXPECT_EQ(number(*task, "StaleFrames"), static_cast<double>(stale));
    EXPECT_GT(number(*task, "DroppedPackets"), 0.0);
    task->stop();
}

// Regression: at 1 sample per second the rings filled between frames and
// reported thousands of drops that cost nothing.
TEST_F(AlignmentTest, ASlowSampleRate_ReportsNoFalseDrops)
{
    auto task = aligned_task({{2, 0, 1}}, 1000.0);
    task->set("SampleRate", Property(1.0));
    const int64_t t0 = now_us();
    send_gaze(t0 - 100, -1);
    task->start();
    for (int ms = 0; ms < 6000; ++ms) {  // a gaze packet every ms, a grab every ms
        send_gaze(t0 + ms * 1000 + 500, static_cast<float>(ms));
        tick_ms(1);
    }
    EXPECT_EQ(read_all(*task), (Frames{-1, 999, 1999, 2999, 3999}));
    EXPECT_EQ(number(*task, "DroppedPackets"), 0.0);
    task->stop();
}

// ---- How long stop waits ------------------------------------------------------------

// Regression: stop always slept the whole allowance, freezing the host's
// thread for up to a second.
TEST_F(AlignmentTest, Stop_ReturnsOnceEveryWantedStreamHasReachedTheLastFrame_OrTheAllowanceHasPassed)
{
    struct Case {
        const char* name;
        std::vector<SourceRow> rows;
        bool gaze_punctual;
        uint64_t expected_wait_ms;
    };
    const Case cases[] = {
        {"punctual gaze", {{2, 0, 1}}, true, 1},
        {"a stopped gaze stream", {{2, 0, 1}}, false, 50},
        {"punctual gaze, stopped eye openness", {{2, 0, 1}, {6, 0, 1}}, true, 50},
        {"the external signal alone (it sends only on change)", {{12, 0, 1}}, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto task = aligned_task(c.rows, 50.0);
        // Gaze packets every ms, each delivered 2 ms after its stamp.
        const auto step = [&] {
            advance(1);
            if (c.gaze_punctual)
                send_gaze(now_us() - 2000, static_cast<float>(host_ms()));
        };
        send_signal(now_us(), 1);
        task->start();
        for (int ms = 0; ms < 100; ++ms) {
            step();
            quillbase::test::fire_software_timer();
        }
        task->on_pause = step;
        const uint64_t stopped_at = host_ms();
        task->stop();
        EXPECT_EQ(host_ms() - stopped_at, c.expected_wait_ms);
        const Frames values = read_all(*task);
        ASSERT_EQ(values.size(), 100u * c.rows.size());
        if (c.gaze_punctual) {  // the last frame holds the packet of its time
            EXPECT_EQ(values[99 * c.rows.size()], static_cast<double>(stopped_at + 1));
        }
    }
}

}  // namespace
