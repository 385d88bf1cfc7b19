/*
 * Maps each SDK function of the Fn enumeration to its exported name and back, and classifies which
 * functions may be given a fault and at what scope. kNames is indexed by the enumerator's value,
 * so its order must follow the Fn enumeration exactly. fault_target_error combines the lookup with
 * both classifications; the configuration readers and set_failure use it to vet a function name.
 */
#include "functions.h"

namespace tobii_sim::detail {
namespace {

// One name per enumerator, in enumerator order; function_name and function_by_name both rely on
// that position.
constexpr std::array<const char*, kFunctionCount> kNames = {
    "tobii_research_get_sdk_version",
    "tobii_research_get_system_time_stamp",
    "tobii_research_find_all_eyetrackers",
    "tobii_research_free_eyetrackers",
    "tobii_research_get_eyetracker",
    "tobii_research_get_device_name",
    "tobii_research_get_address",
    "tobii_research_get_model",
    "tobii_research_get_serial_number",
    "tobii_research_get_firmware_version",
    "tobii_research_get_runtime_version",
    "tobii_research_free_string",
    "tobii_research_get_capabilities",
    "tobii_research_get_all_gaze_output_frequencies",
    "tobii_research_free_gaze_output_frequencies",
    "tobii_research_get_gaze_output_frequency",
    "tobii_research_set_gaze_output_frequency",
    "tobii_research_get_all_eye_tracking_modes",
    "tobii_research_free_eye_tracking_modes",
    "tobii_research_get_eye_tracking_mode",
    "tobii_research_set_eye_tracking_mode",
    "tobii_research_retrieve_calibration_data",
    "tobii_research_free_calibration_data",
    "tobii_research_apply_calibration_data",
    "tobii_research_subscribe_to_gaze_data",
    "tobii_research_unsubscribe_from_gaze_data",
    "tobii_research_subscribe_to_eye_openness",
    "tobii_research_unsubscribe_from_eye_openness",
    "tobii_research_subscribe_to_external_signal_data",
    "tobii_research_unsubscribe_from_external_signal_data",
    "tobii_research_subscribe_to_notifications",
    "tobii_research_unsubscribe_from_notifications",
    "tobii_research_subscribe_to_stream_errors",
    "tobii_research_unsubscribe_from_stream_errors",
    "tobii_research_apply_licenses",
    "tobii_research_clear_applied_licenses",
    "tobii_research_get_display_area",
};

}  // namespace

const char* function_name(Fn fn) { return kNames[index_of(fn)]; }

// A linear search over the names that returns the enumerator at the matching position, or nullopt
// when nothing matches exactly.
std::optional<Fn> function_by_name(const std::string& name) {
    for (std::size_t i = 0; i < kFunctionCount; ++i) {
        if (name == kNames[i]) return static_cast<Fn>(i);
    }
    return std::nullopt;
}

bool returns_status(Fn fn) {
    switch (fn) {
        case Fn::free_eyetrackers:
        case Fn::free_string:
        case Fn::free_gaze_output_frequencies:
        case Fn::free_eye_tracking_modes:
        case Fn::free_calibration_data:
            return false;
        default:
            return true;
    }
}

// The three library-wide functions never reach one tracker. The rest defer to returns_status, so
// every free function is false as well.
bool names_a_tracker(Fn fn) {
    switch (fn) {
        case Fn::get_sdk_version:
        case Fn::get_system_time_stamp:
        case Fn::find_all_eyetrackers:
            return false;
        default:
            return returns_status(fn);
    }
}

// Checks run from broadest to narrowest: unknown name, then no status, then, only when
// per_tracker, a function that does not reach one tracker. The first failing check gives the
// message.
std::string fault_target_error(const std::string& name, bool per_tracker) {
    const std::optional<Fn> fn = function_by_name(name);
    if (!fn) return "unknown SDK function \"" + name + "\"";
    if (!returns_status(*fn)) return "\"" + name + "\" returns no status and cannot fail";
    if (per_tracker && !names_a_tracker(*fn)) return "\"" + name + "\" does not reach one tracker; make it fail for all";
    return "";
}

}  // namespace tobii_sim::detail
