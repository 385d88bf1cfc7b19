/*
 * Builds the simulator's configuration: a default tracker and world, JSON readers that turn a
 * document into a SimConfig, and checks that the result can be simulated. parse_sim_value takes
 * either inline JSON or a file path and reads the file through read_file when needed. It parses
 * the text, walks it with read_document and read_tracker, and then runs validate on the result;
 * each reader throws BadField naming the field's path. Readers check types and the ranges JSON
 * alone can break, and validate checks the cross-field rules. validate also repeats the range
 * checks, so a SimConfig built in code meets the same rules.
 */
#include "config.h"

#include "functions.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <set>
#include <stdexcept>

namespace tobii_sim {

TrackerConfig default_tracker(size_t index) {
    TrackerConfig t;
    const std::string serial = "TPSS1-" + std::to_string(1070100 + index);
    t.device_name = "Simulated Eye Tracker";
    t.address = "tobii-prp://" + serial;
    t.model = "Tobii Pro Spectrum (simulated)";
    t.serial_number = serial;
    t.firmware_version = "2.6.1-sim";
    t.runtime_version = "2.3.0";
    t.capabilities = TOBII_RESEARCH_CAPABILITIES_CAN_SET_DISPLAY_AREA | TOBII_RESEARCH_CAPABILITIES_HAS_EXTERNAL_SIGNAL |
                     TOBII_RESEARCH_CAPABILITIES_HAS_GAZE_DATA |
                     TOBII_RESEARCH_CAPABILITIES_CAN_DO_SCREEN_BASED_CALIBRATION |
                     TOBII_RESEARCH_CAPABILITIES_CAN_DO_MONOCULAR_CALIBRATION |
                     TOBII_RESEARCH_CAPABILITIES_HAS_EYE_OPENNESS_DATA;
    t.gaze_output_frequencies = {60.0f, 120.0f, 250.0f, 600.0f, 1200.0f};
    t.gaze_output_frequency = 120.0f;
    t.eye_tracking_modes = {"Default", "Human", "Infant"};
    t.eye_tracking_mode = "Default";
    return t;
}

// read_document starts from this single default tracker and replaces the tracker list only when
// the document has "trackers".
SimConfig default_config() {
    SimConfig c;
    c.trackers.push_back(default_tracker(0));
    return c;
}

}  // namespace tobii_sim

namespace tobii_sim::detail {
namespace {

using nlohmann::json;

// Capability bits this SDK defines: the status type's range ends at 0x3FF.
constexpr int64_t kMaxCapabilities = 0x3FF;
// Gaze output frequencies a screen-based tracker could have. Far below, a
// period outlasts any test and the stream's arithmetic leaves its range; far
// above, the stream thread would do nothing but send.
constexpr double kMinFrequency = 1.0, kMaxFrequency = 10000.0;
const char* const kFrequencyRange = "1 to 10000 Hz";
// Far beyond the noise of any tracker that still tracks.
constexpr double kMaxPrecisionDeg = 10.0;
// A configuration file is a few kilobytes; anything much larger is not one
// (and reading a device such as /dev/zero would never end).
constexpr std::uintmax_t kMaxFileBytes = 1024 * 1024;

// Inclusive at both ends: 1 Hz and 10000 Hz both pass.
bool frequency_in_range(double f) { return std::isfinite(f) && f >= kMinFrequency && f <= kMaxFrequency; }

// Checks a fault table built in code the way read_fail checks one from JSON. Each name must name a
// function that may fail (for one tracker when per_tracker), and each status must lie in
// 0..kMaxFaultStatus. Entries are visited in the map's key order, so the alphabetically first
// offending name is reported; the result is "" when all pass.
std::string fail_map_error(const std::map<std::string, int>& fail, bool per_tracker, const std::string& where) {
    for (const auto& [name, status] : fail) {
        std::string error = fault_target_error(name, per_tracker);
        if (!error.empty()) return where + ": " + error;
        if (status < 0 || status > kMaxFaultStatus) {
            return where + "." + name + ": status " + std::to_string(status) + " is outside 0.." +
                   std::to_string(kMaxFaultStatus);
        }
    }
    return "";
}

// Exact float equality works here because both the list and the current value come through the
// same double-to-float conversion in read_frequency, so a JSON 250 matches a listed 250.
bool listed(const std::vector<float>& list, float value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

// Each test is written as !(in range), so a NaN, which fails every comparison, is refused too;
// JSON cannot carry NaN, but a SimConfig built in code can. The JSON readers take these fields
// without a range, so this is their only range check.
std::string quality_error(const TrackerConfig& t, const std::string& where) {
    if (!(t.precision_deg >= 0.0 && t.precision_deg <= kMaxPrecisionDeg)) {
        return where + ".precision_deg: expected degrees from 0 to 10 (the RMS of sample-to-sample angles)";
    }
    if (!(t.data_loss >= 0.0 && t.data_loss <= 1.0)) {
        return where + ".data_loss: expected a share from 0 to 1 (0.05: 5% of the gaze packets invalid)";
    }
    if (!(t.blinks_per_minute >= 0.0 && t.blinks_per_minute <= kMaxBlinksPerMinute)) {
        return where + ".blinks_per_minute: expected a number from 0 (no blinks) to 60";
    }
    return "";
}

// Returns the first problem with one tracker, checked in field order, or "". An empty
// eye_tracking_modes accepts any mode, while an empty frequency list is an error.
std::string tracker_error(const TrackerConfig& t, const std::string& where) {
    if (t.address.empty()) return where + ".address: empty";
    if (t.capabilities < 0 || t.capabilities > kMaxCapabilities) {
        return where + ".capabilities: " + std::to_string(t.capabilities) + " is outside 0..1023";
    }
    if (t.gaze_output_frequencies.empty()) {
        return where + ".gaze_output_frequencies: empty; a tracker lists at least its current frequency";
    }
    for (float f : t.gaze_output_frequencies) {
        if (!frequency_in_range(f)) {
            return where + ".gaze_output_frequencies: every value must be " + kFrequencyRange;
        }
    }
    if (!frequency_in_range(t.gaze_output_frequency)) {
        return where + ".gaze_output_frequency: must be " + kFrequencyRange;
    }
    if (!listed(t.gaze_output_frequencies, t.gaze_output_frequency)) {
        return where + ".gaze_output_frequency: not one of gaze_output_frequencies";
    }
    const auto& modes = t.eye_tracking_modes;
    if (!modes.empty() && std::find(modes.begin(), modes.end(), t.eye_tracking_mode) == modes.end()) {
        return where + ".eye_tracking_mode: \"" + t.eye_tracking_mode + "\" is not one of eye_tracking_modes";
    }
    if (t.disconnect_after_ms < 0) return where + ".disconnect_after_ms: must not be negative";
    // End of the previous loss. Losses must come in time order and may touch but not overlap: {at
    // 100, for 50} followed by at 140 fails because 140 < 150, while at 150 passes.
    int64_t free_from_ms = 0;
    for (std::size_t i = 0; i < t.connection_losses.size(); ++i) {
        const TrackerConfig::ConnectionLoss& loss = t.connection_losses[i];
        const std::string at = where + ".connection_losses[" + std::to_string(i) + "]";
        if (loss.at_ms < free_from_ms) return at + ".at_ms: must not be before the end of the loss before it";
        if (loss.for_ms <= 0) return at + ".for_ms: must be positive";
        // Summed in 64 bits so at_ms + for_ms cannot overflow int. For example, at_ms = INT_MAX -
        // 10 with for_ms = 20 ends past INT_MAX and is refused.
        free_from_ms = static_cast<int64_t>(loss.at_ms) + loss.for_ms;
        if (free_from_ms > std::numeric_limits<int>::max()) return at + ": ends too late";
    }
    const std::string quality = quality_error(t, where);
    if (!quality.empty()) return quality;
    return fail_map_error(t.fail, true, where + ".fail");
}

// --- JSON reading: each reader throws BadField with the field's path. ---

struct BadField : std::runtime_error {
    using std::runtime_error::runtime_error;
};

[[noreturn]] void bad(const std::string& where, const std::string& what) { throw BadField(where + ": " + what); }

std::string read_string(const json& v, const std::string& where) {
    if (!v.is_string()) bad(where, "expected a string");
    return v.get<std::string>();
}

// Unsigned JSON integers above INT64_MAX would turn negative when read as int64_t and could then
// land inside [lo, hi], so they are refused before the signed read. For example,
// 18446744073709551615 would read as -1.
int64_t read_integer(const json& v, const std::string& where, int64_t lo, int64_t hi) {
    if (!v.is_number_integer()) bad(where, "expected an integer");
    if (v.is_number_unsigned() && v.get<uint64_t>() > static_cast<uint64_t>(hi)) {
        bad(where, "expected an integer in " + std::to_string(lo) + ".." + std::to_string(hi));
    }
    const int64_t n = v.get<int64_t>();
    if (n < lo || n > hi) bad(where, "expected an integer in " + std::to_string(lo) + ".." + std::to_string(hi));
    return n;
}

// Accepts integers and fractions alike; the range is checked on the double before narrowing to
// float.
float read_frequency(const json& v, const std::string& where) {
    if (!v.is_number()) bad(where, "expected a number");
    const double f = v.get<double>();
    if (!frequency_in_range(f)) bad(where, std::string("expected a frequency from ") + kFrequencyRange);
    return static_cast<float>(f);
}

// Reads every element with read_item, giving each an indexed path such as where + "[2]" so errors
// name the element. The first bad element throws, and nothing is returned.
template <class Item>
std::vector<Item> read_array(const json& v, const std::string& where, Item (*read_item)(const json&, const std::string&)) {
    if (!v.is_array()) bad(where, "expected an array");
    std::vector<Item> items;
    for (std::size_t i = 0; i < v.size(); ++i) items.push_back(read_item(v[i], where + "[" + std::to_string(i) + "]"));
    return items;
}

// Unlike fail_map_error, this throws on the first bad entry. A name is checked before its status,
// so an unknown name is reported even when its status is also out of range.
std::map<std::string, int> read_fail(const json& v, const std::string& where, bool per_tracker) {
    if (!v.is_object()) bad(where, "expected an object of SDK function names and statuses");
    std::map<std::string, int> fail;
    for (const auto& [name, status] : v.items()) {
        const std::string error = fault_target_error(name, per_tracker);
        if (!error.empty()) bad(where, error);
        fail[name] = static_cast<int>(read_integer(status, where + "." + name, 0, kMaxFaultStatus));
    }
    return fail;
}

// A misspelt field fails here instead of being silently ignored.
void reject_unknown_keys(const json& object, const std::set<std::string>& known, const std::string& where) {
    for (const auto& item : object.items()) {
        if (known.count(item.key()) == 0) bad(where, "unknown field \"" + item.key() + "\"");
    }
}

// Both keys are required. at_ms may be 0, for_ms must be at least 1, and each must fit an int; the
// order between losses is left to tracker_error.
TrackerConfig::ConnectionLoss read_loss(const json& v, const std::string& where) {
    if (!v.is_object()) bad(where, "expected an object {\"at_ms\": T, \"for_ms\": D}");
    reject_unknown_keys(v, {"at_ms", "for_ms"}, where);
    if (!v.contains("at_ms") || !v.contains("for_ms")) bad(where, "expected both \"at_ms\" and \"for_ms\"");
    constexpr int64_t kMax = std::numeric_limits<int>::max();
    TrackerConfig::ConnectionLoss loss;
    loss.at_ms = static_cast<int>(read_integer(v["at_ms"], where + ".at_ms", 0, kMax));
    loss.for_ms = static_cast<int>(read_integer(v["for_ms"], where + ".for_ms", 1, kMax));
    return loss;
}

// bad never returns, so control cannot fall off the end after the last comparison.
Stream read_stream_name(const json& v, const std::string& where) {
    const std::string name = read_string(v, where);
    if (name == "gaze") return Stream::Gaze;
    if (name == "eye_openness") return Stream::EyeOpenness;
    if (name == "external_signal") return Stream::ExternalSignal;
    bad(where, "expected \"gaze\", \"eye_openness\" or \"external_signal\"");
}

// {"key": "...", "streams": [...]}: the streams that need a licence (all
// three when not given) and the content of the licence that unlocks them.
void read_license(const json& v, const std::string& where, TrackerConfig& t) {
    if (!v.is_object()) bad(where, "expected an object {\"key\": \"...\", \"streams\": [...]}");
    reject_unknown_keys(v, {"key", "streams"}, where);
    if (!v.contains("key")) bad(where, "expected a \"key\"");
    t.license_key = read_string(v["key"], where + ".key");
    if (t.license_key.empty()) bad(where + ".key", "must not be empty");
    t.license_streams = {Stream::Gaze, Stream::EyeOpenness, Stream::ExternalSignal};
    if (v.contains("streams")) t.license_streams = read_array<Stream>(v["streams"], where + ".streams", read_stream_name);
}

// When the list changes but the current value is not given, keep the
// default's current value if the new list has it, else take the list's first.
template <class T>
void follow_list(const std::vector<T>& list, T& current) {
    // Example: a default of 120 with the new list [250, 120] stays 120, and with [60, 250] it
    // becomes 60. An empty list leaves current as it is.
    if (!list.empty() && std::find(list.begin(), list.end(), current) == list.end()) current = list.front();
}

// Starts from default_tracker(index), so every field the object omits keeps the value its position
// would have by default, including its serial and address.
TrackerConfig read_tracker(const json& v, std::size_t index, const std::string& where) {
    if (!v.is_object()) bad(where, "expected an object");
    reject_unknown_keys(v,
                        {"device_name", "address", "model", "serial_number", "firmware_version", "runtime_version",
                         "capabilities", "gaze_output_frequencies", "gaze_output_frequency", "eye_tracking_modes",
                         "eye_tracking_mode", "fail", "disconnect_after_ms", "calibrated", "connection_losses",
                         "license_required", "precision_deg", "data_loss", "blinks_per_minute"},
                        where);
    TrackerConfig t = default_tracker(index);
    const auto text = [&](const char* key, std::string& field) {
        if (v.contains(key)) field = read_string(v[key], where + "." + key);
    };
    text("device_name", t.device_name);
    text("address", t.address);
    text("model", t.model);
    text("serial_number", t.serial_number);
    text("firmware_version", t.firmware_version);
    text("runtime_version", t.runtime_version);
    // The mode is read before the mode list, so the list handling below falls back to follow_list
    // only when the document gave no mode.
    text("eye_tracking_mode", t.eye_tracking_mode);
    if (v.contains("capabilities")) {
        t.capabilities = read_integer(v["capabilities"], where + ".capabilities", 0, kMaxCapabilities);
    }
    // The list is read before the current value. When only the list is given, follow_list keeps
    // the current value valid: the list [60, 250] alone moves the default 120 to 60. When both are
    // given, the explicit value wins, and tracker_error later checks that it is listed.
    if (v.contains("gaze_output_frequencies")) {
        t.gaze_output_frequencies =
            read_array<float>(v["gaze_output_frequencies"], where + ".gaze_output_frequencies", read_frequency);
        if (!v.contains("gaze_output_frequency")) follow_list(t.gaze_output_frequencies, t.gaze_output_frequency);
    }
    if (v.contains("gaze_output_frequency")) {
        t.gaze_output_frequency = read_frequency(v["gaze_output_frequency"], where + ".gaze_output_frequency");
    }
    if (v.contains("eye_tracking_modes")) {
        t.eye_tracking_modes = read_array<std::string>(v["eye_tracking_modes"], where + ".eye_tracking_modes", read_string);
        if (!v.contains("eye_tracking_mode")) follow_list(t.eye_tracking_modes, t.eye_tracking_mode);
    }
    if (v.contains("calibrated")) {
        // Only a JSON boolean is accepted; 0 or "true" are refused.
        if (!v["calibrated"].is_boolean()) bad(where + ".calibrated", "expected true or false");
        t.calibrated = v["calibrated"].get<bool>();
    }
    if (v.contains("fail")) t.fail = read_fail(v["fail"], where + ".fail", true);
    if (v.contains("disconnect_after_ms")) {
        t.disconnect_after_ms = static_cast<int>(read_integer(v["disconnect_after_ms"], where + ".disconnect_after_ms", 0,
                                                              std::numeric_limits<int>::max()));
    }
    if (v.contains("connection_losses")) {
        t.connection_losses = read_array<TrackerConfig::ConnectionLoss>(v["connection_losses"],
                                                                       where + ".connection_losses", read_loss);
    }
    if (v.contains("license_required")) read_license(v["license_required"], where + ".license_required", t);
    // Takes any number without a range; quality_error in validate does the range check.
    const auto number = [&](const char* key, double& field) {
        if (!v.contains(key)) return;
        if (!v[key].is_number()) bad(where + "." + key, "expected a number");
        field = v[key].get<double>();
    };
    number("precision_deg", t.precision_deg);
    number("data_loss", t.data_loss);
    number("blinks_per_minute", t.blinks_per_minute);
    return t;
}

// Every top-level key is optional and starts from default_config. Values whose range only validate
// checks, such as system_clock_drift_ppm, are taken as given here.
SimConfig read_document(const json& doc) {
    if (!doc.is_object()) bad("document", "expected a JSON object");
    reject_unknown_keys(doc,
                        {"seed", "first_search_finds_none", "fail", "trackers", "sdk_major", "system_clock_drift_ppm"},
                        "document");
    SimConfig c = default_config();
    if (doc.contains("seed")) {
        const json& seed = doc["seed"];
        // Accepts unsigned integers and non-negative signed ones. A signed negative is refused
        // before get<uint64_t> could wrap it into a huge seed.
        if (!seed.is_number_integer() || (!seed.is_number_unsigned() && seed.get<int64_t>() < 0)) {
            bad("seed", "expected a non-negative integer");
        }
        c.seed = seed.get<uint64_t>();
    }
    if (doc.contains("first_search_finds_none")) {
        if (!doc["first_search_finds_none"].is_boolean()) bad("first_search_finds_none", "expected true or false");
        c.first_search_finds_none = doc["first_search_finds_none"].get<bool>();
    }
    if (doc.contains("fail")) c.fail = read_fail(doc["fail"], "fail", false);
    if (doc.contains("sdk_major")) c.sdk_major = static_cast<int>(read_integer(doc["sdk_major"], "sdk_major", 0, 99));
    if (doc.contains("system_clock_drift_ppm")) {
        if (!doc["system_clock_drift_ppm"].is_number()) bad("system_clock_drift_ppm", "expected a number");
        c.system_clock_drift_ppm = doc["system_clock_drift_ppm"].get<double>();
    }
    if (doc.contains("trackers")) {
        const json& trackers = doc["trackers"];
        if (!trackers.is_array()) bad("trackers", "expected an array");
        // A present "trackers" replaces the default tracker entirely, so [] leaves the world with
        // no tracker.
        c.trackers.clear();
        for (std::size_t i = 0; i < trackers.size(); ++i) {
            c.trackers.push_back(read_tracker(trackers[i], i, "trackers[" + std::to_string(i) + "]"));
        }
    }
    return c;
}

// A value that is empty or only blanks has no '{' and is taken as a path.
bool starts_inline(const std::string& value) {
    const std::size_t first = value.find_first_not_of(" \t\r\n");
    return first != std::string::npos && value[first] == '{';
}

// Only a regular file of at most kMaxFileBytes is read: a device, a pipe or
// a folder named by mistake is refused before anything is read from it.
bool read_file(const std::string& path, std::string& text, std::string& error) {
    const std::string quoted = "file \"" + path + "\"";
    std::error_code status_error;
    // The error_code overload reports a missing path through the status instead of throwing. A
    // status that cannot be determined counts as not existing.
    const std::filesystem::file_status status = std::filesystem::status(path, status_error);
    if (!std::filesystem::exists(status)) {
        error = "cannot open " + quoted;
        return false;
    }
    if (!std::filesystem::is_regular_file(status)) {
        error = "cannot read " + quoted + ": not a regular file";
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot open " + quoted;
        return false;
    }
    // Read one byte more than allowed, so that a file that grew since it was
    // looked at is still caught.
    std::string content(kMaxFileBytes + 1, '\0');
    // A shorter file stops at end of file, which sets eof and fail but not bad, so only bad()
    // counts as an error; gcount gives the bytes actually read.
    in.read(&content[0], static_cast<std::streamsize>(content.size()));
    if (in.bad()) {
        error = "cannot read " + quoted;
        return false;
    }
    content.resize(static_cast<std::size_t>(in.gcount()));
    // A file of exactly kMaxFileBytes (1 MiB) passes, while one byte more fills the buffer and is
    // refused as larger than 1024 KiB.
    if (content.size() > kMaxFileBytes) {
        error = "cannot read " + quoted + ": larger than " + std::to_string(kMaxFileBytes / 1024) +
                " KiB, too large for a configuration";
        return false;
    }
    text = std::move(content);
    return true;
}

}  // namespace

// Written as !(in range) so NaN is refused; both ends, plus and minus kLargestDriftPpm, are
// allowed.
std::string drift_error(double ppm) {
    if (!(ppm >= -kLargestDriftPpm && ppm <= kLargestDriftPpm)) {
        return "system_clock_drift_ppm: expected a number from -100000 to 100000";
    }
    return "";
}

// Checks the world-wide fault table and the drift first, then each tracker in order, and returns
// only the first problem. Addresses must be unique across trackers; an empty tracker list passes.
std::string validate(const SimConfig& config) {
    std::string error = fail_map_error(config.fail, false, "fail");
    if (!error.empty()) return error;
    error = drift_error(config.system_clock_drift_ppm);
    if (!error.empty()) return error;
    std::set<std::string> addresses;
    for (std::size_t i = 0; i < config.trackers.size(); ++i) {
        const std::string where = "trackers[" + std::to_string(i) + "]";
        error = tracker_error(config.trackers[i], where);
        if (!error.empty()) return error;
        if (!addresses.insert(config.trackers[i].address).second) {
            return where + ".address: \"" + config.trackers[i].address + "\" is used by an earlier tracker";
        }
    }
    return "";
}

// Clears config first so that every failure leaves it empty. Inline JSON is parsed as given;
// otherwise read_file replaces text with the file's content. The result is moved into config only
// after validate passes. Parse errors come back as "invalid JSON: ..." and reader errors as the
// field path and reason.
bool parse_sim_value(const std::string& value, SimConfig& config, std::string& error) {
    config = SimConfig{};
    std::string text = value;
    if (!starts_inline(value) && !read_file(value, text, error)) return false;
    try {
        SimConfig parsed = read_document(json::parse(text));
        error = validate(parsed);
        if (!error.empty()) return false;
        config = std::move(parsed);
        return true;
    } catch (const json::exception& e) {
        error = std::string("invalid JSON: ") + e.what();
    } catch (const BadField& e) {
        error = e.what();
    }
    return false;
}

}  // namespace tobii_sim::detail
