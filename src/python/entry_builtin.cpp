// evaluate_builtin and evaluate_str_invoke: single calls evaluated in process for a caller that
// walks the expression trees of an execution plan.
#include <string>

#include "core/eval/builtins.h"
#include "core/eval/native_str.h"
#include "core/packages.h"
#include "python/args.h"
#include "python/convert.h"
#include "python/entries.h"

namespace zelkor::python {

namespace {

// The message may hold any text of the caller's (a Base64 input with NUL bytes, say), so it is
// built with its length rather than as a C string.
void raise_value_error(const std::string& message) {
    PyRef text(
        PyUnicode_DecodeUTF8(message.data(), static_cast<Py_ssize_t>(message.size()), "replace"));
    if (!text) return;
    PyErr_SetObject(PyExc_ValueError, text.get());
}

// Whether a failed conversion says only that the entry is of the wrong kind (a key that is
// not a str, a value that has no text form or no number, a value past the conversion budget),
// so that leaving the entry out gives the answer the call would give without it. Running out
// of memory, and whatever is not an Exception (the internal fault, an interrupt), says nothing
// about the entry: dropping it would turn a failed call into the claim that the function cannot
// be answered.
bool is_wrong_kind_error(const ConversionBudget& budget) {
    if (budget.exceeded) return true;
    return PyErr_ExceptionMatches(PyExc_Exception) && !PyErr_ExceptionMatches(PyExc_MemoryError);
}

// The argument map of a str call: entries whose key is not a str, or whose value does not
// convert, are left out and their exceptions dropped. All values share one conversion budget,
// so a dict of many entries that share one large object cannot multiply it.
bool read_str_arguments(PyObject* dict, core::StrArguments& out) {
    ConversionBudget budget;
    PyRef iterator(PyDict_Type.tp_iter(dict));
    if (!iterator) return false;
    while (PyRef key{PyIter_Next(iterator.get())}) {
        PyObject* value = nullptr;
        const int found = PyDict_GetItemRef(dict, key.get(), &value);
        PyRef value_ref(value);
        std::string_view key_text;
        core::Value converted;
        if (found == 0) continue;  // removed by a __str__ of an earlier value
        budget.exceeded = false;
        if (found < 0 || !text_view(key.get(), key_text) ||
            !py_to_value(value_ref.get(), converted, budget)) {
            if (!is_wrong_kind_error(budget)) return false;
            PyErr_Clear();
            continue;
        }
        out.insert_or_assign(std::string(key_text), std::move(converted));
    }
    if (!PyErr_Occurred()) return true;
    // The walk itself failed: the dict was changed under it.
    PyRef raised(PyErr_GetRaisedException());
    PyRef text(PyObject_Str(raised.get()));
    std::string_view message = "dictionary changed size during iteration";
    if (!text || !text_view(text.get(), message)) PyErr_Clear();
    raise_internal_fault(message);
    return false;
}

}  // namespace

PyObject* evaluate_builtin_entry(const BoundArgs& args) {
    PyObject* argument = args.object(1);
    core::Value value;
    if (!py_to_value(argument != nullptr ? argument : Py_None, value)) return nullptr;
    const core::BuiltinEvaluation outcome = core::evaluate_builtin(args.text(0), value);
    if (!outcome.value) {
        raise_value_error(outcome.error);
        return nullptr;
    }
    return value_to_py(*outcome.value).release();
}

PyObject* evaluate_str_invoke_entry(const BoundArgs& args) {
    PyObject* argument = args.object(1);
    if (argument == nullptr || !PyDict_Check(argument)) {
        raise_value_error("evaluate_str_invoke expects a dict of arguments");
        return nullptr;
    }
    core::StrArguments arguments;
    if (!read_str_arguments(argument, arguments)) return nullptr;
    const std::string token = core::canonicalize_function_token(args.text(0));
    // The call's input is its arguments: their texts size the allowance.
    base::CallAllowance allowance;
    for (const auto& [name, value] : arguments) {
        if (value.is(core::ValueKind::String)) allowance.add_input(value.as_string().size());
    }
    const auto answer = core::invoke_native_str(token, arguments, allowance);
    if (!answer) Py_RETURN_NONE;
    PyRef dict(PyDict_New());
    if (!dict) return nullptr;
    for (const auto& [key, value] : *answer) {
        PyRef converted = value_to_py(value);
        if (!converted || PyDict_SetItemString(dict.get(), key.c_str(), converted.get()) < 0) {
            return nullptr;
        }
    }
    return dict.release();
}

}  // namespace zelkor::python
