// timing_survey: what time alignment has to allow for on this machine.
//
// For a set time it measures, at once:
// - delivery latency: how far behind its system_time_stamp each gaze packet
//   of the simulated SDK's own stream (automatic, 1200 Hz by default) reaches
//   its callback, on the SDK's system clock;
// - timer stalls: the gaps between two calls of the framework's software
//   timer (which should call every millisecond).
// and prints percentiles of both. --load runs a busy thread on every core
// meanwhile.
//
// Usage: timing_survey [--seconds S] [--hz F] [--load]
#include "framework/SoftwareTimer.h"
#include "tobii_research.h"
#include "tobii_research_sim.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Samples written by one thread into preallocated room.
struct Samples {
    explicit Samples(size_t capacity) : values(capacity) {}
    void add(double v)
    {
        const size_t i = count.load(std::memory_order_relaxed);
        if (i < values.size()) {
            values[i] = v;
            count.store(i + 1, std::memory_order_release);
        }
    }
    std::vector<double> sorted() const
    {
        std::vector<double> v(values.begin(), values.begin() + static_cast<long>(count.load()));
        std::sort(v.begin(), v.end());
        return v;
    }
    std::vector<double> values;
    std::atomic<size_t> count{0};
};

double percentile(const std::vector<double>& sorted, double p)
{
    if (sorted.empty())
        return 0.0;
    const size_t i = std::min(sorted.size() - 1, static_cast<size_t>(p / 100.0 * static_cast<double>(sorted.size())));
    return sorted[i];
}

void print(const char* what, const Samples& samples)
{
    const std::vector<double> v = samples.sorted();
    std::printf("  %-26s n %-8zu p50 %6.2f  p90 %6.2f  p99 %6.2f  p99.9 %6.2f  max %7.2f ms\n", what, v.size(),
                percentile(v, 50), percentile(v, 90), percentile(v, 99), percentile(v, 99.9),
                v.empty() ? 0.0 : v.back());
}

Samples* g_latency = nullptr;

void on_gaze(TobiiResearchGazeData* packet, void*)
{
    int64_t now_us = 0;
    if (tobii_research_get_system_time_stamp(&now_us) == TOBII_RESEARCH_STATUS_OK)
        g_latency->add(static_cast<double>(now_us - packet->system_time_stamp) / 1000.0);
}

// Records the gaps between the software timer's calls.
class GapProbe : public SoftwareTimer {
public:
    explicit GapProbe(Samples& gaps) : out(gaps) {}
    void begin() { startSoftwareTimer(this); }
    void end() { stopSoftwareTimer(this); }

protected:
    void grabSample(bool) override
    {
        const Clock::time_point now = Clock::now();
        if (seen)
            out.add(std::chrono::duration<double, std::milli>(now - last).count());
        seen = true;
        last = now;
    }

private:
    Samples& out;
    Clock::time_point last;
    bool seen = false;
};

}  // namespace

int main(int argc, char** argv)
{
    double seconds = 20.0;
    float hz = 1200.0f;
    bool load = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc)
            seconds = std::atof(argv[++i]);
        else if (std::strcmp(argv[i], "--hz") == 0 && i + 1 < argc)
            hz = static_cast<float>(std::atof(argv[++i]));
        else if (std::strcmp(argv[i], "--load") == 0)
            load = true;
        else {
            std::fprintf(stderr, "usage: timing_survey [--seconds S] [--hz F] [--load]\n");
            return 2;
        }
    }

    tobii_sim::SimConfig config = tobii_sim::default_config();
    config.trackers[0].gaze_output_frequency = hz;
    tobii_sim::configure(config);
    TobiiResearchEyeTracker* tracker = nullptr;
    if (tobii_research_get_eyetracker(config.trackers[0].address.c_str(), &tracker) != TOBII_RESEARCH_STATUS_OK) {
        std::fprintf(stderr, "no simulated tracker\n");
        return 1;
    }

    const size_t capacity = static_cast<size_t>(seconds * (hz + 1000.0)) + 1000;
    Samples latency(capacity);
    Samples gaps(capacity);
    g_latency = &latency;

    std::atomic<bool> busy{load};
    std::vector<std::thread> burners;
    if (load)
        for (unsigned i = 0; i < std::max(1u, std::thread::hardware_concurrency()); ++i)
            burners.emplace_back([&busy] {
                volatile uint64_t x = 0;
                while (busy.load(std::memory_order_relaxed))
                    x = x + 1;
            });

    GapProbe probe(gaps);
    probe.begin();
    tobii_research_subscribe_to_gaze_data(tracker, on_gaze, nullptr);
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    tobii_research_unsubscribe_from_gaze_data(tracker, on_gaze);
    probe.end();
    busy = false;
    for (std::thread& t : burners)
        t.join();

    std::printf("timing survey: %.0f s, gaze at %.0f Hz, %s\n", seconds, static_cast<double>(hz),
                load ? "with a busy thread on every core" : "idle");
    print("packet latency behind stamp", latency);
    print("software timer gap", gaps);
    return 0;
}
