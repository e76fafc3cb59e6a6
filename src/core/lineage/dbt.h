// dbt models in a template: the projects, macros and models of one template body, and the
// static rendering of a model's SQL to plain SQL. Rendering runs no Jinja engine: block-tag
// lines are dropped and the few expression forms that models use (`this`, `ref`, `source`,
// `config` and calls of declared macros) are substituted; every other expression becomes NULL
// with a warning.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/ast/template.h"
#include "core/diag.h"
#include "core/eval/literal_resolve.h"
#include "core/lineage/model.h"

namespace zelkor::core {

struct DbtSource {
    std::string dataset;
    // The declared table names. Only membership is asked (is a source() table declared?), so
    // they are kept searchable rather than in declaration order.
    std::set<std::string, std::less<>> tables;
};

struct DbtProject {
    std::optional<std::string> project;  // the BigQuery project
    std::optional<std::string> dataset;
    std::map<std::string, DbtSource, std::less<>> sources;
};

struct DbtMacro {
    std::string sql;                // without its Jinja comments
    std::vector<std::string> args;  // parameter names, in order
};

// Ref or macro name to the mapping key of the resource it names.
using DbtReferenceMap = std::map<std::string, std::string, std::less<>>;

struct DbtModel {
    std::optional<BigQueryTableRef> table;  // where the model builds
    // The key of the project that gives the context: a reference to it, or the body's only
    // project. Absent for an inline context.
    std::optional<std::string> project;
    DbtReferenceMap model_refs;
    DbtReferenceMap macros;
};

// The dbt resources of one template body, each keyed by its mapping key; a later resource with
// the same key replaces the earlier one.
struct DbtCollection {
    std::map<std::string, DbtProject, std::less<>> projects;
    std::map<std::string, DbtMacro, std::less<>> macros;
    std::map<std::string, DbtModel, std::less<>> models;
    // (project name, table name) -> the table of the first model in key order that builds it:
    // where a ref without a modelRefs entry lands. Filled by collect_dbt_resources.
    std::map<std::pair<std::optional<std::string>, std::string>, BigQueryTableRef> sibling_tables;
};

enum class DbtKind { Project, Macro, Model };

// True when the token is "vexa:dbt:{kind}" as written or in that literal's canonical form.
bool is_dbt_resource_type(std::string_view token, DbtKind kind);

// The entries of an object-literal property whose value is a `${...}` reference: key -> the
// first step of the reference. Anything else gives an empty map.
DbtReferenceMap object_map_property(const TemplateResource& resource, std::string_view property);

// Collects projects and macros first, then models (which need to know every project).
DbtCollection collect_dbt_resources(const std::vector<TemplateResource>& resources,
                                    const StaticScope& variables, LineageWarnings& diagnostics);

// "p.d.t", as written inside a backquoted name.
std::string format_table_name(const BigQueryTableRef& ref);

// A backquote, "p.d.t", a backquote.
std::string format_table_ref(const BigQueryTableRef& ref);

// The plain SQL of a model's text. `label` ("{resource}.{property path}") starts every warning.
// Every pass pays for the text it builds from `rendered_bytes_left`, the export's budget, and
// every expression, built byte and macro substitution from `allowance`, the call's; once either
// cannot pay, the remaining expressions are replaced by NULL with one warning.
std::string render_dbt_sql(const DbtCollection& collection, const DbtModel& model,
                           std::string_view sql, std::string_view label,
                           LineageWarnings& diagnostics, size_t& rendered_bytes_left,
                           base::CallAllowance& allowance);

}  // namespace zelkor::core
