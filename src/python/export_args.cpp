/*
 * Turns the bound arguments of a graph export into a prepared project. When a context mapping is
 * given as argument 3, it is read as text, split into its Jinja facts and passed as render facts,
 * together with the directory, stack and organization texts, to the project preparation. A failed
 * preparation raises ValueError. The schema helper loads its store separately, and any load
 * failure gives an empty optional.
 */
#include "python/export_args.h"

#include <string>
#include <utility>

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

}  // namespace

bool prepare_export_from_args(const BoundArgs& args, base::CallAllowance& allowance,
                              core::PrepareExportResult& out) {
    std::optional<core::ExportRenderFacts> facts;
    // Without argument 3, null facts are passed, and preparation goes on without render facts.
    if (PyObject* context_object = args.object(3)) {
        TextMap context;
        // A non-str in the context leaves read_text_map's exception set.
        if (!read_text_map(context_object, context)) return false;
        facts = export_render_facts(context);
    }
    out = core::prepare_export_project(std::string(args.text(0)), args.text(1), args.text(2),
                                       facts ? &*facts : nullptr, allowance);
    if (!out.ok) {
        // The empty prefix makes the raised message exactly the preparation's error text.
        raise_with_text(PyExc_ValueError, "", out.error);
        return false;
    }
    return true;
}

std::optional<core::SchemaStore> optional_schema_store(std::optional<std::string_view> path) {
    if (!path) return std::nullopt;
    core::SchemaStoreResult loaded = core::load_schema_store(std::string(*path));
    // A failed load is not reported; the caller simply gets no store.
    if (!loaded.ok) return std::nullopt;
    return std::move(loaded.store);
}

}  // namespace zelkor::python
