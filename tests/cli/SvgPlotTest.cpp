#include "recording/Channels.h"
#include "plot/SvgPlot.h"
#include "outputs/XmlText.h"
#include "XmlCheck.h"
#include "XmlLint.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>
#include <set>
#include <string>
#include <vector>

using tavrel::cli::GazePlot;
using tavrel::cli::nice_ticks;
using tavrel::cli::parse_channels;
using tavrel::test::xml_problem;
using tavrel::test::xmllint_problem;

namespace {

size_t count_of(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// Well formed for our own check and for libxml2's parser.
void expect_well_formed(const std::string& svg)
{
    EXPECT_EQ(xml_problem(svg), "");
    if (const auto problem = xmllint_problem(svg)) {
        EXPECT_EQ(*problem, "") << "xmllint";
    }
}

// The value of every attribute `name` of the elements that start with
// `element` (such as "<path" or "<circle"), in document order; with a filter,
// of those elements whose text holds it.
std::vector<std::string> attributes_of(const std::string& svg, const std::string& element, const std::string& name,
                                       const std::string& filter = "")
{
    std::vector<std::string> values;
    for (size_t at = svg.find(element + " "); at != std::string::npos; at = svg.find(element + " ", at + 1)) {
        const std::string tag = svg.substr(at, svg.find('>', at) - at);
        const size_t start = tag.find(" " + name + "=\"");
        if (start == std::string::npos || tag.find(filter) == std::string::npos)
            continue;
        const size_t first = start + name.size() + 3;
        values.push_back(tag.substr(first, tag.find('"', first) - first));
    }
    return values;
}

std::vector<std::string> paths_of(const std::string& svg) { return attributes_of(svg, "<path", "d"); }

// The y coordinates of a path's points ("M x y L x y ... Z").
std::vector<double> ys_of(const std::string& path)
{
    std::vector<double> ys;
    std::istringstream in(path);
    std::string token, y;
    while (in >> token)
        if ((token[0] == 'M' || token[0] == 'L') && in >> y)
            ys.push_back(std::stod(y));
    return ys;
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
    expect_well_formed(svg);
    EXPECT_NE(svg.find("Board &lt;0&gt; &amp; &quot;friends&quot;"), std::string::npos);
    EXPECT_EQ(count_of(svg, "<path "), 4u);             // x and y of both eyes over time, in panels of their own
    EXPECT_NE(svg.find("Horizontal gaze position over time"), std::string::npos);
    EXPECT_NE(svg.find("Vertical gaze position over time"), std::string::npos);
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
    expect_well_formed(svg);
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
    expect_well_formed(plot.svg("t", "s"));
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

// A 10-minute recording was drawn through a thinned selection of frames: a
// solid band where the gaze moved, and a signal faster than the selection was
// lost (every kept frame was an even one). Now each pixel column spans the
// lowest to the highest value of its frames, and a blink leaves a gap.
TEST(GazePlot, ALongRecordingIsABandFromLowestToHighestPerColumnWithBlinksAsGaps)
{
    GazePlot plot(parse_channels("left_x"), 1);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::vector<double> block(1000);
    for (uint64_t first = 0; first < 600000; first += 1000) {
        for (size_t i = 0; i < block.size(); ++i)
            block[i] = (first + i) % 2 == 0 ? 0.2 : 0.8;  // faster than any column
        if (first == 300000)
            std::fill(block.begin(), block.begin() + 150, nan);  // a blink of 150 ms
        plot.frames(block.data(), block.size(), first);
    }
    const std::string svg = plot.svg("t", "s");
    expect_well_formed(svg);
    const std::vector<std::string> paths = paths_of(svg);
    ASSERT_EQ(paths.size(), 1u);
    EXPECT_EQ(count_of(paths[0], "M"), 2u) << "one band on each side of the blink";
    EXPECT_EQ(count_of(paths[0], "Z"), 2u);
    const std::vector<double> ys = ys_of(paths[0]);
    const std::set<double> distinct(ys.begin(), ys.end());
    EXPECT_EQ(distinct.size(), 2u) << "every column reaches 0.2 and 0.8";
    EXPECT_LT(ys.size(), 2u * 900) << "a point or two per pixel column, not per frame";
    EXPECT_LT(svg.size(), 200u * 1024);
}

// The display's top is at the top in the panel over time as on the display
// area (the panel over time had it at the bottom).
TEST(GazePlot, TheTopOfTheDisplayIsAtTheTopInBothPanels)
{
    GazePlot plot(parse_channels("left_x,left_y"), 1);
    const std::vector<double> data{0.5, 0.1, 0.5, 0.1, 0.5, 0.9, 0.5, 0.9};  // from near the top to near the bottom
    plot.frames(data.data(), 4, 0);
    const std::string svg = plot.svg("t", "s");
    expect_well_formed(svg);
    const std::vector<std::string> paths = paths_of(svg);
    ASSERT_EQ(paths.size(), 2u);  // x, then y
    const std::vector<double> over_time = ys_of(paths[1]);
    ASSERT_EQ(over_time.size(), 4u);
    EXPECT_LT(over_time.front(), over_time.back()) << paths[1];
    const std::vector<std::string> on_display = attributes_of(svg, "<circle", "cy", "r=\"1.8\"");
    ASSERT_EQ(on_display.size(), 4u);
    EXPECT_LT(std::stod(on_display.front()), std::stod(on_display.back()));
    // Both axes of the display area are labelled, in display terms.
    EXPECT_EQ(count_of(svg, "x (0 = left edge, 1 = right edge)"), 2u) << "panel over time and display area";
    EXPECT_EQ(count_of(svg, "y (0 = top edge, 1 = bottom edge)"), 2u);
}

TEST(GazePlot, PupilOpennessAndTheExternalSignalGetPanelsOfTheirOwnWhenRecorded)
{
    struct Case {
        const char* channels;
        std::vector<const char*> headings;
        std::vector<const char*> absent;
        size_t paths;
    };
    const Case cases[] = {
        {"gaze", {"Horizontal gaze", "Vertical gaze"}, {"Pupil diameter", "Eye openness", "External signal"}, 4},
        {"gaze,pupil", {"Pupil diameter"}, {"Eye openness", "External signal"}, 6},
        {"all", {"Vertical gaze", "Pupil diameter", "Eye openness", "External signal"}, {}, 9},
        {"left_x,external_signal", {"Horizontal gaze", "External signal"}, {"Vertical gaze", "Pupil diameter"}, 2},
        // Regression: a recording of pupils alone could not be plotted; it has no display-area map.
        {"pupil", {"Pupil diameter"}, {"Horizontal gaze", "Gaze positions on the display area"}, 2},
    };
    for (const Case& c : cases) {
        const auto channels = parse_channels(c.channels);
        GazePlot plot(channels, 4);
        std::vector<double> data;
        for (int frame = 0; frame < 250; ++frame)
            for (size_t i = 0; i < channels.size(); ++i)
                data.push_back(channels[i].name == "external_signal" ? (frame / 50) % 2 * 7.0 : 0.3 + 0.001 * frame);
        plot.frames(data.data(), 250, 0);
        const std::string svg = plot.svg("t", "s");
        expect_well_formed(svg);
        for (const char* heading : c.headings)
            EXPECT_NE(svg.find(heading), std::string::npos) << c.channels << ": " << heading;
        for (const char* heading : c.absent)
            EXPECT_EQ(svg.find(heading), std::string::npos) << c.channels << ": " << heading;
        EXPECT_EQ(paths_of(svg).size(), c.paths) << c.channels;
    }
}

// Hundreds of fixations as dots covered the display area; a long recording
// shows how often each cell was looked at instead.
TEST(GazePlot, ALongRecordingShowsTheDisplayAreaAsADensity)
{
    GazePlot plot(parse_channels("gaze"), 1);
    std::vector<double> block;
    for (uint64_t first = 0; first < 40000; first += 1000) {
        const double at = first < 30000 ? 0.2 : 0.8;  // three quarters of the time top left
        block.clear();
        for (int i = 0; i < 1000; ++i)
            block.insert(block.end(), {at, at, at, at});
        plot.frames(block.data(), 1000, first);
    }
    const std::string svg = plot.svg("t", "s");
    expect_well_formed(svg);
    EXPECT_EQ(count_of(svg, "r=\"1.8\""), 0u) << "no dots";
    const size_t density = svg.find("<g class=\"density\">");
    ASSERT_NE(density, std::string::npos);
    const std::vector<std::string> fills =
        attributes_of(svg.substr(density, svg.find("</g>", density) - density), "<rect", "fill");
    ASSERT_EQ(fills.size(), 2u) << "one cell per place looked at";
    EXPECT_EQ(fills[0], "#08306b") << "the place looked at most is darkest";
    EXPECT_NE(fills[1], fills[0]);
}

// A control character in a model name made the document ill-formed; so did
// bytes that are not UTF-8.
TEST(GazePlot, AnyBytesInTitleAndSubtitleGiveAWellFormedDocument)
{
    GazePlot plot(parse_channels("gaze"), 1);
    const std::vector<double> data = diagonal(10);
    plot.frames(data.data(), 10, 0);
    std::string every_byte;
    for (int b = 0; b < 256; ++b)
        every_byte += static_cast<char>(b);
    const std::string svg =
        plot.svg("Model\x01\x1b[31m \xff\xfe\xc3\x28 caf\xc3\xa9", "serial" + every_byte + "\xed\xa0\x80\xef\xbf\xbf");
    expect_well_formed(svg);
    EXPECT_NE(svg.find("caf\xc3\xa9"), std::string::npos) << "valid UTF-8 is kept";
}

TEST(XmlEscaped, EscapesMarkupAndReplacesWhatXmlCannotHold)
{
    const std::string fffd = "\xef\xbf\xbd";
    const struct {
        std::string text, escaped;
    } cases[] = {
        {"a<b>&\"c'", "a&lt;b&gt;&amp;&quot;c&apos;"},
        {"tab\tline\ncr\r", "tab\tline\ncr\r"},
        {std::string("nul\0bell\x07", 9), "nul" + fffd + "bell" + fffd},
        {"\x7f", "\x7f"},
        {"\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
        {"\xc3", fffd},                             // cut short
        {"\xc3(", fffd + "("},                      // a lead byte without its continuation
        {"\x80", fffd},                             // a continuation byte alone
        {"\xc0\xaf", fffd + fffd},                  // an overlong form
        {"\xe0\x80\xaf", fffd},                     // an overlong form
        {"\xed\xa0\x80", fffd},                     // a surrogate
        {"\xef\xbf\xbe\xef\xbf\xbf", fffd + fffd},  // U+FFFE, U+FFFF
        {"\xf4\x90\x80\x80", fffd},                 // above U+10FFFF
    };
    for (const auto& c : cases)
        EXPECT_EQ(tavrel::cli::xml_escaped(c.text), c.escaped) << c.text;
}

TEST(GazePlot, NeedsAChannelItDraws)
{
    EXPECT_FALSE(GazePlot::can_plot(parse_channels("validity,gaze_age")));
    EXPECT_TRUE(GazePlot::can_plot(parse_channels("right_y")));
    EXPECT_TRUE(GazePlot::can_plot(parse_channels("pupil")));
    EXPECT_TRUE(GazePlot::can_plot(parse_channels("external_signal")));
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
