// daq_error and daq_warning: the framework's exceptions. Each holds one
// finished message, its own NUL-terminated copy; what() returns it, or
// "Unknown exception" when there is none. Copies and moves store a copy of
// the other's text; the source keeps its own.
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

// An exception's message: its own copy of a NUL-terminated text, or none.
// Copying copies the text; there is no move of its own, so moving copies too.
class OwnedText {
public:
    OwnedText() = default;
    explicit OwnedText(const char* text) : value(copy_text(text)) {}
    OwnedText(const OwnedText& other) : value(copy_text(other.value)) {}
    OwnedText& operator=(const OwnedText& other)
    {
        if (this != &other) {
            char* copy = copy_text(other.value);
            delete[] value;
            value = copy;
        }
        return *this;
    }
    ~OwnedText() { delete[] value; }

    const char* get() const { return value; }

private:
    char* value = nullptr;
};

}  // namespace framework_detail

class QUILLBASE_API daq_error : public std::exception {
public:
    explicit daq_error(std::string message) : text(message.c_str()) {}
    // host: the printf-style formatting of the arguments, of any length
    explicit daq_error(const char* format, ...)
#if defined(__GNUC__)
        __attribute__((format(printf, 2, 3)))
#endif
        ;
    daq_error(const daq_error&) = default;
    daq_error(daq_error&&) = default;  // copies: the text has no move
    daq_error& operator=(const daq_error&) = default;
    daq_error& operator=(daq_error&&) = default;
    ~daq_error() override;  // host

    const char* what() const noexcept override { return text.get() ? text.get() : "Unknown exception"; }

private:
    framework_detail::OwnedText text;
};

class QUILLBASE_API daq_warning : public std::exception {
public:
    explicit daq_warning(std::string message) : text(message.c_str()) {}
    // host: the printf-style formatting of the arguments, of any length
    explicit daq_warning(const char* format, ...)
#if defined(__GNUC__)
        __attribute__((format(printf, 2, 3)))
#endif
        ;
    daq_warning(const daq_warning&) = default;
    daq_warning(daq_warning&&) = default;  // copies: the text has no move
    daq_warning& operator=(const daq_warning&) = default;
    daq_warning& operator=(daq_warning&&) = default;
    ~daq_warning() override;  // host

    const char* what() const noexcept override { return text.get() ? text.get() : "Unknown exception"; }

private:
    framework_detail::OwnedText text;
};
