// CStringEx and the framework's exception classes.
#include "framework/CStringEx.h"
#include "framework/daq_error.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <utility>

namespace {

// The five bytes a, b, NUL, c, d.
const std::string kWithNul("ab\0cd", 5);

// Takes a const std::string reference, so EXPECT_EQ compares and prints the whole byte sequence of
// a CStringEx, including any bytes after an embedded NUL.
std::string bytes(const std::string& s)
{
    return s;
}

// Construction and assignment from a std::string keep all five bytes of kWithNul, while copy
// construction and copy assignment from a CStringEx keep only "ab".
TEST(CStringEx, CopiesFromCStringExStopAtTheFirstNulWhileStdStringKeepsEveryByte)
{
    const CStringEx source(kWithNul);
    // This check is fatal because, if the source had already lost the bytes after the NUL, the
    // "ab" results below would prove nothing.
    ASSERT_EQ(bytes(source), kWithNul);

    const CStringEx copied(source);
    EXPECT_EQ(bytes(copied), "ab");

    CStringEx assigned("old text");
    // The eight-byte old text is replaced outright rather than overwritten at its start, so
    // exactly the two bytes "ab" remain.
    assigned = source;
    EXPECT_EQ(bytes(assigned), "ab");

    CStringEx from_string("old text");
    from_string = kWithNul;
    EXPECT_EQ(bytes(from_string), kWithNul);
}

// A move gives the same "ab" as a copy, and the source still holds all five bytes afterwards, so
// no buffer is handed over.
TEST(CStringEx, MovingBehavesAsCopyingAndLeavesTheSourceAsItWas)
{
    CStringEx source(kWithNul);
    const CStringEx moved(std::move(source));
    EXPECT_EQ(bytes(moved), "ab");
    EXPECT_EQ(bytes(source), kWithNul);  // NOLINT(bugprone-use-after-move): moving is copying here

    CStringEx target;
    target = std::move(source);
    EXPECT_EQ(bytes(target), "ab");
    EXPECT_EQ(bytes(source), kWithNul);  // NOLINT(bugprone-use-after-move)
}

// Self-assignment was skipped and kept the bytes after the NUL, unlike every other copy.
TEST(CStringEx, SelfAssignmentKeepsTheTextUpToItsFirstNul)
{
    CStringEx s(kWithNul);
    const CStringEx& alias = s;
    // Assigning the object to itself through a const alias takes the same path as any copy, so the
    // five bytes shrink to "ab".
    s = alias;
    EXPECT_EQ(bytes(s), "ab");
}

TEST(CStringEx, NullPointersGiveTheEmptyText)
{
    // Typed null pointers select the narrow and the wide overload, since a bare nullptr would fit
    // both.
    const char* null_narrow = nullptr;
    const wchar_t* null_wide = nullptr;
    EXPECT_TRUE(CStringEx(null_narrow).empty());
    EXPECT_TRUE(CStringEx(null_wide).empty());

    CStringEx narrow("x");
    narrow = null_narrow;
    EXPECT_TRUE(narrow.empty());
    CStringEx wide("x");
    wide = null_wide;
    EXPECT_TRUE(wide.empty());
}

TEST(CStringEx, TheWideCompanionIsNeitherCopiedNorAssigned)
{
    CStringEx filled("text");
    // wstr is a public member kept beside the narrow text, and these checks show that it does not
    // follow the narrow text through copies.
    filled.wstr = L"companion";

    const CStringEx copy(filled);
    EXPECT_TRUE(copy.wstr.empty());

    CStringEx target("other");
    target.wstr = L"kept";
    // Copy assignment replaces the narrow text with "text" but leaves the target's own wstr,
    // "kept", untouched.
    target = filled;
    EXPECT_EQ(bytes(target), "text");
    EXPECT_EQ(target.wstr, L"kept");

    // Substrings are new objects with an empty companion.
    EXPECT_TRUE(filled.Left(2).wstr.empty());
    EXPECT_TRUE(filled.Mid(1, 2).wstr.empty());
    EXPECT_TRUE(filled.Right(2).wstr.empty());
}

TEST(CStringEx, LeftRightAndMidClampToTheTextAndKeepNulBytes)
{
    const CStringEx s(kWithNul);
    struct Case {
        const char* what;
        CStringEx result;
        std::string expected;
    };
    // Clamping traced on the five bytes: Right(3) starts at index 2, giving NUL, c, d; Mid(3, 99)
    // has two bytes left, giving "cd"; Mid(5, 3) starts exactly at the end and gives the empty
    // text without throwing.
    const Case cases[] = {
        {"Left(0)", s.Left(0), ""},
        {"Left(4)", s.Left(4), std::string("ab\0c", 4)},
        {"Left(size)", s.Left(5), kWithNul},
        {"Left(past end)", s.Left(99), kWithNul},
        {"Right(0)", s.Right(0), ""},
        {"Right(3)", s.Right(3), std::string("\0cd", 3)},
        {"Right(size)", s.Right(5), kWithNul},
        {"Right(past end)", s.Right(99), kWithNul},
        {"Mid(1, 3)", s.Mid(1, 3), std::string("b\0c", 3)},
        {"Mid(3, past end)", s.Mid(3, 99), "cd"},
        {"Mid(size, 3)", s.Mid(5, 3), ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(bytes(c.result), c.expected) << c.what;
}

TEST(CStringEx, MidPastTheEndThrowsAndLeavesTheObjectUnchanged)
{
    const CStringEx s("abc");
    try {
        (void)s.Mid(4, 1);
        FAIL() << "Mid(size() + 1, 1) did not throw";
    } catch (const std::out_of_range& e) {
        // Only a start beyond size() throws, as with Mid(4, 1) on three bytes, whereas a start
        // equal to size() gave the empty text in the previous test.
        EXPECT_STREQ(e.what(), "invalid string position");
    }
    EXPECT_EQ(bytes(s), "abc");
}

TEST(CStringEx, LeftOfFirstAndLeftOfLastCutAtTheWholeArgument)
{
    const CStringEx s("a.b.c");
    struct Case {
        const char* what;
        CStringEx result;
        const char* expected;
    };
    // With dots at indices 1 and 3, LeftOfLast("b.") finds "b." at index 2 and keeps "a.", and an
    // argument longer than the text is never found, so the whole text comes back.
    const Case cases[] = {
        {"first '.'", s.LeftOfFirst("."), "a"},
        {"last '.'", s.LeftOfLast("."), "a.b"},
        {"first absent", s.LeftOfFirst("x"), "a.b.c"},
        {"last absent", s.LeftOfLast("x"), "a.b.c"},
        {"first two bytes", s.LeftOfFirst(".b"), "a"},
        {"last two bytes", s.LeftOfLast("b."), "a."},
        {"first of whole text", s.LeftOfFirst("a.b.c"), ""},
        {"longer than text", s.LeftOfLast("a.b.c."), "a.b.c"},
        // The empty argument occurs at 0 first and at the end last.
        {"first empty", s.LeftOfFirst(""), ""},
        {"last empty", s.LeftOfLast(""), "a.b.c"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(bytes(c.result), c.expected) << c.what;
}

TEST(CStringEx, UpperAndLowerChangeTheObjectInPlace)
{
    CStringEx s("abc-1");
    CStringEx& upper = s.Upper();
    EXPECT_EQ(&upper, &s);
    EXPECT_EQ(bytes(s), "ABC-1");

    CStringEx& lower = s.Lower();
    EXPECT_EQ(&lower, &s);
    EXPECT_EQ(bytes(s), "abc-1");

    // Bytes above 127 must not reach toupper as negative values (UB).
    CStringEx high(std::string("\xE9\xFFz", 3));
    high.Upper();
    EXPECT_EQ(bytes(high), std::string("\xE9\xFFZ", 3));
}

// daq_error and daq_warning built from a std::string both stop their message at the first NUL.
TEST(DaqError, BuiltFromAStdStringKeepsTheTextUpToTheFirstNul)
{
    const daq_error e(std::string("ab\0c", 4));
    EXPECT_STREQ(e.what(), "ab");
    const daq_warning w(std::string("wa\0rn", 5));
    EXPECT_STREQ(w.what(), "wa");
}

TEST(DaqError, FormattingConstructorGivesThePrintfText)
{
    const daq_error e("Board '%s' has no task %d.", "0", 7);
    EXPECT_STREQ(e.what(), "Board '0' has no task 7.");

    try {
        throw daq_error("code %d", -3);
    } catch (const std::exception& caught) {
        EXPECT_STREQ(caught.what(), "code -3");
    }
}

TEST(DaqError, CopiesMovesAndAssignmentsEachOwnTheirText)
{
    daq_error original(std::string("first"));
    const daq_error copy(original);
    daq_error moved(std::move(original));
    EXPECT_STREQ(copy.what(), "first");
    EXPECT_STREQ(moved.what(), "first");
    // Moving leaves the source with its own copy of the text, so its what() still reads "first".
    EXPECT_STREQ(original.what(), "first");  // NOLINT(bugprone-use-after-move): the source keeps its text

    daq_error target(std::string("second"));
    target = copy;
    EXPECT_STREQ(target.what(), "first");
    EXPECT_NE(target.what(), copy.what());  // its own copy, not a shared pointer

    daq_error other(std::string("third"));
    target = std::move(other);
    EXPECT_STREQ(target.what(), "third");
    EXPECT_STREQ(other.what(), "third");  // NOLINT(bugprone-use-after-move)

    // Self-assignment must not release the text before copying it.
    const daq_error& alias = target;
    target = alias;
    // The const_cast drops the const of the alias so that std::move yields a non-const rvalue,
    // which makes the move assignment, not the copy assignment, the one tested against self.
    target = std::move(const_cast<daq_error&>(alias));
    EXPECT_STREQ(target.what(), "third");
}

}  // namespace
