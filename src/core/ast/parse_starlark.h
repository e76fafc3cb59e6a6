// The top-level `starlark` block: its functions, with their shape and Jinja checks.
#pragma once

#include <vector>

#include "base/yaml.h"
#include "core/ast/template.h"
#include "core/diag.h"

namespace zelkor::core {

std::vector<StarlarkFunction> parse_starlark_block(const base::YamlNode& value,
                                                   Diagnostics& diagnostics);

}  // namespace zelkor::core
