/*
 * Builds an SVG picture of gaze samples that arrive through the FrameSink interface. frames stores
 * a subsampled set of points, each holding the four gaze values or NaN; thin_out doubles the
 * stride and drops points off the new stride whenever the store reaches twice max_points. svg then
 * derives value ranges from the stored points, settles them into axis ranges, and draws a
 * time-series panel and a position map, with grids from nice_ticks. All drawing helpers append to
 * one output string, and every piece of text goes through xml_escaped.
 */
#include "SvgPlot.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace tavrel::cli {
namespace {

// Index g in column, Point::value and the colour tables follows this order, so x of eye e is at 2e
// and y at 2e+1.
constexpr const char* kGazeNames[4] = {"left_x", "left_y", "right_x", "right_y"};
// Left eye in blues, right eye in reds; x dark, y light.
constexpr const char* kSeriesColour[4] = {"#1f4e9c", "#5fa8e8", "#b2182b", "#f4884a"};
constexpr const char* kLeftColour = "#1f77b4";
constexpr const char* kRightColour = "#d62728";

// Canvas and panels, in SVG user units.
constexpr double kWidth = 960;
// kMapBox is 560 by 315 units, a 16:9 ratio.
constexpr double kHeight = 830;
struct Box {
    double left, top, right, bottom;
    double width() const { return right - left; }
    double height() const { return bottom - top; }
};
constexpr Box kSeriesBox{80, 96, 930, 356};
constexpr Box kMapBox{200, 466, 200 + 560, 466 + 315};  // 16:9, like most displays

// Starts empty, with low at +infinity and high at -infinity, so the first finite take sets both
// bounds.
struct Range {
    double low = std::numeric_limits<double>::infinity();
    double high = -std::numeric_limits<double>::infinity();
    void take(double v)
    {
        if (std::isfinite(v)) {
            low = std::min(low, v);
            high = std::max(high, v);
        }
    }
    // Written as !(low <= high) so the untouched infinite bounds count as empty.
    bool empty() const { return !(low <= high); }
    // Normalised data always show the whole 0..1 span; other data get a margin.
    Range settled(bool normalised) const
    {
        Range r = *this;
        if (normalised) {
            // Normalised ranges only widen to hold 0..1: data 0.1..0.9 give 0..1, data -0.2..0.8
            // give -0.2..1.
            r.low = empty() ? 0.0 : std::min(0.0, low);
            r.high = empty() ? 1.0 : std::max(1.0, high);
            return r;
        }
        if (empty())
            return Range{0.0, 1.0};
        // A single repeated value would give zero width, and fraction would divide by zero; 5..5
        // becomes 4.5..5.5, then the 5% margin gives 4.45..5.55.
        if (r.high - r.low <= 0.0) {
            r.low -= 0.5;
            r.high += 0.5;
        }
        const double margin = 0.05 * (r.high - r.low);
        r.low -= margin;
        r.high += margin;
        return r;
    }
    // 0 at low and 1 at high, linear between; values outside the range give fractions outside
    // 0..1.
    double fraction(double v) const { return (v - low) / (high - low); }
};

// Every coordinate is written with one decimal, which is enough at this canvas size and keeps the
// document small.
std::string number(double v)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", v);
    return text;
}

std::string tick_label(double v)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g", v);
    return text;
}

void line(std::string& out, double x1, double y1, double x2, double y2, const char* style)
{
    out += "  <line x1=\"" + number(x1) + "\" y1=\"" + number(y1) + "\" x2=\"" + number(x2) + "\" y2=\"" +
           number(y2) + "\" " + style + "/>\n";
}

void text(std::string& out, double x, double y, const std::string& content, const std::string& attributes)
{
    out += "  <text x=\"" + number(x) + "\" y=\"" + number(y) + "\" " + attributes + ">" + xml_escaped(content) +
           "</text>\n";
}

// Grid lines and labels along both axes of a panel. flip_y: values grow downwards.
void axes(std::string& out, const Box& box, const Range& xs, const Range& ys, bool flip_y)
{
    out += "  <rect x=\"" + number(box.left) + "\" y=\"" + number(box.top) + "\" width=\"" + number(box.width()) +
           "\" height=\"" + number(box.height()) + "\" fill=\"#fafafa\" stroke=\"#888\"/>\n";
    // About 8 ticks across and 5 down; each tick is mapped with the same fraction as the data, so
    // grid and curves line up.
    for (double t : nice_ticks(xs.low, xs.high, 8)) {
        const double x = box.left + xs.fraction(t) * box.width();
        line(out, x, box.top, x, box.bottom, "stroke=\"#e4e4e4\"");
        text(out, x, box.bottom + 16, tick_label(t), "text-anchor=\"middle\" class=\"tick\"");
    }
    for (double v : nice_ticks(ys.low, ys.high, 5)) {
        const double f = ys.fraction(v);
        // The map panel flips the axis so that y grows downwards, matching the display
        // coordinates.
        const double y = flip_y ? box.top + f * box.height() : box.bottom - f * box.height();
        line(out, box.left, y, box.right, y, "stroke=\"#e4e4e4\"");
        text(out, box.left - 6, y + 4, tick_label(v), "text-anchor=\"end\" class=\"tick\"");
    }
}

void legend_line(std::string& out, double x, double y, const char* colour, const std::string& label)
{
    line(out, x, y, x + 24, y, (std::string("stroke=\"") + colour + "\" stroke-width=\"2.5\"").c_str());
    text(out, x + 30, y + 4, label, "class=\"label\"");
}

void legend_dot(std::string& out, double x, double y, const char* colour, const std::string& label)
{
    out += "  <circle cx=\"" + number(x + 5) + "\" cy=\"" + number(y) + "\" r=\"4\" fill=\"" + colour + "\"/>\n";
    text(out, x + 14, y + 4, label, "class=\"label\"");
}

}  // namespace

std::string xml_escaped(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    // Each special character becomes its entity and every other byte is copied unchanged, so
    // multi-byte UTF-8 text passes through intact.
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default: out += c;
        }
    }
    return out;
}

std::vector<double> nice_ticks(double low, double high, int target)
{
    std::vector<double> ticks;
    const double span = high - low;
    // Empty, NaN or infinite spans and a target below 1 give no ticks instead of an endless loop.
    if (!(span > 0) || !std::isfinite(span) || target < 1)
        return ticks;
    const double rough = span / target;
    // For 0..1 with target 5: rough is 0.2, magnitude 0.1, and the 1-2-5 search stops at step 0.2,
    // the first candidate not below rough.
    const double magnitude = std::pow(10.0, std::floor(std::log10(rough)));
    double step = magnitude;
    for (double m : {1.0, 2.0, 5.0, 10.0}) {
        step = m * magnitude;
        if (step >= rough)
            break;
    }
    // Multiples of the step, each computed afresh so that errors do not add up.
    for (double k = std::ceil(low / step - 1e-9); k * step <= high + step * 1e-9; k += 1.0)
        ticks.push_back(k == 0.0 ? 0.0 : k * step);
    return ticks;
}

// A single gaze channel is enough; the eye map still needs both coordinates of one eye.
bool GazePlot::can_plot(const std::vector<Channel>& channels)
{
    for (const Channel& c : channels)
        for (const char* name : kGazeNames)
            if (c.name == name)
                return true;
    return false;
}

// max_points is raised to at least 1, so thin_out never runs on an empty store, and the reserve
// covers the largest the store can get.
GazePlot::GazePlot(const std::vector<Channel>& channels, uint64_t period, size_t max)
    : width(channels.size()), column{-1, -1, -1, -1}, normalised(true), period_ms(period),
      max_points(std::max<size_t>(max, 1))
{
    for (size_t i = 0; i < channels.size(); ++i)
        for (int g = 0; g < 4; ++g)
            if (channels[i].name == kGazeNames[g]) {
                column[g] = static_cast<int>(i);
                // Any offset or scale on any gaze channel turns off the 0..1 display framing for
                // the whole plot.
                if (channels[i].offset != 0.0 || channels[i].scale != 1.0)
                    normalised = false;
            }
    points.reserve(2 * max_points);
}

void GazePlot::frames(const double* data, size_t count, uint64_t first_frame)
{
    for (size_t f = 0; f < count; ++f) {
        const uint64_t frame = first_frame + f;
        // Updated for every frame, not only kept ones, so the time axis reaches the true end of
        // the recording.
        last_frame = frame;
        any_frame = true;
        if (frame % keep_every != 0)
            continue;
        Point p{frame, {}};
        for (int g = 0; g < 4; ++g)
            p.value[g] = column[g] < 0 ? std::numeric_limits<double>::quiet_NaN() : data[f * width + column[g]];
        points.push_back(p);
        if (points.size() >= 2 * max_points)
            thin_out();
    }
}

void GazePlot::thin_out()
{
    // All kept frames are multiples of the old stride, so keeping multiples of the doubled stride
    // leaves about half: with 1500 as the limit, 3000 points at stride 1 become 1500 even frames
    // at stride 2.
    keep_every *= 2;
    points.erase(std::remove_if(points.begin(), points.end(), [&](const Point& p) { return p.frame % keep_every != 0; }),
                 points.end());
}

std::string GazePlot::svg(const std::string& title, const std::string& subtitle) const
{
    const double seconds_per_frame = static_cast<double>(period_ms) / 1000.0;
    // At least one frame period wide, so a recording of one frame still has a non-empty time axis.
    Range time{0.0, std::max(static_cast<double>(last_frame) * seconds_per_frame, seconds_per_frame)};
    Range values, map_x, map_y;
    for (const Point& p : points) {
        for (double v : p.value)
            values.take(v);
        // The map uses x values only for its horizontal range and y values only for its vertical
        // range, while the top panel shares one range across all four.
        map_x.take(p.value[0]);
        map_x.take(p.value[2]);
        map_y.take(p.value[1]);
        map_y.take(p.value[3]);
    }
    values = values.settled(normalised);
    map_x = map_x.settled(normalised);
    map_y = map_y.settled(normalised);

    std::string out;
    out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    out += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + number(kWidth) + "\" height=\"" +
           number(kHeight) + "\" viewBox=\"0 0 " + number(kWidth) + " " + number(kHeight) + "\">\n";
    out += "  <title>" + xml_escaped(title) + "</title>\n";
    out += "  <style>text{font-family:Helvetica,Arial,sans-serif;fill:#222}.tick{font-size:11px;fill:#555}"
           ".label{font-size:12px}.heading{font-size:15px;font-weight:bold}</style>\n";
    out += "  <rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
    text(out, 40, 34, title, "style=\"font-size:20px;font-weight:bold\"");
    text(out, 40, 56, subtitle, "style=\"font-size:13px;fill:#555\"");

    // Gaze over time.
    text(out, kSeriesBox.left, kSeriesBox.top - 12, "Gaze position over time", "class=\"heading\"");
    axes(out, kSeriesBox, time, values, false);
    text(out, (kSeriesBox.left + kSeriesBox.right) / 2, kSeriesBox.bottom + 36, "time (s)",
         "text-anchor=\"middle\" class=\"label\"");
    text(out, 24, (kSeriesBox.top + kSeriesBox.bottom) / 2, normalised ? "position (display area)" : "value",
         "text-anchor=\"middle\" class=\"label\" transform=\"rotate(-90 24 " +
             number((kSeriesBox.top + kSeriesBox.bottom) / 2) + ")\"");
    const char* labels[4] = {"left x", "left y", "right x", "right y"};
    // Room for four 92-unit legend entries ending at the panel's right edge; absent channels leave
    // no gap because legend_x advances only for drawn series.
    double legend_x = kSeriesBox.right - 4 * 92;
    for (int g = 0; g < 4; ++g) {
        if (column[g] < 0)
            continue;
        const char* colour = kSeriesColour[g];
        legend_line(out, legend_x, kSeriesBox.top - 16, colour, labels[g]);
        legend_x += 92;
        std::string path;
        bool pen_down = false;
        for (const Point& p : points) {
            const double v = p.value[g];
            if (!std::isfinite(v)) {
                pen_down = false;  // a blink or a lost sample leaves a gap
                continue;
            }
            const double x = kSeriesBox.left + time.fraction(static_cast<double>(p.frame) * seconds_per_frame) *
                                                   kSeriesBox.width();
            const double y = kSeriesBox.bottom - values.fraction(v) * kSeriesBox.height();
            // "M" starts a new subpath after a gap and "L" continues it; every piece starts with a
            // space, which substr(1) strips from the first.
            path += (pen_down ? " L" : " M") + number(x) + " " + number(y);
            pen_down = true;
        }
        if (!path.empty())
            out += "  <path d=\"" + path.substr(1) + "\" fill=\"none\" stroke=\"" + colour +
                   "\" stroke-width=\"1.2\" stroke-linejoin=\"round\"/>\n";
    }

    // Gaze positions on the display area.
    text(out, kMapBox.left, kMapBox.top - 12, "Gaze positions on the display area", "class=\"heading\"");
    axes(out, kMapBox, map_x, map_y, true);
    if (normalised) {
        // Outlines the 0..1 display area inside the map; settled ensures that range lies within
        // the axes.
        const double x0 = kMapBox.left + map_x.fraction(0) * kMapBox.width();
        const double x1 = kMapBox.left + map_x.fraction(1) * kMapBox.width();
        const double y0 = kMapBox.top + map_y.fraction(0) * kMapBox.height();
        const double y1 = kMapBox.top + map_y.fraction(1) * kMapBox.height();
        out += "  <rect x=\"" + number(x0) + "\" y=\"" + number(y0) + "\" width=\"" + number(x1 - x0) +
               "\" height=\"" + number(y1 - y0) + "\" fill=\"none\" stroke=\"#333\" stroke-width=\"1.5\"/>\n";
    }
    double legend_y = kMapBox.top + 10;
    for (int eye = 0; eye < 2; ++eye) {
        // An eye is mapped only when both its x and y channels were recorded.
        if (column[2 * eye] < 0 || column[2 * eye + 1] < 0)
            continue;
        legend_dot(out, kMapBox.right + 20, legend_y, eye == 0 ? kLeftColour : kRightColour,
                   eye == 0 ? "left eye" : "right eye");
        legend_y += 20;
        out += std::string("  <g fill=\"") + (eye == 0 ? kLeftColour : kRightColour) + "\" fill-opacity=\"0.35\">\n";
        for (const Point& p : points) {
            const double gx = p.value[2 * eye];
            const double gy = p.value[2 * eye + 1];
            if (!std::isfinite(gx) || !std::isfinite(gy))
                continue;
            out += "    <circle cx=\"" + number(kMapBox.left + map_x.fraction(gx) * kMapBox.width()) + "\" cy=\"" +
                   number(kMapBox.top + map_y.fraction(gy) * kMapBox.height()) + "\" r=\"1.8\"/>\n";
        }
        out += "  </g>\n";
    }
    text(out, (kMapBox.left + kMapBox.right) / 2, kMapBox.bottom + 34,
         normalised ? "x (0 = left edge, 1 = right edge; y: 0 = top, 1 = bottom)" : "x (y grows downwards)",
         "text-anchor=\"middle\" class=\"label\"");
    // Overlays a notice on the top panel when there is nothing to draw; the axes are still
    // emitted.
    if (points.empty() || !any_frame)
        text(out, kWidth / 2, (kSeriesBox.top + kSeriesBox.bottom) / 2, "no frames recorded",
             "text-anchor=\"middle\" class=\"heading\"");
    out += "</svg>\n";
    return out;
}

}  // namespace tavrel::cli
