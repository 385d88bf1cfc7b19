// MetadataWriter: the JSON file that goes beside every recording, whatever its
// format: which software and tracker, which settings, what each column holds,
// when frame 0 was, and how the recording went. The README describes the
// schema ("Recording metadata").
#pragma once

#include "recording/Channels.h"
#include "recording/DataQuality.h"
#include "recording/RunTiming.h"
#include "recording/TrackerSamples.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tavrel::cli {

// The schema's version; raised when a field changes meaning or goes away.
constexpr int kMetadataSchemaVersion = 1;

struct BoardMetadata {
    std::string id;
    std::string model, serial_number, device_name, address, firmware_version, runtime_version;
    std::optional<double> gaze_output_frequency;  // Hz, as during the recording
    std::string eye_tracking_mode;
};

// The calibration file applied before the recording: which file, and enough
// to tell it from another one of the same name.
struct CalibrationFileRecord {
    std::string path;  // absolute
    uint64_t bytes = 0;
    uint32_t crc32 = 0;  // of the file's bytes (zlib's CRC-32)
};

struct RecordingMetadata {
    std::string software_version;
    std::string format;  // "csv", "bids", "xdf"
    BoardMetadata board;
    std::optional<CalibrationFileRecord> calibration;  // none applied: null
    double sample_rate = 0.0;  // Hz
    uint64_t period_ms = 1;
    AlignmentSettings alignment;
    std::vector<Channel> channels;
    std::optional<TimeAnchor> anchor;
    bool tracker_samples = false;  // one row per gaze packet (--samples tracker), not frames
    ScreenOptions screen;
    std::optional<DisplayAreaCorners> display_area;
    uint64_t frames = 0;  // frames, or tracker samples, written
    double duration_s = 0.0;
    RunCounters counters;
    uint64_t events = 0;
    // A draft, written while the recording runs: frames, duration, events and
    // how it ended are not known yet (null), as a killed run leaves them.
    bool draft = false;
    std::string ended;  // "finished", "stopped by Ctrl-C", "stopped by SIGTERM", "failed"
    std::string error;  // the failure's message, when it failed
    std::vector<std::string> files;  // what the recording wrote, relative to the metadata file
    // Lost and restored connections, stream errors (ConnectionLog's lists).
    nlohmann::ordered_json connection = nlohmann::ordered_json::array();
    nlohmann::ordered_json stream_errors = nlohmann::ordered_json::array();
    std::optional<DataQuality> data_quality;  // when the plug-in reports it
    // Messages from the experiment: source and counts; null without --messages.
    nlohmann::ordered_json messages;
};

// The unit of a channel's raw value ("mm", "normalized", ...) and a sentence on
// what it holds.
std::string channel_unit(const std::string& name);
std::string channel_description(const std::string& name);
// The unit of a channel's recorded value: its own (pixels) or the raw one.
std::string unit_of(const Channel& channel);
// What a channel's recorded value holds (in its own unit, when it has one).
std::string description_of(const Channel& channel);

nlohmann::ordered_json metadata_json(const RecordingMetadata& m);

// The metadata path for a recording file: its name without the extension,
// then ".json" (run.csv -> run.json); and the events file (run_events.tsv).
std::string metadata_path_for(const std::string& recording_path);
std::string events_path_for(const std::string& recording_path);

}  // namespace tavrel::cli
