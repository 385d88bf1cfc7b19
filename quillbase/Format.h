// Printf-style formatting into a std::string of any length (no fixed buffer).
#pragma once

#include <cstdarg>
#include <string>

namespace quillbase {

// The formatting of the arguments; a null format gives the empty text.
std::string vformat(const char* format, va_list args);

}  // namespace quillbase
