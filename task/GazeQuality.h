// GazeQuality: the data quality of the current run's gaze, per eye, measured
// on every gaze packet: data loss, precision as RMS-S2S and as STD (in degrees
// of visual angle and in display-area units), and the eye's mean distance
// from the tracker.
//
// Precision is measured per window of 200 ms of packets (by their system time
// stamps) and reported as the median over the windows, so that the few
// windows holding a saccade or the edge of a blink do not dominate it (see
// the README). A gaze direction is the gaze point minus the gaze origin, both
// in user coordinates; an angle between two directions is taken from the
// chord between the unit vectors (exact to 1e-7 at the angles of noise).
// RMS-S2S pairs successive packets only when both hold a valid direction, so
// a blink or a lost packet never enters the precision.
//
// Threads:
// - take: the gaze stream's SDK callback thread (the SDK calls one stream's
//   callbacks one at a time). No lock, no allocation, no throwing, no wait.
// - begin_run, end_run, report: the host thread (never concurrently with
//   itself).
// No locks. The SDK thread alone writes the measurement; it restarts it when
// it sees that the host began a new run (`wanted_epoch_`, release/acquire),
// and publishes its counters as relaxed atomics and each finished window
// result into `windows_` before raising `windows_published_` (release). The
// host reads a run's figures only once the SDK thread published that run's
// epoch (`published_epoch_`). The valid-packet count is stored with release
// and read first (acquire), so it never exceeds the packet count read. A
// window result, once published, is not written again until the host begins
// another run, which orders it after the read.
#pragma once

#include "tobii_research_streams.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

class GazeQuality {
public:
    // The length of a precision window, by the packets' system time stamps.
    static constexpr int64_t kWindowUs = 200000;
    // Window results kept for the median: one hour of windows. Later windows
    // still count in the packets, data loss and distance, but the median is
    // that of the first hour (column kWindows says how many it covers).
    static constexpr size_t kMaxWindows = 18000;

    // The columns of report(), one row per eye (left, right).
    enum Column {
        kPackets,         // gaze packets of the run
        kValidPackets,    // of them, with a valid gaze point
        kDataLoss,        // share of packets without a valid gaze point, 0..1
        kRmsS2SDeg,       // precision, RMS of sample-to-sample angles, degrees
        kStdDeg,          // precision, standard deviation of the directions, degrees
        kRmsS2SDisplay,   // the same two on the display area (display-area units)
        kStdDisplay,
        kDistanceMm,      // mean distance of the eye from the tracker, mm (finished windows)
        kWindows,         // windows in the medians
        kColumns
    };
    static constexpr size_t kEyes = 2;

    GazeQuality() = default;
    GazeQuality(const GazeQuality&) = delete;
    GazeQuality& operator=(const GazeQuality&) = delete;

    // Host: a new run; the next packet starts the measurement afresh. The
    // first call allocates the window store.
    void begin_run();
    // Host: packets no longer count; the figures stay readable.
    void end_run() noexcept;
    // SDK thread: one gaze packet.
    void take(const TobiiResearchGazeData& packet) noexcept;
    // Host: kEyes x kColumns figures in column order (left eye first in each
    // column); NaN where a figure is undefined (no packet, no valid pair, no
    // finished window).
    std::vector<double> report() const;

private:
    // The measures of one window per eye, and the running sums behind them.
    enum Measure { kS2SDeg, kStdDegM, kS2SDisplayM, kStdDisplayM, kMeasures };
    struct WindowResult {
        float value[kEyes][kMeasures];
    };
    struct EyeWindow {
        double chord_sq = 0.0;    // sum of squared chords between successive directions
        uint32_t pairs = 0;
        double dir_sum[3] = {};   // sum of unit directions
        uint32_t dirs = 0;
        double origin_sum[3] = {};  // sum of the gaze origins of those directions
        double step_sq = 0.0;     // sum of squared display-area steps
        uint32_t steps = 0;
        double shift[2] = {};     // the window's first display point
        double point_sum[2] = {}; // sums of display points minus shift
        double point_sq = 0.0;    // sum of their squared lengths
        uint32_t points = 0;
    };
    // What one eye carries from packet to packet.
    struct EyeTrail {
        bool has_dir = false;
        double dir[3] = {};
        bool has_point = false;
        double point[2] = {};
    };

    void restart(uint32_t epoch) noexcept;
    void take_eye(size_t eye, const TobiiResearchEyeData& data) noexcept;
    void close_window() noexcept;
    static void measure(const EyeWindow& w, float out[kMeasures]) noexcept;

    // Host side.
    uint32_t epoch_host_ = 0;
    std::unique_ptr<WindowResult[]> windows_;
    std::atomic<uint32_t> wanted_epoch_{0};
    std::atomic<bool> active_{false};

    // SDK thread side.
    uint32_t epoch_ = 0;
    bool window_open_ = false;
    int64_t window_start_us_ = 0;
    size_t windows_closed_ = 0;
    EyeWindow window_[kEyes];
    EyeTrail trail_[kEyes];
    uint64_t packets_local_[kEyes] = {};
    uint64_t valid_local_[kEyes] = {};
    double distance_local_[kEyes] = {};    // sum over windows of n x the distance of the mean origin
    uint64_t distances_local_[kEyes] = {};  // the n

    // Published by the SDK thread for the host.
    std::atomic<uint32_t> published_epoch_{0};
    std::atomic<uint64_t> packets_[kEyes] = {};
    std::atomic<uint64_t> valid_[kEyes] = {};
    std::atomic<double> distance_mm_[kEyes] = {};  // NaN before the first finished window
    std::atomic<size_t> windows_published_{0};
};
