// GazePlot: a picture of a recording's gaze, written as SVG. The top panel
// shows x and y of both eyes over time; the bottom panel maps the gaze
// positions onto the display area (normalised coordinates, origin at the top
// left, y pointing down, as the tracker reports them).
//
// It keeps a bounded, evenly spaced selection of frames (every stride-th
// frame; the stride doubles whenever the selection fills), so a recording of
// any length costs the same memory.
#pragma once

#include "Channels.h"
#include "FrameSink.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tavrel::cli {

class GazePlot : public FrameSink {
public:
    // channels: the recording's channel list; the plot uses left_x, left_y,
    // right_x and right_y among them. max_points: frames kept at least (at
    // most twice as many).
    GazePlot(const std::vector<Channel>& channels, uint64_t period_ms, size_t max_points = 1500);

    // Whether the list holds any of the four gaze channels.
    static bool can_plot(const std::vector<Channel>& channels);

    void frames(const double* data, size_t count, uint64_t first_frame) override;

    // The whole SVG document; title and subtitle are plain text.
    std::string svg(const std::string& title, const std::string& subtitle) const;

    size_t points_kept() const { return points.size(); }
    uint64_t stride() const { return keep_every; }

private:
    struct Point {
        uint64_t frame;
        std::array<double, 4> value;  // left x, left y, right x, right y; NaN when absent
    };

    void thin_out();

    size_t width;                  // channels per frame
    std::array<int, 4> column;     // position of each gaze channel in a frame, or -1
    bool normalised;               // every gaze channel is raw (offset 0, scale 1)
    uint64_t period_ms;
    size_t max_points;
    uint64_t keep_every = 1;
    uint64_t last_frame = 0;
    bool any_frame = false;
    std::vector<Point> points;
};

// Escapes the five XML special characters.
std::string xml_escaped(const std::string& text);

// Round tick values covering [low, high] (about `target` of them).
std::vector<double> nice_ticks(double low, double high, int target);

}  // namespace tavrel::cli
