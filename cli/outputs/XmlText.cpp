/*
 * Makes arbitrary bytes fit for XML 1.0 text. xml_escaped walks the input, escapes the five
 * special ASCII characters and replaces disallowed control bytes. Each byte at or above 0x80 goes
 * to copy_utf8_character, which copies one well-formed UTF-8 character or emits U+FFFD and reports
 * how many bytes it consumed.
 */
#include "outputs/XmlText.h"

namespace tavrel::cli {
namespace {

// Appends the UTF-8 sequence starting at text[i] to out when XML can hold
// it, else U+FFFD; returns its length in bytes.
size_t copy_utf8_character(const std::string& text, size_t i, std::string& out)
{
    static const char kReplacement[] = "\xEF\xBF\xBD";
    // Reads past the end as 0, which is not a continuation byte, so a sequence cut off at the end
    // of text is replaced.
    const auto byte = [&](size_t k) { return k < text.size() ? static_cast<unsigned char>(text[k]) : 0u; };
    const unsigned lead = byte(i);
    size_t length = 0;
    unsigned code = 0;
    // Lead bytes 0xC0, 0xC1 and those above 0xF4 can only start overlong or out-of-range
    // sequences, so they fall to the else branch.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07;
    } else {
        out += kReplacement;  // a stray continuation byte, an overlong lead or no UTF-8 at all
        return 1;
    }
    for (size_t k = 1; k < length; ++k) {
        // A wrong continuation byte ends the sequence early. Only the bytes read so far are
        // consumed, so that byte is examined again as a new lead; for example, E2 41 gives one
        // U+FFFD and then A.
        if ((byte(i + k) & 0xC0) != 0x80) {
            out += kReplacement;
            return k;
        }
        code = (code << 6) | (byte(i + k) & 0x3F);
    }
    // Rejects overlong forms as a whole. For example, E0 80 80 decodes to 0, below the 3-byte
    // minimum 0x800, and all three bytes become one U+FFFD. Surrogates and U+FFFE/U+FFFF are
    // replaced too.
    const unsigned smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    const bool valid = code >= smallest[length] && code <= 0x10FFFF && !(code >= 0xD800 && code <= 0xDFFF) &&
                       code != 0xFFFE && code != 0xFFFF;
    out += valid ? text.substr(i, length) : std::string(kReplacement);
    return length;
}

}  // namespace

std::string xml_escaped(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            i += copy_utf8_character(text, i, out);
            continue;
        }
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        case '\t':
        case '\n':
        case '\r': out += static_cast<char>(c); break;
        // Other bytes below 0x20 become U+FFFD; 0x7F passes through.
        default: out += c < 0x20 ? std::string("\xEF\xBF\xBD") : std::string(1, static_cast<char>(c));
        }
        ++i;
    }
    return out;
}

}  // namespace tavrel::cli
