/*
 * tobii_research_eyetracker.h: one eye tracker's information and settings in
 * our simulated SDK: identity texts, capabilities, calibration data, gaze
 * output frequencies, eye-tracking modes and licences. See tobii_research.h
 * for how the interface is split.
 */
#ifndef TOBII_RESEARCH_EYETRACKER_H
#define TOBII_RESEARCH_EYETRACKER_H

#include "tobii_research.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Bit flags OR-ed into one value; the simulator's configure rejects capabilities outside 0..0x3FF,
   and this enum names nothing for 0x010, 0x040 or 0x080. */
typedef enum {
    TOBII_RESEARCH_CAPABILITIES_NONE = 0x000,
    TOBII_RESEARCH_CAPABILITIES_CAN_SET_DISPLAY_AREA = 0x001,
    TOBII_RESEARCH_CAPABILITIES_HAS_EXTERNAL_SIGNAL = 0x002,
    TOBII_RESEARCH_CAPABILITIES_HAS_EYE_IMAGES = 0x004,
    TOBII_RESEARCH_CAPABILITIES_HAS_GAZE_DATA = 0x008,
    TOBII_RESEARCH_CAPABILITIES_CAN_DO_SCREEN_BASED_CALIBRATION = 0x020,
    TOBII_RESEARCH_CAPABILITIES_CAN_DO_MONOCULAR_CALIBRATION = 0x100,
    TOBII_RESEARCH_CAPABILITIES_HAS_EYE_OPENNESS_DATA = 0x200
} TobiiResearchCapabilities;

/* What tobii_research_apply_licenses found of each licence key. */
typedef enum TobiiResearchLicenseValidationResult {
    TOBII_RESEARCH_LICENSE_VALIDATION_RESULT_OK = 0,
    TOBII_RESEARCH_LICENSE_VALIDATION_RESULT_TAMPERED = 1,
    TOBII_RESEARCH_LICENSE_VALIDATION_RESULT_INVALID_APPLICATION_SIGNATURE = 2,
    TOBII_RESEARCH_LICENSE_VALIDATION_RESULT_NONSIGNED_APPLICATION = 3,
    TOBII_RESEARCH_LICENSE_VALIDATION_RESULT_EXPIRED = 4,
    TOBII_RESEARCH_LICENSE_VALIDATION_RESULT_PREMATURE = 5,
    TOBII_RESEARCH_LICENSE_VALIDATION_RESULT_INVALID_PROCESS_NAME = 6,
    TOBII_RESEARCH_LICENSE_VALIDATION_RESULT_INVALID_SERIAL_NUMBER = 7,
    TOBII_RESEARCH_LICENSE_VALIDATION_RESULT_INVALID_MODEL = 8,
    TOBII_RESEARCH_LICENSE_VALIDATION_RESULT_UNKNOWN = 9
} TobiiResearchLicenseValidationResult;

/* The active display area in the user coordinate system (mm); a
 * notification of a changed display area carries one. */
typedef struct {
    /* The fields keep the vendor's order, not corner order, so code that fills or copies this by
       layout depends on it staying as it is. */
    TobiiResearchPoint3D bottom_left;
    TobiiResearchPoint3D bottom_right;
    float height;
    TobiiResearchPoint3D top_left;
    TobiiResearchPoint3D top_right;
    float width;
} TobiiResearchDisplayArea;

/* An opaque blob of size bytes; the simulator refuses any layout other than the one
   calibration_record_with builds, and an empty record answers 10. */
typedef struct {
    void* data;
    size_t size;
} TobiiResearchCalibrationData;

/* The frequency_count entries come in the order the tracker lists them; only these values can be
   set. */
typedef struct {
    float* frequencies;
    size_t frequency_count;
} TobiiResearchGazeOutputFrequencies;

/* The mode_count strings are released together with tobii_research_free_eye_tracking_modes, not
   one by one. */
typedef struct {
    char** modes;
    size_t mode_count;
} TobiiResearchEyeTrackingModes;

/* Identity texts; each is freed with tobii_research_free_string. */
TOBII_RESEARCH_API TobiiResearchStatus TOBII_RESEARCH_CALL
tobii_research_get_address(TobiiResearchEyeTracker* eyetracker, char** address);
/* Like every call taking a handle, these answer 203 while the simulated tracker's connection is
   lost or once it is gone. */
TOBII_RESEARCH_API TobiiResearchStatus TOBII_RESEARCH_CALL
tobii_research_get_serial_number(TobiiResearchEyeTracker* eyetracker, char** serial_number);
TOBII_RESEARCH_API TobiiResearchStatus TOBII_RESEARCH_CALL
tobii_research_get_device_name(TobiiResearchEyeTracker* eyetracker, char** device_name);
TOBII_RESEARCH_API TobiiResearchStatus TOBII_RESEARCH_CALL
tobii_research_get_model(TobiiResearchEyeTracker* eyetracker, char** model);
TOBII_RESEARCH_API TobiiResearchStatus TOBII_RESEARCH_CALL
tobii_research_get_firmware_version(TobiiResearchEyeTracker* eyetracker, char** firmware_version);
TOBII_RESEARCH_API TobiiResearchStatus TOBII_RESEARCH_CALL
tobii_research_get_runtime_version(TobiiResearchEyeTracker* eyetracker, char** runtime_version);
/* The simulator checks these flags on subscribing: a stream the tracker lacks answers 202. */
TOBII_RESEARCH_API TobiiResearchStatus TOBII_RESEARCH_CALL
tobii_research_get_capabilities(TobiiResearchEyeTracker* eyetracker, TobiiResearchCapabilities* capabilities);

/* Calibration data */
TOBII_RESEARCH_API TobiiResearchStatus TOBII_RESEARCH_CALL
tobii_research_retrieve_calibration_data(TobiiResearchEyeTracker* eyetracker, TobiiResearchCalibrationData** data);
/* Freeing null is harmless; until it is freed, the record counts in the simulator's
   outstanding_allocations. */
TOBII_RESEARCH_API void TOBII_RESEARCH_CALL tobii_research_free_calibration_data(TobiiResearchCalibrationData* data);
/* A null pointer or an empty record answers 10. */
TOBII_RESEARCH_API TobiiResearchStatus TOBII_RESEARCH_CALL
tobii_research_apply_calibration_data(TobiiResearchEyeTracker* eyetracker, const TobiiResearchCalibrationData* data);

/* Gaze output frequency */
TOBII_RESEARCH_API TobiiResearchStatus TOBII_RESEARCH_CALL tobii_research_get_all_gaze_output_frequencies(
    TobiiResearchEyeTracker* eyetracker, TobiiResearchGazeOutputFrequencies** frequencies);
TOBII_RESEARCH_API void TOBII_RESEARCH_CALL
tobii_research_free_gaze_output_frequencies(TobiiResearchGazeOutputFrequencies* frequencies);
TOBII_RESEARCH_API TobiiResearchStatus TOBII_RESEARCH_CALL
tobii_research_get_gaze_output_frequency(TobiiResearchEyeTracker* eyetracker, float* gaze_output_frequency);
/* A frequency the tracker does not list answers 209; NaN or a value <= 0 answers 10. */
TOBII_RESEARCH_API TobiiResearchStatus TOBII_RESEARCH_CALL
tobii_research_set_gaze_output_frequency(TobiiResearchEyeTracker* eyetracker, float gaze_output_frequency);

/* Eye tracking mode */
TOBII_RESEARCH_API TobiiResearchStatus TOBII_RESEARCH_CALL
tobii_research_get_all_eye_tracking_modes(TobiiResearchEyeTracker* eyetracker, TobiiResearchEyeTrackingModes** modes);
TOBII_RESEARCH_API void TOBII_RESEARCH_CALL tobii_research_free_eye_tracking_modes(TobiiResearchEyeTrackingModes* modes);
/* The current mode comes back as a string released with tobii_research_free_string. */
TOBII_RESEARCH_API TobiiResearchStatus TOBII_RESEARCH_CALL
tobii_research_get_eye_tracking_mode(TobiiResearchEyeTracker* eyetracker, char** eye_tracking_mode);
/* A mode the tracker does not list answers 209; in the simulator each listed mode after the first
   adds half of precision_deg to the gaze noise. */
TOBII_RESEARCH_API TobiiResearchStatus TOBII_RESEARCH_CALL
tobii_research_set_eye_tracking_mode(TobiiResearchEyeTracker* eyetracker, const char* eye_tracking_mode);

/* Licences: number_of_licenses keys, license_key[i] of license_keys_size[i]
 * bytes; validation_results (may be null) receives one result per key. */
TOBII_RESEARCH_API TobiiResearchStatus TOBII_RESEARCH_CALL tobii_research_apply_licenses(
    TobiiResearchEyeTracker* eyetracker, const void** license_key, size_t* license_keys_size,
    TobiiResearchLicenseValidationResult* validation_results, size_t number_of_licenses);
/* Afterwards, subscribing a stream in the tracker's license_streams answers 201 until a licence
   whose content is the key is applied again. */
TOBII_RESEARCH_API TobiiResearchStatus TOBII_RESEARCH_CALL
tobii_research_clear_applied_licenses(TobiiResearchEyeTracker* eyetracker);

/* The display area: its corners in the user coordinate system (mm), and its
 * width and height (mm). */
TOBII_RESEARCH_API TobiiResearchStatus TOBII_RESEARCH_CALL
tobii_research_get_display_area(TobiiResearchEyeTracker* eyetracker, TobiiResearchDisplayArea* display_area);

#ifdef __cplusplus
}
#endif

#endif /* TOBII_RESEARCH_EYETRACKER_H */
