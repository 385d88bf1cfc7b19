/*
 * Helpers the sub-commands use to read input files, describe a board and configure and start its
 * analog-input task. Each setter tries one property on the task and catches the plug-in's
 * daq_error. It then rethrows it through refuse as a CommandError, adding what the board offers,
 * which is looked up only after the refusal, either from the adaptor's analog-input info or from a
 * separate probe task. wait_for_first_packets is meant to run after "Source" is set and before
 * frames are taken. It polls the task's PacketCount and watches its event log.
 */
#include "commands/CommandSupport.h"

#include "host/BoardInfo.h"
#include "recording/BoardTask.h"
#include "commands/Commands.h"
#include "host/Diagnostics.h"
#include "host/ExitCodes.h"
#include "host/PluginLoader.h"
#include "framework/AITask.h"
#include "framework/DaqAdaptor.h"
#include "framework/daq_error.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <thread>

namespace tavrel::cli {

// An empty option means the plug-in's default location; any other text is taken as the path as it
// stands.
std::string plugin_path(const std::string& option) { return option.empty() ? Plugin::default_path() : option; }

std::vector<uint8_t> read_file_bytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    // errno is read straight after the failed open, so strerror reports the reason the open
    // failed.
    if (!in)
        throw CommandError("cannot read " + path + ": " + std::strerror(errno));
    // The extra parentheses make this a vector built from an iterator range rather than a function
    // declaration. It reads to end of file, and an empty file gives an empty vector without error.
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Only bad() counts as failure, because reaching the end of the file is the normal way this
    // read stops.
    if (in.bad())
        throw CommandError("cannot read " + path + ": " + std::strerror(errno));
    return bytes;
}

std::vector<uint8_t> read_calibration_file(const std::string& path)
{
    std::vector<uint8_t> bytes = read_file_bytes(path);
    // read_file_bytes accepts an empty file, so emptiness is refused here, before any board is
    // contacted.
    if (bytes.empty())
        throw CommandError("the calibration file " + path + " is empty: there is nothing to apply");
    return bytes;
}

std::string board_description(DaqAdaptor& adaptor, const std::string& board, size_t task_id)
{
    std::vector<Property> info;
    adaptor.GetAIInfo(CStringEx(board), task_id, info);
    std::string model, serial;
    // When a name occurs twice, the later property wins.
    for (const Property& p : info) {
        if (p.name == "Model")
            model = p.text();
        else if (p.name == "SerialNumber")
            serial = p.text();
    }
    // For example, model "X" with serial "7" gives "X, serial number 7", and a serial with no
    // model gives "serial number 7".
    if (serial.empty())
        return model;
    return (model.empty() ? "" : model + ", ") + "serial number " + serial;
}

uint64_t packet_count(AITask& task)
{
    const double count = task.get("PacketCount", false).number();
    // A NaN, infinite, zero or negative count gives 0, and a fractional count is truncated.
    return std::isfinite(count) && count > 0 ? static_cast<uint64_t>(count) : 0;
}

}  // namespace tavrel::cli

namespace tavrel::cli {

bool wait_for_first_packets(AITask& task, bool uses_gaze, const std::function<bool()>& stop_requested,
                            std::chrono::milliseconds limit)
{
    // A record the command has not read yet is a failure the task noted,
    // such as a refused subscription: no packet will come.
    const auto unread_events = [&] {
        // The maximum value of position marks a log not read at all, so every record counts as
        // unread.
        const size_t read = task.position == std::numeric_limits<size_t>::max() ? 0 : task.position;
        return task.events.size() > read;
    };
    const auto give_up_early = [&] { return stop_requested() || unread_events(); };
    using namespace std::chrono;
    double hertz = task.get("GazeOutputFrequency", false).number();
    // Written as !(hertz > 0) so that NaN also falls back to 60.
    if (!(hertz > 0))
        hertz = 60.0;  // the slowest common tracker
    // The period is rounded down to whole milliseconds, then 1 ms is added. For example, 120 Hz
    // gives 8.33 ms, which becomes 8 ms and then 9 ms; the 60 Hz fallback gives 17 ms.
    const auto device_period = duration_cast<milliseconds>(duration<double>(1.0 / hertz)) + milliseconds(1);
    const auto give_up = steady_clock::now() + limit;
    // Without gaze channels the loop is skipped and the result is true.
    bool arrived = !uses_gaze;
    while (!arrived && !give_up_early() && steady_clock::now() < give_up) {
        std::this_thread::sleep_for(milliseconds(2));
        arrived = packet_count(task) > 0;
    }
    if (!give_up_early())
        std::this_thread::sleep_for(std::min(2 * device_period, milliseconds(100)));
    return arrived;
}

namespace {

// The plug-in's refusal, worded, followed by what the board offers.
[[noreturn]] void refuse(const daq_error& e, const std::string& offered)
{
    const std::string message = worded_status(e.what());
    if (offered.empty())
        throw CommandError(message);
    throw CommandError(message + (!message.empty() && message.back() == '.' ? " " : ". ") + offered);
}

std::string offer_text(const std::string& board, const char* what, const std::string& list)
{
    // An empty list gives "", so refuse throws the plug-in's message alone.
    return list.empty() ? "" : "Board " + board + " offers " + what + ": " + list + ".";
}

}  // namespace

void set_sample_rate(AITask& task, double rate, DaqAdaptor& adaptor, const std::string& board, size_t task_id)
{
    try {
        task.set("SampleRate", Property(rate));
    } catch (const daq_error& e) {
        // The offered rates are fetched only after a refusal, so a successful set costs no extra
        // query.
        const std::string rates = whole_sample_rates_text(analog_input_info(adaptor, board, task_id));
        refuse(e, rates.empty() ? "" : "Possible rates: " + rates + ".");
    }
}

void apply_settings(AITask& task, const DeviceSettings& settings, DaqAdaptor& adaptor, const std::string& board,
                    size_t task_id)
{
    // Unset settings leave the task as it is. They are applied as frequency, then mode, then
    // calibration, and the first refusal throws, so the later ones are not tried.
    if (settings.gaze_output_frequency) {
        try {
            task.set("GazeOutputFrequency", Property(*settings.gaze_output_frequency));
        } catch (const daq_error& e) {
            refuse(e, offer_text(board, "gaze output frequencies",
                                 frequencies_text(analog_input_info(adaptor, board, task_id))));
        }
    }
    if (settings.eye_tracking_mode) {
        try {
            task.set("EyeTrackingMode", Property(settings.eye_tracking_mode->c_str()));
        } catch (const daq_error& e) {
            refuse(e, offer_text(board, "eye tracking modes", modes_text(analog_input_info(adaptor, board, task_id))));
        }
    }
    if (settings.calibration)
        apply_calibration_data(task, *settings.calibration, settings.calibration_file, board);
}

void apply_calibration_data(AITask& task, const std::vector<uint8_t>& bytes, const std::string& file,
                            const std::string& board)
{
    try {
        apply_calibration(task, bytes);
    } catch (const daq_error& e) {
        throw CommandError("board " + board + " refused the calibration data in " + file + " (" +
                           std::to_string(bytes.size()) + " bytes): " + worded_status(e.what()) +
                           " Give a file that `tavrel calibration save` wrote from a tracker of this model.");
    }
}

std::vector<std::string> offered_streams(AITask& task)
{
    struct Probe {
        const char* stream;
        double source_id;
    };
    // Each probe asks for a single channel as a 1×3 row. A refused probe is skipped, and the
    // task's Source is left at the last accepted probe.
    const Probe probes[] = {{"gaze", 2}, {"eye openness", 6}, {"external signal", 12}};
    std::vector<std::string> streams;
    for (const Probe& probe : probes) {
        try {
            task.set("Source", Property("Source", std::vector<double>{probe.source_id, 0.0, 1.0}, 1, 3));
            streams.push_back(probe.stream);
        } catch (const daq_error&) {
            // not offered by this device
        }
    }
    return streams;
}

void set_channels(AITask& task, const Property& source, DaqAdaptor& adaptor, const std::string& board,
                  size_t probe_task_id)
{
    try {
        task.set("Source", source);
    } catch (const daq_error& e) {
        std::vector<std::string> streams;
        // The streams are found on a separate probe task, so the refused task is not changed
        // further. A failure while probing is swallowed so the original refusal still reaches the
        // user.
        try {
            BoardTask probe(adaptor, board, probe_task_id);
            streams = offered_streams(probe.task());
        } catch (const std::exception&) {
            // the refusal alone, then
        }
        refuse(e, streams.empty() ? "" : offer_text(board, "the streams", joined(streams)));
    }
}

void set_timing(AITask& task, const std::string& timing)
{
    try {
        // Any timing other than "latest" gives "On".
        task.set("TimeAlignment", Property(timing == "latest" ? "Off" : "On"));
    } catch (const daq_error& e) {
        refuse(e, "");
    }
}

void start_task(AITask& task)
{
    try {
        task.start();
    } catch (const daq_error& e) {
        // The causes are read from the event log only after start fails and are appended after the
        // worded status.
        const std::string causes = event_log_causes(task);
        const std::string message = worded_status(e.what());
        throw CommandError(causes.empty() ? message : message + " Cause: " + causes);
    }
}

}  // namespace tavrel::cli
