// The task facets and AITask: construction, copies, moves, polymorphic use.
#include "framework/AITask.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <limits>
#include <memory>
#include <string>
#include <utility>

namespace {

std::string bytes(const std::string& s)
{
    return s;
}

// The facets' destructors are protected; tests hold them through a derived class.
struct Store : Setable {};
struct Log : EventLogger {};

// A minimal analog-input task: every read-out reports nothing, and `get`
// answers one name itself, as an adaptor's task does.
class StubTask : public AITask {
public:
    // The id is passed to AITask and is read back as taskid.
    explicit StubTask(size_t id) : AITask(id) {}

    // Every read-out override does nothing or returns 0, so the tests see only the state kept by
    // the base classes.
    void flushdata(size_t) override {}
    void trigger(size_t) override {}
    size_t getdata(double*, size_t, size_t, GetDataInfo*, void*) override { return 0; }
    size_t peekdata(double*, size_t, void*) override { return 0; }
    size_t samplesAcquired() override { return 0; }
    size_t samplesAvailable() override { return 0; }
    size_t flushmarker() override { return 0; }
    size_t frontmarker() override { return 0; }
    size_t backmarker() override { return 0; }
    size_t peekfront(double*, size_t, void*) override { return 0; }
    size_t getback(double*, size_t, void*) override { return 0; }
    size_t getsample(double*, size_t, void*) override { return 0; }

    // Records the acknowledge flag it was called with, answers "Answered" with 42.0 itself, and
    // passes any other name on to AITask::get.
    Property get(const CStringEx& name, bool acknowledge) override
    {
        last_get_acknowledge = acknowledge;
        if (name == "Answered")
            return Property("Answered", 42.0);
        return AITask::get(name, acknowledge);
    }

    // This starts true, so a false value can only come from a call made with acknowledge false.
    bool last_get_acknowledge = true;
    std::string owned = std::string(64, 'x');  // leaks if destruction skips this class
};

TEST(Setable, MovingLeavesTheSourceWithAnEmptyButUsableMap)
{
    Store source;
    source.properties["A"] = Property("A", 1.0);
    source.properties["B"] = Property("B", 2.0);

    Store constructed(std::move(source));
    EXPECT_EQ(constructed.properties.size(), 2u);
    EXPECT_TRUE(source.properties.empty());  // NOLINT(bugprone-use-after-move)
    // Inserting into the moved-from map works and gives exactly one entry.
    source.properties["C"] = Property("C", 3.0);
    EXPECT_EQ(source.properties.size(), 1u);

    Store assigned;
    assigned.properties["Old"] = Property("Old", 0.0);
    // Move assignment replaces the target's map rather than merging into it, so "Old" is gone and
    // the two moved entries remain.
    assigned = std::move(constructed);
    EXPECT_EQ(assigned.properties.size(), 2u);
    EXPECT_EQ(assigned.properties.count("Old"), 0u);
    EXPECT_TRUE(constructed.properties.empty());  // NOLINT(bugprone-use-after-move)
    constructed.properties["D"] = Property("D", 4.0);
    EXPECT_EQ(constructed.properties.size(), 1u);
}

TEST(Setable, CopyAssignmentReplacesTheMapAndSelfAssignmentKeepsIt)
{
    Store source;
    source.properties["A"] = Property("A", 1.0);
    Store target;
    target.properties["Old"] = Property("Old", 0.0);
    target = source;
    ASSERT_EQ(target.properties.size(), 1u);
    EXPECT_EQ(target.properties.at("A").number(), 1.0);

    Store& alias = target;
    // Copy and move self-assignment must both leave the single entry "A" with its value 1.0.
    target = alias;
    target = std::move(alias);
    ASSERT_EQ(target.properties.size(), 1u);
    EXPECT_EQ(target.properties.at("A").number(), 1.0);
}

TEST(EventLogger, CopiesAndMovesTakeTheRecordsAndThePosition)
{
    Log source;
    // A fresh logger's position is the largest size_t, the same value a fresh AITask shows.
    EXPECT_EQ(source.position, std::numeric_limits<size_t>::max());
    // EventRecord is filled in order with a label, a double and three whole numbers.
    source.events.push_back(EventRecord{CStringEx("Trigger"), 1.5, 10, 2, 3});
    source.position = 1;

    const Log copy(source);
    ASSERT_EQ(copy.events.size(), 1u);
    EXPECT_EQ(bytes(copy.events[0].label), "Trigger");
    EXPECT_EQ(copy.position, 1u);

    Log target;
    target.events.push_back(EventRecord{CStringEx("Old"), 0, 0, 0, 0});
    // Move assignment takes both the records and the position, replacing the target's "Old" record
    // and leaving the source with no records.
    target = std::move(source);
    ASSERT_EQ(target.events.size(), 1u);
    EXPECT_EQ(bytes(target.events[0].label), "Trigger");
    EXPECT_EQ(target.position, 1u);
    EXPECT_TRUE(source.events.empty());  // NOLINT(bugprone-use-after-move)

    Log& alias = target;
    target = std::move(alias);
    EXPECT_EQ(target.events.size(), 1u);
}

TEST(EventLogger, SerialDayCountsDaysFromTheYearZeroInLocalStandardTime)
{
    // kEpoch is the value serial_day gives at Unix time 0 with no zone offset, and each whole day
    // adds 1.0.
    const double kEpoch = 719529.0;
    struct Case {
        const char* what;
        int64_t seconds;
        int milliseconds;
        int minutes_west;
        double expected;
    };
    // minutes_west is subtracted from UTC, so 0 s at -60 gives local 01:00, which is kEpoch +
    // 1/24, and 3600 s at +60 gives local midnight, which is kEpoch; 500 ms adds 500 over the
    // 86400000 ms of a day.
    const Case cases[] = {
        {"epoch", 0, 0, 0, kEpoch},
        {"one hour later", 3600, 0, 0, kEpoch + 1.0 / 24},
        {"epoch UTC in a zone one hour east", 0, 0, -60, kEpoch + 1.0 / 24},
        {"one hour UTC in a zone one hour west", 3600, 0, 60, kEpoch},
        {"half a second", 0, 500, 0, kEpoch + 500.0 / 86400000.0},
        {"one day", 86400, 0, 0, kEpoch + 1},
    };
    // The comparison is exact, so each case must produce the very double computed in its row.
    for (const Case& c : cases)
        EXPECT_EQ(EventLogger::serial_day(c.seconds, c.milliseconds, c.minutes_west), c.expected) << c.what;
}

TEST(EventLogger, NowIsWithinADayOfTheSystemTime)
{
    // The expected value is built from UTC seconds with the same epoch constant and leaves out the
    // zone offset that now() may add.
    const double expected = static_cast<double>(std::time(nullptr)) / 86400.0 + 719529.0;
    const double now = EventLogger::now();
    EXPECT_NEAR(now, expected, 1.0);  // the zone offset is at most 14 hours
}

TEST(AITask, AFreshTaskIsStoppedWithNothingInIt)
{
    StubTask task(7);
    EXPECT_FALSE(task.running());
    EXPECT_FALSE(task.logging());
    EXPECT_EQ(task.nchan(), 0u);
    EXPECT_TRUE(task.properties.empty());
    EXPECT_TRUE(task.events.empty());
    EXPECT_EQ(task.position, std::numeric_limits<size_t>::max());
    EXPECT_TRUE(task.channelids.empty() && task.offsets.empty() && task.scales.empty());
    EXPECT_EQ(task.taskid, 7u);
    EXPECT_EQ(task.extbuf, nullptr);
    EXPECT_EQ(task.extbuflen, 0u);
}

TEST(AITask, StartableDefaultsKeepTheFlags)
{
    StubTask task(0);
    Startable& startable = task;
    // Through the Startable facet, start and stop switch running on and off, while the bool
    // setters set running and logging directly.
    startable.start();
    EXPECT_TRUE(task.running());
    startable.stop();
    EXPECT_FALSE(task.running());
    startable.running(true);
    startable.logging(true);
    EXPECT_TRUE(task.running());
    EXPECT_TRUE(task.logging());
}

TEST(AITask, PeekAnswersThroughTheDerivedGetWithoutAcknowledging)
{
    StubTask task(0);
    Setable& store = task;
    // peek is called through the Setable reference yet reaches StubTask::get, which sees
    // acknowledge false.
    const Property answer = store.peek("Answered");
    EXPECT_EQ(answer.number(), 42.0);
    EXPECT_FALSE(task.last_get_acknowledge);
}

TEST(AITask, CopyingCopiesEveryFacetAndSharesTheExternalBuffer)
{
    double buffer[4] = {};
    StubTask original(3);
    // The stack buffer outlives both copies made in this test.
    original.set_extbuf(buffer, 4);
    original.running(true);
    original.logging(true);
    original.properties["SampleRate"] = Property("SampleRate", 100.0);
    original.events.push_back(EventRecord{CStringEx("E"), 0, 1, 2, 3});
    original.position = 0;
    original.channelids = {5};
    original.offsets = {0.5f};
    original.scales = {2.0f};

    const StubTask copy(original);
    // The copy points at the same buffer address rather than at a duplicate.
    EXPECT_EQ(copy.extbuf, buffer);
    EXPECT_EQ(copy.extbuflen, 4u);
    EXPECT_EQ(copy.taskid, 3u);
    EXPECT_TRUE(copy.running());
    EXPECT_TRUE(copy.logging());
    EXPECT_EQ(copy.properties.at("SampleRate").number(), 100.0);
    EXPECT_EQ(copy.events.size(), 1u);
    EXPECT_EQ(copy.position, 0u);
    EXPECT_EQ(copy.channelids, std::vector<int>{5});

    StubTask assigned(9);
    // Assignment overwrites everything, taskid included, so 9 becomes 3.
    assigned = original;
    EXPECT_EQ(assigned.extbuf, buffer);
    EXPECT_EQ(assigned.taskid, 3u);
    EXPECT_TRUE(assigned.running());
    EXPECT_EQ(assigned.properties.size(), 1u);
    EXPECT_EQ(assigned.scales, std::vector<float>{2.0f});
}

// The host deletes tasks through their channel facet; a non-virtual destructor
// there would skip the task's own members (LeakSanitizer reports them).
TEST(AITask, DeletingThroughTheChannelFacetDestroysTheWholeTask)
{
    AnalogChannels* channels = new StubTask(1);
    // Adding one channel raises nchan from 0 to 1, so the delete below has channel data to free as
    // well.
    channels->addchannel(1, 0.0f, 1.0f);
    EXPECT_EQ(channels->nchan(), 1u);
    delete channels;
}

}  // namespace
