// The Python form of expression trees and of the resource pieces exported with them. A caller
// that runs a project itself evaluates these dicts, dispatching on their "t" key, and calls back
// for single builtins; so every key and tag here is part of the module's interface.
//
// Every builder returns a new reference, or null with the Python exception set; partly built
// objects are released on failure. All run with the interpreter lock held.
#pragma once

#include <Python.h>

#include <string_view>
#include <vector>

#include "core/ast/expr.h"
#include "core/ast/template.h"
#include "python/py_ref.h"

namespace zelkor::python {

// {"t": <kind's tag>, ...}: the tree as nested dicts and lists, keys in a fixed order per kind.
PyRef expr_to_dict(const core::Expr& expression);

// The invoke form: "t", "tok" (the canonical type-token form), "args", "ret", "opts".
PyRef invoke_to_dict(const core::expr::Invoke& invoke);

// {"t": "name" | "str_sub" | "int_sub", "v": ...}
PyRef accessor_to_dict(const core::PropertyAccessor& accessor);

// One expression dict for the single form; a list of {"k", "v"} in document order for the map.
PyRef properties_to_py(const core::ResourceProperties& properties);

// The options that are present, in a fixed order whatever the template's order.
PyRef options_to_dict(const core::ResourceOptions& options);

// A list of {key_name: name, value_name: expression dict}, one per entry, in order; the plan's
// outputs use "name"/"value", a resource's get state "k"/"v".
PyRef named_exprs_to_list(const std::vector<core::NamedExpr>& entries, const char* key_name,
                          const char* value_name);

}  // namespace zelkor::python
