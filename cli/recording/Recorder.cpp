#include "recording/Recorder.h"

#include "host/ExitCodes.h"
#include "framework/AITask.h"
#include "framework/GetDataInfo.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <thread>

namespace tavrel::cli {
namespace {

// Frames taken out of the task per getdata call: bounds our own buffer when a
// slow sink lets frames pile up.
constexpr size_t kFramesPerRead = 4096;
constexpr uint64_t kNoLimit = std::numeric_limits<uint64_t>::max();

// Whole milliseconds of a duration; a hair of tolerance keeps 0.3 s at 300 ms
// despite binary fractions. Capped at about 30 years, so that the deadline in
// nanoseconds of the steady clock stays far from overflowing.
int64_t duration_ms(double seconds)
{
    return static_cast<int64_t>(std::min(std::ceil(seconds * 1000.0 - 1e-6), 1e12));
}

}  // namespace

uint64_t frames_within(double seconds, uint64_t period_ms)
{
    const uint64_t end_ms = static_cast<uint64_t>(duration_ms(seconds));
    return (end_ms + period_ms - 1) / period_ms;
}

Recorder::Recorder(AITask& t, RecordingPlan p, std::vector<FrameSink*> s, std::function<bool()> stop, RecorderClock c)
    : task(t), plan(p), sinks(std::move(s)), stop_requested(std::move(stop)), clock(std::move(c)),
      frame_limit(p.seconds > 0 ? frames_within(p.seconds, p.period_ms) : kNoLimit),
      chunk(kFramesPerRead * std::max<size_t>(p.channel_count, 1))
{
    if (!clock.sleep)
        clock.sleep = [](RecorderClock::Clock::duration d) { std::this_thread::sleep_for(d); };
}

RecordingResult Recorder::run()
{
    using Clock = RecorderClock::Clock;
    RecordingResult result;
    if (start)
        start();
    else
        task.start();
    const Clock::time_point started = clock.now();
    // The task's clock started inside start(), before `started`: by the
    // deadline it has counted at least the whole duration.
    const Clock::time_point deadline = started + std::chrono::milliseconds(duration_ms(plan.seconds));
    try {
        for (;;) {
            // Time first: a stop requested once the recording is complete
            // stops nothing.
            const Clock::time_point now = clock.now();
            if (plan.seconds > 0 && now >= deadline)
                break;
            if (stop_requested()) {
                result.stopped_early = true;
                break;
            }
            Clock::duration nap = plan.poll_interval;
            if (plan.seconds > 0)
                nap = std::min(nap, deadline - now);
            clock.sleep(nap);
            read_available();
            if (after_read)
                after_read(false);
            for (FrameSink* sink : sinks)
                sink->batch_done();
            if (progress)
                progress(frames_out, std::chrono::duration<double>(clock.now() - started).count());
        }
        task.stop();  // stores every frame due by now
        result.seconds = std::chrono::duration<double>(clock.now() - started).count();
        read_available();
        if (after_read)
            after_read(true);
        for (FrameSink* sink : sinks)
            sink->batch_done();
    } catch (...) {
        stop_quietly();
        throw;
    }
    result.frames = frames_out;
    return result;
}

void Recorder::read_available()
{
    const size_t width = plan.channel_count;
    if (width == 0)
        return;
    task.samplesAvailable();  // brings the buffer up to date; the reads below take what it holds
    const size_t capacity = kFramesPerRead * width;
    for (;;) {
        GetDataInfo info;
        const size_t got = task.getdata(chunk.data(), capacity, capacity, &info, nullptr);
        if (got == 0)
            return;
        if (got % width != 0)
            throw CommandError("the plug-in delivered part of a frame (" + std::to_string(got) + " values for " +
                               std::to_string(width) + " channels)");
        // The spans number the frames; a gap would show in the time column.
        size_t used = 0;
        for (const auto& span : info.spans) {
            const size_t count = std::min(span.second - span.first, got / width - used);
            deliver(chunk.data() + used * width, count, span.first);
            used += count;
        }
        if (used < got / width)
            deliver(chunk.data() + used * width, got / width - used, next_frame);
    }
}

void Recorder::deliver(const double* data, size_t count, uint64_t first_frame)
{
    next_frame = first_frame + count;
    if (first_frame >= frame_limit || count == 0)
        return;
    const size_t kept = static_cast<size_t>(std::min<uint64_t>(count, frame_limit - first_frame));
    for (FrameSink* sink : sinks)
        sink->frames(data, kept, first_frame);
    frames_out += kept;
}

void Recorder::stop_quietly() noexcept
{
    try {
        task.stop();
    } catch (...) {
        // Already failing; the first error is the one to report.
    }
}

}  // namespace tavrel::cli
