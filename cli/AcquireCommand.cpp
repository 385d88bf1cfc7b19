// tavrel acquire: record one board's channels to CSV (and optionally a plot).
#include "BoardTask.h"
#include "Channels.h"
#include "CommandSupport.h"
#include "Commands.h"
#include "CsvWriter.h"
#include "ExitCodes.h"
#include "OutputFile.h"
#include "PluginLoader.h"
#include "Recorder.h"
#include "Signals.h"
#include "SvgPlot.h"
#include "Terminal.h"
#include "framework/AITask.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tavrel::cli {
namespace {

constexpr size_t kTaskId = 1;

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

// A progress line that rewrites itself, at most a few times a second.
class ProgressLine {
public:
    ProgressLine(bool enabled, double total_seconds) : on(enabled), total(total_seconds) {}
    void show(uint64_t frames, double seconds)
    {
        if (!on || seconds - shown_at < 0.2)
            return;
        shown_at = seconds;
        char of_total[32] = "";
        if (total > 0)
            std::snprintf(of_total, sizeof of_total, " of %g", total);
        std::fprintf(stderr, "\r  recording  %.1f%s s  %llu frames   (Ctrl-C stops)  ", seconds, of_total,
                     static_cast<unsigned long long>(frames));
        std::fflush(stderr);
    }
    void clear()
    {
        if (on && shown_at >= 0)
            std::fprintf(stderr, "\r%70s\r", "");
        shown_at = -1.0;
    }

private:
    bool on;
    double total;
    double shown_at = -1.0;
};

// When a tracker goes away its gaze packets stop, while the task keeps
// repeating their last values in every sample. Says so on standard error, so
// that such samples do not pass for data.
class GazeStallWarning {
public:
    GazeStallWarning(AITask& watched, bool uses_gaze, const std::string& board_id, ProgressLine& line)
        : task(watched), on(uses_gaze), board(board_id), progress(line)
    {
    }
    void check(double seconds)
    {
        if (!on)
            return;
        const uint64_t count = packet_count(task);
        if (count != last_count) {
            if (silent)
                report("gaze data from board " + board + " resumed at " + fixed(seconds, 1) + " s.");
            last_count = count;
            last_change = seconds;
            silent = false;
        } else if (!silent && seconds - last_change >= kSilence) {
            silent = true;
            report("Warning: no gaze data from board " + board + " since " + fixed(last_change, 1) +
                   " s; the tracker may be disconnected, and the samples repeat its last values.");
        }
    }

private:
    static constexpr double kSilence = 1.0;  // seconds; any tracker sends many packets in that time

    void report(const std::string& text)
    {
        progress.clear();
        std::fprintf(stderr, "%s\n", text.c_str());
    }

    AITask& task;
    bool on;
    std::string board;
    ProgressLine& progress;
    uint64_t last_count = 0;
    double last_change = 0.0;
    bool silent = false;
};

void write_plot(OutputFile& file, const GazePlot& plot, const std::string& title, const std::string& subtitle)
{
    const std::string document = plot.svg(title, subtitle);
    if (std::fwrite(document.data(), 1, document.size(), file.stream()) != document.size())
        throw CommandError("cannot write " + file.path());
    file.commit();
}

void print_summary(const AcquireOptions& o, size_t channel_count, const RecordingResult& result, uint64_t packets,
                   const std::string& destination)
{
    const int signal_number = signals::received();
    std::fprintf(stderr, "Recording %s.\n",
                 signal_number == 0 ? "finished" : (signals::exit_code() == kExitInterrupt ? "stopped by Ctrl-C"
                                                                                          : "stopped by SIGTERM"));
    std::fprintf(stderr, "  %-22s %llu (%zu channel%s) -> %s\n", "frames written",
                 static_cast<unsigned long long>(result.frames), channel_count, channel_count == 1 ? "" : "s",
                 destination.c_str());
    std::fprintf(stderr, "  %-22s %llu\n", "gaze packets received", static_cast<unsigned long long>(packets));
    const double rate = result.seconds > 0 ? static_cast<double>(result.frames) / result.seconds : 0.0;
    std::fprintf(stderr, "  %-22s %s Hz (sample rate %g Hz)\n", "effective rate", fixed(rate, 1).c_str(), o.rate);
    std::fprintf(stderr, "  %-22s %s s\n", "duration", fixed(result.seconds, 3).c_str());
    if (!o.plot.empty())
        std::fprintf(stderr, "  %-22s %s\n", "plot", o.plot.c_str());
}

}  // namespace

namespace {

// Rate, device settings and channels; then waits for the first data.
void configure_task(AITask& task, const AcquireOptions& o, const DeviceSettings& settings,
                    const std::vector<Channel>& channels)
{
    task.set("SampleRate", Property(o.rate));
    apply_device_settings(task, settings);
    task.set("Source", source_property(channels));
    if (!wait_for_first_packets(task, uses_gaze_stream(channels), [] { return signals::received() != 0; }))
        std::fprintf(stderr, "Warning: no gaze data from board %s yet; its channels read 0 until data arrive.\n",
                     o.board.c_str());
}

// Runs the recording. When it fails part way, the frames that did arrive
// (whole rows) are kept before the error passes on.
RecordingResult record(Recorder& recorder, CsvWriter& csv, OutputFile& out, ProgressLine& progress)
{
    try {
        const RecordingResult result = recorder.run();
        progress.clear();
        csv.flush();
        out.commit();
        return result;
    } catch (const std::exception&) {
        progress.clear();
        if (recorder.frames() > 0) {
            try {
                csv.flush();
                out.commit();
                std::fprintf(stderr, "Recording failed after %llu frames; they are kept in %s.\n",
                             static_cast<unsigned long long>(recorder.frames()),
                             out.is_stdout() ? "standard output" : out.path().c_str());
            } catch (const std::exception&) {
                // the original error is the one to report
            }
        }
        throw;
    }
}

}  // namespace

int run_acquire(const AcquireOptions& o)
{
    // Everything that can be checked without the device comes first.
    const std::vector<Channel> channels = parse_channels(o.channels);
    if (!o.plot.empty() && !GazePlot::can_plot(channels))
        throw UsageError("--plot draws gaze: record at least one of left_x, left_y, right_x, right_y");
    DeviceSettings settings;
    settings.gaze_output_frequency = o.frequency;
    settings.eye_tracking_mode = o.mode;
    if (!o.calibration_file.empty())
        settings.calibration = read_calibration_file(o.calibration_file);
    OutputFile out(o.out);
    std::optional<OutputFile> plot_file;
    if (!o.plot.empty())
        plot_file.emplace(o.plot);
    signals::install();

    Plugin plugin(plugin_path(o.plugin));
    BoardTask board(plugin.adaptor(), o.board, kTaskId);
    AITask& task = board.task();
    configure_task(task, o, settings, channels);
    if (signals::received() != 0) {
        std::fprintf(stderr, "Stopped before recording started; nothing was written.\n");
        return signals::exit_code();
    }

    // The task accepted the rate, so its period is a whole number of milliseconds.
    const uint64_t period_ms = static_cast<uint64_t>(std::llround(1000.0 / o.rate));
    CsvWriter csv(out.stream(), names_of(channels), period_ms);
    csv.write_header();
    std::vector<FrameSink*> sinks{&csv};
    std::unique_ptr<GazePlot> plot;
    if (plot_file) {
        plot = std::make_unique<GazePlot>(channels, period_ms);
        sinks.push_back(plot.get());
    }
    RecordingPlan plan;
    plan.channel_count = channels.size();
    plan.period_ms = period_ms;
    plan.seconds = o.seconds;
    Recorder recorder(task, plan, sinks, [] { return signals::received() != 0; });
    ProgressLine progress(is_terminal(stderr), o.seconds);
    GazeStallWarning stall(task, uses_gaze_stream(channels), o.board, progress);
    recorder.on_progress([&](uint64_t frames, double seconds) {
        stall.check(seconds);
        progress.show(frames, seconds);
    });

    const std::string about = board_description(plugin.adaptor(), o.board, kTaskId);
    const std::string started = local_time_text();
    const uint64_t packets_before = packet_count(task);
    const RecordingResult result = record(recorder, csv, out, progress);
    if (plot) {
        const std::string subtitle = (about.empty() ? "" : about + "; ") + std::to_string(result.frames) +
                                     " frames at " + fixed(o.rate, o.rate == std::floor(o.rate) ? 0 : 3) +
                                     " Hz; recorded " + started;
        write_plot(*plot_file, *plot, "Gaze recording, board " + o.board, subtitle);
    }
    print_summary(o, channels.size(), result, packet_count(task) - packets_before,
                  out.is_stdout() ? "standard output" : out.path());
    return signals::exit_code();
}

}  // namespace tavrel::cli
