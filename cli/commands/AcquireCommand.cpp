// tavrel acquire: record one board's channels to CSV, BIDS or XDF, with the
// recording's metadata and external-signal events (and optionally a plot).
#include "recording/BoardTask.h"
#include "recording/Channels.h"
#include "commands/CommandSupport.h"
#include "commands/Commands.h"
#include "recording/ConnectionEvents.h"
#include "outputs/CsvWriter.h"
#include "host/Diagnostics.h"
#include "host/ExitCodes.h"
#include "commands/Licenses.h"
#include "outputs/MetadataWriter.h"
#include "outputs/OutputFile.h"
#include "host/PluginLoader.h"
#include "recording/MessageReceiver.h"
#include "recording/Recorder.h"
#include "outputs/RecordingOutputs.h"
#include "recording/RecordingSummary.h"
#include "recording/RunTiming.h"
#include "host/Signals.h"
#include "recording/StreamHealth.h"
#include "recording/TrackerSamples.h"
#include "plot/SvgPlot.h"
#include "host/Terminal.h"
#include "framework/AITask.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <zlib.h>

namespace tavrel::cli {
namespace {

constexpr size_t kTaskId = 1;
constexpr size_t kProbeTaskId = 2;  // asks which streams the board offers, after a refusal

std::vector<std::string> names_of(const std::vector<Channel>& channels)
{
    std::vector<std::string> names;
    for (const Channel& c : channels)
        names.push_back(c.name);
    return names;
}

std::string fixed(double value, int decimals)
{
    char text[48];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

std::string local_time_text()
{
    const std::time_t now = std::time(nullptr);
    char text[32] = "";
    if (const std::tm* local = std::localtime(&now))
        std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", local);
    return text;
}

std::string destination_of(const OutputFile& out) { return out.is_stdout() ? "standard output" : out.path(); }

// A progress line that rewrites itself, at most a few times a second. It
// keeps within the terminal's width less one column: a line that reached the
// last column would wrap, and each rewrite would then start a new line.
class ProgressLine {
public:
    ProgressLine(bool enabled, double total_seconds, const char* rows_name = "frames")
        : on(enabled),
          total(total_seconds),
          rows(rows_name),
          width(enabled ? std::max<size_t>(terminal_columns(stderr), 2) - 1 : 0)
    {
    }
    void show(uint64_t frames, double seconds)
    {
        if (!on || seconds - shown_at < 0.2)
            return;
        shown_at = seconds;
        char of_total[32] = "";
        if (total > 0)
            std::snprintf(of_total, sizeof of_total, " of %g", total);
        char counts[96];
        std::snprintf(counts, sizeof counts, "  recording  %.1f%s s  %llu %s", seconds, of_total,
                      static_cast<unsigned long long>(frames), rows);
        std::string line = counts;
        const std::string hint = "   (Ctrl-C stops)  ";  // only where it fits
        if (line.size() + hint.size() <= width)
            line += hint;
        std::fprintf(stderr, "\r%s", line.substr(0, width).c_str());
        std::fflush(stderr);
    }
    void clear()
    {
        if (on && shown_at >= 0)
            std::fprintf(stderr, "\r%s\r", std::string(width, ' ').c_str());
        shown_at = -1.0;
    }
    // Prints a line of its own above the progress line.
    void say(const std::string& text)
    {
        clear();
        std::fprintf(stderr, "%s\n", text.c_str());
    }

private:
    bool on;
    double total;
    const char* rows;
    size_t width;
    double shown_at = -1.0;
};

// The progress line only where it cannot end up among the rows: on a
// terminal, and not when the CSV goes to a terminal too.
bool progress_wanted(const OutputFile* csv_out)
{
    return is_terminal(stderr) && !(csv_out && csv_out->is_stdout() && is_terminal(stdout));
}

// Refusals of --plot that need no device.
void check_plot_option(const AcquireOptions& o, const std::vector<Channel>& channels)
{
    if (o.plot.empty())
        return;
    if (!GazePlot::can_plot(channels))
        throw UsageError("--plot draws gaze, pupil, openness and the external signal: record at least one of them "
                         "(gaze_age and validity alone are not drawn)");
    if (o.out != "-" && same_file(o.out, o.plot))
        throw UsageError("--out and --plot name the same file, " + o.out + ": give the plot a name of its own");
    std::string extension = std::filesystem::path(o.plot).extension().string();
    for (char& c : extension)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (!extension.empty() && extension != ".svg")
        throw UsageError("--plot writes an SVG picture: give a file name ending in .svg, not " + o.plot);
}

// Sample rate, timing, device settings and channels; then waits for the
// first data.
void configure_task(AITask& task, const AcquireOptions& o, const DeviceSettings& settings,
                    const std::vector<Channel>& channels, DaqAdaptor& adaptor)
{
    set_sample_rate(task, o.rate, adaptor, o.board, kTaskId);
    set_timing(task, o.timing);
    apply_settings(task, settings, adaptor, o.board, kTaskId);
    set_channels(task, source_property(channels), adaptor, o.board, kProbeTaskId);
    wait_for_first_packets(task, uses_gaze_stream(channels), [] { return signals::received() != 0; });
}

std::string outcome_of(const RecordingResult& result);

// The recording's metadata as far as the task tells, once it has stopped.
using DescribeRecording = std::function<RecordingMetadata()>;

// Runs the recording and saves its files (the CSV, XDF or BIDS files, the
// events and the metadata) all together. A failure part way keeps what was
// recorded (see RecordingOutputs) before the error passes on. samples: the
// tracker samples' reader when the rows are tracker samples.
RecordingResult record(Recorder& recorder, RecordingOutputs& outputs, ProgressLine& progress,
                       const DescribeRecording& describe, const TrackerSampleReader* samples)
{
    RecordingResult result;
    try {
        result = recorder.run();
    } catch (const std::exception& e) {
        progress.clear();
        RecordingMetadata m;
        try {
            m = describe();
        } catch (const std::exception&) {
            m.software_version = TAVREL_VERSION;  // the task cannot tell more now
        }
        m.frames = samples ? samples->rows() : recorder.frames();
        m.ended = "failed";
        m.error = e.what();
        outputs.save_after_failure(std::move(m));
        throw;
    }
    progress.clear();
    RecordingMetadata m = describe();
    m.frames = samples ? samples->rows() : result.frames;
    m.duration_s = result.seconds;
    m.ended = outcome_of(result);
    try {
        outputs.finish(m);
    } catch (const std::exception& e) {
        m.ended = "failed";
        m.error = e.what();
        outputs.keep_after_failure(std::move(m));
        throw;
    }
    return result;
}

// Draws and writes the plot; returns why it could not be written, or "".
std::string write_plot(OutputFile& file, const GazePlot& plot, const std::string& title, const std::string& subtitle)
{
    try {
        const std::string document = plot.svg(title, subtitle);
        errno = 0;
        if (std::fwrite(document.data(), 1, document.size(), file.stream()) != document.size())
            throw CommandError("cannot write " + file.path() + ": " + std::strerror(errno));
        file.commit();
        return "";
    } catch (const std::exception& e) {
        file.discard();
        return e.what();
    }
}

std::string plot_subtitle(const std::string& about, uint64_t frames, double rate, const std::string& started,
                          bool tracker_samples)
{
    return (about.empty() ? "" : about + "; ") + std::to_string(frames) +
           (tracker_samples ? " tracker samples at " : " frames at ") +
           fixed(rate, rate == std::floor(rate) ? 0 : 3) + " Hz; recorded " + started;
}

std::string outcome_of(const RecordingResult& result)
{
    if (!result.stopped_early)
        return "finished";
    return signals::exit_code() == kExitInterrupt ? "stopped by Ctrl-C" : "stopped by SIGTERM";
}

// Frames without fresh data: the task counts them when it aligns frames;
// otherwise they are estimated from when the streams fell silent.
uint64_t stale_frame_count(const TaskRunFacts& facts, const StreamMonitor& monitor, const Recorder& recorder,
                           uint64_t period_ms)
{
    const uint64_t frames = recorder.frames();
    if (!facts.aligned || !(facts.stale_frames >= 0))
        return monitor.frames_without_fresh_data(frames, period_ms);
    // The task also counts the frames it stored after the duration's end,
    // which the file does not hold: stale ones when a stream was silent at
    // the end.
    uint64_t stale = static_cast<uint64_t>(facts.stale_frames);
    bool silent_at_end = false;
    for (size_t s = 0; s < kStreamCount; ++s)
        silent_at_end = silent_at_end || monitor.silent(s);
    if (silent_at_end)
        stale -= std::min(stale, recorder.frames_read() - frames);
    return std::min(stale, frames);
}

// The summary's parts that the recording itself gives.
RecordingSummary summarize(const RecordingResult& result, const std::vector<Channel>& channels, double rate,
                           const std::string& destination)
{
    RecordingSummary summary;
    summary.outcome = outcome_of(result);
    summary.frames = result.frames;
    summary.channels = channels.size();
    summary.destination = destination;
    summary.seconds = result.seconds;
    summary.sample_rate = rate;
    summary.uses_gaze = uses_gaze_stream(channels);
    return summary;
}

// Which calibration file the recording applied, for its metadata.
std::optional<CalibrationFileRecord> calibration_record(const std::string& file, const std::vector<uint8_t>& bytes)
{
    if (file.empty())
        return std::nullopt;
    CalibrationFileRecord record;
    std::error_code ignored;
    record.path = std::filesystem::absolute(file, ignored).lexically_normal().string();
    record.bytes = bytes.size();
    uLong crc = crc32(0L, Z_NULL, 0);
    for (size_t at = 0; at < bytes.size();) {  // zlib takes at most a uInt per call
        const uInt chunk = static_cast<uInt>(std::min<size_t>(bytes.size() - at, 1u << 30));
        crc = crc32(crc, bytes.data() + at, chunk);
        at += chunk;
    }
    record.crc32 = static_cast<uint32_t>(crc);
    return record;
}

RecordingMetadata describe_recording(AITask& task, const AcquireOptions& o, const BoardMetadata& board,
                                     const std::vector<Channel>& channels, uint64_t period_ms,
                                     const std::optional<CalibrationFileRecord>& calibration,
                                     const ScreenOptions& screen, double rate)
{
    RecordingMetadata m;
    m.software_version = TAVREL_VERSION;
    m.board = board;
    m.calibration = calibration;
    m.sample_rate = rate;
    m.tracker_samples = o.samples == "tracker";
    m.screen = screen;
    m.display_area = read_display_area(task);
    m.period_ms = period_ms;
    m.alignment = read_alignment(task);
    m.channels = channels;
    m.counters = read_run_counters(task);
    if (uses_gaze_stream(channels))
        m.data_quality = read_data_quality(task);
    return m;
}

// Why events have no file: the samples go to standard output or a device.
std::string events_not_written(const RecordingOutputs& outputs)
{
    const std::string destination = outputs.destination();
    const std::string why = destination == "standard output" ? "standard output holds the samples only"
                                                             : destination + " is no file to put them beside";
    return ", not written: " + why + "; give --metadata FILE.json to write them to FILE_events.tsv, or --out FILE";
}

void print_output_files(const RecordingOutputs& outputs, const std::vector<Channel>& channels)
{
    const bool signal = std::any_of(channels.begin(), channels.end(),
                                    [](const Channel& c) { return c.name == "external_signal"; });
    const std::string where =
        outputs.events_file().empty() ? events_not_written(outputs) : " -> " + outputs.events_file();
    if (signal)
        std::fprintf(stderr, "  %-26s %llu%s\n", "signal events", static_cast<unsigned long long>(outputs.events_seen()),
                     where.c_str());
    if (const MessageCollector* messages = outputs.messages()) {
        std::fprintf(stderr, "  %-26s %s%s\n", "messages", messages_summary(messages->source().counts()).c_str(),
                     where.c_str());
        const std::string failure = messages->source().failure();
        if (!failure.empty())
            std::fprintf(stderr, "Warning: messages stopped coming in part way through the recording: %s\n",
                         failure.c_str());
    }
    if (!outputs.metadata_file().empty())
        std::fprintf(stderr, "  %-26s %s\n", "metadata", outputs.metadata_file().c_str());
}

// Messages are stamped on the tracker's system clock, that of the SDK the
// plug-in loaded (the clock of the packets and of the time anchor).
void start_messages(MessageReceiver& receiver, const Plugin& plugin)
{
    SystemClock clock = plugin.sdk_system_clock();
    if (!clock)
        throw CommandError("--messages: cannot read the tracker's system clock: the plug-in " + plugin.path() +
                           " did not load the eye-tracker SDK under its usual name");
    receiver.start(std::move(clock));
}

int exit_code_of(const RecordingResult& result, const RecordingSummary& summary, const StreamMonitor& monitor,
                 const ConnectionLog& connection)
{
    if (result.stopped_early)
        return signals::exit_code();
    const bool stale = summary.frames_without_fresh_data > 0 || !monitor.gaps().empty() || connection.any_loss();
    return stale ? kExitStaleData : kExitOk;
}

}  // namespace

int run_acquire(const AcquireOptions& o)
{
    // Everything that can be checked without the device comes first.
    ScreenOptions screen;
    if (!o.screen.empty())
        parse_screen_size(o.screen, screen);
    screen.distance_mm = o.screen_distance_mm;
    screen.pixels = o.units == "pixels";
    check_screen_options(screen);
    // The task's channels; with tracker samples the rows' columns differ.
    std::vector<Channel> channels = parse_channels(o.channels);
    apply_screen_units(channels, screen);
    const bool tracker_samples = o.samples == "tracker";
    const bool with_openness = std::any_of(channels.begin(), channels.end(), [](const Channel& c) {
        return c.name == "left_openness" || c.name == "right_openness";
    });
    const bool with_signal = std::any_of(channels.begin(), channels.end(),
                                         [](const Channel& c) { return c.name == "external_signal"; });
    if (tracker_samples && !uses_gaze_stream(channels))
        channels.push_back(parse_channels("left_x").front());  // the rows are gaze packets: subscribe to them
    std::vector<Channel> columns = channels;
    if (tracker_samples) {
        columns = tracker_sample_channels(with_openness);
        apply_screen_units(columns, screen);
    }
    check_plot_option(o, columns);
    DeviceSettings settings;
    settings.gaze_output_frequency = o.frequency;
    settings.eye_tracking_mode = o.mode;
    if (!o.calibration_file.empty())
        settings.calibration = read_calibration_file(o.calibration_file);
    settings.calibration_file = o.calibration_file;
    const std::optional<CalibrationFileRecord> calibration =
        calibration_record(o.calibration_file, settings.calibration ? *settings.calibration : std::vector<uint8_t>{});
    const std::vector<LicenseFile> licenses = read_license_files(o.license_files);
    std::optional<MessageSource> message_source;
    if (!o.messages.empty())
        message_source = parse_message_source(o.messages);
    // Before any file exists, so that a stop always finds its way to the
    // code that removes or keeps it.
    signals::install();
    const Existing existing = o.force ? Existing::Replace : Existing::Refuse;
    OutputRequest request;
    request.format = parse_output_format(o.format);
    request.out = o.out;
    request.metadata = o.metadata;
    request.bids = BidsNames{o.subject, o.task, o.session, o.run};
    request.existing = existing;
    request.tracker_samples = tracker_samples;
    request.signal_events = tracker_samples && with_signal;
    request.messages = message_source.has_value();
    check_output_request(request, columns);
    // The port first: one in use stops the command before any file or the
    // tracker is touched. Messages that come before the receiver starts wait
    // in the socket.
    std::unique_ptr<MessageReceiver> receiver;
    if (message_source)
        receiver = std::make_unique<MessageReceiver>(open_message_input(*message_source));
    std::optional<OutputFile> out;  // the CSV
    if (request.format == OutputFormat::Csv)
        out.emplace(o.out, existing);
    // The rate is checked by the task; a period of whole milliseconds is all it accepts.
    const uint64_t period_ms = static_cast<uint64_t>(std::max(1LL, std::llround(1000.0 / o.rate)));
    RecordingOutputs outputs(request, columns, o.rate, period_ms);
    std::optional<OutputFile> plot_file;
    if (!o.plot.empty())
        plot_file.emplace(o.plot, existing);

    Plugin plugin(plugin_path(o.plugin));
    if (receiver)
        start_messages(*receiver, plugin);
    require_some_board(plugin, o.board);
    BoardTask board(plugin.adaptor(), o.board, kTaskId);
    AITask& task = board.task();
    // Before the streams are subscribed: a stream may need a licence.
    if (apply_license_files(plugin, o.board, kTaskId, licenses) > 0)
        throw CommandError("a licence was refused by board " + o.board + "; nothing was recorded");
    configure_task(task, o, settings, channels, plugin.adaptor());
    if (signals::received() != 0) {
        std::fprintf(stderr, "Stopped before recording started; nothing was written.\n");
        return signals::exit_code();
    }

    std::unique_ptr<CsvWriter> csv;
    std::vector<FrameSink*> sinks;
    std::vector<SampleSink*> sample_sinks;
    if (out) {
        csv = std::make_unique<CsvWriter>(out->stream(), names_of(columns), period_ms);
        if (tracker_samples)
            csv->set_time_column("system_time_stamp");
        csv->write_header();
        outputs.add_csv(*out, *csv);
    }
    const BoardMetadata board_metadata = read_board_metadata(plugin.adaptor(), o.board, kTaskId);
    const double rate = tracker_samples && board_metadata.gaze_output_frequency ? *board_metadata.gaze_output_frequency
                                                                                : o.rate;
    outputs.attach(task, board_metadata);
    if (receiver)
        outputs.attach_messages(*receiver);
    for (FrameSink* sink : outputs.sinks())
        sinks.push_back(sink);
    for (SampleSink* sink : outputs.sample_sinks())
        sample_sinks.push_back(sink);
    std::unique_ptr<GazePlot> plot;
    if (plot_file) {
        plot = std::make_unique<GazePlot>(columns, tracker_samples ? 1 : period_ms);
        if (screen.pixels)
            plot->set_screen(screen.width_px, screen.height_px);
        if (tracker_samples)
            sample_sinks.push_back(plot.get());
        else
            sinks.push_back(plot.get());
    }
    std::optional<TrackerSampleReader> sample_reader;
    if (tracker_samples)
        sample_reader.emplace(task, columns, with_openness, sample_sinks);
    RecordingPlan plan;
    plan.channel_count = channels.size();
    plan.period_ms = period_ms;
    plan.seconds = o.seconds;
    Recorder recorder(task, plan, sinks, [] { return signals::received() != 0; });
    recorder.on_start([&task] { start_task(task); });
    if (sample_reader)
        recorder.on_read([&](bool final) { sample_reader->read(final); });
    ProgressLine progress(progress_wanted(out ? &*out : nullptr), o.seconds, tracker_samples ? "samples" : "frames");
    StreamMonitor monitor(streams_of(channels), task.get("GazeOutputFrequency", false).number(), o.board);
    ConnectionLog connection(period_ms);
    recorder.on_progress([&](uint64_t frames, double seconds) {
        // The time anchor into the metadata at once: a killed run keeps it.
        if (!outputs.drafted())
            outputs.write_draft(
                describe_recording(task, o, board_metadata, columns, period_ms, calibration, screen, rate));
        for (const std::string& text : monitor.observe(read_streams(task), seconds))
            progress.say(text);
        for (const ConnectionEvent& event : connection.read(task))
            progress.say(connection_event_line(event, o.board));
        progress.show(sample_reader ? sample_reader->rows() : frames, seconds);
    });

    const std::string about = board_description(plugin.adaptor(), o.board, kTaskId);
    const std::string started = local_time_text();
    const double packets_before = static_cast<double>(packet_count(task));
    const RecordingResult result = record(recorder, outputs, progress, [&] {
        RecordingMetadata m =
            describe_recording(task, o, board_metadata, columns, period_ms, calibration, screen, rate);
        connection.read(task);  // after describe_recording's reads brought the task's log up to date
        m.connection = connection.connection_json();
        m.stream_errors = connection.stream_errors_json();
        return m;
    }, sample_reader ? &*sample_reader : nullptr);
    task.get("StreamPackets", false);  // brings the task's log up to date
    for (const ConnectionEvent& event : connection.read(task))
        progress.say(connection_event_line(event, o.board));
    for (const std::string& text : monitor.observe(read_streams(task), result.seconds))
        progress.say(text);

    RecordingSummary summary = summarize(result, columns, rate, out ? destination_of(*out) : outputs.destination());
    summary.task = read_run_facts(task, packets_before);
    summary.quality = read_data_quality(task);
    if (sample_reader) {
        // The rows are the packets the plug-in kept from start to stop.
        summary.tracker_samples = true;
        summary.uses_gaze = true;
        summary.frames = sample_reader->rows();
        summary.task.gaze_packets = static_cast<double>(sample_reader->rows());
    }
    // Tracker samples are the packets themselves: none is stale (gaps in the
    // stream show as gaps).
    summary.frames_without_fresh_data =
        tracker_samples ? 0 : stale_frame_count(summary.task, monitor, recorder, period_ms);
    summary.stream_gaps = monitor.gaps_text();
    summary.connection = connection.connection_text();
    summary.stream_errors = connection.stream_error_lines();
    std::string plot_error;
    if (plot && outputs.messages()) {
        const std::optional<TimeAnchor> anchor = read_time_anchor(task);
        std::vector<double> seconds;
        for (double us : outputs.messages()->times_us())
            seconds.push_back((us - (anchor ? anchor->system_us : 0.0)) / 1e6);
        plot->mark_messages(std::move(seconds));
    }
    if (plot) {
        plot_error = write_plot(*plot_file, *plot, "Gaze recording, board " + o.board,
                                plot_subtitle(about, summary.frames, rate, started, tracker_samples));
        summary.plot = plot_error.empty() ? o.plot : "not written";
    }
    print_summary(summary);
    print_output_files(outputs, channels);
    const std::string rate_warning = monitor.had_gap(kGazeStream) ? "" : short_rate_warning(summary);
    if (!rate_warning.empty())
        std::fprintf(stderr, "%s\n", rate_warning.c_str());
    if (!plot_error.empty())
        throw CommandError(plot_error + " (the recording itself is complete in " + summary.destination + ")");
    return exit_code_of(result, summary, monitor, connection);
}

}  // namespace tavrel::cli
