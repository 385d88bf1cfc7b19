// Tracker samples as the command reads them from the plug-in: rows in order,
// eye openness in the gaze row nearest to it by time stamp, pixel scaling,
// and the screen options.
#include "host/ExitCodes.h"
#include "recording/TrackerSamples.h"
#include "framework/AITask.h"

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <map>
#include <string>
#include <vector>

using namespace tavrel::cli;

namespace {

// A task whose "GazePackets" and "EyeOpennessPackets" give the batches a test
// queued, one per read (then empty ones), as the plug-in does.
class PacketTask : public AITask {
public:
    PacketTask() : AITask(1) {}

    // Gaze rows of the given stamps; every field of row r reads stamp + column.
    void queue_gaze(const std::vector<double>& stamps) { queued["GazePackets"].push_back(matrix(stamps, 26)); }
    // Openness rows of the given stamps: left value = stamp / 1000, validities 1.
    void queue_openness(const std::vector<double>& stamps)
    {
        Property p = matrix(stamps, 6);
        for (size_t r = 0; r < stamps.size(); ++r) {
            p.numbers[2 * stamps.size() + r] = stamps[r] / 1000.0;
            p.numbers[3 * stamps.size() + r] = 1.0;
            p.numbers[4 * stamps.size() + r] = 2.0;
            p.numbers[5 * stamps.size() + r] = 1.0;
        }
        queued["EyeOpennessPackets"].push_back(p);
    }

    Property get(const CStringEx& name, bool) override
    {
        std::deque<Property>& q = queued[name];
        const size_t columns = name == "GazePackets" ? 26 : 6;
        if (q.empty())
            return Property(CStringEx(), std::vector<double>(), 0, columns);
        Property p = q.front();
        q.pop_front();
        return p;
    }

    size_t getsample(double*, size_t, void*) override { return 0; }
    size_t getdata(double*, size_t, size_t, GetDataInfo*, void*) override { return 0; }
    void flushdata(size_t) override {}
    void trigger(size_t) override {}
    size_t peekdata(double*, size_t, void*) override { return 0; }
    size_t samplesAvailable() override { return 0; }
    size_t samplesAcquired() override { return 0; }
    size_t flushmarker() override { return 0; }
    size_t frontmarker() override { return 0; }
    size_t backmarker() override { return 0; }
    size_t peekfront(double*, size_t, void*) override { return 0; }
    size_t getback(double*, size_t, void*) override { return 0; }

private:
    static Property matrix(const std::vector<double>& stamps, size_t columns)
    {
        const size_t n = stamps.size();
        std::vector<double> numbers(n * columns);
        for (size_t r = 0; r < n; ++r)
            for (size_t c = 0; c < columns; ++c)
                numbers[c * n + r] = stamps[r] + static_cast<double>(c);
        return Property(CStringEx(), numbers, n, columns);
    }

    std::map<std::string, std::deque<Property>> queued;
};

struct RowSink : SampleSink {
    size_t width = 0;
    std::vector<double> stamps;
    std::vector<std::vector<double>> rows;
    size_t reads = 0;
    void samples(const double* data, size_t count, const double* system_us) override
    {
        for (size_t r = 0; r < count; ++r) {
            stamps.push_back(system_us[r]);
            rows.emplace_back(data + r * width, data + (r + 1) * width);
        }
    }
    void samples_done() override { ++reads; }
};

constexpr size_t kLeftOpenness = 25;  // after the device stamp and 24 eye columns

TEST(TrackerSamples, OpennessGoesIntoTheNearestGazeRow_RowsWaitUntilNoLaterOpennessCanBeNearer)
{
    PacketTask task;
    RowSink sink;
    const std::vector<Channel> columns = tracker_sample_channels(true);
    sink.width = columns.size();
    TrackerSampleReader reader(task, columns, true, {&sink});

    // Gaze every 1000 us; openness stamped 10 us after two of them, and one
    // 400 us before a row (nearer it than the row before).
    task.queue_gaze({1000, 2000, 3000});
    task.queue_openness({1010, 2600});
    reader.read(false);
    // 2600 lies past the midpoints 1500 and 2500, not past 3000's with the
    // next row: 1000 and 2000 are settled, 3000 waits.
    ASSERT_EQ(sink.stamps, (std::vector<double>{1000, 2000}));
    EXPECT_EQ(sink.rows[0][kLeftOpenness], 1.010);
    EXPECT_EQ(sink.rows[0][0], 1001.0) << "device time stamp";

    // An openness packet read before its own gaze row waits for it.
    task.queue_openness({4005});
    reader.read(false);
    task.queue_gaze({4000});
    reader.read(true);
    ASSERT_EQ(sink.stamps, (std::vector<double>{1000, 2000, 3000, 4000}));
    EXPECT_TRUE(std::isnan(sink.rows[1][kLeftOpenness])) << "no openness packet is nearest to 2000";
    EXPECT_EQ(sink.rows[2][kLeftOpenness], 2.6);
    EXPECT_EQ(sink.rows[3][kLeftOpenness], 4.005);
    EXPECT_EQ(sink.rows[3][kLeftOpenness + 2], 2.0) << "right eye";
    EXPECT_EQ(reader.rows(), 4u);
    EXPECT_EQ(sink.reads, 3u);
}

TEST(TrackerSamples, WithoutOpenness_EveryRowGoesOnAtOnce_AndPixelUnitsScaleOnlyThePositions)
{
    PacketTask task;
    RowSink sink;
    ScreenOptions screen;
    parse_screen_size("1920x1080", screen);
    screen.pixels = true;
    std::vector<Channel> columns = tracker_sample_channels(false);
    apply_screen_units(columns, screen);
    sink.width = columns.size();
    TrackerSampleReader reader(task, columns, false, {&sink});

    task.queue_gaze({0.5, 0.75});
    reader.read(false);
    ASSERT_EQ(sink.rows.size(), 2u);
    // Columns after the device stamp: left x, y, gaze x, ...; field c of the row reads stamp + c.
    EXPECT_EQ(sink.rows[0][1], (0.5 + 2) * 1920) << "left x";
    EXPECT_EQ(sink.rows[0][2], (0.5 + 3) * 1080) << "left y";
    EXPECT_EQ(sink.rows[0][3], 0.5 + 4) << "left gaze x, mm";
    EXPECT_EQ(sink.rows[1][13], (0.75 + 14) * 1920) << "right x";
    EXPECT_EQ(sink.rows[1][14], (0.75 + 15) * 1080) << "right y";
    EXPECT_EQ(columns[1].unit, "pixel");
    EXPECT_EQ(columns[3].unit, "");
}

TEST(TrackerSamples, ScreenOptions_RefuseWhatCannotDescribeAScreen)
{
    for (const char* bad : {"1920", "1920x", "x1080", "0x1080", "1920x-1", "19.5x10", "wide"}) {
        ScreenOptions screen;
        EXPECT_THROW(parse_screen_size(bad, screen), UsageError) << bad;
    }
    ScreenOptions screen;
    parse_screen_size("2560X1440", screen);
    EXPECT_EQ(screen.width_px, 2560);
    EXPECT_EQ(screen.height_px, 1440);

    ScreenOptions pixels_alone;
    pixels_alone.pixels = true;
    EXPECT_THROW(check_screen_options(pixels_alone), UsageError);
    screen.distance_mm = 0.0;
    EXPECT_THROW(check_screen_options(screen), UsageError);
    screen.distance_mm = 650.0;
    screen.pixels = true;
    EXPECT_NO_THROW(check_screen_options(screen));
}

}  // namespace
