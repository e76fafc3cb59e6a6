// The SQL lineage export of one stack: the dependency graph is built first (its URNs link lineage
// nodes to the resources that declare them), then the template and its component bodies are
// walked for BigQuery, dbt and declared-lineage resources, and the graph is serialised.
#pragma once

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/keyed_hash.h"
#include "core/ast/template.h"
#include "core/diag.h"
#include "core/export/prepare.h"
#include "core/lineage/model.h"
#include "core/schema/store.h"

namespace zelkor::core {

struct LineageExportResult {
    bool ok = false;
    // When not ok: the whole error text, "Failed to export dependency graph: " and the
    // diagnostics of the dependency graph.
    std::string error;
    LineageGraph graph;
    Diagnostics diagnostics;  // the lineage warnings only
};

// Everything after the project's preparation. `schema` may be null; `default_bq_project` is the
// caller's argument (an empty text is a default project too).
// Everything the export does draws from `allowance`, the call's.
LineageExportResult export_lineage_graph(const PreparedExportProject& prepared,
                                         const std::string& project_dir, const SchemaStore* schema,
                                         const std::optional<std::string>& default_bq_project,
                                         base::CallAllowance& allowance);

// The argument when given; else the static text of the first "gcp:project" config entry's value
// (or, without a value, its default).
std::optional<std::string> default_bq_project_of(
    const Template& template_, const std::optional<std::string>& default_bq_project,
    base::CallAllowance* allowance = nullptr);

// The components being expanded around a body (innermost last), how many instances and
// component resources the walk has expanded so far, and the component each type token names
// (built on first use).
struct ComponentExpansion {
    std::vector<std::string> stack;
    size_t instances = 0;
    size_t resources = 0;
    size_t variables = 0;  // of the expanded bodies, once per instance
    std::optional<std::unordered_map<std::string, const TemplateComponent*, base::KeyedTextHash,
                                     std::equal_to<>>>
        by_type;
};

// Adds the lineage of one template body: its resources, its dbt models, its declared lineage
// outputs, then the bodies of the component instances among its resources.
void walk_lineage_template(LineageBuilder& builder, const Template& template_,
                           const std::vector<TemplateResource>& resources,
                           const std::vector<NamedExpr>& variables,
                           const std::vector<NamedExpr>& outputs,
                           const std::optional<std::string>& prefix, ComponentExpansion& expansion);

}  // namespace zelkor::core
