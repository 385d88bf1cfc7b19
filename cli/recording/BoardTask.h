// BoardTask: the analog-input task that a command creates on one board, and
// deletes again when the command ends, through the adaptor's registry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class AITask;
class DaqAdaptor;

namespace tavrel::cli {

class BoardTask {
public:
    // Creates and looks up the task; the plug-in's daq_error passes through
    // (for example for a board id that it does not hold).
    BoardTask(DaqAdaptor& adaptor, const std::string& board, size_t task_id = 1);
    ~BoardTask();
    BoardTask(const BoardTask&) = delete;
    BoardTask& operator=(const BoardTask&) = delete;

    AITask& task() { return *ai; }

private:
    DaqAdaptor& adaptor;
    std::string board;
    size_t id;
    AITask* ai = nullptr;
};

// Device settings applied before a recording or a watch, each only when given.
struct DeviceSettings {
    std::optional<double> gaze_output_frequency;
    std::optional<std::string> eye_tracking_mode;
    std::optional<std::vector<uint8_t>> calibration;
    std::string calibration_file;  // where `calibration` came from, for messages
};

// Calibration data as the "CalibrationData" property carries it.
void apply_calibration(AITask& task, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> retrieve_calibration(AITask& task);

}  // namespace tavrel::cli
