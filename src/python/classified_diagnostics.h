// The Python form of classified diagnostics: one dict per record, keys in a fixed order.
#pragma once

#include <vector>

#include "core/classify.h"
#include "python/py_ref.h"

namespace zelkor::python {

// A list of dicts with the keys category, message, detail, suggestions, bad_ref, best_match and
// cycle_path, in that order and in the records' order. Null with the exception set on failure.
PyRef classified_diagnostics_to_list(const std::vector<core::ClassifiedDiagnostic>& records);

}  // namespace zelkor::python
