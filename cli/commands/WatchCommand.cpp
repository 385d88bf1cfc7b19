// tavrel watch: the latest value of each chosen channel, refreshed in place.
//
// Each stream the channels read gets a task of its own on the board, so that
// a stream the tracker refuses, or one that stops, shows as "no data" in its
// own channels while the others keep their values.
#include "recording/BoardTask.h"
#include "recording/Channels.h"
#include "recording/ConnectionEvents.h"
#include "recording/DataQuality.h"
#include "commands/CommandSupport.h"
#include "commands/Commands.h"
#include "host/Diagnostics.h"
#include "host/ExitCodes.h"
#include "host/LiveLines.h"
#include "host/PluginLoader.h"
#include "host/Signals.h"
#include "recording/StreamHealth.h"
#include "host/Terminal.h"
#include "framework/AITask.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tavrel::cli {
namespace {

constexpr auto kRefresh = std::chrono::milliseconds(100);
// The watch reads the newest values only; the frames its tasks store are few.
constexpr double kWatchSampleRate = 1.0;
const char* const kNoData = "no data";
// Task ids: 1 + the stream's index for the streams' tasks; this one asks
// which streams the board offers after a refusal.
constexpr size_t kProbeTaskId = 9;

// The channels of one stream, on a task of their own.
struct StreamTask {
    size_t stream = 0;
    std::vector<size_t> positions;  // of its channels in the user's list
    std::unique_ptr<BoardTask> board_task;
    std::unique_ptr<StreamMonitor> monitor;
    std::string failure;  // why the stream gives no data; "" when it runs
};

std::string value_text(double value)
{
    if (std::isnan(value))
        return "NaN";
    char text[32];
    std::snprintf(text, sizeof text, "%.5g", value);
    return text;
}

std::string head_text(double seconds)
{
    char text[32];
    std::snprintf(text, sizeof text, "%7.1f s", seconds);
    return text;
}

std::vector<StreamTask> plan_stream_tasks(const std::vector<Channel>& channels)
{
    std::vector<StreamTask> tasks;
    for (size_t stream = 0; stream < kStreamCount; ++stream) {
        StreamTask t;
        t.stream = stream;
        for (size_t i = 0; i < channels.size(); ++i)
            if (stream_of(channels[i].source_id) == stream)
                t.positions.push_back(i);
        if (!t.positions.empty())
            tasks.push_back(std::move(t));
    }
    return tasks;
}

std::vector<Channel> channels_of(const StreamTask& t, const std::vector<Channel>& channels)
{
    std::vector<Channel> own;
    for (size_t i : t.positions)
        own.push_back(channels[i]);
    return own;
}

// Creates, configures and starts the stream's task. A refusal of the stream
// itself is kept as the task's failure; anything else passes on.
void open_stream_task(StreamTask& t, Plugin& plugin, const WatchOptions& o, const std::vector<Channel>& channels)
{
    const size_t task_id = 1 + t.stream;
    t.board_task = std::make_unique<BoardTask>(plugin.adaptor(), o.board, task_id);
    AITask& task = t.board_task->task();
    set_sample_rate(task, kWatchSampleRate, plugin.adaptor(), o.board, task_id);
    set_timing(task, o.timing);
    StreamSet used{};
    used[t.stream] = true;
    t.monitor = std::make_unique<StreamMonitor>(used, task.get("GazeOutputFrequency", false).number(), o.board);
    try {
        set_channels(task, source_property(channels_of(t, channels)), plugin.adaptor(), o.board, kProbeTaskId);
        start_task(task);
    } catch (const std::exception& e) {
        t.failure = e.what();
        std::fprintf(stderr, "tavrel: no %s data from board %s: %s\n", stream_name(t.stream), o.board.c_str(),
                     t.failure.c_str());
    }
}

// The newest values of the stream's channels into values, or kNoData
// texts when the stream failed or fell silent. Returns the warnings of a
// stream that stopped or resumed since the last read.
std::vector<std::string> read_stream_task(StreamTask& t, double seconds, std::vector<std::string>& texts)
{
    bool fresh = t.failure.empty();
    std::vector<double> values(t.positions.size(), std::nan(""));
    std::vector<std::string> warnings;
    if (fresh) {
        AITask& task = t.board_task->task();
        task.getsample(values.data(), values.size(), nullptr);
        warnings = t.monitor->observe(read_streams(task), seconds);
        fresh = !t.monitor->silent(t.stream);
    }
    for (size_t k = 0; k < t.positions.size(); ++k)
        texts[t.positions[k]] = fresh ? value_text(values[k]) : kNoData;
    return warnings;
}

// Lost and restored connections, as lines timed on the watch's own clock (the
// tasks store a frame a second only, too coarse for the log's own times).
std::vector<std::string> connection_lines(std::vector<StreamTask>& tasks, ConnectionLog& log, double seconds,
                                          const std::string& board)
{
    std::vector<std::string> lines;
    for (StreamTask& t : tasks) {
        if (!t.failure.empty())
            continue;
        for (ConnectionEvent& event : log.read(t.board_task->task())) {
            event.seconds = seconds;
            lines.push_back(connection_event_line(event, board));
        }
        break;  // every task hears of the tracker's connection: one is enough
    }
    return lines;
}

bool any_stream_gap(const std::vector<StreamTask>& tasks)
{
    for (const StreamTask& t : tasks)
        if (t.monitor && !t.monitor->gaps().empty())
            return true;
    return false;
}

std::vector<std::string> items_of(const std::vector<Channel>& channels, const std::vector<std::string>& texts,
                                  bool padded)
{
    std::vector<std::string> items;
    for (size_t i = 0; i < channels.size(); ++i) {
        std::string item = channels[i].name + " " + texts[i];
        if (padded && texts[i].size() < 9)
            item.append(9 - texts[i].size(), ' ');
        items.push_back(item);
    }
    return items;
}

// "data loss left 0.4%, right 0.3%": the gaze lost since the watch began,
// "" without a running gaze task or a plug-in that measures it.
std::string data_loss_item(std::vector<StreamTask>& tasks)
{
    for (StreamTask& t : tasks) {
        if (t.stream != kGazeStream || !t.failure.empty())
            continue;
        const std::optional<DataQuality> quality = read_data_quality(t.board_task->task());
        if (quality && quality->eyes[0].packets > 0)
            return "data loss " + data_loss_text(*quality);
    }
    return "";
}

void print_plain_line(const std::string& head, const std::vector<std::string>& items)
{
    std::string line = head;
    for (const std::string& item : items)
        line += "  " + item;
    std::printf("%s\n", line.c_str());
}

}  // namespace

int run_watch(const WatchOptions& o)
{
    const std::vector<Channel> channels = parse_channels(o.channels);
    signals::install();
    Plugin plugin(plugin_path(o.plugin));
    require_some_board(plugin, o.board);
    std::vector<StreamTask> tasks = plan_stream_tasks(channels);
    {
        // Device settings belong to the tracker: one task sets them for all.
        BoardTask settings_task(plugin.adaptor(), o.board, 1);
        DeviceSettings settings;
        settings.gaze_output_frequency = o.frequency;
        settings.eye_tracking_mode = o.mode;
        apply_settings(settings_task.task(), settings, plugin.adaptor(), o.board, 1);
    }
    size_t failed = 0;
    for (StreamTask& t : tasks) {
        open_stream_task(t, plugin, o, channels);
        failed += t.failure.empty() ? 0 : 1;
    }
    if (failed == tasks.size())
        throw CommandError("board " + o.board + " gives none of the chosen channels (see above)");

    // On a terminal the lines redraw themselves; into a file or pipe each
    // refresh is a line of its own.
    const bool live = is_terminal(stdout);
    LiveLines screen(stdout, terminal_columns(stdout), live && terminal_takes_cursor_moves(stdout));
    std::vector<std::string> texts(channels.size());
    ConnectionLog connection(1);
    const auto started = std::chrono::steady_clock::now();
    while (signals::received() == 0) {
        std::this_thread::sleep_for(kRefresh);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        std::vector<std::string> warnings;
        for (StreamTask& t : tasks)
            for (std::string& warning : read_stream_task(t, seconds, texts))
                warnings.push_back(std::move(warning));
        for (std::string& line : connection_lines(tasks, connection, seconds, o.board))
            warnings.push_back(std::move(line));
        if (!warnings.empty() && live)
            screen.finish();  // the warnings go below the block, which then starts afresh
        for (const std::string& warning : warnings)
            std::fprintf(stderr, "%s\n", warning.c_str());
        std::vector<std::string> items = items_of(channels, texts, live);
        const std::string loss = data_loss_item(tasks);
        if (!loss.empty())
            items.push_back(loss);
        if (live)
            screen.draw(head_text(seconds), items);
        else
            print_plain_line(head_text(seconds), items);
        finish_standard_output();  // a full disk or a closed output ends the watch
        if (o.seconds > 0 && seconds >= o.seconds)
            break;
    }
    if (live)
        screen.finish();
    finish_standard_output();
    if (signals::received() != 0)
        return signals::exit_code();
    if (failed > 0)
        return kExitFailure;
    // As acquire: a stream that stopped or a lost connection is no success.
    return connection.any_loss() || any_stream_gap(tasks) ? kExitStaleData : kExitOk;
}

}  // namespace tavrel::cli
