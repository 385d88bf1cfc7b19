// The wide-text conversions: UTF-8 both ways, and CStringEx's wide forms.
#include "Utf8.h"
#include "framework/CStringEx.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const wchar_t kReplacement = static_cast<wchar_t>(0xFFFD);

// Wide text: A, e-acute (2 bytes), euro (3 bytes), an emoji outside the BMP
// (4 bytes; a surrogate pair where wchar_t is 16 bits), an embedded NUL.
const std::wstring kWide = std::wstring(L"A\u00e9\u20ac\U0001F600") + L'\0' + L"z";
const std::string kUtf8 = std::string("A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", 10) + '\0' + "z";

TEST(Utf8, ConvertsBothWaysIncludingCharactersOutsideTheBmp)
{
    EXPECT_EQ(quillbase::to_utf8(kWide), kUtf8);
    EXPECT_EQ(quillbase::from_utf8(kUtf8), kWide);
    EXPECT_EQ(quillbase::from_utf8(quillbase::to_utf8(kWide)), kWide);
}

TEST(Utf8, CStringExWideFormsHoldUtf8AndTheCompanion)
{
    const CStringEx constructed(kWide);
    EXPECT_EQ(static_cast<const std::string&>(constructed), kUtf8);
    EXPECT_EQ(constructed.wstr, kWide);

    CStringEx assigned("old");
    assigned = kWide;
    EXPECT_EQ(static_cast<const std::string&>(assigned), kUtf8);
    EXPECT_EQ(assigned.wstr, kWide);

    const CStringEx from_pointer(L"\u00e9t\u00e9");
    EXPECT_EQ(static_cast<const std::string&>(from_pointer), "\xC3\xA9t\xC3\xA9");
}

// Malformed UTF-8 must decode to replacement characters, never to surrogates
// or to values beyond U+10FFFF (not valid text in a wide string).
TEST(Utf8, MalformedInputBecomesReplacementCharacters)
{
    const char* const malformed[] = {
        "\x80",              // a continuation byte with no lead
        "\xC3",              // a sequence cut short at the end
        "\xC0\xAF",          // an overlong encoding of '/'
        "\xE0\x80\xAF",      // an overlong three-byte encoding
        "\xED\xA0\x80",      // a UTF-16 surrogate, U+D800
        "\xED\xBF\xBF",      // a UTF-16 surrogate, U+DFFF
        "\xF4\x90\x80\x80",  // U+110000, beyond the last code point
        "\xF7\xBF\xBF\xBF",  // a lead byte that no valid text uses
        "\xF8\x88\x80\x80\x80",
        "\xFF",
    };
    for (const char* bad : malformed) {
        const std::string text = std::string("a") + bad + "z";
        const std::wstring wide = quillbase::from_utf8(text);
        SCOPED_TRACE(testing::PrintToString(text));
        ASSERT_GE(wide.size(), 3u);
        EXPECT_EQ(wide.front(), L'a');
        EXPECT_EQ(wide.back(), L'z');
        for (size_t i = 1; i + 1 < wide.size(); ++i)
            EXPECT_EQ(static_cast<unsigned>(wide[i]), 0xFFFDu) << "at " << i;
    }

    // A lead byte followed by a plain character keeps that character.
    EXPECT_EQ(quillbase::from_utf8("\xC3("), std::wstring(1, kReplacement) + L"(");
}

TEST(Utf8, UnpairedSurrogatesInWideTextBecomeReplacementCharacters)
{
    const std::string replacement = "\xEF\xBF\xBD";
    std::wstring lone_high = L"a";
    lone_high += static_cast<wchar_t>(0xD800);
    lone_high += L"z";
    std::wstring lone_low = L"a";
    lone_low += static_cast<wchar_t>(0xDC00);
    lone_low += L"z";
    EXPECT_EQ(quillbase::to_utf8(lone_high), "a" + replacement + "z");
    EXPECT_EQ(quillbase::to_utf8(lone_low), "a" + replacement + "z");
}

}  // namespace
