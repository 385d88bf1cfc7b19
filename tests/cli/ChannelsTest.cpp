/*
 * Tests turning a comma-separated channel list into Channel records, each holding a name, a source
 * id, an offset and a scale, along with what is built from them. Names and groups such as "gaze"
 * or "pupil" expand in a fixed order, and an optional ":offset:scale" suffix applies to every
 * channel that the item names. The parsed list then feeds source_property, which builds the
 * plug-in's numeric "Source" property, and uses_gaze_stream, which tells whether the gaze stream
 * has to run. Bad lists must raise UsageError with a message that points at the offending item.
 */
#include "recording/Channels.h"
#include "host/ExitCodes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using tavrel::cli::Channel;
using tavrel::cli::parse_channels;
using tavrel::cli::source_property;
using tavrel::cli::UsageError;

namespace {

struct ValidCase {
    const char* list;
    std::vector<Channel> expected;
};

TEST(ParseChannels, NamesGroupsAndScalingGiveTheChannelsInOrder)
{
    // Without a suffix a channel gets offset 0 and scale 1, and spaces around names and numbers
    // are ignored, as the fourth case shows.
    const ValidCase cases[] = {
        {"gaze", {{"left_x", 2, 0, 1}, {"left_y", 3, 0, 1}, {"right_x", 7, 0, 1}, {"right_y", 8, 0, 1}}},
        {"right_pupil,left_validity", {{"right_pupil", 9, 0, 1}, {"left_validity", 5, 0, 1}}},
        {"left_x:0.5:2", {{"left_x", 2, 0.5, 2}}},
        {" left_openness : -1e-3 : +4 , external_signal", {{"left_openness", 6, -1e-3, 4}, {"external_signal", 12, 0, 1}}},
        {"pupil:1:10", {{"left_pupil", 4, 1, 10}, {"right_pupil", 9, 1, 10}}},
        {"validity,openness",
         {{"left_validity", 5, 0, 1}, {"right_validity", 10, 0, 1}, {"left_openness", 6, 0, 1},
          {"right_openness", 11, 0, 1}}},
    };
    for (const ValidCase& c : cases) {
        SCOPED_TRACE(c.list);
        const std::vector<Channel> got = parse_channels(c.list);
        ASSERT_EQ(got.size(), c.expected.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].name, c.expected[i].name);
            EXPECT_EQ(got[i].source_id, c.expected[i].source_id);
            // EXPECT_DOUBLE_EQ allows a few units in the last place, so a parsed "-1e-3" still
            // matches the literal.
            EXPECT_DOUBLE_EQ(got[i].offset, c.expected[i].offset);
            EXPECT_DOUBLE_EQ(got[i].scale, c.expected[i].scale);
        }
    }
}

// "all" gives twelve channels whose source ids run from 2 to 13 in ascending order.
TEST(ParseChannels, AllIsEverySourceFromTwoToThirteen)
{
    const std::vector<Channel> all = parse_channels("all");
    ASSERT_EQ(all.size(), 12u);
    for (size_t i = 0; i < all.size(); ++i)
        EXPECT_EQ(all[i].source_id, static_cast<int>(i) + 2) << all[i].name;
}

// Each list must throw UsageError, and its message must contain the given text. Empty items are
// reported as "empty item", and a duplicate is reported by the channel that repeats, so
// "pupil,pupil:0:2" names left_pupil.
TEST(ParseChannels, BadListsAreUsageErrorsNamingTheItem)
{
    const struct {
        const char* list;
        const char* mentioned;
    } cases[] = {
        {"", "empty item"},
        {"left_x,,right_x", "empty item"},
        {"left_x,", "empty item"},
        {"left_eye", "left_eye"},
        {"Left_X", "Left_X"},
        {"left_x:1", "left_x:1"},
        {"left_x:1:", "left_x:1:"},
        {"left_x::2", "left_x::2"},
        {"left_x:a:b", "left_x:a:b"},
        {"left_x:1:2:3", "left_x:1:2:3"},
        {"left_x:1x:2", "left_x:1x:2"},
        {"left_x:nan:1", "left_x:nan:1"},
        {"left_x:0:inf", "left_x:0:inf"},
        {"left_x:1e39:1", "left_x:1e39:1"},  // beyond single precision, where the plug-in keeps it
        {"left_x,gaze", "left_x"},           // listed twice
        {"pupil,pupil:0:2", "left_pupil"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.list);
        try {
            parse_channels(c.list);
            // This is reached only when nothing was thrown. Any exception other than UsageError
            // escapes the loop and fails the test.
            ADD_FAILURE() << "accepted";
        } catch (const UsageError& e) {
            EXPECT_NE(std::string(e.what()).find(c.mentioned), std::string::npos) << e.what();
        }
    }
}

TEST(SourceProperty, HoldsIdsThenOffsetsThenScalesOneRowPerChannel)
{
    // There is one row per channel and three columns, stored column by column: the ids 2 and 10,
    // then the offsets 0.5 and 0, then the scales 2 and 1.
    const Property source = source_property(parse_channels("left_x:0.5:2,right_validity"));
    EXPECT_EQ(std::string(source.name), "Source");
    EXPECT_EQ(source.type, Property::Numeric);
    EXPECT_EQ(source.rows, 2u);
    EXPECT_EQ(source.cols, 3u);
    EXPECT_EQ(source.numbers, (std::vector<double>{2, 10, 0.5, 0, 2, 1}));
}

// Only channels drawn from eye openness or the external signal leave the gaze stream out. Any
// validity, pupil or position channel brings it in.
TEST(UsesGazeStream, OnlyEyeOpennessAndExternalSignalDoWithoutIt)
{
    EXPECT_FALSE(tavrel::cli::uses_gaze_stream(parse_channels("openness,external_signal")));
    EXPECT_TRUE(tavrel::cli::uses_gaze_stream(parse_channels("external_signal,right_validity")));
    EXPECT_TRUE(tavrel::cli::uses_gaze_stream(parse_channels("left_pupil")));
}

}  // namespace
