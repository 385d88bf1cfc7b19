// Host-side operations of the framework's string and exception types.
#include "Format.h"
#include "Utf8.h"
#include "framework/CStringEx.h"
#include "framework/daq_error.h"

#include <cstdarg>

CStringEx::CStringEx(const std::wstring& w) : std::string(quillbase::to_utf8(w)), wstr(w) {}

CStringEx& CStringEx::operator=(const std::wstring& w)
{
    std::string::operator=(quillbase::to_utf8(w));
    wstr = w;
    return *this;
}

// Replaces the text: the plug-in calls it on empty objects and, when it calls
// it again, wants the newest message.
CStringEx& CStringEx::FormatEx(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::string text = quillbase::vformat(format, args);
    va_end(args);
    std::string::operator=(std::move(text));
    return *this;
}

daq_error::daq_error(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const std::string message = quillbase::vformat(format, args);
    va_end(args);
    text = framework_detail::OwnedText(message.c_str());
}

daq_error::~daq_error() = default;

daq_warning::daq_warning(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const std::string message = quillbase::vformat(format, args);
    va_end(args);
    text = framework_detail::OwnedText(message.c_str());
}

daq_warning::~daq_warning() = default;
