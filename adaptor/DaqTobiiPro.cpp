// DaqTobiiPro: creation and discovery, board lookup, the task registry and
// destruction. The board and channel descriptions are in BoardInfo.cpp.
#include "adaptor/DaqTobiiPro.h"

#include "framework/Timer.h"
#include "framework/daq_error.h"
#include "task/SdkRecords.h"
#include "task/TobiiPro_Task.h"
#include "tobii_research.h"
#include "tobii_research_eyetracker.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

namespace {

// How long discovery waits before its one retry when the first search finds
// no eye tracker.
constexpr unsigned long kRetryDelayMs = 500;

// Owners of what the SDK hands out, each released with the SDK's matching
// free function as soon as it is copied (or on any exception path).
struct FreeString {
    void operator()(char* text) const { tobii_research_free_string(text); }
};
struct FreeEyeTrackers {
    void operator()(TobiiResearchEyeTrackers* list) const { tobii_research_free_eyetrackers(list); }
};
struct FreeFrequencies {
    void operator()(TobiiResearchGazeOutputFrequencies* list) const
    {
        tobii_research_free_gaze_output_frequencies(list);
    }
};
struct FreeModes {
    void operator()(TobiiResearchEyeTrackingModes* list) const { tobii_research_free_eye_tracking_modes(list); }
};

using SdkString = std::unique_ptr<char, FreeString>;
using SdkEyeTrackers = std::unique_ptr<TobiiResearchEyeTrackers, FreeEyeTrackers>;
using SdkFrequencies = std::unique_ptr<TobiiResearchGazeOutputFrequencies, FreeFrequencies>;
using SdkModes = std::unique_ptr<TobiiResearchEyeTrackingModes, FreeModes>;

using TextGetter = TobiiResearchStatus (*)(TobiiResearchEyeTracker*, char**);

// A null text counts as empty.
CStringEx text_of(const char* text)
{
    return CStringEx(text ? text : "");
}

// The four identity texts, asked for in this order whatever their statuses:
// each field takes the text that came back, or stays empty when none did.
// Only then are all four handed back to the SDK, null or not.
void read_identity_texts(TobiiResearchEyeTracker* device, TobiiPro_Tracker& tracker)
{
    struct Request {
        TextGetter getter;
        CStringEx* field;
        char* text;
    };
    Request requests[] = {
        {tobii_research_get_device_name, &tracker.device_name, nullptr},
        {tobii_research_get_address, &tracker.address, nullptr},
        {tobii_research_get_model, &tracker.model, nullptr},
        {tobii_research_get_serial_number, &tracker.serial_number, nullptr},
    };
    // Frees the four texts on the way out, also when copying one throws.
    struct FreeAll {
        Request (&requests)[4];
        ~FreeAll()
        {
            for (Request& r : requests)
                tobii_research_free_string(r.text);
        }
    } free_all{requests};

    for (Request& r : requests)
        r.getter(device, &r.text);
    for (Request& r : requests)
        if (r.text)
            *r.field = r.text;
}

// The version texts: only when the SDK reports success. A text handed out
// with a failure status is freed all the same.
void read_version_text(TextGetter getter, TobiiResearchEyeTracker* device, CStringEx& field)
{
    char* raw = nullptr;
    const TobiiResearchStatus status = getter(device, &raw);
    SdkString text(raw);
    if (status == TOBII_RESEARCH_STATUS_OK)
        field = text_of(text.get());
}

void read_gaze_output_frequencies(TobiiResearchEyeTracker* device, std::vector<double>& frequencies)
{
    TobiiResearchGazeOutputFrequencies* raw = nullptr;
    const TobiiResearchStatus status = tobii_research_get_all_gaze_output_frequencies(device, &raw);
    SdkFrequencies list(raw);
    if (status != TOBII_RESEARCH_STATUS_OK || !list)
        return;
    for (size_t i = 0; i < list->frequency_count; ++i)
        frequencies.push_back(static_cast<double>(list->frequencies[i]));
    std::sort(frequencies.begin(), frequencies.end());
}

// In the SDK's order, unsorted.
void read_eye_tracking_modes(TobiiResearchEyeTracker* device, std::vector<CStringEx>& modes)
{
    TobiiResearchEyeTrackingModes* raw = nullptr;
    const TobiiResearchStatus status = tobii_research_get_all_eye_tracking_modes(device, &raw);
    SdkModes list(raw);
    if (status != TOBII_RESEARCH_STATUS_OK || !list)
        return;
    for (size_t i = 0; i < list->mode_count; ++i)
        modes.push_back(text_of(list->modes[i]));
}

void read_capabilities(TobiiResearchEyeTracker* device, int64_t& capabilities)
{
    TobiiResearchCapabilities bits = TOBII_RESEARCH_CAPABILITIES_NONE;
    if (tobii_research_get_capabilities(device, &bits) == TOBII_RESEARCH_STATUS_OK)
        capabilities = static_cast<int64_t>(static_cast<int32_t>(bits));  // widened with its sign
}

// One search: true when the SDK answered. A failed search leaves no list
// (anything the SDK handed out with the failure is freed).
bool search(SdkEyeTrackers& list)
{
    TobiiResearchEyeTrackers* raw = nullptr;
    const TobiiResearchStatus status = tobii_research_find_all_eyetrackers(&raw);
    list.reset(raw);
    if (status != TOBII_RESEARCH_STATUS_OK)
        list.reset();
    return status == TOBII_RESEARCH_STATUS_OK;
}

bool holds_trackers(const SdkEyeTrackers& list)
{
    return list && list->count > 0 && list->eyetrackers;
}

// Waits on the host clock without holding the processor: the poll sleeps a
// millisecond at a time.
void wait_on_host_clock(unsigned long milliseconds)
{
    const Timer timer(Timer::Milliseconds);
    while (timer.elapsed() < milliseconds)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

}  // namespace

DaqTobiiPro::DaqTobiiPro()
{
    activeflag = discover();
    virtualflag = true;
}

DaqTobiiPro::~DaqTobiiPro()
{
    // Tasks first: a task refers to its record until it is gone.
    for (auto& board : trackers) {
        for (auto& entry : board.second.tasks)
            delete entry.second;
        board.second.tasks.clear();
    }
}

bool DaqTobiiPro::discover()
{
    set_identity();
    if (!read_sdk_version())
        return false;

    // A failed first search ends discovery; only an empty one is retried,
    // once, and a failed retry counts as finding nothing.
    SdkEyeTrackers list;
    if (!search(list))
        return false;
    if (!holds_trackers(list)) {
        list.reset();
        wait_on_host_clock(kRetryDelayMs);
        search(list);
    }

    if (list && list->eyetrackers) {
        for (size_t i = 0; i < list->count; ++i)
            register_tracker(list->eyetrackers[i]);
    }
    return !trackers.empty();
}

void DaqTobiiPro::set_identity()
{
    id = "TobiiPro";
    adaptorname = "tobii";
    fullname = "Tobii Pro";
    driverdescription = "Tobii Pro SDK";
}

// A library that cannot tell its version is trusted: only a known other
// major version is refused.
bool DaqTobiiPro::read_sdk_version()
{
    TobiiResearchSDKVersion version{};
    if (tobii_research_get_sdk_version(&version) != TOBII_RESEARCH_STATUS_OK)
        return true;
    driverversion.FormatEx("%d.%d.%d.%d", version.major, version.minor, version.revision, version.build);
    if (version.major == kBuiltSdkMajor)
        return true;
    refusal.FormatEx("The eye-tracker SDK library (tobii_research) is version %s, but this plug-in was built for SDK "
                     "%d.x, whose packets are laid out differently; no eye tracker is used. Install the SDK %d.x "
                     "library, or build the plug-in for SDK %d.x (TAVREL_SDK_MAJOR=%d).",
                     driverversion.c_str(), kBuiltSdkMajor, kBuiltSdkMajor, version.major, version.major);
    return false;
}

void DaqTobiiPro::register_tracker(TobiiResearchEyeTracker* device)
{
    // The board id is the registry's size when the device is added, so the
    // devices are numbered in the SDK's order.
    CStringEx board;
    board.FormatEx("%d", static_cast<int>(trackers.size()));
    TobiiPro_Tracker& tracker = trackers.emplace(board, TobiiPro_Tracker()).first->second;
    tracker.board_id = board;

    read_identity_texts(device, tracker);
    read_gaze_output_frequencies(device, tracker.gaze_output_frequencies);
    read_eye_tracking_modes(device, tracker.eye_tracking_modes);
    read_version_text(tobii_research_get_firmware_version, device, tracker.firmware_version);
    read_version_text(tobii_research_get_runtime_version, device, tracker.runtime_version);
    read_capabilities(device, tracker.capabilities);
}

TobiiPro_Tracker& DaqTobiiPro::find_tracker(const CStringEx& board)
{
    if (!refusal.empty())
        throw daq_error("%s", refusal.c_str());
    const auto it = trackers.find(board);
    if (it == trackers.end())
        throw daq_error("Failure to find the requested data acquisition device: %s", board.c_str());
    return it->second;
}

// The task is built before the registry is consulted, so a duplicate id still
// reaches the device once; the registry then keeps the task it already has.
bool DaqTobiiPro::CreateAITask(const CStringEx& board, size_t taskid)
{
    TobiiPro_Tracker& tracker = find_tracker(board);
    std::unique_ptr<TobiiPro_Task> task(new TobiiPro_Task(tracker, taskid));
    if (tracker.tasks.emplace(taskid, task.get()).second)
        task.release();  // the registry owns it now
    return true;
}

void DaqTobiiPro::DeleteAITask(const CStringEx& board, size_t taskid)
{
    TobiiPro_Tracker& tracker = find_tracker(board);
    const auto it = tracker.tasks.find(taskid);
    if (it == tracker.tasks.end())
        return;
    // Unregister before deleting, so the registry never lists a task that is
    // being destroyed.
    TobiiPro_Task* task = it->second;
    tracker.tasks.erase(it);
    delete task;
}

AITask* DaqTobiiPro::GetAITask(const CStringEx& board, size_t taskid)
{
    TobiiPro_Tracker& tracker = find_tracker(board);
    const auto it = tracker.tasks.find(taskid);
    if (it == tracker.tasks.end()) {
        // The id goes in as text: a size_t does not fit "%d" on every platform.
        throw daq_error("Failure to find the requested AI task: %s Task%s", board.c_str(),
                        std::to_string(taskid).c_str());
    }
    return it->second;
}
