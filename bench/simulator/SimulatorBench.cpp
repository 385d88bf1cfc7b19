// CPU cost of the simulated SDK's streams: one tracker streaming gaze, eye
// openness and external signal at 1200 Hz, against a bare thread that wakes
// on the same absolute deadlines and does nothing (what a wake-up alone costs
// on this machine). Each iteration measures both, one after the other, as
// process CPU time over a stretch of wall time, so that `vs_bare` compares
// them under the same load of the shared machine. Generation of one packet
// pair by the eye model is timed alone as well: it should be small next to a
// wake-up.
//
// Counters: us_per_wake (CPU microseconds per wake-up: per gaze packet for
// the tracker), core_pct (share of one core), wakes_per_s, vs_bare (the
// tracker's CPU per wake over the bare thread's).
#include "gaze_model.h"
#include "tobii_research.h"
#include "tobii_research_sim.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <ctime>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
constexpr double kHz = 1200.0;
constexpr auto kStretch = std::chrono::milliseconds(1500);

struct Cost {
    double cpu_s = 0.0;
    double wall_s = 0.0;
    long wakes = 0;
    double us_per_wake() const { return wakes > 0 ? cpu_s * 1.0e6 / static_cast<double>(wakes) : 0.0; }
    double core_pct() const { return wall_s > 0.0 ? 100.0 * cpu_s / wall_s : 0.0; }
};

// Process CPU time of all threads.
double cpu_seconds() { return static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }

// CPU and wall time over a stretch, and the wakes counted by `wakes` in it.
template <class Wakes>
Cost measure(Wakes wakes)
{
    const long wakes_before = wakes();
    const double cpu_before = cpu_seconds();
    const auto wall_before = Clock::now();
    std::this_thread::sleep_for(kStretch);
    Cost cost;
    cost.cpu_s = cpu_seconds() - cpu_before;
    cost.wall_s = std::chrono::duration<double>(Clock::now() - wall_before).count();
    cost.wakes = wakes() - wakes_before;
    return cost;
}

Cost bare_wakeups()
{
    std::atomic<bool> running{true};
    std::atomic<long> wakes{0};
    std::thread waker([&] {
        const auto anchor = Clock::now();
        for (long k = 1; running.load(std::memory_order_relaxed); ++k) {
            std::this_thread::sleep_until(anchor + std::chrono::nanoseconds(std::llround(k * 1.0e9 / kHz)));
            wakes.fetch_add(1, std::memory_order_relaxed);
        }
    });
    while (wakes.load() == 0)
        std::this_thread::yield();
    const Cost cost = measure([&] { return wakes.load(); });
    running = false;
    waker.join();
    return cost;
}

std::atomic<long> g_gaze{0};
void on_gaze(TobiiResearchGazeData*, void*) { g_gaze.fetch_add(1, std::memory_order_relaxed); }
void on_openness(TobiiResearchEyeOpennessData*, void*) {}
void on_signal(TobiiResearchExternalSignalData*, void*) {}

Cost tracker_streams()
{
    tobii_sim::SimConfig config = tobii_sim::default_config();
    config.trackers[0].gaze_output_frequency = static_cast<float>(kHz);
    tobii_sim::configure(config);
    tobii_sim::set_automatic_streams(true);
    TobiiResearchEyeTracker* h = nullptr;
    if (tobii_research_get_eyetracker(config.trackers[0].address.c_str(), &h) != TOBII_RESEARCH_STATUS_OK)
        return {};
    tobii_research_subscribe_to_gaze_data(h, on_gaze, nullptr);
    tobii_research_subscribe_to_eye_openness(h, on_openness, nullptr);
    tobii_research_subscribe_to_external_signal_data(h, on_signal, nullptr);
    const long start = g_gaze.load();
    while (g_gaze.load() == start)
        std::this_thread::yield();
    const Cost cost = measure([] { return g_gaze.load(); });
    tobii_research_unsubscribe_from_gaze_data(h, on_gaze);
    tobii_research_unsubscribe_from_eye_openness(h, on_openness);
    tobii_research_unsubscribe_from_external_signal_data(h, on_signal);
    return cost;
}

void report(benchmark::State& state, const Cost& bare, const Cost& sim)
{
    state.counters["bare_us_per_wake"] = bare.us_per_wake();
    state.counters["bare_core_pct"] = bare.core_pct();
    state.counters["us_per_wake"] = sim.us_per_wake();
    state.counters["core_pct"] = sim.core_pct();
    state.counters["wakes_per_s"] = static_cast<double>(sim.wakes) / sim.wall_s;
    state.counters["vs_bare"] = bare.us_per_wake() > 0.0 ? sim.us_per_wake() / bare.us_per_wake() : 0.0;
}

void BM_OneTrackerAllStreamsAt1200Hz(benchmark::State& state)
{
    Cost bare, sim;
    for (auto _ : state) {
        bare = bare_wakeups();
        sim = tracker_streams();
        state.SetIterationTime(bare.wall_s + sim.wall_s);
    }
    report(state, bare, sim);
}
BENCHMARK(BM_OneTrackerAllStreamsAt1200Hz)->UseManualTime()->Iterations(1)->Repetitions(3)->Unit(benchmark::kSecond);

// One instant of the eye model: gaze and eye-openness packets.
void BM_GenerateGazeAndOpennessPacket(benchmark::State& state)
{
    tobii_sim::detail::GazeModel model(1);
    TobiiResearchGazeData gaze{};
    TobiiResearchEyeOpennessData openness{};
    for (auto _ : state) {
        model.advance(1.0 / kHz);
        model.fill(gaze);
        model.fill(openness);
        benchmark::DoNotOptimize(gaze);
        benchmark::DoNotOptimize(openness);
    }
}
BENCHMARK(BM_GenerateGazeAndOpennessPacket);

}  // namespace

BENCHMARK_MAIN();
