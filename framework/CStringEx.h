// CStringEx: the framework's byte string. A std::string with a few substring
// and case operations, and a wide companion `wstr` that only the host library's
// wide-text conversions fill.
//
// Copies from another CStringEx keep the text up to its first NUL byte and never
// copy the companion; construction and assignment from std::string keep every
// byte. There is no move of its own: moving behaves as copying.
//
// Not thread-safe; an object is shared between threads only under its owner's lock.
#pragma once

#include "QuillbaseApi.h"

#include <cctype>
#include <cstddef>
#include <stdexcept>
#include <string>

class QUILLBASE_API CStringEx : public std::string {
public:
    std::wstring wstr;

    CStringEx() = default;
    CStringEx(const CStringEx& s) : std::string(s.c_str()) {}
    CStringEx(const std::string& s) : std::string(s) {}
    CStringEx(const char* p) : std::string(p ? p : "") {}
    CStringEx(const wchar_t* p) : CStringEx(std::wstring(p ? p : L"")) {}
    CStringEx(const std::wstring& w);  // host: UTF-8 of w, and w as the companion

    virtual ~CStringEx() {}

    CStringEx& operator=(const CStringEx& s)
    {
        // Self-assignment too keeps only the text up to the first NUL byte.
        if (this == &s)
            resize(traits_type::length(c_str()));
        else
            std::string::operator=(s.c_str());
        return *this;
    }
    CStringEx& operator=(const std::string& s)
    {
        std::string::operator=(s);
        return *this;
    }
    CStringEx& operator=(const char* p)
    {
        std::string::operator=(p ? p : "");
        return *this;
    }
    CStringEx& operator=(const wchar_t* p) { return operator=(std::wstring(p ? p : L"")); }
    CStringEx& operator=(const std::wstring& w);  // host

    CStringEx& Upper()
    {
        for (char& c : *this)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return *this;
    }
    CStringEx& Lower()
    {
        for (char& c : *this)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return *this;
    }

    CStringEx Left(size_t n) const { return CStringEx(substr(0, n)); }
    CStringEx Mid(size_t pos, size_t n) const
    {
        if (pos > size())
            throw std::out_of_range("invalid string position");
        return CStringEx(substr(pos, n));
    }
    CStringEx Right(size_t n) const { return n >= size() ? CStringEx(std::string(*this)) : CStringEx(substr(size() - n)); }
    CStringEx LeftOfFirst(const std::string& s) const { return Left(find(s)); }
    CStringEx LeftOfLast(const std::string& s) const { return Left(rfind(s)); }

    // host: replaces the text with the printf-style formatting of the arguments
    CStringEx& FormatEx(const char* format, ...)
#if defined(__GNUC__)
        __attribute__((format(printf, 2, 3)))
#endif
        ;
};
