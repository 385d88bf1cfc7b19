// The event log: eventmarker and the two eventreader forms.
#include "framework/EventLogger.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// EventLogger is used through an empty derived struct; the tests read its events and position
// members directly.
struct Log : EventLogger {};

std::vector<std::string> labels(const Events& events)
{
    std::vector<std::string> out;
    for (const EventRecord& r : events.records)
        out.push_back(r.label);
    return out;
}

TEST(EventLog, EventmarkerKeepsItsFiveArgumentsInOrder)
{
    Log log;
    log.eventmarker("Trigger", 719529.5, 12, -3, 4);
    ASSERT_EQ(log.events.size(), 1u);
    const EventRecord& r = log.events[0];
    EXPECT_EQ(r.label, "Trigger");
    EXPECT_EQ(r.time, 719529.5);
    EXPECT_EQ(r.sample, 12u);
    EXPECT_EQ(r.code, -3);
    EXPECT_EQ(r.value, 4);
}

TEST(EventLog, EventreaderWithARangeSelectsBySampleHalfOpen)
{
    Log log;
    log.eventmarker("s5", 0, 5, 0, 0);
    log.eventmarker("s10", 0, 10, 0, 0);
    log.eventmarker("s15", 0, 15, 0, 0);
    log.eventmarker("s10b", 0, 10, 0, 0);

    Events out;
    // The stale record shows that eventreader replaces the contents of out instead of appending to
    // them.
    out.records.push_back(EventRecord{CStringEx("stale"), 0, 0, 0, 0});
    // The range [10, 15) keeps both records at sample 10 in the order they were logged and leaves
    // out sample 15.
    log.eventreader(out, 10, 15);
    EXPECT_EQ(labels(out), (std::vector<std::string>{"s10", "s10b"}));
    // [0, 5) excludes the end, so the record at sample 5 is not returned.
    log.eventreader(out, 0, 5);
    EXPECT_TRUE(out.records.empty());
    log.eventreader(out, 0, 100);
    EXPECT_EQ(out.records.size(), 4u);
    EXPECT_EQ(log.events.size(), 4u);  // reading by range consumes nothing
}

TEST(EventLog, PlainEventreaderHandsOutEachRecordOnce)
{
    Log log;
    Events out;
    log.eventreader(out);
    EXPECT_TRUE(out.records.empty());

    log.eventmarker("a", 0, 1, 0, 0);
    log.eventmarker("b", 0, 2, 0, 0);
    log.eventreader(out);
    EXPECT_EQ(labels(out), (std::vector<std::string>{"a", "b"}));
    // With no new marker since the last read, nothing is handed out again.
    log.eventreader(out);
    EXPECT_TRUE(out.records.empty());

    log.eventmarker("c", 0, 3, 0, 0);
    log.eventreader(out);
    EXPECT_EQ(labels(out), (std::vector<std::string>{"c"}));
    // position counts the records handed out by the plain reader: 2 and then 1 make 3.
    EXPECT_EQ(log.position, 3u);
}

}  // namespace
