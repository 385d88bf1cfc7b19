// Conversions between wide text and UTF-8. wchar_t holds UTF-16 on Windows and
// UTF-32 elsewhere; malformed input becomes U+FFFD rather than failing.
#pragma once

#include <string>

namespace quillbase {

std::string to_utf8(const std::wstring& wide);
std::wstring from_utf8(const std::string& narrow);

}  // namespace quillbase
