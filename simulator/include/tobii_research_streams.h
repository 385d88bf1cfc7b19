/*
 * tobii_research_streams.h: the data streams of our simulated SDK (gaze, eye
 * openness, external signal), their records and callbacks, and the
 * notifications and stream errors that say what happened to a tracker and
 * its streams. See tobii_research.h for how the interface is split.
 *
 * Every callback runs on one of the SDK's threads. An unsubscribe returns
 * only when no callback of that subscription is running and none will come.
 * Subscriptions belong to the handle they were made through: unsubscribing
 * (handle, callback) removes that handle's subscriptions of the callback, so
 * callers sharing a tracker each use a handle of their own
 * (tobii_research_get_eyetracker gives a new one per call). The same callback
 * and user data twice on one stream of a tracker is refused (212).
 *
 * Record layouts: SDK 2.x by default. With TAVREL_SDK_MAJOR defined as 1 the
 * gaze origin has the 1.x layout, which carries the origin's position in the
 * track box as well (28 bytes instead of 16; a gaze packet of 136 bytes
 * instead of 112).
 */
#ifndef TOBII_RESEARCH_STREAMS_H
#define TOBII_RESEARCH_STREAMS_H

#include "tobii_research.h"
#include "tobii_research_eyetracker.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    TOBII_RESEARCH_VALIDITY_INVALID = 0,
    TOBII_RESEARCH_VALIDITY_VALID = 1
} TobiiResearchValidity;

typedef struct {
    TobiiResearchPoint3D position_in_user_coordinates;
#if defined(TAVREL_SDK_MAJOR) && TAVREL_SDK_MAJOR == 1
    TobiiResearchNormalizedPoint3D position_in_track_box_coordinates;
#endif
    TobiiResearchValidity validity;
} TobiiResearchGazeOrigin;

typedef struct {
    float diameter;
    TobiiResearchValidity validity;
} TobiiResearchPupilData;

typedef struct {
    TobiiResearchNormalizedPoint2D position_on_display_area;
    TobiiResearchPoint3D position_in_user_coordinates;
    TobiiResearchValidity validity;
} TobiiResearchGazePoint;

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

typedef enum {
    TOBII_RESEARCH_EXTERNAL_SIGNAL_VALUE_CHANGED = 0,
    TOBII_RESEARCH_EXTERNAL_SIGNAL_INITIAL_VALUE = 1,
    TOBII_RESEARCH_EXTERNAL_SIGNAL_CONNECTION_RESTORED = 2
} TobiiResearchExternalSignalChangeType;

/* The external signal port's value. A subscription starts with the value at
 * that moment (INITIAL_VALUE); then a packet comes for each change
 * (VALUE_CHANGED), and after a restored connection the value then
 * (CONNECTION_RESTORED). */
typedef struct {
    int64_t device_time_stamp;
    int64_t system_time_stamp;
    uint32_t value;
    TobiiResearchExternalSignalChangeType change_type;
} TobiiResearchExternalSignalData;

typedef enum {
    TOBII_RESEARCH_STREAM_ERROR_CONNECTION_LOST = 0,
    TOBII_RESEARCH_STREAM_ERROR_INSUFFICIENT_LICENSE = 1,
    TOBII_RESEARCH_STREAM_ERROR_NOT_SUPPORTED = 2,
    TOBII_RESEARCH_STREAM_ERROR_TOO_MANY_SUBSCRIBERS = 3,
    TOBII_RESEARCH_STREAM_ERROR_INTERNAL_ERROR = 4,
    TOBII_RESEARCH_STREAM_ERROR_USER_ERROR = 5
} TobiiResearchStreamError;

typedef enum {
    TOBII_RESEARCH_STREAM_ERROR_SOURCE_USER = 0,
    TOBII_RESEARCH_STREAM_ERROR_SOURCE_STREAM_PUMP = 1,
    TOBII_RESEARCH_STREAM_ERROR_SOURCE_SUBSCRIPTION_GAZE_DATA = 2,
    TOBII_RESEARCH_STREAM_ERROR_SOURCE_SUBSCRIPTION_EXTERNAL_SIGNAL = 3,
    TOBII_RESEARCH_STREAM_ERROR_SOURCE_SUBSCRIPTION_TIME_SYNCHRONIZATION_DATA = 4,
    TOBII_RESEARCH_STREAM_ERROR_SOURCE_SUBSCRIPTION_EYE_IMAGE = 5,
    TOBII_RESEARCH_STREAM_ERROR_SOURCE_SUBSCRIPTION_NOTIFICATION = 6,
    TOBII_RESEARCH_STREAM_ERROR_SOURCE_SUBSCRIPTION_USER_POSITION_GUIDE = 7
} TobiiResearchStreamErrorSource;

typedef enum {
    TOBII_RESEARCH_NOTIFICATION_CONNECTION_LOST = 0,
    TOBII_RESEARCH_NOTIFICATION_CONNECTION_RESTORED = 1,
    TOBII_RESEARCH_NOTIFICATION_CALIBRATION_MODE_ENTERED = 2,
    TOBII_RESEARCH_NOTIFICATION_CALIBRATION_MODE_LEFT = 3,
    TOBII_RESEARCH_NOTIFICATION_CALIBRATION_CHANGED = 4,
    TOBII_RESEARCH_NOTIFICATION_DISPLAY_AREA_CHANGED = 5,
    TOBII_RESEARCH_NOTIFICATION_GAZE_OUTPUT_FREQUENCY_CHANGED = 6,
    TOBII_RESEARCH_NOTIFICATION_EYE_TRACKING_MODE_CHANGED = 7,
    TOBII_RESEARCH_NOTIFICATION_DEVICE_FAULTS = 8,
    TOBII_RESEARCH_NOTIFICATION_DEVICE_WARNINGS = 9,
    TOBII_RESEARCH_NOTIFICATION_STREAM_BUFFER_OVERFLOW = 10,
    TOBII_RESEARCH_NOTIFICATION_UNKNOWN = 11
} TobiiResearchNotificationType;

typedef char TobiiResearchNotificationString[512];

/* What happened to a tracker; `value` holds the new frequency, the new
 * display area, or the device's faults or warnings as a comma-separated
 * text, as the type says. */
typedef struct {
    int64_t system_time_stamp;
    TobiiResearchNotificationType notification_type;
    union {
        float output_frequency;
        TobiiResearchDisplayArea display_area;
        TobiiResearchNotificationString text;
    } value;
} TobiiResearchNotification;

/* A stream's error; `message` lives until the callback returns. */
typedef struct {
    int64_t system_time_stamp;
    TobiiResearchStreamError error;
    TobiiResearchStreamErrorSource source;
    const char* message;
} TobiiResearchStreamErrorData;

typedef struct {
    int64_t device_time_stamp;
    int64_t system_time_stamp;
    TobiiResearchValidity left_eye_validity;
    float left_eye_openness_value;
    TobiiResearchValidity right_eye_validity;
    float right_eye_openness_value;
} TobiiResearchEyeOpennessData;

typedef void (*tobii_research_gaze_data_callback)(TobiiResearchGazeData* gaze_data, void* user_data);
typedef void (*tobii_research_eye_openness_data_callback)(TobiiResearchEyeOpennessData* eye_openness_data,
                                                          void* user_data);
typedef void (*tobii_research_external_signal_data_callback)(TobiiResearchExternalSignalData* external_signal_data,
                                                             void* user_data);
typedef void (*tobii_research_notification_callback)(TobiiResearchNotification* notification, void* user_data);
typedef void (*tobii_research_stream_error_callback)(TobiiResearchStreamErrorData* stream_error, void* user_data);

TOBII_RESEARCH_API TobiiResearchStatus TOBII_RESEARCH_CALL tobii_research_subscribe_to_gaze_data(
    TobiiResearchEyeTracker* eyetracker, tobii_research_gaze_data_callback callback, void* user_data);
TOBII_RESEARCH_API TobiiResearchStatus TOBII_RESEARCH_CALL tobii_research_unsubscribe_from_gaze_data(
    TobiiResearchEyeTracker* eyetracker, tobii_research_gaze_data_callback callback);
TOBII_RESEARCH_API TobiiResearchStatus TOBII_RESEARCH_CALL tobii_research_subscribe_to_external_signal_data(
    TobiiResearchEyeTracker* eyetracker, tobii_research_external_signal_data_callback callback, void* user_data);
TOBII_RESEARCH_API TobiiResearchStatus TOBII_RESEARCH_CALL tobii_research_unsubscribe_from_external_signal_data(
    TobiiResearchEyeTracker* eyetracker, tobii_research_external_signal_data_callback callback);
TOBII_RESEARCH_API TobiiResearchStatus TOBII_RESEARCH_CALL tobii_research_subscribe_to_stream_errors(
    TobiiResearchEyeTracker* eyetracker, tobii_research_stream_error_callback callback, void* user_data);
TOBII_RESEARCH_API TobiiResearchStatus TOBII_RESEARCH_CALL tobii_research_unsubscribe_from_stream_errors(
    TobiiResearchEyeTracker* eyetracker, tobii_research_stream_error_callback callback);
TOBII_RESEARCH_API TobiiResearchStatus TOBII_RESEARCH_CALL tobii_research_subscribe_to_notifications(
    TobiiResearchEyeTracker* eyetracker, tobii_research_notification_callback callback, void* user_data);
TOBII_RESEARCH_API TobiiResearchStatus TOBII_RESEARCH_CALL tobii_research_unsubscribe_from_notifications(
    TobiiResearchEyeTracker* eyetracker, tobii_research_notification_callback callback);
TOBII_RESEARCH_API TobiiResearchStatus TOBII_RESEARCH_CALL tobii_research_subscribe_to_eye_openness(
    TobiiResearchEyeTracker* eyetracker, tobii_research_eye_openness_data_callback callback, void* user_data);
TOBII_RESEARCH_API TobiiResearchStatus TOBII_RESEARCH_CALL tobii_research_unsubscribe_from_eye_openness(
    TobiiResearchEyeTracker* eyetracker, tobii_research_eye_openness_data_callback callback);

#ifdef __cplusplus
}
#endif

#endif /* TOBII_RESEARCH_STREAMS_H */
