#include "gaze_model.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace tobii_sim::detail {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Display area in user coordinates (mm): 527 x 296 mm, centred in front of
// the user, 650 mm from the eyes.
constexpr double kDisplayWidth = 527.0, kDisplayHeight = 296.0, kDisplayTop = 320.0, kDisplayZ = 0.0;
constexpr double kEyeZ = 650.0, kEyeY = 175.0, kHalfInterocular = 31.5;

double clamp01(double v) { return std::min(1.0, std::max(0.0, v)); }

// The 1.x records also place the gaze origin in the track box (normalised);
// the 2.x records have no such field.
void set_track_box_position([[maybe_unused]] TobiiResearchGazeOrigin& origin, [[maybe_unused]] double x,
                            [[maybe_unused]] double y, [[maybe_unused]] double z) {
#if defined(TAVREL_SDK_MAJOR) && TAVREL_SDK_MAJOR == 1
    origin.position_in_track_box_coordinates = {static_cast<float>(x), static_cast<float>(y), static_cast<float>(z)};
#endif
}

// Minimum-jerk profile: how far along a saccade the eye is at s in [0, 1].
double saccade_profile(double s) { return s * s * s * (10.0 - 15.0 * s + 6.0 * s * s); }

}  // namespace

uint64_t Random::next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

double Random::uniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }

double Random::uniform(double lo, double hi) { return lo + (hi - lo) * uniform(); }

double Random::normal() {
    const double u1 = 1.0 - uniform();  // (0, 1]
    const double u2 = uniform();
    return std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * kPi * u2);
}

uint64_t tracker_seed(uint64_t world_seed, std::size_t tracker_index) {
    Random mix(world_seed ^ (0xD1B54A32D192ED03ULL * (tracker_index + 1)));
    return mix.next();
}

namespace {

void append_float(std::vector<uint8_t>& out, double value) {
    const float f = static_cast<float>(value);
    uint32_t bits = 0;
    std::memcpy(&bits, &f, sizeof bits);
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<uint8_t>(bits >> shift));
}

}  // namespace

std::vector<uint8_t> calibration_record(uint64_t seed) {
    constexpr int kGrid = 3;
    Random random(seed ^ 0xCA11B4A7E0000000ULL);
    std::vector<uint8_t> out = {'S', 'I', 'M', 'C', 'A', 'L', 1, kGrid * kGrid};
    for (int eye = 0; eye < 2; ++eye) {
        // Each eye has a small systematic error of its own, plus a little per point.
        const double bias_x = random.uniform(-0.02, 0.02), bias_y = random.uniform(-0.02, 0.02);
        for (int row = 0; row < kGrid; ++row) {
            for (int col = 0; col < kGrid; ++col) {
                append_float(out, 0.1 + 0.4 * col);
                append_float(out, 0.1 + 0.4 * row);
                append_float(out, bias_x + 0.005 * random.normal());
                append_float(out, bias_y + 0.005 * random.normal());
            }
        }
    }
    return out;
}

bool is_calibration_record(const uint8_t* data, std::size_t size) {
    static const uint8_t kHeader[] = {'S', 'I', 'M', 'C', 'A', 'L', 1};
    constexpr std::size_t kHeaderSize = sizeof kHeader + 1;  // and the point count
    constexpr std::size_t kBytesPerPoint = 2 * 4 * 4;        // two eyes, four floats each
    if (data == nullptr || size < kHeaderSize || std::memcmp(data, kHeader, sizeof kHeader) != 0) return false;
    const std::size_t points = data[sizeof kHeader];
    return points > 0 && size == kHeaderSize + points * kBytesPerPoint;
}

GazeQualitySettings quality_of(const TrackerConfig& config) {
    GazeQualitySettings quality;
    quality.precision_deg = config.precision_deg;
    quality.data_loss = config.data_loss;
    quality.blinks_per_minute = config.blinks_per_minute;
    return quality;
}

GazeModel::GazeModel(uint64_t seed, const GazeQualitySettings& quality) : random_(seed), quality_(quality) {
    pupil_base_ = random_.uniform(3.9, 4.1);
    pupil_phase1_ = random_.uniform(0.0, 2.0 * kPi);
    pupil_phase2_ = random_.uniform(0.0, 2.0 * kPi);
    openness_base_ = random_.uniform(10.5, 12.0);
    to_x_ = x_ = random_.uniform(0.3, 0.7);
    to_y_ = y_ = random_.uniform(0.3, 0.7);
    next_saccade_ = random_.uniform(quality_.fixation_min_s, quality_.fixation_max_s);
    blink_start_ = random_.uniform(1.0, 4.0);
    blink_duration_ = random_.uniform(0.1, 0.3);
    if (!(quality_.blinks_per_minute > 0.0)) blink_start_ = std::numeric_limits<double>::infinity();
}

void GazeModel::plan_fixation() {
    from_x_ = x_;
    from_y_ = y_;
    to_x_ = random_.uniform(0.05, 0.95);
    to_y_ = random_.uniform(0.05, 0.95);
    const double amplitude = std::hypot(to_x_ - from_x_, to_y_ - from_y_);
    saccade_start_ = next_saccade_;
    saccade_duration_ = 0.02 + 0.06 * amplitude;
    next_saccade_ = saccade_start_ + saccade_duration_ + random_.uniform(quality_.fixation_min_s, quality_.fixation_max_s);
}

// The pause between two blinks lasts 0.5 to 1.5 times its mean, which with a
// blink's mean 0.2 s gives the blinks per minute (2 to 6 s by default).
void GazeModel::plan_blink() {
    const double mean_pause = 60.0 / quality_.blinks_per_minute - 0.2;
    blink_start_ = blink_start_ + blink_duration_ + random_.uniform(0.5 * mean_pause, 1.5 * mean_pause);
    blink_duration_ = random_.uniform(0.1, 0.3);
}

void GazeModel::advance(double dt) {
    t_ += std::max(0.0, dt);
    catch_up();
    const double s = saccade_duration_ > 0.0 ? clamp01((t_ - saccade_start_) / saccade_duration_) : 1.0;
    const double p = saccade_profile(s);
    x_ = from_x_ + (to_x_ - from_x_) * p;
    y_ = from_y_ + (to_y_ - from_y_) * p;
    for (double& n : noise_) n = random_.normal();
    lost_ = quality_.data_loss > 0.0 && random_.uniform() < quality_.data_loss;
}

// Plans the fixations and blinks that fell due. After a long jump (a stream
// that stalled, a very low frequency) only the last kMaxCatchUp seconds are
// replayed: the rest is skipped, so the work per step stays bounded however
// far time moved (and ends even where a step no longer changes a large t_).
void GazeModel::catch_up() {
    if (t_ - next_saccade_ > kMaxCatchUp) next_saccade_ = t_ - kMaxCatchUp;
    if (t_ - (blink_start_ + blink_duration_) > kMaxCatchUp) blink_start_ = t_ - kMaxCatchUp - blink_duration_;
    for (int i = 0; i < kMaxPlansPerStep && t_ >= next_saccade_; ++i) plan_fixation();
    for (int i = 0; i < kMaxPlansPerStep && t_ >= blink_start_ + blink_duration_; ++i) plan_blink();
}

double GazeModel::closure() const {
    if (t_ < blink_start_ || t_ >= blink_start_ + blink_duration_) return 0.0;
    return std::sin(kPi * (t_ - blink_start_) / blink_duration_);
}

double GazeModel::pupil(double side) const {
    const double slow = 0.55 * std::sin(2.0 * kPi * t_ / 11.0 + pupil_phase1_);
    const double fast = 0.25 * std::sin(2.0 * kPi * t_ / 3.7 + pupil_phase2_);
    return std::min(5.0, std::max(3.0, pupil_base_ + slow + fast + 0.03 * side));
}

// side: -1 left eye, +1 right eye.
void GazeModel::fill_eye(TobiiResearchEyeData& eye, double side) const {
    const int k = side < 0 ? 0 : 4;
    const double sway = 4.0 * std::sin(2.0 * kPi * t_ / 5.3);
    const double ox = side * kHalfInterocular + sway, oy = kEyeY + 0.5 * sway, oz = kEyeZ + 2.0 * sway;
    if (blinking() || lost_) {
        eye.gaze_point = {{kNaN, kNaN}, {kNaN, kNaN, kNaN}, TOBII_RESEARCH_VALIDITY_INVALID};
        eye.pupil_data = {kNaN, TOBII_RESEARCH_VALIDITY_INVALID};
        eye.gaze_origin.position_in_user_coordinates = {kNaN, kNaN, kNaN};
        set_track_box_position(eye.gaze_origin, kNaN, kNaN, kNaN);
        eye.gaze_origin.validity = TOBII_RESEARCH_VALIDITY_INVALID;
        return;
    }
    double gx = 0.0, gy = 0.0;
    noisy_gaze_point(x_ + 0.004 * side, y_, ox, oy, oz, noise_[k], noise_[k + 1], gx, gy);
    gx = clamp01(gx);
    gy = clamp01(gy);
    eye.gaze_point.position_on_display_area = {static_cast<float>(gx), static_cast<float>(gy)};
    eye.gaze_point.position_in_user_coordinates = {static_cast<float>((gx - 0.5) * kDisplayWidth),
                                                   static_cast<float>(kDisplayTop - gy * kDisplayHeight),
                                                   static_cast<float>(kDisplayZ)};
    eye.gaze_point.validity = TOBII_RESEARCH_VALIDITY_VALID;
    eye.pupil_data = {static_cast<float>(pupil(side) + 0.01 * noise_[k + 2]), TOBII_RESEARCH_VALIDITY_VALID};
    eye.gaze_origin.position_in_user_coordinates = {static_cast<float>(ox), static_cast<float>(oy),
                                                    static_cast<float>(oz)};
    // The track box: 400 mm wide, 300 mm high, 450 to 850 mm from the tracker.
    set_track_box_position(eye.gaze_origin, clamp01(0.5 - ox / 400.0), clamp01(0.5 - (oy - kEyeY) / 300.0),
                           clamp01((oz - 450.0) / 400.0));
    eye.gaze_origin.validity = TOBII_RESEARCH_VALIDITY_VALID;
}

// Where the eye at (ox, oy, oz) looks on the display when it aims at (x, y)
// of the display area give or take the noise: its direction turned by the
// angles nx x sigma and ny x sigma (two independent normal draws) about two
// axes across it. With sigma per axis, successive samples lie 2 x sigma apart
// in RMS (the difference of two draws has sqrt(2) sigma per axis, over two
// axes), so sigma is half the configured RMS-S2S.
void GazeModel::noisy_gaze_point(double x, double y, double ox, double oy, double oz, double nx, double ny,
                                 double& gx, double& gy) const {
    const double sigma = quality_.precision_deg / 2.0 * kPi / 180.0 * noise_scale_;
    const double px = (x - 0.5) * kDisplayWidth, py = kDisplayTop - y * kDisplayHeight, pz = kDisplayZ;
    double ux = px - ox, uy = py - oy, uz = pz - oz;
    const double length = std::sqrt(ux * ux + uy * uy + uz * uz);
    ux /= length;
    uy /= length;
    uz /= length;
    // e1 = u x (0, 1, 0), horizontal; e2 = e1 x u.
    double e1x = -uz, e1z = ux;
    const double e1_length = std::hypot(e1x, e1z);
    e1x /= e1_length;
    e1z /= e1_length;
    const double e2x = -e1z * uy, e2y = e1z * ux - e1x * uz, e2z = e1x * uy;
    const double a = std::tan(sigma * nx), b = std::tan(sigma * ny);
    const double vx = ux + a * e1x + b * e2x, vy = uy + b * e2y, vz = uz + a * e1z + b * e2z;
    const double t = (kDisplayZ - oz) / vz;
    gx = (ox + t * vx) / kDisplayWidth + 0.5;
    gy = (kDisplayTop - (oy + t * vy)) / kDisplayHeight;
}

void GazeModel::fill(TobiiResearchGazeData& gaze) const {
    fill_eye(gaze.left_eye, -1.0);
    fill_eye(gaze.right_eye, 1.0);
}

void GazeModel::fill(TobiiResearchEyeOpennessData& openness) const {
    const double open = 1.0 - closure();
    openness.left_eye_validity = TOBII_RESEARCH_VALIDITY_VALID;
    openness.right_eye_validity = TOBII_RESEARCH_VALIDITY_VALID;
    openness.left_eye_openness_value = static_cast<float>(std::max(0.0, openness_base_ * open + 0.05 * noise_[3]));
    openness.right_eye_openness_value =
        static_cast<float>(std::max(0.0, (openness_base_ + 0.2) * open + 0.05 * noise_[7]));
}

ExternalSignalModel::ExternalSignalModel(uint64_t seed) : random_(seed ^ 0x5DEECE66DULL) { plan_next(); }

void ExternalSignalModel::plan_next() {
    // A pulse is short; the pause between two pulses is long.
    next_change_ = t_ + (value_ == 0 ? random_.uniform(0.5, 2.5) : random_.uniform(0.05, 0.2));
}

bool ExternalSignalModel::advance(double dt) {
    t_ += std::max(0.0, dt);
    if (t_ < next_change_) return false;
    value_ = value_ == 0 ? static_cast<uint32_t>(1 + random_.next() % 255) : 0;
    plan_next();
    return true;
}

}  // namespace tobii_sim::detail
