// The expression parser: one YAML value of a template to an Expr, builtin calls included.
#pragma once

#include <optional>
#include <string_view>

#include "base/yaml.h"
#include "core/ast/expr.h"
#include "core/diag.h"

namespace zelkor::core {

// Never fails as a function: problems are appended and a best-effort expression is returned.
Expr parse_expression(const base::YamlNode& value, Diagnostics& diagnostics);

// Given the key of a single-key mapping (as written) and its value: the builtin call, or nothing
// when the mapping is an ordinary object.
std::optional<Expr> parse_builtin(std::string_view key, const base::YamlNode& value,
                                  Diagnostics& diagnostics);

// Appends the miscapitalization warning when `key` is not byte for byte `canonical_key`.
void check_builtin_spelling(std::string_view key, std::string_view canonical_key,
                            Diagnostics& diagnostics);

}  // namespace zelkor::core
