// SQL text into lineage edges. Scripts (routine bodies, jobs, scheduled queries, SQL jobs) give
// table-level edges on behalf of an owner node; single queries (views, materialized views, dbt
// models) give table- and column-level edges from their target table. What the parser cannot
// handle is scanned textually and marked heuristic.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/ast/expr.h"
#include "core/eval/literal_resolve.h"
#include "core/lineage/model.h"

namespace zelkor::core {

void analyze_sql_script(LineageBuilder& builder, std::string_view sql, std::string_view owner_id,
                        const std::optional<std::string>& default_project,
                        const std::optional<std::string>& default_dataset, SqlRole role,
                        std::optional<SqlProvenance> provenance, std::string_view label);

void analyze_query_columns(LineageBuilder& builder, std::string_view sql,
                           const BigQueryTableRef& target, SqlRole role,
                           std::optional<SqlProvenance> provenance, std::string_view label);

// Resolves a resource's SQL property (inline or fn::readFile) and analyses it as a query whose
// output is `target`; warnings carry the label "{logical name}.{property path}".
void analyze_query_property(LineageBuilder& builder, const Expr& expression,
                            const StaticScope& variables, const BigQueryTableRef& target,
                            SqlRole role, std::string_view logical_name,
                            std::string_view property_path);

// The targets of the derives_from edges whose source is `id`, in edge order.
std::vector<std::string> derives_from_targets(const LineageBuilder& builder, std::string_view id);

}  // namespace zelkor::core
