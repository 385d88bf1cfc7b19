// tobii_research_sim.h: test control of the simulated eye-tracker SDK.
//
// For tests, benchmarks and tools only; the plug-in never includes it. It lets a
// test configure the simulated trackers in-process, stop the automatic streams
// and deliver packets synchronously, inject faults and read counters, so that a
// test can assert exact behaviour and that nothing was left subscribed or
// unfreed.
//
// Trackers are named by their index in the configuration, which is also the
// order in which tobii_research_find_all_eyetrackers lists them. A function
// given an index the world does not have throws std::out_of_range.
//
// Rules of the simulated SDK that tests rely on:
// - Handles: every tobii_research_get_eyetracker call returns a handle of its
//   own (a search lists one handle per tracker); handles are never freed, and
//   after configure they name trackers that are gone.
// - Subscriptions are per handle: (handle, stream, callback, user data).
//   Subscribing the same callback with the same user data to a stream of a
//   tracker a second time, through any handle, answers 212; the same callback
//   with other user data is a subscription of its own. Unsubscribing
//   (handle, callback) removes that handle's subscriptions of the callback to
//   that stream, whatever their user data (213 when there is none), so two
//   tasks with their own handles on one tracker come and go independently.
// - An unsubscribe (or disconnect) returns once no callback of the removed
//   subscriptions runs on another thread; a callback may call any SDK
//   function, unsubscribing itself included (that returns at once).
// - Streams run on one thread per tracker, started at its first
//   subscription; at exit they are ended before the statics the process made
//   before subscribing are destroyed (a static first made inside a callback is
//   not covered).
// - A stream the tracker's capabilities lack answers 202; a frequency or mode
//   the tracker does not list answers 209; a malformed argument (null,
//   NaN, <= 0 Hz, empty calibration record) answers 10; an unknown address
//   answers 204; a tracker that is gone answers 203.
// - Notifications and stream errors are subscriptions like the streams (same
//   rules, Stream::Notifications and Stream::StreamErrors); every tracker
//   offers them.
// - A lost connection (disconnect, or "connection_losses" in the
//   configuration) keeps the subscriptions: the streams stop, calls answer
//   203 (unsubscribing still works: it needs nothing of the device) and a
//   search does not list the tracker, until the connection is restored.
//   Notification subscribers get CONNECTION_LOST and CONNECTION_RESTORED;
//   after a restore each external-signal subscriber gets the line's value
//   with change type CONNECTION_RESTORED, then the streams flow again.
//   Control calls deliver on the calling thread, the configured losses on
//   the tracker's stream thread (automatic streams only).
// - Licences: a tracker configured with a licence key refuses to subscribe
//   the streams it names (201) until a licence whose content is the key is
//   applied; clearing the applied licences locks them again.
#pragma once

#include "tobii_research.h"
#include "tobii_research_eyetracker.h"
#include "tobii_research_streams.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace tobii_sim {

enum class Stream { Gaze, EyeOpenness, ExternalSignal, Notifications, StreamErrors };

// The gaze quality of a tracker that is not told another: about what a
// high-end screen-based tracker reaches, and a blink every 4.2 s on average.
constexpr double kDefaultPrecisionDeg = 0.06;
constexpr double kDefaultBlinksPerMinute = 60.0 / 4.2;
// The most blinks per minute a tracker may be told (a blink lasts 0.1 to 0.3 s).
constexpr double kMaxBlinksPerMinute = 60.0;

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
    bool calibrated = true;                      // holds calibration data of its own from the start
    // Connection losses, played by the stream thread: lost at_ms after the
    // first subscription, restored for_ms later. In time order, not
    // overlapping.
    struct ConnectionLoss {
        int at_ms = 0;
        int for_ms = 0;
    };
    std::vector<ConnectionLoss> connection_losses;
    // Non-empty: the streams in license_streams need a licence whose content
    // is this key ("license_required" in the configuration).
    std::string license_key;
    std::vector<Stream> license_streams;
    // The quality of its gaze: the RMS of the sample-to-sample angles of its
    // noise during fixations, in degrees (in the first listed eye tracking
    // mode; each further mode adds half of it), the share of gaze packets
    // (0..1) marked invalid at random outside blinks, and blinks per minute
    // (0: none).
    double precision_deg = kDefaultPrecisionDeg;
    double data_loss = 0.0;
    double blinks_per_minute = kDefaultBlinksPerMinute;
};

// The whole simulated world (the JSON document of TAVREL_SIM).
struct SimConfig {
    uint64_t seed = 1;
    bool first_search_finds_none = false;
    std::map<std::string, int> fail;  // SDK function name -> status, every tracker
    std::vector<TrackerConfig> trackers;
    // The major version tobii_research_get_sdk_version reports; 0: the one
    // this library was built for (built_sdk_version). Another one makes the
    // library pose as the other major version, as when a program built for
    // one is run with the other's library.
    int sdk_major = 0;
    // How many millionths faster (negative: slower) the SDK's system clock
    // runs than the host's steady clock; -100000 .. 100000.
    double system_clock_drift_ppm = 0.0;
};

// The version this library was built as: 2.x, or 1.11 when built with
// TAVREL_SDK_MAJOR 1 (the records then have the 1.x layout).
TOBII_RESEARCH_API TobiiResearchSDKVersion built_sdk_version();
// The version the library reports for a major version: the built one for its
// own major, 1.11.0.0 for 1, 2.1.0.0 for 2, major.0.0.0 for any other.
TOBII_RESEARCH_API TobiiResearchSDKVersion sdk_version_for_major(int major);
// Makes tobii_research_get_sdk_version report that major version (0: the
// built one) until the next configure or reset.
TOBII_RESEARCH_API void set_reported_sdk_major(int major);

// The default tracker with index-unique address and serial number.
TOBII_RESEARCH_API TrackerConfig default_tracker(size_t index);
// The configuration used when TAVREL_SIM is not set: one default tracker.
TOBII_RESEARCH_API SimConfig default_config();

// Replaces the simulated world: every existing subscription is dropped (its
// streams stop), handles from before stay valid but name trackers that are
// gone (their calls return 203), counters are reset (outstanding allocations
// too: what was handed out before can still be freed, but is not counted).
// Faults, the first-search flag and the system clock's drift become the
// configuration's; whether streams are automatic is kept. Throws std::invalid_argument for a world
// that cannot be simulated (an unknown or status-less function in "fail", a
// current frequency or mode the tracker does not list, duplicate addresses,
// capabilities outside 0..0x3FF, statuses outside 0..1023, a drift outside
// -100000..100000 ppm).
TOBII_RESEARCH_API void configure(const SimConfig& config);
// Parses inline JSON (starting with '{') or the JSON file at a path, as
// TAVREL_SIM would. Returns false and fills error on a bad document (the
// world then has no tracker).
TOBII_RESEARCH_API bool configure_json(const std::string& json_or_path, std::string* error = nullptr);
// Back to what TAVREL_SIM (or the default) gives, re-read now, with
// automatic streams on.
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
// Throws std::invalid_argument for an unknown function, a free function, a
// library-wide function (sdk version, system time stamp, search) given a
// tracker, or a status outside 0..1023.
TOBII_RESEARCH_API void set_failure(const std::string& function, int status, int tracker = -1);
TOBII_RESEARCH_API void clear_failures();
// The next tobii_research_find_all_eyetrackers lists no tracker (once).
TOBII_RESEARCH_API void set_first_search_finds_none(bool on);
// The tracker's connection is lost now: notification subscribers get
// CONNECTION_LOST, the streams stop and calls answer 203 until
// restore_connection. Nothing happens to a tracker already lost or gone.
TOBII_RESEARCH_API void disconnect(size_t tracker);
// Restores a lost connection: CONNECTION_RESTORED to notification
// subscribers, the line's value (change type CONNECTION_RESTORED) to
// external-signal subscribers, then the streams flow again. Nothing happens
// to a tracker that is not lost.
TOBII_RESEARCH_API void restore_connection(size_t tracker);
// The tracker goes away for good now: its subscriptions are dropped, its
// streams stop and its calls return 203.
TOBII_RESEARCH_API void disconnect_for_good(size_t tracker);
// Whether the tracker is connected (not lost, not gone).
TOBII_RESEARCH_API bool connected(size_t tracker);
// Delivers a notification, or a stream error (with the system time now and
// the message), synchronously to the tracker's subscribers of it, on the
// calling thread. Returns the number of callbacks made.
TOBII_RESEARCH_API size_t deliver_notification(size_t tracker, const TobiiResearchNotification& notification);
TOBII_RESEARCH_API size_t deliver_stream_error(size_t tracker, TobiiResearchStreamError error,
                                               TobiiResearchStreamErrorSource source, const std::string& message);
// Whether a licence with the tracker's key is applied now.
TOBII_RESEARCH_API bool licensed(size_t tracker);

// Manual SDK system clock: while on, tobii_research_get_system_time_stamp
// answers time_stamp_us (set again by each call) instead of reading the clock,
// so that a test can pair it with the host's manual clock. The automatic
// streams keep stamping their packets from the real clock. Off again with
// on = false and after reset().
TOBII_RESEARCH_API void set_manual_system_time(bool on, int64_t time_stamp_us = 0);

// Drifting SDK system clock: from now on it runs `ppm` millionths faster
// (negative: slower) than the host's steady clock, without a jump where the
// rate changes; its packets' time stamps follow it. configure and reset set
// the configuration's drift (TAVREL_SIM's "system_clock_drift_ppm"), the
// clock starting afresh from the steady clock's reading. Throws
// std::invalid_argument outside -100000 .. 100000 or for NaN.
TOBII_RESEARCH_API void set_system_clock_drift_ppm(double ppm);

// Current state of a tracker as the device sees it.
TOBII_RESEARCH_API float current_gaze_output_frequency(size_t tracker);
TOBII_RESEARCH_API std::string current_eye_tracking_mode(size_t tracker);
// A calibrated tracker starts with data of its own, the same for the same
// world seed and tracker index (initial_calibration_data gives them).
TOBII_RESEARCH_API std::vector<uint8_t> calibration_data(size_t tracker);
TOBII_RESEARCH_API std::vector<uint8_t> initial_calibration_data(uint64_t world_seed, size_t tracker);
// Calibration data a tracker accepts, carrying `payload` after its header
// (padded with zeros to whole calibration points); a tracker refuses data
// of any other layout.
TOBII_RESEARCH_API std::vector<uint8_t> calibration_record_with(const std::vector<uint8_t>& payload);

// Counters.
TOBII_RESEARCH_API size_t subscriptions(size_t tracker, Stream stream);  // live ones
TOBII_RESEARCH_API size_t total_subscriptions();                         // all trackers, all streams
TOBII_RESEARCH_API size_t calls(const std::string& function);           // since configure/reset_counters;
                                                                         // unknown name: std::invalid_argument
TOBII_RESEARCH_API size_t outstanding_allocations();  // strings, lists and records not yet freed
TOBII_RESEARCH_API void reset_counters();             // calls only; outstanding allocations are kept
// Call order: record_calls(true) starts a new record of every SDK call, by
// exported name, in the order the calls were made; false stops recording.
// For tests of a call sequence (a record grows with every call).
TOBII_RESEARCH_API void record_calls(bool on);
TOBII_RESEARCH_API std::vector<std::string> recorded_calls();

}  // namespace tobii_sim
