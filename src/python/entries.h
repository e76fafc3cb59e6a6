// The bodies of the module functions. Each takes its converted arguments (in the order of its
// signature) and returns a new reference, or null with a Python exception set. A C++ exception
// that escapes a body becomes the internal fault (see lib.cpp).
#pragma once

#include <Python.h>

#include "python/args.h"

namespace zelkor::python {

using EntryBody = PyObject* (*)(const BoundArgs& args);

PyObject* parse_template_entry(const BoundArgs& args);
PyObject* load_project_entry(const BoundArgs& args);
PyObject* discover_project_files_entry(const BoundArgs& args);
PyObject* has_jinja_blocks_entry(const BoundArgs& args);
PyObject* strip_jinja_blocks_entry(const BoundArgs& args);
PyObject* validate_jinja_entry(const BoundArgs& args);
PyObject* preprocess_jinja_entry(const BoundArgs& args);
PyObject* evaluate_builtin_entry(const BoundArgs& args);
PyObject* evaluate_str_invoke_entry(const BoundArgs& args);
PyObject* index_checkpoint_entry(const BoundArgs& args);
PyObject* index_checkpoints_entry(const BoundArgs& args);
PyObject* create_execution_plan_entry(const BoundArgs& args);
PyObject* export_dependency_graph_entry(const BoundArgs& args);
PyObject* export_sql_lineage_entry(const BoundArgs& args);
PyObject* validate_and_classify_entry(const BoundArgs& args);
PyObject* type_check_project_entry(const BoundArgs& args);
PyObject* complete_properties_entry(const BoundArgs& args);
PyObject* get_resource_schema_entry(const BoundArgs& args);

}  // namespace zelkor::python
