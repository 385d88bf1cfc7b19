/*
 * Holds the helpers the sub-commands share: resolving the plug-in path, reading whole files,
 * describing a board from its GetAIInfo properties, reading the task's "PacketCount", and waiting
 * for the first stream data. Each file error becomes a CommandError that names the path and the
 * system's reason. packet_count is the single reading of "PacketCount"; wait_for_first_packets
 * polls it, and the acquire command uses it for its stall warning and summary.
 */
#include "CommandSupport.h"

#include "Commands.h"
#include "ExitCodes.h"
#include "PluginLoader.h"
#include "framework/AITask.h"
#include "framework/DaqAdaptor.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>

namespace tavrel::cli {

// An empty option falls back to the plug-in's default location; any other text is used as given.
std::string plugin_path(const std::string& option) { return option.empty() ? Plugin::default_path() : option; }

std::vector<uint8_t> read_file_bytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw CommandError("cannot read " + path + ": " + std::strerror(errno));
    // The extra parentheses keep this a variable definition rather than a function declaration;
    // the two iterators copy the whole stream byte for byte.
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Reaching end of file sets eof and fail but not bad, so only a real read error ends up here.
    if (in.bad())
        throw CommandError("cannot read " + path + ": " + std::strerror(errno));
    return bytes;
}

std::vector<uint8_t> read_calibration_file(const std::string& path)
{
    std::vector<uint8_t> bytes = read_file_bytes(path);
    if (bytes.empty())
        throw CommandError("the calibration file " + path + " is empty: there is nothing to apply");
    return bytes;
}

std::string board_description(DaqAdaptor& adaptor, const std::string& board, size_t task_id)
{
    std::vector<Property> info;
    adaptor.GetAIInfo(CStringEx(board), task_id, info);
    std::string model, serial;
    for (const Property& p : info) {
        if (p.name == "Model")
            model = p.text();
        else if (p.name == "SerialNumber")
            serial = p.text();
    }
    // Four outcomes: "" when neither property is given, the model alone, "serial number S" alone,
    // or "M, serial number S".
    if (serial.empty())
        return model;
    return (model.empty() ? "" : model + ", ") + "serial number " + serial;
}

uint64_t packet_count(AITask& task)
{
    const double count = task.get("PacketCount", false).number();
    // A count that is NaN, infinite, zero or negative reads as 0, so callers can compare counts
    // without special cases.
    return std::isfinite(count) && count > 0 ? static_cast<uint64_t>(count) : 0;
}

}  // namespace tavrel::cli

namespace tavrel::cli {

bool wait_for_first_packets(AITask& task, bool uses_gaze, const std::function<bool()>& stop_requested,
                            std::chrono::milliseconds limit)
{
    using namespace std::chrono;
    double hertz = task.get("GazeOutputFrequency", false).number();
    if (!(hertz > 0))
        hertz = 60.0;  // the slowest common tracker
    // The whole-millisecond period rounded up by one: 60 Hz gives 16 ms + 1 = 17 ms.
    const auto device_period = duration_cast<milliseconds>(duration<double>(1.0 / hertz)) + milliseconds(1);
    const auto give_up = steady_clock::now() + limit;
    // Without gaze channels there is no packet to wait for, so only the settling sleep below runs.
    bool arrived = !uses_gaze;
    while (!arrived && !stop_requested() && steady_clock::now() < give_up) {
        std::this_thread::sleep_for(milliseconds(2));
        arrived = packet_count(task) > 0;
    }
    // Runs even after a stop or a timeout: twice the device period, at most 100 ms; 60 Hz sleeps
    // 34 ms, while 10 Hz (101 ms period) is capped at 100 ms.
    std::this_thread::sleep_for(std::min(2 * device_period, milliseconds(100)));
    return arrived;
}

}  // namespace tavrel::cli
