// export_dependency_graph: the static resource dependency graph of one stack of a project.
#include <Python.h>

#include <optional>

#include "core/export/resource_graph.h"
#include "python/diagnostics.h"
#include "python/entries.h"
#include "python/export_args.h"
#include "python/graph_dicts.h"
#include "python/result.h"

namespace zelkor::python {

PyObject* export_dependency_graph_entry(const BoundArgs& args) {
    // One allowance for the whole call, grown by the project files as they are read.
    base::CallAllowance allowance;
    core::PrepareExportResult prepared;
    if (!prepare_export_from_args(args, allowance, prepared)) return nullptr;

    // Argument 4 is the optional schema path; a store that fails to load gives nullopt without any
    // message. The export then runs without a schema. `schema` must outlive the export, because
    // options.schema points into it.
    const std::optional<core::SchemaStore> schema = optional_schema_store(args.optional_text(4));
    const core::ExportContext& context = prepared.prepared.context;
    core::GraphExportOptions options;
    options.organization = context.organization;
    options.project = context.project;
    options.stack = context.stack;
    // Points into `prepared`, which stays alive until export_resource_graph returns.
    options.source_map = &prepared.prepared.loaded.source_map;
    options.schema = schema ? &*schema : nullptr;
    // The same allowance that the preparation already drew from, so the whole call shares one
    // budget.
    options.allowance = &allowance;
    const core::ResourceGraphResult exported =
        core::export_resource_graph(prepared.prepared.loaded.template_, options);
    // Any error among the diagnostics raises ValueError carrying the text of all of them. Warnings
    // alone still return the graph, with the warnings listed under "diagnostics".
    if (core::has_errors(exported.diagnostics)) {
        raise_with_text(PyExc_ValueError, "Failed to export dependency graph: ",
                        core::diagnostics_text(exported.diagnostics));
        return nullptr;
    }

    PyRef result = dependency_graph_to_dict(exported.graph);
    // If building the graph dict or adding its diagnostics fails, nullptr is returned with the
    // Python error left set, and the partly built dict is not handed out.
    if (!result ||
        !set_item(result.get(), "diagnostics", diagnostics_to_list(exported.diagnostics)))
        return nullptr;
    return result.release();
}

}  // namespace zelkor::python
