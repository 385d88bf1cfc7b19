// TobiiPro_Task: packets into channel values, and the periodic grab that
// stores one frame per sample period on the host clock.
#include "TaskFixture.h"

#include <cmath>
#include <iterator>

namespace {

std::vector<double> current_values(TobiiPro_Task& task)
{
    std::vector<double> values(task.nchan() + 2, -1.0);
    values.resize(task.getsample(values.data(), values.size(), nullptr));
    return values;
}

// ---- Timing --------------------------------------------------------------

// Period 4: frame k belongs to tick 4k; a late grab stores every frame that
// fell due, each with the values current at the grab.
TEST_F(TaskTest, Grab_Period4_StoresTheFramesOfTicks0_4_8ThenWaitsForTick12)
{
    auto task = running_task({{2, 0, 1}}, 250.0);
    tobii_sim::deliver_gaze(0, gaze_packet(1));

    tick(10);
    EXPECT_EQ(task->samplesAcquired(), 3u);
    EXPECT_EQ(task->ticks_now(), 10u);
    EXPECT_EQ(task->phase_now(), 2u);

    tobii_sim::deliver_gaze(0, gaze_packet(2));
    tick(2);  // now 12: tick 12 is not yet handled
    EXPECT_EQ(task->samplesAcquired(), 3u);
    EXPECT_EQ(task->phase_now(), 0u);

    tick(1);  // now 13
    EXPECT_EQ(task->samplesAcquired(), 4u);
    EXPECT_EQ(read_all(*task), (std::vector<double>{1, 1, 1, 2}));
}

TEST_F(TaskTest, Grab_FramesHoldTheValuesCurrentAtTheGrab)
{
    auto task = running_task({{2, 0, 1}, {3, 0, 1}});
    tobii_sim::deliver_gaze(0, gaze_packet(1));
    tick(3);
    tobii_sim::deliver_gaze(0, gaze_packet(2));
    tobii_sim::deliver_gaze(0, gaze_packet(3));  // the packet in between leaves no trace
    tick(2);
    EXPECT_EQ(read_all(*task), (std::vector<double>{1, 1, 1, 1, 1, 1, 3, 3, 3, 3}));
}

TEST_F(TaskTest, Grab_ThatFillsTheLastBlockExactly_AppendsTheNextBlock)
{
    auto task = running_task({{2, 0, 1}, {7, 0, 1}});  // 1000/s: 100 frames per block
    auto* buffer = task->sample_buffer();
    ASSERT_EQ(buffer->block_size, 200u);
    tobii_sim::deliver_gaze(0, gaze_packet(5));
    tick(100);
    EXPECT_EQ(buffer->write_index(), 200u);
    EXPECT_EQ(buffer->room(), 100u);  // a new, empty block

    tobii_sim::deliver_gaze(0, gaze_packet(6));
    tick(1);
    const std::vector<double> values = read_all(*task);
    ASSERT_EQ(values.size(), 202u);
    EXPECT_EQ(values[199], 5.0);
    EXPECT_EQ(values[200], 6.0);
    EXPECT_EQ(values[201], 6.0);
}

// Regression: rates below 10 per second gave blocks of no frame, and frames
// were written past the end of the block.
TEST_F(TaskTest, Grab_RatesBelow10_UseBlocksOfOneFrame)
{
    auto task = running_task({{2, 0, 1}, {3, 0, 1}}, 4.0);  // period 250 ms
    EXPECT_EQ(task->sample_buffer()->block_size, 2u);
    tobii_sim::deliver_gaze(0, gaze_packet(7));
    tick(1000);
    EXPECT_EQ(task->samplesAcquired(), 4u);
    EXPECT_EQ(read_all(*task), (std::vector<double>(8, 7.0)));
}

// The timer's thread serves every task: its grab only tries the task lock,
// and the ticks it could not handle stay due for the next grab.
TEST_F(TaskTest, Grab_FromTheTimer_WhenTheTaskLockIsBusy_SkipsWithoutWaitingAndLosesNoFrame)
{
    auto task = running_task({{2, 0, 1}});
    tobii_sim::deliver_gaze(0, gaze_packet(3));
    quillbase::test::advance_clock(2);
    EXPECT_TRUE(completes_while_locked(*task, [] { quillbase::test::fire_software_timer(); }));
    EXPECT_EQ(task->sample_buffer()->write_index(), 0u);
    EXPECT_EQ(task->ticks_now(), 0u);
    tick(1);
    EXPECT_EQ(read_all(*task), (std::vector<double>{3, 3, 3}));
}

// SDK threads must never wait for the task lock, whatever the stream.
TEST_F(TaskTest, Intake_WhenTheTaskLockIsBusy_EveryStreamReturnsWithoutWaiting)
{
    auto task = make_task();
    task->set("Source", source({{2, 0, 1}, {6, 0, 1}, {12, 0, 1}}));
    const auto deliver_one_of_each = [] {
        EXPECT_EQ(tobii_sim::deliver_gaze(0, gaze_packet(1)), 1u);
        EXPECT_EQ(tobii_sim::deliver_eye_openness(0, openness_packet(2, 2)), 1u);
        EXPECT_EQ(tobii_sim::deliver_external_signal(0, signal_packet(3)), 1u);
    };
    EXPECT_TRUE(completes_while_locked(*task, deliver_one_of_each));
    EXPECT_EQ(task->get("PacketCount", false).number(), 1.0);
}

// ---- Channel values ----------------------------------------------------------

TEST_F(TaskTest, Intake_EachSourceIdReadsItsFieldSubtractsTheOffsetThenScalesInSinglePrecision)
{
    TobiiResearchGazeData gaze{};
    gaze.left_eye.gaze_point.position_on_display_area = {0.25f, 0.75f};
    gaze.left_eye.pupil_data.diameter = 16777216.0f;  // 2^24
    gaze.left_eye.gaze_point.validity = TOBII_RESEARCH_VALIDITY_INVALID;
    gaze.right_eye.gaze_point.position_on_display_area = {0.125f, 0.5f};
    gaze.right_eye.pupil_data.diameter = 3.5f;
    gaze.right_eye.gaze_point.validity = TOBII_RESEARCH_VALIDITY_VALID;

    struct Case {
        double id, offset, scale;
        float expected;
    };
    const Case cases[] = {
        {2, 0, 1, 0.25f},
        {3, 0.25, 2, 1.0f},
        // (2^24 + 1) is not a float: subtracting first in single precision
        // gives 2^24 * 3; in double, or scaling first, it would be 50331652.
        {4, -1, 3, 50331648.0f},
        {5, 0, 1, 0.0f},   // validity code, as a whole number
        {6, 0, 1, 0.625f},
        {7, 0, 1, 0.125f},
        {8, 1, -1, 0.5f},
        {9, 0.5, 10, 30.0f},
        {10, 0, 1, 1.0f},  // validity code
        {11, 0.5, 4, 1.0f},
        {12, 0, 1, 3000000000.0f},  // unsigned, above 2^31
        {12, 1e9, 0.5, 1000000000.0f},
    };
    std::vector<SourceRow> rows;
    for (const Case& c : cases)
        rows.push_back({c.id, c.offset, c.scale});
    auto task = make_task();
    task->set("Source", source(rows));

    tobii_sim::deliver_gaze(0, gaze);
    tobii_sim::deliver_eye_openness(0, openness_packet(0.625f, 0.75f));
    tobii_sim::deliver_external_signal(0, signal_packet(3000000000u));

    const std::vector<double> values = current_values(*task);
    ASSERT_EQ(values.size(), std::size(cases));
    for (size_t i = 0; i < values.size(); ++i)
        EXPECT_EQ(values[i], static_cast<double>(cases[i].expected)) << "source id " << cases[i].id;
}

TEST_F(TaskTest, Intake_AnUnknownSourceIdStaysZeroWhileTheOthersUpdate)
{
    auto task = running_task({{0, 0, 1}, {2, 0, 1}, {14, -5, 1}});
    tobii_sim::deliver_gaze(0, gaze_packet(4));
    tick(1);
    tobii_sim::deliver_gaze(0, gaze_packet(9));
    tick(1);
    EXPECT_EQ(read_all(*task), (std::vector<double>{0, 4, 0, 0, 9, 0}));
}

TEST_F(TaskTest, Intake_EveryStreamRefreshesEveryChannel)
{
    auto task = make_task();
    task->set("Source", source({{2, 0, 1}, {12, 0, 1}}));
    tobii_sim::deliver_external_signal(0, signal_packet(8));
    EXPECT_EQ(current_values(*task), (std::vector<double>{0, 8}));
    tobii_sim::deliver_gaze(0, gaze_packet(3));
    EXPECT_EQ(current_values(*task), (std::vector<double>{3, 8}));
}

// Regression: a packet that found the task lock busy refreshed nothing, and
// with only external-signal channels (sent on change only) the old value stayed.
TEST_F(TaskTest, Intake_APacketThatFindsTheLockBusy_IsTakenByTheNextHolderOfTheLock)
{
    auto task = make_task();
    task->set("Source", source({{12, 0, 1}}));
    tobii_sim::deliver_external_signal(0, signal_packet(1));
    ASSERT_TRUE(completes_while_locked(*task, [] { tobii_sim::deliver_external_signal(0, signal_packet(7)); }));
    EXPECT_EQ(current_values(*task), (std::vector<double>{7}));  // getsample holds the lock next

    task->start();
    tick(1);
    ASSERT_TRUE(completes_while_locked(*task, [] { tobii_sim::deliver_external_signal(0, signal_packet(9)); }));
    tick(2);  // the timer's grab holds the lock next
    EXPECT_EQ(read_all(*task), (std::vector<double>{7, 9, 9}));
}

// Regression: external-signal values above 2^24 - 1 are rounded to a float,
// and 4294967295 became 4294967296, which is no 32-bit code at all.
TEST_F(TaskTest, Intake_ExternalSignal_ReadsAsTheNearestFloatThatIsStillA32BitCode)
{
    struct Case {
        uint32_t sent;
        double read;
    };
    const Case cases[] = {
        {0u, 0.0},
        {16777215u, 16777215.0},  // 2^24 - 1: every smaller code is exact
        {16777217u, 16777216.0},  // rounded to the nearest float
        {3000000000u, 3000000000.0},
        {4294967040u, 4294967040.0},  // 2^32 - 256: the largest float below 2^32
        {4294967200u, 4294967040.0},  // would round up to 2^32
        {4294967295u, 4294967040.0},
    };
    auto task = make_task();
    task->set("Source", source({{12, 0, 1}}));
    for (const Case& c : cases) {
        tobii_sim::deliver_external_signal(0, signal_packet(c.sent));
        const std::vector<double> values = current_values(*task);
        ASSERT_EQ(values.size(), 1u);
        EXPECT_EQ(values[0], c.read) << "sent " << c.sent;
    }
}

// ---- Stop ------------------------------------------------------------------------

TEST_F(TaskTest, Stop_StoresTheFramesDueByNowAndClosesTheRun)
{
    auto task = running_task({{2, 0, 1}}, 500.0);
    tobii_sim::deliver_gaze(0, gaze_packet(1));
    tick(4);
    quillbase::test::advance_clock(5);  // no timer grab for ticks 4..8
    task->stop();
    EXPECT_EQ(task->samplesAcquired(), 5u);  // ticks 0, 2, 4, 6, 8
    EXPECT_FALSE(task->sample_buffer()->run_open());
}

TEST_F(TaskTest, Stop_NoFramesAreStoredAfterwards)
{
    auto task = running_task({{2, 0, 1}});
    tick(3);
    task->stop();
    tick(10);
    tobii_sim::deliver_gaze(0, gaze_packet(1));
    EXPECT_EQ(task->samplesAcquired(), 3u);
    EXPECT_EQ(task->samplesAvailable(), 3u);
    EXPECT_EQ(task->getdata(nullptr, 0, SIZE_MAX, nullptr, nullptr), 3u);
    EXPECT_EQ(current_values(*task), (std::vector<double>{1}));  // latest keeps following the device
}

}  // namespace
