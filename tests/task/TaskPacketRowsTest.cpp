// "GazePackets" and "EyeOpennessPackets": every packet of a run, whole, once,
// in order, in both timing modes; and "DisplayArea".
#include "AlignmentFixture.h"
#include "tobii_research_eyetracker.h"

#include <string>
#include <vector>

namespace {

// A gaze packet whose every field differs from every other field of it and
// of the packets with another k: field i of eye e reads k * 1000 + e * 100 + i.
TobiiResearchGazeData full_gaze_packet(int64_t stamp, int k)
{
    // Zero-initialised, so the fields not written below, such as the validity slots 5, 7 and 11 of
    // expected_row, start at 0.
    TobiiResearchGazeData p{};
    p.system_time_stamp = stamp;
    // The device stamp follows from the system stamp, so it differs from packet to packet; for
    // example, stamp 2000 gives 7001000.
    p.device_time_stamp = 7000000 + stamp / 2;
    int e = 0;
    // e is 0 for the left eye and 1 for the right; the two eyes get opposite gaze point and pupil
    // validities, so a swapped column shows.
    for (TobiiResearchEyeData* eye : {&p.left_eye, &p.right_eye}) {
        const auto f = [&](int i) { return static_cast<float>(k * 1000 + e * 100 + i); };
        eye->gaze_point.position_on_display_area = {f(0), f(1)};
        eye->gaze_point.position_in_user_coordinates = {f(2), f(3), f(4)};
        eye->gaze_point.validity = e == 0 ? TOBII_RESEARCH_VALIDITY_VALID : TOBII_RESEARCH_VALIDITY_INVALID;
        eye->pupil_data.diameter = f(6);
        eye->pupil_data.validity = e == 0 ? TOBII_RESEARCH_VALIDITY_INVALID : TOBII_RESEARCH_VALIDITY_VALID;
        eye->gaze_origin.position_in_user_coordinates = {f(8), f(9), f(10)};
        eye->gaze_origin.validity = TOBII_RESEARCH_VALIDITY_VALID;
        ++e;
    }
    return p;
}

// The row the property should hold for full_gaze_packet(stamp, k).
std::vector<double> expected_row(int64_t stamp, int k)
{
    // Two stamps, then 12 values per eye: 2 + 2 * 12 = 26 columns, matching the cols check of the
    // first test.
    std::vector<double> row = {static_cast<double>(stamp), static_cast<double>(7000000 + stamp / 2)};
    for (int e = 0; e < 2; ++e) {
        for (int i = 0; i < 12; ++i) {
            // For example, k = 2, e = 1, i = 3 gives 2103.
            double v = k * 1000 + e * 100 + i;
            if (i == 5)
                v = e == 0 ? 1.0 : 0.0;  // gaze point validity
            if (i == 7)
                v = e == 0 ? 0.0 : 1.0;  // pupil validity
            if (i == 11)
                v = 1.0;  // gaze origin validity
            row.push_back(v);
        }
    }
    return row;
}

// Row r of a matrix property (stored column by column).
std::vector<double> row_of(const Property& m, size_t r)
{
    std::vector<double> row;
    for (size_t c = 0; c < m.cols; ++c)
        row.push_back(m.numbers[c * m.rows + r]);
    return row;
}

std::vector<double> stamps_of(const Property& m)
{
    // The first column holds the system stamps, so the first rows numbers are that column.
    return std::vector<double>(m.numbers.begin(), m.numbers.begin() + static_cast<std::ptrdiff_t>(m.rows));
}

// Each test runs twice, with the timing mode "Off" and "On" passed to aligned_task.
class PacketRowsTest : public AlignmentTest, public ::testing::WithParamInterface<const char*> {
protected:
    void deliver(int64_t stamp, int k) { tobii_sim::deliver_gaze(0, full_gaze_packet(stamp, k)); }

    // Stops the task, the clocks moving on while stop waits for packets.
    void stop(AlignProbe& task)
    {
        // on_pause runs while stop waits; each call moves the clocks on 1.
        task.on_pause = [this] { advance(1); };
        task.stop();
    }
};

TEST_P(PacketRowsTest, GazePackets_GiveEveryPacketOfARunOnceInOrderWithEveryField_UntilReadAfterStop)
{
    auto task = aligned_task({{2, 0, 1}}, 10.0, GetParam());
    deliver(now_us(), 99);  // before the start: not the run's
    task->start();
    for (int k = 0; k < 3; ++k) {
        tick_ms(1);
        deliver(now_us(), k);
    }
    // Reading consumes the rows even with false; the later read after stop gets only what arrived
    // since.
    const Property first = task->get("GazePackets", false);
    ASSERT_EQ(first.rows, 3u);
    ASSERT_EQ(first.cols, 26u);
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ(row_of(first, static_cast<size_t>(k)), expected_row(sdk_us_at(k + 1.0), k)) << "packet " << k;

    tick_ms(1);
    deliver(now_us(), 3);
    tick_ms(1);
    deliver(now_us(), 4);
    stop(*task);
    deliver(now_us(), 98);  // after the stop: not the run's
    const Property rest = task->get("GazePackets", false);
    ASSERT_EQ(rest.rows, 2u);
    EXPECT_EQ(row_of(rest, 0), expected_row(sdk_us_at(4.0), 3));
    EXPECT_EQ(row_of(rest, 1), expected_row(sdk_us_at(5.0), 4));
    EXPECT_EQ(task->get("GazePackets", false).rows, 0u) << "read twice";

    // The next run: what the last one left unread is gone with its frames.
    task->start();
    tick_ms(1);
    deliver(now_us(), 5);
    stop(*task);
    task->start();
    tick_ms(1);
    deliver(now_us(), 6);
    const Property next = task->get("GazePackets", false);
    ASSERT_EQ(next.rows, 1u);
    // No tick since the delivery, so the packet's stamp is still now_us().
    EXPECT_EQ(row_of(next, 0), expected_row(now_us(), 6));
    // The discarded unread packet does not count as dropped; only ring overflow does.
    EXPECT_EQ(number(*task, "DroppedPackets"), 0.0);
    stop(*task);
}

TEST_P(PacketRowsTest, GazePackets_ARingThatOverflows_KeepsTheNewestAndCountsTheRestDropped)
{
    auto task = aligned_task({{2, 0, 1}}, 10.0, GetParam());
    task->start();
    // A ring of 12000 rows means the 10.0 passed to aligned_task is in seconds.
    const size_t capacity = 12000;  // 10 s at the tracker's fastest 1200 Hz
    const int64_t base = now_us();
    // Five more packets than the ring holds, with consecutive stamps and no read in between.
    for (size_t i = 0; i < capacity + 5; ++i)
        deliver(base + static_cast<int64_t>(i), 0);
    const Property rows = task->get("GazePackets", false);
    ASSERT_EQ(rows.rows, capacity);
    // The five oldest are lost: the first row has stamp base + 5 and the last base + 12004.
    EXPECT_EQ(rows.numbers.front(), static_cast<double>(base + 5));
    // Index capacity - 1 is the last row of the stamp column.
    EXPECT_EQ(rows.numbers[capacity - 1], static_cast<double>(base + static_cast<int64_t>(capacity) + 4));
    EXPECT_EQ(number(*task, "DroppedPackets"), 5.0);
    stop(*task);
}

TEST_P(PacketRowsTest, EyeOpennessPackets_GiveEveryPacketWhenSubscribed_AndNoneWhenNot)
{
    // Only the gaze stream is subscribed here, so the eye openness packet reaches no row.
    auto gaze_only = aligned_task({{2, 0, 1}}, 10.0, GetParam());
    gaze_only->start();
    TobiiResearchEyeOpennessData p = openness_packet(10.5f, 11.5f);
    // Right eye invalid, so its validity column reads 0 and the left reads 1.
    p.right_eye_validity = TOBII_RESEARCH_VALIDITY_INVALID;
    p.system_time_stamp = now_us();
    p.device_time_stamp = 42;
    tobii_sim::deliver_eye_openness(0, p);
    const Property none = gaze_only->get("EyeOpennessPackets", false);
    EXPECT_EQ(none.rows, 0u);
    // Even with no rows the property keeps its 6 columns.
    EXPECT_EQ(none.cols, 6u);
    stop(*gaze_only);
    gaze_only.reset();

    auto task = aligned_task({{2, 0, 1}, {6, 0, 1}}, 10.0, GetParam());
    task->start();
    for (int i = 0; i < 2; ++i) {
        tick_ms(1);
        p.system_time_stamp = now_us();
        tobii_sim::deliver_eye_openness(0, p);
    }
    stop(*task);
    const Property rows = task->get("EyeOpennessPackets", false);
    ASSERT_EQ(rows.rows, 2u);
    // Columns: system stamp, device stamp, left openness, left validity, right openness, right
    // validity.
    EXPECT_EQ(row_of(rows, 0), (std::vector<double>{static_cast<double>(sdk_us_at(1.0)), 42, 10.5, 1, 11.5, 0}));
    EXPECT_EQ(stamps_of(rows)[1], static_cast<double>(sdk_us_at(2.0)));
}

INSTANTIATE_TEST_SUITE_P(BothTimings, PacketRowsTest, ::testing::Values("Off", "On"));

TEST_F(TaskTest, ReportOnlyProperties_RefuseASet_AndDisplayAreaGivesTheTrackersCorners)
{
    auto task = make_task();
    // Each of the three report-only names refuses a set with "<name>: Property is read-only."
    for (const char* name : {"GazePackets", "EyeOpennessPackets", "DisplayArea"})
        EXPECT_EQ(error_of([&] { task->set(name, Property(1.0)); }), std::string(name) + ": Property is read-only.");

    TobiiResearchEyeTracker* handle = nullptr;
    // The same device is opened directly to read the display area the task should report.
    ASSERT_EQ(tobii_research_get_eyetracker(device.address.c_str(), &handle), TOBII_RESEARCH_STATUS_OK);
    TobiiResearchDisplayArea area{};
    ASSERT_EQ(tobii_research_get_display_area(handle, &area), TOBII_RESEARCH_STATUS_OK);
    const Property corners = task->get("DisplayArea", false);
    ASSERT_EQ(corners.rows, 3u);
    ASSERT_EQ(corners.cols, 3u);
    // Rows come in the order top left, top right, bottom left; columns are x, y, z.
    const TobiiResearchPoint3D* expected[3] = {&area.top_left, &area.top_right, &area.bottom_left};
    for (size_t r = 0; r < 3; ++r)
        EXPECT_EQ(row_of(corners, r), (std::vector<double>{expected[r]->x, expected[r]->y, expected[r]->z})) << r;
    // The corners differ, so a swap of rows would fail the comparison above.
    EXPECT_NE(area.top_left.x, area.top_right.x);

    // The display area is read from the device on every get, so a failure there names the SDK
    // function.
    tobii_sim::set_failure("tobii_research_get_display_area", TOBII_RESEARCH_STATUS_SE_INTERNAL);
    EXPECT_NE(error_of([&] { task->get("DisplayArea", false); }).find("tobii_research_get_display_area"),
              std::string::npos);
}

}  // namespace
