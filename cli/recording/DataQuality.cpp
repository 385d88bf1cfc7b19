/*
 * Reads the task's "DataQuality" property, a numeric matrix of 2 eye rows by 9 columns, into
 * per-eye figures, and formats data loss and precision for the summary. read_data_quality returns
 * nothing when the property cannot be read or has any other shape, so callers treat quality as
 * optional instead of handling an exception.
 */
#include "recording/DataQuality.h"

#include "framework/AITask.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace tavrel::cli {
namespace {

// The property's columns, in its order; one row per eye, column-major.
constexpr size_t kEyes = 2;
constexpr size_t kColumns = 9;

std::string fixed(double value, int decimals)
{
    char text[48];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

// NaN means the eye had no packets; 0.012 becomes "1.2%".
std::string percent(double share) { return std::isnan(share) ? "unknown" : fixed(100.0 * share, 1) + "%"; }

std::string degrees(double value) { return std::isnan(value) ? "none" : fixed(value, 3); }

}  // namespace

std::optional<DataQuality> read_data_quality(AITask& task)
{
    Property value;
    try {
        // Any std::exception from get is taken as the plug-in not reporting quality.
        value = task.get("DataQuality", false);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (value.type != Property::Numeric || value.rows != kEyes || value.cols != kColumns ||
        value.numbers.size() != kEyes * kColumns)
        return std::nullopt;
    DataQuality quality;
    for (size_t eye = 0; eye < kEyes; ++eye) {
        // Column-major: column c of eye e is at c * 2 + e, so the right eye's data loss (column 2)
        // is at index 5.
        const auto at = [&](size_t column) { return value.numbers[column * kEyes + eye]; };
        EyeQuality& q = quality.eyes[eye];
        q.packets = at(0);
        q.valid_packets = at(1);
        q.data_loss = at(2);
        q.rms_s2s_deg = at(3);
        q.std_deg = at(4);
        q.rms_s2s_display = at(5);
        q.std_display = at(6);
        q.distance_mm = at(7);
        q.windows = at(8);
    }
    return quality;
}

std::string data_loss_text(const DataQuality& quality)
{
    return "left " + percent(quality.eyes[0].data_loss) + ", right " + percent(quality.eyes[1].data_loss);
}

std::string precision_text(const DataQuality& quality)
{
    const EyeQuality& left = quality.eyes[0];
    const EyeQuality& right = quality.eyes[1];
    // The larger count is used because either eye alone may have finished windows; !(windows > 0)
    // is also true for NaN.
    const double windows = std::max(left.windows, right.windows);
    if (!(windows > 0))
        return "not measured (no " + fixed(kQualityWindowMs, 0) + " ms window of gaze finished)";
    // Only when both eyes lack it; if one eye has a value, the other shows "none" in the line
    // below.
    if (std::isnan(left.rms_s2s_deg) && std::isnan(right.rms_s2s_deg))
        return "not measured (no two successive packets with valid gaze)";
    return "RMS-S2S left " + degrees(left.rms_s2s_deg) + ", right " + degrees(right.rms_s2s_deg) + " deg; STD left " +
           degrees(left.std_deg) + ", right " + degrees(right.std_deg) + " deg (median of " + fixed(windows, 0) +
           " windows of " + fixed(kQualityWindowMs, 0) + " ms)";
}

}  // namespace tavrel::cli
