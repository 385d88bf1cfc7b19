/*
 * Creates one board's analog-input task through the adaptor and deletes it again, both on failure
 * during construction and at destruction, and converts calibration bytes to and from the numbers
 * of the "CalibrationData" property.
 */
#include "recording/BoardTask.h"

#include "host/ExitCodes.h"
#include "framework/AITask.h"
#include "framework/DaqAdaptor.h"
#include "framework/daq_error.h"

#include <cmath>

namespace tavrel::cli {

BoardTask::BoardTask(DaqAdaptor& owner, const std::string& board_id, size_t task_id)
    : adaptor(owner), board(board_id), id(task_id)
{
    adaptor.CreateAITask(CStringEx(board), id);
    // If the lookup throws, the task just created is deleted before rethrowing, so the registry
    // holds no orphan.
    try {
        ai = adaptor.GetAITask(CStringEx(board), id);
    } catch (...) {
        adaptor.DeleteAITask(CStringEx(board), id);
        throw;
    }
    if (!ai) {
        adaptor.DeleteAITask(CStringEx(board), id);
        throw CommandError("the plug-in created no task on board " + board);
    }
}

BoardTask::~BoardTask()
{
    try {
        adaptor.DeleteAITask(CStringEx(board), id);  // stops the task and unsubscribes
    } catch (...) {
        // The task was found when it was created; nothing sensible is left to do.
    }
}

void apply_calibration(AITask& task, const std::vector<uint8_t>& bytes)
{
    // Each byte becomes one number (byte 42 becomes 42.0), passed as a 1 by count array.
    const std::vector<double> numbers(bytes.begin(), bytes.end());
    task.set("CalibrationData", Property("CalibrationData", numbers, 1, numbers.size()));
}

std::vector<uint8_t> retrieve_calibration(AITask& task)
{
    const Property value = task.get("CalibrationData", false);
    std::vector<uint8_t> bytes;
    bytes.reserve(value.numbers.size());
    for (double number : value.numbers) {
        // NaN fails both comparisons; 3.5 passes the range but fails the floor test.
        if (!(number >= 0.0 && number <= 255.0) || std::floor(number) != number)
            throw CommandError("the plug-in returned calibration data that are not bytes");
        bytes.push_back(static_cast<uint8_t>(number));
    }
    return bytes;
}

}  // namespace tavrel::cli
