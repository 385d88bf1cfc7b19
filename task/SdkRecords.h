// The SDK major version this plug-in is built for, and the record layouts it
// reads packets with. The vendor's 1.x and 2.x libraries lay out the gaze
// record differently (1.x places the gaze origin in the track box as well),
// so a plug-in built for one major version and run with the other's library
// would read the right eye and the time stamps from the wrong place. The
// build says which major version its headers are (TAVREL_SDK_MAJOR, 2 unless
// set), the checks below hold the headers to it, and the adaptor refuses a
// library of another major version at run time.
#pragma once

#include "tobii_research.h"
#include "tobii_research_streams.h"

#include <cstddef>

#ifndef TAVREL_SDK_MAJOR
#define TAVREL_SDK_MAJOR 2
#endif

constexpr int kBuiltSdkMajor = TAVREL_SDK_MAJOR;
static_assert(kBuiltSdkMajor == 1 || kBuiltSdkMajor == 2, "TAVREL_SDK_MAJOR must be 1 or 2");

// The vendor's figures for the records the task reads, per major version.
struct SdkRecordLayout {
    size_t gaze_origin;     // sizeof(TobiiResearchGazeOrigin)
    size_t eye_data;        // sizeof(TobiiResearchEyeData)
    size_t gaze_data;       // sizeof(TobiiResearchGazeData)
    size_t right_eye;       // offsetof(TobiiResearchGazeData, right_eye)
    size_t device_stamp;    // offsetof(TobiiResearchGazeData, device_time_stamp)
    size_t system_stamp;    // offsetof(TobiiResearchGazeData, system_time_stamp)
};

constexpr SdkRecordLayout sdk_record_layout(int major)
{
    return major == 1 ? SdkRecordLayout{28, 60, 136, 60, 120, 128} : SdkRecordLayout{16, 48, 112, 48, 96, 104};
}

// A header set of the other major version than the build says fails here,
// at compile time, instead of misreading every packet.
static_assert(sizeof(TobiiResearchGazeOrigin) == sdk_record_layout(kBuiltSdkMajor).gaze_origin,
              "the SDK headers are not of the major version TAVREL_SDK_MAJOR names");
static_assert(sizeof(TobiiResearchGazeData) == sdk_record_layout(kBuiltSdkMajor).gaze_data,
              "the SDK headers are not of the major version TAVREL_SDK_MAJOR names");
static_assert(offsetof(TobiiResearchGazeData, system_time_stamp) == sdk_record_layout(kBuiltSdkMajor).system_stamp,
              "the SDK headers are not of the major version TAVREL_SDK_MAJOR names");
