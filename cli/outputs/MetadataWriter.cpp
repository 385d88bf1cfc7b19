/*
 * Builds the JSON metadata object for a recording from a RecordingMetadata. It also gives each
 * column's unit and description text and the names of the metadata and events files beside the
 * recording. metadata_json assembles fixed sections through small helpers that turn unknown or
 * non-finite numbers and empty strings into null. Channel units and descriptions are chosen from
 * the channel's name by suffix and substring tests, so the order of those tests decides the
 * result. ordered_json keeps keys in insertion order, which is their order in the file.
 */
#include "outputs/MetadataWriter.h"

#include "recording/RecordingSummary.h"

#include <cmath>
#include <cstdio>
#include <filesystem>

namespace fs = std::filesystem;

namespace tavrel::cli {
namespace {

using json = nlohmann::ordered_json;

bool ends_with(const std::string& text, const std::string& tail)
{
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// JSON has no NaN: an unknown number is null.
json number_or_null(const std::optional<double>& value)
{
    return value && std::isfinite(*value) ? json(*value) : json(nullptr);
}

// A count is a whole number in the file (612, not 612.0); null when unknown.
json count_or_null(const std::optional<double>& value)
{
    // A value that is missing, not finite, negative, fractional or above this bound goes through
    // number_or_null instead, so it stays a double or null. For example, 612.0 becomes 612, 612.5
    // stays 612.5 and -1 stays -1.
    if (!value || !std::isfinite(*value) || *value < 0 || std::floor(*value) != *value || *value > 9007199254740992.0)
        return number_or_null(value);
    return json(static_cast<uint64_t>(*value));
}

json text_or_null(const std::string& text) { return text.empty() ? json(nullptr) : json(text); }

// Makes one object per channel, in the order given. unit_of and description_of supply the unit and
// text, so pixel channels describe their pixel values.
json channels_json(const std::vector<Channel>& channels)
{
    json columns = json::array();
    for (const Channel& c : channels)
        columns.push_back({{"name", c.name},
                           {"source", c.source_id},
                           {"offset", c.offset},
                           {"scale", c.scale},
                           {"unit", unit_of(c)},
                           {"description", description_of(c)}});
    return columns;
}

json corner_json(const std::array<double, 3>& p) { return json::array({p[0], p[1], p[2]}); }

// The stimulus screen as given, and the tracker's display area.
json screen_json(const RecordingMetadata& m)
{
    const ScreenOptions& s = m.screen;
    json area = nullptr;
    if (m.display_area)
        area = {{"top_left_mm", corner_json(m.display_area->top_left)},
                {"top_right_mm", corner_json(m.display_area->top_right)},
                {"bottom_left_mm", corner_json(m.display_area->bottom_left)},
                {"width_mm", m.display_area->width_mm()},
                {"height_mm", m.display_area->height_mm()}};
    // resolution_px is null unless the screen's size was given; gaze_units follows the pixels
    // option alone.
    return {{"resolution_px", s.given() ? json::array({s.width_px, s.height_px}) : json(nullptr)},
            {"distance_mm", number_or_null(s.distance_mm)},
            {"gaze_units", s.pixels ? "pixels" : "normalized"},
            {"display_area", area}};
}

json counters_json(const RunCounters& counters)
{
    json packets = nullptr;
    if (counters.stream_packets) {
        // The three packet counts are read by position: index 0 is gaze, 1 is eye openness, 2 is
        // external signal.
        const auto& p = *counters.stream_packets;
        packets = {{"gaze", count_or_null(p[0])},
                   {"eye_openness", count_or_null(p[1])},
                   {"external_signal", count_or_null(p[2])}};
    }
    return {{"packets_received", packets},
            {"stale_frames", count_or_null(counters.stale_frames)},
            {"dropped_packets", count_or_null(counters.dropped_packets)},
            {"late_packets", count_or_null(counters.late_packets)},
            {"rejected_packets", count_or_null(counters.rejected_packets)}};
}

json eye_quality_json(const EyeQuality& q)
{
    return {{"packets", number_or_null(q.packets)},
            {"valid_packets", number_or_null(q.valid_packets)},
            {"data_loss", number_or_null(q.data_loss)},
            {"precision_rms_s2s_deg", number_or_null(q.rms_s2s_deg)},
            {"precision_std_deg", number_or_null(q.std_deg)},
            {"precision_rms_s2s_display_area", number_or_null(q.rms_s2s_display)},
            {"precision_std_display_area", number_or_null(q.std_display)},
            {"eye_distance_mm", number_or_null(q.distance_mm)},
            {"windows", number_or_null(q.windows)}};
}

json quality_json(const std::optional<DataQuality>& quality)
{
    if (!quality)
        return nullptr;
    // The left eye is eyes[0] and the right eye is eyes[1].
    return {{"window_ms", kQualityWindowMs},
            {"statistic", "median over windows"},
            {"left_eye", eye_quality_json(quality->eyes[0])},
            {"right_eye", eye_quality_json(quality->eyes[1])}};
}

// Strips a directory-like tail: "run.csv" -> "run", "run" -> "run".
std::string stem_path(const std::string& path)
{
    const fs::path p(path);
    // Only the last extension goes and the directory stays: "data/run.csv" gives "data/run",
    // "run.csv.gz" gives "run.csv", and "run" is returned unchanged.
    if (!p.has_extension())
        return path;
    return (p.parent_path() / p.stem()).string();
}

}  // namespace

bool in_user_coordinates(const std::string& name)
{
    return name.find("_gaze_") != std::string::npos || name.find("_origin_") != std::string::npos;
}

std::string unit_of(const Channel& channel) { return channel.unit.empty() ? channel_unit(channel.name) : channel.unit; }

std::string description_of(const Channel& channel)
{
    // Only channels whose unit is "pixel" get the pixel sentence; every other channel gets the raw
    // channel's description by name.
    if (channel.unit != "pixel")
        return channel_description(channel.name);
    // Any name not starting with "left_" counts as the right eye; a name ending in "_x" is
    // measured from the left edge, any other from the top.
    const std::string eye = channel.name.rfind("left_", 0) == 0 ? "left eye" : "right eye";
    return "gaze position of the " + eye + " on the screen, in pixels from its " +
           (ends_with(channel.name, "_x") ? "left" : "top") + " edge";
}

std::string channel_unit(const std::string& name)
{
    if (name == "device_time_stamp")
        return "us";
    // This test must come before the "_x"/"_y" one: "left_origin_x" gives "mm" here, while
    // "left_x" falls through to "normalized". A validity flag such as "left_origin_validity"
    // passes every test and gets "".
    if (in_user_coordinates(name) && !ends_with(name, "_validity"))
        return "mm";
    if (ends_with(name, "_x") || ends_with(name, "_y"))
        return "normalized";
    if (ends_with(name, "_pupil") || ends_with(name, "_openness"))
        return "mm";
    if (name == "gaze_age")
        return "ms";
    return "";
}

std::string channel_description(const std::string& name)
{
    const std::string eye = name.rfind("left_", 0) == 0 ? "left eye" : "right eye";
    // axis is the name's last character, so a name ending in "_z" yields a sentence starting "z
    // of".
    const std::string axis = name.empty() ? "" : std::string(1, name.back());
    if (name == "device_time_stamp")
        return "time of the sample on the tracker's own clock";
    // The specific validity suffixes are tested before the substring tests and the generic
    // "_validity" test, so "left_origin_validity" is described as a flag and not as a coordinate.
    if (ends_with(name, "_pupil_validity"))
        return "validity of the " + eye + "'s pupil diameter: 1 valid, 0 invalid";
    if (ends_with(name, "_origin_validity"))
        return "validity of the " + eye + "'s position: 1 valid, 0 invalid";
    if (ends_with(name, "_openness_validity"))
        return "validity of the " + eye + "'s openness: 1 valid, 0 invalid";
    // These substring tests must come before the "_x"/"_y" suffix tests, which would otherwise
    // describe user coordinates as normalized display positions.
    if (name.find("_gaze_") != std::string::npos)
        return axis + " of the " + eye + "'s gaze point on the display area, in the tracker's user coordinates "
               "(x to the right, y up, z towards the user, from the tracker's centre)";
    if (name.find("_origin_") != std::string::npos)
        return axis + " of the " + eye + "'s position (gaze origin), in the tracker's user coordinates "
               "(x to the right, y up, z towards the user, from the tracker's centre)";
    if (ends_with(name, "_x"))
        return "gaze position of the " + eye + " on the display area, 0 at the left edge to 1 at the right";
    if (ends_with(name, "_y"))
        return "gaze position of the " + eye + " on the display area, 0 at the top edge to 1 at the bottom";
    if (ends_with(name, "_pupil"))
        return "pupil diameter of the " + eye;
    if (ends_with(name, "_validity"))
        return "validity of the " + eye + "'s gaze data: 1 valid, 0 invalid";
    if (ends_with(name, "_openness"))
        return "eye openness of the " + eye;
    if (name == "external_signal")
        return "value of the tracker's external signal input";
    if (name == "gaze_age")
        return "age of the gaze packet the sample holds";
    // A name matching no rule, an empty one included, gets an empty description.
    return "";
}

json metadata_json(const RecordingMetadata& m)
{
    json anchor = nullptr;
    if (m.anchor)
        anchor = {{"system_time_stamp_us", m.anchor->system_us},
                  {"utc", utc_text(m.anchor->utc_seconds)},
                  {"utc_seconds", m.anchor->utc_seconds}};
    json calibration = nullptr;
    if (m.calibration) {
        char crc[16];
        // Eight lowercase hex digits with leading zeros, so a CRC-32 always prints at the same
        // width; the 16-byte buffer holds them and the terminator.
        std::snprintf(crc, sizeof crc, "%08x", static_cast<unsigned>(m.calibration->crc32));
        calibration = {{"file", m.calibration->path}, {"bytes", m.calibration->bytes}, {"crc32", crc}};
    }
    // A draft leaves frames, duration, events and ended null. With tracker samples, "frames" is
    // always null and the count goes under "tracker_samples".
    json recording = {{"frames", m.draft || m.tracker_samples ? json(nullptr) : json(m.frames)},
                      {"duration_s", m.draft ? json(nullptr) : json(m.duration_s)},
                      {"events", m.draft ? json(nullptr) : json(m.events)},
                      {"ended", m.draft ? json(nullptr) : json(m.ended)},
                      {"error", text_or_null(m.error)}};
    if (m.tracker_samples)
        recording["tracker_samples"] = m.draft ? json(nullptr) : json(m.frames);
    // The counter fields are merged into the recording object after its own keys; connection,
    // stream errors and messages follow.
    recording.update(counters_json(m.counters));
    recording["connection"] = m.connection;
    recording["stream_errors"] = m.stream_errors;
    recording["messages"] = m.messages;
    // sample_period_ms is null for tracker samples. Clock drift and pairing uncertainty come from
    // the run counters but are reported under time_alignment.
    return {
        {"schema", "tavrel-recording"},
        {"schema_version", kMetadataSchemaVersion},
        {"software", {{"name", "tavrel"}, {"version", m.software_version}}},
        {"format", m.format},
        {"files", m.files},
        {"board",
         {{"id", m.board.id},
          {"model", text_or_null(m.board.model)},
          {"serial_number", text_or_null(m.board.serial_number)},
          {"device_name", text_or_null(m.board.device_name)},
          {"address", text_or_null(m.board.address)},
          {"firmware_version", text_or_null(m.board.firmware_version)},
          {"runtime_version", text_or_null(m.board.runtime_version)},
          {"gaze_output_frequency_hz", number_or_null(m.board.gaze_output_frequency)},
          {"eye_tracking_mode", text_or_null(m.board.eye_tracking_mode)}}},
        {"samples", m.tracker_samples ? "tracker" : "frames"},
        {"calibration", calibration},
        {"sample_rate_hz", m.sample_rate},
        {"sample_period_ms", m.tracker_samples ? json(nullptr) : json(m.period_ms)},
        {"screen", screen_json(m)},
        {"time_alignment",
         {{"mode", text_or_null(m.alignment.mode)},
          {"delay_ms", number_or_null(m.alignment.delay_ms)},
          {"clock_drift_ppm", number_or_null(m.counters.clock_drift_ppm)},
          {"clock_pairing_uncertainty_us", number_or_null(m.counters.clock_uncertainty_us)}}},
        {"columns", channels_json(m.channels)},
        {"time_anchor", anchor},
        {"recording", recording},
        {"data_quality", quality_json(m.data_quality)},
    };
}

// "data/run.csv" gives "data/run.json". A double extension keeps its first part: "run.csv.gz"
// gives "run.csv.json".
std::string metadata_path_for(const std::string& recording_path) { return stem_path(recording_path) + ".json"; }

std::string events_path_for(const std::string& recording_path)
{
    // Same stem as the metadata path: "data/run.csv" gives "data/run_events.tsv".
    return stem_path(recording_path) + "_events.tsv";
}

}  // namespace tavrel::cli
