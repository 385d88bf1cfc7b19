// FormatEx and the formatting constructors of daq_error and daq_warning.
#include "framework/CStringEx.h"
#include "framework/daq_error.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Converts to std::string, so the comparisons below are between whole std::string values.
std::string bytes(const std::string& s)
{
    return s;
}

// Hidden from the compiler so that it cannot see (and warn about) the null.
const char* opaque(const char* p)
{
    // Storing into and loading from a volatile slot forces a real load, so the returned pointer is
    // not a constant the compiler knows.
    static const char* volatile slot;
    slot = p;
    return slot;
}

TEST(FormatEx, FollowsPrintfAndReplacesTheTextItHeld)
{
    struct Case {
        std::string result;
        const char* expected;
    };
    // reused starts with a longer text; the "short 1" case shows FormatEx replaces it whole,
    // leaving no tail of the old text.
    CStringEx reused("an older message that is longer");
    const Case cases[] = {
        {CStringEx().FormatEx("%d.%d.%d.%d", 1, 22, 333, -4), "1.22.333.-4"},
        {CStringEx().FormatEx("('%s','%s')", "tobii", "0"), "('tobii','0')"},
        {CStringEx().FormatEx("[%5.2f|%x|%%|%-3s|%03d]", 3.14159, 255u, "a", 7), "[ 3.14|ff|%|a  |007]"},
        {CStringEx().FormatEx("%s", ""), ""},
        {reused.FormatEx("short %d", 1), "short 1"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.result, c.expected);

    CStringEx s;
    // FormatEx returns the object itself, which is what lets the CStringEx().FormatEx(...)
    // temporaries above yield their result.
    EXPECT_EQ(&s.FormatEx("x"), &s);
}

TEST(FormatEx, AHugeArgumentIsNotTruncated)
{
    // 1 << 20 is 1048576 characters; the result adds '<', '>' and '5', hence huge.size() + 3.
    const std::string huge(1 << 20, 'q');
    CStringEx s;
    s.FormatEx("<%s>%d", huge.c_str(), 5);
    ASSERT_EQ(s.size(), huge.size() + 3);
    EXPECT_EQ(bytes(s), "<" + huge + ">5");

    // daq_error's formatting constructor must keep the whole text as well.
    const daq_error e("<%s>", huge.c_str());
    EXPECT_EQ(std::string(e.what()), "<" + huge + ">");
}

TEST(FormatEx, AFormatLongerThanAnyBufferIsNotTruncated)
{
    // 200000 literal characters come before the two conversions, so the format itself is far
    // longer than the result of any one conversion.
    std::string format(200000, 'f');
    format += "%d|%s";
    CStringEx s;
    s.FormatEx(format.c_str(), 42, "end");
    EXPECT_EQ(bytes(s), std::string(200000, 'f') + "42|end");
}

TEST(FormatEx, ANullTextArgumentDoesNotCrash)
{
    CStringEx s;
    // The text printed for a null %s is not fixed here; the test only requires that the brackets
    // around it survive.
    s.FormatEx("<%s>", opaque(nullptr));
    ASSERT_GE(s.size(), 2u);
    EXPECT_EQ(s.front(), '<');
    EXPECT_EQ(s.back(), '>');

    const daq_error e("[%s]", opaque(nullptr));
    const std::string message = e.what();
    ASSERT_GE(message.size(), 2u);
    EXPECT_EQ(message.front(), '[');
    EXPECT_EQ(message.back(), ']');
}

TEST(DaqError, FormattingConstructorsFollowPrintf)
{
    // %5.1f of 12.345 gives " 12.3" padded to width 5, %% gives a literal percent sign, and %x of
    // 0xab gives "ab".
    const daq_error e("%s failed with %d (%5.1f%%, 0x%x)", "tobii_research_get_eye_trackers", -2, 12.345, 0xabu);
    EXPECT_STREQ(e.what(), "tobii_research_get_eye_trackers failed with -2 ( 12.3%, 0xab)");
    const daq_warning w("warning %d", 3);
    EXPECT_STREQ(w.what(), "warning 3");
}

}  // namespace
