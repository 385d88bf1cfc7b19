// The task's "DataQuality" property: the gaze quality of the current run per
// eye, from the packets the task takes in while it runs.
#include "TaskFixture.h"

#include <atomic>
#include <cmath>
#include <cstdint>
#include <thread>

namespace {

// A gaze packet from eyes 600 mm in front of the display looking at x mm
// across it, stamped at the k-th period of 600 Hz.
TobiiResearchGazeData looking_at(double x_mm, int64_t k, bool valid = true)
{
    TobiiResearchGazeData p{};
    for (TobiiResearchEyeData* eye : {&p.left_eye, &p.right_eye}) {
        const TobiiResearchValidity v = valid ? TOBII_RESEARCH_VALIDITY_VALID : TOBII_RESEARCH_VALIDITY_INVALID;
        eye->gaze_point.validity = v;
        eye->gaze_origin.validity = v;
        eye->gaze_point.position_on_display_area = {0.5f, 0.5f};
        eye->gaze_point.position_in_user_coordinates = {static_cast<float>(x_mm), 0.0f, 0.0f};
        eye->gaze_origin.position_in_user_coordinates = {0.0f, 0.0f, 600.0f};
    }
    p.system_time_stamp = k * 1000000 / 600;
    return p;
}

// Column c of the eye's row (the value is column-major: left, right per column).
double cell(const Property& quality, size_t eye, GazeQuality::Column c)
{
    return quality.numbers.at(static_cast<size_t>(c) * 2 + eye);
}

TEST_F(TaskTest, DataQuality_MeasuresTheRunsGazePerEye_KeepsItAfterTheStop_AndStartsAfreshAtTheNextStart)
{
    auto task = make_task();
    task->set("Source", source({{2, 0, 1}}));
    tobii_sim::deliver_gaze(0, looking_at(0.0, 0));  // before the run: not counted
    task->start();
    const double step_mm = 600.0 * std::tan(0.1 * 3.14159265358979323846 / 180.0);
    int64_t k = 0;
    for (; k < 150; ++k)  // one window of 0.1-degree steps, the next begun
        tobii_sim::deliver_gaze(0, looking_at(k % 2 == 0 ? 0.0 : step_mm, k, k % 10 != 9));
    const Property running = task->get("DataQuality", false);
    EXPECT_EQ(running.type, Property::Numeric);
    EXPECT_EQ(running.rows, 2u);
    EXPECT_EQ(running.cols, static_cast<size_t>(GazeQuality::kColumns));
    for (size_t eye = 0; eye < 2; ++eye) {
        EXPECT_EQ(cell(running, eye, GazeQuality::kPackets), 150.0);
        EXPECT_EQ(cell(running, eye, GazeQuality::kValidPackets), 135.0);
        EXPECT_NEAR(cell(running, eye, GazeQuality::kDataLoss), 0.1, 1e-12);
        EXPECT_EQ(cell(running, eye, GazeQuality::kWindows), 1.0);
        EXPECT_NEAR(cell(running, eye, GazeQuality::kRmsS2SDeg), 0.1, 1e-4);
        EXPECT_NEAR(cell(running, eye, GazeQuality::kDistanceMm), 600.0, 1e-9);
    }
    task->stop();
    tobii_sim::deliver_gaze(0, looking_at(0.0, k));  // after the run: not counted
    EXPECT_EQ(task->get("DataQuality", false).numbers, running.numbers);

    task->start();
    const Property fresh = task->get("DataQuality", false);
    EXPECT_EQ(cell(fresh, 0, GazeQuality::kPackets), 0.0);
    EXPECT_TRUE(std::isnan(cell(fresh, 1, GazeQuality::kDataLoss)));
    EXPECT_TRUE(std::isnan(cell(fresh, 1, GazeQuality::kRmsS2SDeg)));
    task->stop();
}

TEST_F(TaskTest, DataQuality_IsReadOnly_RunningOrNot)
{
    auto task = make_task();
    EXPECT_EQ(error_of([&] { task->set("DataQuality", Property(0.0)); }), "DataQuality: Property is read-only.");
    task->set("Source", source({{2, 0, 1}}));
    task->start();
    EXPECT_EQ(error_of([&] { task->set("DataQuality", Property(0.0)); }), "DataQuality: Property is read-only.");
    task->stop();
}

// For ThreadSanitizer as much as for its checks: the SDK thread measures
// while the host reads and starts new runs.
TEST_F(DeviceTest, DataQuality_ReadAndRestartedWhilePacketsFlow_StaysConsistent)
{
    auto task = make_task();
    task->set("Source", source({{2, 0, 1}}));
    task->start();
    std::atomic<bool> done{false};
    std::thread sdk([&] {
        for (int64_t k = 0; !done.load(std::memory_order_relaxed); ++k)
            tobii_sim::deliver_gaze(0, looking_at(k % 2 == 0 ? 0.0 : 1.0, k, k % 7 != 0));
    });
    double last_packets = 0;
    size_t reads = 0;
    for (int run = 0; run < 5; ++run) {
        for (int i = 0; i < 200; ++i, ++reads) {
            const Property q = task->get("DataQuality", false);
            const double packets = cell(q, 0, GazeQuality::kPackets);
            const double valid = cell(q, 0, GazeQuality::kValidPackets);
            EXPECT_LE(valid, packets);
            EXPECT_GE(packets, last_packets) << "within a run the count only grows";
            const double loss = cell(q, 0, GazeQuality::kDataLoss);
            EXPECT_TRUE(packets == 0 ? std::isnan(loss) : loss >= 0.0 && loss <= 1.0) << loss;
            last_packets = packets;
        }
        task->stop();
        task->start();
        last_packets = 0;
    }
    done.store(true);
    sdk.join();
    task->stop();
    EXPECT_EQ(reads, 1000u);
}

}  // namespace
