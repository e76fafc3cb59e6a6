#include "python/convert.h"

#include <cmath>
#include <string_view>

#include "core/limits.h"
#include "python/args.h"
#include "python/shared_texts.h"

namespace zelkor::python {

namespace {

// 2^63: numbers at least this large in magnitude do not fit a signed 64-bit integer.
constexpr double kTwoTo63 = 9223372036854775808.0;

// One conversion: the nesting depth so far and the budget that every value and text spends.
struct Walk {
    size_t depth = 0;
    ConversionBudget& budget;
};

bool convert(PyObject* object, Walk walk, core::Value& out);

bool spend_value(ConversionBudget& budget) {
    if (budget.values > 0) {
        --budget.values;
        return true;
    }
    budget.exceeded = true;
    PyErr_Format(PyExc_MemoryError, "value too large to convert: more than %zu values",
                 core::kMaxValueNodes);
    return false;
}

bool spend_text(ConversionBudget& budget, size_t bytes) {
    if (bytes <= budget.text_bytes) {
        budget.text_bytes -= bytes;
        return true;
    }
    budget.exceeded = true;
    PyErr_Format(PyExc_MemoryError, "value too large to convert: more than %zu bytes of text",
                 core::kMaxValueTextBytes);
    return false;
}

// The text is checked against the budget before it is copied.
bool utf8_text(PyObject* text_object, ConversionBudget& budget, std::string& out) {
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(text_object, &size);
    if (data == nullptr || !spend_text(budget, static_cast<size_t>(size))) return false;
    out.assign(data, static_cast<size_t>(size));
    return true;
}

bool enter_container(size_t depth) {
    if (depth < core::kMaxValueDepth) return true;
    PyErr_SetString(PyExc_RecursionError,
                    "maximum recursion depth exceeded while converting a value");
    return false;
}

// The length is read again before every item, so an item's str() that shrinks the list ends
// the walk early instead of reading past the end; items appended during the walk are not
// visited, so a str() that appends cannot make it endless.
bool convert_list(PyObject* list, Walk walk, core::Value& out) {
    if (!enter_container(walk.depth)) return false;
    std::vector<core::Value> items;
    const Py_ssize_t initial_size = PyList_GET_SIZE(list);
    for (Py_ssize_t i = 0; i < initial_size && i < PyList_GET_SIZE(list); ++i) {
        PyRef item(PyList_GetItemRef(list, i));
        if (!item) return false;
        core::Value converted;
        if (!convert(item.get(), Walk{walk.depth + 1, walk.budget}, converted)) return false;
        items.push_back(std::move(converted));
    }
    out = core::Value::list(std::move(items));
    return true;
}

// A change of the dict while it is walked is reported by the dict's own iterator as
// RuntimeError; it is a misuse by the caller, raised as the internal fault with the same text.
bool report_dict_change() {
    if (!PyErr_ExceptionMatches(PyExc_RuntimeError)) return false;
    PyRef raised(PyErr_GetRaisedException());
    PyRef text(PyObject_Str(raised.get()));
    std::string_view message = "dictionary changed size during iteration";
    if (!text || !text_view(text.get(), message)) PyErr_Clear();
    raise_internal_fault(message);
    return false;
}

// Walks the dict with the dict type's own iterator (not an override of __iter__), holding
// strong references to every key and value while they are converted.
bool convert_dict(PyObject* dict, Walk walk, core::Value& out) {
    if (!enter_container(walk.depth)) return false;
    PyRef iterator(PyDict_Type.tp_iter(dict));
    if (!iterator) return false;
    std::vector<core::ValueEntry> entries;
    while (PyRef key{PyIter_Next(iterator.get())}) {
        std::string_view key_text;
        if (!text_view(key.get(), key_text) || !spend_text(walk.budget, key_text.size())) {
            return false;
        }
        core::ValueEntry entry{std::string(key_text), core::Value()};
        PyObject* value = nullptr;
        if (PyDict_GetItemRef(dict, key.get(), &value) < 0) return false;
        PyRef value_ref(value);
        if (!value_ref) {
            raise_internal_fault("dictionary keys changed during iteration");
            return false;
        }
        if (!convert(value_ref.get(), Walk{walk.depth + 1, walk.budget}, entry.value)) {
            return false;
        }
        entries.push_back(std::move(entry));
    }
    if (PyErr_Occurred()) return report_dict_change();
    out = core::Value::object(std::move(entries));
    return true;
}

bool convert(PyObject* object, Walk walk, core::Value& out) {
    if (!spend_value(walk.budget)) return false;
    if (object == Py_None) {
        out = core::Value::null();
        return true;
    }
    if (PyBool_Check(object)) {
        out = core::Value::boolean(object == Py_True);
        return true;
    }
    if (PyLong_Check(object)) {
        const long long number = PyLong_AsLongLong(object);
        if (number == -1 && PyErr_Occurred()) return false;
        out = core::Value::number(static_cast<double>(number));
        return true;
    }
    if (PyFloat_Check(object)) {
        const double number = PyFloat_AsDouble(object);
        if (number == -1.0 && PyErr_Occurred()) return false;
        out = core::Value::number(number);
        return true;
    }
    if (PyUnicode_Check(object)) {
        std::string text;
        if (!utf8_text(object, walk.budget, text)) return false;
        out = core::Value::string(std::move(text));
        return true;
    }
    if (PyList_Check(object)) return convert_list(object, walk, out);
    if (PyDict_Check(object)) return convert_dict(object, walk, out);
    PyRef printed(PyObject_Str(object));
    std::string text;
    if (!printed || !utf8_text(printed.get(), walk.budget, text)) return false;
    out = core::Value::string(std::move(text));
    return true;
}

PyRef text_to_py(const std::string& text) {
    return PyRef(PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
}

PyRef list_to_py(const std::vector<core::Value>& items) {
    PyRef list(PyList_New(static_cast<Py_ssize_t>(items.size())));
    if (!list) return list;
    for (size_t i = 0; i < items.size(); ++i) {
        PyRef item = value_to_py(items[i]);
        if (!item) return PyRef();
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), item.release());
    }
    return list;
}

// Entries inserted in order: a repeated key keeps its first position and takes the later value.
PyRef object_to_py(const std::vector<core::ValueEntry>& entries) {
    PyRef dict(PyDict_New());
    if (!dict) return dict;
    for (const core::ValueEntry& entry : entries) {
        PyRef key = text_to_py(entry.key);
        PyRef value = key ? value_to_py(entry.value) : PyRef();
        if (!value || PyDict_SetItem(dict.get(), key.get(), value.get()) < 0) return PyRef();
    }
    return dict;
}

PyRef secret_to_py(const core::Value& wrapped) {
    PyRef dict(PyDict_New());
    if (!dict || PyDict_SetItemString(dict.get(), "__secret", Py_True) < 0) return PyRef();
    PyRef value = value_to_py(wrapped);
    if (!value || PyDict_SetItemString(dict.get(), "value", value.get()) < 0) return PyRef();
    return dict;
}

PyRef json_tree_to_py(const base::JsonValue& value, SharedTexts& keys);

PyRef json_array_to_py(const std::vector<base::JsonValue>& items, SharedTexts& keys) {
    PyRef list(PyList_New(static_cast<Py_ssize_t>(items.size())));
    if (!list) return list;
    for (size_t i = 0; i < items.size(); ++i) {
        PyRef item = json_tree_to_py(items[i], keys);
        if (!item) return PyRef();
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), item.release());
    }
    return list;
}

// The tree keeps members in byte order of their keys, so inserting in its order gives a dict
// whose keys iterate in that order.
PyRef json_object_to_py(const std::vector<base::JsonValue::Member>& members, SharedTexts& keys) {
    PyRef dict(PyDict_New());
    if (!dict) return dict;
    for (const auto& [key, member] : members) {
        if (!keys.set(dict.get(), key, json_tree_to_py(member, keys))) return PyRef();
    }
    return dict;
}

// Every dict of one tree takes its keys from `keys`, so a key repeated on every node of a
// graph is one object.
PyRef json_tree_to_py(const base::JsonValue& value, SharedTexts& keys) {
    using Kind = base::JsonValue::Kind;
    switch (value.kind()) {
        case Kind::Null:
            return PyRef::borrow(Py_None);
        case Kind::Bool:
            return PyRef::borrow(value.as_bool() ? Py_True : Py_False);
        case Kind::Unsigned:
            return PyRef(PyLong_FromUnsignedLongLong(value.as_unsigned()));
        case Kind::Signed:
            return PyRef(PyLong_FromLongLong(value.as_signed()));
        case Kind::Float:
            return PyRef(PyFloat_FromDouble(value.as_float()));
        case Kind::String:
            return text_to_py(value.as_string());
        case Kind::Array:
            return json_array_to_py(value.items(), keys);
        case Kind::Object:
            return json_object_to_py(value.members(), keys);
    }
    return PyRef::borrow(Py_None);
}

}  // namespace

PyRef number_to_py(double number) {
    // Compared before the cast: NaN and magnitudes of 2^63 or more cannot be cast.
    if (std::fabs(number) < kTwoTo63 && number - std::trunc(number) == 0) {
        return PyRef(PyLong_FromLongLong(static_cast<long long>(number)));
    }
    return PyRef(PyFloat_FromDouble(number));
}

bool py_to_value(PyObject* object, core::Value& out) {
    ConversionBudget budget;
    return py_to_value(object, out, budget);
}

bool py_to_value(PyObject* object, core::Value& out, ConversionBudget& budget) {
    return convert(object, Walk{0, budget}, out);
}

PyRef value_to_py(const core::Value& value) {
    switch (value.kind()) {
        case core::ValueKind::Bool:
            return PyRef::borrow(value.as_bool() ? Py_True : Py_False);
        case core::ValueKind::Number:
            return number_to_py(value.as_number());
        case core::ValueKind::String:
            return text_to_py(value.as_string());
        case core::ValueKind::List:
            return list_to_py(value.as_list());
        case core::ValueKind::Object:
            return object_to_py(value.as_entries());
        case core::ValueKind::Secret:
            return secret_to_py(value.secret_value());
        default:
            return PyRef::borrow(Py_None);
    }
}

PyRef json_to_py(const base::JsonValue& value) {
    SharedTexts keys;
    return json_tree_to_py(value, keys);
}

}  // namespace zelkor::python
