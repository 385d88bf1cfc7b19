// Tracker samples: one row per gaze packet, at the tracker's own rate, as the
// plug-in hands them over in its "GazePackets" property (and the eye openness
// in "EyeOpennessPackets"), instead of the task's evenly spaced frames.
//
// A row's columns are those of tracker_sample_channels(): the device time
// stamp, then per eye the gaze point on the display area (x, y), in user
// coordinates (gaze_x, gaze_y, gaze_z, mm), its validity, the pupil diameter
// and its validity, the gaze origin in user coordinates (mm) and its
// validity; with eye openness, per eye its value and validity. Each row comes
// with its system time stamp (microseconds), which the writers use as its
// time.
//
// Eye openness goes into the gaze row nearest to it by system time stamp (the
// tracker stamps both streams from the same exposures, so each openness
// packet has a gaze row of its own stamp): one file, one row per sample, as
// the frames have. A gaze row is handed on once no later openness packet can
// be nearer to it; a row that no openness packet is nearest to holds NaN.
//
// Threads: the host's thread only, like every call into the task.
#pragma once

#include "recording/Channels.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

class AITask;

namespace tavrel::cli {

// The stimulus screen, as --screen, --screen-distance and --units give it.
struct ScreenOptions {
    int width_px = 0;   // 0: not given
    int height_px = 0;
    std::optional<double> distance_mm;
    bool pixels = false;  // gaze positions in pixels instead of fractions of the display area

    bool given() const { return width_px > 0 && height_px > 0; }
};

// The tracker's display area ("DisplayArea"): three corners in the user
// coordinate system, mm.
struct DisplayAreaCorners {
    std::array<double, 3> top_left{}, top_right{}, bottom_left{};
    double width_mm() const;   // top left to top right
    double height_mm() const;  // top left to bottom left
};
// nullopt when the plug-in or the tracker cannot say.
std::optional<DisplayAreaCorners> read_display_area(AITask& task);

// "1920x1080" -> 1920, 1080; throws UsageError naming --screen otherwise.
void parse_screen_size(const std::string& text, ScreenOptions& screen);
// Throws UsageError for pixel units without a screen, or a distance that is
// not a positive number of millimetres.
void check_screen_options(const ScreenOptions& screen);
// With pixel units, the gaze position channels scaled to pixels (x by the
// width, y by the height) and so described; others unchanged.
void apply_screen_units(std::vector<Channel>& channels, const ScreenOptions& screen);

// Where tracker samples go: count rows of `width` values each, and each row's
// system time stamp (microseconds).
class SampleSink {
public:
    virtual ~SampleSink() = default;
    virtual void samples(const double* rows, size_t count, const double* system_us) = 0;
    // Called after each read of the task, a few times a second.
    virtual void samples_done() {}
};

// The columns of a tracker sample after its system time stamp.
std::vector<Channel> tracker_sample_channels(bool with_openness);

class TrackerSampleReader {
public:
    // columns: tracker_sample_channels(with_openness), after apply_screen_units
    // (whose scales this applies to the rows).
    TrackerSampleReader(AITask& task, std::vector<Channel> columns, bool with_openness, std::vector<SampleSink*> sinks);

    // Takes the packets the task holds and hands on the rows that are
    // complete; final: after the stop, every row.
    void read(bool final);

    uint64_t rows() const { return rows_out; }

private:
    struct Row {
        double stamp;
        std::vector<double> values;
        double openness_distance;  // from the openness packet it holds, or infinity
    };
    struct Openness {
        double stamp;
        double values[4];  // left value, left validity, right value, right validity
    };
    void take_gaze();
    void take_openness();
    void place_openness(bool final);
    void hand_on(bool final);

    AITask& task;
    std::vector<Channel> columns;
    bool with_openness;
    std::vector<SampleSink*> sinks;
    std::deque<Row> pending;
    std::deque<Openness> openness;  // not yet placed: their gaze rows may still come
    double newest_placed = 0.0;     // stamp of the newest openness packet placed
    bool any_placed = false;
    uint64_t rows_out = 0;
    std::vector<double> out_rows;   // one hand-on's rows
    std::vector<double> out_stamps;
};

}  // namespace tavrel::cli
