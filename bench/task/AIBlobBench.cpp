// Benchmarks of the sample buffer: a large getdata and peekdata (3 or 11
// channels, 100 frames per block, 20 blocks = 6000 or 22000 values) against a plain
// float-to-double loop over the same number of values, and the grab-like
// write path.
//
// The machine is shared and its speed drifts, so each read benchmark times
// both the read and the baseline loop in every iteration (one steady_clock
// pair around each call; which of the two goes first alternates, so that
// neither always finds the caches as the other left them) and compares the
// medians of the two series: `vs_loop` is the read's throughput as a fraction
// of the loop's. The median ignores the calls that were preempted for a whole
// time slice. A replaced operator new counts the allocations made inside the
// timed calls.
#include "task/AIBlob.h"

#include "CountingAllocator.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

using bench_support::allocations;

namespace {

using Blob = AIBlob<float, std::vector>;
using Clock = std::chrono::steady_clock;

constexpr size_t kMaxChannels = 11;
constexpr size_t kFramesPerBlock = 100;  // 100 ms at 1000 samples/s
constexpr size_t kBlocks = 20;
constexpr size_t kFrames = kFramesPerBlock * kBlocks;

// The buffer's geometry for a channel count (the benchmark's argument): a
// block is 100 frames, and a read covers 20 blocks.
struct Shape {
    explicit Shape(const benchmark::State& state) : channels(static_cast<size_t>(state.range(0))) {}
    size_t channels;
    size_t block_size() const { return channels * kFramesPerBlock; }
    size_t values() const { return channels * kFrames; }
};

// Stores frames one at a time like the task's grab: copy one frame of current
// values to the write pointer, advance once the last block is full.
void write_frames(Blob& blob, size_t frames)
{
    const size_t channels = blob.frame_size;
    float latest[kMaxChannels] = {1.5f, -2.25f, 3.0f};
    float* p = blob.write_pointer();
    size_t room = blob.room();
    size_t written = 0;
    for (size_t f = 0; f < frames; ++f) {
        for (size_t c = 0; c < channels; ++c)
            p[c] = latest[c];
        p += channels;
        latest[0] += 1.0f;
        if (++written == room) {
            blob.advance(written * channels);
            p = blob.write_pointer();
            room = blob.room();
            written = 0;
        }
    }
    blob.advance(written * channels);
}

// The wall times of one series of calls, and the allocations made inside them.
class Series {
public:
    explicit Series(const benchmark::State& state) { seconds.reserve(static_cast<size_t>(state.max_iterations)); }

    template <typename F>
    double time(F&& call)
    {
        const size_t before = allocations.load(std::memory_order_relaxed);
        const auto t0 = Clock::now();
        call();
        const auto t1 = Clock::now();
        allocs += allocations.load(std::memory_order_relaxed) - before;
        const double s = std::chrono::duration<double>(t1 - t0).count();
        seconds.push_back(s);
        return s;
    }

    double median()
    {
        if (seconds.empty())
            return 0;
        auto middle = seconds.begin() + static_cast<std::ptrdiff_t>(seconds.size() / 2);
        std::nth_element(seconds.begin(), middle, seconds.end());
        return *middle;
    }

    size_t allocs = 0;

private:
    std::vector<double> seconds;
};

// The baseline: a plain float-to-double loop over as many values, from one
// array. `fresh` first rewrites the array (untimed), for comparison with a
// read of data that were just stored.
class Loop {
public:
    explicit Loop(const benchmark::State& state) : series(state), in(Shape(state).values(), 1.5f) {}

    void run(double* out, bool fresh)
    {
        if (fresh) {
            for (size_t i = 0; i < in.size(); ++i)
                in[i] = static_cast<float>(i);
            benchmark::ClobberMemory();
        }
        // The count is hidden from the optimiser, as it is for a read: with a
        // compile-time count the loop would be specialised beyond what any
        // run-time copy gets.
        size_t n = in.size();
        benchmark::DoNotOptimize(n);
        series.time([&] {
            const float* from = in.data();
            for (size_t i = 0; i < n; ++i)
                out[i] = static_cast<double>(from[i]);
        });
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }

    Series series;

private:
    std::vector<float> in;
};

void report(benchmark::State& state, Series& read, Loop* loop)
{
    const size_t values = Shape(state).values();
    const double iterations = static_cast<double>(state.iterations());
    const double median = read.median();
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * values));
    state.counters["allocs_per_call"] = static_cast<double>(read.allocs) / iterations;
    state.counters["median_ns"] = median * 1e9;
    state.counters["doubles_per_s"] = median > 0 ? static_cast<double>(values) / median : 0;
    if (loop) {
        const double loop_median = loop->series.median();
        state.counters["loop_ns"] = loop_median * 1e9;
        state.counters["vs_loop"] = median > 0 ? loop_median / median : 0;
    }
}

// The read benchmarks' loop: every iteration times one read and one run of
// the baseline loop over as many values, alternating which of the two goes
// first. `prepare` runs, untimed, right before the read; `read_into(out,
// capacity)` returns the number of values it delivered, which must be all.
// `fresh`: the baseline rewrites its values right before its loop.
template <typename Prepare, typename Read>
void compare_with_loop(benchmark::State& state, bool fresh, Prepare prepare, Read read_into, const char* miscount)
{
    const size_t values = Shape(state).values();
    std::vector<double> out(values);
    Series read(state);
    Loop loop(state);
    bool loop_first = false;
    for (auto _ : state) {
        if (loop_first)
            loop.run(out.data(), fresh);
        prepare();
        size_t got = 0;
        state.SetIterationTime(read.time([&] { got = read_into(out.data(), out.size()); }));
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
        if (got != values) {
            state.SkipWithError(miscount);
            break;
        }
        if (!loop_first)
            loop.run(out.data(), fresh);
        loop_first = !loop_first;
    }
    report(state, read, &loop);
}

// A fresh buffer per iteration, filled with 20 blocks right before the timed
// getdata, which reads all of it and releases the blocks it has read; the
// baseline likewise converts values that were just written.
void BM_Getdata(benchmark::State& state)
{
    const Shape shape(state);
    std::unique_ptr<Blob> blob;
    const auto fill = [&] {
        blob.reset();  // first, so that the new buffer takes the old one's memory
        blob = std::make_unique<Blob>(shape.channels, shape.block_size());
        blob->open_run();
        write_frames(*blob, kFrames);
    };
    const auto read = [&](double* out, size_t capacity) { return blob->getdata(out, capacity, Blob::all, nullptr); };
    compare_with_loop(state, true, fill, read, "getdata delivered the wrong count");
}

// The newest values of a buffer of 20.5 blocks, so that the read starts and
// ends inside a block; the same values every time, as for the baseline.
void BM_Peekdata(benchmark::State& state)
{
    const Shape shape(state);
    Blob blob(shape.channels, shape.block_size());
    blob.open_run();
    write_frames(blob, kFrames + kFramesPerBlock / 2);
    const auto read = [&](double* out, size_t capacity) { return blob.peekdata(out, capacity); };
    compare_with_loop(state, false, [] {}, read, "peekdata delivered the wrong count");
}

// The grab's write path: 2000 frames (20 blocks) stored frame by frame; the
// untimed flush releases them so that memory stays bounded. Reports the
// allocations per filled block (released blocks are reused, so in this steady
// state only the block list's occasional growth allocates) and the median
// cost per frame.
void BM_WriteFrames(benchmark::State& state)
{
    const Shape shape(state);
    Blob blob(shape.channels, shape.block_size());
    blob.open_run();
    Series write(state);
    for (auto _ : state) {
        state.SetIterationTime(write.time([&] { write_frames(blob, kFrames); }));
        blob.flush(Blob::all);
    }
    report(state, write, nullptr);
    state.counters["allocs_per_block"] =
        static_cast<double>(write.allocs) / static_cast<double>(state.iterations() * kBlocks);
    state.counters["ns_per_frame"] = write.median() * 1e9 / static_cast<double>(kFrames);
}

// 3 channels (100-frame blocks of 300 values) and all 11 (1100 values).
BENCHMARK(BM_Getdata)->Arg(3)->Arg(11)->UseManualTime();
BENCHMARK(BM_Peekdata)->Arg(3)->Arg(11)->UseManualTime();
BENCHMARK(BM_WriteFrames)->Arg(3)->Arg(11)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
