// Static reading of resource properties for the lineage producers: the expression at a dotted
// path, the text of the first of several paths, a table identity, one key of an object
// literal, and SQL text written inline or read with fn::readFile. A value counts only when the
// template states it; nothing is evaluated.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/ast/expr.h"
#include "core/ast/template.h"
#include "core/diag.h"
#include "core/eval/literal_resolve.h"
#include "core/lineage/model.h"

namespace zelkor::core {

// The expression at a dotted path ("view.query", "tags.0") of a map of properties, unevaluated;
// null for the single-expression form, a missing step, or a step into anything but a list (by
// decimal index) or an object (by string key).
const Expr* property_at_path(const ResourceProperties& properties, std::string_view path);

// The static text of the first path that has one; present values that do not resolve are
// passed over.
std::optional<std::string> first_static_string(const TemplateResource& resource,
                                               const StaticScope& variables,
                                               std::initializer_list<std::string_view> paths);

// A resource's table identity, or none: `too_long` when a part is longer than the lineage ids
// embed (a warning naming the resource has said so), else a part is not static or not valid.
struct ResourceTableRef {
    std::optional<BigQueryTableRef> ref;
    bool too_long = false;
};

// The table identity from `project`/`gcpProject` (else the builder's default project),
// `datasetId`/`dataset` and the first of `table_paths` that resolves. `what` and `logical_name`
// name the resource in the warning about a name too long.
ResourceTableRef table_ref_of_resource(const TemplateResource& resource,
                                       const StaticScope& variables, LineageBuilder& builder,
                                       std::initializer_list<std::string_view> table_paths,
                                       std::string_view what, std::string_view logical_name);

// The static text of the first entry whose key is the string `key`; later entries with the same
// key are not tried.
std::optional<std::string> object_field_string(const std::vector<expr::ObjectEntry>& entries,
                                               const StaticScope& variables, std::string_view key);

struct ResolvedSql {
    std::string text;
    SqlProvenance provenance = SqlProvenance::Inline;
};

// SQL (or schema) text: the static text of the expression, or the contents of a file that an
// fn::readFile written directly as the value names, confined to the project directory. When
// there is none, a warning under `label` says why (except for an fn::readFile whose path does
// not resolve, which is silent). Every text is paid for from `text_bytes_left`, the export's
// budget; once a text does not fit, the budget is spent and no further text is given.
std::optional<ResolvedSql> resolve_sql_text(const Expr& expression, const StaticScope& variables,
                                            std::string_view project_dir, std::string_view label,
                                            LineageWarnings& diagnostics, size_t& text_bytes_left);

// Takes `size` bytes from the export's text budget; false, with the budget spent, when they do
// not fit.
bool pay_lineage_text(size_t& text_bytes_left, size_t size);

// The detail of the warnings about a text that the budget no longer covers.
std::string lineage_text_budget_detail();

}  // namespace zelkor::core
