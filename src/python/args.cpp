#include "python/args.h"

#include <algorithm>
#include <string>

#include "python/limits.h"

namespace zelkor::python {

namespace {

// The qualified name of an object's type, for refusal texts.
std::string type_name_of(PyObject* object) {
    PyRef name(PyType_GetQualName(Py_TYPE(object)));
    if (name) {
        Py_ssize_t size = 0;
        const char* utf8 = PyUnicode_AsUTF8AndSize(name.get(), &size);
        if (utf8 != nullptr) return std::string(utf8, static_cast<size_t>(size));
    }
    PyErr_Clear();
    return "<failed to extract type name>";
}

// Adds the note "while processing 'NAME'" to the exception being raised, keeping its type
// and text.
void add_processing_note(const char* parameter) {
    PyObject* raised = PyErr_GetRaisedException();
    if (raised == nullptr) return;
    PyRef exception(raised);
    const std::string note = std::string("while processing '") + parameter + "'";
    PyRef result(PyObject_CallMethod(exception.get(), "add_note", "s", note.c_str()));
    if (!result) {
        // Failing to attach the note must not hide the original exception.
        PyErr_Clear();
    }
    PyErr_SetRaisedException(exception.release());
}

// Joins parameter names for the "missing ... arguments" text: 'a', 'a' and 'b',
// 'a', 'b', and 'c'.
std::string join_missing_names(const std::vector<const char*>& names) {
    std::string text;
    for (size_t i = 0; i < names.size(); ++i) {
        if (i > 0) {
            if (names.size() > 2) text += ",";
            text += (i + 1 == names.size()) ? " and " : " ";
        }
        text += "'";
        text += names[i];
        text += "'";
    }
    return text;
}

size_t count_required(const FunctionSpec& spec) {
    size_t required = 0;
    for (const ParamSpec& param : spec.params) required += param.required ? 1 : 0;
    return required;
}

// Fills `objects` (one per parameter, null when absent) from positional and keyword
// arguments, raising the interpreter's usual binding errors.
bool bind_objects(const FunctionSpec& spec, PyObject* const* args, Py_ssize_t nargs,
                  PyObject* kwnames, std::vector<PyObject*>& objects) {
    const size_t param_count = spec.params.size();
    const size_t positional = static_cast<size_t>(nargs);
    if (positional > param_count) {
        const size_t required = count_required(spec);
        if (required == param_count) {
            PyErr_Format(PyExc_TypeError, "%s() takes %zu positional arguments but %zd were given",
                         spec.name, param_count, nargs);
        } else {
            PyErr_Format(PyExc_TypeError,
                         "%s() takes from %zu to %zu positional arguments but %zd were given",
                         spec.name, required, param_count, nargs);
        }
        return false;
    }
    objects.assign(param_count, nullptr);
    for (size_t i = 0; i < positional; ++i) objects[i] = args[i];

    const Py_ssize_t keyword_count = kwnames == nullptr ? 0 : PyTuple_GET_SIZE(kwnames);
    for (Py_ssize_t k = 0; k < keyword_count; ++k) {
        PyObject* keyword = PyTuple_GET_ITEM(kwnames, k);
        size_t match = param_count;
        for (size_t i = 0; i < param_count; ++i) {
            if (PyUnicode_CompareWithASCIIString(keyword, spec.params[i].name) == 0) {
                match = i;
                break;
            }
        }
        if (match == param_count) {
            PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'", spec.name,
                         keyword);
            return false;
        }
        if (objects[match] != nullptr) {
            PyErr_Format(PyExc_TypeError, "%s() got multiple values for argument '%s'", spec.name,
                         spec.params[match].name);
            return false;
        }
        objects[match] = args[nargs + k];
    }

    std::vector<const char*> missing;
    for (size_t i = 0; i < param_count; ++i) {
        if (spec.params[i].required && objects[i] == nullptr)
            missing.push_back(spec.params[i].name);
    }
    if (!missing.empty()) {
        const std::string names = join_missing_names(missing);
        PyErr_Format(PyExc_TypeError, "%s() missing %zu required positional argument%s: %s",
                     spec.name, missing.size(), missing.size() == 1 ? "" : "s", names.c_str());
        return false;
    }
    return true;
}

// None stands for "absent" only where a parameter says "None or absent means none": the
// optional texts, and the maps and sequences that have a default. A required parameter refuses
// None like any other wrong type, and so do the texts and the count even where they have a
// default, because their absent value ("", 0) is not "none".
bool none_means_absent(const ParamSpec& param) {
    if (param.required) return false;
    switch (param.kind) {
        case ParamKind::kOptionalText:
        case ParamKind::kTextMap:
        case ParamKind::kTextSequence:
        case ParamKind::kBytesSequence:
            return true;
        case ParamKind::kText:
        case ParamKind::kBytes:
        case ParamKind::kCount:
        case ParamKind::kAny:
            return false;
    }
    return false;
}

bool bytes_view(PyObject* object, std::string_view& out) {
    if (!PyBytes_Check(object)) {
        raise_not_instance(object, "bytes");
        return false;
    }
    out =
        std::string_view(PyBytes_AS_STRING(object), static_cast<size_t>(PyBytes_GET_SIZE(object)));
    return true;
}

// Reads a sequence (not a str) item by item; each item is converted by `convert_item` and kept
// alive by `keep_alive`.
bool read_sequence(PyObject* object, bool (*convert_item)(PyObject*, std::string_view&),
                   std::vector<std::string_view>& out, std::vector<PyRef>& keep_alive) {
    if (PyUnicode_Check(object)) {
        PyErr_SetString(PyExc_TypeError, "Can't extract `str` to `Vec`");
        return false;
    }
    if (!PySequence_Check(object)) {
        raise_not_instance(object, "Sequence");
        return false;
    }
    const Py_ssize_t size_hint = PySequence_Size(object);
    if (size_hint < 0) {
        PyErr_Clear();
    } else {
        // The length only sizes the result; iteration decides how many items there are.
        const size_t reserve = std::min(static_cast<size_t>(size_hint), kMaxSequenceReserve);
        out.reserve(reserve);
        keep_alive.reserve(keep_alive.size() + reserve);
    }
    PyRef iterator(PyObject_GetIter(object));
    if (!iterator) return false;
    while (PyRef item{PyIter_Next(iterator.get())}) {
        std::string_view view;
        if (!convert_item(item.get(), view)) return false;
        out.push_back(view);
        keep_alive.push_back(std::move(item));
    }
    return !PyErr_Occurred();
}

bool read_count(PyObject* object, uint64_t& out) {
    PyRef index(PyNumber_Index(object));
    if (!index) return false;
    const unsigned long long value = PyLong_AsUnsignedLongLong(index.get());
    if (value == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return false;
    out = value;
    return true;
}

// Converts one bound parameter into its slot.
bool convert_param(const ParamSpec& param, PyObject* object, BoundArgs::Slot& slot,
                   std::vector<PyRef>& keep_alive) {
    slot.present = true;
    switch (param.kind) {
        case ParamKind::kText:
        case ParamKind::kOptionalText:
            return text_view(object, slot.text);
        case ParamKind::kBytes:
            return bytes_view(object, slot.text);
        case ParamKind::kTextMap:
            if (!PyDict_Check(object)) {
                raise_not_instance(object, "dict");
                return false;
            }
            slot.object = object;
            return true;
        case ParamKind::kTextSequence:
            return read_sequence(object, &text_view, slot.views, keep_alive);
        case ParamKind::kBytesSequence:
            return read_sequence(object, &bytes_view, slot.views, keep_alive);
        case ParamKind::kCount:
            return read_count(object, slot.count);
        case ParamKind::kAny:
            slot.object = object;
            return true;
    }
    return true;
}

}  // namespace

std::optional<std::string_view> BoundArgs::optional_text(size_t index) const {
    if (!slots_[index].present) return std::nullopt;
    return slots_[index].text;
}

const std::vector<std::string_view>* BoundArgs::views(size_t index) const {
    return slots_[index].present ? &slots_[index].views : nullptr;
}

void raise_not_instance(PyObject* object, const char* expected) {
    if (object == Py_None) {
        PyErr_Format(PyExc_TypeError, "'None' is not an instance of '%s'", expected);
        return;
    }
    const std::string type_name = type_name_of(object);
    PyErr_Format(PyExc_TypeError, "'%s' object is not an instance of '%s'", type_name.c_str(),
                 expected);
}

void raise_internal_fault(std::string_view message) {
    PyRef text(
        PyUnicode_DecodeUTF8(message.data(), static_cast<Py_ssize_t>(message.size()), "replace"));
    if (!text) {
        PyErr_Clear();
        PyErr_SetString(PyExc_BaseException, "internal error");
        return;
    }
    PyErr_SetObject(PyExc_BaseException, text.get());
}

bool text_view(PyObject* object, std::string_view& out) {
    if (!PyUnicode_Check(object)) {
        raise_not_instance(object, "str");
        return false;
    }
    Py_ssize_t size = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(object, &size);
    if (utf8 == nullptr) return false;
    out = std::string_view(utf8, static_cast<size_t>(size));
    return true;
}

bool bind_arguments(const FunctionSpec& spec, PyObject* const* args, Py_ssize_t nargs,
                    PyObject* kwnames, BoundArgs& out) {
    std::vector<PyObject*> objects;
    if (!bind_objects(spec, args, PyVectorcall_NARGS(nargs), kwnames, objects)) return false;
    out.slots_.assign(spec.params.size(), BoundArgs::Slot{});
    for (size_t i = 0; i < spec.params.size(); ++i) {
        const ParamSpec& param = spec.params[i];
        PyObject* object = objects[i];
        if (object == nullptr || (object == Py_None && none_means_absent(param))) continue;
        if (!convert_param(param, object, out.slots_[i], out.keep_alive_)) {
            add_processing_note(param.name);
            return false;
        }
    }
    return true;
}

bool read_text_map(PyObject* dict, TextMap& out) {
    PyRef iterator(PyObject_GetIter(dict));
    if (!iterator) return false;
    while (PyRef key{PyIter_Next(iterator.get())}) {
        std::string_view key_text;
        if (!text_view(key.get(), key_text)) return false;
        PyObject* value = nullptr;
        if (PyDict_GetItemRef(dict, key.get(), &value) < 0) return false;
        PyRef value_ref(value);
        if (!value_ref) {
            // The key vanished between iteration and lookup: the dict was changed under us.
            raise_internal_fault("dictionary keys changed during iteration");
            return false;
        }
        std::string_view value_text;
        if (!text_view(value_ref.get(), value_text)) return false;
        out.insert_or_assign(std::string(key_text), std::string(value_text));
    }
    if (PyErr_Occurred()) {
        // The dict iterator reports a concurrent change as RuntimeError; that is a fault of
        // the caller's threads, reported as the internal fault with the same text.
        if (PyErr_ExceptionMatches(PyExc_RuntimeError)) {
            PyRef raised(PyErr_GetRaisedException());
            PyRef text(PyObject_Str(raised.get()));
            std::string_view message = "dictionary changed size during iteration";
            if (text) text_view(text.get(), message);
            PyErr_Clear();
            raise_internal_fault(message);
        }
        return false;
    }
    return true;
}

}  // namespace zelkor::python
