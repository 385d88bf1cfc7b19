#include "Format.h"

#include <cstdio>
#include <vector>

namespace quillbase {

std::string vformat(const char* format, va_list args)
{
    if (!format)
        return std::string();
    // Measure first, then format into a buffer of exactly that size.
    va_list measure;
    va_copy(measure, args);
    const int length = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if (length <= 0)
        return std::string();
    std::vector<char> buffer(static_cast<size_t>(length) + 1);
    va_list fill;
    va_copy(fill, args);
    std::vsnprintf(buffer.data(), buffer.size(), format, fill);
    va_end(fill);
    return std::string(buffer.data(), static_cast<size_t>(length));
}

}  // namespace quillbase
