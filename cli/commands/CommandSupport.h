// Small helpers shared by the sub-commands.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class AITask;
class DaqAdaptor;
struct Property;

namespace tavrel::cli {

struct DeviceSettings;

// The whole file; throws CommandError naming it and the reason.
std::vector<uint8_t> read_file_bytes(const std::string& path);

// A calibration file to apply: its bytes, refused when it holds none.
std::vector<uint8_t> read_calibration_file(const std::string& path);

// The streams a board offers ("gaze", "eye openness", "external signal"),
// found by asking the task for one channel of each: the plug-in refuses a
// channel whose stream the device lacks. Leaves the task's Source changed.
std::vector<std::string> offered_streams(AITask& task);

// Sets the task's channels; the plug-in's refusal (a stream the tracker does
// not offer) is a CommandError that also says which streams the board offers
// (found on a task of its own, probe_task_id).
void set_channels(AITask& task, const Property& source, DaqAdaptor& adaptor, const std::string& board,
                  size_t probe_task_id);

// Applies a calibration file's bytes to the board's tracker; a refusal (data
// the tracker cannot use) is a CommandError naming the file and the reason.
void apply_calibration_data(AITask& task, const std::vector<uint8_t>& bytes, const std::string& file,
                            const std::string& board);

// "Tobii Pro Spectrum, serial number TPSS1-1070100" from GetAIInfo of the
// board's task, or "" when the plug-in does not describe it.
std::string board_description(DaqAdaptor& adaptor, const std::string& board, size_t task_id);

// The task's gaze packet count ("PacketCount").
uint64_t packet_count(AITask& task);

// A channel reads 0 until the first packet of its stream has arrived, and
// frames taken before that would show zeros that look like data. Waits, after
// "Source" was set, until the streams deliver: for the first gaze packet when
// the channels use the gaze stream (at most `limit`), then two device periods
// more for the other streams. Stops waiting at once when a stop is requested
// or the task's event log holds a record not read yet (a refused
// subscription). Returns false when no gaze packet came.
bool wait_for_first_packets(AITask& task, bool uses_gaze, const std::function<bool()>& stop_requested,
                            std::chrono::milliseconds limit = std::chrono::milliseconds(2000));

// The settings below, each as the plug-in takes it; when the plug-in refuses
// one, the error names what the board offers (its frequencies, modes or
// sample rates) after the plug-in's own message. Throws CommandError.
void set_sample_rate(AITask& task, double rate, DaqAdaptor& adaptor, const std::string& board, size_t task_id);
void apply_settings(AITask& task, const DeviceSettings& settings, DaqAdaptor& adaptor, const std::string& board,
                    size_t task_id);

// "TimeAlignment" 'On' for timing "aligned", 'Off' for "latest". A plug-in
// without the property keeps its one behaviour (the newest data per frame).
void set_timing(AITask& task, const std::string& timing);

// Starts the task; a refusal names the causes the task recorded in its event
// log (such as the SDK status of a refused subscription). Throws CommandError.
void start_task(AITask& task);

}  // namespace tavrel::cli
