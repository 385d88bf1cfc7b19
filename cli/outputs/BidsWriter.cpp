/*
 * Writes one run as a BIDS eye-tracking dataset. Each eye that has channels of its own gets a
 * gzip-compressed physio TSV and a JSON sidecar; an events TSV and sidecar are added when signal
 * events or messages are recorded; dataset_description.json, README and .bidsignore are created as
 * needed. The constructor checks the labels and channels, decides which files this run writes and
 * which of an earlier run's files are stale, refuses existing ones unless replacing is allowed,
 * and opens every OutputFile. frames or samples then add rows, which each eye buffers and hands to
 * its GzipStream in 64 KiB pieces; batch_done syncs the streams to disk, and complete ends them,
 * writes the sidecars and seals each file. After a failure, keep_after_failure cuts each
 * unfinished physio file back to its last whole compressed block.
 */
#include "outputs/BidsWriter.h"

#include "outputs/CsvWriter.h"
#include "host/ExitCodes.h"
#include "outputs/GzipStream.h"
#include "outputs/OutputFile.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <system_error>

namespace fs = std::filesystem;

namespace tavrel::cli {
namespace {

using json = nlohmann::ordered_json;

// Written into dataset_description.json as its BIDSVersion.
constexpr const char* kBidsVersion = "1.10.0";
// Bytes of formatted rows that an eye gathers before handing them to gzip: 65536.
constexpr size_t kPendingLimit = 1 << 16;
// BIDS's own name for the column that says what kind each event is.
constexpr const char* kBidsEventType = "trial_type";

const char* const kDatasetReadme =
    "Eye-tracking recordings made with tavrel from Tobii Pro eye trackers.\n"
    "\n"
    "Each run lies in sub-<label>/[ses-<label>/]beh/ as BIDS eye-tracking physio files: one\n"
    "*_recording-eye1_physio.tsv.gz (left eye) and *_recording-eye2_physio.tsv.gz (right eye)\n"
    "with their JSON sidecars, whose Columns name the columns. The timestamp column is the\n"
    "sample's time on the tracker's system clock in microseconds; gaze positions are fractions\n"
    "of the display area from its top left corner. *_events.tsv lists every change of the\n"
    "tracker's external signal (trigger input) with its onset after the first sample.\n"
    "*_tavrel.json (listed in .bidsignore) holds each run's full metadata: tracker, settings,\n"
    "time anchor of the first sample (tracker clock and UTC) and how the recording went.\n"
    "\n"
    "Describe the study, its participants and its authors here and in dataset_description.json.\n";

// Only ASCII letters and digits pass; "01" passes, while "s-1" and the empty string fail.
bool is_label(const std::string& text)
{
    if (text.empty())
        return false;
    for (char c : text)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            return false;
    return true;
}

// At most 9 digits, so stoi always fits in an int; "0" and "000" fail, "007" passes.
bool is_index(const std::string& text)
{
    if (text.empty() || text.size() > 9)
        return false;
    for (char c : text)
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return false;
    return std::stoi(text) > 0;
}

// The BIDS column name of a channel in its eye's file: "left_x" -> "x_coordinate".
std::string bids_column(const std::string& channel)
{
    // A name without '_' gives npos, so substr returns the whole name, which is not an eye;
    // substr(cut + 1) is therefore reached only when cut was found.
    const size_t cut = channel.find('_');
    const std::string eye = channel.substr(0, cut);
    if (eye != "left" && eye != "right")
        return channel;  // a channel of no eye keeps its name
    const std::string what = channel.substr(cut + 1);
    if (what == "x")
        return "x_coordinate";
    if (what == "y")
        return "y_coordinate";
    if (what == "pupil")
        return "pupil_size";
    if (what == "openness")
        return "eye_openness";
    return what;
}

// 1 for the left eye, 2 for the right, 0 for a channel of no eye.
int eye_of(const std::string& channel)
{
    // rfind at position 0 is a prefix test: "left_x" gives 1, "leftover" gives 0.
    if (channel.rfind("left_", 0) == 0)
        return 1;
    if (channel.rfind("right_", 0) == 0)
        return 2;
    return 0;
}

void append_bids_value(std::string& out, double value)
{
    // "n/a" is BIDS's mark for a missing value.
    if (std::isnan(value))
        out += "n/a";
    else
        append_csv_value(out, value);
}

// For example, subject "01", task "rest" and run "2" without a session give
// "sub-01_task-rest_run-2".
std::string entities(const BidsNames& n)
{
    std::string text = "sub-" + n.subject;
    if (!n.session.empty())
        text += "_ses-" + n.session;
    text += "_task-" + n.task;
    if (!n.run.empty())
        text += "_run-" + n.run;
    return text;
}

std::string relative_folder(const BidsNames& n)
{
    // Always uses forward slashes; path() makes them native, while files() keeps them as they are.
    std::string folder = "sub-" + n.subject;
    if (!n.session.empty())
        folder += "/ses-" + n.session;
    return folder + "/beh";
}

void write_text(OutputFile& file, const std::string& text)
{
    // A short write throws, naming the file.
    if (std::fwrite(text.data(), 1, text.size(), file.stream()) != text.size())
        throw CommandError("cannot write " + file.path());
}

std::string read_whole_file(const fs::path& file)
{
    // A missing or unreadable file gives an empty string, so a new .bidsignore starts empty.
    std::string text;
    if (std::FILE* in = std::fopen(file.string().c_str(), "rb")) {
        char buffer[4096];
        size_t got = 0;
        while ((got = std::fread(buffer, 1, sizeof buffer, in)) > 0)
            text.append(buffer, got);
        std::fclose(in);
    }
    return text;
}

// .bidsignore keeps the validator off what is not BIDS: our metadata files
// and the temporary files a failed or running recording leaves. An existing
// .bidsignore keeps its lines.
std::string bidsignore_text(const fs::path& file)
{
    std::string text = read_whole_file(file);
    for (const std::string pattern : {"*_tavrel.json", "*.part"}) {
        // Padding both sides with newlines makes this a whole-line match: "a\n*.part" becomes
        // "\na\n*.part\n", which contains "\n*.part\n", while a line "x*.part" would not match.
        if (("\n" + text + "\n").find("\n" + pattern + "\n") != std::string::npos)
            continue;
        // Ends an unterminated last line first so the pattern goes on a line of its own.
        if (!text.empty() && text.back() != '\n')
            text += '\n';
        text += pattern + "\n";
    }
    return text;
}

}  // namespace

void check_bids_names(const BidsNames& n)
{
    // Session and run are optional; subject and task are not.
    if (n.subject.empty() || n.task.empty())
        throw UsageError("--format bids needs --subject and --task");
    for (const auto& [option, value] : {std::pair<const char*, const std::string&>{"--subject", n.subject},
                                        {"--task", n.task},
                                        {"--session", n.session}})
        if (!value.empty() && !is_label(value))
            throw UsageError(std::string(option) + ": a BIDS label has only letters and digits, not " + value);
    // For example, "02" passes and is later written as "2"; "2a" and "0" are refused.
    if (!n.run.empty() && !is_index(n.run))
        throw UsageError("--run: must be a whole number above 0, not " + n.run);
}

std::string canonical_run(const std::string& run)
{
    // Non-index text, including the empty run, comes back unchanged.
    return is_index(run) ? std::to_string(std::stoi(run)) : run;
}

void check_bids_channels(const std::vector<Channel>& channels)
{
    // One channel of either eye is enough; eye-less channels alone do not make a file.
    for (const Channel& c : channels)
        if (eye_of(c.name) != 0)
            return;
    throw UsageError("--format bids records eye-tracking data: choose at least one channel of the left or right eye");
}

struct BidsWriter::Eye {
    int number = 0;  // 1 left, 2 right
    std::vector<size_t> columns;  // positions in a frame
    std::vector<std::string> names;  // BIDS column names, after "timestamp"
    std::vector<const Channel*> channels;
    std::string stem;  // file name without "_physio.tsv.gz"
    std::unique_ptr<OutputFile> file;
    std::unique_ptr<OutputFile> sidecar;
    std::unique_ptr<GzipStream> gzip;
    // Rows already formatted but not yet handed to gzip; pending_rows counts them.
    std::string pending;
    uint64_t pending_rows = 0;
    uint64_t rows = 0;  // handed to gzip
    // Set by complete once the stream is ended and the file sealed; keep_after_failure then keeps
    // the file whole.
    bool completed = false;
    // The last few sync points known to be on disk, then those not yet
    // known to be, with the rows up to each.
    std::vector<std::pair<GzipStream::SyncPoint, uint64_t>> sync_points;
};

struct BidsWriter::Impl {
    std::string dataset;
    BidsNames names;
    std::string stem;  // sub-.._task-..[_run-..]
    std::optional<double> first_sample_us;  // tracker samples: the first one's system time stamp
    double sample_rate = 0.0;
    // Used with the time anchor to turn a frame number into a system time.
    uint64_t period_ms = 1;
    // Doubles per frame or sample row, so row r starts at r * width.
    size_t width = 0;
    AnchorSource* anchor = nullptr;
    std::vector<Eye> eyes;
    std::unique_ptr<OutputFile> events_file;
    std::unique_ptr<OutputFile> events_sidecar;
    std::optional<EventsTsvWriter> events_writer;
    std::unique_ptr<OutputFile> description;  // when missing
    std::unique_ptr<OutputFile> readme;       // when missing
    std::unique_ptr<OutputFile> bidsignore;
    bool bidsignore_written = false;  // its writing began
    // Paths of files this run does not write but that an earlier run under the same labels may
    // have left; handed out by stale_files.
    std::vector<std::string> stale;
    Existing existing = Existing::Refuse;

    std::string path(const std::string& name) const
    {
        return (fs::path(dataset) / fs::path(relative_folder(names)).make_preferred() / name).string();
    }
    void write_row(const double* row, double system_us)
    {
        // "%.0f" writes whole microseconds without an exponent: 1234567.6 becomes "1234568".
        char stamp[32];
        std::snprintf(stamp, sizeof stamp, "%.0f", system_us);
        // Every row goes to every eye, and each eye picks its own columns, eye-less ones included.
        for (Eye& eye : eyes) {
            eye.pending += stamp;
            for (size_t column : eye.columns) {
                eye.pending += '\t';
                append_bids_value(eye.pending, row[column]);
            }
            eye.pending += '\n';
            ++eye.pending_rows;
            flush_eye(eye, false);
        }
    }
    void flush_eye(Eye& eye, bool force)
    {
        // Without force, nothing is written until 65536 bytes have gathered; force empties any
        // remainder.
        if (eye.pending.empty() || (!force && eye.pending.size() < kPendingLimit))
            return;
        eye.gzip->write(eye.pending);
        // rows counts only what gzip holds, so each sync point records how many rows its
        // compressed bytes contain.
        eye.rows += eye.pending_rows;
        eye.pending.clear();
        eye.pending_rows = 0;
    }
    // The eye's rows so far in whole blocks on disk, as a killed run leaves them.
    void sync_eye(Eye& eye)
    {
        // Pending rows go first so that the sync point covers every row received so far; the stdio
        // buffer is flushed after gzip's own sync.
        flush_eye(eye, true);
        eye.gzip->sync();
        eye.sync_points.emplace_back(eye.gzip->sync_point(), eye.rows);
        if (std::fflush(eye.file->stream()) != 0)
            throw CommandError("cannot write " + eye.file->path() + ": " + std::strerror(errno));
        // The last few on disk: a failure may have to end the file before
        // the newest, where its ending fits.
        constexpr size_t kKept = 3;
        // Drops the oldest points, including the zero-row point from construction once three newer
        // ones exist.
        if (eye.sync_points.size() > kKept)
            eye.sync_points.erase(eye.sync_points.begin(), eye.sync_points.end() - kKept);
    }
};

namespace {

// Throws when a file of the run exists already and may not be replaced.
void refuse_existing(const std::string& path, Existing existing)
{
    std::error_code ec;
    // The ec overload returns false when existence cannot be checked, so such a path counts as
    // absent.
    if (existing == Existing::Refuse && fs::exists(path, ec))
        throw CommandError(path + " exists already: choose another --run (or --subject, --session, --task), or "
                           "--force to replace the earlier run");
}

}  // namespace

BidsWriter::BidsWriter(const std::string& dataset, Existing existing, const BidsNames& given_names,
                       const std::vector<Channel>& channels, double sample_rate, uint64_t period_ms,
                       AnchorSource& anchor, bool signal_events)
    : impl(std::make_unique<Impl>())
{
    // Both checks come before anything is created, so a UsageError leaves no folder behind.
    check_bids_names(given_names);
    check_bids_channels(channels);
    BidsNames names = given_names;
    // Makes "02" and "2" name the same files.
    names.run = canonical_run(names.run);
    Impl& m = *impl;
    m.dataset = dataset;
    m.names = names;
    m.stem = entities(names);
    m.sample_rate = sample_rate;
    m.period_ms = period_ms;
    m.width = channels.size();
    m.anchor = &anchor;
    m.existing = existing;
    data_folder = (fs::path(dataset) / fs::path(relative_folder(names)).make_preferred()).string();

    std::error_code ec;
    // A missing dataset folder is fine here; create_directories makes it below.
    if (fs::exists(dataset, ec) && !fs::is_directory(dataset, ec))
        throw CommandError("cannot write the BIDS dataset " + dataset + ": it is a file, not a folder");

    std::vector<std::string> targets;  // every file of this run
    // For example, channels left_x, left_y and external_signal give eye 1 the columns 0, 1 and 2;
    // eye 2 holds only external_signal, has none of its own, and its two paths become stale.
    for (int number : {1, 2}) {
        Eye eye;
        eye.number = number;
        for (size_t i = 0; i < channels.size(); ++i) {
            const int owner = eye_of(channels[i].name);
            if (owner == number || owner == 0) {
                eye.columns.push_back(i);
                eye.names.push_back(bids_column(channels[i].name));
                eye.channels.push_back(&channels[i]);
            }
        }
        eye.stem = m.stem + "_recording-eye" + std::to_string(number);
        const bool has_own = std::any_of(eye.channels.begin(), eye.channels.end(),
                                         [&](const Channel* c) { return eye_of(c->name) == number; });
        for (const char* tail : {"_physio.tsv.gz", "_physio.json"})
            (has_own ? targets : m.stale).push_back(m.path(eye.stem + tail));
        if (has_own)
            m.eyes.push_back(std::move(eye));
    }
    // An events file is kept when signal events are asked for or the external_signal channel is
    // recorded.
    const bool with_events = signal_events || std::any_of(channels.begin(), channels.end(), [](const Channel& c) {
                                 return c.name == "external_signal";
                             });
    for (const char* tail : {"_events.tsv", "_events.json"})
        (with_events ? targets : m.stale).push_back(m.path(m.stem + tail));
    // The metadata file is not opened here but must still obey the refusal rule.
    targets.push_back(metadata_path());
    // An earlier run under these labels: refused as a whole, or replaced as
    // a whole, its files that this run does not write included.
    for (const std::string& path : targets)
        refuse_existing(path, existing);
    for (const std::string& path : m.stale)
        refuse_existing(path, existing);

    // Runs only after every refusal check, so a refused run creates nothing.
    fs::create_directories(data_folder, ec);
    if (ec)
        throw CommandError("cannot create " + data_folder + ": " + ec.message());
    for (Eye& eye : m.eyes) {
        eye.file = std::make_unique<OutputFile>(m.path(eye.stem + "_physio.tsv.gz"), existing);
        eye.sidecar = std::make_unique<OutputFile>(m.path(eye.stem + "_physio.json"), existing);
        eye.gzip = std::make_unique<GzipStream>(eye.file->stream(), eye.file->path());
        // The starting point with 0 rows lets keep_after_failure recognise a file that holds no
        // whole rows.
        eye.sync_points.emplace_back(eye.gzip->sync_point(), 0);
    }
    if (with_events) {
        m.events_file = std::make_unique<OutputFile>(m.path(m.stem + "_events.tsv"), existing);
        m.events_sidecar = std::make_unique<OutputFile>(m.path(m.stem + "_events.json"), existing);
        m.events_writer.emplace(m.events_file->stream(), anchor, kBidsEventType);
    }
    const fs::path root(dataset);
    // Created only when missing, and never replaced; .bidsignore is replaced because
    // bidsignore_text carries over its existing lines.
    if (!fs::exists(root / "dataset_description.json", ec))
        m.description = std::make_unique<OutputFile>((root / "dataset_description.json").string(), Existing::Refuse);
    if (!fs::exists(root / "README", ec))
        m.readme = std::make_unique<OutputFile>((root / "README").string(), Existing::Refuse);
    m.bidsignore = std::make_unique<OutputFile>((root / ".bidsignore").string(), Existing::Replace);
}

BidsWriter::~BidsWriter() = default;

void BidsWriter::add_messages()
{
    Impl& m = *impl;
    // Does nothing when events are already written; otherwise the events files stop counting as
    // stale and are opened now.
    if (m.events_writer)
        return;
    const std::string events = m.path(m.stem + "_events.tsv");
    const std::string sidecar = m.path(m.stem + "_events.json");
    m.stale.erase(std::remove_if(m.stale.begin(), m.stale.end(),
                                 [&](const std::string& p) { return p == events || p == sidecar; }),
                  m.stale.end());
    m.events_file = std::make_unique<OutputFile>(events, m.existing);
    m.events_sidecar = std::make_unique<OutputFile>(sidecar, m.existing);
    m.events_writer.emplace(m.events_file->stream(), *m.anchor, kBidsEventType);
}

void BidsWriter::frames(const double* data, size_t count, uint64_t first_frame)
{
    Impl& m = *impl;
    // The anchor is read once per batch and used for all of its frames.
    const std::optional<TimeAnchor>& anchor = m.anchor->get();
    for (size_t f = 0; f < count; ++f)
        m.write_row(data + f * m.width, frame_system_us(anchor, first_frame + f, m.period_ms));
}

void BidsWriter::samples(const double* rows, size_t count, const double* system_us)
{
    // Only the very first sample's time stamp is kept, for the sidecars' StartTime.
    if (count > 0 && !impl->first_sample_us)
        impl->first_sample_us = system_us[0];
    for (size_t r = 0; r < count; ++r)
        impl->write_row(rows + r * impl->width, system_us[r]);
}

void BidsWriter::set_sample_rate(double hz) { impl->sample_rate = hz; }

void BidsWriter::batch_done()
{
    // Each eye's rows are put on disk in whole blocks at the end of each batch.
    for (Eye& eye : impl->eyes)
        impl->sync_eye(eye);
}

void BidsWriter::events(const std::vector<SignalEvent>& batch)
{
    if (impl->events_writer)
        impl->events_writer->events(batch);
}

void BidsWriter::messages(const std::vector<Message>& batch)
{
    if (impl->events_writer)
        impl->events_writer->messages(batch);
}

std::vector<std::string> BidsWriter::files() const
{
    const Impl& m = *impl;
    // The paths are relative to the dataset and use forward slashes; the metadata file is listed
    // even though this class does not write it.
    const std::string folder = relative_folder(m.names) + "/";
    std::vector<std::string> list;
    for (const Eye& eye : m.eyes) {
        list.push_back(folder + eye.stem + "_physio.tsv.gz");
        list.push_back(folder + eye.stem + "_physio.json");
    }
    if (m.events_writer) {
        list.push_back(folder + m.stem + "_events.tsv");
        list.push_back(folder + m.stem + "_events.json");
    }
    list.push_back(folder + m.stem + "_tavrel.json");
    return list;
}

std::string BidsWriter::metadata_path() const { return impl->path(impl->stem + "_tavrel.json"); }
std::string BidsWriter::events_path() const
{
    // An empty string when the run writes no events file.
    return impl->events_file ? impl->path(impl->stem + "_events.tsv") : std::string();
}

namespace {

json column_description(const Channel& c)
{
    json d = {{"Description", channel_description(c.name)}};
    // For example, offset 0 and scale 1 with unit "normalized" give Units "au"; any other offset
    // or scale adds "(raw - 0.500000) x 2.000000"-style text from to_string and also Units "au".
    const bool raw = c.offset == 0.0 && c.scale == 1.0;
    const std::string unit = channel_unit(c.name);
    // A pixel channel with no offset uses description_of and "pixel" instead, whatever its scale.
    if (c.unit == "pixel" && c.offset == 0.0) {
        d["Description"] = description_of(c);
        d["Units"] = "pixel";
        return d;
    }
    if (!raw)
        d["Description"] = channel_description(c.name) + "; recorded as (raw - " + std::to_string(c.offset) +
                           ") x " + std::to_string(c.scale);
    if (!unit.empty())
        d["Units"] = raw ? (unit == "normalized" ? "au" : unit) : "au";
    return d;
}

// The stimulus screen: its resolution as given, its size from the tracker's
// display area, the eyes' distance when given (BIDS wants metres).
void add_screen_fields(json& sidecar, const RecordingMetadata& m)
{
    if (m.screen.given())
        sidecar["ScreenResolution"] = json::array({m.screen.width_px, m.screen.height_px});
    // Millimetres to metres: 527 mm becomes 0.527.
    if (m.display_area)
        sidecar["ScreenSize"] = json::array({m.display_area->width_mm() / 1000.0, m.display_area->height_mm() / 1000.0});
    if (m.screen.distance_mm)
        sidecar["ScreenDistance"] = *m.screen.distance_mm / 1000.0;
}

std::string software_versions(const BoardMetadata& b)
{
    // Gives "firmware A, runtime B", either one alone, or empty when both are unknown.
    std::string text;
    if (!b.firmware_version.empty())
        text = "firmware " + b.firmware_version;
    if (!b.runtime_version.empty())
        text += (text.empty() ? "" : ", ") + std::string("runtime ") + b.runtime_version;
    return text;
}

}  // namespace

void BidsWriter::complete(const RecordingMetadata& metadata)
{
    Impl& m = *impl;
    // The data files are ended and sealed before any sidecar is written; completed marks each for
    // keep_after_failure.
    for (Eye& eye : m.eyes) {
        m.flush_eye(eye, true);
        eye.gzip->finish();
        eye.file->seal();
        eye.completed = true;
    }
    if (m.events_writer) {
        m.events_writer->flush();
        m.events_file->seal();
    }

    const BoardMetadata& board = metadata.board;
    // The first sample's time after frame 0, from which the events' onsets
    // count: 0 for frames; for tracker samples the first packet's.
    const double start_time =
        m.first_sample_us && metadata.anchor ? (*m.first_sample_us - metadata.anchor->system_us) / 1e6 : 0.0;
    for (Eye& eye : m.eyes) {
        json sidecar = {
            {"SamplingFrequency", m.sample_rate},
            {"StartTime", start_time},
            {"Columns", json::array()},
            {"PhysioType", "eyetrack"},
            {"RecordedEye", eye.number == 1 ? "left" : "right"},
            {"SampleCoordinateUnits", metadata.screen.pixels ? "pixel" : "au"},
            {"SampleCoordinateSystem", "gaze-on-screen"},
            {"EnvironmentCoordinates", "top-left"},
            {"Manufacturer", "Tobii"},
        };
        if (!board.model.empty())
            sidecar["ManufacturersModelName"] = board.model;
        if (!board.serial_number.empty())
            sidecar["DeviceSerialNumber"] = board.serial_number;
        if (const std::string versions = software_versions(board); !versions.empty())
            sidecar["SoftwareVersions"] = versions;
        add_screen_fields(sidecar, metadata);
        // "timestamp" comes first, matching the order in which write_row writes each line.
        sidecar["Columns"].push_back("timestamp");
        for (const std::string& name : eye.names)
            sidecar["Columns"].push_back(name);
        sidecar["timestamp"] = {{"Description", "time of the sample on the tracker's system clock"}, {"Units", "us"}};
        for (size_t i = 0; i < eye.names.size(); ++i)
            sidecar[eye.names[i]] = column_description(*eye.channels[i]);
        write_text(*eye.sidecar, sidecar.dump(2) + "\n");
        eye.sidecar->seal();
    }
    if (m.events_sidecar) {
        write_text(*m.events_sidecar, events_sidecar_json(kBidsEventType));
        m.events_sidecar->seal();
    }
    if (m.description) {
        const json description = {{"Name", "tavrel eye-tracking recordings"},
                                  {"BIDSVersion", kBidsVersion},
                                  {"DatasetType", "raw"},
                                  {"GeneratedBy", {{{"Name", "tavrel"}, {"Version", metadata.software_version}}}}};
        write_text(*m.description, description.dump(2) + "\n");
        m.description->seal();
    }
    if (m.readme) {
        write_text(*m.readme, kDatasetReadme);
        m.readme->seal();
    }
    write_bidsignore();
}

// Caller: complete, or a failure, which puts .bidsignore in place all the
// same, so that the validator passes over the kept temporary files.
void BidsWriter::write_bidsignore()
{
    Impl& m = *impl;
    // complete and the failure path both call this, but the file is written only once.
    if (m.bidsignore_written)
        return;
    m.bidsignore_written = true;
    write_text(*m.bidsignore, bidsignore_text(fs::path(m.dataset) / ".bidsignore"));
    m.bidsignore->seal();
}

// The run's own files plus .bidsignore; dataset_description.json and README are in dataset_files.
std::vector<OutputFile*> BidsWriter::run_files()
{
    Impl& m = *impl;
    std::vector<OutputFile*> list;
    for (Eye& eye : m.eyes) {
        list.push_back(eye.file.get());
        list.push_back(eye.sidecar.get());
    }
    if (m.events_file) {
        list.push_back(m.events_file.get());
        list.push_back(m.events_sidecar.get());
    }
    list.push_back(m.bidsignore.get());
    return list;
}

std::vector<OutputFile*> BidsWriter::dataset_files()
{
    std::vector<OutputFile*> list;
    // Only the files this run created because they were missing.
    for (OutputFile* f : {impl->description.get(), impl->readme.get()})
        if (f)
            list.push_back(f);
    return list;
}

const std::vector<std::string>& BidsWriter::stale_files() const { return impl->stale; }

std::vector<KeptFile> BidsWriter::keep_after_failure() noexcept
{
    Impl& m = *impl;
    std::vector<KeptFile> kept;
    for (Eye& eye : m.eyes) {
        // Files already published are left as they are.
        if (eye.file->published())
            continue;
        eye.file->keep();
        const std::string& path = eye.file->working_path();
        try {
            if (eye.completed) {
                kept.push_back({path, count_of(eye.rows, "frame", "frames") + ", complete"});
                continue;
            }
            std::error_code ec;
            // On error ec is set, and the file is removed below.
            const uint64_t size = fs::file_size(path, ec);
            // The last whole block whose ending fits where the torn bytes
            // lie (a full disk has no room for more), else the last one.
            auto whole = std::find_if(eye.sync_points.rbegin(), eye.sync_points.rend(),
                                      [&](const auto& p) { return p.first.bytes + kGzipEndingBytes <= size; });
            // Falls back to the newest block that fits at all, ending or not.
            if (whole == eye.sync_points.rend())
                whole = std::find_if(eye.sync_points.rbegin(), eye.sync_points.rend(),
                                     [&](const auto& p) { return p.first.bytes <= size; });
            // Removed when its size is unknown, no point fits, or only the zero-row point does.
            // For example, with points at 40000 and 81000 bytes, a file too short to hold 81000
            // bytes plus the ending is ended at 40000.
            if (ec || whole == eye.sync_points.rend() || whole->second == 0) {
                std::remove(path.c_str());
                continue;
            }
            // false when there is no room to end the stream; the rows are kept all the same.
            const bool ended = end_gzip_at(path, whole->first);
            kept.push_back({path, count_of(whole->second, "frame", "frames") + ", in whole rows" +
                                      (ended ? "" : " (no room to end the compressed stream)")});
        } catch (const std::exception& e) {
            kept.push_back({path, std::string("what was written (") + e.what() + ")"});
        }
    }
    if (m.events_file && !m.events_file->published()) {
        m.events_file->keep();
        if (std::optional<KeptFile> events = keep_events_file(m.events_file->working_path()))
            kept.push_back(*events);
    }
    // Sidecars are written only by complete, so an unpublished one is incomplete and is discarded.
    for (Eye& eye : m.eyes)
        if (!eye.sidecar->published())
            eye.sidecar->discard();
    for (OutputFile* f : {m.events_sidecar.get(), m.description.get(), m.readme.get()})
        if (f && !f->published())
            f->discard();
    try {
        // .bidsignore is written and published only when some file was kept for the validator to
        // skip.
        if (!kept.empty()) {
            write_bidsignore();
            m.bidsignore->publish();
        }
    } catch (...) {
        // Without it the validator reports the kept files; they are kept all the same.
    }
    // Covers both when nothing was kept and when the write above threw.
    if (!m.bidsignore->published())
        m.bidsignore->discard();
    return kept;
}

}  // namespace tavrel::cli
