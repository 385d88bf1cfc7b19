/*
 * tobii_research.h: the C interface of our simulated eye-tracker SDK.
 *
 * Written from the SDK's public documentation (names, records, status codes),
 * so that code built against it also builds against the vendor's header.
 * Every function returns a TobiiResearchStatus except the free functions.
 * Strings and lists handed out are released with the matching free function;
 * freeing a null pointer is harmless.
 */
#ifndef TOBII_RESEARCH_H
#define TOBII_RESEARCH_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#  if defined(TOBII_RESEARCH_BUILD)
#    define TOBII_RESEARCH_API __declspec(dllexport)
#  else
#    define TOBII_RESEARCH_API __declspec(dllimport)
#  endif
#  define TOBII_RESEARCH_CALL __cdecl
#else
#  define TOBII_RESEARCH_API __attribute__((visibility("default")))
#  define TOBII_RESEARCH_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    TOBII_RESEARCH_STATUS_OK = 0,
    TOBII_RESEARCH_STATUS_FATAL_ERROR = 1,
    TOBII_RESEARCH_STATUS_INITIALIZE_FAILED = 2,
    TOBII_RESEARCH_STATUS_TERMINATE_FAILED = 3,
    TOBII_RESEARCH_STATUS_LOCALBROWSER_CREATE_FAILED = 4,
    TOBII_RESEARCH_STATUS_LOCALBROWSER_POLL_FAILED = 5,
    TOBII_RESEARCH_STATUS_ZEROCONFBROWSER_CREATE_FAILED = 6,
    TOBII_RESEARCH_STATUS_ZEROCONFBROWSER_POLL_FAILED = 7,
    TOBII_RESEARCH_STATUS_FILEBROWSER_CREATE_FAILED = 8,
    TOBII_RESEARCH_STATUS_FILEBROWSER_POLL_FAILED = 9,
    TOBII_RESEARCH_STATUS_INVALID_PARAMETER = 10,
    TOBII_RESEARCH_STATUS_INVALID_OPERATION = 11,
    TOBII_RESEARCH_STATUS_UNINITIALIZED = 12,
    TOBII_RESEARCH_STATUS_OUT_OF_BOUNDS = 13,
    TOBII_RESEARCH_STATUS_DISPLAY_AREA_NOT_VALID = 14,
    TOBII_RESEARCH_STATUS_BUFFER_TOO_SMALL = 15,
    TOBII_RESEARCH_STATUS_NOT_INITIALIZED = 16,
    TOBII_RESEARCH_STATUS_ALREADY_INITIALIZED = 17,
    TOBII_RESEARCH_STATUS_SE_INTERNAL = 200,
    TOBII_RESEARCH_STATUS_SE_NOT_SUPPORTED = 202,
    TOBII_RESEARCH_STATUS_SE_NOT_AVAILABLE = 203,
    TOBII_RESEARCH_STATUS_SE_CONNECTION_FAILED = 204,
    TOBII_RESEARCH_STATUS_SE_TIMED_OUT = 205,
    TOBII_RESEARCH_STATUS_SE_ALLOCATION_FAILED = 206,
    TOBII_RESEARCH_STATUS_SE_ALREADY_INITIALIZED = 207,
    TOBII_RESEARCH_STATUS_SE_NOT_INITIALIZED = 208,
    TOBII_RESEARCH_STATUS_SE_INVALID_PARAMETER = 209,
    TOBII_RESEARCH_STATUS_SE_CALIBRATION_ALREADY_STARTED = 210,
    TOBII_RESEARCH_STATUS_SE_CALIBRATION_NOT_STARTED = 211,
    TOBII_RESEARCH_STATUS_SE_ALREADY_SUBSCRIBED = 212,
    TOBII_RESEARCH_STATUS_SE_NOT_SUBSCRIBED = 213,
    TOBII_RESEARCH_STATUS_SE_OPERATION_FAILED = 214,
    TOBII_RESEARCH_STATUS_SE_CONFLICTING_API_INSTANCES = 215,
    TOBII_RESEARCH_STATUS_SE_CALIBRATION_BUSY = 216,
    TOBII_RESEARCH_STATUS_SE_CALLBACK_IN_PROGRESS = 217,
    TOBII_RESEARCH_STATUS_SE_TOO_MANY_SUBSCRIBERS = 218,
    TOBII_RESEARCH_STATUS_SE_BUFFER_TOO_SMALL = 219,
    TOBII_RESEARCH_STATUS_SE_FIRMWARE_NO_RESPONSE = 220,
    TOBII_RESEARCH_STATUS_FWUPGRADE_INTERNAL = 400,
    TOBII_RESEARCH_STATUS_FWUPGRADE_NOT_SUPPORTED = 401,
    TOBII_RESEARCH_STATUS_FWUPGRADE_UNKNOWN_FIRMWARE_VERSION = 402,
    TOBII_RESEARCH_STATUS_FWUPGRADE_CONNECTION_FAILED = 403,
    TOBII_RESEARCH_STATUS_FWUPGRADE_INVALID_PARAMETER = 404,
    TOBII_RESEARCH_STATUS_FWUPGRADE_PACKAGE_DEVICE_MISMATCH = 405,
    TOBII_RESEARCH_STATUS_FWUPGRADE_PARSE_RESPONSE = 406,
    TOBII_RESEARCH_STATUS_FWUPGRADE_FAILED = 407,
    TOBII_RESEARCH_STATUS_FWUPGRADE_ALLOCATION_FAILED = 408,
    TOBII_RESEARCH_STATUS_FWUPGRADE_FIRMWARE_NO_RESPONSE = 409,
    TOBII_RESEARCH_STATUS_FWUPGRADE_DOWNGRADE_NOT_SUPPORTED = 410,
    TOBII_RESEARCH_STATUS_UNKNOWN = 1000
} TobiiResearchStatus;

/* Opaque handle of one eye tracker; the SDK owns it. */
typedef struct TobiiResearchEyeTracker TobiiResearchEyeTracker;

typedef struct {
    int major;
    int minor;
    int revision;
    int build;
} TobiiResearchSDKVersion;

typedef struct {
    TobiiResearchEyeTracker** eyetrackers;
    size_t count;
} TobiiResearchEyeTrackers;

typedef struct {
    float* frequencies;
    size_t frequency_count;
} TobiiResearchGazeOutputFrequencies;

typedef struct {
    char** modes;
    size_t mode_count;
} TobiiResearchEyeTrackingModes;

typedef struct {
    void* data;
    size_t size;
} TobiiResearchCalibrationData;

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

typedef enum {
    TOBII_RESEARCH_VALIDITY_INVALID = 0,
    TOBII_RESEARCH_VALIDITY_VALID = 1
} TobiiResearchValidity;

typedef struct {
    float x;
    float y;
} TobiiResearchNormalizedPoint2D;

typedef struct {
    float x;
    float y;
    float z;
} TobiiResearchPoint3D;

typedef struct {
    TobiiResearchNormalizedPoint2D position_on_display_area;
    TobiiResearchPoint3D position_in_user_coordinates;
    TobiiResearchValidity validity;
} TobiiResearchGazePoint;

typedef struct {
    float diameter;
    TobiiResearchValidity validity;
} TobiiResearchPupilData;

typedef struct {
    TobiiResearchPoint3D position_in_user_coordinates;
    TobiiResearchValidity validity;
} TobiiResearchGazeOrigin;

typedef struct {
    TobiiResearchGazePoint gaze_point;
    TobiiResearchPupilData pupil_data;
    TobiiResearchGazeOrigin gaze_origin;
} TobiiResearchEyeData;

/* Time stamps are in microseconds: the device's clock and the system clock
 * (tobii_research_get_system_time_stamp). */
typedef struct {
    TobiiResearchEyeData left_eye;
    TobiiResearchEyeData right_eye;
    int64_t device_time_stamp;
    int64_t system_time_stamp;
} TobiiResearchGazeData;

typedef struct {
    int64_t device_time_stamp;
    int64_t system_time_stamp;
    TobiiResearchValidity left_eye_validity;
    float left_eye_openness_value;
    TobiiResearchValidity right_eye_validity;
    float right_eye_openness_value;
} TobiiResearchEyeOpennessData;

typedef enum {
    TOBII_RESEARCH_EXTERNAL_SIGNAL_VALUE_CHANGED = 0,
    TOBII_RESEARCH_EXTERNAL_SIGNAL_INITIAL_VALUE = 1,
    TOBII_RESEARCH_EXTERNAL_SIGNAL_CONNECTION_RESTORED = 2
} TobiiResearchExternalSignalChangeType;

typedef struct {
    int64_t device_time_stamp;
    int64_t system_time_stamp;
    uint32_t value;
    TobiiResearchExternalSignalChangeType change_type;
} TobiiResearchExternalSignalData;

typedef void (*tobii_research_gaze_data_callback)(TobiiResearchGazeData* gaze_data, void* user_data);
typedef void (*tobii_research_eye_openness_data_callback)(TobiiResearchEyeOpennessData* eye_openness_data,
                                                          void* user_data);
typedef void (*tobii_research_external_signal_data_callback)(TobiiResearchExternalSignalData* external_signal_data,
                                                             void* user_data);

/* Library and discovery */
TOBII_RESEARCH_API TobiiResearchStatus TOBII_RESEARCH_CALL
tobii_research_get_sdk_version(TobiiResearchSDKVersion* sdk_version);
TOBII_RESEARCH_API TobiiResearchStatus TOBII_RESEARCH_CALL
tobii_research_get_system_time_stamp(int64_t* time_stamp_us);
TOBII_RESEARCH_API TobiiResearchStatus TOBII_RESEARCH_CALL
tobii_research_find_all_eyetrackers(TobiiResearchEyeTrackers** eyetrackers);
TOBII_RESEARCH_API void TOBII_RESEARCH_CALL tobii_research_free_eyetrackers(TobiiResearchEyeTrackers* eyetrackers);
TOBII_RESEARCH_API TobiiResearchStatus TOBII_RESEARCH_CALL
tobii_research_get_eyetracker(const char* address, TobiiResearchEyeTracker** eyetracker);

/* Device information */
TOBII_RESEARCH_API TobiiResearchStatus TOBII_RESEARCH_CALL
tobii_research_get_device_name(TobiiResearchEyeTracker* eyetracker, char** device_name);
TOBII_RESEARCH_API TobiiResearchStatus TOBII_RESEARCH_CALL
tobii_research_get_address(TobiiResearchEyeTracker* eyetracker, char** address);
TOBII_RESEARCH_API TobiiResearchStatus TOBII_RESEARCH_CALL
tobii_research_get_model(TobiiResearchEyeTracker* eyetracker, char** model);
TOBII_RESEARCH_API TobiiResearchStatus TOBII_RESEARCH_CALL
tobii_research_get_serial_number(TobiiResearchEyeTracker* eyetracker, char** serial_number);
TOBII_RESEARCH_API TobiiResearchStatus TOBII_RESEARCH_CALL
tobii_research_get_firmware_version(TobiiResearchEyeTracker* eyetracker, char** firmware_version);
TOBII_RESEARCH_API TobiiResearchStatus TOBII_RESEARCH_CALL
tobii_research_get_runtime_version(TobiiResearchEyeTracker* eyetracker, char** runtime_version);
TOBII_RESEARCH_API void TOBII_RESEARCH_CALL tobii_research_free_string(char* str);
TOBII_RESEARCH_API TobiiResearchStatus TOBII_RESEARCH_CALL
tobii_research_get_capabilities(TobiiResearchEyeTracker* eyetracker, TobiiResearchCapabilities* capabilities);

/* Gaze output frequency */
TOBII_RESEARCH_API TobiiResearchStatus TOBII_RESEARCH_CALL tobii_research_get_all_gaze_output_frequencies(
    TobiiResearchEyeTracker* eyetracker, TobiiResearchGazeOutputFrequencies** frequencies);
TOBII_RESEARCH_API void TOBII_RESEARCH_CALL
tobii_research_free_gaze_output_frequencies(TobiiResearchGazeOutputFrequencies* frequencies);
TOBII_RESEARCH_API TobiiResearchStatus TOBII_RESEARCH_CALL
tobii_research_get_gaze_output_frequency(TobiiResearchEyeTracker* eyetracker, float* gaze_output_frequency);
TOBII_RESEARCH_API TobiiResearchStatus TOBII_RESEARCH_CALL
tobii_research_set_gaze_output_frequency(TobiiResearchEyeTracker* eyetracker, float gaze_output_frequency);

/* Eye tracking mode */
TOBII_RESEARCH_API TobiiResearchStatus TOBII_RESEARCH_CALL
tobii_research_get_all_eye_tracking_modes(TobiiResearchEyeTracker* eyetracker, TobiiResearchEyeTrackingModes** modes);
TOBII_RESEARCH_API void TOBII_RESEARCH_CALL tobii_research_free_eye_tracking_modes(TobiiResearchEyeTrackingModes* modes);
TOBII_RESEARCH_API TobiiResearchStatus TOBII_RESEARCH_CALL
tobii_research_get_eye_tracking_mode(TobiiResearchEyeTracker* eyetracker, char** eye_tracking_mode);
TOBII_RESEARCH_API TobiiResearchStatus TOBII_RESEARCH_CALL
tobii_research_set_eye_tracking_mode(TobiiResearchEyeTracker* eyetracker, const char* eye_tracking_mode);

/* Calibration data */
TOBII_RESEARCH_API TobiiResearchStatus TOBII_RESEARCH_CALL
tobii_research_retrieve_calibration_data(TobiiResearchEyeTracker* eyetracker, TobiiResearchCalibrationData** data);
TOBII_RESEARCH_API void TOBII_RESEARCH_CALL tobii_research_free_calibration_data(TobiiResearchCalibrationData* data);
TOBII_RESEARCH_API TobiiResearchStatus TOBII_RESEARCH_CALL
tobii_research_apply_calibration_data(TobiiResearchEyeTracker* eyetracker, const TobiiResearchCalibrationData* data);

/* Streams: callbacks run on the SDK's threads. An unsubscribe returns only
 * when no callback of that subscription is running and none will come.
 * Subscriptions belong to the handle they were made through: unsubscribing
 * (handle, callback) removes that handle's subscriptions of the callback, so
 * callers sharing a tracker each use a handle of their own
 * (tobii_research_get_eyetracker gives a new one per call). The same callback
 * and user data twice on one stream of a tracker is refused (212). */
TOBII_RESEARCH_API TobiiResearchStatus TOBII_RESEARCH_CALL tobii_research_subscribe_to_gaze_data(
    TobiiResearchEyeTracker* eyetracker, tobii_research_gaze_data_callback callback, void* user_data);
TOBII_RESEARCH_API TobiiResearchStatus TOBII_RESEARCH_CALL tobii_research_unsubscribe_from_gaze_data(
    TobiiResearchEyeTracker* eyetracker, tobii_research_gaze_data_callback callback);
TOBII_RESEARCH_API TobiiResearchStatus TOBII_RESEARCH_CALL tobii_research_subscribe_to_eye_openness(
    TobiiResearchEyeTracker* eyetracker, tobii_research_eye_openness_data_callback callback, void* user_data);
TOBII_RESEARCH_API TobiiResearchStatus TOBII_RESEARCH_CALL tobii_research_unsubscribe_from_eye_openness(
    TobiiResearchEyeTracker* eyetracker, tobii_research_eye_openness_data_callback callback);
TOBII_RESEARCH_API TobiiResearchStatus TOBII_RESEARCH_CALL tobii_research_subscribe_to_external_signal_data(
    TobiiResearchEyeTracker* eyetracker, tobii_research_external_signal_data_callback callback, void* user_data);
TOBII_RESEARCH_API TobiiResearchStatus TOBII_RESEARCH_CALL tobii_research_unsubscribe_from_external_signal_data(
    TobiiResearchEyeTracker* eyetracker, tobii_research_external_signal_data_callback callback);

#ifdef __cplusplus
}
#endif

#endif /* TOBII_RESEARCH_H */
