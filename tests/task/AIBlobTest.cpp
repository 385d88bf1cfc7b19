// Tests of the sample buffer: block geometry and the write side, run records,
// and every read-out (getdata, peekdata, peekfront, getback, flush, counters),
// plus one writer/reader test that is meaningful under ThreadSanitizer.
#include "task/AIBlob.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <new>
#include <random>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

namespace {

using Blob = AIBlob<float, std::vector>;
constexpr size_t all = Blob::all;

// Opens the buffer's fields to the tests; they read them only while no other
// thread uses the buffer.
struct Probe : Blob {
    using Blob::Blob;
    using Blob::back_mark;
    using Blob::back_pos;
    using Blob::blocks;
    using Blob::flush_mark;
    using Blob::freed;
    using Blob::front_base;
    using Blob::front_pos;
    using Blob::lock;
    using Blob::runs;
    using Blob::write_pos;
};

// Writes `frames` frames the way the task's grab does: take the write pointer
// and the room of the last block, fill whole frames, advance. Every element
// holds its own absolute index.
void write_frames(Blob& blob, size_t frames)
{
    while (frames > 0) {
        const size_t index = blob.write_index();
        float* p = blob.write_pointer();
        const size_t n = std::min(frames, blob.room());
        for (size_t i = 0; i < n * blob.frame_size; ++i)
            p[i] = static_cast<float>(index + i);
        blob.advance(n * blob.frame_size);
        frames -= n;
    }
}

std::vector<double> sequence(size_t first, size_t count)
{
    std::vector<double> values(count);
    for (size_t i = 0; i < count; ++i)
        values[i] = static_cast<double>(first + i);
    return values;
}

std::vector<double> head(const std::vector<double>& values, size_t count)
{
    return {values.begin(), values.begin() + static_cast<std::ptrdiff_t>(count)};
}

// `count` values from `first`, then the -1 that marks an element left untouched.
std::vector<double> sequence_then_untouched(size_t first, size_t count)
{
    std::vector<double> values = sequence(first, count);
    values.push_back(-1.0);
    return values;
}

bool lock_is_free(Probe& blob)
{
    std::unique_lock<platform::Lock> attempt(blob.lock, std::try_to_lock);
    return attempt.owns_lock();
}

using Span = std::pair<size_t, size_t>;
using Spans = std::vector<Span>;

// 3 channels, 10 frames (30 floats) per block, run open, 25 frames written:
// blocks 0 and 1 full, block 2 holds 15 floats.
class FilledBlob : public ::testing::Test {
protected:
    void SetUp() override
    {
        blob.open_run();
        write_frames(blob, 25);
    }

    Probe blob{3, 30};
    std::vector<double> out = std::vector<double>(200, -1.0);
    GetDataInfo info;
};

// ---- Geometry and write side ----------------------------------------------

TEST(AIBlobGeometry, ConstructorRefusesBlocksThatDoNotHoldWholeFrames)
{
    struct Case {
        size_t frame_size;
        size_t block_size;
    };
    for (const Case c : {Case{0, 0}, Case{0, 30}, Case{3, 0}, Case{3, 2}, Case{3, 31}}) {
        SCOPED_TRACE(::testing::Message() << c.frame_size << " x " << c.block_size);
        EXPECT_THROW(Blob(c.frame_size, c.block_size), std::invalid_argument);
    }
    for (const Case c : {Case{1, 1}, Case{3, 3}, Case{3, 300}}) {
        Blob blob(c.frame_size, c.block_size);
        EXPECT_EQ(blob.room(), c.block_size / c.frame_size);
        EXPECT_EQ(blob.write_index(), 0u);
    }
}

TEST(AIBlobAdvance, FillingTheBlockExactlyAppendsOneBlockAndLeavesWritePosZero)
{
    // 3 channels at 1000 samples/s: 100 ms of frames = 100 frames = 300 floats.
    Probe blob(3, 300);
    blob.open_run();
    EXPECT_EQ(blob.room(), 100u);

    write_frames(blob, 99);
    EXPECT_EQ(blob.blocks.size(), 1u);
    EXPECT_EQ(blob.write_pos, 297u);
    EXPECT_EQ(blob.room(), 1u);
    const float* last_frame = blob.write_pointer();

    write_frames(blob, 1);
    EXPECT_EQ(blob.blocks.size(), 2u);
    EXPECT_EQ(blob.write_pos, 0u);
    EXPECT_EQ(blob.write_index(), 300u);
    EXPECT_EQ(blob.room(), 100u);
    EXPECT_EQ(blob.write_pointer(), blob.blocks[1]);
    EXPECT_EQ(last_frame[2], 299.0f);
}

TEST(AIBlobAdvance, ZeroIsANoOpAndPastTheBlockEndIsRefused)
{
    Probe blob(3, 30);
    blob.advance(0);
    EXPECT_EQ(blob.write_index(), 0u);
    blob.advance(27);
    EXPECT_THROW(blob.advance(6), std::out_of_range);
    EXPECT_EQ(blob.write_pos, 27u);
    EXPECT_EQ(blob.blocks.size(), 1u);
    EXPECT_TRUE(lock_is_free(blob));
}

// A sample type and a block list whose allocations can be made to fail once.
struct Sample {
    float value;
    Sample() = default;
    explicit Sample(float v) : value(v) {}
    explicit operator double() const { return value; }

    static inline bool fail_next = false;
    static void* operator new[](size_t size)
    {
        if (std::exchange(fail_next, false))
            throw std::bad_alloc();
        return ::operator new[](size);
    }
    static void operator delete[](void* p) { ::operator delete[](p); }
};

template <typename U, typename... Rest>
struct ArmedVector : std::vector<U, Rest...> {
    static inline bool fail_next = false;
    void push_back(const U& value)
    {
        if (std::exchange(fail_next, false))
            throw std::bad_alloc();
        std::vector<U, Rest...>::push_back(value);
    }
};

struct FailingProbe : AIBlob<Sample, ArmedVector> {
    using AIBlob::AIBlob;
    using AIBlob::blocks;
    using AIBlob::lock;
    using AIBlob::write_pos;
};

TEST(AIBlobAdvance, AllocationFailureLeavesTheLockFreeAndTheBufferRetryable)
{
    for (bool* fail : {&Sample::fail_next, &ArmedVector<Sample*>::fail_next}) {
        FailingProbe blob(1, 4);
        blob.open_run();
        Sample* p = blob.write_pointer();
        for (int i = 0; i < 4; ++i)
            p[i] = Sample(static_cast<float>(i));
        blob.advance(3);

        *fail = true;
        EXPECT_THROW(blob.advance(1), std::bad_alloc);
        std::unique_lock<platform::Lock> attempt(blob.lock, std::try_to_lock);
        EXPECT_TRUE(attempt.owns_lock());
        attempt.unlock();
        EXPECT_EQ(blob.write_pos, 3u);
        EXPECT_EQ(blob.blocks.size(), 1u);
        EXPECT_EQ(blob.write_index(), 3u);

        blob.advance(1);  // the grab's retry
        EXPECT_EQ(blob.blocks.size(), 2u);
        EXPECT_EQ(blob.write_index(), 4u);
        std::vector<double> values(4);
        EXPECT_EQ(blob.getdata(values.data(), 4, all, nullptr), 4u);
        EXPECT_EQ(values, sequence(0, 4));
    }
}

TEST(AIBlobRuns, NewBufferOpenAndCloseKeepOneRunAndOnePendingRecord)
{
    Probe blob(3, 30);
    EXPECT_EQ(blob.write_index(), 0u);
    EXPECT_EQ(blob.blocks.size(), 1u);
    ASSERT_EQ(blob.runs.size(), 1u);
    EXPECT_EQ(blob.runs[0].start, Run::unset);
    EXPECT_EQ(blob.runs[0].end, Run::unset);
    EXPECT_EQ(blob.runs[0].read, Run::unset);
    EXPECT_FALSE(blob.run_open());
    EXPECT_EQ(blob.available(), 0u);
    EXPECT_EQ(blob.acquired(), 0u);
    EXPECT_EQ(blob.getdata(nullptr, 0, all, nullptr), 0u);

    blob.open_run();
    EXPECT_TRUE(blob.run_open());
    EXPECT_EQ(blob.runs[0].start, 0u);
    EXPECT_EQ(blob.runs[0].read, 0u);
    EXPECT_EQ(blob.runs[0].end, Run::unset);

    write_frames(blob, 5);
    blob.flushmarker();
    blob.close_run();
    ASSERT_EQ(blob.runs.size(), 2u);
    EXPECT_EQ(blob.runs[0].start, 0u);
    EXPECT_EQ(blob.runs[0].end, 15u);
    EXPECT_EQ(blob.runs[0].read, 0u);
    EXPECT_EQ(blob.runs[1].start, Run::unset);
    EXPECT_EQ(blob.runs[1].end, Run::unset);
    EXPECT_EQ(blob.runs[1].read, Run::unset);
    EXPECT_FALSE(blob.run_open());
    EXPECT_EQ(blob.flush_mark, 0u);

    blob.close_run();  // not open: nothing to close
    EXPECT_EQ(blob.runs.size(), 2u);
}

// ---- getdata ----------------------------------------------------------------

// Regression: a consuming read that delivered nothing at position 0 left the
// flush mark at 0, which means "no mark", so its flush consumed the whole run.
TEST_F(FilledBlob, GetdataWantedZeroOrNoCapacityCopiesAndConsumesNothing)
{
    EXPECT_EQ(blob.getdata(out.data(), 0, all, &info), 0u);
    EXPECT_EQ(blob.getdata(out.data(), out.size(), 0, &info), 0u);
    EXPECT_EQ(out[0], -1.0);
    EXPECT_TRUE(info.spans.empty());
    EXPECT_EQ(blob.runs[0].read, 0u);
    EXPECT_EQ(blob.available(blob.first_unread()), 75u);
}

TEST_F(FilledBlob, GetdataWithoutDestinationCountsAndSpansButMovesNothing)
{
    blob.flushmarker();
    EXPECT_EQ(blob.getdata(nullptr, 0, all, &info), 75u);
    EXPECT_EQ(blob.getdata(nullptr, 0, 10, &info), 10u);
    EXPECT_EQ(info.spans, (Spans{{0, 25}, {0, 3}}));
    EXPECT_EQ(blob.runs[0].read, 0u);
    EXPECT_EQ(blob.flush_mark, 75u);
    EXPECT_EQ(blob.freed, 0u);
    EXPECT_NE(blob.blocks[0], nullptr);
    EXPECT_EQ(blob.available(), 75u);
}

TEST_F(FilledBlob, GetdataWithSmallCapacityDeliversExactlyThatAndLeavesTheRest)
{
    EXPECT_EQ(blob.getdata(out.data(), 40, all, &info), 40u);
    EXPECT_EQ(head(out, 41), sequence_then_untouched(0, 40));
    EXPECT_EQ(info.spans, (Spans{{0, 13}}));  // ends inside frame 13
    EXPECT_EQ(blob.runs[0].read, 40u);
    EXPECT_EQ(blob.available(), 35u);
    EXPECT_EQ(blob.blocks[0], nullptr);  // block 0 fully read: released
    EXPECT_NE(blob.blocks[1], nullptr);
    EXPECT_EQ(blob.freed, 30u);

    EXPECT_EQ(blob.getdata(out.data(), out.size(), 7, &info), 7u);
    EXPECT_EQ(head(out, 7), sequence(40, 7));
    EXPECT_EQ(blob.getdata(out.data(), out.size(), all, &info), 28u);
    EXPECT_EQ(head(out, 28), sequence(47, 28));
    EXPECT_EQ(info.spans, (Spans{{0, 13}, {13, 15}, {15, 25}}));
    EXPECT_EQ(blob.available(), 0u);
    EXPECT_EQ(blob.getdata(out.data(), out.size(), all, &info), 0u);
}

TEST_F(FilledBlob, GetdataReadsAcrossManyBlocksAndReleasesAllButTheLast)
{
    write_frames(blob, 975);  // 1000 frames = 3000 floats = 100 full blocks
    ASSERT_EQ(blob.blocks.size(), 101u);
    std::vector<double> values(4000, -1.0);
    EXPECT_EQ(blob.getdata(values.data(), values.size(), all, &info), 3000u);
    EXPECT_EQ(head(values, 3000), sequence(0, 3000));
    EXPECT_EQ(values[3000], -1.0);
    EXPECT_EQ(info.spans, (Spans{{0, 1000}}));
    EXPECT_EQ(blob.blocks.size(), 101u);  // block numbers keep their meaning
    EXPECT_EQ(std::count(blob.blocks.begin(), blob.blocks.end(), nullptr), 100);
    EXPECT_NE(blob.blocks[100], nullptr);
    EXPECT_EQ(blob.freed, 3000u);

    write_frames(blob, 4);
    EXPECT_EQ(blob.getdata(values.data(), values.size(), all, nullptr), 12u);
    EXPECT_EQ(head(values, 12), sequence(3000, 12));
}

TEST_F(FilledBlob, ReleasedBlocksAreReusedByTheWriterWithTheirNewData)
{
    const float* first_block = blob.blocks[0];
    const float* second_block = blob.blocks[1];
    EXPECT_EQ(blob.getdata(out.data(), out.size(), all, nullptr), 75u);  // releases blocks 0 and 1
    write_frames(blob, 15);  // fills block 2, then block 3 and 4 come from the released ones
    ASSERT_EQ(blob.blocks.size(), 5u);
    EXPECT_TRUE(blob.blocks[3] == first_block || blob.blocks[3] == second_block);
    EXPECT_EQ(blob.getdata(out.data(), out.size(), all, nullptr), 45u);
    EXPECT_EQ(head(out, 45), sequence(75, 45));
}

TEST_F(FilledBlob, QueryThenCopyOfThatSizeDeliversExactlyWhatWasCounted)
{
    GetDataInfo query;
    const size_t counted = blob.getdata(nullptr, 0, all, &query);
    write_frames(blob, 7);  // the timer keeps storing frames in between
    EXPECT_EQ(blob.getdata(out.data(), counted, all, &info), counted);
    EXPECT_EQ(head(out, counted + 1), sequence_then_untouched(0, counted));
    EXPECT_EQ(info.spans, query.spans);
    EXPECT_EQ(blob.available(), 21u);
}

// Regression: the consuming read's flush took a closed run's end as its
// target, so a partial read of a stopped run discarded the rest.
TEST_F(FilledBlob, GetdataOnAStoppedRunLeavesTheUnreadRestForTheNextCall)
{
    blob.close_run();
    EXPECT_EQ(blob.getdata(out.data(), 40, all, &info), 40u);
    EXPECT_EQ(blob.available(), 35u);
    EXPECT_EQ(blob.getdata(out.data(), out.size(), all, &info), 35u);
    EXPECT_EQ(head(out, 35), sequence(40, 35));
    EXPECT_EQ(info.spans, (Spans{{0, 13}, {13, 25}}));
    EXPECT_EQ(blob.available(), 0u);
    EXPECT_EQ(blob.acquired(), 75u);  // reads do not lower the acquired count
}

// ---- peekdata ---------------------------------------------------------------

TEST_F(FilledBlob, PeekdataCopiesTheNewestAcrossBlockBoundaries)
{
    // w = 75: block 2 holds 60..74, block 1 30..59, block 0 0..29.
    for (size_t count : {1u, 15u, 16u, 45u, 46u, 75u, 100u}) {
        SCOPED_TRACE(count);
        const size_t n = std::min<size_t>(count, 75);
        std::fill(out.begin(), out.end(), -1.0);
        EXPECT_EQ(blob.peekdata(out.data(), count), n);
        EXPECT_EQ(head(out, n), sequence(75 - n, n));
        EXPECT_EQ(out[n], -1.0);
    }
    write_frames(blob, 5);  // w = 90, exactly at a block boundary
    EXPECT_EQ(blob.peekdata(out.data(), 31), 31u);
    EXPECT_EQ(head(out, 31), sequence(59, 31));
    EXPECT_EQ(blob.peekdata(nullptr, 5), 90u);
    EXPECT_EQ(blob.peekdata(out.data(), 0), 90u);
    EXPECT_EQ(blob.runs[0].read, 0u);
    EXPECT_EQ(blob.available(), 90u);
}

TEST_F(FilledBlob, PeekdataAfterReleaseStopsAtTheFirstHeldBlock)
{
    ASSERT_EQ(blob.getdata(out.data(), 40, all, nullptr), 40u);  // releases block 0
    EXPECT_EQ(blob.peekdata(nullptr, 0), 45u);
    EXPECT_EQ(blob.peekdata(out.data(), 100), 45u);
    EXPECT_EQ(head(out, 45), sequence(30, 45));  // 30..39 read but still held
    EXPECT_EQ(blob.runs[0].read, 40u);
}

// Regression: flush(0) visited no run, took 0 as its target and set `freed`
// to 0 although block 0 was released, so peekdata then read a released block.
TEST_F(FilledBlob, FlushZeroKeepsFreedSoPeekdataStaysOnHeldBlocks)
{
    ASSERT_EQ(blob.getdata(out.data(), 40, all, nullptr), 40u);
    EXPECT_EQ(blob.flush(0), 0u);
    EXPECT_EQ(blob.freed, 30u);
    EXPECT_EQ(blob.runs[0].read, 40u);
    EXPECT_EQ(blob.peekdata(out.data(), 100), 45u);
    EXPECT_EQ(head(out, 45), sequence(30, 45));
}

// ---- front and back read-outs -------------------------------------------------

TEST(AIBlobFront, PeekfrontReportsOffsetsFromTheFrontMarker)
{
    Probe blob(3, 30);
    blob.open_run();
    std::vector<double> out(100, -1.0);
    write_frames(blob, 5);
    EXPECT_EQ(blob.frontmarker(), 15u);
    write_frames(blob, 4);
    EXPECT_EQ(blob.peekfront(nullptr, 0), 12u);  // acquired since the marker
    EXPECT_EQ(blob.peekfront(out.data(), 5), 0u);
    EXPECT_EQ(head(out, 6), sequence_then_untouched(15, 5));

    write_frames(blob, 12);  // w = 63: the next copy crosses the block ends at 30 and 60
    EXPECT_EQ(blob.peekfront(out.data(), 100), 5u);  // what the first one copied
    EXPECT_EQ(head(out, 43), sequence(20, 43));
    EXPECT_EQ(blob.peekfront(out.data(), 0), 0u);
    EXPECT_EQ(blob.available(), 63u);  // nothing consumed

    write_frames(blob, 2);
    blob.flush(all);  // consumes up to 69 and pulls the lagging front there
    EXPECT_EQ(blob.front_base, 69u);
    write_frames(blob, 1);
    EXPECT_EQ(blob.peekfront(nullptr, 0), 3u);
    EXPECT_EQ(blob.peekfront(out.data(), 100), 0u);
    EXPECT_EQ(head(out, 3), sequence(69, 3));
}

TEST(AIBlobBack, GetbackReturnsTheWholeAmountCopiesWhatWasAskedAndConsumesIt)
{
    Probe blob(3, 30);
    blob.open_run();
    std::vector<double> out(100, -1.0);
    write_frames(blob, 10);
    EXPECT_EQ(blob.backmarker(), 30u);
    write_frames(blob, 5);
    EXPECT_EQ(blob.getback(nullptr, 0), 30u);

    EXPECT_EQ(blob.getback(out.data(), 12), 30u);
    EXPECT_EQ(head(out, 13), sequence_then_untouched(0, 12));
    EXPECT_EQ(blob.runs[0].read, 12u);
    EXPECT_EQ(blob.available(), 33u);

    EXPECT_EQ(blob.getback(out.data(), 100), 18u);
    EXPECT_EQ(head(out, 18), sequence(12, 18));
    EXPECT_EQ(blob.blocks[0], nullptr);
    std::fill(out.begin(), out.end(), -1.0);
    EXPECT_EQ(blob.getback(out.data(), 5), 0u);
    EXPECT_EQ(out[0], -1.0);

    EXPECT_EQ(blob.getdata(out.data(), out.size(), all, nullptr), 15u);
    EXPECT_EQ(head(out, 15), sequence(30, 15));
}

// Regression: on a stopped run, getback's flush consumed the whole closed run
// instead of stopping at what getback had delivered.
TEST(AIBlobBack, GetbackOnAStoppedRunConsumesOnlyWhatItCopied)
{
    Probe blob(3, 30);
    blob.open_run();
    std::vector<double> out(100, -1.0);
    write_frames(blob, 15);
    blob.close_run();
    EXPECT_EQ(blob.backmarker(), 45u);
    EXPECT_EQ(blob.getback(out.data(), 12), 45u);
    EXPECT_EQ(blob.runs[0].read, 12u);
    EXPECT_EQ(blob.available(), 33u);
    EXPECT_EQ(blob.getdata(out.data(), out.size(), all, nullptr), 33u);
    EXPECT_EQ(head(out, 33), sequence(12, 33));
}

// ---- flush ----------------------------------------------------------------------

TEST(AIBlobFlush, FlushmarkerThenFlushOneConsumesExactlyUpToTheMark)
{
    Probe blob(3, 30);
    blob.open_run();
    write_frames(blob, 10);
    EXPECT_EQ(blob.flushmarker(), 30u);
    write_frames(blob, 10);

    EXPECT_EQ(blob.flush(1), 30u);
    EXPECT_EQ(blob.runs[0].read, 30u);
    EXPECT_EQ(blob.flush_mark, 0u);
    EXPECT_EQ(blob.blocks.size(), 3u);
    EXPECT_EQ(blob.blocks[0], nullptr);
    EXPECT_NE(blob.blocks[1], nullptr);
    EXPECT_EQ(blob.freed, 30u);
    EXPECT_EQ(blob.available(), 30u);

    EXPECT_EQ(blob.flush(1), 30u);  // no mark: up to the write index
    EXPECT_EQ(blob.blocks[1], nullptr);
    EXPECT_NE(blob.blocks[2], nullptr);  // the writer's block is never released
    EXPECT_EQ(blob.peekdata(nullptr, 0), 0u);
    EXPECT_EQ(blob.flush(1), 0u);
    EXPECT_EQ(blob.acquired(), 60u);

    write_frames(blob, 2);
    std::vector<double> out(6);
    EXPECT_EQ(blob.getdata(out.data(), 6, all, nullptr), 6u);
    EXPECT_EQ(out, sequence(60, 6));
}

TEST_F(FilledBlob, FlushAllOnAStoppedRunConsumesIt)
{
    blob.close_run();
    EXPECT_EQ(blob.flush(all), 75u);
    EXPECT_EQ(blob.available(), 0u);
    EXPECT_EQ(blob.acquired(), 75u);
    EXPECT_EQ(blob.first_unread(), 2u);
    EXPECT_EQ(blob.available(5), 0u);  // past the last run: the pending record
}

TEST_F(FilledBlob, BlockBeyondTheListIsReportedAsInvalidSubscript)
{
    write_frames(blob, 5);  // w = 90: blocks 0..2 full, block 3 empty
    blob.back_pos = 120;    // a cursor corrupted past the last block
    blob.back_mark = 150;
    try {
        blob.getback(out.data(), 10);
        FAIL() << "expected std::out_of_range";
    } catch (const std::out_of_range& error) {
        EXPECT_STREQ(error.what(), "invalid vector subscript");
    }
    EXPECT_TRUE(lock_is_free(blob));
}

// ---- one writer, one reader ---------------------------------------------------

// The writer stores frames like the timer's grab (under a task lock, chunks of
// varying size) while the host thread reads, peeks and polls the front; every
// value read must be the next element of the written sequence.
TEST(AIBlobThreads, ReaderSeesTheExactSequenceWhileTheWriterAppends)
{
    constexpr size_t frames = 20000;
    Blob blob(3, 30);
    blob.open_run();
    blob.frontmarker();
    std::mutex task_lock;
    std::atomic<bool> done{false};

    std::thread writer([&] {
        std::minstd_rand random(7);
        size_t left = frames;
        while (left > 0) {
            const size_t n = std::min<size_t>(left, 1 + random() % 25);
            std::lock_guard<std::mutex> guard(task_lock);
            write_frames(blob, n);
            left -= n;
        }
        done = true;
    });

    std::minstd_rand random(11);
    std::vector<double> out(500);
    size_t expected = 0;
    size_t mismatches = 0;
    auto read_some = [&] {
        const size_t got = blob.getdata(out.data(), 1 + random() % out.size(), all, nullptr);
        for (size_t i = 0; i < got; ++i)
            mismatches += out[i] != static_cast<double>(expected + i);
        expected += got;
    };
    while (!done) {
        read_some();
        const size_t peeked = blob.peekdata(out.data(), 1 + random() % 100);
        for (size_t i = 1; i < peeked; ++i)
            mismatches += out[i] != out[i - 1] + 1.0;
        blob.peekfront(out.data(), 50);
    }
    writer.join();
    blob.close_run();
    while (blob.available() > 0)
        read_some();

    EXPECT_EQ(mismatches, 0u);
    EXPECT_EQ(expected, frames * 3);
    EXPECT_EQ(blob.acquired(), frames * 3);
}

}  // namespace
