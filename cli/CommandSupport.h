// Small helpers shared by the sub-commands.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class AITask;
class DaqAdaptor;

namespace tavrel::cli {

// The whole file; throws CommandError naming it and the reason.
std::vector<uint8_t> read_file_bytes(const std::string& path);

// A calibration file to apply: its bytes, refused when it holds none.
std::vector<uint8_t> read_calibration_file(const std::string& path);

// "Tobii Pro Spectrum, serial number TPSS1-1070100" from GetAIInfo of the
// board's task, or "" when the plug-in does not describe it.
std::string board_description(DaqAdaptor& adaptor, const std::string& board, size_t task_id);

// The task's gaze packet count ("PacketCount").
uint64_t packet_count(AITask& task);

// A channel reads 0 until the first packet of its stream has arrived, and
// frames taken before that would show zeros that look like data. Waits, after
// "Source" was set, until the streams deliver: for the first gaze packet when
// the channels use the gaze stream (at most `limit`), then two device periods
// more for the other streams. Returns false when no gaze packet came in time.
bool wait_for_first_packets(AITask& task, bool uses_gaze, const std::function<bool()>& stop_requested,
                            std::chrono::milliseconds limit = std::chrono::milliseconds(2000));

}  // namespace tavrel::cli
