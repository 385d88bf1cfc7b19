#include "GazeQuality.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kDegPerRad = 57.295779513082320876798;

// The angle of a chord between two unit vectors, in degrees.
double chord_to_deg(double chord) { return 2.0 * std::asin(std::min(1.0, chord / 2.0)) * kDegPerRad; }

// The median of the finite values, NaN when there is none.
double median(std::vector<double>& values)
{
    values.erase(std::remove_if(values.begin(), values.end(), [](double v) { return !std::isfinite(v); }),
                 values.end());
    if (values.empty())
        return kNaN;
    const size_t mid = values.size() / 2;
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(mid), values.end());
    const double upper = values[mid];
    if (values.size() % 2 == 1)
        return upper;
    const double lower = *std::max_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(mid));
    return (lower + upper) / 2.0;
}

bool valid(TobiiResearchValidity validity) { return validity == TOBII_RESEARCH_VALIDITY_VALID; }

}  // namespace

void GazeQuality::begin_run()
{
    if (!windows_)
        windows_ = std::make_unique<WindowResult[]>(kMaxWindows);
    ++epoch_host_;
    wanted_epoch_.store(epoch_host_, std::memory_order_release);
    active_.store(true, std::memory_order_release);
}

void GazeQuality::end_run() noexcept { active_.store(false, std::memory_order_release); }

void GazeQuality::restart(uint32_t epoch) noexcept
{
    epoch_ = epoch;
    window_open_ = false;
    windows_closed_ = 0;
    for (size_t eye = 0; eye < kEyes; ++eye) {
        window_[eye] = EyeWindow{};
        trail_[eye] = EyeTrail{};
        packets_local_[eye] = valid_local_[eye] = distances_local_[eye] = 0;
        distance_local_[eye] = 0.0;
        packets_[eye].store(0, std::memory_order_relaxed);
        valid_[eye].store(0, std::memory_order_relaxed);
        distance_mm_[eye].store(kNaN, std::memory_order_relaxed);
    }
    windows_published_.store(0, std::memory_order_relaxed);
    published_epoch_.store(epoch, std::memory_order_release);
}

void GazeQuality::take(const TobiiResearchGazeData& packet) noexcept
{
    if (!active_.load(std::memory_order_acquire))
        return;
    const uint32_t epoch = wanted_epoch_.load(std::memory_order_acquire);
    if (epoch != epoch_)
        restart(epoch);
    const int64_t stamp = packet.system_time_stamp;
    // A stamp before the window (a clock set back) also ends it.
    if (window_open_ && (stamp - window_start_us_ >= kWindowUs || stamp < window_start_us_))
        close_window();
    if (!window_open_) {
        window_open_ = true;
        window_start_us_ = stamp;
    }
    take_eye(0, packet.left_eye);
    take_eye(1, packet.right_eye);
}

void GazeQuality::take_eye(size_t eye, const TobiiResearchEyeData& data) noexcept
{
    EyeWindow& w = window_[eye];
    EyeTrail& trail = trail_[eye];
    packets_[eye].store(++packets_local_[eye], std::memory_order_relaxed);
    const TobiiResearchGazePoint& gaze = data.gaze_point;
    const TobiiResearchNormalizedPoint2D& p = gaze.position_on_display_area;
    // One check for both: a sum with a NaN or an infinity is not finite.
    const bool point_ok = valid(gaze.validity) && std::isfinite(static_cast<double>(p.x) + p.y);
    if (!point_ok) {
        trail.has_dir = trail.has_point = false;
        return;
    }
    // Release: a host that sees this count also sees the packet counted.
    valid_[eye].store(++valid_local_[eye], std::memory_order_release);

    // On the display area.
    const double x = p.x, y = p.y;
    if (trail.has_point) {
        const double dx = x - trail.point[0], dy = y - trail.point[1];
        w.step_sq += dx * dx + dy * dy;
        ++w.steps;
    }
    trail.has_point = true;
    trail.point[0] = x;
    trail.point[1] = y;
    if (w.points == 0) {
        w.shift[0] = x;
        w.shift[1] = y;
    }
    const double sx = x - w.shift[0], sy = y - w.shift[1];
    w.point_sum[0] += sx;
    w.point_sum[1] += sy;
    w.point_sq += sx * sx + sy * sy;
    ++w.points;

    // In user coordinates.
    const TobiiResearchPoint3D& g = gaze.position_in_user_coordinates;
    const TobiiResearchPoint3D& o = data.gaze_origin.position_in_user_coordinates;
    const double ox = o.x, oy = o.y, oz = o.z;
    const double dx = g.x - ox, dy = g.y - oy, dz = g.z - oz;
    const double length = std::sqrt(dx * dx + dy * dy + dz * dz);
    if (!valid(data.gaze_origin.validity) || !(length > 0.0) || !std::isfinite(length + ox + oy + oz)) {
        trail.has_dir = false;
        return;
    }
    w.origin_sum[0] += ox;
    w.origin_sum[1] += oy;
    w.origin_sum[2] += oz;
    const double inverse = 1.0 / length;
    const double ux = dx * inverse, uy = dy * inverse, uz = dz * inverse;
    if (trail.has_dir) {
        const double cx = ux - trail.dir[0], cy = uy - trail.dir[1], cz = uz - trail.dir[2];
        w.chord_sq += cx * cx + cy * cy + cz * cz;
        ++w.pairs;
    }
    trail.has_dir = true;
    trail.dir[0] = ux;
    trail.dir[1] = uy;
    trail.dir[2] = uz;
    w.dir_sum[0] += ux;
    w.dir_sum[1] += uy;
    w.dir_sum[2] += uz;
    ++w.dirs;
}

// Stores the window's results (while there is room) and starts the next
// window's sums; the trails go on, so the first pair of the next window is
// the last packet of this one and the first of the next.
void GazeQuality::close_window() noexcept
{
    window_open_ = false;
    // The eye's distance: per window that of its mean origin (the head
    // moves too little in 200 ms for the mean of the distances to differ),
    // weighted by the window's directions.
    for (size_t eye = 0; eye < kEyes; ++eye) {
        const EyeWindow& w = window_[eye];
        if (w.dirs == 0)
            continue;
        distance_local_[eye] += std::sqrt(w.origin_sum[0] * w.origin_sum[0] + w.origin_sum[1] * w.origin_sum[1] +
                                          w.origin_sum[2] * w.origin_sum[2]);
        distances_local_[eye] += w.dirs;
        distance_mm_[eye].store(distance_local_[eye] / static_cast<double>(distances_local_[eye]),
                                std::memory_order_relaxed);
    }
    if (windows_closed_ < kMaxWindows) {
        WindowResult& result = windows_[windows_closed_];
        for (size_t eye = 0; eye < kEyes; ++eye)
            measure(window_[eye], result.value[eye]);
        windows_published_.store(windows_closed_ + 1, std::memory_order_release);
    }
    ++windows_closed_;
    for (EyeWindow& w : window_)
        w = EyeWindow{};
}

// RMS-S2S needs one pair, STD two directions (points); NaN otherwise.
void GazeQuality::measure(const EyeWindow& w, float out[kMeasures]) noexcept
{
    const double nan = kNaN;
    out[kS2SDeg] = static_cast<float>(w.pairs > 0 ? chord_to_deg(std::sqrt(w.chord_sq / w.pairs)) : nan);
    if (w.dirs >= 2) {
        // Mean squared chord to the mean direction m = s/|s|: (2n - 2|s|)/n.
        const double n = w.dirs;
        const double s = std::sqrt(w.dir_sum[0] * w.dir_sum[0] + w.dir_sum[1] * w.dir_sum[1] +
                                   w.dir_sum[2] * w.dir_sum[2]);
        out[kStdDegM] = static_cast<float>(chord_to_deg(std::sqrt(std::max(0.0, (2.0 * n - 2.0 * s) / n))));
    } else {
        out[kStdDegM] = static_cast<float>(nan);
    }
    out[kS2SDisplayM] = static_cast<float>(w.steps > 0 ? std::sqrt(w.step_sq / w.steps) : nan);
    if (w.points >= 2) {
        const double n = w.points;
        const double mean_sq = (w.point_sum[0] * w.point_sum[0] + w.point_sum[1] * w.point_sum[1]) / n;
        out[kStdDisplayM] = static_cast<float>(std::sqrt(std::max(0.0, (w.point_sq - mean_sq) / n)));
    } else {
        out[kStdDisplayM] = static_cast<float>(nan);
    }
}

std::vector<double> GazeQuality::report() const
{
    std::vector<double> figures(kEyes * kColumns, kNaN);
    const auto put = [&](size_t eye, Column column, double value) { figures[column * kEyes + eye] = value; };
    const bool current = epoch_host_ != 0 && published_epoch_.load(std::memory_order_acquire) == epoch_host_;
    const size_t windows = current ? windows_published_.load(std::memory_order_acquire) : 0;
    std::vector<double> column(windows);
    for (size_t eye = 0; eye < kEyes; ++eye) {
        // Valid packets first: never more of them than packets.
        const uint64_t valid_packets = current ? valid_[eye].load(std::memory_order_acquire) : 0;
        const uint64_t packets = current ? packets_[eye].load(std::memory_order_relaxed) : 0;
        put(eye, kPackets, static_cast<double>(packets));
        put(eye, kValidPackets, static_cast<double>(valid_packets));
        if (packets > 0)
            put(eye, kDataLoss, 1.0 - static_cast<double>(std::min(valid_packets, packets)) / packets);
        if (current)
            put(eye, kDistanceMm, distance_mm_[eye].load(std::memory_order_relaxed));
        put(eye, kWindows, static_cast<double>(windows));
        const Column columns[kMeasures] = {kRmsS2SDeg, kStdDeg, kRmsS2SDisplay, kStdDisplay};
        for (size_t m = 0; m < kMeasures; ++m) {
            column.resize(windows);
            for (size_t i = 0; i < windows; ++i)
                column[i] = windows_[i].value[eye][m];
            put(eye, columns[m], median(column));
        }
    }
    return figures;
}
