// What a simulated pair of eyes does: fixations and saccades across the
// display area, slowly varying pupils, blinks, eye openness, and a TTL-like
// external signal. Deterministic for a seed: the content depends only on the
// seed and on the time steps it is advanced by, never on the wall clock.
//
// Threads: none of its own; one owner at a time (a tracker's stream thread
// under the tracker's lock, or a test). No locks.
#pragma once

#include "tobii_research_sim.h"
#include "tobii_research_streams.h"

#include <cstdint>
#include <vector>

namespace tobii_sim::detail {

// splitmix64: small, fast and of good quality; the same numbers on every
// platform (unlike the standard distributions).
class Random {
public:
    explicit Random(uint64_t seed) : state_(seed) {}
    uint64_t next();
    double uniform();                       // [0, 1)
    double uniform(double lo, double hi);   // [lo, hi)
    double normal();                        // mean 0, deviation 1

private:
    uint64_t state_;
};

// Mixes a world seed and a tracker index into the seed of that tracker.
uint64_t tracker_seed(uint64_t world_seed, std::size_t tracker_index);

// The calibration record a tracker with this seed starts with: a header
// "SIMCAL", a version byte and the point count, then for each eye (left,
// right) and each point of a 3 x 3 grid the target and the offset measured
// there (x, y, dx, dy as little-endian 32-bit floats, display-area units).
std::vector<uint8_t> calibration_record(uint64_t seed);

// Whether bytes are laid out as such a record (of any tracker, any point
// count): what a tracker accepts as calibration data. A real tracker refuses
// data it did not produce in the same way.
bool is_calibration_record(const uint8_t* data, std::size_t size);

// The quality of the gaze a model gives (a tracker's "precision_deg",
// "data_loss" and "blinks_per_minute"), and how long its fixations last
// (uniformly between the two; tests lengthen them to model a fixation task).
struct GazeQualitySettings {
    double precision_deg = kDefaultPrecisionDeg;
    double data_loss = 0.0;
    double blinks_per_minute = kDefaultBlinksPerMinute;
    double fixation_min_s = 0.15;
    double fixation_max_s = 0.6;
};

// The settings a tracker's configuration gives.
GazeQualitySettings quality_of(const TrackerConfig& config);

class GazeModel {
public:
    explicit GazeModel(uint64_t seed, const GazeQualitySettings& quality = GazeQualitySettings{});

    // Moves the eyes on by dt seconds.
    void advance(double dt);
    // Fills everything but the time stamps for the current instant.
    void fill(TobiiResearchGazeData& gaze) const;
    void fill(TobiiResearchEyeOpennessData& openness) const;

    // Measurement noise as a multiple of the normal one (modes differ in it).
    void set_noise_scale(double scale) { noise_scale_ = scale; }
    bool blinking() const { return closure() > kInvalidClosure; }
    // This packet's gaze is marked invalid at random (the data loss).
    bool lost() const { return lost_; }
    double time() const { return t_; }

private:
    static constexpr double kInvalidClosure = 0.5;  // the lids hide the pupil from here on
    // A step replays at most this many seconds of fixations and blinks, and
    // plans at most this many of each (a fixation lasts at least 0.15 s, the
    // pause between blinks at least 2 s).
    static constexpr double kMaxCatchUp = 10.0;
    static constexpr int kMaxPlansPerStep = 100;

    void catch_up();
    void plan_fixation();
    void plan_blink();
    double closure() const;  // 0 open .. 1 shut
    void fill_eye(TobiiResearchEyeData& eye, double side) const;
    void noisy_gaze_point(double x, double y, double ox, double oy, double oz, double nx, double ny, double& gx,
                          double& gy) const;
    double pupil(double side) const;

    Random random_;
    GazeQualitySettings quality_;
    double t_ = 0.0;
    double noise_scale_ = 1.0;
    // gaze: a saccade from from_ to to_ starts at saccade_start_ and lasts
    // saccade_duration_; the fixation on to_ then lasts until next_saccade_.
    double from_x_ = 0.5, from_y_ = 0.5, to_x_ = 0.5, to_y_ = 0.5;
    double saccade_start_ = 0.0, saccade_duration_ = 0.0, next_saccade_ = 0.0;
    double x_ = 0.5, y_ = 0.5;  // gaze point now, noise-free
    // per-sample noise drawn at advance so that fill stays const
    double noise_[8] = {};
    bool lost_ = false;
    // pupils and eyes
    double pupil_base_ = 4.0, pupil_phase1_ = 0.0, pupil_phase2_ = 0.0;
    double openness_base_ = 11.0;
    // blinks
    double blink_start_ = 0.0, blink_duration_ = 0.0;
};

// An 8-bit TTL-like trigger line: low (0) for a while, then a short pulse
// carrying a code 1..255, then low again.
class ExternalSignalModel {
public:
    explicit ExternalSignalModel(uint64_t seed);
    // Moves on by dt seconds; true when the value changed.
    bool advance(double dt);
    uint32_t value() const { return value_; }

private:
    void plan_next();

    Random random_;
    double t_ = 0.0;
    double next_change_ = 0.0;
    uint32_t value_ = 0;
};

}  // namespace tobii_sim::detail
