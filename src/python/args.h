// The argument binder: every module function reads its arguments through here, so binding
// errors, conversion refusals and their "while processing" notes are the same everywhere.
#pragma once

#include <Python.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "python/py_ref.h"

namespace zelkor::python {

// How a parameter is accepted and converted.
enum class ParamKind {
    kText,           // str -> UTF-8 view; absent means ""; None refused
    kOptionalText,   // None/absent -> nothing, else as kText
    kBytes,          // bytes (subclasses too) -> read-only view, no copy
    kTextMap,        // dict (subclasses too); entries are read by the body (read_text_map);
                     // None/absent -> nothing when optional
    kTextSequence,   // any sequence but str -> list of UTF-8 views; None/absent -> nothing
                     // when optional
    kBytesSequence,  // as kTextSequence, items as kBytes
    kCount,          // int or __index__ -> unsigned 64-bit; absent means 0
    kAny,            // any object, converted by the body
};

struct ParamSpec {
    const char* name;
    ParamKind kind;
    bool required;
};

// One module function: its name, its parameters in order, and its docstring (which begins
// with the text-signature line).
struct FunctionSpec {
    const char* name;
    std::span<const ParamSpec> params;
    const char* doc;
};

// The converted arguments of one call. Views borrow from Python objects that this record
// keeps alive (the call's own arguments, and every item read from a sequence).
class BoundArgs {
public:
    // kText: the text ("" when absent).
    std::string_view text(size_t index) const { return slots_[index].text; }
    // kOptionalText: the text, or nothing for None/absent.
    std::optional<std::string_view> optional_text(size_t index) const;
    // kBytes: a view of the object's bytes.
    std::string_view bytes(size_t index) const { return slots_[index].text; }
    // kTextSequence / kBytesSequence: the items, or nothing for None/absent (optional only).
    const std::vector<std::string_view>* views(size_t index) const;
    // kCount: the count (0 when absent).
    uint64_t count(size_t index) const { return slots_[index].count; }
    // kTextMap / kAny: the object (borrowed; null when absent or None).
    PyObject* object(size_t index) const { return slots_[index].object; }

    // Used by the binder.
    struct Slot {
        bool present = false;
        std::string_view text;
        std::vector<std::string_view> views;
        uint64_t count = 0;
        PyObject* object = nullptr;
    };
    std::vector<Slot> slots_;
    std::vector<PyRef> keep_alive_;
};

// Binds positional and keyword arguments (vectorcall form) to `spec` and converts them in
// parameter order. On failure sets the Python exception (with the "while processing '...'"
// note for conversion failures) and returns false.
bool bind_arguments(const FunctionSpec& spec, PyObject* const* args, Py_ssize_t nargs,
                    PyObject* kwnames, BoundArgs& out);

// A map from text to text, as the text-map parameters convert to.
using TextMap = std::unordered_map<std::string, std::string>;

// Reads the entries of a dict into `out` (order is lost). A key or value that is not a str
// raises the text-kind TypeError, without a note. Returns false with the exception set.
bool read_text_map(PyObject* dict, TextMap& out);

// The text conversion used for every text parameter and text item: returns false with the
// exception set ("'T' object is not an instance of 'str'", or the UnicodeEncodeError).
bool text_view(PyObject* object, std::string_view& out);

// Sets the TypeError "'T' object is not an instance of 'EXPECTED'" (or "'None' is not ...").
void raise_not_instance(PyObject* object, const char* expected);

// Raises the module's internal fault: an exception derived from BaseException but not from
// Exception, so that ordinary `except Exception` handlers do not swallow a broken invariant.
void raise_internal_fault(std::string_view message);

}  // namespace zelkor::python
