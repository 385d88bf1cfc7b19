// tobii_research_sim.h: test control of the simulated eye-tracker SDK.
//
// For tests, benchmarks and tools only; the plug-in never includes it. It lets a
// test configure the simulated trackers in-process, stop the automatic streams
// and deliver packets synchronously, inject faults and read counters, so that a
// test can assert exact behaviour and that nothing was left subscribed or
// unfreed.
//
// Trackers are named by their index in the configuration, which is also the
// order in which tobii_research_find_all_eyetrackers lists them.
#pragma once

#include "tobii_research.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace tobii_sim {

// One simulated tracker, as configured (the JSON object of one tracker).
struct TrackerConfig {
    std::string device_name;
    std::string address;
    std::string model;
    std::string serial_number;
    std::string firmware_version;
    std::string runtime_version;
    int64_t capabilities = 0;
    std::vector<float> gaze_output_frequencies;  // in the order the SDK lists them
    float gaze_output_frequency = 0.0f;          // current frequency
    std::vector<std::string> eye_tracking_modes;
    std::string eye_tracking_mode;               // current mode
    std::map<std::string, int> fail;             // SDK function name -> status, this tracker only
    int disconnect_after_ms = 0;                 // > 0: gone that long after its first subscription
};

// The whole simulated world (the JSON document of TAVREL_SIM).
struct SimConfig {
    uint64_t seed = 1;
    bool first_search_finds_none = false;
    std::map<std::string, int> fail;  // SDK function name -> status, every tracker
    std::vector<TrackerConfig> trackers;
};

enum class Stream { Gaze, EyeOpenness, ExternalSignal };

// The default tracker with index-unique address and serial number.
TOBII_RESEARCH_API TrackerConfig default_tracker(size_t index);
// The configuration used when TAVREL_SIM is not set: one default tracker.
TOBII_RESEARCH_API SimConfig default_config();

// Replaces the simulated world: every existing subscription is dropped (its
// streams stop), handles from before stay valid but name trackers that are
// gone (their calls return 203), counters are reset.
TOBII_RESEARCH_API void configure(const SimConfig& config);
// Parses inline JSON (starting with '{') or the JSON file at a path, as
// TAVREL_SIM would. Returns false and fills error on a bad document (the
// world then has no tracker).
TOBII_RESEARCH_API bool configure_json(const std::string& json_or_path, std::string* error = nullptr);
// Back to what TAVREL_SIM (or the default) gives, re-read now.
TOBII_RESEARCH_API void reset();

// false: no SDK thread delivers packets; packets arrive only through deliver_*.
// Applies to existing and future subscriptions. Default true.
TOBII_RESEARCH_API void set_automatic_streams(bool on);

// Delivers one packet synchronously, on the calling thread, to every current
// subscriber of that stream of the tracker. Returns the number of callbacks made.
TOBII_RESEARCH_API size_t deliver_gaze(size_t tracker, const TobiiResearchGazeData& packet);
TOBII_RESEARCH_API size_t deliver_eye_openness(size_t tracker, const TobiiResearchEyeOpennessData& packet);
TOBII_RESEARCH_API size_t deliver_external_signal(size_t tracker, const TobiiResearchExternalSignalData& packet);

// A status that the named SDK function returns instead of working: for every
// tracker when tracker is -1, else for that one. Status 0 clears the fault.
TOBII_RESEARCH_API void set_failure(const std::string& function, int status, int tracker = -1);
TOBII_RESEARCH_API void clear_failures();
// The next tobii_research_find_all_eyetrackers lists no tracker (once).
TOBII_RESEARCH_API void set_first_search_finds_none(bool on);
// The tracker goes away now: its streams stop and its calls return 203.
TOBII_RESEARCH_API void disconnect(size_t tracker);

// Current state of a tracker as the device sees it.
TOBII_RESEARCH_API float current_gaze_output_frequency(size_t tracker);
TOBII_RESEARCH_API std::string current_eye_tracking_mode(size_t tracker);
TOBII_RESEARCH_API std::vector<uint8_t> calibration_data(size_t tracker);

// Counters.
TOBII_RESEARCH_API size_t subscriptions(size_t tracker, Stream stream);  // live ones
TOBII_RESEARCH_API size_t total_subscriptions();                         // all trackers, all streams
TOBII_RESEARCH_API size_t calls(const std::string& function);           // since configure/reset_counters
TOBII_RESEARCH_API size_t outstanding_allocations();  // strings, lists and records not yet freed
TOBII_RESEARCH_API void reset_counters();             // calls only; outstanding allocations are kept

}  // namespace tobii_sim
