// Conversions of values between Python objects and the system's evaluated values. They run on
// the calling thread with the interpreter lock held; their exceptions are raised by the calling
// function unchanged (no argument note: they run in the function bodies).
#pragma once

#include <Python.h>

#include "base/json_tree.h"
#include "core/eval/value.h"
#include "core/limits.h"
#include "python/py_ref.h"

namespace zelkor::python {

// Converts any Python object: None, bool, int (signed 64-bit range, then the nearest double),
// float, str, list and dict (str keys) become the matching variants; anything else becomes the
// String of its str(). Returns false with the exception set: the interpreter's OverflowError or
// UnicodeEncodeError, TypeError for a non-str dict key, RecursionError past the nesting limit
// (a list that contains itself), MemoryError past the size budget below, or the exception of a
// failing str().
bool py_to_value(PyObject* object, core::Value& out);

// What conversions may still build: every object converted counts as one value, and the bytes
// of every text (dict keys and str() results included) count against the text budget. Going
// past either raises MemoryError. One budget may be shared by several conversions.
struct ConversionBudget {
    size_t values = core::kMaxValueNodes;
    size_t text_bytes = core::kMaxValueTextBytes;
    bool exceeded = false;  // a conversion went past it: its MemoryError is about the value
};

// As py_to_value, spending from a budget the caller shares between conversions.
bool py_to_value(PyObject* object, core::Value& out, ConversionBudget& budget);

// Converts a value into new Python objects: whole numbers below 2^63 in magnitude become int,
// other numbers float; a Secret becomes {"__secret": True, "value": ...}; Resource, Asset,
// Archive and Unknown become None. Null with the exception set on failure.
PyRef value_to_py(const core::Value& value);

// A number as Python shows the system's numbers: whole numbers below 2^63 in magnitude (so
// -0.0 too) become int, everything else, NaN and the infinities included, float.
PyRef number_to_py(double number);

// Converts a JSON value tree into new Python objects: integers exactly (the whole unsigned
// 64-bit range), floats, str, lists, and dicts whose keys come in the tree's byte order; equal
// keys anywhere in the tree are one str object. Null with the exception set on failure.
PyRef json_to_py(const base::JsonValue& value);

}  // namespace zelkor::python
