// export_sql_lineage: the SQL lineage graph of one stack of a project.
#include <Python.h>
#include <malloc.h>

#include <optional>
#include <string>

#include "core/lineage/export.h"
#include "python/diagnostics.h"
#include "python/entries.h"
#include "python/export_args.h"
#include "python/lineage_dicts.h"
#include "python/result.h"

namespace zelkor::python {

PyObject* export_sql_lineage_entry(const BoundArgs& args) {
    // One allowance for the whole call, grown by the project files as they are read.
    base::CallAllowance allowance;
    core::PrepareExportResult prepared;
    if (!prepare_export_from_args(args, allowance, prepared)) return nullptr;

    const std::optional<core::SchemaStore> schema = optional_schema_store(args.optional_text(4));
    std::optional<std::string> default_bq_project;
    if (const auto argument = args.optional_text(5)) default_bq_project = std::string(*argument);
    const core::LineageExportResult exported =
        core::export_lineage_graph(prepared.prepared, std::string(args.text(0)),
                                   schema ? &*schema : nullptr, default_bq_project, allowance);
    if (!exported.ok) {
        raise_with_text(PyExc_ValueError, "", exported.error);
        return nullptr;
    }

    // The SQL was parsed on parser threads, whose allocator arenas keep what the parser freed
    // mapped, tens of megabytes for a large query; handed back before the result is built, the
    // call's peak is the graph and its result instead of those and the parser's high-water mark.
    malloc_trim(0);
    PyRef result = lineage_graph_to_dict(exported.graph);
    if (!result ||
        !set_item(result.get(), "diagnostics", diagnostics_to_list(exported.diagnostics)))
        return nullptr;
    return result.release();
}

}  // namespace zelkor::python
