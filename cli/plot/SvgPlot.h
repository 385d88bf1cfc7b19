// GazePlot: a picture of a recording, written as SVG. Panels over time show
// the horizontal and the vertical gaze position of both eyes, and, when they
// were recorded, the pupil diameters, the eye openness and the external
// signal; the last panel maps the gaze positions onto the display area. The
// vertical position is drawn with the top of the display at the top, in its
// panel over time as on the display area.
//
// Messages from the experiment show as ticks along the bottom of every panel
// over time, at their time (one per pixel column at most).
//
// A recording with more frames than the panels have pixel columns is drawn as
// a band from the lowest to the highest value of each column; a column with a
// lost sample (a blink) stays empty, so blinks show as gaps. The display area
// shows many samples as a density (darker: more samples) and few as dots.
//
// Memory is bounded whatever the length of the recording: the bands keep the
// minimum and maximum per stretch of frames (stretches double in length when
// the list fills), and the map keeps an evenly spaced selection of frames
// (every stride-th frame; the stride doubles whenever the selection fills).
#pragma once

#include "recording/Channels.h"
#include "recording/FrameSink.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace tavrel::cli {

class GazePlot : public FrameSink {
public:
    // The channels drawn, in the order of the values in a frame of the plot.
    enum Series { LeftX, LeftY, RightX, RightY, LeftPupil, RightPupil, LeftOpenness, RightOpenness, ExternalSignal };
    static constexpr int kSeriesCount = 9;

    // channels: the recording's channel list; the plot draws those of the
    // Series among them. max_points: frames (and stretches) kept at least (at
    // most twice as many).
    GazePlot(const std::vector<Channel>& channels, uint64_t period_ms, size_t max_points = 1500);

    // Whether the list holds any channel the plot draws (gaze, pupil,
    // openness, external signal); the display-area map needs gaze positions.
    static bool can_plot(const std::vector<Channel>& channels);

    void frames(const double* data, size_t count, uint64_t first_frame) override;
    // The times of the messages, in seconds after frame 0; those outside the
    // recording are not drawn.
    void mark_messages(std::vector<double> seconds) { message_seconds = std::move(seconds); }

    // The whole SVG document; title and subtitle are plain text (any bytes:
    // what XML cannot carry is replaced).
    std::string svg(const std::string& title, const std::string& subtitle) const;

    size_t points_kept() const { return points.size(); }
    uint64_t stride() const { return keep_every; }

    using Values = std::array<double, kSeriesCount>;  // NaN when absent or lost

    // The lowest and highest value of a series over some frames, and whether
    // a sample was lost among them (empty: no value).
    struct Extent {
        double low, high;
        bool lost;
        bool empty() const { return !(low <= high); }
    };

private:
    // The extents of every series over frames index * span .. (index + 1) * span - 1.
    struct Stretch {
        uint64_t index;
        std::array<Extent, kSeriesCount> extent;
    };
    struct Point {
        uint64_t frame;
        Values value;
    };

    void keep_point(uint64_t frame, const Values& values);
    void add_to_stretch(uint64_t frame, const Values& values);
    void thin_out();
    void merge_stretches();

    size_t width;                            // channels per frame
    std::array<int, kSeriesCount> column;    // position of each series in a frame, or -1
    std::array<bool, kSeriesCount> raw;      // the series is unscaled (offset 0, scale 1)
    uint64_t period_ms;
    size_t max_points;
    uint64_t keep_every = 1;
    uint64_t span = 1;                       // frames per stretch
    uint64_t last_frame = 0;
    bool any_frame = false;
    std::vector<Point> points;
    std::vector<Stretch> stretches;
    std::vector<double> message_seconds;
};

// Round tick values covering [low, high] (about `target` of them).
std::vector<double> nice_ticks(double low, double high, int target);

}  // namespace tavrel::cli
