// Benchmarks of the sample buffer: a large getdata and peekdata (3 channels,
// 100 frames per block, 20 blocks = 6000 values) next to a plain float-to-double
// loop over the same number of values, and the grab-like write path. Every
// read and the baseline are timed the same way (one steady_clock pair around
// each call, manual time); the ratios of the median per-call throughputs to
// the baseline's are printed at the end. A replaced operator new counts the
// allocations made inside the timed calls.
#include "task/AIBlob.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace {
std::atomic<size_t> allocations{0};
}

// Kept out of line: once inlined, GCC pairs the callers' new with this free
// and reports a mismatch that is not there.
#if defined(__GNUC__)
#  define OUT_OF_LINE __attribute__((noinline))
#else
#  define OUT_OF_LINE
#endif

OUT_OF_LINE void* operator new(size_t size)
{
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
// The array forms too: a sanitizer runtime replaces them on its own, and they
// would then bypass the count.
OUT_OF_LINE void* operator new[](size_t size) { return operator new(size); }
OUT_OF_LINE void operator delete(void* p) noexcept { std::free(p); }
OUT_OF_LINE void operator delete(void* p, size_t) noexcept { std::free(p); }
OUT_OF_LINE void operator delete[](void* p) noexcept { std::free(p); }
OUT_OF_LINE void operator delete[](void* p, size_t) noexcept { std::free(p); }

namespace {

using Blob = AIBlob<float, std::vector>;
using Clock = std::chrono::steady_clock;

constexpr size_t kChannels = 3;
constexpr size_t kFramesPerBlock = 100;  // 100 ms at 1000 samples/s
constexpr size_t kBlocks = 20;
constexpr size_t kBlockSize = kChannels * kFramesPerBlock;
constexpr size_t kFrames = kFramesPerBlock * kBlocks;
constexpr size_t kValues = kFrames * kChannels;

// Stores frames one at a time like the task's grab: copy one frame of current
// values to the write pointer, advance once the last block is full.
void write_frames(Blob& blob, size_t frames)
{
    float latest[kChannels] = {1.5f, -2.25f, 3.0f};
    float* p = blob.write_pointer();
    size_t room = blob.room();
    size_t written = 0;
    for (size_t f = 0; f < frames; ++f) {
        for (size_t c = 0; c < kChannels; ++c)
            p[c] = latest[c];
        p += kChannels;
        latest[0] += 1.0f;
        if (++written == room) {
            blob.advance(written * kChannels);
            p = blob.write_pointer();
            room = blob.room();
            written = 0;
        }
    }
    blob.advance(written * kChannels);
}

// Per-call wall times of one benchmark run. The machine is shared, so a call
// is now and then preempted for a whole time slice; the median of the calls
// ignores those, where the mean (the usual Time column) does not.
class Samples {
public:
    explicit Samples(const benchmark::State& state) { seconds.reserve(static_cast<size_t>(state.max_iterations)); }

    // Times one call, records it and hands it to the benchmark as the
    // iteration's manual time.
    template <typename F>
    void time(benchmark::State& state, F&& call)
    {
        const auto t0 = Clock::now();
        call();
        const auto t1 = Clock::now();
        const double s = std::chrono::duration<double>(t1 - t0).count();
        seconds.push_back(s);
        state.SetIterationTime(s);
    }

    double median()
    {
        if (seconds.empty())
            return 0;
        auto middle = seconds.begin() + static_cast<std::ptrdiff_t>(seconds.size() / 2);
        std::nth_element(seconds.begin(), middle, seconds.end());
        return *middle;
    }

private:
    std::vector<double> seconds;
};

void finish(benchmark::State& state, Samples& samples, size_t allocs)
{
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kValues));
    state.counters["allocs_per_call"] =
        static_cast<double>(allocs) / static_cast<double>(state.iterations());
    const double median = samples.median();
    state.counters["median_ns"] = median * 1e9;
    state.counters["median_doubles_per_s"] = median > 0 ? static_cast<double>(kValues) / median : 0;
}

void BM_ConvertLoop(benchmark::State& state)
{
    std::vector<float> in(kValues, 1.5f);
    std::vector<double> out(kValues);
    Samples samples(state);
    size_t allocs = 0;
    for (auto _ : state) {
        const size_t before = allocations.load();
        samples.time(state, [&] {
            const float* from = in.data();
            double* to = out.data();
            for (size_t i = 0; i < kValues; ++i)
                to[i] = static_cast<double>(from[i]);
        });
        allocs += allocations.load() - before;
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    finish(state, samples, allocs);
}

// A fresh buffer per iteration (untimed), filled with 20 blocks; the timed
// getdata reads all of it and releases the blocks it has read.
void BM_Getdata(benchmark::State& state)
{
    std::vector<double> out(kValues);
    Samples samples(state);
    size_t allocs = 0;
    for (auto _ : state) {
        auto blob = std::make_unique<Blob>(kChannels, kBlockSize);
        blob->open_run();
        write_frames(*blob, kFrames);
        size_t got = 0;
        const size_t before = allocations.load();
        samples.time(state, [&] { got = blob->getdata(out.data(), out.size(), Blob::all, nullptr); });
        allocs += allocations.load() - before;
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
        if (got != kValues) {
            state.SkipWithError("getdata delivered the wrong count");
            break;
        }
    }
    finish(state, samples, allocs);
}

// The newest 6000 values of a buffer of 20 full blocks and a started one, so
// the read starts and ends inside a block.
void BM_Peekdata(benchmark::State& state)
{
    Blob blob(kChannels, kBlockSize);
    blob.open_run();
    write_frames(blob, kFrames + kFramesPerBlock / 2);
    std::vector<double> out(kValues);
    Samples samples(state);
    size_t allocs = 0;
    for (auto _ : state) {
        size_t got = 0;
        const size_t before = allocations.load();
        samples.time(state, [&] { got = blob.peekdata(out.data(), out.size()); });
        allocs += allocations.load() - before;
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
        if (got != kValues) {
            state.SkipWithError("peekdata delivered the wrong count");
            break;
        }
    }
    finish(state, samples, allocs);
}

// The grab's write path: 2000 frames (20 blocks) stored frame by frame; the
// untimed flush releases them so that memory stays bounded. Reports the
// allocations per filled block (the block itself plus the block list's
// occasional growth) and the cost per frame.
void BM_WriteFrames(benchmark::State& state)
{
    Blob blob(kChannels, kBlockSize);
    blob.open_run();
    Samples samples(state);
    size_t allocs = 0;
    for (auto _ : state) {
        const size_t before = allocations.load();
        samples.time(state, [&] { write_frames(blob, kFrames); });
        allocs += allocations.load() - before;
        blob.flush(Blob::all);
    }
    finish(state, samples, allocs);
    state.counters["allocs_per_block"] =
        static_cast<double>(allocs) / static_cast<double>(state.iterations() * kBlocks);
    state.counters["median_ns_per_frame"] = samples.median() * 1e9 / static_cast<double>(kFrames);
}

BENCHMARK(BM_ConvertLoop)->UseManualTime();
BENCHMARK(BM_Getdata)->UseManualTime();
BENCHMARK(BM_Peekdata)->UseManualTime();
BENCHMARK(BM_WriteFrames)->UseManualTime();

// Prints as usual, then the reads' median throughputs as fractions of the loop's.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            const auto rate = run.counters.find("median_doubles_per_s");
            if (rate != run.counters.end() && (run.aggregate_name.empty() || run.aggregate_name == "median"))
                throughput[run.run_name.function_name] = rate->second.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        const auto loop = throughput.find("BM_ConvertLoop");
        if (loop == throughput.end() || loop->second <= 0)
            return;
        std::printf("Median per-call throughput, as a fraction of the plain loop's:\n");
    for (const char* name : {"BM_Getdata", "BM_Peekdata"}) {
            const auto read = throughput.find(name);
            if (read != throughput.end())
                std::printf("%s / BM_ConvertLoop: %.1f%% (%.3g vs %.3g doubles/s)\n", name,
                            100.0 * read->second / loop->second, read->second, loop->second);
        }
    }

private:
    std::map<std::string, double> throughput;
};

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
