// DaqTobiiPro: the adaptor and board descriptions the host reads. Both only
// read the identity texts, the records and, for the selected frequency and
// mode, the task's current properties.
#include "adaptor/DaqTobiiPro.h"

#include "task/TobiiPro_Task.h"

namespace {

// Per task kind (analog input, analog output, digital I/O) one column of
// constructor expressions; the boards offer analog input only.
constexpr size_t kTaskKinds = 3;

}  // namespace

void DaqTobiiPro::GetBoardInfo(std::vector<Property>& boards, std::vector<Property>& adaptor)
{
    const size_t n = trackers.size();
    std::vector<CStringEx> names;
    std::vector<CStringEx> ids;
    // Column after column: n analog-input constructors, then the two empty columns.
    std::vector<CStringEx> constructors(kTaskKinds * n);
    size_t row = 0;
    for (const auto& board : trackers) {
        const TobiiPro_Tracker& tracker = board.second;
        names.push_back(tracker.serial_number);
        ids.push_back(tracker.board_id);
        CStringEx arguments;
        arguments.FormatEx("('%s','%s')", adaptorname.c_str(), tracker.board_id.c_str());
        constructors[row++] = CStringEx("eyetracker" + arguments);
    }

    boards.clear();
    boards.emplace_back("AdaptorName", adaptorname);
    boards.emplace_back("BoardNames", names, 1, n);
    boards.emplace_back("InstalledBoardIds", ids, 1, n);
    boards.emplace_back("ObjectConstructorName", constructors, n, kTaskKinds);

    adaptor.clear();
    adaptor.emplace_back("ID", id);
    adaptor.emplace_back("FullName", fullname);
    adaptor.emplace_back("AdaptorVersion", CStringEx("1.0"));
    adaptor.emplace_back("DriverVersion", driverversion);
    adaptor.emplace_back("IsOperational", activeflag ? 1.0 : 0.0);
}

// Leaves `info` exactly as it was when the board has no task with that id.
void DaqTobiiPro::GetAIInfo(const CStringEx& board, size_t taskid, std::vector<Property>& info)
{
    const TobiiPro_Tracker& tracker = find_tracker(board);
    const auto it = tracker.tasks.find(taskid);
    if (it == tracker.tasks.end())
        return;
    TobiiPro_Task& task = *it->second;

    info.clear();
    info.emplace_back("AdaptorName", adaptorname);
    info.emplace_back("DeviceName", tracker.device_name);
    info.emplace_back("ID", tracker.board_id);
    info.emplace_back("Address", tracker.address);
    info.emplace_back("SerialNumber", tracker.serial_number);
    info.emplace_back("Model", tracker.model);
    info.emplace_back("GazeOutputFrequencies", tracker.gaze_output_frequencies,
                      tracker.gaze_output_frequencies.size(), 1);
    info.emplace_back("EyeTrackingModes", tracker.eye_tracking_modes, tracker.eye_tracking_modes.size(), 1);
    info.emplace_back("FirmwareVersion", tracker.firmware_version);
    info.emplace_back("RuntimeVersion", tracker.runtime_version);
    info.emplace_back("MaxSampleRate", tracker.max_sample_rate);
    info.emplace_back("MinSampleRate", tracker.min_sample_rate);
    info.emplace_back("NativeDataType", CStringEx("float"));
    info.emplace_back("SubsystemType", CStringEx("Software"));
    info.emplace_back("VendorDriverDiscription", driverdescription);
    info.emplace_back("VendorDriverVersion", driverversion);
    info.emplace_back("SelectedFrequency", task.peek("GazeOutputFrequency").number());
    info.emplace_back("SelectedTrackingMode", task.peek("EyeTrackingMode").text());
}
