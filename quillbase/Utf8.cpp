/*
 * Converts between std::wstring and UTF-8 one code point at a time. to_utf8 joins UTF-16 surrogate
 * pairs when wchar_t is two bytes, then encodes each code point. from_utf8 decodes with
 * decode_utf8, then splits the result into surrogates where needed. Both directions turn anything
 * that is not a Unicode scalar value into U+FFFD rather than reporting an error, so the output can
 * differ in length from the input.
 */
#include "Utf8.h"

#include <cstdint>

namespace quillbase {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Picks 1 to 4 bytes by range; e.g. U+00E9 is below 0x800, so it becomes 0xC0|(0xE9>>6)=0xC3 and
// 0x80|(0xE9&0x3F)=0xA9.
void append_utf8(std::string& out, char32_t c)
{
    // This also catches a lone surrogate that to_utf8 passed through unpaired, so the output is
    // always well-formed UTF-8.
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
        c = kReplacement;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

void append_wide(std::wstring& out, char32_t c)
{
    // With a 2-byte wchar_t, U+1F600 minus 0x10000 is 0xF600, giving high 0xD800+0x3D=0xD83D and
    // low 0xDC00+0x200=0xDE00.
    if constexpr (sizeof(wchar_t) == 2) {
        if (c >= 0x10000) {
            c -= 0x10000;
            out += static_cast<wchar_t>(0xD800 + (c >> 10));
            out += static_cast<wchar_t>(0xDC00 + (c & 0x3FF));
            return;
        }
    }
    out += static_cast<wchar_t>(c);
}

// Decodes one code point starting at text[i]; advances i past it.
char32_t decode_utf8(const std::string& text, size_t& i)
{
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    // The caller must ensure i < text.size(); a bad lead or continuation byte leaves i after the
    // bytes accepted so far, so the offending byte is decoded again as a lead and each bad
    // sequence yields one U+FFFD.
    const unsigned char lead = byte(i++);
    if (lead < 0x80)
        return lead;
    size_t extra = 0;
    char32_t c = 0;
    char32_t minimum = 0;
    if ((lead & 0xE0) == 0xC0) {
        extra = 1, c = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        extra = 2, c = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        extra = 3, c = lead & 0x07, minimum = 0x10000;
    } else {
        return kReplacement;
    }
    for (size_t k = 0; k < extra; ++k) {
        if (i >= text.size() || (byte(i) & 0xC0) != 0x80)
            return kReplacement;
        c = (c << 6) | (byte(i++) & 0x3F);
    }
    // Overlong forms, UTF-16 surrogates and values past U+10FFFF are not text.
    if (c < minimum || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
        return kReplacement;
    return c;
}

}  // namespace

std::string to_utf8(const std::wstring& wide)
{
    std::string out;
    out.reserve(wide.size());
    for (size_t i = 0; i < wide.size(); ++i) {
        // Going through the unsigned wchar_t type keeps a signed wchar_t from sign-extending into
        // a value far past U+10FFFF.
        char32_t c = static_cast<char32_t>(static_cast<std::make_unsigned_t<wchar_t>>(wide[i]));
        if constexpr (sizeof(wchar_t) == 2) {
            // E.g. 0xD83D then 0xDE00 gives 0x10000+(0x3D<<10)+0x200 = U+1F600 and skips the low
            // unit.
            if (c >= 0xD800 && c <= 0xDBFF && i + 1 < wide.size()) {
                const char32_t low = static_cast<char32_t>(static_cast<uint16_t>(wide[i + 1]));
                if (low >= 0xDC00 && low <= 0xDFFF) {
                    c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                    ++i;
                }
            }
        }
        append_utf8(out, c);
    }
    return out;
}

std::wstring from_utf8(const std::string& narrow)
{
    std::wstring out;
    // Every wide unit needs at least one input byte, so this is an upper bound.
    out.reserve(narrow.size());
    for (size_t i = 0; i < narrow.size();)
        append_wide(out, decode_utf8(narrow, i));
    return out;
}

}  // namespace quillbase
