// TobiiPro_Task: the read-out operations on the task's sample buffer.
#include "TaskFixture.h"

#include <functional>
#include <utility>

namespace {

using Spans = std::vector<std::pair<size_t, size_t>>;

// count ticks of 1 ms, each after a gaze packet carrying the next number from
// `from` on in every field: at 1000 samples/s, one frame per number.
void ticks_numbered(size_t from, size_t count)
{
    for (size_t n = from; n < from + count; ++n) {
        tobii_sim::deliver_gaze(0, gaze_packet(static_cast<float>(n)));
        quillbase::test::advance_clock(1);
        quillbase::test::fire_software_timer();
    }
}

std::vector<double> range(double from, size_t count, size_t repeat = 1)
{
    std::vector<double> v;
    for (size_t i = 0; i < count; ++i)
        v.insert(v.end(), repeat, from + static_cast<double>(i));
    return v;
}

// ---- Before any start ----------------------------------------------------

TEST_F(TaskTest, NeverStarted_EveryBufferReadOutIsZeroAndGetsampleFollowsTheDevice)
{
    auto task = make_task();
    double out[8] = {};
    EXPECT_EQ(task->getsample(out, 8, nullptr), 0u);  // no channel yet

    task->set("Source", source({{2, 0, 1}, {3, 0, 1}}));
    GetDataInfo info;
    const std::pair<const char*, std::function<size_t()>> reads[] = {
        {"getdata, no destination", [&] { return task->getdata(nullptr, 0, 100, &info, nullptr); }},
        {"getdata", [&] { return task->getdata(out, 8, 8, &info, nullptr); }},
        {"getdata, wanted 0", [&] { return task->getdata(out, 8, 0, &info, nullptr); }},
        {"peekdata, no destination", [&] { return task->peekdata(nullptr, 0, nullptr); }},
        {"peekdata", [&] { return task->peekdata(out, 8, nullptr); }},
        {"samplesAcquired", [&] { return task->samplesAcquired(); }},
        {"samplesAvailable", [&] { return task->samplesAvailable(); }},
        {"flushmarker", [&] { return task->flushmarker(); }},
        {"frontmarker", [&] { return task->frontmarker(); }},
        {"backmarker", [&] { return task->backmarker(); }},
        {"peekfront, no destination", [&] { return task->peekfront(nullptr, 0, nullptr); }},
        {"peekfront", [&] { return task->peekfront(out, 8, nullptr); }},
        {"getback, no destination", [&] { return task->getback(nullptr, 0, nullptr); }},
        {"getback", [&] { return task->getback(out, 8, nullptr); }},
    };
    for (const auto& read : reads)
        EXPECT_EQ(read.second(), 0u) << read.first;
    EXPECT_TRUE(info.spans.empty());
    task->flushdata(1);
    task->trigger(0);

    EXPECT_EQ(task->getsample(out, 8, nullptr), 2u);
    EXPECT_EQ(out[0], 0.0);  // zero until the first packet
    tobii_sim::deliver_gaze(0, gaze_packet(6));
    EXPECT_EQ(task->getsample(out, 8, nullptr), 2u);  // more asked than there are channels
    EXPECT_EQ(out[0], 6.0);
    EXPECT_EQ(out[1], 6.0);
}

// ---- getdata ---------------------------------------------------------------

TEST_F(TaskTest, Getdata_WantedZero_CountsTheUnreadValuesAndCopiesNothing)
{
    auto task = running_task({{2, 0, 1}, {3, 0, 1}});
    ticks_numbered(0, 5);
    double out[4] = {-1, -1, -1, -1};
    EXPECT_EQ(task->getdata(out, 4, 0, nullptr, nullptr), 10u);
    EXPECT_EQ(out[0], -1.0);
    EXPECT_EQ(task->samplesAvailable(), 5u);
}

TEST_F(TaskTest, Getdata_WithoutDestination_CountsAndFillsSpansButMovesNoCursor)
{
    auto task = running_task({{2, 0, 1}, {3, 0, 1}});
    ticks_numbered(0, 5);
    GetDataInfo info;
    EXPECT_EQ(task->getdata(nullptr, 0, SIZE_MAX, &info, nullptr), 10u);
    EXPECT_EQ(task->getdata(nullptr, 0, SIZE_MAX, &info, nullptr), 10u);
    EXPECT_EQ(info.spans, (Spans{{0, 5}, {0, 5}}));
    EXPECT_EQ(read_all(*task), range(0, 5, 2));
}

TEST_F(TaskTest, Getdata_CapacityBelowWhatIsAvailable_DeliversThatManyAndKeepsTheRest)
{
    auto task = running_task({{2, 0, 1}, {3, 0, 1}});
    ticks_numbered(0, 5);
    GetDataInfo info;
    std::vector<double> out(6);
    EXPECT_EQ(task->getdata(out.data(), 6, SIZE_MAX, &info, nullptr), 6u);
    EXPECT_EQ(out, range(0, 3, 2));
    EXPECT_EQ(info.spans, (Spans{{0, 3}}));

    out.assign(4, -1);
    EXPECT_EQ(task->getdata(out.data(), 4, SIZE_MAX, &info, nullptr), 4u);
    EXPECT_EQ(out, range(3, 2, 2));
    EXPECT_EQ(info.spans, (Spans{{0, 3}, {3, 5}}));
}

// A count (which grabs) followed by a copy of that size (which does not)
// delivers exactly what was counted, even though more frames fell due.
TEST_F(TaskTest, Getdata_ACountThenACopyOfThatSize_DeliversExactlyWhatWasCounted)
{
    auto task = running_task({{2, 0, 1}});
    tobii_sim::deliver_gaze(0, gaze_packet(1));
    quillbase::test::advance_clock(4);
    const size_t counted = task->getdata(nullptr, 0, SIZE_MAX, nullptr, nullptr);
    ASSERT_EQ(counted, 4u);
    quillbase::test::advance_clock(3);
    std::vector<double> out(counted + 3, -1);
    EXPECT_EQ(task->getdata(out.data(), out.size(), counted, nullptr, nullptr), counted);
    EXPECT_EQ(out, (std::vector<double>{1, 1, 1, 1, -1, -1, -1}));
    EXPECT_EQ(task->samplesAvailable(), 3u);
}

TEST_F(TaskTest, Getdata_AcrossManyBlocksThenPeekdataAfterTheBlocksWereReleased)
{
    auto task = running_task({{2, 0, 1}});  // 100 frames per block
    ticks_numbered(0, 1050);

    std::vector<double> newest(150);
    EXPECT_EQ(task->peekdata(newest.data(), newest.size(), nullptr), 150u);  // crosses block 10's start
    EXPECT_EQ(newest, range(900, 150));

    EXPECT_EQ(read_all(*task), range(0, 1050));
    EXPECT_EQ(task->peekdata(nullptr, 0, nullptr), 50u);  // blocks 0..9 released
    task->flushdata(0);  // must not make the released blocks count as held again
    std::vector<double> held(200, -1);
    EXPECT_EQ(task->peekdata(held.data(), held.size(), nullptr), 50u);
    held.resize(50);
    EXPECT_EQ(held, range(1000, 50));
}

// ---- Markers ------------------------------------------------------------------

TEST_F(TaskTest, Frontmarker_AndPeekfront_ReadOnwardsFromTheMarker)
{
    auto task = running_task({{2, 0, 1}});
    ticks_numbered(0, 3);
    quillbase::test::advance_clock(1);  // one more frame due: the marker grabs it
    EXPECT_EQ(task->frontmarker(), 4u);
    ticks_numbered(10, 2);
    EXPECT_EQ(task->peekfront(nullptr, 0, nullptr), 2u);
    std::vector<double> out(8, -1);
    EXPECT_EQ(task->peekfront(out.data(), out.size(), nullptr), 0u);
    EXPECT_EQ(out[0], 10.0);
    EXPECT_EQ(out[1], 11.0);
    ticks_numbered(20, 1);
    EXPECT_EQ(task->peekfront(out.data(), out.size(), nullptr), 2u);
    EXPECT_EQ(out[0], 20.0);
    EXPECT_EQ(task->samplesAvailable(), 7u);  // nothing consumed
}

TEST_F(TaskTest, Backmarker_AndGetback_ConsumeUpToTheMarker)
{
    auto task = running_task({{2, 0, 1}});
    ticks_numbered(0, 6);
    EXPECT_EQ(task->backmarker(), 6u);
    ticks_numbered(6, 2);
    EXPECT_EQ(task->getback(nullptr, 0, nullptr), 6u);
    std::vector<double> out(4);
    EXPECT_EQ(task->getback(out.data(), 4, nullptr), 6u);  // the amount there was, not the amount copied
    EXPECT_EQ(out, range(0, 4));
    EXPECT_EQ(task->getback(out.data(), 4, nullptr), 2u);
    EXPECT_EQ(out[0], 4.0);
    EXPECT_EQ(out[1], 5.0);
    EXPECT_EQ(task->getback(out.data(), 4, nullptr), 0u);
}

TEST_F(TaskTest, Flushmarker_ThenFlushdata1_OnARunningTask_ConsumesExactlyUpToTheMark)
{
    auto task = running_task({{2, 0, 1}});
    ticks_numbered(0, 4);
    quillbase::test::advance_clock(1);
    EXPECT_EQ(task->flushmarker(), 5u);
    ticks_numbered(100, 3);
    task->flushdata(1);
    EXPECT_EQ(task->samplesAvailable(), 3u);
    EXPECT_EQ(task->ticks_now(), 0u);  // the time base restarted
    tick(1);  // the first tick after the flush stores the next frame
    EXPECT_EQ(read_all(*task), (std::vector<double>{100, 101, 102, 102}));
}

// Regression: a flush marker taken at write index 0 read as "no mark", and the
// flush consumed every frame stored since.
TEST_F(TaskTest, Flushmarker_AtTheStartOfARun_ThenFlushdata1_ConsumesNothing)
{
    auto task = running_task({{2, 0, 1}});
    EXPECT_EQ(task->flushmarker(), 0u);
    ticks_numbered(0, 5);
    task->flushdata(1);
    EXPECT_EQ(task->samplesAvailable(), 5u);
    EXPECT_EQ(read_all(*task), range(0, 5));
}

// Regression: flushdata on a running task restarted the time base without
// storing the frames already due, and those frames were lost.
TEST_F(TaskTest, Flushdata_OnARunningTask_StoresTheFramesDueBeforeItRestartsTheTimeBase)
{
    auto task = running_task({{2, 0, 1}});
    ticks_numbered(0, 5);
    EXPECT_EQ(task->flushmarker(), 5u);
    ticks_numbered(5, 3);
    tobii_sim::deliver_gaze(0, gaze_packet(8));
    quillbase::test::advance_clock(4);  // ticks 8-11 due, no timer call
    task->flushdata(1);
    EXPECT_EQ(read_all(*task), (std::vector<double>{5, 6, 7, 8, 8, 8, 8}));
    EXPECT_EQ(task->ticks_now(), 0u);
}

// A copy reads the buffer as the count before it found it, so that a count
// followed by a copy of that size delivers exactly what was counted: only a
// read-out without a destination brings the buffer up to date first.
TEST_F(TaskTest, ReadOuts_WithoutADestinationStoreTheDueFrames_WithOneTheyDoNot)
{
    using ReadOut = std::function<void(TobiiPro_Task&, double*)>;
    const std::pair<const char*, ReadOut> reads[] = {
        {"getdata", [](TobiiPro_Task& t, double* d) { t.getdata(d, 8, 8, nullptr, nullptr); }},
        {"peekdata", [](TobiiPro_Task& t, double* d) { t.peekdata(d, 8, nullptr); }},
        {"peekfront", [](TobiiPro_Task& t, double* d) { t.peekfront(d, 8, nullptr); }},
        {"getback", [](TobiiPro_Task& t, double* d) { t.getback(d, 8, nullptr); }},
    };
    for (const auto& read : reads) {
        for (const bool with_destination : {true, false}) {
            auto task = running_task({{2, 0, 1}});
            tick(2);
            quillbase::test::advance_clock(3);  // three more frames due
            double out[8] = {};
            read.second(*task, with_destination ? out : nullptr);
            EXPECT_EQ(task->sample_buffer()->write_index(), with_destination ? 2u : 5u)
                << read.first << (with_destination ? " with" : " without") << " a destination";
        }
    }
}

TEST_F(TaskTest, CountsAndMarkers_StoreTheDueFramesFirst)
{
    const std::pair<const char*, std::function<size_t(TobiiPro_Task&)>> queries[] = {
        {"samplesAcquired", [](TobiiPro_Task& t) { return t.samplesAcquired(); }},
        {"samplesAvailable", [](TobiiPro_Task& t) { return t.samplesAvailable(); }},
        {"flushmarker", [](TobiiPro_Task& t) { return t.flushmarker(); }},
        {"frontmarker", [](TobiiPro_Task& t) { return t.frontmarker(); }},
        {"backmarker", [](TobiiPro_Task& t) { return t.backmarker(); }},
    };
    for (const auto& query : queries) {
        auto task = running_task({{2, 0, 1}});
        tick(2);
        quillbase::test::advance_clock(3);
        EXPECT_EQ(query.second(*task), 5u) << query.first;
        EXPECT_EQ(task->sample_buffer()->write_index(), 5u) << query.first;
    }
}

// ---- Counters and run boundaries ---------------------------------------------------

TEST_F(TaskTest, SamplesAcquired_KeepsCountingWhatWasRead)
{
    auto task = running_task({{2, 0, 1}, {3, 0, 1}, {4, 0, 1}});
    ticks_numbered(0, 5);
    read_all(*task);
    EXPECT_EQ(task->samplesAcquired(), 5u);
    EXPECT_EQ(task->samplesAvailable(), 0u);
    task->stop();
    EXPECT_EQ(task->samplesAcquired(), 5u);
    EXPECT_EQ(task->samplesAvailable(), 0u);
}

TEST_F(TaskTest, Start_AfterStop_DiscardsTheOldRun)
{
    auto task = running_task({{2, 0, 1}});
    ticks_numbered(0, 5);
    task->stop();
    task->start();
    EXPECT_EQ(task->samplesAcquired(), 0u);
    EXPECT_EQ(task->sample_buffer()->write_index(), 0u);
    EXPECT_TRUE(task->sample_buffer()->run_open());
    ticks_numbered(50, 2);
    EXPECT_EQ(read_all(*task), (std::vector<double>{50, 51}));
}

TEST_F(TaskTest, SetSource_DropsTheBufferAndFlushdataStillResetsTheTimeBase)
{
    auto task = running_task({{2, 0, 1}}, 250.0);
    tick(7);
    task->stop();
    ASSERT_EQ(task->ticks_now(), 7u);
    task->set("Source", source({{3, 0, 1}}));
    EXPECT_EQ(task->sample_buffer(), nullptr);
    EXPECT_EQ(task->samplesAcquired(), 0u);
    EXPECT_EQ(task->getdata(nullptr, 0, SIZE_MAX, nullptr, nullptr), 0u);
    EXPECT_EQ(task->peekdata(nullptr, 0, nullptr), 0u);
    task->flushdata(1);
    EXPECT_EQ(task->ticks_now(), 0u);
    EXPECT_EQ(task->phase_now(), 0u);
}

}  // namespace
