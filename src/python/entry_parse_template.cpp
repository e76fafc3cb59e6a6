// parse_template: one template text to its summary dict.
#include <string>
#include <utility>
#include <vector>

#include "core/ast/parse.h"
#include "python/diagnostics.h"
#include "python/entries.h"
#include "python/py_ref.h"
#include "python/result.h"

namespace zelkor::python {
namespace {

// The names of a list of records, in order.
template <class Record, class NameOf>
PyRef name_list(const std::vector<Record>& records, NameOf name_of) {
    // Each name becomes a Python str, in record order; if any conversion fails, list_of's result
    // carries that failure.
    return list_of(records, [&](const Record& record) { return text_object(name_of(record)); });
}

PyRef template_summary(const core::ParseResult& result) {
    const core::Template& parsed = result.template_;
    // Both accessors return references, so the names are not copied before they are converted.
    auto named = [](const core::NamedExpr& entry) -> const std::string& { return entry.name; };
    auto logical = [](const core::TemplateResource& resource) -> const std::string& {
        return resource.logical_name;
    };
    PyRef dict(PyDict_New());
    if (!dict) {
        // An empty PyRef from PyDict_New carries its MemoryError back to the caller.
        return dict;
    }
    PyObject* d = dict.get();
    // The && chain stops at the first set_item that fails, so no later keys are added after an
    // error.
    const bool built = set_item(d, "name", optional_text_object(parsed.name)) &&
                       set_item(d, "description", optional_text_object(parsed.description)) &&
                       set_item(d, "resource_count", count_object(parsed.resources.size())) &&
                       set_item(d, "variable_count", count_object(parsed.variables.size())) &&
                       set_item(d, "output_count", count_object(parsed.outputs.size())) &&
                       set_item(d, "config_count", count_object(parsed.config.size())) &&
                       set_item(d, "component_count", count_object(parsed.components.size())) &&
                       set_item(d, "resource_names", name_list(parsed.resources, logical)) &&
                       set_item(d, "variable_names", name_list(parsed.variables, named)) &&
                       set_item(d, "output_names", name_list(parsed.outputs, named)) &&
                       set_item(d, "diagnostics", diagnostics_to_list(result.diagnostics)) &&
                       set_item(d, "has_errors", bool_object(core::has_errors(result.diagnostics)));
    // On failure an empty PyRef is returned, the dict is dropped, and the Python error stays set.
    return built ? std::move(dict) : PyRef();
}

}  // namespace

PyObject* parse_template_entry(const BoundArgs& args) {
    // The call's input is its one text.
    base::CallAllowance allowance;
    // The allowance is sized to the single input text before parsing draws from it.
    allowance.add_input(args.text(0).size());
    const core::ParseResult result = core::parse_template_source(args.text(0), allowance);
    // Parse errors do not raise; they appear under "diagnostics" and "has_errors". A failed dict
    // build releases null with the error set.
    return template_summary(result).release();
}

}  // namespace zelkor::python
