// export_sql_lineage: the SQL lineage graph of one stack of a project.
#include <Python.h>

#include <optional>
#include <string>
#include <utility>

#include "core/export/prepare.h"
#include "core/lineage/export.h"
#include "core/schema/store.h"
#include "python/convert.h"
#include "python/diagnostics.h"
#include "python/entries.h"
#include "python/jinja_context.h"
#include "python/result.h"

namespace zelkor::python {

namespace {

core::ExportRenderFacts lineage_render_facts(const TextMap& context) {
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

// A store that cannot be loaded is left out without a message.
std::optional<core::SchemaStore> lineage_schema_store(std::optional<std::string_view> path) {
    if (!path) return std::nullopt;
    core::SchemaStoreResult loaded = core::load_schema_store(std::string(*path));
    if (!loaded.ok) return std::nullopt;
    return std::move(loaded.store);
}

}  // namespace

PyObject* export_sql_lineage_entry(const BoundArgs& args) {
    const std::string project_dir(args.text(0));
    std::optional<core::ExportRenderFacts> facts;
    if (PyObject* context_object = args.object(3)) {
        TextMap context;
        if (!read_text_map(context_object, context)) return nullptr;
        facts = lineage_render_facts(context);
    }
    const core::PrepareExportResult prepared = core::prepare_export_project(
        project_dir, args.text(1), args.text(2), facts ? &*facts : nullptr);
    if (!prepared.ok) {
        raise_with_text(PyExc_ValueError, "", prepared.error);
        return nullptr;
    }

    const std::optional<core::SchemaStore> schema = lineage_schema_store(args.optional_text(4));
    std::optional<std::string> default_bq_project;
    if (const auto argument = args.optional_text(5)) default_bq_project = std::string(*argument);
    const core::LineageExportResult exported = core::export_lineage_graph(
        prepared.prepared, project_dir, schema ? &*schema : nullptr, default_bq_project);
    if (!exported.ok) {
        raise_with_text(PyExc_ValueError, "", exported.error);
        return nullptr;
    }

    PyRef result = json_to_py(core::lineage_graph_to_json(exported.graph));
    if (!result ||
        !set_item(result.get(), "diagnostics", diagnostics_to_list(exported.diagnostics)))
        return nullptr;
    return result.release();
}

}  // namespace zelkor::python
