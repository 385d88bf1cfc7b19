// The C functions of tobii_research.h over the simulated world.
//
// Every function counts its call, then answers, in this order: 10 for a null
// or unknown handle or a malformed argument; the library-wide fault for the
// function; the tracker's own fault; 203 when the tracker is gone; else the
// device's answer. Nothing thrown leaves a function: an allocation failure
// answers 206, anything else 200.
#include "tobii_research.h"
#include "tobii_research_calibration.h"
#include "tobii_research_eyetracker.h"
#include "tobii_research_streams.h"

#include "version.h"
#include "world.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <new>

namespace {

using namespace tobii_sim::detail;
using tobii_sim::Stream;
using tobii_sim::TrackerConfig;

constexpr TobiiResearchStatus kOk = TOBII_RESEARCH_STATUS_OK;
constexpr TobiiResearchStatus kInvalid = TOBII_RESEARCH_STATUS_INVALID_PARAMETER;

World& world() { return World::instance(); }

// Turns any exception from body into a status, so nothing thrown crosses the C boundary.
// std::bad_alloc answers TOBII_RESEARCH_STATUS_SE_ALLOCATION_FAILED, anything else
// TOBII_RESEARCH_STATUS_SE_INTERNAL. An output the body wrote before throwing is left as it was.
template <class Body>
TobiiResearchStatus guarded(Body body) noexcept {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return TOBII_RESEARCH_STATUS_SE_ALLOCATION_FAILED;
    } catch (...) {
        return TOBII_RESEARCH_STATUS_SE_INTERNAL;
    }
}

// For the free functions, which return nothing.
template <class Body>
void quietly(Body body) noexcept {
    // Free functions have no status to report a failure with, so every exception is swallowed and
    // the call simply returns.
    try {
        body();
    } catch (...) {
    }
}

// Counts the call and finds the tracker it reaches, or the status to answer
// instead (bad handle or arguments, library-wide fault).
TobiiResearchStatus reach(Fn fn, const TobiiResearchEyeTracker* handle, bool arguments_ok, Tracker*& tracker) {
    // The call is counted before anything is checked, so calls with bad handles or arguments still
    // appear in the counts. The handle is resolved first, but a null tracker and bad arguments
    // both give kInvalid, and only then is the world's fault for fn consulted. A kOk result means
    // the caller may go on to the tracker.
    World& w = world();
    w.count(fn);
    tracker = w.resolve(handle);
    if (tracker == nullptr || !arguments_ok) return kInvalid;
    return w.fault(fn);
}

// Registers an allocation that the caller releases with a free function.
template <class T>
T* hand_out(std::unique_ptr<T> owned) {
    // Registration comes before release: if add throws, owned still holds the object and frees it,
    // so nothing leaks and nothing unregistered escapes to the caller.
    world().allocations().add(owned.get());
    return owned.release();
}

// Copies the terminating NUL as well, so "abc" takes 4 bytes, and an empty string still yields a
// one-byte buffer holding just the terminator.
std::unique_ptr<char[]> copy_text(const std::string& text) {
    auto copy = std::make_unique<char[]>(text.size() + 1);
    std::memcpy(copy.get(), text.c_str(), text.size() + 1);
    return copy;
}

// Same order as hand_out: the buffer is registered while the unique_ptr still owns it, so a failed
// registration frees it.
char* hand_out_text(const std::string& text) {
    std::unique_ptr<char[]> copy = copy_text(text);
    world().allocations().add(copy.get());
    return copy.release();
}

// The output is cleared first, so any failure leaves *out null rather than stale. A null out is
// reported as a bad argument through reach. pick chooses which string to copy from the identity or
// the device state, and that copy is registered for tobii_research_free_string.
template <class Pick>
TobiiResearchStatus get_text(Fn fn, TobiiResearchEyeTracker* eyetracker, char** out, Pick pick) {
    return guarded([&] {
        if (out != nullptr) *out = nullptr;
        Tracker* tracker = nullptr;
        const TobiiResearchStatus status = reach(fn, eyetracker, out != nullptr, tracker);
        if (status != kOk) return status;
        return tracker->call(fn, [&](const TrackerConfig& identity, const DeviceState& state) {
            *out = hand_out_text(pick(identity, state));
            return kOk;
        });
    });
}

// A null callback counts as a malformed argument. The typed callback is converted to AnyCallback
// so that one tracker entry point serves every stream. The handle is passed along because
// subscriptions belong to the handle they were made through.
template <class Callback>
TobiiResearchStatus subscribe(Fn fn, Stream stream, TobiiResearchEyeTracker* eyetracker, Callback callback,
                              void* user_data) {
    return guarded([&] {
        Tracker* tracker = nullptr;
        const TobiiResearchStatus status = reach(fn, eyetracker, callback != nullptr, tracker);
        if (status != kOk) return status;
        return tracker->subscribe(fn, stream, eyetracker, reinterpret_cast<AnyCallback>(callback), user_data);
    });
}

// Mirrors subscribe, but takes no user data: the tracker matches on stream, handle and callback. A
// null callback is again rejected before any fault is applied.
template <class Callback>
TobiiResearchStatus unsubscribe(Fn fn, Stream stream, TobiiResearchEyeTracker* eyetracker, Callback callback) {
    return guarded([&] {
        Tracker* tracker = nullptr;
        const TobiiResearchStatus status = reach(fn, eyetracker, callback != nullptr, tracker);
        if (status != kOk) return status;
        return tracker->unsubscribe(fn, stream, eyetracker, reinterpret_cast<AnyCallback>(callback));
    });
}

}  // namespace

// Needs no tracker, so reach is not used. The call is counted, a null output is checked, then the
// library-wide fault applies. The version is written only when the answer is kOk.
TobiiResearchStatus TOBII_RESEARCH_CALL tobii_research_get_sdk_version(TobiiResearchSDKVersion* sdk_version) {
    return guarded([&] {
        world().count(Fn::get_sdk_version);
        if (sdk_version == nullptr) return kInvalid;
        const TobiiResearchStatus status = world().fault(Fn::get_sdk_version);
        if (status == kOk) *sdk_version = reported_sdk_version();
        return status;
    });
}

// Same order as get_sdk_version. The output stays untouched on every non-kOk answer, including the
// injected fault.
TobiiResearchStatus TOBII_RESEARCH_CALL tobii_research_get_system_time_stamp(int64_t* time_stamp_us) {
    return guarded([&] {
        world().count(Fn::get_system_time_stamp);
        if (time_stamp_us == nullptr) return kInvalid;
        const TobiiResearchStatus status = world().fault(Fn::get_system_time_stamp);
        if (status == kOk) *time_stamp_us = system_time_now_us();
        return status;
    });
}

// Needs no handle, so the world's search decides the status. *eyetrackers is cleared before the
// search so that a failure leaves it null.
TobiiResearchStatus TOBII_RESEARCH_CALL tobii_research_find_all_eyetrackers(TobiiResearchEyeTrackers** eyetrackers) {
    return guarded([&] {
        world().count(Fn::find_all_eyetrackers);
        if (eyetrackers == nullptr) return kInvalid;
        *eyetrackers = nullptr;
        std::vector<TobiiResearchEyeTracker*> found;
        const TobiiResearchStatus status = world().search(found);
        if (status != kOk) return status;
        auto list = std::make_unique<TobiiResearchEyeTrackers>();
        std::unique_ptr<TobiiResearchEyeTracker*[]> handles;
        // With no trackers found, the array stays null and the list reports count 0 with a null
        // eyetrackers pointer.
        if (!found.empty()) {
            handles = std::make_unique<TobiiResearchEyeTracker*[]>(found.size());
            std::copy(found.begin(), found.end(), handles.get());
        }
        list->eyetrackers = handles.get();
        list->count = found.size();
        *eyetrackers = hand_out(std::move(list));
        // The array is released only after the list is registered. Had registration thrown, both
        // the list and the array would have been freed by their unique_ptrs.
        handles.release();
        return kOk;
    });
}

// Frees the list only: the handles stay valid.
void TOBII_RESEARCH_CALL tobii_research_free_eyetrackers(TobiiResearchEyeTrackers* eyetrackers) {
    // remove returns false for null, unknown and already-freed pointers, so a double free or a
    // foreign pointer is ignored. The array is deleted before the list that points to it. The
    // handles inside are not touched.
    quietly([&] {
        world().count(Fn::free_eyetrackers);
        if (!world().allocations().remove(eyetrackers)) return;
        delete[] eyetrackers->eyetrackers;
        delete eyetrackers;
    });
}

TobiiResearchStatus TOBII_RESEARCH_CALL tobii_research_get_eyetracker(const char* address,
                                                                      TobiiResearchEyeTracker** eyetracker) {
    // The output is cleared before the checks, so a null address still leaves *eyetracker null.
    // The world opens a fresh handle for the address, and its status is answered directly.
    return guarded([&] {
        world().count(Fn::get_eyetracker);
        if (eyetracker != nullptr) *eyetracker = nullptr;
        if (address == nullptr || eyetracker == nullptr) return kInvalid;
        return world().open(address, *eyetracker);
    });
}

TobiiResearchStatus TOBII_RESEARCH_CALL tobii_research_get_device_name(TobiiResearchEyeTracker* eyetracker,
                                                                       char** device_name) {
    // The device name, like the other identity strings below, is taken from the tracker's
    // TrackerConfig and copied out through get_text.
    return get_text(Fn::get_device_name, eyetracker, device_name,
                    [](const TrackerConfig& c, const DeviceState&) { return c.device_name; });
}

TobiiResearchStatus TOBII_RESEARCH_CALL tobii_research_get_address(TobiiResearchEyeTracker* eyetracker, char** address) {
    return get_text(Fn::get_address, eyetracker, address,
                    [](const TrackerConfig& c, const DeviceState&) { return c.address; });
}

TobiiResearchStatus TOBII_RESEARCH_CALL tobii_research_get_model(TobiiResearchEyeTracker* eyetracker, char** model) {
    return get_text(Fn::get_model, eyetracker, model, [](const TrackerConfig& c, const DeviceState&) { return c.model; });
}

TobiiResearchStatus TOBII_RESEARCH_CALL tobii_research_get_serial_number(TobiiResearchEyeTracker* eyetracker,
                                                                         char** serial_number) {
    return get_text(Fn::get_serial_number, eyetracker, serial_number,
                    [](const TrackerConfig& c, const DeviceState&) { return c.serial_number; });
}

TobiiResearchStatus TOBII_RESEARCH_CALL tobii_research_get_firmware_version(TobiiResearchEyeTracker* eyetracker,
                                                                            char** firmware_version) {
    return get_text(Fn::get_firmware_version, eyetracker, firmware_version,
                    [](const TrackerConfig& c, const DeviceState&) { return c.firmware_version; });
}

TobiiResearchStatus TOBII_RESEARCH_CALL tobii_research_get_runtime_version(TobiiResearchEyeTracker* eyetracker,
                                                                           char** runtime_version) {
    return get_text(Fn::get_runtime_version, eyetracker, runtime_version,
                    [](const TrackerConfig& c, const DeviceState&) { return c.runtime_version; });
}

// delete[] matches the char[] allocation in copy_text. A pointer that remove does not recognise is
// left alone.
void TOBII_RESEARCH_CALL tobii_research_free_string(char* str) {
    quietly([&] {
        world().count(Fn::free_string);
        if (world().allocations().remove(str)) delete[] str;
    });
}

TobiiResearchStatus TOBII_RESEARCH_CALL tobii_research_get_capabilities(TobiiResearchEyeTracker* eyetracker,
                                                                        TobiiResearchCapabilities* capabilities) {
    return guarded([&] {
        Tracker* tracker = nullptr;
        const TobiiResearchStatus status = reach(Fn::get_capabilities, eyetracker, capabilities != nullptr, tracker);
        if (status != kOk) return status;
        // The configured bit set is cast straight to the enumeration type, with no filtering here.
        return tracker->call(Fn::get_capabilities, [&](const TrackerConfig& c, const DeviceState&) {
            // Configured capabilities lie within the bits the enumeration defines.
            *capabilities = static_cast<TobiiResearchCapabilities>(c.capabilities);
            return kOk;
        });
    });
}

// Lists the frequencies from the configuration; the current one comes from
// get_gaze_output_frequency. The output is cleared first so that failures leave it null.
TobiiResearchStatus TOBII_RESEARCH_CALL tobii_research_get_all_gaze_output_frequencies(
    TobiiResearchEyeTracker* eyetracker, TobiiResearchGazeOutputFrequencies** frequencies) {
    return guarded([&] {
        if (frequencies != nullptr) *frequencies = nullptr;
        Tracker* tracker = nullptr;
        const Fn fn = Fn::get_all_gaze_output_frequencies;
        const TobiiResearchStatus status = reach(fn, eyetracker, frequencies != nullptr, tracker);
        if (status != kOk) return status;
        return tracker->call(fn, [&](const TrackerConfig& c, const DeviceState&) {
            const std::vector<float>& listed = c.gaze_output_frequencies;
            auto list = std::make_unique<TobiiResearchGazeOutputFrequencies>();
            std::unique_ptr<float[]> values;
            // An empty configured list gives a null frequencies array with frequency_count 0.
            if (!listed.empty()) {
                values = std::make_unique<float[]>(listed.size());
                std::copy(listed.begin(), listed.end(), values.get());
            }
            list->frequencies = values.get();
            list->frequency_count = listed.size();
            *frequencies = hand_out(std::move(list));
            // As with the tracker list, the values array is released only after the list is
            // registered, so a failed registration frees both.
            values.release();
            return kOk;
        });
    });
}

// Only a registered list is freed: its values array first, then the list itself.
void TOBII_RESEARCH_CALL tobii_research_free_gaze_output_frequencies(TobiiResearchGazeOutputFrequencies* frequencies) {
    quietly([&] {
        world().count(Fn::free_gaze_output_frequencies);
        if (!world().allocations().remove(frequencies)) return;
        delete[] frequencies->frequencies;
        delete frequencies;
    });
}

TobiiResearchStatus TOBII_RESEARCH_CALL tobii_research_get_gaze_output_frequency(TobiiResearchEyeTracker* eyetracker,
                                                                                 float* gaze_output_frequency) {
    return guarded([&] {
        Tracker* tracker = nullptr;
        const Fn fn = Fn::get_gaze_output_frequency;
        const TobiiResearchStatus status = reach(fn, eyetracker, gaze_output_frequency != nullptr, tracker);
        if (status != kOk) return status;
        // Reads the device state's current frequency rather than the configured list.
        return tracker->call(fn, [&](const TrackerConfig&, const DeviceState& state) {
            *gaze_output_frequency = state.frequency;
            return kOk;
        });
    });
}

TobiiResearchStatus TOBII_RESEARCH_CALL tobii_research_set_gaze_output_frequency(TobiiResearchEyeTracker* eyetracker,
                                                                                 float gaze_output_frequency) {
    return guarded([&] {
        Tracker* tracker = nullptr;
        // NaN, infinities, zero and negatives are rejected as bad arguments before any fault: 0.0f
        // or -60.0f answers kInvalid. Whether a positive value such as 33.0f is accepted is left
        // to set_frequency.
        const bool valid = std::isfinite(gaze_output_frequency) && gaze_output_frequency > 0.0f;
        const TobiiResearchStatus status = reach(Fn::set_gaze_output_frequency, eyetracker, valid, tracker);
        if (status != kOk) return status;
        return tracker->set_frequency(gaze_output_frequency);
    });
}

TobiiResearchStatus TOBII_RESEARCH_CALL tobii_research_get_all_eye_tracking_modes(TobiiResearchEyeTracker* eyetracker,
                                                                                  TobiiResearchEyeTrackingModes** modes) {
    return guarded([&] {
        if (modes != nullptr) *modes = nullptr;
        Tracker* tracker = nullptr;
        const Fn fn = Fn::get_all_eye_tracking_modes;
        const TobiiResearchStatus status = reach(fn, eyetracker, modes != nullptr, tracker);
        if (status != kOk) return status;
        // Every mode is copied into its own buffer before anything is registered, so a bad_alloc
        // partway through frees all the copies made so far.
        return tracker->call(fn, [&](const TrackerConfig& c, const DeviceState&) {
            const std::vector<std::string>& listed = c.eye_tracking_modes;
            std::vector<std::unique_ptr<char[]>> texts;
            for (const std::string& mode : listed) texts.push_back(copy_text(mode));
            std::unique_ptr<char*[]> array;
            // When there are no modes, the array stays null and mode_count is 0.
            if (!listed.empty()) array = std::make_unique<char*[]>(listed.size());
            auto list = std::make_unique<TobiiResearchEyeTrackingModes>();
            list->modes = array.get();
            list->mode_count = listed.size();
            *modes = hand_out(std::move(list));
            // Ownership of the copies moves into the array only after the list is registered.
            // release cannot throw, so there is no point at which a string belongs to nobody.
            for (std::size_t i = 0; i < texts.size(); ++i) array[i] = texts[i].release();
            array.release();
            return kOk;
        });
    });
}

void TOBII_RESEARCH_CALL tobii_research_free_eye_tracking_modes(TobiiResearchEyeTrackingModes* modes) {
    quietly([&] {
        world().count(Fn::free_eye_tracking_modes);
        if (!world().allocations().remove(modes)) return;
        // Each string is freed by mode_count, then the pointer array, then the list. This matches
        // how tobii_research_get_all_eye_tracking_modes built the list.
        for (std::size_t i = 0; i < modes->mode_count; ++i) delete[] modes->modes[i];
        delete[] modes->modes;
        delete modes;
    });
}

TobiiResearchStatus TOBII_RESEARCH_CALL tobii_research_get_eye_tracking_mode(TobiiResearchEyeTracker* eyetracker,
                                                                             char** eye_tracking_mode) {
    // Unlike the identity getters, the mode is read from the DeviceState, not the TrackerConfig.
    return get_text(Fn::get_eye_tracking_mode, eyetracker, eye_tracking_mode,
                    [](const TrackerConfig&, const DeviceState& state) { return state.mode; });
}

TobiiResearchStatus TOBII_RESEARCH_CALL tobii_research_set_eye_tracking_mode(TobiiResearchEyeTracker* eyetracker,
                                                                             const char* eye_tracking_mode) {
    return guarded([&] {
        Tracker* tracker = nullptr;
        const TobiiResearchStatus status =
            reach(Fn::set_eye_tracking_mode, eyetracker, eye_tracking_mode != nullptr, tracker);
        if (status != kOk) return status;
        // Only a null mode is rejected here. Any other text, an empty string included, is judged
        // by set_mode.
        return tracker->set_mode(eye_tracking_mode);
    });
}

TobiiResearchStatus TOBII_RESEARCH_CALL tobii_research_retrieve_calibration_data(TobiiResearchEyeTracker* eyetracker,
                                                                                 TobiiResearchCalibrationData** data) {
    return guarded([&] {
        if (data != nullptr) *data = nullptr;
        Tracker* tracker = nullptr;
        const Fn fn = Fn::retrieve_calibration_data;
        const TobiiResearchStatus status = reach(fn, eyetracker, data != nullptr, tracker);
        if (status != kOk) return status;
        return tracker->call(fn, [&](const TrackerConfig&, const DeviceState& state) {
            // An empty calibration gives a record with a null data pointer and size 0.
            const std::vector<uint8_t>& bytes = state.calibration;
            auto record = std::make_unique<TobiiResearchCalibrationData>();
            std::unique_ptr<uint8_t[]> copy;
            if (!bytes.empty()) {
                copy = std::make_unique<uint8_t[]>(bytes.size());
                std::copy(bytes.begin(), bytes.end(), copy.get());
            }
            record->data = copy.get();
            record->size = bytes.size();
            *data = hand_out(std::move(record));
            copy.release();
            return kOk;
        });
    });
}

void TOBII_RESEARCH_CALL tobii_research_free_calibration_data(TobiiResearchCalibrationData* data) {
    quietly([&] {
        world().count(Fn::free_calibration_data);
        if (!world().allocations().remove(data)) return;
        // data is untyped in the record, so it is cast back to uint8_t* before delete[] to match
        // the uint8_t[] allocation.
        delete[] static_cast<uint8_t*>(data->data);
        delete data;
    });
}

TobiiResearchStatus TOBII_RESEARCH_CALL tobii_research_apply_calibration_data(TobiiResearchEyeTracker* eyetracker,
                                                                              const TobiiResearchCalibrationData* data) {
    return guarded([&] {
        Tracker* tracker = nullptr;
        // A null record, null bytes or size 0 answers kInvalid, so a record retrieved while the
        // calibration was empty (null data, size 0) is refused here. data is dereferenced below
        // only after reach has accepted valid.
        const bool valid = data != nullptr && data->data != nullptr && data->size > 0;
        const TobiiResearchStatus status = reach(Fn::apply_calibration_data, eyetracker, valid, tracker);
        if (status != kOk) return status;
        return tracker->apply_calibration(static_cast<const uint8_t*>(data->data), data->size);
    });
}

TobiiResearchStatus TOBII_RESEARCH_CALL tobii_research_subscribe_to_gaze_data(TobiiResearchEyeTracker* eyetracker,
                                                                              tobii_research_gaze_data_callback callback,
                                                                              void* user_data) {
    // Each stream wrapper pairs its own Fn, used for counting and faults, with the Stream it
    // subscribes to.
    return subscribe(Fn::subscribe_to_gaze_data, Stream::Gaze, eyetracker, callback, user_data);
}

TobiiResearchStatus TOBII_RESEARCH_CALL tobii_research_unsubscribe_from_gaze_data(
    TobiiResearchEyeTracker* eyetracker, tobii_research_gaze_data_callback callback) {
    return unsubscribe(Fn::unsubscribe_from_gaze_data, Stream::Gaze, eyetracker, callback);
}

TobiiResearchStatus TOBII_RESEARCH_CALL tobii_research_subscribe_to_eye_openness(
    TobiiResearchEyeTracker* eyetracker, tobii_research_eye_openness_data_callback callback, void* user_data) {
    return subscribe(Fn::subscribe_to_eye_openness, Stream::EyeOpenness, eyetracker, callback, user_data);
}

TobiiResearchStatus TOBII_RESEARCH_CALL tobii_research_unsubscribe_from_eye_openness(
    TobiiResearchEyeTracker* eyetracker, tobii_research_eye_openness_data_callback callback) {
    return unsubscribe(Fn::unsubscribe_from_eye_openness, Stream::EyeOpenness, eyetracker, callback);
}

TobiiResearchStatus TOBII_RESEARCH_CALL tobii_research_subscribe_to_external_signal_data(
    TobiiResearchEyeTracker* eyetracker, tobii_research_external_signal_data_callback callback, void* user_data) {
    return subscribe(Fn::subscribe_to_external_signal_data, Stream::ExternalSignal, eyetracker, callback, user_data);
}

TobiiResearchStatus TOBII_RESEARCH_CALL tobii_research_unsubscribe_from_external_signal_data(
    TobiiResearchEyeTracker* eyetracker, tobii_research_external_signal_data_callback callback) {
    return unsubscribe(Fn::unsubscribe_from_external_signal_data, Stream::ExternalSignal, eyetracker, callback);
}

TobiiResearchStatus TOBII_RESEARCH_CALL tobii_research_subscribe_to_notifications(
    TobiiResearchEyeTracker* eyetracker, tobii_research_notification_callback callback, void* user_data) {
    return subscribe(Fn::subscribe_to_notifications, Stream::Notifications, eyetracker, callback, user_data);
}

TobiiResearchStatus TOBII_RESEARCH_CALL tobii_research_unsubscribe_from_notifications(
    TobiiResearchEyeTracker* eyetracker, tobii_research_notification_callback callback) {
    return unsubscribe(Fn::unsubscribe_from_notifications, Stream::Notifications, eyetracker, callback);
}

TobiiResearchStatus TOBII_RESEARCH_CALL tobii_research_subscribe_to_stream_errors(
    TobiiResearchEyeTracker* eyetracker, tobii_research_stream_error_callback callback, void* user_data) {
    return subscribe(Fn::subscribe_to_stream_errors, Stream::StreamErrors, eyetracker, callback, user_data);
}

TobiiResearchStatus TOBII_RESEARCH_CALL tobii_research_unsubscribe_from_stream_errors(
    TobiiResearchEyeTracker* eyetracker, tobii_research_stream_error_callback callback) {
    return unsubscribe(Fn::unsubscribe_from_stream_errors, Stream::StreamErrors, eyetracker, callback);
}

TobiiResearchStatus TOBII_RESEARCH_CALL tobii_research_apply_licenses(TobiiResearchEyeTracker* eyetracker,
                                                                    const void** license_key,
                                                                    size_t* license_keys_size,
                                                                    TobiiResearchLicenseValidationResult* validation_results,
                                                                    size_t number_of_licenses) {
    return guarded([&] {
        Tracker* tracker = nullptr;
        // The key and size arrays must exist and hold at least one entry. Within them, a key may
        // be null only if its size is 0: key[1] null with size 0 passes, while key[1] null with
        // size 16 gives kInvalid.
        bool valid = license_key != nullptr && license_keys_size != nullptr && number_of_licenses > 0;
        for (size_t i = 0; valid && i < number_of_licenses; ++i)
            valid = license_key[i] != nullptr || license_keys_size[i] == 0;
        const TobiiResearchStatus status = reach(Fn::apply_licenses, eyetracker, valid, tracker);
        if (status != kOk) return status;
        return tracker->apply_licenses(license_key, license_keys_size, validation_results, number_of_licenses);
    });
}

TobiiResearchStatus TOBII_RESEARCH_CALL tobii_research_clear_applied_licenses(TobiiResearchEyeTracker* eyetracker) {
    return guarded([&] {
        Tracker* tracker = nullptr;
        // Takes no arguments beyond the handle, so arguments_ok is always true and only the handle
        // and faults can stop it.
        const TobiiResearchStatus status = reach(Fn::clear_applied_licenses, eyetracker, true, tracker);
        if (status != kOk) return status;
        return tracker->clear_licenses();
    });
}

TobiiResearchStatus TOBII_RESEARCH_CALL tobii_research_get_display_area(TobiiResearchEyeTracker* eyetracker,
                                                                        TobiiResearchDisplayArea* display_area) {
    return guarded([&] {
        Tracker* tracker = nullptr;
        const Fn fn = Fn::get_display_area;
        const TobiiResearchStatus status = reach(fn, eyetracker, display_area != nullptr, tracker);
        if (status != kOk) return status;
        return tracker->call(fn, [&](const TrackerConfig&, const DeviceState&) {
            *display_area = model_display_area();
            return kOk;
        });
    });
}
