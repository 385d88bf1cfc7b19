// DataQuality: the gaze quality of a run per eye, as the task's "DataQuality"
// property reports it (data loss, precision as RMS-S2S and STD, the eyes'
// distance from the tracker), for the summary, the metadata and watch.
//
// Threads: the host's thread only.
#pragma once

#include <array>
#include <optional>
#include <string>

class AITask;

namespace tavrel::cli {

// One eye's figures; NaN where the plug-in found them undefined.
struct EyeQuality {
    double packets = 0.0;
    double valid_packets = 0.0;
    double data_loss = 0.0;        // share of packets without valid gaze, 0..1
    double rms_s2s_deg = 0.0;      // median over 200 ms windows
    double std_deg = 0.0;
    double rms_s2s_display = 0.0;  // the same in display-area units
    double std_display = 0.0;
    double distance_mm = 0.0;      // mean distance of the eye from the tracker
    double windows = 0.0;          // windows in the medians
};

struct DataQuality {
    std::array<EyeQuality, 2> eyes;  // left, right
};

// The window the plug-in measures precision in, for the texts.
constexpr double kQualityWindowMs = 200.0;

// The task's figures; nothing when the plug-in does not report them.
std::optional<DataQuality> read_data_quality(AITask& task);

// "left 1.2%, right 0.8%" ("unknown" for an eye without packets).
std::string data_loss_text(const DataQuality& quality);
// "RMS-S2S left 0.061, right 0.060 deg; STD left 0.043, right 0.042 deg
// (median of 25 windows of 200 ms)", or why there is none.
std::string precision_text(const DataQuality& quality);

}  // namespace tavrel::cli
