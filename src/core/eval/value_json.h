// The compact JSON text of a value, as fn::toJSON writes it.
#pragma once

#include <string>

#include "core/eval/value.h"

namespace zelkor::core {

// Writes the value as compact JSON: secrets are replaced by what they wrap; null, resources,
// assets, archives, unknowns and non-finite numbers become null; every number is written as a
// float; object keys are sorted by their bytes and of equal keys the later entry wins; strings
// escape only the quotation mark, the backslash and control characters.
std::string value_to_json_text(const Value& value);

}  // namespace zelkor::core
