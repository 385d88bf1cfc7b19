// daq_error and daq_warning: the framework's exceptions. Each holds one
// finished message, its own NUL-terminated copy; what() returns it, or
// "Unknown exception" when there is none.
#pragma once

#include "QuillbaseApi.h"

#include <cstring>
#include <exception>
#include <string>

namespace framework_detail {

// A heap copy of the text up to its first NUL byte (null stays null).
inline char* copy_text(const char* text)
{
    if (!text)
        return nullptr;
    const size_t n = std::strlen(text);
    char* copy = new char[n + 1];
    std::memcpy(copy, text, n + 1);
    return copy;
}

}  // namespace framework_detail

class QUILLBASE_API daq_error : public std::exception {
public:
    explicit daq_error(std::string message) : text(framework_detail::copy_text(message.c_str())) {}
    // host: the printf-style formatting of the arguments, of any length
    explicit daq_error(const char* format, ...)
#if defined(__GNUC__)
        __attribute__((format(printf, 2, 3)))
#endif
        ;
    daq_error(const daq_error& other) : std::exception(other), text(framework_detail::copy_text(other.text)) {}
    daq_error(daq_error&& other) : std::exception(other), text(framework_detail::copy_text(other.text)) {}
    daq_error& operator=(const daq_error& other)
    {
        if (this != &other) {
            char* copy = framework_detail::copy_text(other.text);
            delete[] text;
            text = copy;
        }
        return *this;
    }
    daq_error& operator=(daq_error&& other) { return operator=(static_cast<const daq_error&>(other)); }
    ~daq_error() override;  // host

    const char* what() const noexcept override { return text ? text : "Unknown exception"; }

private:
    char* text = nullptr;
};

class QUILLBASE_API daq_warning : public std::exception {
public:
    explicit daq_warning(std::string message) : text(framework_detail::copy_text(message.c_str())) {}
    // host: the printf-style formatting of the arguments, of any length
    explicit daq_warning(const char* format, ...)
#if defined(__GNUC__)
        __attribute__((format(printf, 2, 3)))
#endif
        ;
    daq_warning(const daq_warning& other) : std::exception(other), text(framework_detail::copy_text(other.text)) {}
    daq_warning(daq_warning&& other) : std::exception(other), text(framework_detail::copy_text(other.text)) {}
    daq_warning& operator=(const daq_warning& other)
    {
        if (this != &other) {
            char* copy = framework_detail::copy_text(other.text);
            delete[] text;
            text = copy;
        }
        return *this;
    }
    daq_warning& operator=(daq_warning&& other) { return operator=(static_cast<const daq_warning&>(other)); }
    ~daq_warning() override;  // host

    const char* what() const noexcept override { return text ? text : "Unknown exception"; }

private:
    char* text = nullptr;
};
