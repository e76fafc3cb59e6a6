// export_dependency_graph: the static resource dependency graph of one stack of a project.
#include <Python.h>

#include <optional>
#include <string>
#include <utility>

#include "core/export/prepare.h"
#include "core/export/resource_graph.h"
#include "core/schema/store.h"
#include "python/convert.h"
#include "python/diagnostics.h"
#include "python/entries.h"
#include "python/jinja_context.h"
#include "python/result.h"

namespace zelkor::python {

namespace {

core::ExportRenderFacts export_render_facts(const TextMap& context) {
    JinjaContextSplit split = split_jinja_context(context);
    core::ExportRenderFacts facts;
    facts.stack_name = std::move(split.stack_name);
    facts.organization = std::move(split.organization);
    facts.cwd = std::move(split.cwd);
    facts.root_directory = std::move(split.root_directory);
    facts.config = std::move(split.config);
    facts.extra_variables = std::move(split.extra_variables);
    return facts;
}

// A store that cannot be read or parsed is left out without a message: the graph is then
// built from the type tokens as written.
std::optional<core::SchemaStore> optional_schema_store(std::optional<std::string_view> path) {
    if (!path) return std::nullopt;
    core::SchemaStoreResult loaded = core::load_schema_store(std::string(*path));
    if (!loaded.ok) return std::nullopt;
    return std::move(loaded.store);
}

}  // namespace

PyObject* export_dependency_graph_entry(const BoundArgs& args) {
    const std::string project_dir(args.text(0));
    std::optional<core::ExportRenderFacts> facts;
    if (PyObject* context_object = args.object(3)) {
        TextMap context;
        if (!read_text_map(context_object, context)) return nullptr;
        facts = export_render_facts(context);
    }
    core::PrepareExportResult prepared = core::prepare_export_project(
        project_dir, args.text(1), args.text(2), facts ? &*facts : nullptr);
    if (!prepared.ok) {
        raise_with_text(PyExc_ValueError, "", prepared.error);
        return nullptr;
    }

    const core::Template& template_ = prepared.prepared.loaded.template_;
    const std::optional<core::SchemaStore> schema = optional_schema_store(args.optional_text(4));
    const core::ExportContext& context = prepared.prepared.context;
    core::GraphExportOptions options;
    options.organization = context.organization;
    options.project = context.project;
    options.stack = context.stack;
    options.source_map = &prepared.prepared.loaded.source_map;
    options.schema = schema ? &*schema : nullptr;
    const core::ResourceGraphResult exported = core::export_resource_graph(template_, options);
    if (core::has_errors(exported.diagnostics)) {
        raise_with_text(PyExc_ValueError, "Failed to export dependency graph: ",
                        core::diagnostics_text(exported.diagnostics));
        return nullptr;
    }

    PyRef result = json_to_py(core::dependency_graph_to_json(exported.graph));
    if (!result ||
        !set_item(result.get(), "diagnostics", diagnostics_to_list(exported.diagnostics)))
        return nullptr;
    return result.release();
}

}  // namespace zelkor::python
