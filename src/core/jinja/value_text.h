// Writing template-engine values as JSON and as YAML, for the to_json, tojson and to_yaml
// filters. Values that shared parts make huge when written out (a list holding the same list
// twice, nested fifty times) are stopped at kMaxSerializedValueBytes.
#pragma once

#include <optional>
#include <string>

#include "jinja/value.h"

namespace zelkor::core {

// JSON: compact (no whitespace at all) when `indent` is empty, else one member or element per
// line, each level indented by `indent` more spaces. Maps keep their order. On failure returns
// false with a description in `error`, `out` holding what was written before the writer
// stopped (the caller pays for that work, then drops it).
bool write_json_value(const jinja::Value& value, std::optional<size_t> indent, std::string& out,
                      std::string& error);

// One YAML document in block style, maps in their order. On failure returns false with a
// description in `error`, `out` holding what was written before the writer stopped. Running out
// of memory is no fault of the value: it throws std::bad_alloc.
bool write_yaml_value(const jinja::Value& value, std::string& out, std::string& error);

}  // namespace zelkor::core
