// Whole gaze and eye-openness packets as the task keeps them for the host's
// "GazePackets" and "EyeOpennessPackets" properties: every field a row of
// those properties holds, compact and trivially copyable for a PacketRing
// (whose entry carries the system time stamp beside the payload).
#pragma once

#include "StreamValues.h"
#include "tobii_research_streams.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

// One eye of a gaze packet, in the order of the property's columns.
struct EyePacketFields {
    float display_x, display_y;        // gaze point on the display area (normalised)
    float gaze_x, gaze_y, gaze_z;      // gaze point in user coordinates (mm)
    float gaze_validity;
    float pupil_diameter;              // mm
    float pupil_validity;
    float origin_x, origin_y, origin_z;  // gaze origin in user coordinates (mm)
    float origin_validity;
};
constexpr size_t kEyePacketColumns = sizeof(EyePacketFields) / sizeof(float);
static_assert(kEyePacketColumns == 12, "every field of an eye is one float column");

struct GazePacketFields {
    int64_t device_time_stamp;
    EyePacketFields left, right;
};
// System and device time stamps, then the left eye's columns, then the right's.
constexpr size_t kGazePacketColumns = 2 + 2 * kEyePacketColumns;

struct OpennessPacketFields {
    int64_t device_time_stamp;
    float left_openness, left_validity, right_openness, right_validity;
};
// System and device time stamps, then the left eye's openness and validity,
// then the right's.
constexpr size_t kOpennessPacketColumns = 6;

inline EyePacketFields eye_packet_fields_of(const TobiiResearchEyeData& eye)
{
    const TobiiResearchGazePoint& gaze = eye.gaze_point;
    const TobiiResearchPoint3D& origin = eye.gaze_origin.position_in_user_coordinates;
    return EyePacketFields{gaze.position_on_display_area.x,
                           gaze.position_on_display_area.y,
                           gaze.position_in_user_coordinates.x,
                           gaze.position_in_user_coordinates.y,
                           gaze.position_in_user_coordinates.z,
                           validity_code(gaze.validity),
                           eye.pupil_data.diameter,
                           validity_code(eye.pupil_data.validity),
                           origin.x,
                           origin.y,
                           origin.z,
                           validity_code(eye.gaze_origin.validity)};
}

inline GazePacketFields gaze_packet_fields_of(const TobiiResearchGazeData& p)
{
    return GazePacketFields{p.device_time_stamp, eye_packet_fields_of(p.left_eye), eye_packet_fields_of(p.right_eye)};
}

inline OpennessPacketFields openness_packet_fields_of(const TobiiResearchEyeOpennessData& p)
{
    return OpennessPacketFields{p.device_time_stamp, p.left_eye_openness_value, validity_code(p.left_eye_validity),
                                p.right_eye_openness_value, validity_code(p.right_eye_validity)};
}

// Writes one row's columns (after the system time stamp, which the caller
// has) to `column(i)` for i = 1 .. columns - 1.
template <typename Put>
void put_packet_columns(const GazePacketFields& p, Put put)
{
    put(1, static_cast<double>(p.device_time_stamp));
    size_t column = 2;
    for (const EyePacketFields* eye : {&p.left, &p.right}) {
        float fields[kEyePacketColumns];
        static_assert(sizeof fields == sizeof(EyePacketFields), "no padding between the fields");
        std::memcpy(fields, eye, sizeof fields);
        for (size_t i = 0; i < kEyePacketColumns; ++i)
            put(column++, static_cast<double>(fields[i]));
    }
}

template <typename Put>
void put_packet_columns(const OpennessPacketFields& p, Put put)
{
    put(1, static_cast<double>(p.device_time_stamp));
    put(2, static_cast<double>(p.left_openness));
    put(3, static_cast<double>(p.left_validity));
    put(4, static_cast<double>(p.right_openness));
    put(5, static_cast<double>(p.right_validity));
}
