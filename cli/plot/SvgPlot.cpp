/*
 * Builds an SVG report of a recording from frames pushed through GazePlot::frames. Each frame goes
 * into stretches, which keep each series' lowest and highest values over runs of span frames, and
 * every keep_every-th frame also goes into points with its full values. Both containers stay below
 * twice max_points: span doubles and merges neighbouring stretches, and keep_every doubles and
 * drops points. svg stacks one panel per panel kind that has a recorded series and draws lines
 * from points or per-pixel-column bands from stretches. It ends with a display-area map of dots or
 * a density grid.
 */
#include "plot/SvgPlot.h"
#include "outputs/XmlText.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace tavrel::cli {
namespace {

constexpr int kSeriesCount = GazePlot::kSeriesCount;
// Names matched exactly against channel names; the constructor and can_plot index this array by
// series number.
constexpr const char* kSeriesNames[kSeriesCount] = {"left_x",        "left_y",         "right_x",
                                                    "right_y",       "left_pupil",     "right_pupil",
                                                    "left_openness", "right_openness", "external_signal"};
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// Left eye in blue, right eye in red, in every panel.
constexpr const char* kLeftColour = "#1f77b4";
constexpr const char* kRightColour = "#d62728";
constexpr const char* kSignalColour = "#2a7a3a";

// Every series that is neither the external signal nor a left one gets the right-eye colour.
const char* colour_of(int series)
{
    if (series == GazePlot::ExternalSignal)
        return kSignalColour;
    const bool left = series == GazePlot::LeftX || series == GazePlot::LeftY || series == GazePlot::LeftPupil ||
                      series == GazePlot::LeftOpenness;
    return left ? kLeftColour : kRightColour;
}

const char* label_of(int series)
{
    if (series == GazePlot::ExternalSignal)
        return "external signal";
    // Compares pointers, which works because colour_of returns the same constant for every left
    // series.
    return colour_of(series) == kLeftColour ? "left eye" : "right eye";
}

// Canvas, in SVG user units.
constexpr double kWidth = 960;
// The panels span 840 units, which svg also uses as the number of pixel columns for bands.
constexpr double kPanelLeft = 90, kPanelRight = 930;
constexpr double kFirstPanelTop = 100;
constexpr double kPanelGap = 62;  // from one panel's bottom to the next one's top
// The map's top depends on the panels above it; only its left edge and size are fixed.
constexpr double kMapWidth = 560, kMapHeight = 315;  // 16:9, like most displays
constexpr double kMapLeft = 200;
// A series is drawn as a band of minimum and maximum per pixel column once
// there are more frames than this per column.
constexpr double kFramesPerColumnForBands = 2.0;
// The display area shows the positions of a recording longer than this as a
// density: in a few dozen fixations dots stay readable (and show the paths
// of the saccades), in hundreds they cover everything.
constexpr double kLongestRecordingAsDots = 30.0;  // seconds
// Example: 560 / 14 gives 40 cell columns, and 315 / 14 truncates to 22 rows.
constexpr double kDensityCell = 14;  // pixels per side of a density cell

struct Box {
    double left, top, right, bottom;
    double width() const { return right - left; }
    double height() const { return bottom - top; }
};

// One panel over time: the series it draws, its scale and its words.
struct PanelKind {
    const char* heading;
    const char* axis_label;        // for raw values
    const char* scaled_axis_label;  // for values with an offset or scale
    std::vector<int> series;
    double height;
    bool top_down;  // values grow downwards, as on the display
    bool display_units;  // raw values are display-area positions: show 0..1 whole
    bool steps;  // a signal that holds its value until the next change
};

// Built once. svg walks the list in order, so this is the top-to-bottom order of the panels, each
// with the height given here.
const std::vector<PanelKind>& panel_kinds()
{
    static const std::vector<PanelKind> kinds = {
        {"Horizontal gaze position over time", "x (0 = left edge, 1 = right edge)", "x (as recorded)",
         {GazePlot::LeftX, GazePlot::RightX}, 150, false, true, false},
        {"Vertical gaze position over time (top of the display at the top)", "y (0 = top edge, 1 = bottom edge)",
         "y (as recorded, top at the top)", {GazePlot::LeftY, GazePlot::RightY}, 150, true, true, false},
        {"Pupil diameter", "diameter (mm)", "pupil (as recorded)", {GazePlot::LeftPupil, GazePlot::RightPupil}, 110,
         false, false, false},
        {"Eye openness", "openness (mm)", "openness (as recorded)",
         {GazePlot::LeftOpenness, GazePlot::RightOpenness}, 110, false, false, false},
        {"External signal", "value", "value (as recorded)", {GazePlot::ExternalSignal}, 80, false, false, true},
    };
    return kinds;
}

// Starts inverted (low +infinity, high -infinity), so the first finite value sets both bounds;
// non-finite values are ignored.
struct Range {
    double low = kInfinity;
    double high = -kInfinity;
    void take(double v)
    {
        if (std::isfinite(v)) {
            low = std::min(low, v);
            high = std::max(high, v);
        }
    }
    // True while nothing has been taken, and also when a bound is NaN.
    bool empty() const { return !(low <= high); }
    // Display-area positions always show the whole 0..1 span; other data get a margin.
    Range settled(bool display_units) const
    {
        Range r = *this;
        // For display units, the range always covers 0..1 and grows to include values outside it,
        // with no margin.
        if (display_units) {
            r.low = empty() ? 0.0 : std::min(0.0, low);
            r.high = empty() ? 1.0 : std::max(1.0, high);
            return r;
        }
        if (empty())
            return Range{0.0, 1.0};
        // A single value gets a span of 1 around it, then a 5% margin on each side. For example,
        // 3..3 becomes 2.5..3.5 and then 2.45..3.55, while 2..4 becomes 1.9..4.1.
        if (r.high - r.low <= 0.0) {
            r.low -= 0.5;
            r.high += 0.5;
        }
        const double margin = 0.05 * (r.high - r.low);
        r.low -= margin;
        r.high += margin;
        return r;
    }
    // settled never returns low == high, so this division has a non-zero span for settled ranges.
    double fraction(double v) const { return (v - low) / (high - low); }
};

// Maps values onto a panel: time across, the value up (or down).
struct Scale {
    Box box;
    Range time, value;
    bool top_down;
    double x(double seconds) const { return box.left + time.fraction(seconds) * box.width(); }
    double y(double v) const
    {
        // The fraction is clamped to 0..1, so a value outside the range sits on the panel's edge.
        const double f = std::min(1.0, std::max(0.0, value.fraction(v)));
        return top_down ? box.top + f * box.height() : box.bottom - f * box.height();
    }
};

// Inverted like an empty Range, and not lost.
GazePlot::Extent empty_extent() { return {kInfinity, -kInfinity, false}; }

void widen(GazePlot::Extent& e, double v)
{
    // NaN marks a lost sample by flagging the extent; infinities widen it.
    if (std::isnan(v)) {
        e.lost = true;
        return;
    }
    e.low = std::min(e.low, v);
    e.high = std::max(e.high, v);
}

void widen(GazePlot::Extent& e, const GazePlot::Extent& other)
{
    e.low = std::min(e.low, other.low);
    e.high = std::max(e.high, other.high);
    e.lost = e.lost || other.lost;
}

// Coordinates are written with one decimal.
std::string number(double v)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", v);
    return text;
}

// %g keeps tick labels short, e.g. 0.25 and 2 rather than 2.000000.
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

void vertical_text(std::string& out, double x, double y, const std::string& content)
{
    text(out, x, y, content,
         "text-anchor=\"middle\" class=\"label\" transform=\"rotate(-90 " + number(x) + " " + number(y) + ")\"");
}

// Grid lines and labels along both axes of a panel. top_down: values grow downwards.
void axes(std::string& out, const Box& box, const Range& xs, const Range& ys, bool top_down)
{
    out += "  <rect x=\"" + number(box.left) + "\" y=\"" + number(box.top) + "\" width=\"" + number(box.width()) +
           "\" height=\"" + number(box.height()) + "\" fill=\"#fafafa\" stroke=\"#888\"/>\n";
    for (double t : nice_ticks(xs.low, xs.high, 8)) {
        const double x = box.left + xs.fraction(t) * box.width();
        line(out, x, box.top, x, box.bottom, "stroke=\"#e4e4e4\"");
        text(out, x, box.bottom + 16, tick_label(t), "text-anchor=\"middle\" class=\"tick\"");
    }
    // Panels under 100 units tall (the 80-unit external-signal panel) get about 3 value ticks,
    // taller ones about 5.
    for (double v : nice_ticks(ys.low, ys.high, box.height() < 100 ? 3 : 5)) {
        const double f = ys.fraction(v);
        const double y = top_down ? box.top + f * box.height() : box.bottom - f * box.height();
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

// Ticks up from the bottom of a panel at the times of the messages, one per
// pixel column at most (thousands of messages stay a small picture).
void message_ticks(std::string& out, const Scale& scale, const std::vector<double>& seconds)
{
    std::vector<long> columns;
    for (double t : seconds) {
        // The negated test also skips NaN times, along with times outside the axis.
        if (!(t >= scale.time.low && t <= scale.time.high))
            continue;
        columns.push_back(std::lround(scale.x(t)));
    }
    std::sort(columns.begin(), columns.end());
    columns.erase(std::unique(columns.begin(), columns.end()), columns.end());
    if (columns.empty())
        return;
    // Each x is rounded to a whole unit and duplicates are removed, so many messages in one column
    // give one tick. Each tick moves to the panel bottom and draws 8 units up.
    std::string path;
    for (long x : columns)
        path += "M" + std::to_string(x) + " " + number(scale.box.bottom) + "v-8";
    out += "  <path class=\"messages\" d=\"" + path + "\" stroke=\"#d62728\" stroke-width=\"1.5\"/>\n";
}

// A line through the values, broken where a sample was lost. Steps: the
// value holds until the next one (a trigger line), else straight segments.
template <class Points>
std::string line_path(const Points& points, int series, const Scale& scale, double seconds_per_frame, bool steps)
{
    std::string path;
    bool pen_down = false;
    for (const auto& p : points) {
        const double v = p.value[series];
        if (!std::isfinite(v)) {
            pen_down = false;  // a blink or a lost sample leaves a gap
            continue;
        }
        // x is the frame number times seconds per frame; a new subpath starts with M after a gap.
        const double x = scale.x(static_cast<double>(p.frame) * seconds_per_frame);
        const double y = scale.y(v);
        // In steps mode, the path goes horizontally to the new x at the old height, then
        // vertically to the new value.
        if (pen_down && steps)
            path += " H" + number(x) + " V" + number(y);
        else
            path += (pen_down ? " L" : " M") + number(x) + " " + number(y);
        pen_down = true;
    }
    // Drops the leading space before the first command.
    return path.empty() ? path : path.substr(1);
}

// Bands from the lowest to the highest value of each pixel column, one
// closed outline per run of columns without a lost sample.
std::string band_path(const std::vector<GazePlot::Extent>& columns, const Scale& scale)
{
    // Each column's point sits at its centre, with columns dividing the box width evenly.
    const double column_width = scale.box.width() / static_cast<double>(columns.size());
    const auto centre = [&](size_t c) { return scale.box.left + (static_cast<double>(c) + 0.5) * column_width; };
    std::string path;
    size_t c = 0;
    while (c < columns.size()) {
        // Empty or lost columns end a run; each run becomes one closed polygon.
        if (columns[c].empty() || columns[c].lost) {
            ++c;
            continue;
        }
        size_t end = c;
        while (end < columns.size() && !columns[end].empty() && !columns[end].lost)
            ++end;
        std::string outline;
        // The outline runs along the highs left to right, then back along the lows right to left,
        // and Z closes it.
        for (size_t i = c; i < end; ++i)
            outline += (i == c ? " M" : " L") + number(centre(i)) + " " + number(scale.y(columns[i].high));
        for (size_t i = end; i-- > c;)
            outline += " L" + number(centre(i)) + " " + number(scale.y(columns[i].low));
        path += outline + " Z";
        c = end;
    }
    return path.empty() ? path : path.substr(1);
}

// Cells of a density map, light (few samples) to dark (many): a sequential
// blue palette, chosen by the logarithm of the count.
constexpr const char* kDensityPalette[] = {"#c6dbef", "#9ecae1", "#6baed6", "#4292c6", "#2171b5", "#08519c",
                                           "#08306b"};
constexpr int kDensityShades = sizeof kDensityPalette / sizeof kDensityPalette[0];

// Shade = round(log count / log most × 6). For example, most 100 and count 10 give 0.5 × 6 = 3,
// the fourth entry, and a count of 1 gives shade 0. When most is 1 or less, every cell takes the
// last entry.
const char* density_colour(size_t count, size_t most)
{
    if (most <= 1)
        return kDensityPalette[kDensityShades - 1];
    const double f = std::log(static_cast<double>(count)) / std::log(static_cast<double>(most));
    const int shade = static_cast<int>(std::lround(f * (kDensityShades - 1)));
    return kDensityPalette[std::min(kDensityShades - 1, std::max(0, shade))];
}

}  // namespace

// Evenly spaced round ticks between low and high. Returns none for a non-positive or non-finite
// span, or a target below 1.
std::vector<double> nice_ticks(double low, double high, int target)
{
    std::vector<double> ticks;
    const double span = high - low;
    if (!(span > 0) || !std::isfinite(span) || target < 1)
        return ticks;
    // Example: 0..7 with target 5 gives rough 1.4 and magnitude 1; step 1 is too small, so step is
    // 2 and the ticks are 0, 2, 4, 6.
    const double rough = span / target;
    const double magnitude = std::pow(10.0, std::floor(std::log10(rough)));
    double step = magnitude;
    // Takes the smallest of 1, 2, 5 and 10 times magnitude that reaches rough. The tick loop
    // allows 1e-9 of slack at both ends against rounding. It writes a k of -0.0 (ceil of a tiny
    // negative) as 0.0, so no label reads -0.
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

namespace {
constexpr std::array<int, 4> kGazeSeries = {GazePlot::LeftX, GazePlot::LeftY, GazePlot::RightX, GazePlot::RightY};
}  // namespace

// True when any channel bears one of the series names.
bool GazePlot::can_plot(const std::vector<Channel>& channels)
{
    for (const Channel& c : channels)
        for (int s = 0; s < kSeriesCount; ++s)
            if (c.name == kSeriesNames[s])
                return true;
    return false;
}

// max is raised to at least 1, so the caps of 2 × max_points are never 0.
GazePlot::GazePlot(const std::vector<Channel>& channels, uint64_t period, size_t max)
    : width(channels.size()), period_ms(period), max_points(std::max<size_t>(max, 1))
{
    // -1 marks a series that no channel records; raw stays true for it.
    column.fill(-1);
    raw.fill(true);
    for (size_t i = 0; i < channels.size(); ++i)
        for (int s = 0; s < kSeriesCount; ++s)
            if (channels[i].name == kSeriesNames[s]) {
                column[s] = static_cast<int>(i);
                // A series is raw when its channel has offset 0 and scale 1. Only raw series get
                // the physical axis labels and the 0..1 display bounds.
                raw[s] = channels[i].offset == 0.0 && channels[i].scale == 1.0;
            }
    // Neither container grows past 2 × max_points, so these reservations cover their whole life.
    points.reserve(2 * max_points);
    stretches.reserve(2 * max_points);
}

void GazePlot::frames(const double* data, size_t count, uint64_t first_frame)
{
    for (size_t f = 0; f < count; ++f) {
        const uint64_t frame = first_frame + f;
        // svg uses last_frame as the end of the time axis.
        last_frame = frame;
        any_frame = true;
        Values values;
        // Series without a channel get NaN.
        for (int s = 0; s < kSeriesCount; ++s)
            values[s] = column[s] < 0 ? kNaN : data[f * width + static_cast<size_t>(column[s])];
        add_to_stretch(frame, values);
        // Only frame numbers that are multiples of keep_every become points, while stretches see
        // every frame.
        if (frame % keep_every == 0)
            keep_point(frame, values);
    }
}

void GazePlot::keep_point(uint64_t frame, const Values& values)
{
    points.push_back(Point{frame, values});
    // Reaching 2 × max_points halves the points through thin_out.
    if (points.size() >= 2 * max_points)
        thin_out();
}

void GazePlot::add_to_stretch(uint64_t frame, const Values& values)
{
    // A stretch's index is frame / span, and a new index starts a new stretch.
    const uint64_t index = frame / span;
    if (stretches.empty() || stretches.back().index != index) {
        // When full, stretches are merged first; the retry recomputes the index with the doubled
        // span.
        if (stretches.size() >= 2 * max_points) {
            merge_stretches();
            add_to_stretch(frame, values);
            return;
        }
        Stretch s{index, {}};
        s.extent.fill(empty_extent());
        stretches.push_back(s);
    }
    for (int s = 0; s < kSeriesCount; ++s)
        if (column[s] >= 0)
            widen(stretches.back().extent[s], values[s]);
}

void GazePlot::thin_out()
{
    // Only multiples of the doubled step remain, and those were kept at the old step too, so about
    // half stay. For example, going from keep_every 1 to 2, frames 0..7 keep 0, 2, 4 and 6.
    keep_every *= 2;
    points.erase(std::remove_if(points.begin(), points.end(), [&](const Point& p) { return p.frame % keep_every != 0; }),
                 points.end());
}

// Doubles the span: neighbours that now share an index become one stretch.
void GazePlot::merge_stretches()
{
    // Halving the indices pairs 2k with 2k+1. Stretches are in index order, so equal halves are
    // neighbours and merge in place.
    span *= 2;
    size_t kept = 0;
    for (size_t i = 0; i < stretches.size(); ++i) {
        Stretch s = stretches[i];
        s.index /= 2;
        if (kept > 0 && stretches[kept - 1].index == s.index) {
            for (int k = 0; k < kSeriesCount; ++k)
                widen(stretches[kept - 1].extent[k], s.extent[k]);
        } else {
            stretches[kept++] = s;
        }
    }
    stretches.resize(kept);
}

std::string GazePlot::svg(const std::string& title, const std::string& subtitle) const
{
    const double seconds_per_frame = static_cast<double>(period_ms) / 1000.0;
    // The axis runs from 0 to the last frame's time and is at least one frame period long.
    const Range time{0.0, std::max(static_cast<double>(last_frame) * seconds_per_frame, seconds_per_frame)};
    const size_t pixel_columns = static_cast<size_t>(kPanelRight - kPanelLeft);
    // Bands are used once last_frame + 1 exceeds 2 × 840 = 1680 frames.
    const bool bands =
        static_cast<double>(last_frame + 1) > kFramesPerColumnForBands * static_cast<double>(pixel_columns);

    // Which panels over time have something to show, and where they go.
    struct Placed {
        const PanelKind* kind;
        Box box;
    };
    std::vector<Placed> panels;
    double top = kFirstPanelTop;
    for (const PanelKind& kind : panel_kinds()) {
        // Panels whose series were all unrecorded are skipped; the rest stack downwards with
        // kPanelGap between them.
        if (std::none_of(kind.series.begin(), kind.series.end(), [&](int s) { return column[s] >= 0; }))
            continue;
        panels.push_back({&kind, {kPanelLeft, top, kPanelRight, top + kind.height}});
        top += kind.height + kPanelGap;
    }
    // The map needs at least one of the four gaze position series.
    const bool with_map = std::any_of(kGazeSeries.begin(), kGazeSeries.end(), [&](int s) { return column[s] >= 0; });
    const Box map{kMapLeft, top + 30, kMapLeft + kMapWidth, top + 30 + kMapHeight};
    // The canvas ends below the map, or below the last panel when there is no map.
    const double height = with_map ? map.bottom + 60 : top + 40;

    std::string out;
    out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    out += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + number(kWidth) + "\" height=\"" + number(height) +
           "\" viewBox=\"0 0 " + number(kWidth) + " " + number(height) + "\">\n";
    out += "  <title>" + xml_escaped(title) + "</title>\n";
    out += "  <style>text{font-family:Helvetica,Arial,sans-serif;fill:#222}.tick{font-size:11px;fill:#555}"
           ".label{font-size:12px}.heading{font-size:15px;font-weight:bold}</style>\n";
    out += "  <rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
    text(out, 40, 34, title, "style=\"font-size:20px;font-weight:bold\"");
    text(out, 40, 56, subtitle, "style=\"font-size:13px;fill:#555\"");

    for (const Placed& panel : panels) {
        const PanelKind& kind = *panel.kind;
        Range values;
        bool all_raw = true;
        for (int s : kind.series) {
            if (column[s] < 0)
                continue;
            all_raw = all_raw && raw[s];
            // The value range comes from stretch extents, which saw every frame, not from the
            // thinned points.
            for (const Stretch& st : stretches) {
                values.take(st.extent[s].low);
                values.take(st.extent[s].high);
            }
        }
        // Display units apply only when every drawn series of the panel is raw.
        const Scale scale{panel.box, time, values.settled(kind.display_units && all_raw), kind.top_down};
        text(out, panel.box.left, panel.box.top - 12, kind.heading, "class=\"heading\"");
        axes(out, panel.box, time, scale.value, kind.top_down);
        vertical_text(out, 30, (panel.box.top + panel.box.bottom) / 2,
                      all_raw ? kind.axis_label : kind.scaled_axis_label);
        message_ticks(out, scale, message_seconds);
        // Legend entries are 92 units apart. The start offset counts all of the kind's series,
        // including any that are not drawn.
        double legend_x = panel.box.right - 92 * static_cast<double>(kind.series.size());
        for (int s : kind.series) {
            if (column[s] < 0)
                continue;
            legend_line(out, legend_x, panel.box.top - 16, colour_of(s), label_of(s));
            legend_x += 92;
            if (bands) {
                std::vector<Extent> by_column(pixel_columns, empty_extent());
                for (const Stretch& st : stretches) {
                    // A stretch covers frames index × span to index × span + span − 1, clipped at
                    // last_frame. Every pixel column its time reaches takes its extent, with
                    // column numbers clamped to 0..839.
                    const double first = static_cast<double>(st.index * span) * seconds_per_frame;
                    const double last =
                        static_cast<double>(std::min(st.index * span + span - 1, last_frame)) * seconds_per_frame;
                    const auto column_of = [&](double seconds) {
                        const double c = time.fraction(seconds) * static_cast<double>(pixel_columns);
                        return std::min(pixel_columns - 1, static_cast<size_t>(std::max(0.0, c)));
                    };
                    for (size_t c = column_of(first); c <= column_of(last); ++c)
                        widen(by_column[c], st.extent[s]);
                }
                const std::string path = band_path(by_column, scale);
                if (!path.empty())
                    out += "  <path d=\"" + path + "\" fill=\"" + colour_of(s) + "\" stroke=\"" + colour_of(s) +
                           "\" stroke-width=\"1\" stroke-linejoin=\"round\" opacity=\"0.6\"/>\n";
            } else {
                const std::string path = line_path(points, s, scale, seconds_per_frame, kind.steps);
                if (!path.empty())
                    out += "  <path d=\"" + path + "\" fill=\"none\" stroke=\"" + colour_of(s) +
                           "\" stroke-width=\"1.2\" stroke-linejoin=\"round\" opacity=\"0.85\"/>\n";
            }
        }
    }
    if (!panels.empty())
        text(out, (kPanelLeft + kPanelRight) / 2, panels.back().box.bottom + 36, "time (s)",
             "text-anchor=\"middle\" class=\"label\"");
    // The legend for the message ticks, with their count.
    if (!panels.empty() && !message_seconds.empty()) {
        const double y = panels.back().box.bottom + 32;
        line(out, kPanelLeft, y, kPanelLeft, y - 8, "stroke=\"#d62728\" stroke-width=\"1.5\"");
        text(out, kPanelLeft + 6, y, "messages (" + std::to_string(message_seconds.size()) + ")", "class=\"label\"");
    }

    // Gaze positions on the display area, top of the display at the top,
    // when gaze positions were recorded.
    if (with_map) {
        // Gaze positions on the display area, top of the display at the top.
        const bool map_raw = raw[LeftX] && raw[LeftY] && raw[RightX] && raw[RightY];
        // Map positions use display units only when all four position series are raw; valid counts
        // eye samples with both coordinates finite.
        Range map_x, map_y;
        size_t valid = 0;
        for (const Point& p : points)
            for (int eye = 0; eye < 2; ++eye) {
                const double gx = p.value[eye == 0 ? LeftX : RightX], gy = p.value[eye == 0 ? LeftY : RightY];
                if (std::isfinite(gx) && std::isfinite(gy)) {
                    map_x.take(gx);
                    map_y.take(gy);
                    ++valid;
                }
            }
        // With map_raw, both axes cover at least 0..1.
        map_x = map_x.settled(map_raw);
        map_y = map_y.settled(map_raw);
        // The y fraction is added to the top, so y grows downwards as on the display.
        const auto map_point = [&](double gx, double gy) {
            return std::make_pair(map.left + map_x.fraction(gx) * map.width(), map.top + map_y.fraction(gy) * map.height());
        };
        text(out, map.left, map.top - 12, "Gaze positions on the display area", "class=\"heading\"");
        axes(out, map, map_x, map_y, true);
        text(out, (map.left + map.right) / 2, map.bottom + 36,
             map_raw ? "x (0 = left edge, 1 = right edge)" : "x (as recorded)", "text-anchor=\"middle\" class=\"label\"");
        vertical_text(out, map.left - 44, (map.top + map.bottom) / 2,
                      map_raw ? "y (0 = top edge, 1 = bottom edge)" : "y (as recorded, top at the top)");
        const double legend_left = map.right + 20;
        // Recordings whose time axis exceeds 30 s become a density grid, otherwise dots.
        if (valid > 0 && time.high > kLongestRecordingAsDots) {
            // Many samples: how often each cell of the display area was looked at.
            const size_t across = static_cast<size_t>(map.width() / kDensityCell);
            const size_t down = static_cast<size_t>(map.height() / kDensityCell);
            std::vector<size_t> counts(across * down, 0);
            for (const Point& p : points)
                for (int eye = 0; eye < 2; ++eye) {
                    const double gx = p.value[eye == 0 ? LeftX : RightX], gy = p.value[eye == 0 ? LeftY : RightY];
                    if (!std::isfinite(gx) || !std::isfinite(gy))
                        continue;
                    // Cell indices are clamped, so positions outside the range land in the edge
                    // cells.
                    const size_t cx = std::min(across - 1, static_cast<size_t>(std::max(0.0, map_x.fraction(gx) * across)));
                    const size_t cy = std::min(down - 1, static_cast<size_t>(std::max(0.0, map_y.fraction(gy) * down)));
                    ++counts[cy * across + cx];
                }
            // counts always has at least one cell, so max_element has a value to dereference.
            const size_t most = *std::max_element(counts.begin(), counts.end());
            out += "  <g class=\"density\">\n";
            // Only non-empty cells are drawn, each 0.3 units larger than its share so neighbours
            // overlap.
            for (size_t cy = 0; cy < down; ++cy)
                for (size_t cx = 0; cx < across; ++cx)
                    if (const size_t n = counts[cy * across + cx])
                        out += "    <rect x=\"" + number(map.left + cx * map.width() / across) + "\" y=\"" +
                               number(map.top + cy * map.height() / down) + "\" width=\"" +
                               number(map.width() / across + 0.3) + "\" height=\"" + number(map.height() / down + 0.3) +
                               "\" fill=\"" + density_colour(n, most) + "\"/>\n";
            out += "  </g>\n";
            text(out, legend_left, map.top + 14, "gaze samples,", "class=\"label\"");
            text(out, legend_left, map.top + 30, "both eyes", "class=\"label\"");
            // The legend swatches run from the last palette entry at the top to the first at the
            // bottom.
            for (int shade = 0; shade < kDensityShades; ++shade)
                out += "  <rect x=\"" + number(legend_left) + "\" y=\"" + number(map.top + 44 + 14 * shade) +
                       "\" width=\"14\" height=\"14\" fill=\"" + kDensityPalette[kDensityShades - 1 - shade] + "\"/>\n";
            text(out, legend_left + 20, map.top + 55, "most", "class=\"tick\"");
            text(out, legend_left + 20, map.top + 44 + 14 * kDensityShades - 3, "fewest", "class=\"tick\"");
        } else {
            double legend_y = map.top + 10;
            for (int eye = 0; eye < 2; ++eye) {
                const int sx = eye == 0 ? LeftX : RightX, sy = eye == 0 ? LeftY : RightY;
                // An eye is drawn only when both of its coordinates were recorded.
                if (column[sx] < 0 || column[sy] < 0)
                    continue;
                legend_dot(out, legend_left, legend_y, colour_of(sx), label_of(sx));
                legend_y += 20;
                out += std::string("  <g fill=\"") + colour_of(sx) + "\" fill-opacity=\"0.35\">\n";
                for (const Point& p : points) {
                    if (!std::isfinite(p.value[sx]) || !std::isfinite(p.value[sy]))
                        continue;
                    const auto [x, y] = map_point(p.value[sx], p.value[sy]);
                    out += "    <circle cx=\"" + number(x) + "\" cy=\"" + number(y) + "\" r=\"1.8\"/>\n";
                }
                out += "  </g>\n";
            }
        }
        // The display's edges from map_point(0, 0) to map_point(1, 1), drawn over the samples.
        if (map_raw) {  // the display's edges, over the samples
            const auto [x0, y0] = map_point(0, 0);
            const auto [x1, y1] = map_point(1, 1);
            out += "  <rect x=\"" + number(x0) + "\" y=\"" + number(y0) + "\" width=\"" + number(x1 - x0) +
                   "\" height=\"" + number(y1 - y0) + "\" fill=\"none\" stroke=\"#333\" stroke-width=\"1.5\"/>\n";
        }
    }
    // The note is placed over the first panel's position.
    if (!any_frame)
        text(out, kWidth / 2, kFirstPanelTop + 75, "no frames recorded", "text-anchor=\"middle\" class=\"heading\"");
    out += "</svg>\n";
    return out;
}

}  // namespace tavrel::cli
