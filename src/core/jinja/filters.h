// The system's own filters and map methods, registered on every environment the preprocessor
// makes: JSON, YAML and Base64 writers, an indent that knows about blank lines, and the
// Python-style map methods keys, values, items and get.
#pragma once

#include "jinja/jinja.h"

namespace zelkor::core {

// Registers to_json, tojson, to_yaml, base64_encode, base64_decode and indent, in that order;
// tojson and indent take the place of the engine's filters of those names.
void register_filters(jinja::Environment& env);

// The hook for methods the engine does not answer itself.
bool dict_method_callback(jinja::Call& call, const jinja::Value& receiver, std::string_view method,
                          jinja::Value& out);

}  // namespace zelkor::core
