/*
 * tobii_research.h: the library-wide part of our simulated eye-tracker SDK's
 * C interface: status codes, the tracker handle and list, logging records,
 * the SDK version, the point records, discovery, the system clock and freeing
 * strings.
 *
 * The interface is split over the same four headers as the vendor's SDK,
 * each declaring what the vendor's header of that name declares (the items
 * this simulator implements), with the vendor's names, types, field order and
 * values:
 *   tobii_research.h             this header
 *   tobii_research_eyetracker.h  device information and settings, licences
 *   tobii_research_streams.h     the data streams, notifications, stream errors
 *   tobii_research_calibration.h the screen-based calibration procedure
 * Code that includes the header where each item lives therefore builds against
 * the vendor's headers as well as against these.
 *
 * Every function returns a TobiiResearchStatus except the free functions.
 * Strings and lists handed out are released with the matching free function;
 * freeing a null pointer is harmless.
 *
 * Record layouts follow the SDK major version the build is for: 2 unless
 * TAVREL_SDK_MAJOR is defined as 1 (see tobii_research_streams.h).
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
    TOBII_RESEARCH_STATUS_SAVED_LICENSE_FAILED_TO_APPLY = 18,
    TOBII_RESEARCH_STATUS_SE_INTERNAL = 200,
    TOBII_RESEARCH_STATUS_SE_INSUFFICIENT_LICENSE = 201,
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
    TOBII_RESEARCH_STATUS_FWUPGRADE_OPERATION_FAILED = 407,
    TOBII_RESEARCH_STATUS_FWUPGRADE_ALLOCATION_FAILED = 408,
    TOBII_RESEARCH_STATUS_FWUPGRADE_FIRMWARE_NO_RESPONSE = 409,
    TOBII_RESEARCH_STATUS_FWUPGRADE_DOWNGRADE_NOT_SUPPORTED = 410,
    TOBII_RESEARCH_STATUS_UNKNOWN = 1000,
    TOBII_RESEARCH_DEPRECATED = 1001
} TobiiResearchStatus;

/* Opaque handle of one eye tracker; the SDK owns it. */
typedef struct TobiiResearchEyeTracker TobiiResearchEyeTracker;

typedef struct {
    TobiiResearchEyeTracker** eyetrackers;
    size_t count;
} TobiiResearchEyeTrackers;

typedef enum {
    TOBII_RESEARCH_LOG_SOURCE_STREAM_ENGINE = 0,
    TOBII_RESEARCH_LOG_SOURCE_SDK = 1,
    TOBII_RESEARCH_LOG_SOURCE_FIRMWARE_UPGRADE = 2
} TobiiResearchLogSource;

typedef enum {
    TOBII_RESEARCH_LOG_LEVEL_ERROR = 0,
    TOBII_RESEARCH_LOG_LEVEL_WARNING = 1,
    TOBII_RESEARCH_LOG_LEVEL_INFORMATION = 2,
    TOBII_RESEARCH_LOG_LEVEL_DEBUG = 3,
    TOBII_RESEARCH_LOG_LEVEL_TRACE = 4
} TobiiResearchLogLevel;

typedef struct {
    float x;
    float y;
} TobiiResearchNormalizedPoint2D;

typedef struct {
    float x;
    float y;
    float z;
} TobiiResearchPoint3D;

typedef TobiiResearchPoint3D TobiiResearchNormalizedPoint3D;

typedef struct {
    int major;
    int minor;
    int revision;
    int build;
} TobiiResearchSDKVersion;

/* Library and discovery */
TOBII_RESEARCH_API TobiiResearchStatus TOBII_RESEARCH_CALL
tobii_research_find_all_eyetrackers(TobiiResearchEyeTrackers** eyetrackers);
TOBII_RESEARCH_API void TOBII_RESEARCH_CALL tobii_research_free_eyetrackers(TobiiResearchEyeTrackers* eyetrackers);
TOBII_RESEARCH_API TobiiResearchStatus TOBII_RESEARCH_CALL
tobii_research_get_eyetracker(const char* address, TobiiResearchEyeTracker** eyetracker);
/* Microseconds on the computer's clock that stamps every packet's
 * system_time_stamp. */
TOBII_RESEARCH_API TobiiResearchStatus TOBII_RESEARCH_CALL
tobii_research_get_system_time_stamp(int64_t* time_stamp_us);
TOBII_RESEARCH_API void TOBII_RESEARCH_CALL tobii_research_free_string(char* str);
TOBII_RESEARCH_API TobiiResearchStatus TOBII_RESEARCH_CALL
tobii_research_get_sdk_version(TobiiResearchSDKVersion* sdk_version);

#ifdef __cplusplus
}
#endif

#endif /* TOBII_RESEARCH_H */
