// TobiiPro_Task: the task properties. SampleRate, Source, GazeOutputFrequency,
// EyeTrackingMode and CalibrationData get special handling on set, PacketCount
// and CalibrationData on get; every other name goes to the framework's store.
#include "TobiiPro_Task.h"

#include "check_status.h"
#include "framework/daq_error.h"
#include "tobii_research_eyetracker.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace {

// A double truncated toward zero to a 32-bit integer: NaN gives 0, values
// beyond the range saturate at its ends.
int32_t truncate_to_int32(double value)
{
    if (std::isnan(value))
        return 0;
    if (value >= static_cast<double>(std::numeric_limits<int32_t>::max()))
        return std::numeric_limits<int32_t>::max();
    if (value <= static_cast<double>(std::numeric_limits<int32_t>::min()))
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(value);
}

// A double in single precision; values beyond the float range become
// infinities (NaN stays NaN) instead of an out-of-range conversion.
float narrow_to_float(double value)
{
    constexpr double largest = std::numeric_limits<float>::max();
    if (value > largest)
        return std::numeric_limits<float>::infinity();
    if (value < -largest)
        return -std::numeric_limits<float>::infinity();
    return static_cast<float>(value);
}

// The longest sample period that the grab's 32-bit millisecond clock can reach.
constexpr double kLongestPeriodMs = 4294967295.0;

// Releases a calibration record that the SDK handed out.
struct CalibrationDataFree {
    void operator()(TobiiResearchCalibrationData* data) const { tobii_research_free_calibration_data(data); }
};

enum class SourceGroup { None, Gaze, EyeOpenness, ExternalSignal };

SourceGroup group_of(int id)
{
    switch (id) {
    case 2: case 3: case 4: case 5: case 7: case 8: case 9: case 10: case 13:  // 13: the gaze age
        return SourceGroup::Gaze;
    case 6: case 11:
        return SourceGroup::EyeOpenness;
    case 12:
        return SourceGroup::ExternalSignal;
    default:
        return SourceGroup::None;
    }
}

// The rows of a "Source" value: n ids, then n offsets, then n scales.
size_t source_rows(const Property& value)
{
    return value.numbers.size() / 3;
}

// The message for the last row whose stream the device lacks, empty when the
// device has every stream the rows need.
CStringEx unsupported_streams(const Property& value, const TobiiPro_Tracker& tracker)
{
    CStringEx message;
    const char* model = tracker.model.c_str();
    const char* firmware = tracker.firmware_version.c_str();
    for (size_t i = 0; i < source_rows(value); ++i) {
        switch (group_of(truncate_to_int32(value.numbers[i]))) {
        case SourceGroup::Gaze:
            if (!(tracker.capabilities & TOBII_RESEARCH_CAPABILITIES_HAS_GAZE_DATA))
                message.FormatEx("%s (firmware ver: %s) does not support gaze data collection.", model, firmware);
            break;
        case SourceGroup::EyeOpenness:
            if (!(tracker.capabilities & TOBII_RESEARCH_CAPABILITIES_HAS_EYE_OPENNESS_DATA))
                message.FormatEx("%s (firmware ver: %s) does not support eye openness data collection.", model,
                                 firmware);
            break;
        case SourceGroup::ExternalSignal:
            if (!(tracker.capabilities & TOBII_RESEARCH_CAPABILITIES_HAS_EXTERNAL_SIGNAL))
                message.FormatEx("%s (firmware ver: %s) does not support external signal collection.", model,
                                 firmware);
            break;
        case SourceGroup::None:
            break;  // added unchecked
        }
    }
    return message;
}

}  // namespace

void TobiiPro_Task::set(const CStringEx& name, Property value)
{
    if (exist(name) && peek(name) == value)
        return;  // unchanged: accepted even while running
    if (name == "DataQuality")
        throw daq_error("%s: Property is read-only.", name.c_str());
    if (running())
        throw daq_error("%s: Property can not be set while Running is set to 'On'.", name.c_str());

    if (name == "SampleRate") {
        check_sample_rate(value.number());
    } else if (name == "Source") {
        // A value the device cannot serve is refused before anything changes:
        // the task keeps its channels, streams, stored value and last run.
        const CStringEx refusal = unsupported_streams(value, tracker);
        if (!refusal.empty())
            throw daq_error(static_cast<const std::string&>(refusal));
        configure_channels(value);
    } else if (name == "GazeOutputFrequency") {
        const float frequency = narrow_to_float(value.number());
        check_status(tobii_research_set_gaze_output_frequency(eyetracker, frequency),
                     "tobii_research_set_gaze_output_frequency");
        on_gaze_output_frequency_changed(frequency);
    } else if (name == "EyeTrackingMode") {
        check_status(tobii_research_set_eye_tracking_mode(eyetracker, value.text().c_str()),
                     "tobii_research_set_eye_tracking_mode");
    } else if (name == "CalibrationData") {
        apply_calibration_data(value);
        return;  // lives on the device only
    } else {
        set_alignment_property(name, value);
    }

    Setable::set(name, std::move(value));
    if (updated("Source"))
        attach_to_server();
}

Property TobiiPro_Task::get(const CStringEx& name, bool flag)
{
    drain_device_events();
    if (name == "GazeOutputFrequency")
        adopt_notified_frequency();
    if (name == "PacketCount")
        return Property(static_cast<double>(packet_count.load(std::memory_order_relaxed)));
    if (name == "CalibrationData")
        return retrieve_calibration_data();
    if (name == "DataQuality")
        return Property(CStringEx(), gaze_quality.report(), GazeQuality::kEyes, GazeQuality::kColumns);
    Property value;
    if (get_alignment_property(name, value))
        return value;
    return Setable::get(name, flag);
}

// The sample period must be a whole number of milliseconds: 1000 / rate whole.
// Zero, negative, infinite and NaN rates, and rates whose period the 32-bit
// millisecond clock cannot reach, are refused as well.
void TobiiPro_Task::check_sample_rate(double rate)
{
    const bool usable = rate > 0.0 && std::isfinite(rate);
    const double period_ms = 1000.0 / rate;
    if (!usable || std::floor(period_ms) != period_ms || period_ms > kLongestPeriodMs)
        throw daq_error("The sample rate of this device has to be a divisor of 1000.");
}

// Rebuilds the channel list and the stream flags from rows of (source id,
// offset, scale), stored as n ids, then n offsets, then n scales. The device
// has every stream the rows need (checked by the caller).
void TobiiPro_Task::configure_channels(const Property& value)
{
    detach_from_server();  // before `lock`: unsubscribing waits for the callbacks

    const std::vector<double>& numbers = value.numbers;
    const size_t rows = source_rows(value);
    size_t channels = 0;
    for (size_t i = 0; i < rows; ++i)
        if (truncate_to_int32(numbers[i]) != 1)
            ++channels;
    auto fresh_latest = std::make_unique<float[]>(channels);  // all 0
    std::vector<size_t> ages;  // the channels of the gaze age
    std::vector<uint8_t> slots;  // each channel's value slot in aligned frames
    slots.reserve(channels);
    for (size_t i = 0, channel = 0; i < rows; ++i) {
        const int id = truncate_to_int32(numbers[i]);
        if (id == 1)
            continue;
        if (id == kGazeAgeSourceId)
            ages.push_back(channel);
        slots.push_back(value_slot(id));
        ++channel;
    }

    std::lock_guard<platform::Lock> guard(lock);
    clearchannels();
    gaze_wanted = false;
    eye_openness_wanted = false;
    external_signal_wanted = false;
    latest.reset();  // until the lists are complete, nothing reads channel values
    // The new channels start at 0 until their first packet; packets of the old
    // list that found the lock busy are not taken over.
    refresh_pending.store(false, std::memory_order_relaxed);
    try {
        for (size_t i = 0; i < rows; ++i) {
            const int id = truncate_to_int32(numbers[i]);
            if (id == 1)
                continue;  // an empty row
            switch (group_of(id)) {
            case SourceGroup::Gaze: gaze_wanted = true; break;
            case SourceGroup::EyeOpenness: eye_openness_wanted = true; break;
            case SourceGroup::ExternalSignal: external_signal_wanted = true; break;
            case SourceGroup::None: break;  // added unchecked
            }
            buffer.reset();  // the new channel list takes effect at the next start
            addchannel(id, narrow_to_float(numbers[rows + i]), narrow_to_float(numbers[2 * rows + i]));
        }
    } catch (...) {
        clearchannels();  // no channel list without its value array
        throw;
    }
    latest = std::move(fresh_latest);
    age_channels = std::move(ages);
    channel_slots = std::move(slots);
}

// Sends the value's numbers to the device as bytes: each truncated toward zero
// to a 32-bit integer, of which the low 8 bits count (3.9 -> 3, 256 -> 0,
// -1 -> 255).
void TobiiPro_Task::apply_calibration_data(const Property& value)
{
    const size_t count = std::max(value.rows, value.cols);
    if (count == 0)
        return;
    if (count > value.numbers.size())
        throw daq_error("CalibrationData: the value holds %llu numbers, fewer than its size %llu x %llu gives.",
                        static_cast<unsigned long long>(value.numbers.size()),
                        static_cast<unsigned long long>(value.rows), static_cast<unsigned long long>(value.cols));

    std::vector<uint8_t> bytes(count);
    for (size_t i = 0; i < count; ++i)
        bytes[i] = static_cast<uint8_t>(static_cast<uint32_t>(truncate_to_int32(value.numbers[i])));
    const TobiiResearchCalibrationData data{bytes.data(), count};
    const TobiiResearchStatus status = tobii_research_apply_calibration_data(eyetracker, &data);
    std::vector<uint8_t>().swap(bytes);
    check_status(status, "tobii_research_apply_calibration_data");
}

// The device's calibration data as a 1 x N row of byte values 0..255.
Property TobiiPro_Task::retrieve_calibration_data()
{
    TobiiResearchCalibrationData* raw = nullptr;
    const TobiiResearchStatus status = tobii_research_retrieve_calibration_data(eyetracker, &raw);
    std::unique_ptr<TobiiResearchCalibrationData, CalibrationDataFree> data(raw);
    check_status(status, "tobii_research_retrieve_calibration_data");

    std::vector<double> numbers;
    if (data && data->data) {
        const uint8_t* bytes = static_cast<const uint8_t*>(data->data);
        numbers.assign(bytes, bytes + data->size);
    }
    data.reset();
    const size_t count = numbers.size();
    return Property(CStringEx(), numbers, 1, count);
}

// The tracker may have changed its gaze output frequency on its own (and said
// so in a notification): the stored value follows, once per change, so that
// a value the host stored itself stands until the tracker reports another.
void TobiiPro_Task::adopt_notified_frequency()
{
    const float hz = tracker_hz.load(std::memory_order_relaxed);
    if (hz <= 0.0f || hz == adopted_hz)
        return;
    adopted_hz = hz;
    if (Setable::get("GazeOutputFrequency", true).number() != static_cast<double>(hz))
        Setable::set("GazeOutputFrequency", Property(static_cast<double>(hz)));
}
