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
    explicit ProgressLine(bool enabled) : on(enabled) {}
    void show(uint64_t frames, double seconds)
    {
        if (!on || seconds - shown_at < 0.2)
            return;
        shown_at = seconds;
        std::fprintf(stderr, "\r  recording  %8.1f s  %10llu frames   (Ctrl-C stops)", seconds,
                     static_cast<unsigned long long>(frames));
        std::fflush(stderr);
    }
    void clear()
    {
        if (on && shown_at >= 0)
            std::fprintf(stderr, "\r%70s\r", "");
    }

private:
    bool on;
    double shown_at = -1.0;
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
    task.set("SampleRate", Property(o.rate));
    apply_device_settings(task, settings);
    task.set("Source", source_property(channels));
    if (!wait_for_first_packets(task, uses_gaze_stream(channels), [] { return signals::received() != 0; }))
        std::fprintf(stderr, "Warning: no gaze data from board %s yet; its channels read 0 until data arrive.\n",
                     o.board.c_str());
    if (signals::received() != 0) {
        std::fprintf(stderr, "Stopped before recording started; nothing was written.\n");
        return signals::exit_code();
    }

    // The task accepted the rate, so its period is a whole number of milliseconds.
    const uint64_t period_ms = static_cast<uint64_t>(std::llround(1000.0 / o.rate));
    CsvWriter csv(out.stream(), names_of(channels), period_ms);
    csv.write_header();
    std::unique_ptr<GazePlot> plot;
    std::vector<FrameSink*> sinks{&csv};
    if (plot_file) {
        plot = std::make_unique<GazePlot>(channels, period_ms);
        sinks.push_back(plot.get());
    }
    RecordingPlan plan;
    plan.channel_count = channels.size();
    plan.period_ms = period_ms;
    plan.seconds = o.seconds;
    Recorder recorder(task, plan, sinks, [] { return signals::received() != 0; });
    ProgressLine progress(is_terminal(stderr));
    recorder.on_progress([&](uint64_t frames, double seconds) { progress.show(frames, seconds); });

    const std::string destination = out.is_stdout() ? "standard output" : out.path();
    const std::string title = "Gaze recording, board " + o.board;
    const std::string about = board_description(plugin.adaptor(), o.board, kTaskId);
    const uint64_t packets_before = packet_count(task);
    RecordingResult result;
    try {
        result = recorder.run();
    } catch (const std::exception&) {
        progress.clear();
        // Keep the frames that did arrive: they are whole rows.
        if (recorder.frames() > 0) {
            try {
                csv.flush();
                out.commit();
                std::fprintf(stderr, "Recording failed after %llu frames; they are kept in %s.\n",
                             static_cast<unsigned long long>(recorder.frames()), destination.c_str());
            } catch (const std::exception&) {
                // the original error is the one to report
            }
        }
        throw;
    }
    progress.clear();
    csv.flush();
    out.commit();
    if (plot) {
        const std::string subtitle = (about.empty() ? "" : about + "; ") + std::to_string(result.frames) +
                                     " frames at " + fixed(o.rate, o.rate == std::floor(o.rate) ? 0 : 3) +
                                     " Hz; recorded " + local_time_text();
        write_plot(*plot_file, *plot, title, subtitle);
    }
    print_summary(o, channels.size(), result, packet_count(task) - packets_before, destination);
    return signals::exit_code();
}

}  // namespace tavrel::cli
