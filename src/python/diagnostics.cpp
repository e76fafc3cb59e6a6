/*
 * Builds the Python list form of diagnostics: diagnostic_dict turns one diagnostic into a four-key
 * dict, and list_of applies it across the whole sequence.
 */
#include "python/diagnostics.h"

#include <utility>

#include "python/result.h"

namespace zelkor::python {
namespace {

PyRef diagnostic_dict(const core::Diagnostic& diagnostic) {
    PyRef dict(PyDict_New());
    if (!dict) {
        return dict;
    }
    // The && chain stops at the first set_item that fails, leaving later keys unset, and any
    // failure drops the half-built dict and returns null.
    const bool built =
        set_item(dict.get(), "message", text_object(diagnostic.message)) &&
        set_item(dict.get(), "detail", text_object(diagnostic.detail)) &&
        set_item(dict.get(), "is_error", bool_object(diagnostic.is_error)) &&
        set_item(dict.get(), "severity", text_object(core::severity_word(diagnostic)));
    return built ? std::move(dict) : PyRef();
}

}  // namespace

PyRef diagnostics_to_list(const core::Diagnostics& diagnostics) {
    return list_of(diagnostics, diagnostic_dict);
}

}  // namespace zelkor::python
