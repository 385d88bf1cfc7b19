// The plug-in as the host sees it: loaded by file name, entered through the
// one exported CreateObject, and used only through DaqAdaptor's and the task's
// virtual operations.
#include "framework/AITask.h"
#include "framework/DaqAdaptor.h"
#include "framework/daq_error.h"
#include "tobii_research_sim.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#if defined(_WIN32)
#  ifndef WIN32_LEAN_AND_MEAN
#    define WIN32_LEAN_AND_MEAN
#  endif
#  include <windows.h>
#else
#  include <dlfcn.h>
#endif

namespace {

using CreateObjectFunction = DaqAdaptor* (*)();

// The plug-in, loaded once for the whole test program, the way the host
// loads it.
class Plugin {
public:
    // A function-local static: the library is loaded on first use and the same Plugin is shared by
    // every test in the program.
    static Plugin& instance()
    {
        static Plugin plugin;
        return plugin;
    }
    // Null when the library did not load or has no CreateObject export.
    CreateObjectFunction create_object() const { return entry; }
    std::string error() const { return load_error; }

private:
    Plugin()
    {
#if defined(_WIN32)
        handle = LoadLibraryA(TAVREL_PLUGIN_PATH);
        if (!handle)
            load_error = "LoadLibrary failed with " + std::to_string(GetLastError());
#else
        // RTLD_NOW resolves all the library's symbols at load, so an unresolved one fails here
        // with dlerror's text; RTLD_LOCAL keeps its symbols out of the global namespace.
        handle = dlopen(TAVREL_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
        if (!handle)
            load_error = dlerror();
#endif
        // entry stays null when the load failed, and SetUp then reports load_error.
        if (handle)
            entry = reinterpret_cast<CreateObjectFunction>(find("CreateObject"));
    }
    // The library stays loaded until the process ends.
    void* find(const char* name) const
    {
        if (!handle)
            return nullptr;
#if defined(_WIN32)
        return reinterpret_cast<void*>(GetProcAddress(handle, name));
#else
        return dlsym(handle, name);
#endif
    }

#if defined(_WIN32)
    HMODULE handle = nullptr;
#else
    void* handle = nullptr;
#endif
    CreateObjectFunction entry = nullptr;
    std::string load_error;
};

class LoadedPlugin : public testing::Test {
protected:
    void SetUp() override
    {
        // An ASSERT in SetUp stops the test before its body when the plug-in did not load,
        // printing the path and the loader's error.
        ASSERT_NE(Plugin::instance().create_object(), nullptr)
            << TAVREL_PLUGIN_PATH << ": " << Plugin::instance().error();
    }
    // Every test must end with no SDK allocations or subscriptions left; then the simulator's
    // injected failures are cleared and it is reset to an empty configuration, so the next test
    // starts clean.
    void TearDown() override
    {
        EXPECT_EQ(tobii_sim::outstanding_allocations(), 0u);
        EXPECT_EQ(tobii_sim::total_subscriptions(), 0u);
        tobii_sim::clear_failures();
        tobii_sim::configure(tobii_sim::SimConfig());
    }
    // Builds a simulator with `trackers` default trackers numbered from 0; automatic streams are
    // off, so packets arrive only when a test delivers them.
    static void configure(size_t trackers, bool first_search_finds_none = false)
    {
        tobii_sim::SimConfig config;
        config.first_search_finds_none = first_search_finds_none;
        for (size_t i = 0; i < trackers; ++i)
            config.trackers.push_back(tobii_sim::default_tracker(i));
        tobii_sim::configure(config);
        tobii_sim::set_automatic_streams(false);
    }
    static std::unique_ptr<DaqAdaptor> create()
    {
        // The adaptor comes from the exported factory and is owned by the unique_ptr, which
        // deletes it when the test drops it.
        return std::unique_ptr<DaqAdaptor>(Plugin::instance().create_object()());
    }
};

// Linear search by name; a missing name gives a default Property, so a check on it fails by value
// instead of crashing.
Property entry(const std::vector<Property>& list, const std::string& name)
{
    for (const Property& p : list)
        if (p.name == name)
            return p;
    return Property();
}

TEST_F(LoadedPlugin, HostRoad_DiscoverDescribeCreateFindDeleteDestroy)
{
    configure(2);
    auto adaptor = create();
    ASSERT_NE(adaptor, nullptr);
    EXPECT_TRUE(adaptor->active());
    EXPECT_TRUE(adaptor->virtualdevice());
    EXPECT_EQ(adaptor->GetAdaptorName(), "tobii");

    std::vector<Property> boards, description;
    adaptor->GetBoardInfo(boards, description);
    // Board ids are the tracker indexes as text: "0" and "1" for two trackers.
    EXPECT_EQ(entry(boards, "InstalledBoardIds").strings, (std::vector<CStringEx>{"0", "1"}));
    EXPECT_EQ(entry(boards, "BoardNames").strings,
              (std::vector<CStringEx>{tobii_sim::default_tracker(0).serial_number,
                                      tobii_sim::default_tracker(1).serial_number}));
    EXPECT_EQ(entry(description, "IsOperational").number(), 1.0);

    // Board "1" is the second tracker; 7 is the task id that taskid must echo below.
    ASSERT_TRUE(adaptor->CreateAITask("1", 7));
    AITask* task = adaptor->GetAITask("1", 7);
    ASSERT_NE(task, nullptr);
    EXPECT_EQ(task->taskid, 7u);
    // Source is a 1x3 numeric value {2, 0, 1}; setting it must leave exactly one gaze subscription
    // on tracker 1.
    task->set("Source", Property("Source", std::vector<double>{2, 0, 1}, 1, 3));
    EXPECT_EQ(tobii_sim::subscriptions(1, tobii_sim::Stream::Gaze), 1u);

    std::vector<Property> info;
    adaptor->GetAIInfo("1", 7, info);
    EXPECT_EQ(entry(info, "SerialNumber").text(), tobii_sim::default_tracker(1).serial_number);
    // The reported frequency must be the one the simulated device holds now.
    EXPECT_EQ(entry(info, "SelectedFrequency").number(),
              static_cast<double>(tobii_sim::current_gaze_output_frequency(1)));
    EXPECT_EQ(entry(info, "SelectedTrackingMode").text(), tobii_sim::current_eye_tracking_mode(1));

    // Deleting the task must drop its subscription, checked here before the adaptor itself is
    // destroyed.
    adaptor->DeleteAITask("1", 7);
    EXPECT_EQ(tobii_sim::total_subscriptions(), 0u);
    adaptor.reset();
}

// The host catches what the plug-in throws by the framework's type.
TEST_F(LoadedPlugin, ErrorsReachTheHostAsDaqError)
{
    configure(1);
    const auto adaptor = create();
    try {
        // No task 3 was created on board 0, so GetAITask throws a daq_error instead of returning
        // null.
        adaptor->GetAITask("0", 3);
        FAIL() << "no error";
    } catch (const daq_error& e) {
        EXPECT_STREQ(e.what(), "Failure to find the requested AI task: 0 Task3");
    }
    try {
        // Only tracker 0 exists, so board 5 is refused with its id in the message.
        adaptor->CreateAITask("5", 1);
        FAIL() << "no error";
    } catch (const daq_error& e) {
        EXPECT_STREQ(e.what(), "Failure to find the requested data acquisition device: 5");
    }
}

// The one test on the real host clock: discovery's wait before its retry is
// at least half a second, measured here on the same monotonic clock.
TEST_F(LoadedPlugin, EmptyFirstSearch_RetriesAfterHalfASecond)
{
    // first_search_finds_none makes the first search return no trackers; creating the adaptor runs
    // discovery, so the measured time covers the wait and the retry.
    configure(2, true);
    const auto before = std::chrono::steady_clock::now();
    const auto adaptor = create();
    const auto waited = std::chrono::steady_clock::now() - before;

    EXPECT_GE(waited, std::chrono::milliseconds(500));
    // Exactly two searches: the empty first one and the retry that finds both trackers.
    EXPECT_EQ(tobii_sim::calls("tobii_research_find_all_eyetrackers"), 2u);
    EXPECT_TRUE(adaptor->active());
    std::vector<Property> boards, description;
    adaptor->GetBoardInfo(boards, description);
    EXPECT_EQ(entry(boards, "InstalledBoardIds").strings, (std::vector<CStringEx>{"0", "1"}));
}

}  // namespace
