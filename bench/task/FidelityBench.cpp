// fidelity_bench: how true to their time the task's frames are.
//
// Loads the plug-in as a host does, turns the simulated SDK's automatic
// streams off and sends gaze packets from a thread of its own at 600 and at
// 1200 Hz. Each packet carries its number (left x), its send time in ms since
// the benchmark began (right x) and its send time on the SDK's system clock
// (its system_time_stamp). The task samples at 1000 Hz for a set time, with
// "TimeAlignment" 'Off' and 'On', while the host reads with getdata. Frame k
// has the nominal time TimeAnchor + k ms. For each mode it prints the share of
// frames that hold the newest packet sent at or before their nominal time
// ("true"), that hold a packet sent after it ("after"), an older one
// ("older"), or NaN ("stale"), and the worst error: how far the packet a
// frame holds was sent from the one it should hold, in ms. Stale frames are
// split by whether the packet they should hold was older than the task's
// staleness limit (5 packet periods) -- the sender really paused, and NaN is
// what the frame should hold ("gap") -- or not ("early"). "true to time"
// is true + stale (gap): the frames that hold what they should.
//
// Usage: fidelity_bench [--seconds S] [--load] [--plugin PATH]
//   --load  a busy thread on every core meanwhile
#include "BoardTask.h"
#include "PluginLoader.h"
#include "framework/AITask.h"
#include "framework/DaqAdaptor.h"
#include "framework/GetDataInfo.h"
#include "framework/daq_error.h"
#include "tobii_research.h"
#include "tobii_research_sim.h"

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

// The packet thread: sends at `hz` on absolute deadlines until stopped, and
// keeps every packet's system time stamp (index = packet number).
class Sender {
public:
    Sender(double hz, size_t capacity, Clock::time_point base) : stamps(capacity), hz(hz), base(base) {}

    void begin()
    {
        thread = std::thread([this] { run(); });
        while (sent.load(std::memory_order_acquire) == 0)
            std::this_thread::yield();
    }
    void end()
    {
        running = false;
        thread.join();
    }

    // Number of the newest packet stamped at or before t; -1 when none.
    long newest_at_or_before(int64_t t) const
    {
        const size_t n = sent.load(std::memory_order_acquire);
        const auto it = std::upper_bound(stamps.begin(), stamps.begin() + static_cast<long>(n), t);
        return static_cast<long>(it - stamps.begin()) - 1;
    }
    int64_t stamp(size_t n) const { return stamps[n]; }
    size_t count() const { return sent.load(std::memory_order_acquire); }

private:
    void run()
    {
        const Clock::time_point anchor = Clock::now();
        for (size_t n = 0; running.load(std::memory_order_relaxed) && n < stamps.size(); ++n) {
            std::this_thread::sleep_until(anchor +
                                          std::chrono::nanoseconds(std::llround(static_cast<double>(n) * 1e9 / hz)));
            int64_t now_us = 0;
            tobii_research_get_system_time_stamp(&now_us);
            const double since_base_ms = std::chrono::duration<double, std::milli>(Clock::now() - base).count();
            TobiiResearchGazeData packet{};
            for (TobiiResearchEyeData* eye : {&packet.left_eye, &packet.right_eye}) {
                eye->gaze_point.validity = TOBII_RESEARCH_VALIDITY_VALID;
                eye->pupil_data.validity = TOBII_RESEARCH_VALIDITY_VALID;
                eye->pupil_data.diameter = 3.0f;
            }
            packet.left_eye.gaze_point.position_on_display_area.x = static_cast<float>(n);
            packet.right_eye.gaze_point.position_on_display_area.x = static_cast<float>(since_base_ms);
            packet.system_time_stamp = now_us;
            packet.device_time_stamp = now_us;
            stamps[n] = now_us;
            sent.store(n + 1, std::memory_order_release);  // the stamp is visible before the packet
            tobii_sim::deliver_gaze(0, packet);
        }
    }

    std::vector<int64_t> stamps;
    std::atomic<size_t> sent{0};
    std::atomic<bool> running{true};
    std::thread thread;
    double hz;
    Clock::time_point base;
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

    void add(const Sender& sender, int64_t nominal_us, double number, double age_ms, int64_t stale_limit_us)
    {
        ++frames;
        if (std::isfinite(age_ms)) {
            worst_age_ms = std::max(worst_age_ms, age_ms);
            age_sum_ms += age_ms;
            ++ages;
        }
        const long truth = sender.newest_at_or_before(nominal_us);
        if (std::isnan(number)) {
            ++stale;
            if (truth < 0 || nominal_us - sender.stamp(static_cast<size_t>(truth)) > stale_limit_us)
                ++stale_gap;
            return;
        }
        const size_t held = static_cast<size_t>(number);
        const int64_t held_stamp = sender.stamp(held);
        if (static_cast<long>(held) == truth)
            ++truthful;
        else if (held_stamp > nominal_us)
            ++after;
        else
            ++older;
        if (truth >= 0)
            worst_ms = std::max(worst_ms, std::fabs(static_cast<double>(held_stamp - sender.stamp(truth))) / 1000.0);
    }
};

constexpr size_t kChannels = 3;  // packet number, send time, gaze age

// One run of `seconds` in one mode; the host reads every 20 ms.
Tally run_once(AITask& task, double hz, const char* mode, double seconds, Clock::time_point base)
{
    task.set("TimeAlignment", Property(mode));
    Sender sender(hz, static_cast<size_t>((seconds + 2.0) * hz) + 16, base);
    sender.begin();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // packets before the start, as from a tracker

    task.start();
    const int64_t anchor_us = static_cast<int64_t>(task.get("TimeAnchor", false).number());
    const int64_t stale_limit_us = static_cast<int64_t>(std::llround(5.0 * 1.0e6 / hz));
    Tally tally;
    std::vector<double> chunk(kChannels * 4096);
    const auto read_available = [&] {
        GetDataInfo info;
        for (;;) {
            const size_t got = task.getdata(chunk.data(), chunk.size(), chunk.size(), &info, nullptr);
            for (size_t i = 0; i + kChannels <= got; i += kChannels) {
                const int64_t nominal = anchor_us + static_cast<int64_t>(tally.frames) * 1000;
                tally.add(sender, nominal, chunk[i], chunk[i + 2], stale_limit_us);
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
    task.stop();
    read_available();
    sender.end();
    return tally;
}

double share(size_t part, size_t whole)
{
    return whole ? 100.0 * static_cast<double>(part) / static_cast<double>(whole) : 0.0;
}

void print(double hz, const char* mode, const Tally& t)
{
    std::printf("  %4.0f Hz  %-3s  frames %6zu  true %7.3f%%  after %7.3f%%  older %6.3f%%  stale %6.3f%% "
                "(gap %6.3f%%, early %6.3f%%)  true to time %7.3f%%  worst error %6.2f ms  gaze age mean %5.2f "
                "max %6.2f ms\n",
                hz, mode, t.frames, share(t.truthful, t.frames), share(t.after, t.frames), share(t.older, t.frames),
                share(t.stale, t.frames), share(t.stale_gap, t.frames), share(t.stale - t.stale_gap, t.frames),
                share(t.truthful + t.stale_gap, t.frames), t.worst_ms,
                t.ages ? t.age_sum_ms / static_cast<double>(t.ages) : 0.0, t.worst_age_ms);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv)
{
    double seconds = 10.0;
    bool load = false;
    std::string plugin_path = tavrel::cli::Plugin::default_path();
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc)
            seconds = std::atof(argv[++i]);
        else if (std::strcmp(argv[i], "--load") == 0)
            load = true;
        else if (std::strcmp(argv[i], "--plugin") == 0 && i + 1 < argc)
            plugin_path = argv[++i];
        else {
            std::fprintf(stderr, "usage: fidelity_bench [--seconds S] [--load] [--plugin PATH]\n");
            return 2;
        }
    }

    try {
        tobii_sim::set_automatic_streams(false);
        tavrel::cli::Plugin plugin(plugin_path);
        tavrel::cli::BoardTask board(plugin.adaptor(), "0");
        AITask& task = board.task();
        // Packet number, send time, gaze age: ids 2, 7 and 13, unscaled.
        task.set("Source", Property(CStringEx(), std::vector<double>{2, 7, 13, 0, 0, 0, 1, 1, 1}, 3, 3));
        task.set("SampleRate", Property(1000.0));
        const double delay = task.get("AlignmentDelay", false).number();

        const Load busy(load);
        std::printf("fidelity: task at 1000 Hz, %.0f s per run, AlignmentDelay %.0f ms, %s\n", seconds, delay,
                    load ? "with a busy thread on every core" : "idle");
        const Clock::time_point base = Clock::now();
        for (double hz : {600.0, 1200.0}) {
            task.set("GazeOutputFrequency", Property(hz));
            for (const char* mode : {"Off", "On"})
                print(hz, mode, run_once(task, hz, mode, seconds, base));
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "fidelity_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
