// Property: the framework's named value, a matrix of doubles or of texts with
// its two dimensions, stored column after column (entry c * rows + r is row r,
// column c). Nothing checks that a list's length matches rows * cols.
#pragma once

#include "CStringEx.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

struct Property {
    enum Type : int32_t { Numeric = 0, String = 1, StringArray = 2 };

    CStringEx name;
    Type type = Numeric;
    size_t rows = 0;
    size_t cols = 0;
    bool flag = true;  // meaning belongs to the host library; constructors set it
    std::vector<double> numbers;
    std::vector<CStringEx> strings;

    Property() = default;
    Property(double v) : rows(1), cols(1), numbers{v} {}
    Property(const char* s) : type(String), rows(1), cols(1), strings{CStringEx(s)} {}
    Property(const CStringEx& n, double v) : name(n), rows(1), cols(1), numbers{v} {}
    Property(const CStringEx& n, const CStringEx& v) : name(n), type(String), rows(1), cols(1), strings{v} {}
    Property(const CStringEx& n, const std::vector<double>& v, size_t r, size_t c)
        : name(n), rows(r), cols(c), numbers(v)
    {
    }
    Property(const CStringEx& n, const std::vector<CStringEx>& v, size_t r, size_t c)
        : name(n), type(StringArray), rows(r), cols(c), strings(v)
    {
    }

    Property(const Property&) = default;
    // The name is copied (the string type has no move of its own); the lists
    // are taken over. noexcept so that a growing std::vector<Property> moves
    // its elements instead of copying them.
    Property(Property&& o) noexcept
        : name(o.name), type(o.type), rows(o.rows), cols(o.cols), flag(o.flag), numbers(std::move(o.numbers)),
          strings(std::move(o.strings))
    {
        o.numbers.clear();
        o.strings.clear();
    }
    Property& operator=(const Property&) = default;
    Property& operator=(Property&&) = default;
    ~Property() = default;  // strings, then numbers, then name

    // The first text, or an empty text. Does not look at type.
    CStringEx text() const { return strings.empty() ? CStringEx() : strings[0]; }
    // The first number, or a quiet NaN. Does not look at type.
    double number() const { return numbers.empty() ? std::numeric_limits<double>::quiet_NaN() : numbers[0]; }

    // Equal values: same type and shape, numbers equal as doubles (a NaN equals
    // nothing), texts equal over their whole length. Name and flag are ignored.
    bool operator==(const Property& o) const
    {
        if (type != o.type || rows != o.rows || cols != o.cols)
            return false;
        if (numbers.size() != o.numbers.size() || strings.size() != o.strings.size())
            return false;
        for (size_t i = 0; i < numbers.size(); ++i)
            if (!(numbers[i] == o.numbers[i]))
                return false;
        for (size_t i = 0; i < strings.size(); ++i)
            if (static_cast<const std::string&>(strings[i]) != static_cast<const std::string&>(o.strings[i]))
                return false;
        return true;
    }
    bool operator!=(const Property& o) const { return !(*this == o); }
};
