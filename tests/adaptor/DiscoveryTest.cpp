// Discovery: what the adaptor finds while it is created, and the records it
// keeps per eye tracker.
#include "AdaptorTestSupport.h"

#include <functional>

namespace adaptor_test {
namespace {

using Discovery = SimulatedWorld;

// Reads InstalledBoardIds from a fresh GetBoardInfo call; a missing entry comes back from entry()
// as an empty Property, giving an empty vector.
std::vector<std::string> installed_board_ids(DaqAdaptor& adaptor)
{
    std::vector<Property> boards, description;
    adaptor.GetBoardInfo(boards, description);
    const Property ids = entry(boards, "InstalledBoardIds");
    return std::vector<std::string>(ids.strings.begin(), ids.strings.end());
}

// With no tracker, creation still gives an adaptor: inactive, marked virtual, named tobii, after
// exactly two searches.
TEST_F(Discovery, NoTrackerOnEitherSearch_InactiveAdaptorWithoutBoards)
{
    configure(world_of(0));
    ClockMover clock;
    const auto adaptor = create_object();
    // Stopped before any check so the clock no longer moves and advanced() reads a final figure.
    clock.stop();

    ASSERT_NE(adaptor, nullptr);
    EXPECT_FALSE(adaptor->active());
    EXPECT_TRUE(adaptor->virtualdevice());
    EXPECT_EQ(adaptor->GetAdaptorName(), "tobii");
    EXPECT_EQ(searches(), 2u) << "exactly one retry";
    EXPECT_GE(clock.advanced(), 500u) << "the retry came before 500 ms had passed on the host clock";
    EXPECT_TRUE(installed_board_ids(*adaptor).empty());

    // Every board operation names the missing board.
    std::vector<Property> info;
    // Each operation runs through daq_error_of, so one that throws no daq_error reports "(no
    // daq_error thrown)" against its index.
    const std::vector<std::function<void()>> operations = {
        [&] { adaptor->GetAIInfo("0", 1, info); },
        [&] { adaptor->CreateAITask("0", 1); },
        [&] { adaptor->GetAITask("0", 1); },
        [&] { adaptor->DeleteAITask("0", 1); },
    };
    for (size_t i = 0; i < operations.size(); ++i)
        EXPECT_EQ(daq_error_of(operations[i]), "Failure to find the requested data acquisition device: 0")
            << "operation " << i;
}

TEST_F(Discovery, FirstSearchFindsNone_RetryRegistersBothInSdkOrder)
{
    tobii_sim::SimConfig config = world_of(2);
    // Only the first search comes back empty; the retry sees both trackers.
    config.first_search_finds_none = true;
    configure(config);
    ClockMover clock;
    // Built directly as a RegistryView, not through CreateObject, so the test can read the
    // registry itself.
    RegistryView adaptor;
    clock.stop();

    EXPECT_TRUE(adaptor.active());
    EXPECT_EQ(searches(), 2u);
    EXPECT_GE(clock.advanced(), 500u) << "the retry came before 500 ms had passed on the host clock";
    ASSERT_EQ(adaptor.trackers.size(), 2u);
    EXPECT_EQ(adaptor.find_tracker("0").serial_number, tobii_sim::default_tracker(0).serial_number);
    EXPECT_EQ(adaptor.find_tracker("1").serial_number, tobii_sim::default_tracker(1).serial_number);
    // The empty list from the first search must be handed back to the SDK too, not only the list
    // the retry used.
    EXPECT_EQ(tobii_sim::outstanding_allocations(), 0u) << "the empty first list was not freed";
}

TEST_F(Discovery, FailedFirstSearch_NoRetryAndNoBoards)
{
    configure(world_of(2));
    // The search fails with a connection error instead of coming back empty, the case that must
    // not be retried.
    tobii_sim::set_failure("tobii_research_find_all_eyetrackers", TOBII_RESEARCH_STATUS_SE_CONNECTION_FAILED);
    const auto adaptor = create_object();

    EXPECT_FALSE(adaptor->active());
    EXPECT_EQ(searches(), 1u) << "only an empty search is retried";
    EXPECT_TRUE(installed_board_ids(*adaptor).empty());
}

// Board ids follow the SDK's order, but the registry (and every board list)
// follows the byte order of the id texts.
TEST_F(Discovery, ElevenTrackers_IdsInSdkOrder_ListsInByteOrder)
{
    // Eleven trackers give a two-digit id, the smallest case where byte order and numeric order
    // differ.
    configure(world_of(11));
    RegistryView adaptor;

    for (size_t i = 0; i < 11; ++i) {
        const std::string id = std::to_string(i);
        const TobiiPro_Tracker& tracker = adaptor.find_tracker(id);
        EXPECT_EQ(tracker.board_id, id);
        EXPECT_EQ(tracker.serial_number, tobii_sim::default_tracker(i).serial_number) << "board " << id;
    }
    // "10" comes after "1", its prefix, and before "2", because '1' is below '2'.
    const std::vector<std::string> byte_order = {"0", "1", "10", "2", "3", "4", "5", "6", "7", "8", "9"};
    EXPECT_EQ(installed_board_ids(adaptor), byte_order);
}

TEST_F(Discovery, Record_HoldsTheDeviceData_FrequenciesAscending_ModesInSdkOrder)
{
    tobii_sim::SimConfig config = world_of(1);
    tobii_sim::TrackerConfig& t = config.trackers[0];
    t.device_name = "Lab tracker";
    t.address = "tobii-prp://LAB-1";
    t.model = "Model L";
    t.serial_number = "LAB-1";
    t.firmware_version = "1.2.3";
    t.runtime_version = "4.5.6";
    t.capabilities = 0x20A;
    t.gaze_output_frequencies = {120.0f, 60.0f, 250.0f};
    t.gaze_output_frequency = 120.0f;
    t.eye_tracking_modes = {"Infant", "Default", "Human"};
    t.eye_tracking_mode = "Default";
    configure(config);
    RegistryView adaptor;

    // Checked first: every SDK string and list must already be freed, while the record below still
    // holds their contents.
    EXPECT_EQ(tobii_sim::outstanding_allocations(), 0u) << "an SDK string or list was kept";
    const TobiiPro_Tracker& r = adaptor.find_tracker("0");
    EXPECT_EQ(r.device_name, "Lab tracker");
    EXPECT_EQ(r.board_id, "0");
    EXPECT_EQ(r.address, "tobii-prp://LAB-1");
    EXPECT_EQ(r.serial_number, "LAB-1");
    EXPECT_EQ(r.model, "Model L");
    // Sorted ascending from the 120, 60, 250 the SDK listed; the modes checked next keep the SDK's
    // order.
    EXPECT_EQ(r.gaze_output_frequencies, (std::vector<double>{60.0, 120.0, 250.0}));
    EXPECT_EQ(r.eye_tracking_modes, (std::vector<CStringEx>{"Infant", "Default", "Human"}));
    EXPECT_EQ(r.firmware_version, "1.2.3");
    EXPECT_EQ(r.runtime_version, "4.5.6");
    EXPECT_EQ(r.capabilities, 0x20A);
    // The same 1000 and 1 appear for a tracker whose getters all fail, so these limits do not come
    // from any getter listed there.
    EXPECT_EQ(r.max_sample_rate, 1000.0);
    EXPECT_EQ(r.min_sample_rate, 1.0);
    EXPECT_TRUE(r.tasks.empty());
}

TEST_F(Discovery, TrackerWhoseEveryGetterFails_IsStillABoardWithInitialValues)
{
    configure(world_of(2));
    const char* const getters[] = {
        "tobii_research_get_device_name",      "tobii_research_get_address",
        "tobii_research_get_model",            "tobii_research_get_serial_number",
        "tobii_research_get_all_gaze_output_frequencies", "tobii_research_get_all_eye_tracking_modes",
        "tobii_research_get_firmware_version", "tobii_research_get_runtime_version",
        "tobii_research_get_capabilities",
    };
    // The trailing 1 confines each fault to tracker 1, as the checks on tracker 0 below confirm.
    for (const char* getter : getters)
        tobii_sim::set_failure(getter, TOBII_RESEARCH_STATUS_SE_NOT_AVAILABLE, 1);
    // Construction must not throw: a device whose queries all fail is still registered, and the
    // adaptor stays active.
    RegistryView adaptor;

    EXPECT_TRUE(adaptor.active());
    EXPECT_EQ(tobii_sim::outstanding_allocations(), 0u);
    ASSERT_EQ(adaptor.trackers.size(), 2u);
    const TobiiPro_Tracker& failed = adaptor.find_tracker("1");
    EXPECT_EQ(failed.board_id, "1");
    // Every text taken from a failed getter reads as empty, and the lists and capabilities keep
    // their empty and zero starting values.
    for (const CStringEx* text : {&failed.device_name, &failed.address, &failed.serial_number, &failed.model,
                                  &failed.firmware_version, &failed.runtime_version})
        EXPECT_EQ(*text, "");
    EXPECT_TRUE(failed.gaze_output_frequencies.empty());
    EXPECT_TRUE(failed.eye_tracking_modes.empty());
    EXPECT_EQ(failed.capabilities, 0);
    EXPECT_EQ(failed.max_sample_rate, 1000.0);
    EXPECT_EQ(failed.min_sample_rate, 1.0);

    // The faults were for tracker 1 only.
    const tobii_sim::TrackerConfig first = tobii_sim::default_tracker(0);
    const TobiiPro_Tracker& healthy = adaptor.find_tracker("0");
    EXPECT_EQ(healthy.serial_number, first.serial_number);
    EXPECT_EQ(healthy.firmware_version, first.firmware_version);
    EXPECT_EQ(healthy.capabilities, first.capabilities);
    // Only the number of modes is compared, which is enough to show that tracker 0's mode list was
    // read in full.
    EXPECT_EQ(healthy.eye_tracking_modes.size(), first.eye_tracking_modes.size());
}

// Regression: an identity text that did not come back was never handed to
// tobii_research_free_string, though all four are, null or not.
TEST_F(Discovery, IdentityTexts_AllFourAreHandedBackEvenWhenTheirGettersFail)
{
    configure(world_of(2));
    for (const char* getter : {"tobii_research_get_device_name", "tobii_research_get_address",
                               "tobii_research_get_model", "tobii_research_get_serial_number"})
        tobii_sim::set_failure(getter, TOBII_RESEARCH_STATUS_SE_NOT_AVAILABLE, 1);
    RegistryView adaptor;

    // Per device: four identity texts, then the firmware and runtime versions.
    EXPECT_EQ(tobii_sim::calls("tobii_research_free_string"), 2u * 6u);
    EXPECT_EQ(adaptor.find_tracker("1").serial_number, "");
    // Only the identity getters fail, so the firmware version of the same device is still read.
    EXPECT_EQ(adaptor.find_tracker("1").firmware_version, tobii_sim::default_tracker(1).firmware_version);
}

TEST_F(Discovery, IdentityGetters_AreCalledInTheirOrder_BeforeTheOtherDeviceQueries)
{
    configure(world_of(1));
    // Recording covers only the creation of the adaptor, so the list holds discovery's calls and
    // nothing the test makes later.
    tobii_sim::record_calls(true);
    const auto adaptor = create_object();
    const std::vector<std::string> calls = tobii_sim::recorded_calls();
    tobii_sim::record_calls(false);

    std::vector<std::string> getters;
    // Keeps only the device getters; the SDK version query is left out, so when and how often it
    // is made does not affect the order being checked.
    for (const std::string& call : calls)
        if (call.rfind("tobii_research_get_", 0) == 0 && call != "tobii_research_get_sdk_version")
            getters.push_back(call);
    const std::vector<std::string> expected = {
        "tobii_research_get_device_name",
        "tobii_research_get_address",
        "tobii_research_get_model",
        "tobii_research_get_serial_number",
        "tobii_research_get_all_gaze_output_frequencies",
        "tobii_research_get_all_eye_tracking_modes",
        "tobii_research_get_firmware_version",
        "tobii_research_get_runtime_version",
        "tobii_research_get_capabilities",
    };
    // With one tracker, each getter appears exactly once, with the four identity getters first and
    // in this order.
    EXPECT_EQ(getters, expected);
}

TEST_F(Discovery, DriverVersion_IsTheSdkVersion_OrEmptyWhenTheSdkFails)
{
    configure(world_of(1));
    const std::string version = sdk_version_text();
    // Guards the first case: had the version not been readable here, that case would compare
    // against the placeholder text.
    ASSERT_NE(version, "(no version)");
    struct Case {
        int status;
        std::string expected;
    };
    // The first case forces a successful status and expects the real version; the second forces
    // INVALID_OPERATION and expects an empty DriverVersion.
    for (const Case& c : {Case{TOBII_RESEARCH_STATUS_OK, version}, Case{TOBII_RESEARCH_STATUS_INVALID_OPERATION, ""}}) {
        tobii_sim::set_failure("tobii_research_get_sdk_version", c.status);
        const auto adaptor = create_object();
        std::vector<Property> boards, description;
        adaptor->GetBoardInfo(boards, description);
        EXPECT_EQ(entry(description, "DriverVersion").text(), c.expected) << "status " << c.status;
    }
}

// A library of the other major version lays its packets out differently: a
// plug-in that used it anyway would read the right eye and the time stamps
// from the wrong place, so it must use no tracker and say why.
TEST_F(Discovery, SdkOfAnotherMajorVersion_NoBoards_AndEveryBoardOperationSaysWhy)
{
    configure(world_of(1));
    // Picks the major version the build does not have: 1 when built for 2, otherwise 2.
    const int other = tobii_sim::built_sdk_version().major == 2 ? 1 : 2;
    tobii_sim::set_reported_sdk_major(other);
    const auto adaptor = create_object();

    EXPECT_FALSE(adaptor->active());
    EXPECT_TRUE(installed_board_ids(*adaptor).empty());
    // The version check comes before any search, so a refused library is never searched.
    EXPECT_EQ(searches(), 0u) << "a library that would be misread is not searched";
    std::vector<Property> boards, description;
    adaptor->GetBoardInfo(boards, description);
    // DriverVersion still shows what the library reports, even though the adaptor will not use it.
    EXPECT_EQ(entry(description, "DriverVersion").text(), sdk_version_text());

    const std::string reported = sdk_version_text();
    // The message names the full reported version and the build's major version written as
    // "<major>.x".
    const std::string built = std::to_string(tobii_sim::built_sdk_version().major) + ".x";
    const std::string message = daq_error_of([&] { adaptor->CreateAITask("0", 1); });
    EXPECT_NE(message.find("version " + reported), std::string::npos) << message;
    EXPECT_NE(message.find("built for SDK " + built), std::string::npos) << message;
    EXPECT_EQ(daq_error_of([&] { adaptor->GetAITask("0", 1); }), message);

    // The same major version as the build, whatever its minor, is used.
    tobii_sim::set_reported_sdk_major(0);
    // Once set_reported_sdk_major(0) has been called, a newly created adaptor is active again; the
    // temporary is destroyed at the end of the statement.
    EXPECT_TRUE(create_object()->active());
}

}  // namespace
}  // namespace adaptor_test
