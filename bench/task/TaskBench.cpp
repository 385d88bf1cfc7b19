// TobiiPro_Task costs on its hot paths, in nanoseconds:
// - per packet: one SDK callback (copy the packet, recompute every channel),
//   with "TimeAlignment" 'Off' and 'On' (the packet also goes into the
//   stream's ring), and a ring push alone;
// - per tick: the grab's cost per millisecond handled, with one grab per tick
//   (the timer on time) and with one grab per 100 ticks (the timer late),
//   'Off' (a copy of the newest values) and 'On' (aligned frames: a gaze and
//   an eye-openness packet per tick, pushed into the rings before the grab
//   as the SDK threads would, followed to each frame's time);
// - per packet, the data-quality measure alone (GazeQuality), measuring and
//   outside a run;
// - a plain float-to-double loop over one frame, as a yardstick of the machine.
// The host clock is driven by hand, so the grab sees exact tick counts, and
// the SDK's clock follows it by hand at each clock pairing. A replaced
// operator new counts allocations: `allocs_per_tick` (the buffer's blocks
// come from its spares once the host has read and flushed).
#include "GazeQuality.h"
#include "TobiiPro_Task.h"
#include "quillbase/QuillbaseTestHooks.h"
#include "tobii_research_sim.h"

#include "CountingAllocator.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

using bench_support::allocations;

namespace {

constexpr int64_t kSdkBase = 5000000000;  // the SDK clock (us) at the bench's start

// A task exposing its grab, its rings and its clock mapping to the benchmark.
class BenchTask : public TobiiPro_Task {
public:
    using TobiiPro_Task::TobiiPro_Task;
    using TobiiPro_Task::grabSample;
    using TobiiPro_Task::gaze_ring;
    using TobiiPro_Task::openness_ring;

    // Host time (us since the start) from which the next clock pairing is due.
    int64_t next_pairing_us() const { return mapping.next_pairing_us(); }
};

// One simulated tracker with every stream, packets delivered by hand, the
// host clock and the software timer driven by hand.
class TaskSetup {
public:
    explicit TaskSetup(size_t channels, const char* alignment = "Off")
    {
        tobii_sim::SimConfig config = tobii_sim::default_config();
        tobii_sim::configure(config);
        tobii_sim::set_automatic_streams(false);
        const tobii_sim::TrackerConfig& device = config.trackers[0];
        tracker.address = device.address;
        tracker.model = device.model;
        tracker.serial_number = device.serial_number;
        tracker.firmware_version = device.firmware_version;
        tracker.capabilities = device.capabilities;

        task = std::make_unique<BenchTask>(tracker, 1);
        task->set("TimeAlignment", Property(alignment));
        // Cycle through the gaze, eye-openness and external-signal ids.
        const int ids[] = {2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
        std::vector<double> source;
        for (size_t i = 0; i < channels; ++i)
            source.push_back(ids[i % 11]);
        for (size_t i = 0; i < channels; ++i)
            source.push_back(0.5);
        for (size_t i = 0; i < channels; ++i)
            source.push_back(2.0);
        task->set("Source", Property(CStringEx(), source, channels, 3));
    }
    ~TaskSetup()
    {
        task.reset();
        tobii_sim::reset();
    }

    quillbase::test::ManualTime time;
    TobiiPro_Tracker tracker;
    std::unique_ptr<BenchTask> task;
};

TobiiResearchGazeData gaze_packet(float v)
{
    TobiiResearchGazeData p{};
    p.left_eye.gaze_point.position_on_display_area = {v, v};
    p.right_eye.gaze_point.position_on_display_area = {v, v};
    p.left_eye.pupil_data.diameter = v;
    p.right_eye.pupil_data.diameter = v;
    return p;
}

void packet_intake(benchmark::State& state, const char* alignment)
{
    TaskSetup setup(static_cast<size_t>(state.range(0)), alignment);
    TobiiResearchGazeData packet = gaze_packet(0.25f);
    for (auto _ : state) {
        TobiiPro_Task::gaze_data_callback(&packet, setup.task->callback_user_data());
        packet.left_eye.gaze_point.position_on_display_area.x += 1.0f;
        packet.system_time_stamp += 833;
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
    state.SetLabel("ns per packet");
}

void BM_PacketIntake(benchmark::State& state)
{
    packet_intake(state, "Off");
}
BENCHMARK(BM_PacketIntake)->Arg(1)->Arg(6)->Arg(11);

void BM_PacketIntakeAligned(benchmark::State& state)
{
    packet_intake(state, "On");
}
BENCHMARK(BM_PacketIntakeAligned)->Arg(1)->Arg(6)->Arg(11);

// The data-quality measure alone, as the gaze callback calls it for every
// packet while the task runs (GazeQuality::take): binocular packets with
// valid gaze in 3D and on the display area, the direction jittering by a
// few hundredths of a degree, stamped 833 us apart (1200 Hz: a window ends
// every 240 packets). Arg 0: no run on (what every packet pays outside a
// run, one atomic load); 1: measuring.
void BM_GazeQualityTake(benchmark::State& state)
{
    constexpr size_t kPackets = 256;
    std::vector<TobiiResearchGazeData> packets(kPackets);
    uint32_t noise = 12345;
    const auto jitter = [&noise] {
        noise = noise * 1664525u + 1013904223u;
        return static_cast<float>(noise >> 8) / 16777216.0f - 0.5f;  // -0.5 .. 0.5 mm
    };
    for (TobiiResearchGazeData& p : packets) {
        for (TobiiResearchEyeData* eye : {&p.left_eye, &p.right_eye}) {
            const float x = 10.0f + jitter(), y = 150.0f + jitter();
            eye->gaze_point.position_in_user_coordinates = {x, y, 0.0f};
            eye->gaze_point.position_on_display_area = {0.5f + x / 527.0f, (320.0f - y) / 296.0f};
            eye->gaze_point.validity = TOBII_RESEARCH_VALIDITY_VALID;
            eye->gaze_origin.position_in_user_coordinates = {eye == &p.left_eye ? -31.5f : 31.5f, 175.0f, 650.0f};
            eye->gaze_origin.validity = TOBII_RESEARCH_VALIDITY_VALID;
        }
    }
    GazeQuality quality;
    if (state.range(0) != 0)
        quality.begin_run();
    int64_t stamp = kSdkBase;
    size_t next = 0;
    for (auto _ : state) {
        TobiiResearchGazeData& packet = packets[next];
        packet.system_time_stamp = stamp;
        quality.take(packet);
        stamp += 833;
        next = (next + 1) % kPackets;
        benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(quality.report());
    state.SetItemsProcessed(state.iterations());
    state.SetLabel("ns per packet");
}
BENCHMARK(BM_GazeQualityTake)->Arg(0)->Arg(1);

// The ring alone: a gaze packet's channel values and time stamp pushed into a
// ring of 1024 entries that nobody reads (it overwrites its oldest).
void BM_RingPush(benchmark::State& state)
{
    PacketRing<GazeValues> ring(1024);
    TobiiResearchGazeData packet = gaze_packet(0.25f);
    for (auto _ : state) {
        ring.push(packet.system_time_stamp, gaze_values_of(packet));
        packet.left_eye.gaze_point.position_on_display_area.x += 1.0f;
        packet.system_time_stamp += 833;
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
    state.SetLabel("ns per packet");
}
BENCHMARK(BM_RingPush);

// ticks_per_grab ticks handled per grab; reported per tick. The run's
// consumed blocks are flushed now and then, as a reading host would. Aligned,
// each tick brings a gaze and an eye-openness packet stamped half a tick
// before it, and the SDK clock is set to the host's at each clock pairing.
void grab_ticks(benchmark::State& state, uint64_t ticks_per_grab, const char* alignment)
{
    TaskSetup setup(static_cast<size_t>(state.range(0)), alignment);
    const bool aligned = alignment[1] == 'n';
    BenchTask& task = *setup.task;
    task.set("AlignmentDelay", Property(0.0));
    tobii_sim::set_manual_system_time(true, kSdkBase);
    task.start();
    TobiiResearchGazeData packet = gaze_packet(0.5f);
    packet.system_time_stamp = kSdkBase - 500;
    TobiiPro_Task::gaze_data_callback(&packet, task.callback_user_data());
    TobiiResearchExternalSignalData signal{};
    signal.system_time_stamp = kSdkBase - 500;
    TobiiPro_Task::external_signal_callback(&signal, task.callback_user_data());
    const GazeValues gaze = gaze_values_of(packet);
    const OpennessValues openness{1.0f, 1.5f};
    uint64_t handled = 0;
    const size_t allocations_before = allocations.load(std::memory_order_relaxed);
    for (auto _ : state) {
        if (aligned) {
            for (uint64_t t = 0; t < ticks_per_grab; ++t) {
                const int64_t stamp = kSdkBase + static_cast<int64_t>(handled + t) * 1000 + 500;
                task.gaze_ring.push(stamp, gaze);
                task.openness_ring.push(stamp, openness);
            }
        }
        quillbase::test::advance_clock(ticks_per_grab);
        handled += ticks_per_grab;
        if (aligned && static_cast<int64_t>(handled) * 1000 >= task.next_pairing_us())
            tobii_sim::set_manual_system_time(true, kSdkBase + static_cast<int64_t>(handled) * 1000);
        task.grabSample(false);
        if (handled % 65536 < ticks_per_grab)
            task.flushdata(SIZE_MAX);
    }
    const size_t allocated = allocations.load(std::memory_order_relaxed) - allocations_before;
    task.stop();
    tobii_sim::set_manual_system_time(false);
    state.SetItemsProcessed(static_cast<int64_t>(handled));
    state.counters["ns_per_tick"] =
        benchmark::Counter(static_cast<double>(handled), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["allocs_per_tick"] = static_cast<double>(allocated) / static_cast<double>(handled);
}

void BM_GrabOneTickPerGrab(benchmark::State& state)
{
    grab_ticks(state, 1, "Off");
}
BENCHMARK(BM_GrabOneTickPerGrab)->Arg(1)->Arg(6)->Arg(11);

void BM_GrabHundredTicksPerGrab(benchmark::State& state)
{
    grab_ticks(state, 100, "Off");
}
BENCHMARK(BM_GrabHundredTicksPerGrab)->Arg(1)->Arg(6)->Arg(11);

void BM_AlignedGrabOneTickPerGrab(benchmark::State& state)
{
    grab_ticks(state, 1, "On");
}
BENCHMARK(BM_AlignedGrabOneTickPerGrab)->Arg(1)->Arg(6)->Arg(11);

void BM_AlignedGrabHundredTicksPerGrab(benchmark::State& state)
{
    grab_ticks(state, 100, "On");
}
BENCHMARK(BM_AlignedGrabHundredTicksPerGrab)->Arg(1)->Arg(6)->Arg(11);

// Yardstick: converting one frame of floats to doubles.
void BM_FrameConversionBaseline(benchmark::State& state)
{
    const size_t n = static_cast<size_t>(state.range(0));
    std::vector<float> from(n, 1.5f);
    std::vector<double> to(n);
    for (auto _ : state) {
        for (size_t i = 0; i < n; ++i)
            to[i] = static_cast<double>(from[i]);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FrameConversionBaseline)->Arg(1)->Arg(6)->Arg(11);

}  // namespace

BENCHMARK_MAIN();
