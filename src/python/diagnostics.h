// The Python form of diagnostics: one dict per diagnostic, keys in a fixed order.
#pragma once

#include "core/diag.h"
#include "python/py_ref.h"

namespace zelkor::python {

// A list of dicts with the keys message, detail, is_error and severity ("error" or "warning"),
// in that order and in the list's order. Null with the exception set on failure.
PyRef diagnostics_to_list(const core::Diagnostics& diagnostics);

}  // namespace zelkor::python
