// The values of one packet that the task's channels read, kept compact for the
// packet rings, and which value each source id names.
#pragma once

#include "SdkRecords.h"
#include "tobii_research_streams.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

struct GazeValues {
    float left_x, left_y, left_pupil, left_validity;
    float right_x, right_y, right_pupil, right_validity;
};
struct OpennessValues {
    float left, right;
};
struct SignalValue {
    uint32_t value;
};
// An event of the external signal: its value and the SDK's change type
// (TobiiResearchExternalSignalChangeType: a change, the initial value of a
// subscription, the value after a restored connection).
struct SignalChange {
    uint32_t value;
    int32_t change_type;
};

// The streams, in the order of the per-stream properties ("StreamPackets",
// "StreamAges").
enum StreamIndex : size_t { kGaze = 0, kOpenness = 1, kSignal = 2, kStreams = 3 };

// The age of the gaze packet a frame holds, in ms.
constexpr int kGazeAgeSourceId = 13;

// A validity code as the SDK sent it, read as its integer so that a code this
// build does not know is still reported instead of being undefined.
inline float validity_code(const TobiiResearchValidity& validity)
{
    static_assert(sizeof(TobiiResearchValidity) == sizeof(int32_t), "validity is a 32-bit code");
    int32_t code = 0;
    std::memcpy(&code, &validity, sizeof code);
    return static_cast<float>(code);
}

inline GazeValues gaze_values_of(const TobiiResearchGazeData& p)
{
    return GazeValues{p.left_eye.gaze_point.position_on_display_area.x,
                      p.left_eye.gaze_point.position_on_display_area.y,
                      p.left_eye.pupil_data.diameter,
                      validity_code(p.left_eye.gaze_point.validity),
                      p.right_eye.gaze_point.position_on_display_area.x,
                      p.right_eye.gaze_point.position_on_display_area.y,
                      p.right_eye.pupil_data.diameter,
                      validity_code(p.right_eye.gaze_point.validity)};
}

inline OpennessValues openness_values_of(const TobiiResearchEyeOpennessData& p)
{
    return OpennessValues{p.left_eye_openness_value, p.right_eye_openness_value};
}

inline SignalValue signal_value_of(const TobiiResearchExternalSignalData& p)
{
    return SignalValue{p.value};
}

inline SignalChange signal_change_of(const TobiiResearchExternalSignalData& p)
{
    return SignalChange{p.value, static_cast<int32_t>(p.change_type)};
}

// The external signal as a float. Every code up to 2^24 is exact; above, the
// nearest float, but never more than 4294967040 (2^32 - 256), the largest
// float below 2^32: codes from 4294967169 on would round up to 2^32, which is
// no 32-bit code at all.
inline float external_signal_value(uint32_t code)
{
    constexpr uint32_t kLargestFloatCode = 4294967040u;
    return static_cast<float>(code < kLargestFloatCode ? code : kLargestFloatCode);
}

// The raw value of a source id; false for an id that names no packet value
// (the gaze age, 13, is computed from time stamps instead).
inline bool source_value(int id, const GazeValues& gaze, const OpennessValues& openness, const SignalValue& signal,
                         float& value)
{
    switch (id) {
    case 2: value = gaze.left_x; return true;
    case 3: value = gaze.left_y; return true;
    case 4: value = gaze.left_pupil; return true;
    case 5: value = gaze.left_validity; return true;
    case 6: value = openness.left; return true;
    case 7: value = gaze.right_x; return true;
    case 8: value = gaze.right_y; return true;
    case 9: value = gaze.right_pupil; return true;
    case 10: value = gaze.right_validity; return true;
    case 11: value = openness.right; return true;
    case 12: value = external_signal_value(signal.value); return true;
    default: return false;
    }
}

// Aligned frames gather one frame's raw values in slots, so that each
// channel is one load: the gaze values in GazeValues' order, then eye
// openness left and right, the external signal, the gaze age, and a slot
// that always reads 0 (an id that names no value).
enum ValueSlot : uint8_t {
    kGazeSlots = 0,       // 8 slots: GazeValues' fields in order
    kOpennessSlots = 8,   // 2 slots
    kSignalSlot = 10,
    kGazeAgeSlot = 11,
    kZeroSlot = 12,
    kValueSlots = 13
};
static_assert(sizeof(GazeValues) == 8 * sizeof(float), "the gaze slots copy GazeValues whole");

inline uint8_t value_slot(int id)
{
    switch (id) {
    case 2: case 3: case 4: case 5: return static_cast<uint8_t>(kGazeSlots + (id - 2));
    case 7: case 8: case 9: case 10: return static_cast<uint8_t>(kGazeSlots + 4 + (id - 7));
    case 6: return kOpennessSlots;
    case 11: return kOpennessSlots + 1;
    case 12: return kSignalSlot;
    case kGazeAgeSourceId: return kGazeAgeSlot;
    default: return kZeroSlot;
    }
}

// The stream a source id reads; kStreams for none.
inline StreamIndex source_stream(int id)
{
    switch (id) {
    case 2: case 3: case 4: case 5: case 7: case 8: case 9: case 10: case kGazeAgeSourceId:
        return kGaze;
    case 6: case 11:
        return kOpenness;
    case 12:
        return kSignal;
    default:
        return kStreams;
    }
}

inline bool is_validity_source(int id)
{
    return id == 5 || id == 10;
}
