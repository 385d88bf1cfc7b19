// Setable: a task's named-property store, an ordered map from name to value.
//
// The host library's rules (quillbase):
// - set(name, value) stores a copy under the name, replacing an older one; a
//   value that differs from the stored one (or a new name) marks the name as
//   updated.
// - get(name, true) returns the stored value and acknowledges the update
//   (updated(name) is false afterwards); get(name, false), and peek, only read.
//   A name with no value gives an empty Property.
// - updated(name): a set changed the value since the last get(name, true).
// The update mark is kept in the stored value's `flag`.
//
// Not thread-safe: the host's calling thread only.
#pragma once

#include "CStringEx.h"
#include "Property.h"
#include "QuillbaseApi.h"

#include <map>
#include <utility>

class QUILLBASE_API Setable {
public:
    std::map<CStringEx, Property> properties;

    Setable() = default;
    Setable(const Setable& o) : properties(o.properties) {}
    Setable(Setable&& o) : properties(std::move(o.properties)) { o.properties = std::map<CStringEx, Property>(); }
    Setable& operator=(const Setable& o)
    {
        if (this != &o) {
            properties.clear();
            properties = o.properties;
        }
        return *this;
    }
    Setable& operator=(Setable&& o)
    {
        if (this != &o) {
            properties.clear();
            properties.swap(o.properties);
        }
        return *this;
    }

    virtual void set(const CStringEx& name, Property value);  // host
    virtual Property get(const CStringEx& name, bool acknowledge);  // host
    // The value that get(name, false) gives, through the virtual table, so a
    // derived task's get answers.
    virtual Property peek(const CStringEx& name) { return get(name, false); }
    virtual bool updated(const CStringEx& name);  // host
    virtual bool exist(const CStringEx& name);  // host

protected:
    ~Setable() = default;
};
