/*
 * Turns classified diagnostic records into a Python list of dicts, one per record, each with the
 * same seven keys; a record without a cycle path gets None there.
 */
#include "python/classified_diagnostics.h"

#include "python/result.h"

namespace zelkor::python {

namespace {

PyRef classified_dict(const core::ClassifiedDiagnostic& record) {
    PyRef dict(PyDict_New());
    if (!dict) return dict;
    // The && chain stops at the first entry that fails to be set, and the half-built dict is then
    // dropped for a null result.
    const bool built =
        set_item(dict.get(), "category", text_object(core::category_word(record.category))) &&
        set_item(dict.get(), "message", text_object(record.message)) &&
        set_item(dict.get(), "detail", text_object(record.detail)) &&
        set_item(dict.get(), "suggestions", text_list(record.suggestions)) &&
        set_item(dict.get(), "bad_ref", optional_text_object(record.bad_ref)) &&
        set_item(dict.get(), "best_match", optional_text_object(record.best_match)) &&
        set_item(dict.get(), "cycle_path",
                 record.cycle_path ? text_list(*record.cycle_path) : PyRef::borrow(Py_None));
    return built ? std::move(dict) : PyRef();
}

}  // namespace

PyRef classified_diagnostics_to_list(const std::vector<core::ClassifiedDiagnostic>& records) {
    return list_of(records, classified_dict);
}

}  // namespace zelkor::python
