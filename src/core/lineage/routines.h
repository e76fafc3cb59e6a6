// Lineage of the resources that carry SQL other than views: BigQuery routines, jobs, scheduled
// queries and SQL jobs (which run on behalf of a job node and may write a destination table),
// and dbt models (whose SQL is rendered to plain SQL first).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/ast/template.h"
#include "core/eval/literal_resolve.h"
#include "core/lineage/dbt.h"
#include "core/lineage/model.h"

namespace zelkor::core {

// True when the token as written equals the literal, or equals the literal's canonical form
// (so "gcp:bigquery/table:Table" matches "gcp:bigquery:Table").
bool resource_type_matches(std::string_view token, std::string_view literal);

// The registry entries for a type token, in registry order.
std::vector<SqlSource> sql_sources_for_type(const std::vector<SqlSource>& registry,
                                            std::string_view type);

// A `gcp:bigquery:Routine`: its routine node and the lineage of its definition body.
void add_routine_lineage(LineageBuilder& builder, const TemplateResource& resource,
                         std::string_view logical_name, const StaticScope& variables,
                         const std::optional<std::string>& source_file);

// What the SQL-source registry makes of a resource of any other type: a job node for each job,
// scheduled query or SQL job entry whose path is present, and a dbt model's table and query.
void add_registry_lineage(LineageBuilder& builder, const TemplateResource& resource,
                          std::string_view logical_name, const StaticScope& variables,
                          const DbtCollection& dbt);

}  // namespace zelkor::core
