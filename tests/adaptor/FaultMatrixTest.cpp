// Fault matrix: every SDK function the plug-in calls, failing with each of a
// few representative statuses, at each stage of a host's session (discovery,
// board information, task creation, set and get, start, a run, deleting the
// task). Each case checks what the host sees (the exact message, or the field
// that stays empty where the plug-in reports nothing), that nothing is left
// subscribed or unfreed, and that a run under way loses no frame.
#include "AdaptorTestSupport.h"

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace adaptor_test {
namespace {

using tobii_sim::Stream;

// One injected fault: the status code the simulator is told to return, and the text that the
// plug-in's message is expected to start with; sdk_message turns it into the exact expected
// message.
struct Status {
    int code;
    const char* text;  // the SDK's words for it, as a host reads them
};

// Every fault-injecting test below loops over all five entries, so each faulted function is tried
// with each status. The last entry has empty text, which checks the message built from it: for
// tobii_research_get_model it is " (tobii_research_get_model, code: 399)", with a leading space.
const Status kStatuses[] = {
    {10, "An invalid parameter was given to the method."},
    {203, "The device is unavailable."},
    {205, "The operation timed out."},
    {1000, "Unknown error. This is a fatal error."},
    {399, ""},  // a code the SDK has no words for
};

// Builds the exact message the host must receive. For example, {205, "The operation timed out."}
// with tobii_research_get_eyetracker gives "The operation timed out.
// (tobii_research_get_eyetracker, code: 205)".
std::string sdk_message(const Status& status, const std::string& function)
{
    return std::string(status.text) + " (" + function + ", code: " + std::to_string(status.code) + ")";
}

// Streamed after each expectation so that a failure names its case, for example
// "tobii_research_get_model failing with 203".
std::string case_name(const std::string& function, const Status& status)
{
    return function + " failing with " + std::to_string(status.code);
}

// Every SDK function that answers with a status (the free functions cannot fail).
const std::vector<std::string>& status_functions()
{
    // A function-local static, built once. BoardInfo and Run fault each entry in turn, and the
    // coverage test requires every recorded call not named tobii_research_free_* to appear here.
    static const std::vector<std::string> functions = {
        "tobii_research_get_sdk_version",
        "tobii_research_get_system_time_stamp",
        "tobii_research_find_all_eyetrackers",
        "tobii_research_get_eyetracker",
        "tobii_research_get_device_name",
        "tobii_research_get_address",
        "tobii_research_get_model",
        "tobii_research_get_serial_number",
        "tobii_research_get_firmware_version",
        "tobii_research_get_runtime_version",
        "tobii_research_get_capabilities",
        "tobii_research_get_all_gaze_output_frequencies",
        "tobii_research_get_gaze_output_frequency",
        "tobii_research_set_gaze_output_frequency",
        "tobii_research_get_all_eye_tracking_modes",
        "tobii_research_get_eye_tracking_mode",
        "tobii_research_set_eye_tracking_mode",
        "tobii_research_retrieve_calibration_data",
        "tobii_research_apply_calibration_data",
        "tobii_research_subscribe_to_gaze_data",
        "tobii_research_subscribe_to_eye_openness",
        "tobii_research_subscribe_to_external_signal_data",
        "tobii_research_unsubscribe_from_gaze_data",
        "tobii_research_unsubscribe_from_eye_openness",
        "tobii_research_unsubscribe_from_external_signal_data",
        "tobii_research_subscribe_to_notifications",
        "tobii_research_subscribe_to_stream_errors",
        "tobii_research_unsubscribe_from_notifications",
        "tobii_research_unsubscribe_from_stream_errors",
    };
    // Returns a reference to the single static vector. The coverage test calls this twice to get
    // begin() and end(), and the pair is only valid because both calls return the same object.
    return functions;
}

// SourceAndStart faults each of these five in turn. Once the fault is cleared, its final start
// expects five subscriptions, one for each entry.
const char* const kSubscribe[] = {
    "tobii_research_subscribe_to_gaze_data",
    "tobii_research_subscribe_to_eye_openness",
    "tobii_research_subscribe_to_external_signal_data",
    "tobii_research_subscribe_to_notifications",
    "tobii_research_subscribe_to_stream_errors",
};

// The board id of the one tracker in the world_of(1) setup that the fixture configures.
// GetAITask's not-found message shows it as the leading "0".
const char* const kBoard = "0";
// The task id; together with kBoard it appears in "Failure to find the requested AI task: 0
// Task1".
constexpr size_t kTask = 1;
// Compared with daq_error_of's result wherever a call must complete without throwing.
const char* const kNoError = "(no daq_error thrown)";

// Left x, left eye openness and the external signal: all three streams.
Property all_streams()
{
    // The numbers are laid out by column for three channels: source ids {2, 6, 12}, then three
    // zeros, then three ones. Three channels means each frame holds three values, which the Run
    // test relies on when it expects 3 * 12 values and reads the first channel at frames[3 * k].
    return Property(CStringEx(), std::vector<double>{2, 6, 12, 0, 0, 0, 1, 1, 1}, 3, 3);
}

// Builds a packet in which only the left eye's display-area x and its validity are set. The Run
// test passes 1, 2, 3, … so that each frame's first value shows which packet it came from.
TobiiResearchGazeData gaze_with_left_x(float x)
{
    // Value-initialisation zeroes every field not set below.
    TobiiResearchGazeData packet{};
    packet.left_eye.gaze_point.position_on_display_area.x = x;
    packet.left_eye.gaze_point.validity = TOBII_RESEARCH_VALIDITY_VALID;
    return packet;
}

// Creates the task and returns a reference to it without a null check. If CreateAITask throws, the
// exception leaves this helper. The reference lasts until DeleteAITask.
AITask& create_task(DaqAdaptor& adaptor)
{
    adaptor.CreateAITask(kBoard, kTask);
    return *adaptor.GetAITask(kBoard, kTask);
}

// Returns the entry's first string, or an empty string when it has none. The empty string is what
// the Discovery rows expect for a field the plug-in left unfilled.
std::string info_text(const std::vector<Property>& list, const std::string& name)
{
    const Property p = entry(list, name);
    return p.strings.empty() ? std::string() : std::string(p.strings[0].c_str());
}

// Counts numbers and strings together, so a list field reads 0 whichever kind it would have held,
// and 0 means nothing was reported.
size_t info_count(const std::vector<Property>& list, const std::string& name)
{
    const Property p = entry(list, name);
    return p.numbers.size() + p.strings.size();
}

// Returns the task's info list by value, so each call compares a fresh result.
std::vector<Property> task_info(DaqAdaptor& adaptor)
{
    std::vector<Property> info;
    adaptor.GetAIInfo(kBoard, kTask, info);
    return info;
}

// What a host sees of the tracker after discovery, through the named window.
std::string observe_after_discovery(DaqAdaptor& adaptor, const std::string& function)
{
    // Board info answers the SDK version, tracker discovery and serial number without creating a
    // task. Every other function is observed through a task, or through the error raised while
    // creating one.
    std::vector<Property> boards, description;
    adaptor.GetBoardInfo(boards, description);
    if (function == "tobii_research_get_sdk_version")
        return info_text(description, "DriverVersion");
    if (function == "tobii_research_find_all_eyetrackers")
        return std::to_string(info_count(boards, "BoardNames")) + " boards, operational " +
               std::to_string(static_cast<int>(entry(description, "IsOperational").number()));
    if (function == "tobii_research_get_serial_number")
        return info_text(boards, "BoardNames");
    // For a get_address fault, the observation is the error from creating a task. The Discovery
    // row expects that error to name tobii_research_get_eyetracker, not the faulted function.
    if (function == "tobii_research_get_address")
        return daq_error_of([&] { adaptor.CreateAITask(kBoard, kTask); });

    // From here on, every observation needs a task. If creating it throws, the exception escapes
    // and fails the calling test.
    create_task(adaptor);
    const std::vector<Property> info = task_info(adaptor);
    if (function == "tobii_research_get_device_name")
        return info_text(info, "DeviceName");
    if (function == "tobii_research_get_model")
        return info_text(info, "Model");
    if (function == "tobii_research_get_all_gaze_output_frequencies")
        return std::to_string(info_count(info, "GazeOutputFrequencies")) + " frequencies";
    if (function == "tobii_research_get_all_eye_tracking_modes")
        return std::to_string(info_count(info, "EyeTrackingModes")) + " modes";
    if (function == "tobii_research_get_firmware_version")
        return info_text(info, "FirmwareVersion");
    if (function == "tobii_research_get_runtime_version")
        return info_text(info, "RuntimeVersion");
    // Capabilities are observed by selecting all three streams. The Discovery row expects the
    // message that the model does not support external signal collection.
    if (function == "tobii_research_get_capabilities")
        return daq_error_of([&] { adaptor.GetAITask(kBoard, kTask)->set("Source", all_streams()); });
    // This fallback text differs from every row's expectation, so a row with no branch here fails
    // Discovery's EXPECT_EQ.
    return "(no observation for " + function + ")";
}

// Each test starts in a one-tracker world. The fixture keeps tracker 0's configuration so that
// expected messages can be built from its model, serial number and firmware version.
class FaultMatrix : public SimulatedWorld {
protected:
    void SetUp() override
    {
        configure(world_of(1));
        // Kept in device for failed_to_connect and Discovery's capability message.
        device = tobii_sim::default_tracker(0);
    }

    // Every case starts from the same world, and leaves nothing behind.
    void end_case(const std::string& name)
    {
        // Checks that the case left nothing subscribed and nothing allocated, then replaces the
        // world, so no state from one case reaches the next.
        EXPECT_EQ(tobii_sim::total_subscriptions(), 0u) << name;
        EXPECT_EQ(tobii_sim::outstanding_allocations(), 0u) << name;
        configure(world_of(1));
    }

    std::string failed_to_connect() const
    {
        // The message start() must throw when a subscription is refused. For model M and serial S
        // it is "Failed to connect M (S)!!!", with no SDK status in it.
        return "Failed to connect " + device.model + " (" + device.serial_number + ")!!!";
    }

    quillbase::test::ManualTime time;
    tobii_sim::TrackerConfig device;
};

// ---- Discovery: nothing is reported, the field stays empty -----------------------

TEST_F(FaultMatrix, Discovery_EachQueryFailing_LeavesItsFieldEmptyAndFreesEverything)
{
    // The message expected when the capabilities query fails and all streams are then selected.
    const std::string capability =
        device.model + " (firmware ver: " + device.firmware_version + ") does not support external signal collection.";
    // Each row pairs a faulted function with what observe_after_discovery must return while that
    // fault is in place.
    const std::pair<std::string, std::string> rows[] = {
        {"tobii_research_get_sdk_version", ""},
        {"tobii_research_find_all_eyetrackers", "0 boards, operational 0"},
        {"tobii_research_get_device_name", ""},
        {"tobii_research_get_address", "Connection to the device failed. (tobii_research_get_eyetracker, code: 204)"},
        {"tobii_research_get_model", ""},
        {"tobii_research_get_serial_number", ""},
        {"tobii_research_get_all_gaze_output_frequencies", "0 frequencies"},
        {"tobii_research_get_all_eye_tracking_modes", "0 modes"},
        {"tobii_research_get_firmware_version", ""},
        {"tobii_research_get_runtime_version", ""},
        {"tobii_research_get_capabilities", capability},
    };
    // Each row first runs without a fault and must observe something different. That shows the
    // fault changes what the host sees, so the faulted comparison below is not passing by chance.
    for (const auto& row : rows) {
        {
            // The inner block destroys the fault-free adaptor before any faulted one is created.
            const auto adaptor = create_object();
            ASSERT_NE(observe_after_discovery(*adaptor, row.first), row.second) << row.first << " without a fault";
        }
        for (const Status& status : kStatuses) {
            const std::string name = case_name(row.first, status);
            // The fault is set before the adaptor is created and cleared straight after. Only the
            // discovery done during construction sees it, and the observation that follows runs
            // fault-free, showing what construction stored.
            tobii_sim::set_failure(row.first, status.code);
            const auto adaptor = create_object();
            tobii_sim::clear_failures();
            // Checked before observing, so that anything left allocated by the failed discovery is
            // caught here.
            EXPECT_EQ(tobii_sim::outstanding_allocations(), 0u) << name;
            EXPECT_EQ(observe_after_discovery(*adaptor, row.first), row.second) << name;
            end_case(name);
        }
    }
}

// ---- Board information: asks the SDK nothing ----------------------------------

TEST_F(FaultMatrix, BoardInfo_AnyFunctionFailing_ChangesNothingTheHostReads)
{
    // The expected text is taken once, fault-free, with a task in place. Then all 29 functions × 5
    // statuses must leave board info and task info unchanged, showing that both are answered from
    // stored values.
    const auto adaptor = create_object();
    create_task(*adaptor);
    std::vector<Property> boards, description;
    adaptor->GetBoardInfo(boards, description);
    const std::string expected = describe(boards) + describe(description) + describe(task_info(*adaptor));

    for (const std::string& function : status_functions()) {
        for (const Status& status : kStatuses) {
            tobii_sim::set_failure(function, status.code);
            adaptor->GetBoardInfo(boards, description);
            EXPECT_EQ(describe(boards) + describe(description) + describe(task_info(*adaptor)), expected)
                << case_name(function, status);
            tobii_sim::clear_failures();
        }
    }
}

// ---- Task creation --------------------------------------------------------------

TEST_F(FaultMatrix, TaskCreation_EachDeviceQueryFailing_GivesItsMessageAndRegistersNoTask)
{
    // The three SDK calls whose failure must stop CreateAITask with their own message.
    const char* const functions[] = {
        "tobii_research_get_eyetracker",
        "tobii_research_get_gaze_output_frequency",
        "tobii_research_get_eye_tracking_mode",
    };
    for (const char* function : functions) {
        for (const Status& status : kStatuses) {
            const std::string name = case_name(function, status);
            // Each case gets a new adaptor. The fault is set only after construction, so discovery
            // succeeds and only CreateAITask meets the failure.
            const auto adaptor = create_object();
            tobii_sim::set_failure(function, status.code);
            EXPECT_EQ(daq_error_of([&] { adaptor->CreateAITask(kBoard, kTask); }), sdk_message(status, function))
                << name;
            // The fault is cleared before the lookup, so the not-found error shows that no task
            // was registered, not that the fault persisted.
            tobii_sim::clear_failures();
            EXPECT_EQ(daq_error_of([&] { adaptor->GetAITask(kBoard, kTask); }),
                      "Failure to find the requested AI task: 0 Task1")
                << name;
            EXPECT_EQ(tobii_sim::outstanding_allocations(), 0u) << name;
            end_case(name);
        }
    }
}

// ---- Set and get ----------------------------------------------------------------

TEST_F(FaultMatrix, SetAndGet_EachDeviceCallFailing_GivesItsMessageAndKeepsTheValue)
{
    // Each row holds the faulted function, the host call that reaches it, and a snapshot of the
    // value the failure must leave untouched.
    struct Row {
        const char* function;
        std::function<void(AITask&)> call;
        std::function<std::string(AITask&)> state;  // what must not change
    };
    const Row rows[] = {
        {"tobii_research_set_gaze_output_frequency",
         [](AITask& t) { t.set("GazeOutputFrequency", Property(60.0)); },
         [](AITask& t) {
             // The snapshot joins the task's property with the simulator's device value, so a
             // change on either side shows.
             return std::to_string(t.get("GazeOutputFrequency", false).number()) + " Hz, device " +
                    std::to_string(tobii_sim::current_gaze_output_frequency(0));
         }},
        {"tobii_research_set_eye_tracking_mode", [](AITask& t) { t.set("EyeTrackingMode", Property("Human")); },
         [](AITask& t) {
             return std::string(t.get("EyeTrackingMode", false).text().c_str()) + ", device " +
                    tobii_sim::current_eye_tracking_mode(0);
         }},
        {"tobii_research_apply_calibration_data",
         [](AITask& t) { t.set("CalibrationData", Property(CStringEx(), std::vector<double>{1, 2, 3}, 1, 3)); },
         [](AITask&) { return std::to_string(tobii_sim::calibration_data(0).size()) + " calibration bytes"; }},
        {"tobii_research_retrieve_calibration_data", [](AITask& t) { t.get("CalibrationData", false); },
         [](AITask&) { return std::to_string(tobii_sim::calibration_data(0).size()) + " calibration bytes"; }},
    };
    // Each case runs the same way: a new adaptor and task, a fault-free snapshot, then the fault,
    // the call and its exact message, then the same snapshot again.
    for (const Row& row : rows) {
        for (const Status& status : kStatuses) {
            const std::string name = case_name(row.function, status);
            const auto adaptor = create_object();
            AITask& task = create_task(*adaptor);
            const std::string before = row.state(task);
            tobii_sim::set_failure(row.function, status.code);
            EXPECT_EQ(daq_error_of([&] { row.call(task); }), sdk_message(status, row.function)) << name;
            tobii_sim::clear_failures();
            EXPECT_EQ(row.state(task), before) << name;
            EXPECT_EQ(tobii_sim::outstanding_allocations(), 0u) << name;
            // The task is deleted before end_case, so its checks for leftover subscriptions and
            // allocations see the task gone.
            adaptor->DeleteAITask(kBoard, kTask);
            end_case(name);
        }
    }
}

// A refused subscription: "Source" reports nothing, "start" that it could not
// connect; the event log keeps the SDK's message each time.
TEST_F(FaultMatrix, SourceAndStart_EachSubscriptionFailing_NothingStaysSubscribedAndTheCauseIsLogged)
{
    for (const char* function : kSubscribe) {
        for (const Status& status : kStatuses) {
            const std::string name = case_name(function, status);
            const auto adaptor = create_object();
            AITask& task = create_task(*adaptor);
            // The fault is set after the task exists, so only the subscription fails.
            tobii_sim::set_failure(function, status.code);
            // Selecting the streams reports no error, yet logging stays off and nothing is left
            // subscribed, whichever of the five subscriptions is refused.
            EXPECT_EQ(daq_error_of([&] { task.set("Source", all_streams()); }), kNoError) << name;
            EXPECT_FALSE(task.logging()) << name;
            EXPECT_EQ(tobii_sim::total_subscriptions(), 0u) << name;
            // start() reports only that it could not connect; the SDK's status goes to the event
            // log instead.
            EXPECT_EQ(daq_error_of([&] { task.start(); }), failed_to_connect()) << name;
            EXPECT_FALSE(task.running()) << name;
            EXPECT_EQ(tobii_sim::total_subscriptions(), 0u) << name;
            EXPECT_EQ(quillbase::test::registered_software_timers(), 0u) << name;

            Events events;
            task.eventreader(events);
            // There are two records, one for the refused Source set and one for the refused start.
            // Each carries the SDK's message and code.
            ASSERT_EQ(events.records.size(), 2u) << name;
            for (const EventRecord& record : events.records) {
                EXPECT_EQ(std::string(record.label.c_str()), sdk_message(status, function)) << name;
                EXPECT_EQ(record.code, status.code) << name;
            }

            tobii_sim::clear_failures();
            task.start();  // the device is back: the same task connects
            EXPECT_EQ(tobii_sim::total_subscriptions(), 5u) << name;  // streams, notifications, stream errors
            adaptor->DeleteAITask(kBoard, kTask);
            end_case(name);
        }
    }
}

// ---- A run ---------------------------------------------------------------------

// Any function failing while a run is under way: the host's calls during the
// run answer as they would without the fault (or with the SDK's message for
// the one they reach), and every tick of the run is stored.
TEST_F(FaultMatrix, Run_AnyFunctionFailing_LosesNoFrame)
{
    // For each function × status, five fault-free ticks run, then the fault is set and the host
    // makes its calls, five more ticks run, and the run is stopped, all with the fault still in
    // place.
    for (const std::string& function : status_functions()) {
        for (const Status& status : kStatuses) {
            const std::string name = case_name(function, status);
            const auto adaptor = create_object();
            AITask& task = create_task(*adaptor);
            task.set("Source", all_streams());
            task.start();
            // Incremented before each delivery, so the ten ticks deliver x = 1 to 10.
            float x = 0;
            // Each tick delivers one gaze packet, advances the clock by 1 and fires the software
            // timer once.
            const auto ticks = [&](int n) {
                for (int i = 0; i < n; ++i) {
                    tobii_sim::deliver_gaze(0, gaze_with_left_x(++x));
                    quillbase::test::advance_clock(1);
                    quillbase::test::fire_software_timer();
                }
            };
            ticks(5);

            tobii_sim::set_failure(function, status.code);
            // Reading CalibrationData reaches the SDK even during a run, so only a retrieve fault
            // yields the SDK's message; any other fault leaves the call error-free.
            const std::string calibration = daq_error_of([&] { task.get("CalibrationData", false); });
            EXPECT_EQ(calibration, function == "tobii_research_retrieve_calibration_data"
                                       ? sdk_message(status, function)
                                       : std::string(kNoError))
                << name;
            // The refusal is expected for every fault, including a set_gaze_output_frequency
            // fault, because the running state is checked first.
            EXPECT_EQ(daq_error_of([&] { task.set("GazeOutputFrequency", Property(60.0)); }),
                      "GazeOutputFrequency: Property can not be set while Running is set to 'On'.")
                << name;
            // The five fault-free ticks are still held after the two calls made under the fault.
            EXPECT_EQ(task.samplesAvailable(), 5u) << name;
            ticks(5);
            quillbase::test::advance_clock(2);  // due, taken by stop
            // stop must not throw even when the faulted function is an unsubscribe.
            EXPECT_EQ(daq_error_of([&] { task.stop(); }), kNoError) << name;
            tobii_sim::clear_failures();

            // The first call, with a null buffer, gives the number of values available, which
            // sizes the vector; the second call fills it.
            std::vector<double> frames(task.getdata(nullptr, 0, SIZE_MAX, nullptr, nullptr));
            // Twelve frames of three channels: ten from the ticks and two more from the extra two
            // clock units that stop takes.
            ASSERT_EQ(frames.size(), 3u * 12u) << name;
            task.getdata(frames.data(), frames.size(), SIZE_MAX, nullptr, nullptr);
            // Frames 0 to 9 carry x = 1 to 10. Frames 10 and 11 arrive with no new packet and
            // repeat the last x, so min(k + 1, 10) gives 10 for both.
            for (size_t k = 0; k < 12; ++k)
                EXPECT_EQ(frames[3 * k], static_cast<double>(std::min<size_t>(k + 1, 10))) << name << ", frame " << k;
            EXPECT_EQ(tobii_sim::outstanding_allocations(), 0u) << name;
            adaptor->DeleteAITask(kBoard, kTask);
            end_case(name);
        }
    }
}

// ---- Deleting the task -----------------------------------------------------------

// Unsubscribing is the one call whose refusal the plug-in cannot mend: the
// task goes all the same, and the SDK keeps exactly the subscription it
// refused to end (the simulator's world is then replaced, which ends it).
// Regression: that subscription's user data was the freed task, so a packet
// delivered to it afterwards wrote into freed memory (AddressSanitizer).
// Its link is never given to another task.
TEST_F(FaultMatrix, Delete_AnUnsubscribeFailing_TheTaskGoesAndALateCallbackTouchesNothing)
{
    // The late packet used for the notifications row.
    TobiiResearchNotification lost{};
    lost.notification_type = TOBII_RESEARCH_NOTIFICATION_CONNECTION_LOST;
    // Each row holds the unsubscribe to refuse, the stream it leaves subscribed, and a delivery
    // that returns how many callbacks the simulator made.
    const struct {
        const char* function;
        Stream stream;
        std::function<size_t()> deliver;
    } rows[] = {
        {"tobii_research_unsubscribe_from_gaze_data", Stream::Gaze,
         [] { return tobii_sim::deliver_gaze(0, gaze_with_left_x(0.5f)); }},
        {"tobii_research_unsubscribe_from_eye_openness", Stream::EyeOpenness,
         [] { return tobii_sim::deliver_eye_openness(0, TobiiResearchEyeOpennessData{}); }},
        {"tobii_research_unsubscribe_from_external_signal_data", Stream::ExternalSignal,
         [] { return tobii_sim::deliver_external_signal(0, TobiiResearchExternalSignalData{}); }},
        {"tobii_research_unsubscribe_from_notifications", Stream::Notifications,
         [&] { return tobii_sim::deliver_notification(0, lost); }},
        {"tobii_research_unsubscribe_from_stream_errors", Stream::StreamErrors,
         [] {
             return tobii_sim::deliver_stream_error(0, TOBII_RESEARCH_STREAM_ERROR_INTERNAL_ERROR,
                                                    TOBII_RESEARCH_STREAM_ERROR_SOURCE_STREAM_PUMP, "late");
         }},
    };
    for (const auto& row : rows) {
        for (const Status& status : kStatuses) {
            const std::string name = case_name(row.function, status);
            const auto adaptor = create_object();
            AITask& task = create_task(*adaptor);
            // Starting and stopping leaves the task subscribed, so the unsubscribe calls happen
            // during DeleteAITask.
            task.set("Source", all_streams());
            task.start();
            task.stop();
            tobii_sim::set_failure(row.function, status.code);
            // Deleting succeeds and reports nothing, even though one unsubscribe is refused.
            EXPECT_EQ(daq_error_of([&] { adaptor->DeleteAITask(kBoard, kTask); }), kNoError) << name;
            EXPECT_EQ(daq_error_of([&] { adaptor->GetAITask(kBoard, kTask); }),
                      "Failure to find the requested AI task: 0 Task1")
                << name;
            // Exactly one subscription remains, and it is on the refused stream.
            EXPECT_EQ(tobii_sim::total_subscriptions(), 1u) << name;
            EXPECT_EQ(tobii_sim::subscriptions(0, row.stream), 1u) << name;
            // A return of 1 means the callback was really made into the kept subscription; the
            // test needs it to touch nothing of the deleted task.
            EXPECT_EQ(row.deliver(), 1u) << name << ": the late callback was not made";
            tobii_sim::clear_failures();
            // A new task gets a link of its own: the SDK would refuse the
            // same callback and user data twice (212).
            AITask& next = create_task(*adaptor);
            next.set("Source", all_streams());
            // Logging on shows that the new task's subscriptions were accepted.
            EXPECT_TRUE(next.logging()) << name;
            adaptor->DeleteAITask(kBoard, kTask);
            configure(world_of(1));  // ends the subscription the SDK kept
            end_case(name);
        }
    }
}

// ---- Coverage ----------------------------------------------------------------------

// The matrix covers every function a host's session makes the plug-in call:
// a new SDK call without its row here fails this test.
TEST_F(FaultMatrix, Matrix_CoversEveryFunctionOfAHostsSession)
{
    // Records every SDK call made during one full session: discovery, board and task info, set and
    // get, a run, and deletion.
    tobii_sim::record_calls(true);
    {
        const auto adaptor = create_object();
        std::vector<Property> boards, description;
        adaptor->GetBoardInfo(boards, description);
        AITask& task = create_task(*adaptor);
        task_info(*adaptor);
        task.set("GazeOutputFrequency", Property(60.0));
        task.set("EyeTrackingMode", Property("Human"));
        // Setting CalibrationData to the value just read reaches both retrieve and apply.
        task.set("CalibrationData", task.get("CalibrationData", false));
        task.set("Source", all_streams());
        task.start();
        // Advances the clock and fires the timer once, so the run stage makes its calls.
        quillbase::test::advance_clock(5);
        quillbase::test::fire_software_timer();
        task.stop();
        adaptor->DeleteAITask(kBoard, kTask);
    }
    // The calls are copied out before recording is turned off.
    const std::vector<std::string> calls = tobii_sim::recorded_calls();
    tobii_sim::record_calls(false);

    const std::set<std::string> status_calls(status_functions().begin(), status_functions().end());
    std::set<std::string> called;
    // Names starting with tobii_research_free_ are left out, since those functions return no
    // status.
    for (const std::string& call : calls)
        if (call.rfind("tobii_research_free_", 0) != 0)
            called.insert(call);
    for (const std::string& call : called)
        EXPECT_EQ(status_calls.count(call), 1u) << call << " has no row in the matrix";
    // Every row but the time stamp is reached by a session (the time stamp
    // row holds the run stage to account should the plug-in start asking).
    std::string unreached;
    // The reverse check: every entry except the time stamp must be reached by the session.
    for (const std::string& function : status_calls)
        if (!called.count(function) && function != "tobii_research_get_system_time_stamp")
            unreached += function + " ";
    EXPECT_EQ(unreached, "") << "rows that no session reaches";
}

}  // namespace
}  // namespace adaptor_test
