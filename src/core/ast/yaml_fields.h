// Small readers shared by the template parser's sections: how one YAML value sets one field.
#pragma once

#include <optional>
#include <string>

#include "base/yaml.h"

namespace zelkor::core {

// A string value sets the field (an optional or boxed text); any other value clears it.
template <class TextField>
void set_text_or_clear(const base::YamlNode& value, TextField& field) {
    if (value.is_string()) {
        field = value.text;
    } else {
        field.reset();
    }
}

// A YAML boolean sets the field; any other value clears it.
inline void set_bool_or_clear(const base::YamlNode& value, std::optional<bool>& field) {
    if (value.kind == base::YamlKind::Bool) {
        field = value.bool_value;
    } else {
        field.reset();
    }
}

}  // namespace zelkor::core
