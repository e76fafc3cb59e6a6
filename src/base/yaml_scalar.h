// YAML 1.2 core-schema resolution of scalars.
#pragma once

#include <string>
#include <string_view>

#include "base/yaml.h"

namespace zelkor::base {

// Resolves a plain scalar: null ("", "~", null), booleans (true and false in three casings),
// integers (decimal with an optional sign, 0o octal, 0x hexadecimal; a decimal beyond 64 bits
// becomes the nearest float), floats (with .inf and .nan), and everything else a string.
// Sets `node.kind` and the matching field.
void resolve_plain_scalar(std::string_view text, YamlNode& node);

// True for the core schema's own null, bool, int and float tags, which resolve their scalar by
// the core schema even when it is quoted.
bool is_core_schema_tag(std::string_view tag);

// A float as a key is named in messages: shortest round-trip form, ".inf"/".nan" spelled as YAML.
std::string format_yaml_float(double value);

}  // namespace zelkor::base
