#include "outputs/BidsWriter.h"

#include "outputs/CsvWriter.h"
#include "host/ExitCodes.h"
#include "outputs/GzipStream.h"
#include "outputs/OutputFile.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <system_error>

namespace fs = std::filesystem;

namespace tavrel::cli {
namespace {

using json = nlohmann::ordered_json;

constexpr const char* kBidsVersion = "1.10.0";
constexpr size_t kPendingLimit = 1 << 16;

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

bool is_label(const std::string& text)
{
    if (text.empty())
        return false;
    for (char c : text)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            return false;
    return true;
}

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
    if (channel.rfind("left_", 0) == 0)
        return 1;
    if (channel.rfind("right_", 0) == 0)
        return 2;
    return 0;
}

void append_bids_value(std::string& out, double value)
{
    if (std::isnan(value))
        out += "n/a";
    else
        append_csv_value(out, value);
}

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
    std::string folder = "sub-" + n.subject;
    if (!n.session.empty())
        folder += "/ses-" + n.session;
    return folder + "/beh";
}

void write_text(OutputFile& file, const std::string& text)
{
    if (std::fwrite(text.data(), 1, text.size(), file.stream()) != text.size())
        throw CommandError("cannot write " + file.path());
}

// A small text file, written under a temporary name and moved into place.
void write_whole_file(const std::string& path, const std::string& text, Existing existing)
{
    OutputFile file(path, existing);
    write_text(file, text);
    file.commit();
}

// The metadata files are ours, not BIDS files: .bidsignore keeps the
// validator off them. An existing .bidsignore keeps its lines.
void ignore_metadata_files(const fs::path& file)
{
    const std::string pattern = "*_tavrel.json";
    std::string text;
    if (std::FILE* in = std::fopen(file.string().c_str(), "rb")) {
        char buffer[4096];
        size_t got = 0;
        while ((got = std::fread(buffer, 1, sizeof buffer, in)) > 0)
            text.append(buffer, got);
        std::fclose(in);
    }
    if (("\n" + text + "\n").find("\n" + pattern + "\n") != std::string::npos)
        return;
    if (!text.empty() && text.back() != '\n')
        text += '\n';
    write_whole_file(file.string(), text + pattern + "\n", Existing::Replace);
}

}  // namespace

void check_bids_names(const BidsNames& n)
{
    if (n.subject.empty() || n.task.empty())
        throw UsageError("--format bids needs --subject and --task");
    for (const auto& [option, value] : {std::pair<const char*, const std::string&>{"--subject", n.subject},
                                        {"--task", n.task},
                                        {"--session", n.session}})
        if (!value.empty() && !is_label(value))
            throw UsageError(std::string(option) + ": a BIDS label has only letters and digits, not " + value);
    if (!n.run.empty() && !is_index(n.run))
        throw UsageError("--run: must be a whole number above 0, not " + n.run);
}

void check_bids_channels(const std::vector<Channel>& channels)
{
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
    std::unique_ptr<GzipStream> gzip;
    std::string pending;
};

struct BidsWriter::Impl {
    std::string dataset;
    BidsNames names;
    std::string stem;  // sub-.._task-..[_run-..]
    std::optional<double> first_sample_us;  // tracker samples: the first one's system time stamp
    double sample_rate = 0.0;
    uint64_t period_ms = 1;
    size_t width = 0;
    AnchorSource* anchor = nullptr;
    std::vector<Eye> eyes;
    std::unique_ptr<OutputFile> events_file;
    std::optional<EventsTsvWriter> events_writer;
    bool dataset_is_new = false;
    Existing existing = Existing::Refuse;

    std::string path(const std::string& name) const
    {
        return (fs::path(dataset) / fs::path(relative_folder(names)).make_preferred() / name).string();
    }
    void write_row(const double* row, double system_us)
    {
        char stamp[32];
        std::snprintf(stamp, sizeof stamp, "%.0f", system_us);
        for (Eye& eye : eyes) {
            eye.pending += stamp;
            for (size_t column : eye.columns) {
                eye.pending += '\t';
                append_bids_value(eye.pending, row[column]);
            }
            eye.pending += '\n';
            flush_eye(eye, false);
        }
    }
    void flush_eye(Eye& eye, bool force)
    {
        if (eye.pending.empty() || (!force && eye.pending.size() < kPendingLimit))
            return;
        eye.gzip->write(eye.pending);
        eye.pending.clear();
    }
};

BidsWriter::BidsWriter(const std::string& dataset, Existing existing, const BidsNames& names,
                       const std::vector<Channel>& channels, double sample_rate, uint64_t period_ms,
                       AnchorSource& anchor, bool signal_events)
    : impl(std::make_unique<Impl>())
{
    check_bids_names(names);
    check_bids_channels(channels);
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
    if (fs::exists(dataset, ec) && !fs::is_directory(dataset, ec))
        throw CommandError("cannot write the BIDS dataset " + dataset + ": it is a file, not a folder");
    m.dataset_is_new = !fs::exists(fs::path(dataset) / "dataset_description.json", ec);
    fs::create_directories(data_folder, ec);
    if (ec)
        throw CommandError("cannot create " + data_folder + ": " + ec.message());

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
        const bool has_own = std::any_of(eye.channels.begin(), eye.channels.end(),
                                         [&](const Channel* c) { return eye_of(c->name) == number; });
        if (!has_own)
            continue;
        eye.stem = m.stem + "_recording-eye" + std::to_string(number);
        const std::string data_path = m.path(eye.stem + "_physio.tsv.gz");
        if (existing == Existing::Refuse && fs::exists(data_path, ec))
            throw CommandError(data_path + " exists already: choose another --run (or --subject, --session, "
                               "--task), or --force to replace it");
        m.eyes.push_back(std::move(eye));
    }
    for (Eye& eye : m.eyes) {
        eye.file = std::make_unique<OutputFile>(m.path(eye.stem + "_physio.tsv.gz"), existing);
        eye.gzip = std::make_unique<GzipStream>(eye.file->stream(), eye.file->path());
    }
    const bool with_events = signal_events || std::any_of(channels.begin(), channels.end(), [](const Channel& c) {
                                 return c.name == "external_signal";
                             });
    if (with_events) {
        m.events_file = std::make_unique<OutputFile>(m.path(m.stem + "_events.tsv"), existing);
        m.events_writer.emplace(m.events_file->stream(), anchor);
    }
}

BidsWriter::~BidsWriter() = default;

void BidsWriter::add_messages()
{
    Impl& m = *impl;
    if (m.events_writer)
        return;
    m.events_file = std::make_unique<OutputFile>(m.path(m.stem + "_events.tsv"), m.existing);
    m.events_writer.emplace(m.events_file->stream(), *m.anchor);
}

void BidsWriter::frames(const double* data, size_t count, uint64_t first_frame)
{
    Impl& m = *impl;
    const std::optional<TimeAnchor>& anchor = m.anchor->get();
    for (size_t f = 0; f < count; ++f)
        m.write_row(data + f * m.width, frame_system_us(anchor, first_frame + f, m.period_ms));
}

void BidsWriter::samples(const double* rows, size_t count, const double* system_us)
{
    if (count > 0 && !impl->first_sample_us)
        impl->first_sample_us = system_us[0];
    for (size_t r = 0; r < count; ++r)
        impl->write_row(rows + r * impl->width, system_us[r]);
}

void BidsWriter::set_sample_rate(double hz) { impl->sample_rate = hz; }

void BidsWriter::batch_done()
{
    for (Eye& eye : impl->eyes)
        impl->flush_eye(eye, true);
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
    return impl->events_file ? impl->path(impl->stem + "_events.tsv") : std::string();
}

namespace {

json column_description(const Channel& c)
{
    json d = {{"Description", channel_description(c.name)}};
    const bool raw = c.offset == 0.0 && c.scale == 1.0;
    const std::string unit = channel_unit(c.name);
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
    if (m.display_area)
        sidecar["ScreenSize"] = json::array({m.display_area->width_mm() / 1000.0, m.display_area->height_mm() / 1000.0});
    if (m.screen.distance_mm)
        sidecar["ScreenDistance"] = *m.screen.distance_mm / 1000.0;
}

std::string software_versions(const BoardMetadata& b)
{
    std::string text;
    if (!b.firmware_version.empty())
        text = "firmware " + b.firmware_version;
    if (!b.runtime_version.empty())
        text += (text.empty() ? "" : ", ") + std::string("runtime ") + b.runtime_version;
    return text;
}

}  // namespace

void BidsWriter::finish(RecordingMetadata metadata)
{
    Impl& m = *impl;
    for (Eye& eye : m.eyes) {
        m.flush_eye(eye, true);
        eye.gzip->finish();
    }
    if (m.events_writer)
        m.events_writer->flush();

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
        sidecar["Columns"].push_back("timestamp");
        for (const std::string& name : eye.names)
            sidecar["Columns"].push_back(name);
        sidecar["timestamp"] = {{"Description", "time of the sample on the tracker's system clock"}, {"Units", "us"}};
        for (size_t i = 0; i < eye.names.size(); ++i)
            sidecar[eye.names[i]] = column_description(*eye.channels[i]);
        write_whole_file(m.path(eye.stem + "_physio.json"), sidecar.dump(2) + "\n", m.existing);
    }
    if (m.events_writer)
        write_whole_file(m.path(m.stem + "_events.json"), events_sidecar_json(), m.existing);

    metadata.files.clear();
    for (const std::string& file : files())
        metadata.files.push_back(fs::path(file).filename().string());
    write_whole_file(m.path(m.stem + "_tavrel.json"), metadata_json(metadata).dump(2) + "\n", m.existing);

    const fs::path root(m.dataset);
    std::error_code ec;
    if (m.dataset_is_new && !fs::exists(root / "dataset_description.json", ec)) {
        const json description = {{"Name", "tavrel eye-tracking recordings"},
                                  {"BIDSVersion", kBidsVersion},
                                  {"DatasetType", "raw"},
                                  {"GeneratedBy", {{{"Name", "tavrel"}, {"Version", metadata.software_version}}}}};
        write_whole_file((root / "dataset_description.json").string(), description.dump(2) + "\n",
                         Existing::Refuse);
        if (!fs::exists(root / "README", ec))
            write_whole_file((root / "README").string(), kDatasetReadme, Existing::Refuse);
    }
    // The metadata files are ours, not BIDS files: the validator skips them.
    ignore_metadata_files(root / ".bidsignore");

    for (Eye& eye : m.eyes)
        eye.file->commit();
    if (m.events_file)
        m.events_file->commit();
}

}  // namespace tavrel::cli
