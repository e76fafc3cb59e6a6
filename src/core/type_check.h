// The type checker: a project's resources and invokes against a schema store, without running
// anything. Every finding is a warning; the caller classifies them.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/ast/expr.h"
#include "core/ast/template.h"
#include "core/diag.h"
#include "core/multi_file.h"
#include "core/schema/infer.h"
#include "core/schema/store.h"
#include "core/type_check_suggest.h"

namespace zelkor::core {

// The closing warning of a check whose findings outgrew their bounds.
inline constexpr std::string_view kTooManyFindingsMessage =
    "too many type-check findings; the rest are not reported";

// The state of one check: the findings so far and what the checks read (borrowed).
struct TypeCheckContext {
    TypeCheckContext(const SchemaStore& store, const SourceMap& source_map);

    // Appends a finding while the findings stay within their count and text bounds; the first
    // one past them is replaced by the closing warning, and the check then stops.
    void report(std::string message, std::string detail);
    bool full() const { return full_; }

    Diagnostics diagnostics;
    const SchemaStore& store;
    ResourceTypeMap resource_types;
    const SourceMap& source_map;
    SuggestionBudget suggestion_budget;
    // Per store type, the required inputs a resource of it can miss (see check_resources).
    std::unordered_map<const ResourceTypeInfo*, std::vector<std::string_view>> reportable_required;

private:
    size_t text_bytes_ = 0;
    bool full_ = false;
};

// Every resource of the template whose type the store knows: unknown property names, values
// whose inferred type does not fit, missing required inputs, and the invokes inside the values.
void check_resources(TypeCheckContext& context, const Template& template_);

// Checks every fn::invoke inside the expression, except those inside another invoke's
// arguments or a starlark input.
void walk_expression_for_invokes(TypeCheckContext& context, const Expr& expression);

// Arguments the function does not take, required arguments not given, an unknown return
// property; nothing when the store does not know the function.
void check_invoke(TypeCheckContext& context, const expr::Invoke& invoke);

// Resources, then the invokes of variables and outputs, of a loaded project.
Diagnostics type_check_template(const SchemaStore& store, const Template& template_,
                                const SourceMap& source_map);

// The whole check of a project directory. A project that fails to load gives its load
// diagnostics; without a store, or with one that fails to load, nothing is checked and the
// list is empty (load warnings are not returned); else the findings.
Diagnostics type_check_project(const std::string& project_dir,
                               const std::optional<std::string>& schema_path,
                               base::CallAllowance& allowance);

}  // namespace zelkor::core
