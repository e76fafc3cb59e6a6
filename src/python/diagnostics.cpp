#include "python/diagnostics.h"

#include <string_view>
#include <utility>

namespace zelkor::python {
namespace {

// Texts built by the system are UTF-8; a stray byte becomes U+FFFD instead of failing the call.
PyRef text_object(std::string_view text) {
    return PyRef(
        PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace"));
}

// Takes over `value`; false with the exception set when the value or the insertion failed.
bool set_item(PyObject* dict, const char* key, PyRef value) {
    return value && PyDict_SetItemString(dict, key, value.get()) == 0;
}

PyRef diagnostic_dict(const core::Diagnostic& diagnostic) {
    PyRef dict(PyDict_New());
    if (!dict) {
        return dict;
    }
    const bool built =
        set_item(dict.get(), "message", text_object(diagnostic.message)) &&
        set_item(dict.get(), "detail", text_object(diagnostic.detail)) &&
        set_item(dict.get(), "is_error", PyRef(PyBool_FromLong(diagnostic.is_error))) &&
        set_item(dict.get(), "severity", text_object(core::severity_word(diagnostic)));
    return built ? std::move(dict) : PyRef();
}

}  // namespace

PyRef diagnostics_to_list(const core::Diagnostics& diagnostics) {
    PyRef list(PyList_New(static_cast<Py_ssize_t>(diagnostics.size())));
    if (!list) {
        return list;
    }
    for (size_t index = 0; index < diagnostics.size(); ++index) {
        PyRef item = diagnostic_dict(diagnostics[index]);
        if (!item) {
            return PyRef();
        }
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(index), item.release());
    }
    return list;
}

}  // namespace zelkor::python
