// Board and channel information: the adaptor and board lists, and the
// description of one board for one of its tasks.
#include "AdaptorTestSupport.h"

namespace adaptor_test {
namespace {

using BoardInfo = SimulatedWorld;

// Two trackers whose serial numbers and device names differ, so that a list
// of one cannot pass for the other.
tobii_sim::SimConfig two_named_trackers()
{
    // Serial numbers and device names are given different texts, so the expected BoardNames "S0",
    // "S1" show that board names are taken from serial numbers, not device names.
    tobii_sim::SimConfig config = world_of(2);
    for (size_t i = 0; i < 2; ++i) {
        config.trackers[i].serial_number = "S" + std::to_string(i);
        config.trackers[i].device_name = "Device " + std::to_string(i);
    }
    return config;
}

TEST_F(BoardInfo, GetBoardInfo_ListsForNoBoardAndForTwoBoards)
{
    struct Case {
        tobii_sim::SimConfig world;
        std::vector<Property> boards;
        double operational;
    };
    // Empty world: IsOperational 0, both id lists 1x0 and the constructor list 0x3. Two trackers:
    // IsOperational 1, 1x2 lists, and a 2x3 constructor list whose six values hold the two
    // eyetracker('tobii','<id>') texts first and four empty texts after them.
    const std::vector<Case> cases = {
        {world_of(0),
         {text("AdaptorName", "tobii"), texts("BoardNames", {}, 1, 0), texts("InstalledBoardIds", {}, 1, 0),
          texts("ObjectConstructorName", {}, 0, 3)},
         0.0},
        {two_named_trackers(),
         {text("AdaptorName", "tobii"), texts("BoardNames", {"S0", "S1"}, 1, 2),
          texts("InstalledBoardIds", {"0", "1"}, 1, 2),
          texts("ObjectConstructorName", {"eyetracker('tobii','0')", "eyetracker('tobii','1')", "", "", "", ""}, 2,
                3)},
         1.0},
    };
    for (const Case& c : cases) {
        configure(c.world);
        std::unique_ptr<DaqAdaptor> adaptor;
        {
            // Kept in its own block so that the mover thread is stopped and joined as soon as
            // creation returns, before any list is read.
            ClockMover clock;  // an empty world makes discovery wait for its retry
            adaptor = create_object();
        }
        // DriverVersion is compared with the SDK's own version text, so the expectation holds
        // whichever library the test runs against.
        const std::vector<Property> description = {
            text("ID", "TobiiPro"),           text("FullName", "Tobii Pro"),
            text("AdaptorVersion", "1.0"),    text("DriverVersion", sdk_version_text()),
            number("IsOperational", c.operational),
        };
        SCOPED_TRACE(std::to_string(c.world.trackers.size()) + " boards");

        // Whatever the lists held before is replaced, and a second call gives
        // the same lists, not longer ones.
        std::vector<Property> boards = {number("Stale", 1.0)};
        // Two stale entries here and one in boards, so a call that appended instead of replacing
        // would leave a wrong count in each list.
        std::vector<Property> adaptor_list = {number("Stale", 2.0), number("Stale", 3.0)};
        for (int call = 0; call < 2; ++call) {
            adaptor->GetBoardInfo(boards, adaptor_list);
            EXPECT_EQ(describe(boards), describe(c.boards)) << "call " << call;
            EXPECT_EQ(describe(adaptor_list), describe(description)) << "call " << call;
        }
    }
}

// Tracker 1 gets a distinct value for every field the description shows, and task 4 is opened on
// it so that the selection entries have a task to come from.
TEST_F(BoardInfo, GetAIInfo_DescribesTheBoardAndTheTasksSelection)
{
    tobii_sim::SimConfig config = world_of(2);
    tobii_sim::TrackerConfig& t = config.trackers[1];
    t.device_name = "Lab tracker";
    t.address = "tobii-prp://LAB-1";
    t.model = "Model L";
    t.serial_number = "LAB-1";
    t.firmware_version = "1.2.3";
    t.runtime_version = "4.5.6";
    // Listed unsorted; the expected GazeOutputFrequencies are 60, 120, 250, so the description
    // sorts them ascending while EyeTrackingModes keep the SDK's order.
    t.gaze_output_frequencies = {120.0f, 60.0f, 250.0f};
    t.gaze_output_frequency = 250.0f;
    t.eye_tracking_modes = {"Infant", "Default"};
    t.eye_tracking_mode = "Infant";
    configure(config);
    const auto adaptor = create_object();
    ASSERT_TRUE(adaptor->CreateAITask("1", 4));

    // The stale entry must be gone afterwards, which shows GetAIInfo replaces the list rather than
    // adding to it.
    std::vector<Property> info = {number("Stale", 1.0)};
    adaptor->GetAIInfo("1", 4, info);

    const std::string version = sdk_version_text();
    // Eighteen entries in a fixed order; SelectedFrequency 250 and SelectedTrackingMode Infant
    // match the tracker's current settings, not the first listed values.
    const std::vector<Property> expected = {
        text("AdaptorName", "tobii"),
        text("DeviceName", "Lab tracker"),
        text("ID", "1"),
        text("Address", "tobii-prp://LAB-1"),
        text("SerialNumber", "LAB-1"),
        text("Model", "Model L"),
        numbers("GazeOutputFrequencies", {60.0, 120.0, 250.0}, 3, 1),
        texts("EyeTrackingModes", {"Infant", "Default"}, 2, 1),
        text("FirmwareVersion", "1.2.3"),
        text("RuntimeVersion", "4.5.6"),
        number("MaxSampleRate", 1000.0),
        number("MinSampleRate", 1.0),
        text("NativeDataType", "float"),
        text("SubsystemType", "Software"),
        text("VendorDriverDiscription", "Tobii Pro SDK"),
        text("VendorDriverVersion", version),
        number("SelectedFrequency", 250.0),
        text("SelectedTrackingMode", "Infant"),
    };
    EXPECT_EQ(describe(info), describe(expected));
}

TEST_F(BoardInfo, GetAIInfo_UnknownBoardOrTask_LeavesTheListUntouched)
{
    configure(world_of(2));
    const auto adaptor = create_object();
    ASSERT_TRUE(adaptor->CreateAITask("0", 1));
    const std::vector<Property> before = {text("Kept", "as it was"), number("Also", 7.0)};

    std::vector<Property> info = before;
    EXPECT_EQ(daq_error_of([&] { adaptor->GetAIInfo("2", 1, info); }),
              "Failure to find the requested data acquisition device: 2");
    EXPECT_EQ(describe(info), describe(before));

    // A known board with an unopened task, and the other board with no task at all: called bare,
    // so these must return without throwing and still change nothing.
    for (const auto& [board, task] : {std::make_pair("0", size_t{2}), std::make_pair("1", size_t{1})}) {
        adaptor->GetAIInfo(board, task, info);
        EXPECT_EQ(describe(info), describe(before)) << "board " << board << " task " << task;
    }
}

TEST_F(BoardInfo, GetAIInfo_DeviceThatListedNoFrequencyAndNoMode_GivesEmptyColumns)
{
    configure(world_of(1));
    // The trailing 0 confines the fault to tracker 0, the only one here, so its discovery lists no
    // frequency and no mode.
    tobii_sim::set_failure("tobii_research_get_all_gaze_output_frequencies", TOBII_RESEARCH_STATUS_SE_INTERNAL, 0);
    tobii_sim::set_failure("tobii_research_get_all_eye_tracking_modes", TOBII_RESEARCH_STATUS_SE_INTERNAL, 0);
    const auto adaptor = create_object();
    ASSERT_TRUE(adaptor->CreateAITask("0", 1));

    std::vector<Property> info;
    adaptor->GetAIInfo("0", 1, info);
    // Entries 6 and 7 are the frequency and mode lists, in the order the full description uses;
    // when empty they keep one column and have zero rows.
    ASSERT_EQ(info.size(), 18u);
    EXPECT_EQ(describe({info[6], info[7]}),
              describe({numbers("GazeOutputFrequencies", {}, 0, 1), texts("EyeTrackingModes", {}, 0, 1)}));
}

// The selection is read from the task at each call: a frequency property with
// no number reads as NaN, a mode with no text as empty.
TEST_F(BoardInfo, GetAIInfo_SelectionFollowsTheTasksCurrentProperties)
{
    configure(world_of(1));
    const auto adaptor = create_object();
    ASSERT_TRUE(adaptor->CreateAITask("0", 1));
    AITask* task = adaptor->GetAITask("0", 1);
    // Both properties are emptied on the task after it was created, so only a read at call time
    // can see the change.
    task->Setable::set("GazeOutputFrequency", Property());
    task->Setable::set("EyeTrackingMode", Property());

    std::vector<Property> info;
    adaptor->GetAIInfo("0", 1, info);
    ASSERT_EQ(info.size(), 18u);
    EXPECT_EQ(info[16].name, "SelectedFrequency");
    // Checked with isnan because NaN never compares equal, which would make any EXPECT_EQ fail.
    EXPECT_TRUE(std::isnan(info[16].number()));
    EXPECT_EQ(describe({info[17]}), describe({text("SelectedTrackingMode", "")}));
}

}  // namespace
}  // namespace adaptor_test
