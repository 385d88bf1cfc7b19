// tavrel watch: the latest value of each chosen channel, refreshed on one line.
#include "BoardTask.h"
#include "Channels.h"
#include "Commands.h"
#include "CsvWriter.h"
#include "ExitCodes.h"
#include "PluginLoader.h"
#include "Signals.h"
#include "Terminal.h"
#include "framework/AITask.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace tavrel::cli {
namespace {

// Each pass sleeps this long before it samples, so the line refreshes about ten times a second.
// The real interval is the sleep plus the time taken by getsample and printing.
constexpr auto kRefresh = std::chrono::milliseconds(100);

// A channel that got no value this pass prints as "NaN". Other values print with five significant
// digits, so 0.123456 becomes "0.12346" and 1234567 becomes "1.2346e+06".
std::string value_text(double value)
{
    if (std::isnan(value))
        return "NaN";
    char text[32];
    std::snprintf(text, sizeof text, "%.5g", value);
    return text;
}

// The elapsed time is right-aligned in seven columns with one decimal (12.34 gives "   12.3 s ").
// Each value is left-justified in nine columns, so the channels stay in place while short values
// change. values must hold at least channels.size() entries.
std::string line_of(const std::vector<Channel>& channels, const std::vector<double>& values, double seconds)
{
    char head[32];
    std::snprintf(head, sizeof head, "%7.1f s ", seconds);
    std::string line = head;
    for (size_t i = 0; i < channels.size(); ++i) {
        char item[96];
        std::snprintf(item, sizeof item, " %s %-9s", channels[i].name.c_str(), value_text(values[i]).c_str());
        line += item;
    }
    return line;
}

}  // namespace

int run_watch(const WatchOptions& o)
{
    const std::vector<Channel> channels = parse_channels(o.channels);
    signals::install();
    Plugin plugin(plugin_path(o.plugin));
    BoardTask board(plugin.adaptor(), o.board);
    AITask& task = board.task();
    DeviceSettings settings;
    settings.gaze_output_frequency = o.frequency;
    settings.eye_tracking_mode = o.mode;
    apply_device_settings(task, settings);
    task.set("Source", source_property(channels));  // subscribes; the task then follows the device

    // On a terminal the line rewrites itself; into a file or pipe each
    // refresh is a line of its own.
    const bool live = is_terminal(stdout);
    // getsample fills at most values.size() entries and returns how many it filled. With 3
    // channels and n = 1, the last two become NaN, so no value from an earlier pass is shown
    // again.
    std::vector<double> values(channels.size());
    const auto started = std::chrono::steady_clock::now();
    size_t widest = 0;
    while (signals::received() == 0) {
        std::this_thread::sleep_for(kRefresh);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        const size_t n = task.getsample(values.data(), values.size(), nullptr);
        std::fill(values.begin() + static_cast<std::ptrdiff_t>(n), values.end(), std::nan(""));
        std::string line = line_of(channels, values, seconds);
        if (live) {
            // "\r" only moves the cursor back. Padding to the widest line printed so far
            // overwrites the tail of an earlier, longer line.
            widest = std::max(widest, line.size());
            line.resize(widest, ' ');
            std::printf("\r%s", line.c_str());
        } else {
            std::printf("%s\n", line.c_str());
        }
        std::fflush(stdout);
        // The check comes after printing, so the last line shows a time at or past the limit. A
        // limit of 0 runs until a signal arrives.
        if (o.seconds > 0 && seconds >= o.seconds)
            break;
    }
    // Ends the rewritten line so that later output starts on a line of its own.
    if (live)
        std::printf("\n");
    std::fflush(stdout);
    return signals::exit_code();
}

}  // namespace tavrel::cli
