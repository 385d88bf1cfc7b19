#include "recording/TrackerSamples.h"

#include "host/ExitCodes.h"
#include "framework/AITask.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <string>

namespace tavrel::cli {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();
// Columns of the plug-in's rows: the system time stamp first.
constexpr size_t kGazeColumns = 26;
constexpr size_t kOpennessColumns = 6;
// Gaze rows held back for an openness stream that has fallen silent: about 3 s
// at 1200 Hz; the oldest then go on without openness.
constexpr size_t kMostPendingRows = 4096;

// Per eye, after the device time stamp, in the plug-in's order.
const char* const kEyeColumns[] = {"x",        "y",        "gaze_x",   "gaze_y",
                                   "gaze_z",   "validity", "pupil",    "pupil_validity",
                                   "origin_x", "origin_y", "origin_z", "origin_validity"};

// A numeric matrix property of `columns` columns; empty when the plug-in
// gives none (a build without tracker samples).
bool rows_of(const Property& value, size_t columns)
{
    return value.type == Property::Numeric && value.cols == columns && value.numbers.size() == value.rows * columns;
}

}  // namespace

double DisplayAreaCorners::width_mm() const
{
    return std::hypot(top_right[0] - top_left[0], top_right[1] - top_left[1], top_right[2] - top_left[2]);
}

double DisplayAreaCorners::height_mm() const
{
    return std::hypot(bottom_left[0] - top_left[0], bottom_left[1] - top_left[1], bottom_left[2] - top_left[2]);
}

std::optional<DisplayAreaCorners> read_display_area(AITask& task)
{
    Property value;
    try {
        value = task.get("DisplayArea", false);
    } catch (const std::exception&) {
        return std::nullopt;  // the tracker could not say: the recording goes on without it
    }
    if (!rows_of(value, 3) || value.rows != 3)
        return std::nullopt;
    DisplayAreaCorners corners;
    std::array<double, 3>* rows[3] = {&corners.top_left, &corners.top_right, &corners.bottom_left};
    for (size_t r = 0; r < 3; ++r)
        for (size_t c = 0; c < 3; ++c)
            (*rows[r])[c] = value.numbers[c * 3 + r];
    if (!(corners.width_mm() > 0) || !(corners.height_mm() > 0))
        return std::nullopt;
    return corners;
}

void parse_screen_size(const std::string& text, ScreenOptions& screen)
{
    const size_t x = text.find_first_of("xX");
    const auto whole = [](const std::string& digits, int& out) {
        if (digits.empty() || digits.size() > 6 || digits.find_first_not_of("0123456789") != std::string::npos)
            return false;
        out = std::stoi(digits);
        return out > 0;
    };
    if (x == std::string::npos || !whole(text.substr(0, x), screen.width_px) ||
        !whole(text.substr(x + 1), screen.height_px))
        throw UsageError("--screen: give the screen's size in pixels as WIDTHxHEIGHT (1920x1080), not " + text);
}

void check_screen_options(const ScreenOptions& screen)
{
    if (screen.pixels && !screen.given())
        throw UsageError("--units pixels needs the screen's size: give --screen WIDTHxHEIGHT as well");
    if (screen.distance_mm && !(*screen.distance_mm > 0 && std::isfinite(*screen.distance_mm)))
        throw UsageError("--screen-distance: give the eyes' distance from the screen in millimetres, above 0");
}

void apply_screen_units(std::vector<Channel>& channels, const ScreenOptions& screen)
{
    if (!screen.pixels)
        return;
    for (Channel& c : channels) {
        const bool x = c.name == "left_x" || c.name == "right_x";
        const bool y = c.name == "left_y" || c.name == "right_y";
        if (!x && !y)
            continue;
        c.scale *= x ? screen.width_px : screen.height_px;
        c.unit = "pixel";
    }
}

std::vector<Channel> tracker_sample_channels(bool with_openness)
{
    std::vector<Channel> channels = {Channel{"device_time_stamp"}};
    for (const char* eye : {"left_", "right_"})
        for (const char* column : kEyeColumns)
            channels.push_back(Channel{eye + std::string(column)});
    if (with_openness)
        for (const char* column : {"left_openness", "left_openness_validity", "right_openness",
                                   "right_openness_validity"})
            channels.push_back(Channel{column});
    return channels;
}

TrackerSampleReader::TrackerSampleReader(AITask& t, std::vector<Channel> c, bool openness, std::vector<SampleSink*> s)
    : task(t), columns(std::move(c)), with_openness(openness), sinks(std::move(s))
{
}

void TrackerSampleReader::read(bool final)
{
    take_gaze();
    if (with_openness) {
        take_openness();
        place_openness(final);
    }
    hand_on(final);
}

// The plug-in's rows, scaled as the columns say; openness NaN until placed.
void TrackerSampleReader::take_gaze()
{
    const Property value = task.get("GazePackets", false);
    if (!rows_of(value, kGazeColumns))
        return;
    const size_t n = value.rows;
    for (size_t r = 0; r < n; ++r) {
        Row row{value.numbers[r], std::vector<double>(columns.size(), kNaN), kInfinity};
        for (size_t c = 1; c < kGazeColumns && c - 1 < columns.size(); ++c) {
            const Channel& column = columns[c - 1];
            row.values[c - 1] = (value.numbers[c * n + r] - column.offset) * column.scale;
        }
        pending.push_back(std::move(row));
    }
}

void TrackerSampleReader::take_openness()
{
    const Property value = task.get("EyeOpennessPackets", false);
    if (!rows_of(value, kOpennessColumns))
        return;
    const size_t n = value.rows;
    for (size_t r = 0; r < n; ++r) {
        Openness o{value.numbers[r], {}};
        for (size_t c = 0; c < 4; ++c)
            o.values[c] = value.numbers[(c + 2) * n + r];
        openness.push_back(o);
    }
}

// Each openness packet into the pending gaze row nearest to it, once the gaze
// stream has reached its time (its own row may not be read yet); one that is
// nearest to a row already handed on is left out.
void TrackerSampleReader::place_openness(bool final)
{
    const size_t first = columns.size() - 4;
    const double gaze_reached = pending.empty() ? -kInfinity : pending.back().stamp;
    while (!openness.empty() && (final || openness.front().stamp <= gaze_reached)) {
        const Openness o = openness.front();
        openness.pop_front();
        newest_placed = o.stamp;
        any_placed = true;
        if (pending.empty())
            continue;
        auto next = std::lower_bound(pending.begin(), pending.end(), o.stamp,
                                     [](const Row& row, double stamp) { return row.stamp < stamp; });
        if (next == pending.end() || (next != pending.begin() && o.stamp - (next - 1)->stamp < next->stamp - o.stamp))
            --next;
        const double distance = std::fabs(next->stamp - o.stamp);
        if (distance >= next->openness_distance)
            continue;
        next->openness_distance = distance;
        for (size_t c = 0; c < 4; ++c)
            next->values[first + c] = o.values[c];
    }
}

// Hands on the rows no later openness packet can be nearer to (all when
// final, or when openness has fallen silent for too long).
void TrackerSampleReader::hand_on(bool final)
{
    out_rows.clear();
    out_stamps.clear();
    const auto settled = [&] {
        if (final || !with_openness || pending.size() > kMostPendingRows)
            return true;
        return pending.size() >= 2 && any_placed && newest_placed >= 0.5 * (pending[0].stamp + pending[1].stamp);
    };
    while (!pending.empty() && settled()) {
        Row& row = pending.front();
        out_stamps.push_back(row.stamp);
        out_rows.insert(out_rows.end(), row.values.begin(), row.values.end());
        pending.pop_front();
    }
    if (!out_stamps.empty())
        for (SampleSink* sink : sinks)
            sink->samples(out_rows.data(), out_stamps.size(), out_stamps.data());
    rows_out += out_stamps.size();
    for (SampleSink* sink : sinks)
        sink->samples_done();
}

}  // namespace tavrel::cli
