#include "Channels.h"
#include "SvgPlot.h"
#include "XmlCheck.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

using tavrel::cli::GazePlot;
using tavrel::cli::nice_ticks;
using tavrel::cli::parse_channels;
using tavrel::test::xml_problem;

namespace {

size_t count_of(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

TEST(XmlCheck, CatchesTheMistakesItLooksFor)
{
    EXPECT_EQ(xml_problem("<svg><g><circle r=\"1\"/></g></svg>"), "");
    EXPECT_NE(xml_problem("<svg><g></svg>"), "");
    EXPECT_NE(xml_problem("<svg><text>a & b</text></svg>"), "");
    EXPECT_NE(xml_problem("<svg><text x=\"1>2</text></svg>"), "");
    EXPECT_NE(xml_problem("<svg/><svg/>"), "");
}

// Frames of left_x, left_y, right_x, right_y moving along a diagonal.
std::vector<double> diagonal(size_t frames)
{
    std::vector<double> data;
    for (size_t i = 0; i < frames; ++i) {
        const double v = static_cast<double>(i) / static_cast<double>(frames);
        data.insert(data.end(), {v, v, 1 - v, v});
    }
    return data;
}

TEST(GazePlot, WritesAWellFormedDocumentWithBothPanels)
{
    GazePlot plot(parse_channels("gaze"), 1);
    const std::vector<double> data = diagonal(500);
    plot.frames(data.data(), 500, 0);
    const std::string svg = plot.svg("Board <0> & \"friends\"", "subtitle");
    EXPECT_EQ(xml_problem(svg), "");
    EXPECT_NE(svg.find("Board &lt;0&gt; &amp; &quot;friends&quot;"), std::string::npos);
    EXPECT_EQ(count_of(svg, "<path "), 4u);             // x and y of both eyes over time
    EXPECT_EQ(count_of(svg, "<circle cx"), 2u * 500 + 2);  // every position of both eyes, and the legend
    EXPECT_NE(svg.find("Gaze positions on the display area"), std::string::npos);
}

TEST(GazePlot, LostSamplesLeaveGapsInTheLines)
{
    GazePlot plot(parse_channels("left_x"), 1);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<double> data{0.1, 0.2, nan, nan, 0.3, 0.4, nan, 0.5};
    plot.frames(data.data(), data.size(), 0);
    const std::string svg = plot.svg("t", "s");
    EXPECT_EQ(xml_problem(svg), "");
    const size_t at = svg.find("<path d=\"");
    ASSERT_NE(at, std::string::npos);
    const std::string path = svg.substr(at, svg.find('"', at + 9) - at);
    EXPECT_EQ(count_of(path, "M"), 3u) << path;  // three stretches between the gaps
    EXPECT_EQ(count_of(path, "L"), 2u) << path;
    EXPECT_EQ(count_of(svg, "<circle cx"), 0u);  // no eye has both coordinates: no map points
}

TEST(GazePlot, AnEmptyRecordingStillGivesAWellFormedPicture)
{
    GazePlot plot(parse_channels("gaze"), 2);
    const std::string svg = plot.svg("t", "s");
    EXPECT_EQ(xml_problem(svg), "");
    EXPECT_NE(svg.find("no frames recorded"), std::string::npos);
}

TEST(GazePlot, KeepsABoundedEvenlySpacedSelectionOfALongRecording)
{
    GazePlot plot(parse_channels("gaze"), 1, 100);
    const std::vector<double> block = diagonal(1000);
    for (uint64_t first = 0; first < 600000; first += 1000)  // ten minutes at 1000 Hz
        plot.frames(block.data(), 1000, first);
    EXPECT_GE(plot.points_kept(), 100u);
    EXPECT_LT(plot.points_kept(), 200u);
    const uint64_t stride = plot.stride();
    EXPECT_EQ(stride & (stride - 1), 0u) << stride;  // a power of two
    EXPECT_EQ(plot.points_kept(), (600000 + stride - 1) / stride);
    EXPECT_EQ(xml_problem(plot.svg("t", "s")), "");
}

TEST(GazePlot, ScaledGazeIsDrawnOnTheDataRangeWithoutTheUnitDisplayArea)
{
    GazePlot plot(parse_channels("left_x:0:1920,left_y:0:1080"), 1);
    const std::vector<double> data{0, 0, 1920, 1080, 960, 540};
    plot.frames(data.data(), 3, 0);
    const std::string svg = plot.svg("t", "s");
    EXPECT_EQ(xml_problem(svg), "");
    EXPECT_NE(svg.find(">1500<"), std::string::npos);  // a tick label on the pixel scale
    EXPECT_EQ(svg.find("0 = left edge"), std::string::npos);
}

TEST(GazePlot, NeedsAGazeChannel)
{
    EXPECT_FALSE(GazePlot::can_plot(parse_channels("pupil,validity,external_signal")));
    EXPECT_TRUE(GazePlot::can_plot(parse_channels("right_y")));
}

TEST(NiceTicks, RoundStepsCoveringTheRange)
{
    const struct {
        double low, high;
        int target;
        std::vector<double> ticks;
    } cases[] = {
        {0, 1, 5, {0, 0.2, 0.4, 0.6, 0.8, 1}},
        {0, 10, 8, {0, 2, 4, 6, 8, 10}},
        {-0.05, 1.05, 5, {0, 0.5, 1}},
        {0, 599.999, 8, {0, 100, 200, 300, 400, 500}},
        {-3, 3, 5, {-2, 0, 2}},
        {1, 1, 5, {}},
    };
    for (const auto& c : cases) {
        const std::vector<double> got = nice_ticks(c.low, c.high, c.target);
        ASSERT_EQ(got.size(), c.ticks.size()) << c.low << ".." << c.high;
        for (size_t i = 0; i < got.size(); ++i)
            EXPECT_NEAR(got[i], c.ticks[i], 1e-12) << c.low << ".." << c.high;
    }
}

}  // namespace
