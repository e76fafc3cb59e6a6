// Property paths: the parsed body of one "${...}".
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/diag.h"

namespace zelkor::core {

// The three kinds of step, in this order.
enum class AccessorKind : uint8_t { Name, StringSubscript, IntSubscript };

namespace accessor {
struct Name {
    std::string text;  // a plain name, spaces included
    bool operator==(const Name&) const = default;
};
struct StringSubscript {
    std::string text;  // the key of ["..."], escapes removed
    bool operator==(const StringSubscript&) const = default;
};
struct IntSubscript {
    int64_t index;  // the index of [n]
    bool operator==(const IntSubscript&) const = default;
};
}  // namespace accessor

// One step of a path; the variant index is the AccessorKind.
struct PropertyAccessor {
    std::variant<accessor::Name, accessor::StringSubscript, accessor::IntSubscript> step;

    AccessorKind kind() const { return static_cast<AccessorKind>(step.index()); }
    template <class T>
    const T* as() const {
        return std::get_if<T>(&step);
    }
    bool operator==(const PropertyAccessor&) const = default;
};

// The steps of one access. May be empty (the body of "${}"); otherwise the first step is a Name
// or a StringSubscript, never an IntSubscript.
struct PropertyAccess {
    std::vector<PropertyAccessor> accessors;

    bool operator==(const PropertyAccess&) const = default;
};

// Parses the path that starts at text[pos], just after "${", up to its closing "}". On success
// stores the steps, moves `pos` past the "}" and returns true; otherwise appends the error and
// returns false.
bool parse_property_path(std::string_view text, size_t& pos, PropertyAccess& out,
                         Diagnostics& diagnostics);

}  // namespace zelkor::core
