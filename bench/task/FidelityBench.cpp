// fidelity_bench: how true to their time the task's frames are, judged
// against the truth rather than against the task's own account of time.
//
// Loads the plug-in as a host does, turns the simulated SDK's automatic
// streams off and sends gaze packets from a thread of its own at 600 and at
// 1200 Hz. Packet n is stamped with the SDK's system clock, read between two
// host readings (the steady clock) that bracket its sampling instant and go
// into a log; it carries n (left x) and is delivered `--lag` ms after it was
// sampled. The task samples at
// 1000 Hz with "TimeAlignment" 'Off' and 'On' while the host reads with
// getdata. Frame k's nominal time is the run's start plus k ms on the host
// clock; the start is known to lie between two host readings around start(),
// so frame k is true when it holds a packet that may be the newest sampled at
// or before some instant of [before + k ms, after + k ms], given the brackets
// of the packets' sampling instants. For each mode it
// prints the share of frames that are true, that hold a packet sampled after
// that span ("after"), an older one ("older"), or NaN ("stale"), and the
// worst error: how far the packet a frame holds was sampled from the span, in
// ms. Stale frames are split by whether the newest packet at their time was
// older than the task's staleness limit (5 packet periods) -- the sender
// really paused, and NaN is what the frame should hold ("gap") -- or not
// ("early"). "true to time" is true + stale (gap).
//
// Usage: fidelity_bench [--seconds S] [--load] [--lag MS] [--drift PPM] [--plugin PATH]
//   --load   a busy thread on every core meanwhile
//   --lag    packets reach the task MS after they were sampled (default 0)
//   --drift  the SDK's system clock runs PPM millionths faster than the host's
#include "recording/BoardTask.h"
#include "host/PluginLoader.h"
#include "framework/AITask.h"
#include "framework/DaqAdaptor.h"
#include "framework/GetDataInfo.h"
#include "framework/daq_error.h"
#include "tobii_research.h"
#include "tobii_research_sim.h"
#include "tobii_research_streams.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Busy threads on every core while alive.
class Load {
public:
    explicit Load(bool on)
    {
        if (!on)
            return;
        for (unsigned i = 0; i < std::max(1u, std::thread::hardware_concurrency()); ++i)
            threads.emplace_back([this] {
                volatile uint64_t x = 0;
                while (busy.load(std::memory_order_relaxed))
                    x = x + 1;
            });
    }
    ~Load()
    {
        busy = false;
        for (std::thread& t : threads)
            t.join();
    }

private:
    std::atomic<bool> busy{true};
    std::vector<std::thread> threads;
};

using Ns = int64_t;  // host steady clock, ns

Ns host_now()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// The packet thread: samples at `hz` on absolute deadlines until stopped,
// logs the host readings around every packet's sampling (index = packet
// number), and delivers each `lag_ns` after it was sampled.
class Sender {
public:
    Sender(double hz, size_t capacity, Ns lag_ns)
        : sampled_before(capacity), sampled_after(capacity), hz(hz), lag(lag_ns)
    {
    }

    void begin()
    {
        thread = std::thread([this] { run(); });
        while (delivered.load(std::memory_order_acquire) == 0)
            std::this_thread::yield();
    }
    void end()
    {
        running = false;
        thread.join();
    }

    // Number of the newest packet surely sampled at or before host time t
    // (its bracket ended by t); -1 when none.
    long surely_by(Ns t) const { return newest_by(sampled_after, t); }
    // Number of the newest packet that may have been sampled at or before t
    // (its bracket began by t); -1 when none.
    long maybe_by(Ns t) const { return newest_by(sampled_before, t); }
    Ns began(size_t n) const { return sampled_before[n]; }
    Ns ended(size_t n) const { return sampled_after[n]; }

private:
    void run()
    {
        std::vector<TobiiResearchGazeData> packets(sampled_before.size());
        size_t next_delivery = 0;
        const Clock::time_point anchor = Clock::now();
        for (size_t n = 0; running.load(std::memory_order_relaxed) && n < sampled_before.size(); ++n) {
            std::this_thread::sleep_until(anchor +
                                          std::chrono::nanoseconds(std::llround(static_cast<double>(n) * 1e9 / hz)));
            int64_t stamp_us = 0;
            const Ns before = host_now();
            tobii_research_get_system_time_stamp(&stamp_us);
            const Ns after = host_now();
            TobiiResearchGazeData& packet = packets[n];
            for (TobiiResearchEyeData* eye : {&packet.left_eye, &packet.right_eye}) {
                eye->gaze_point.validity = TOBII_RESEARCH_VALIDITY_VALID;
                eye->pupil_data.validity = TOBII_RESEARCH_VALIDITY_VALID;
                eye->pupil_data.diameter = 3.0f;
            }
            packet.left_eye.gaze_point.position_on_display_area.x = static_cast<float>(n);
            packet.system_time_stamp = stamp_us;
            packet.device_time_stamp = stamp_us;
            sampled_before[n] = before;
            sampled_after[n] = after;
            count.store(n + 1, std::memory_order_release);  // logged before it can be delivered
            const Ns now = host_now();
            for (; next_delivery <= n && sampled_after[next_delivery] + lag <= now; ++next_delivery)
                tobii_sim::deliver_gaze(0, packets[next_delivery]);
            delivered.store(next_delivery, std::memory_order_release);
        }
    }

    long newest_by(const std::vector<Ns>& log, Ns t) const
    {
        const size_t n = count.load(std::memory_order_acquire);
        const auto it = std::upper_bound(log.begin(), log.begin() + static_cast<long>(n), t);
        return static_cast<long>(it - log.begin()) - 1;
    }

    std::vector<Ns> sampled_before;
    std::vector<Ns> sampled_after;
    std::atomic<size_t> count{0};
    std::atomic<size_t> delivered{0};
    std::atomic<bool> running{true};
    std::thread thread;
    double hz;
    Ns lag;
};

struct Tally {
    size_t frames = 0;
    size_t truthful = 0;
    size_t after = 0;
    size_t older = 0;
    size_t stale = 0;
    size_t stale_gap = 0;
    double worst_ms = 0.0;
    double worst_age_ms = 0.0;
    double age_sum_ms = 0.0;
    size_t ages = 0;

    // Frame k of a run whose start lies in [start_lo, start_hi].
    void add(const Sender& sender, Ns nominal_lo, Ns nominal_hi, double number, double age_ms, Ns stale_limit)
    {
        ++frames;
        if (std::isfinite(age_ms)) {
            worst_age_ms = std::max(worst_age_ms, age_ms);
            age_sum_ms += age_ms;
            ++ages;
        }
        const long lo = sender.surely_by(nominal_lo);
        const long hi = sender.maybe_by(nominal_hi);
        if (std::isnan(number)) {
            ++stale;
            if (hi < 0 || nominal_lo - sender.ended(static_cast<size_t>(hi)) > stale_limit)
                ++stale_gap;
            return;
        }
        const long held = static_cast<long>(number);
        double error_ns = 0.0;
        if (held >= lo && held <= hi) {
            ++truthful;
        } else if (held > hi) {
            ++after;
            error_ns = static_cast<double>(sender.began(static_cast<size_t>(held)) - nominal_hi);
        } else {
            ++older;
            error_ns = static_cast<double>(nominal_lo - sender.ended(static_cast<size_t>(held)));
        }
        worst_ms = std::max(worst_ms, error_ns / 1e6);
    }
};

constexpr size_t kChannels = 3;  // packet number, right x (unused), gaze age

// One run of `seconds` in one mode; the host reads every 20 ms. Also gives
// the width of the span around start() in us and how long stop() took in ms.
Tally run_once(AITask& task, double hz, const char* mode, double seconds, Ns lag, double& start_span_us,
               double& stop_ms)
{
    task.set("TimeAlignment", Property(mode));
    Sender sender(hz, static_cast<size_t>((seconds + 3.0) * hz) + 16, lag);
    sender.begin();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // packets before the start, as from a tracker

    const Ns start_lo = host_now();
    task.start();
    const Ns start_hi = host_now();
    start_span_us = static_cast<double>(start_hi - start_lo) / 1000.0;
    const Ns stale_limit = static_cast<Ns>(std::llround(5.0 * 1.0e9 / hz));
    Tally tally;
    std::vector<double> chunk(kChannels * 4096);
    const auto read_available = [&] {
        GetDataInfo info;
        for (;;) {
            const size_t got = task.getdata(chunk.data(), chunk.size(), chunk.size(), &info, nullptr);
            for (size_t i = 0; i + kChannels <= got; i += kChannels) {
                const Ns offset = static_cast<Ns>(tally.frames) * 1000000;
                tally.add(sender, start_lo + offset, start_hi + offset, chunk[i], chunk[i + 2], stale_limit);
            }
            if (got < chunk.size())
                return;
        }
    };
    const Clock::time_point started = Clock::now();
    while (Clock::now() - started < std::chrono::duration<double>(seconds)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        task.samplesAvailable();  // brings the buffer up to date, as a host's poll does
        read_available();
    }
    const Ns stop_from = host_now();
    task.stop();
    stop_ms = static_cast<double>(host_now() - stop_from) / 1e6;
    read_available();
    sender.end();
    return tally;
}

double share(size_t part, size_t whole)
{
    return whole ? 100.0 * static_cast<double>(part) / static_cast<double>(whole) : 0.0;
}

void print(double hz, const char* mode, const Tally& t, AITask& task, double start_span_us, double stop_ms)
{
    std::printf("  %4.0f Hz  %-3s  frames %6zu  true %7.3f%%  after %7.3f%%  older %6.3f%%  stale %6.3f%% "
                "(gap %6.3f%%, early %6.3f%%)  true to time %7.3f%%  worst error %6.2f ms  gaze age mean %5.2f "
                "max %6.2f ms\n",
                hz, mode, t.frames, share(t.truthful, t.frames), share(t.after, t.frames), share(t.older, t.frames),
                share(t.stale, t.frames), share(t.stale_gap, t.frames), share(t.stale - t.stale_gap, t.frames),
                share(t.truthful + t.stale_gap, t.frames), t.worst_ms,
                t.ages ? t.age_sum_ms / static_cast<double>(t.ages) : 0.0, t.worst_age_ms);
    std::printf("                 start() span %.0f us, stop() %.2f ms, late %.0f, rejected %.0f, dropped %.0f packets, "
                "clock drift %.1f ppm, pairing uncertainty %.1f us\n",
                start_span_us, stop_ms, task.get("LatePackets", false).number(), task.get("RejectedPackets", false).number(),
                task.get("DroppedPackets", false).number(), task.get("ClockDrift", false).number(),
                task.get("ClockUncertainty", false).number());
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv)
{
    double seconds = 10.0;
    bool load = false;
    double lag_ms = 0.0;
    double drift_ppm = 0.0;
    std::string plugin_path = tavrel::cli::Plugin::default_path();
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc)
            seconds = std::atof(argv[++i]);
        else if (std::strcmp(argv[i], "--load") == 0)
            load = true;
        else if (std::strcmp(argv[i], "--lag") == 0 && i + 1 < argc)
            lag_ms = std::atof(argv[++i]);
        else if (std::strcmp(argv[i], "--drift") == 0 && i + 1 < argc)
            drift_ppm = std::atof(argv[++i]);
        else if (std::strcmp(argv[i], "--plugin") == 0 && i + 1 < argc)
            plugin_path = argv[++i];
        else {
            std::fprintf(stderr,
                         "usage: fidelity_bench [--seconds S] [--load] [--lag MS] [--drift PPM] [--plugin PATH]\n");
            return 2;
        }
    }

    try {
        tobii_sim::set_automatic_streams(false);
        tobii_sim::set_system_clock_drift_ppm(drift_ppm);
        tavrel::cli::Plugin plugin(plugin_path);
        tavrel::cli::BoardTask board(plugin.adaptor(), "0");
        AITask& task = board.task();
        // Packet number, right x, gaze age: ids 2, 7 and 13, unscaled.
        task.set("Source", Property(CStringEx(), std::vector<double>{2, 7, 13, 0, 0, 0, 1, 1, 1}, 3, 3));
        task.set("SampleRate", Property(1000.0));
        const double delay = task.get("AlignmentDelay", false).number();

        const Load busy(load);
        std::printf("fidelity: task at 1000 Hz, %.0f s per run, AlignmentDelay %.0f ms, %s, delivery lag %.1f ms, "
                    "SDK clock drift %.0f ppm; judged against the packets' sampling times\n",
                    seconds, delay, load ? "with a busy thread on every core" : "idle", lag_ms, drift_ppm);
        const Ns lag = static_cast<Ns>(std::llround(lag_ms * 1e6));
        for (double hz : {600.0, 1200.0}) {
            task.set("GazeOutputFrequency", Property(hz));
            for (const char* mode : {"Off", "On"}) {
                double span_us = 0.0;
                double stop_ms = 0.0;
                const Tally tally = run_once(task, hz, mode, seconds, lag, span_us, stop_ms);
                print(hz, mode, tally, task, span_us, stop_ms);
            }
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "fidelity_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
