// Builders of result objects. Every builder returns an owned reference, null with the Python
// exception set on failure, so a result is assembled as a chain of `set_item` calls.
#pragma once

#include <Python.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/ast/box.h"
#include "python/py_ref.h"

namespace zelkor::python {

// Texts built by the system are UTF-8; a stray byte becomes U+FFFD instead of failing the call.
inline PyRef text_object(std::string_view text) {
    return PyRef(
        PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace"));
}

inline PyRef optional_text_object(const std::optional<std::string>& text) {
    return text ? text_object(*text) : PyRef::borrow(Py_None);
}

inline PyRef optional_text_object(const core::Box<std::string>& text) {
    return text ? text_object(*text) : PyRef::borrow(Py_None);
}

inline PyRef count_object(size_t count) {
    return PyRef(PyLong_FromSize_t(count));
}

inline PyRef bool_object(bool value) {
    return PyRef::borrow(value ? Py_True : Py_False);
}

// Takes over `value`; false with the exception set when the value or the insertion failed.
inline bool set_item(PyObject* dict, const char* key, PyRef value) {
    return value && PyDict_SetItemString(dict, key, value.get()) == 0;
}

// A list built from `items` with `make` (item -> PyRef).
template <typename Items, typename Make>
PyRef list_of(const Items& items, Make make) {
    PyRef list(PyList_New(static_cast<Py_ssize_t>(std::size(items))));
    if (!list) return list;
    Py_ssize_t index = 0;
    for (const auto& item : items) {
        PyRef object = make(item);
        if (!object) return PyRef();
        PyList_SET_ITEM(list.get(), index++, object.release());
    }
    return list;
}

// A list of str from any container of texts.
template <typename Texts>
PyRef text_list(const Texts& texts) {
    return list_of(texts, [](const auto& text) { return text_object(text); });
}

// Raises `type` with the text prefix + detail, built as a str object so no byte is lost.
inline void raise_with_text(PyObject* type, std::string_view prefix, std::string_view detail) {
    std::string message(prefix);
    message.append(detail);
    PyRef text = text_object(message);
    if (text) PyErr_SetObject(type, text.get());
}

}  // namespace zelkor::python
