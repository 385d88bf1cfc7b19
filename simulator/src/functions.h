// The SDK's functions by name: what the fault table, the call counters and the
// configuration's "fail" objects are keyed by.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>

namespace tobii_sim::detail {

enum class Fn : std::size_t {
    get_sdk_version,
    get_system_time_stamp,
    find_all_eyetrackers,
    free_eyetrackers,
    get_eyetracker,
    get_device_name,
    get_address,
    get_model,
    get_serial_number,
    get_firmware_version,
    get_runtime_version,
    free_string,
    get_capabilities,
    get_all_gaze_output_frequencies,
    free_gaze_output_frequencies,
    get_gaze_output_frequency,
    set_gaze_output_frequency,
    get_all_eye_tracking_modes,
    free_eye_tracking_modes,
    get_eye_tracking_mode,
    set_eye_tracking_mode,
    retrieve_calibration_data,
    free_calibration_data,
    apply_calibration_data,
    subscribe_to_gaze_data,
    unsubscribe_from_gaze_data,
    subscribe_to_eye_openness,
    unsubscribe_from_eye_openness,
    subscribe_to_external_signal_data,
    unsubscribe_from_external_signal_data,
    subscribe_to_notifications,
    unsubscribe_from_notifications,
    subscribe_to_stream_errors,
    unsubscribe_from_stream_errors,
    apply_licenses,
    clear_applied_licenses,
    get_display_area,
};

constexpr std::size_t kFunctionCount = static_cast<std::size_t>(Fn::get_display_area) + 1;

// One status (or counter) per SDK function.
template <class T>
using PerFunction = std::array<T, kFunctionCount>;

constexpr std::size_t index_of(Fn fn) { return static_cast<std::size_t>(fn); }

// The exported name, e.g. "tobii_research_get_model".
const char* function_name(Fn fn);
std::optional<Fn> function_by_name(const std::string& name);

// Only functions that return a status can be made to fail.
bool returns_status(Fn fn);
// Functions that reach one tracker (through a handle or an address) can fail
// for that tracker alone; the library-wide ones only for every tracker.
bool names_a_tracker(Fn fn);

// Checks that a function may be given a fault: "" when it may, else the reason.
std::string fault_target_error(const std::string& name, bool per_tracker);

// Statuses a fault may return: the public codes lie in 1..1023 (a value
// outside the status type's range would be undefined behaviour for a caller).
constexpr int kMaxFaultStatus = 1023;

}  // namespace tobii_sim::detail
