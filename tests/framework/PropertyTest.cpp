// Property: constructors, equality, moves.
#include "framework/Property.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

std::string bytes(const std::string& s)
{
    return s;
}

TEST(Property, ConstructorsSetTypeShapeListsAndFlag)
{
    // A typed null pointer selects the const char* constructor.
    const char* null_text = nullptr;
    struct Case {
        const char* what;
        Property p;
        Property::Type type;
        size_t rows, cols;
        std::vector<double> numbers;
        std::vector<std::string> strings;
        const char* name;
    };
    // A null text still gives a one-element String list holding the empty text, a bool is stored
    // as 1.0 or 0.0 under Numeric, and a CStringEx list gives StringArray rather than String.
    const Case cases[] = {
        {"default", Property(), Property::Numeric, 0, 0, {}, {}, ""},
        {"double", Property(2.5), Property::Numeric, 1, 1, {2.5}, {}, ""},
        {"text", Property("abc"), Property::String, 1, 1, {}, {"abc"}, ""},
        {"null text", Property(null_text), Property::String, 1, 1, {}, {""}, ""},
        {"named bool", Property("IsOperational", true), Property::Numeric, 1, 1, {1.0}, {}, "IsOperational"},
        {"named false", Property("IsOperational", false), Property::Numeric, 1, 1, {0.0}, {}, "IsOperational"},
        {"named text", Property("ID", CStringEx("TobiiPro")), Property::String, 1, 1, {}, {"TobiiPro"}, "ID"},
        {"numbers 2x3", Property("M", std::vector<double>{1, 2, 3, 4, 5, 6}, 2, 3), Property::Numeric, 2, 3,
         {1, 2, 3, 4, 5, 6}, {}, "M"},
        // The shape is stored as given, even when the list does not match it.
        {"numbers mismatched", Property("M", std::vector<double>{1}, 4, 0), Property::Numeric, 4, 0, {1}, {}, "M"},
        {"texts 2x1", Property("S", std::vector<CStringEx>{"x", "y"}, 2, 1), Property::StringArray, 2, 1, {},
         {"x", "y"}, "S"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.p.type, c.type);
        EXPECT_EQ(c.p.rows, c.rows);
        EXPECT_EQ(c.p.cols, c.cols);
        // Every constructor, the default one included, sets flag to true.
        EXPECT_TRUE(c.p.flag);
        EXPECT_EQ(c.p.numbers, c.numbers);
        // This check is fatal, so the index loop below never reads past the stored list.
        ASSERT_EQ(c.p.strings.size(), c.strings.size());
        for (size_t i = 0; i < c.strings.size(); ++i)
            EXPECT_EQ(bytes(c.p.strings[i]), c.strings[i]);
        EXPECT_EQ(bytes(c.p.name), c.name);
    }
}

TEST(Property, NameAndTextArgumentsAreCopiedUpToTheirFirstNul)
{
    const CStringEx name(std::string("Na\0me", 5));
    const CStringEx text(std::string("te\0xt", 5));
    // Both CStringEx arguments are cut at their NUL, leaving "Na" and "te".
    const Property p(name, text);
    EXPECT_EQ(bytes(p.name), "Na");
    EXPECT_EQ(bytes(p.strings.at(0)), "te");
}

TEST(Property, NumberAndTextFallBackWhenTheirListIsEmpty)
{
    const Property empty;
    // With no numbers, number() yields NaN instead of failing, and with no strings, text() yields
    // the empty text.
    EXPECT_TRUE(std::isnan(empty.number()));
    EXPECT_TRUE(empty.text().empty());

    // They read the lists, whatever the type says.
    Property odd("x", 3.0);
    odd.strings.push_back("t");
    odd.type = Property::String;
    // Here 3.0 is the constructor's number and "t" is the pushed string, so each accessor returns
    // the first element of its own list.
    EXPECT_EQ(odd.number(), 3.0);
    EXPECT_EQ(bytes(odd.text()), "t");
}

TEST(Property, EqualityComparesTypeShapeAndValuesButNotNameOrFlag)
{
    const std::vector<double> three{1, 2, 3};
    const Property named_a("A", 1.0), named_b("B", 1.0);
    Property unflagged("other", 1.0);
    unflagged.flag = false;
    // row and column hold the same three numbers and differ only in shape, while other_row differs
    // from row only in name.
    const Property row("M", three, 1, 3), column("M", three, 3, 1), other_row("N", three, 1, 3);
    const Property row_124("M", std::vector<double>{1, 2, 4}, 1, 3), row_12("M", std::vector<double>{1, 2}, 1, 3);
    // Values are compared with double ==, so a NaN never equals anything, itself included, while
    // 0.0 equals -0.0.
    const Property nan_a("A", kNaN), nan_b("A", kNaN), zero(0.0), minus_zero(-0.0);
    const Property text("A", CStringEx("x")), text_array("A", std::vector<CStringEx>{"x"}, 1, 1);
    // Texts with an embedded NUL; only std::string assignment keeps the bytes
    // after it (a copy of the Property would cut them), so these are compared
    // in place.
    const Property texts_ab("S", std::vector<CStringEx>{"a", "b"}, 1, 2);
    Property texts_nul_x = texts_ab, texts_nul_y = texts_ab;
    texts_nul_x.strings[0] = std::string("a\0x", 3);
    // Assigning a std::string keeps the byte after the NUL, so these two texts differ only past
    // it, at x and y.
    texts_nul_y.strings[0] = std::string("a\0y", 3);

    struct Case {
        const char* what;
        const Property& a;
        const Property& b;
        bool equal;
    };
    // text and text_array both hold one "x" in a 1 by 1 shape, so only the type makes them
    // unequal, and a NUL text against plain "a" shows that texts are compared as whole byte
    // strings.
    const Case cases[] = {
        {"names differ", named_a, named_b, true},
        {"flags differ", named_a, unflagged, true},
        {"1x3 vs 3x1", row, column, false},
        {"same 1x3", row, other_row, true},
        {"one number differs", row, row_124, false},
        {"list lengths differ", row, row_12, false},
        {"both NaN", nan_a, nan_b, false},
        {"NaN and itself", nan_a, nan_a, false},
        {"0.0 vs -0.0", zero, minus_zero, true},
        {"text vs text array", text, text_array, false},
        {"texts differ after NUL", texts_nul_x, texts_nul_y, false},
        {"texts equal with NUL", texts_nul_x, texts_nul_x, true},
        {"NUL text vs its prefix", texts_nul_x, texts_ab, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.a == c.b, c.equal) << c.what;
        // != is checked too, so it must stay the exact negation of ==.
        EXPECT_EQ(c.a != c.b, !c.equal) << c.what;
    }
}

TEST(Property, MovingTakesTheListsAndLeavesTheSourceWithItsNameAndShape)
{
    Property source("Values", std::vector<double>{1, 2, 3}, 3, 1);
    source.strings.push_back("t");
    source.flag = false;

    // The moved object gets the lists, the name and the false flag, while the source keeps its
    // name, type, shape and flag and loses only its two lists.
    const Property moved(std::move(source));
    EXPECT_EQ(bytes(moved.name), "Values");
    EXPECT_EQ(moved.numbers, (std::vector<double>{1, 2, 3}));
    EXPECT_EQ(moved.strings.size(), 1u);
    EXPECT_FALSE(moved.flag);

    // NOLINTBEGIN(bugprone-use-after-move): the moved-from state is what is checked here
    EXPECT_EQ(bytes(source.name), "Values");
    EXPECT_EQ(source.type, Property::Numeric);
    EXPECT_EQ(source.rows, 3u);
    EXPECT_EQ(source.cols, 1u);
    EXPECT_FALSE(source.flag);
    EXPECT_TRUE(source.numbers.empty());
    EXPECT_TRUE(source.strings.empty());
    // NOLINTEND(bugprone-use-after-move)
}

// A growing vector copies its elements unless the move constructor is noexcept;
// a copy would cut texts at their first NUL and reallocate every list.
TEST(Property, AGrowingVectorMovesItsElementsInsteadOfCopyingThem)
{
    // This is checked at compile time, so a move constructor that loses noexcept fails the build
    // rather than this test.
    static_assert(std::is_nothrow_move_constructible<Property>::value, "vector growth would copy");

    std::vector<Property> list;
    // Reserving room for exactly one element means the first of the later emplace_back calls must
    // reallocate.
    list.reserve(1);
    list.emplace_back("Texts", std::vector<CStringEx>{"x"}, 1, 1);
    list[0].strings[0] = std::string("a\0b", 3);
    list[0].numbers = {1.0, 2.0};
    // A move hands the inner vectors' heap buffers over unchanged, so these addresses survive
    // reallocation, whereas a copy would allocate new buffers.
    const double* numbers_before = list[0].numbers.data();
    const CStringEx* strings_before = list[0].strings.data();

    // One hundred appends force several reallocations of the outer vector.
    for (int i = 0; i < 100; ++i)
        list.emplace_back(static_cast<double>(i));

    EXPECT_EQ(list[0].numbers.data(), numbers_before);
    EXPECT_EQ(list[0].strings.data(), strings_before);
    // The three bytes a, NUL, b survive here, which a copy cutting at the NUL would have reduced
    // to "a".
    EXPECT_EQ(bytes(list[0].strings[0]), std::string("a\0b", 3));
    EXPECT_EQ(bytes(list[0].name), "Texts");
}

}  // namespace
