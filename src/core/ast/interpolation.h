// Splitting template strings into literal text and "${...}" property paths.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "core/ast/expr.h"
#include "core/diag.h"

namespace zelkor::core {

// True when the string holds an interpolation start: a "${" not consumed by a "$$" pair.
bool has_interpolation_start(std::string_view text);

// Splits the whole string into parts. On an error, appends it and stops: the parts completed so
// far stay, the literal text buffered since then becomes a final part when it is not empty.
std::vector<InterpolationPart> parse_interpolation(std::string_view text, Diagnostics& diagnostics);

}  // namespace zelkor::core
