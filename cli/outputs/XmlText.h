// Text that XML (the XDF header, the SVG plot) can hold.
#pragma once

#include <string>

namespace tavrel::cli {

// Escapes the five XML special characters, and replaces what XML 1.0 cannot
// hold (control characters other than tab, line feed and carriage return;
// bytes that are not UTF-8; U+FFFE and U+FFFF) with U+FFFD.
std::string xml_escaped(const std::string& text);

}  // namespace tavrel::cli
