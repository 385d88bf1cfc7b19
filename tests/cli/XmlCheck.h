// A small well-formedness check for the SVG documents the command writes:
// one root element, every tag closed in order, quoted attributes, and no bare
// '<' or '&' in text. Returns "" when well formed, else the first problem.
#pragma once

#include <cctype>
#include <string>
#include <vector>

namespace tavrel::test {

inline std::string xml_problem(const std::string& doc)
{
    std::vector<std::string> open;
    bool root_seen = false;
    size_t i = 0;
    // Only the five predefined named entities pass; any other use of '&', including a numeric
    // character reference, is reported as bare.
    auto check_entity = [&](size_t at) -> bool {
        for (const char* e : {"&amp;", "&lt;", "&gt;", "&quot;", "&apos;"})
            if (doc.compare(at, std::char_traits<char>::length(e), e) == 0)
                return true;
        return false;
    };
    while (i < doc.size()) {
        // This branch sees only text between tags. Characters inside a tag are checked by the loop
        // below, because i jumps past the whole tag.
        if (doc[i] == '&' && !check_entity(i))
            return "bare & at " + std::to_string(i);
        if (doc[i] != '<') {
            // Any non-space text is rejected while no element is open, both before the root and
            // after it closes.
            if (open.empty() && !std::isspace(static_cast<unsigned char>(doc[i])))
                return "text outside the root at " + std::to_string(i);
            ++i;
            continue;
        }
        // An XML declaration is accepted only at offset 0, and it must end with "?>".
        if (doc.compare(i, 5, "<?xml") == 0) {
            const size_t end = doc.find("?>", i);
            if (i != 0 || end == std::string::npos)
                return "misplaced XML declaration";
            i = end + 2;
            continue;
        }
        // Find the tag's end, skipping quoted attribute values.
        size_t j = i + 1;
        char quote = 0;
        for (; j < doc.size(); ++j) {
            if (quote) {
                if (doc[j] == quote)
                    quote = 0;
                else if (doc[j] == '<')
                    return "'<' inside an attribute at " + std::to_string(j);
                else if (doc[j] == '&' && !check_entity(j))
                    return "bare & in an attribute at " + std::to_string(j);
            } else if (doc[j] == '"' || doc[j] == '\'') {
                quote = doc[j];
            } else if (doc[j] == '>') {
                break;
            } else if (doc[j] == '<') {
                return "'<' inside a tag at " + std::to_string(j);
            }
        }
        if (j >= doc.size())
            return "unterminated tag at " + std::to_string(i);
        // The tag is the text between '<' and '>'. A leading '/' marks an end tag, and a trailing
        // '/' marks a self-closing one.
        std::string tag = doc.substr(i + 1, j - i - 1);
        i = j + 1;
        if (!tag.empty() && tag[0] == '/') {
            const std::string name = tag.substr(1);
            // An end tag must name the innermost open element exactly, so the open names form a
            // stack.
            if (open.empty() || open.back() != name)
                return "</" + name + "> closes " + (open.empty() ? std::string("nothing") : "<" + open.back() + ">");
            open.pop_back();
            continue;
        }
        const bool self_closing = !tag.empty() && tag.back() == '/';
        // The name ends at the first space, tab, newline or '/'.
        const std::string name = tag.substr(0, tag.find_first_of(" \t\n/"));
        if (name.empty())
            return "tag without a name";
        // An element that opens while the stack is empty is a root, and only one root is allowed.
        if (open.empty()) {
            if (root_seen)
                return "a second root element <" + name + ">";
            root_seen = true;
        }
        if (!self_closing)
            open.push_back(name);
    }
    if (!open.empty())
        return "<" + open.back() + "> is never closed";
    // An empty or whitespace-only document ends here with "no root element".
    return root_seen ? "" : "no root element";
}

}  // namespace tavrel::test
