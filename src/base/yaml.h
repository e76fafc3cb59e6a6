// The YAML value tree: one document read with libyaml's event API into ordered values, with
// anchors and aliases resolved, duplicate keys refused, YAML 1.2 core-schema scalars, and
// limits on nesting depth and alias expansion (see limits.h).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/call_allowance.h"

namespace zelkor::base {

enum class YamlKind : uint8_t {
    Null,
    Bool,
    Int,   // a negative integer that fits a signed 64-bit integer
    UInt,  // a non-negative integer that fits an unsigned 64-bit integer
    Float,
    String,
    Sequence,
    Mapping,
};

struct YamlEntry;

// One value. A tagged value is the value it tags: tags steer how a scalar resolves while the
// tree is built, and every reader ignores them, so the node does not keep them.
//
// A template holds one node per YAML value, so the node is kept small: the scalar payloads
// share one union (each read only under its kind), and no field is stored that no reader uses.
struct YamlNode {
    YamlKind kind = YamlKind::Null;
    union {
        bool bool_value;        // Bool
        int64_t int_value = 0;  // Int
        uint64_t uint_value;    // UInt
        double float_value;     // Float
    };
    std::string text;                // String: the scalar's bytes (may hold NUL bytes)
    std::vector<YamlNode> items;     // Sequence
    std::vector<YamlEntry> entries;  // Mapping, in document order, keys unique

    bool is_null() const { return kind == YamlKind::Null; }
    bool is_string() const { return kind == YamlKind::String; }
    bool is_mapping() const { return kind == YamlKind::Mapping; }
    bool is_sequence() const { return kind == YamlKind::Sequence; }
    bool is_number() const {
        return kind == YamlKind::Int || kind == YamlKind::UInt || kind == YamlKind::Float;
    }
    // The number converted to the nearest double (Int, UInt or Float).
    double number_as_double() const;
};

struct YamlEntry {
    YamlNode key;
    YamlNode value;
};

// Content equality, ignoring tags: the rule that decides whether two keys are duplicates.
bool yaml_equal(const YamlNode& a, const YamlNode& b);

struct YamlParseResult {
    bool ok = false;
    YamlNode root;      // the document; Null for an empty text or one holding only comments
    std::string error;  // when !ok: the description, e.g. "... at line 3 column 5"
    // When !ok: the aliases were refused because the call's allowance could not pay for their
    // replay, not for the document's own limits.
    bool over_allowance = false;
};

// Reads `text` as exactly one YAML document. Alias replay draws from `allowance`, the call's,
// beside the limits of one document. Never throws for bad input; running out of memory throws
// std::bad_alloc.
YamlParseResult parse_yaml(std::string_view text, CallAllowance& allowance);

// The same for a text read on its own, outside any call's loading (a short text a filter reads
// back, a test): it draws from an allowance of its own, sized as a call's for this text would be.
YamlParseResult parse_yaml(std::string_view text);

}  // namespace zelkor::base
