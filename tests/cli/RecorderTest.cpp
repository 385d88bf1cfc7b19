/*
 * Drives the recorder against a scripted task and a clock that moves only when the recorder
 * sleeps, so every run is exact and takes no real time. ScriptedTask holds frame k for each tick k
 * x period since start() and hands frames out through samplesAvailable and getdata. scripted_clock
 * moves the recorder's time and the task's clock together on each sleep. CollectingSink keeps the
 * frame numbers and values it is given. The recorder tests then check how many frames arrived,
 * that they run 0, 1, 2, ... with values k and -k, and how the run ended.
 */
#include "host/ExitCodes.h"
#include "recording/FrameSink.h"
#include "recording/Recorder.h"
#include "framework/AITask.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <vector>

using tavrel::cli::FrameSink;
using tavrel::cli::Recorder;
using tavrel::cli::RecorderClock;
using tavrel::cli::RecordingPlan;

namespace {

using Clock = std::chrono::steady_clock;

// A task on a hand-driven millisecond clock: while running it holds frame k
// for every tick k x period that has passed, with the values (k, -k, ...), and
// gives them out the way the plug-in's read-out does (samplesAvailable brings
// the buffer up to date; getdata consumes, at most capacity values).
class ScriptedTask : public AITask {
public:
    // width is the number of values in one frame; getdata hands out whole frames of that many
    // values only.
    ScriptedTask(size_t channel_count, uint64_t period) : AITask(1), width(channel_count), period_ms(period) {}

    uint64_t now_ms = 0;  // the task's clock, moved by the test
    uint64_t start_delay_ms = 0;  // ticks that pass inside start(), before the host sees it return
    size_t getdata_calls = 0;
    size_t fail_on_getdata_call = 0;  // 1-based; 0: never
    size_t largest_backlog = 0;       // frames held at once
    // Set by stop(), so a test can see that the recorder stopped the task, including after a read
    // error.
    bool stopped = false;

    // The start delay is added after started_at is taken, so frames for those ticks are already
    // waiting when start() returns. For example, a 20000 ms delay at a 1 ms period leaves 20000
    // frames at the first read.
    void start() override
    {
        Startable::start();
        started_at = now_ms;
        now_ms += start_delay_ms;
        acquired = consumed = 0;
    }
    // grab() runs before Startable::stop() because grab() does nothing once the task is no longer
    // running; the frames up to the stop would otherwise never be counted.
    void stop() override
    {
        grab();
        Startable::stop();
        stopped = true;
    }
    // Brings the acquired count up to the task's clock first, so the count reflects every tick
    // that has passed since the last sleep.
    size_t samplesAvailable() override
    {
        grab();
        return static_cast<size_t>(acquired - consumed);
    }
    size_t getdata(double* data, size_t capacity, size_t wanted, GetDataInfo* info, void*) override
    {
        // Every call counts, empty ones included, so the failing call is reached by the number of
        // reads and not by the number of frames.
        if (++getdata_calls == fail_on_getdata_call)
            throw std::runtime_error("device went away");
        // Only whole frames fit. With capacity 100, wanted 100 and width 3, at most 33 frames (99
        // values) are given.
        const uint64_t frames = std::min<uint64_t>(acquired - consumed, std::min(capacity, wanted) / width);
        for (uint64_t f = 0; f < frames; ++f)
            for (size_t c = 0; c < width; ++c)
                data[f * width + c] = static_cast<double>(consumed + f) * (c % 2 == 0 ? 1.0 : -1.0);
        // The span gives the frame numbers of this read, from consumed up to but not including
        // consumed + frames.
        if (frames > 0 && info)
            info->spans.emplace_back(consumed, consumed + frames);
        consumed += frames;
        // Returns the number of values, not frames: 33 frames of width 3 give 99.
        return static_cast<size_t>(frames * width);
    }
    // The remaining read-outs give nothing and do nothing; only samplesAvailable, getdata and
    // samplesAcquired carry the script.
    size_t getsample(double*, size_t, void*) override { return 0; }
    void flushdata(size_t) override {}
    void trigger(size_t) override {}
    size_t peekdata(double*, size_t, void*) override { return 0; }
    size_t samplesAcquired() override { return static_cast<size_t>(acquired); }
    size_t flushmarker() override { return 0; }
    size_t frontmarker() override { return 0; }
    size_t backmarker() override { return 0; }
    size_t peekfront(double*, size_t, void*) override { return 0; }
    size_t getback(double*, size_t, void*) override { return 0; }

private:
    void grab()
    {
        if (!running())
            return;
        const uint64_t ticks = now_ms - started_at;
        // Rounds up. With period 2, 5 ticks give (5+1)/2 = 3 frames (ticks 0, 2, 4), and 4 ticks
        // give 2 (ticks 0 and 2, because 4 is not below 4).
        acquired = (ticks + period_ms - 1) / period_ms;  // frames of ticks 0, period, ... below ticks
        // Records the most frames ever waiting, which tells how long the recorder let the task's
        // buffer grow between reads.
        largest_backlog = std::max<size_t>(largest_backlog, static_cast<size_t>(acquired - consumed));
    }

    size_t width;
    uint64_t period_ms;
    uint64_t started_at = 0;
    uint64_t acquired = 0;
    uint64_t consumed = 0;
};

// Stores every frame as delivered, so the tests can check numbering and values across all reads in
// one place.
struct CollectingSink : FrameSink {
    size_t width;
    std::vector<uint64_t> frame_numbers;
    std::vector<double> values;
    explicit CollectingSink(size_t w) : width(w) {}
    void frames(const double* data, size_t count, uint64_t first_frame) override
    {
        for (size_t f = 0; f < count; ++f)
            frame_numbers.push_back(first_frame + f);
        // Copies count x width values; the width given at construction has to match the recorder's
        // channel count.
        values.insert(values.end(), data, data + count * width);
    }
};

// A clock that only moves when the recorder sleeps, and moves the task's clock with it.
RecorderClock scripted_clock(ScriptedTask& task, Clock::time_point& now)
{
    RecorderClock clock;
    clock.now = [&now] { return now; };
    // Truncates to whole milliseconds before moving either clock, so the recorder's time and the
    // task's clock never drift apart by fractions.
    clock.sleep = [&task, &now](Clock::duration d) {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d);
        now += ms;
        task.now_ms += static_cast<uint64_t>(ms.count());
    };
    return clock;
}

// Checks that frames are numbered 0 to count-1 with no gap or repeat, that channel 0 holds k and
// that channel 1 holds -k.
void expect_frames_zero_to(const CollectingSink& sink, uint64_t count)
{
    ASSERT_EQ(sink.frame_numbers.size(), count);
    for (uint64_t i = 0; i < count; ++i) {
        ASSERT_EQ(sink.frame_numbers[i], i);
        ASSERT_EQ(sink.values[i * sink.width], static_cast<double>(i));
        if (sink.width > 1) {
            ASSERT_EQ(sink.values[i * sink.width + 1], -static_cast<double>(i));
        }
    }
}

TEST(Recorder, ADurationGivesExactlyTheFramesBeforeItsEnd)
{
    const struct {
        double seconds;
        uint64_t period_ms;
        uint64_t start_delay_ms;
        uint64_t frames;
    } cases[] = {
        {1.0, 2, 0, 500},
        {1.0, 2, 3, 500},  // the task's clock ran ahead while start() returned
        {1.0, 1, 0, 1000},
        {0.3, 1, 0, 300},
        {0.25, 4, 7, 63},  // ticks 0, 4, ..., 248
        {2.0, 1000, 0, 2},
    };
    // Three channels in each case, so both signs of the scripted values are checked.
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.seconds << " s, period " << c.period_ms << " ms");
        ScriptedTask task(3, c.period_ms);
        task.start_delay_ms = c.start_delay_ms;
        CollectingSink sink(3);
        Clock::time_point now{};
        RecordingPlan plan;
        plan.channel_count = 3;
        plan.period_ms = c.period_ms;
        plan.seconds = c.seconds;
        // The stop request never comes, so only the duration ends the run.
        Recorder recorder(task, plan, {&sink}, [] { return false; }, scripted_clock(task, now));
        const auto result = recorder.run();
        EXPECT_EQ(result.frames, c.frames);
        EXPECT_FALSE(result.stopped_early);
        EXPECT_TRUE(task.stopped);
        expect_frames_zero_to(sink, c.frames);
    }
}

TEST(Recorder, AStopRequestEndsTheRecordingAndKeepsEveryFrameAcquired)
{
    ScriptedTask task(2, 1);
    CollectingSink sink(2);
    Clock::time_point now{};
    RecordingPlan plan;
    plan.channel_count = 2;
    // A duration of zero records until the stop request.
    plan.seconds = 0;  // until stopped
    int polls = 0;
    // The request comes on the sixth poll, after five polls have answered no.
    Recorder recorder(task, plan, {&sink}, [&] { return ++polls > 5; }, scripted_clock(task, now));
    const auto result = recorder.run();
    EXPECT_TRUE(result.stopped_early);
    EXPECT_TRUE(task.stopped);
    expect_frames_zero_to(sink, 5 * 50);  // five naps of 50 ms at 1 kHz
    // The reported length follows the frames kept: 250 frames at 1 ms give 0.25 s.
    EXPECT_DOUBLE_EQ(result.seconds, 0.25);
}

TEST(Recorder, AStopRequestedOnceTheTimeIsUpLeavesTheRecordingComplete)
{
    // A Ctrl-C after the last frame was reported the whole recording as
    // stopped by Ctrl-C.
    ScriptedTask task(1, 1);
    CollectingSink sink(1);
    Clock::time_point now{};
    RecordingPlan plan;
    plan.channel_count = 1;
    plan.seconds = 0.2;
    // Asks to stop exactly when the 200 ms are over, which is the same moment the duration ends.
    const auto stop_after_end = [&] { return now >= Clock::time_point{} + std::chrono::milliseconds(200); };
    Recorder recorder(task, plan, {&sink}, stop_after_end, scripted_clock(task, now));
    const auto result = recorder.run();
    EXPECT_FALSE(result.stopped_early);
    expect_frames_zero_to(sink, 200);
}

TEST(Recorder, ReadsWhileRecordingSoTheTaskNeverHoldsMoreThanOneNap)
{
    ScriptedTask task(11, 1);
    CollectingSink sink(11);
    Clock::time_point now{};
    RecordingPlan plan;
    plan.channel_count = 11;
    plan.seconds = 60;
    Recorder recorder(task, plan, {&sink}, [] { return false; }, scripted_clock(task, now));
    recorder.run();
    expect_frames_zero_to(sink, 60000);
    // 50 frames is one 50 ms nap at 1 kHz; a larger backlog would mean the recorder waited longer
    // than one nap between reads.
    EXPECT_LE(task.largest_backlog, 50u);
}

TEST(Recorder, ABacklogLargerThanOneReadIsTakenInSeveralReads)
{
    ScriptedTask task(1, 1);
    task.start_delay_ms = 20000;  // 20000 frames waiting at the first read
    CollectingSink sink(1);
    Clock::time_point now{};
    RecordingPlan plan;
    plan.channel_count = 1;
    plan.seconds = 0.05;
    Recorder recorder(task, plan, {&sink}, [] { return false; }, scripted_clock(task, now));
    recorder.run();
    // Each getdata call is bounded by the buffer the recorder passes, so the 20000 waiting frames
    // need several calls.
    EXPECT_GT(task.getdata_calls, 5u);
    // Only the frames within the duration are kept, however many were waiting.
    expect_frames_zero_to(sink, 50);
}

TEST(Recorder, AReadErrorStopsTheTaskAndPassesWithTheFramesSoFar)
{
    ScriptedTask task(2, 1);
    task.fail_on_getdata_call = 3;  // first nap: one read with data, one empty; second nap fails
    CollectingSink sink(2);
    Clock::time_point now{};
    RecordingPlan plan;
    plan.channel_count = 2;
    plan.seconds = 10;
    Recorder recorder(task, plan, {&sink}, [] { return false; }, scripted_clock(task, now));
    // The error from getdata reaches the caller of run().
    EXPECT_THROW(recorder.run(), std::runtime_error);
    EXPECT_TRUE(task.stopped);
    // The recorder still reports the frames it had passed to the sink before the failing read.
    EXPECT_EQ(recorder.frames(), 50u);
    expect_frames_zero_to(sink, 50);
}

TEST(FramesWithin, CountsTheTicksBeforeTheEnd)
{
    EXPECT_EQ(tavrel::cli::frames_within(1.0, 2), 500u);
    EXPECT_EQ(tavrel::cli::frames_within(0.3, 1), 300u);
    // Only tick 0 lies below 1 ms, so a period of 4 ms gives one frame.
    EXPECT_EQ(tavrel::cli::frames_within(0.001, 4), 1u);
    EXPECT_EQ(tavrel::cli::frames_within(600, 1), 600000u);
}

}  // namespace
