// The test control of tobii_research_sim.h over the simulated world.
#include "tobii_research_sim.h"

#include "config.h"
#include "functions.h"
#include "world.h"

#include <algorithm>
#include <stdexcept>

namespace tobii_sim {
namespace {

using detail::World;

// Turns an unknown name into std::invalid_argument for the public control functions, which take
// function names as strings.
detail::Fn function_or_throw(const std::string& name) {
    const auto fn = detail::function_by_name(name);
    if (!fn) throw std::invalid_argument("tobii_sim: unknown SDK function \"" + name + "\"");
    return *fn;
}

}  // namespace

// Validates before installing, so a bad configuration throws and leaves the current world
// untouched.
void configure(const SimConfig& config) {
    const std::string error = detail::validate(config);
    if (!error.empty()) throw std::invalid_argument("tobii_sim::configure: " + error);
    World::instance().install(config);
}

// Installs whatever parse_sim_value left in config even on failure, which is then an empty world
// with no tracker. error, which may be null, receives "" on success and the reason otherwise.
bool configure_json(const std::string& json_or_path, std::string* error) {
    SimConfig config;
    std::string reason;
    const bool ok = detail::parse_sim_value(json_or_path, config, reason);
    World::instance().install(config);
    if (error != nullptr) *error = reason;
    return ok;
}

// Turns manual system time off and automatic streams on, then reinstalls the world from the
// environment.
void reset() {
    World& world = World::instance();
    detail::set_manual_system_time(false, 0);
    world.set_automatic(true);
    world.install_from_environment();
}

void set_automatic_streams(bool on) { World::instance().set_automatic(on); }

void set_manual_system_time(bool on, int64_t time_stamp_us) { detail::set_manual_system_time(on, time_stamp_us); }

void set_system_clock_drift_ppm(double ppm) {
    const std::string error = detail::drift_error(ppm);
    if (!error.empty()) throw std::invalid_argument("tobii_sim::set_system_clock_drift_ppm: " + error);
    detail::set_system_clock_drift(ppm, true);
}

size_t deliver_gaze(size_t tracker, const TobiiResearchGazeData& packet) {
    return World::instance().tracker(tracker).deliver(packet);
}

size_t deliver_eye_openness(size_t tracker, const TobiiResearchEyeOpennessData& packet) {
    return World::instance().tracker(tracker).deliver(packet);
}

size_t deliver_external_signal(size_t tracker, const TobiiResearchExternalSignalData& packet) {
    return World::instance().tracker(tracker).deliver(packet);
}

// Checks run in this order: the function must suit the target (a single tracker when tracker >=
// 0), the status must lie in 0..kMaxFaultStatus, and tracker must be -1 or an index.
// function_or_throw then finds the name, because fault_target_error already did. -1 sets the fault
// world-wide, and an index sets it on that tracker.
void set_failure(const std::string& function, int status, int tracker) {
    const std::string error = detail::fault_target_error(function, tracker >= 0);
    if (!error.empty()) throw std::invalid_argument("tobii_sim::set_failure: " + error);
    if (status < 0 || status > detail::kMaxFaultStatus) {
        throw std::invalid_argument("tobii_sim::set_failure: status " + std::to_string(status) + " is outside 0..1023");
    }
    if (tracker < -1) throw std::invalid_argument("tobii_sim::set_failure: tracker must be -1 (all) or an index");
    const detail::Fn fn = function_or_throw(function);
    World& world = World::instance();
    if (tracker == -1) {
        world.set_fault(fn, status);
    } else {
        world.tracker(static_cast<size_t>(tracker)).set_fault(fn, status);
    }
}

void clear_failures() { World::instance().clear_faults(); }

void set_first_search_finds_none(bool on) { World::instance().set_first_search_finds_none(on); }

void disconnect(size_t tracker) { World::instance().tracker(tracker).lose_connection(); }

void restore_connection(size_t tracker) { World::instance().tracker(tracker).restore_connection(); }

void disconnect_for_good(size_t tracker) { World::instance().tracker(tracker).disconnect(); }

bool connected(size_t tracker) { return World::instance().tracker(tracker).connected(); }

size_t deliver_notification(size_t tracker, const TobiiResearchNotification& notification) {
    return World::instance().tracker(tracker).deliver(notification);
}

size_t deliver_stream_error(size_t tracker, TobiiResearchStreamError error, TobiiResearchStreamErrorSource source,
                            const std::string& message) {
    return World::instance().tracker(tracker).deliver_stream_error(error, source, message);
}

bool licensed(size_t tracker) { return World::instance().tracker(tracker).licensed(); }

float current_gaze_output_frequency(size_t tracker) { return World::instance().tracker(tracker).state().frequency; }

std::string current_eye_tracking_mode(size_t tracker) { return World::instance().tracker(tracker).state().mode; }

std::vector<uint8_t> calibration_data(size_t tracker) {
    return World::instance().tracker(tracker).state().calibration;
}

// Recomputes a tracker's starting calibration from the world seed and the tracker's index alone,
// without consulting the installed world.
std::vector<uint8_t> initial_calibration_data(uint64_t world_seed, size_t tracker) {
    return detail::calibration_record(detail::tracker_seed(world_seed, tracker));
}

// Builds a record around payload: an eight-byte header whose last byte is the point count, then
// the payload zero-padded to 32 bytes per point. Example: 40 bytes give (40 + 31) / 32 = 2 points
// and a record of 8 + 64 = 72 bytes, the last 24 of them zero. An empty payload still gives one
// point and a 40-byte record.
std::vector<uint8_t> calibration_record_with(const std::vector<uint8_t>& payload) {
    constexpr std::size_t kHeader = 8, kBytesPerPoint = 32;
    // Only the first eight bytes of this record are kept as the header; its last header byte is
    // overwritten with the point count.
    std::vector<uint8_t> record = detail::calibration_record(0);
    const std::size_t points = std::max<std::size_t>(1, (payload.size() + kBytesPerPoint - 1) / kBytesPerPoint);
    record.resize(kHeader);
    record[kHeader - 1] = static_cast<uint8_t>(points);
    record.insert(record.end(), payload.begin(), payload.end());
    record.resize(kHeader + points * kBytesPerPoint, 0);
    return record;
}

size_t subscriptions(size_t tracker, Stream stream) { return World::instance().tracker(tracker).subscriptions(stream); }

size_t total_subscriptions() { return World::instance().total_subscriptions(); }

size_t calls(const std::string& function) { return World::instance().calls(function_or_throw(function)); }

size_t outstanding_allocations() { return World::instance().allocations().outstanding(); }

void reset_counters() { World::instance().reset_calls(); }

void record_calls(bool on) { World::instance().set_recording(on); }

// Turns the recorded call sequence into exported names, keeping the recorded order.
std::vector<std::string> recorded_calls() {
    std::vector<std::string> names;
    for (detail::Fn fn : World::instance().recorded()) names.push_back(detail::function_name(fn));
    return names;
}

}  // namespace tobii_sim
