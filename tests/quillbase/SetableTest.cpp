// The host side of the task facets: the property store and the channel lists.
#include "framework/AnalogChannels.h"
#include "framework/Setable.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace {

// Setable is used through an empty derived struct so that its properties member can be counted.
struct Store : Setable {};

TEST(Setable, AStoredNameAnswersGetAndAnUnknownNameGivesAnEmptyValue)
{
    Store store;
    EXPECT_FALSE(store.exist("SampleRate"));
    EXPECT_FALSE(store.updated("SampleRate"));
    // Getting an unknown name, even with acknowledgement, gives an empty 0x0 numeric value with
    // both lists empty.
    const Property missing = store.get("SampleRate", true);
    EXPECT_EQ(missing.type, Property::Numeric);
    EXPECT_EQ(missing.rows, 0u);
    EXPECT_EQ(missing.cols, 0u);
    EXPECT_TRUE(missing.numbers.empty());
    EXPECT_TRUE(missing.strings.empty());
    EXPECT_FALSE(store.exist("SampleRate"));  // reading does not create it

    store.set("SampleRate", Property("SampleRate", 60.0));
    EXPECT_TRUE(store.exist("SampleRate"));
    EXPECT_EQ(store.get("SampleRate", false).number(), 60.0);

    // Setting an existing name replaces its value; the store still holds a single entry.
    store.set("SampleRate", Property("SampleRate", 120.0));
    EXPECT_EQ(store.get("SampleRate", false).number(), 120.0);
    EXPECT_EQ(store.properties.size(), 1u);

    store.set("Source", Property("Source", CStringEx("1:2")));
    EXPECT_EQ(store.get("Source", false).text(), "1:2");
    EXPECT_FALSE(store.exist("source"));  // names are matched exactly
}

TEST(Setable, UpdatedTellsWhetherASetChangedTheValueSinceItWasAcknowledged)
{
    Store store;
    const Property one("Source", 1.0);
    const Property two("Source", 2.0);
    const Property nan("Source", std::numeric_limits<double>::quiet_NaN());

    // Each step is one operation followed by the value updated("Source") must have right after it.
    enum Op { Set1, Set2, SetNaN, GetNoAck, Peek, GetAck };
    struct Step {
        Op op;
        bool updated_after;
    };
    // Only a set raises the mark and only get(name, true) clears it; get without acknowledgement
    // and peek leave it as it is.
    const Step steps[] = {
        {Set1, true},      // a new name is an update
        {GetNoAck, true},  // reading alone keeps the mark
        {Peek, true},
        {GetAck, false},   // get(name, true) acknowledges it
        {Set1, false},     // an equal value is no update
        {Set2, true},
        {Set2, true},      // an equal value keeps a mark not yet acknowledged
        {GetAck, false},
        {SetNaN, true},
        {GetAck, false},
        {SetNaN, true},    // a NaN equals nothing, itself included
    };
    int index = 0;
    for (const Step& step : steps) {
        switch (step.op) {
        case Set1: store.set("Source", one); break;
        case Set2: store.set("Source", two); break;
        case SetNaN: store.set("Source", nan); break;
        case GetNoAck: store.get("Source", false); break;
        case Peek: store.peek("Source"); break;
        case GetAck: store.get("Source", true); break;
        }
        // The step index is printed so that a failure points at its row of the table.
        EXPECT_EQ(store.updated("Source"), step.updated_after) << "step " << index;
        ++index;
    }
}

TEST(Setable, TheUpdateMarkOfOneNameDoesNotTouchAnother)
{
    Store store;
    store.set("A", Property("A", 1.0));
    store.set("B", Property("B", 1.0));
    // Acknowledging A clears only A's mark; B, set after A and never read, stays updated.
    store.get("A", true);
    EXPECT_FALSE(store.updated("A"));
    EXPECT_TRUE(store.updated("B"));
}

TEST(AnalogChannels, AddchannelAppendsInOrderAndClearchannelsEmptiesEveryList)
{
    struct Channels : AnalogChannels {} channels;
    // addchannel takes an id, an offset and a scale and appends each to its own list in call
    // order, so the lists stay parallel.
    channels.addchannel(3, 0.5f, 2.0f);
    channels.addchannel(1, -1.0f, 0.25f);
    // nchan counts the channels added: two here.
    EXPECT_EQ(channels.nchan(), 2u);
    EXPECT_EQ(channels.channelids, (std::vector<int>{3, 1}));
    EXPECT_EQ(channels.offsets, (std::vector<float>{0.5f, -1.0f}));
    EXPECT_EQ(channels.scales, (std::vector<float>{2.0f, 0.25f}));
    channels.clearchannels();
    EXPECT_EQ(channels.nchan(), 0u);
    EXPECT_TRUE(channels.offsets.empty() && channels.scales.empty());

    struct Lines : DigitalLines {} lines;
    lines.addline(0, 7, DigitalLines::Output);
    // The single line added reports 7 in lines.
    EXPECT_EQ(lines.nline(), 1u);
    EXPECT_EQ(lines.lines, std::vector<int>{7});
    // clearlines empties both lines and directions, not only the count.
    lines.clearlines();
    EXPECT_EQ(lines.nline(), 0u);
    EXPECT_TRUE(lines.lines.empty() && lines.directions.empty());
}

}  // namespace
