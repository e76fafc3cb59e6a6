// The execution plan of a project: the project loaded (rendered when the caller gave a render
// context), its evaluation graph checked, and its config entries, variables and resources
// picked out in dependency order with their levels. Nothing is evaluated here; the caller gets
// the expression trees and runs the project itself.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "core/ast/template.h"
#include "core/diag.h"
#include "core/eval/graph.h"
#include "core/multi_file.h"

namespace zelkor::core {

// The render facts a caller hands over, its defaults already applied (the working and root
// directories default to the project directory). The project name and the provider-templated
// packages are not among them: the plan learns both from the project's own files.
struct PlanRenderContext {
    std::string stack_name;
    std::string cwd;
    std::string organization;
    std::string root_directory;
    std::unordered_map<std::string, std::string> config;  // "config." prefixes already removed
    std::unordered_map<std::string, std::string> extra_variables;
};

// A project that loaded without errors and whose graph has none.
struct PreparedPlan {
    LoadedProject project;  // its diagnostics have moved into `diagnostics`
    OwnedEvalGraph graph;   // its diagnostics have moved into `diagnostics`
    // The graph's levels, level 0 first, each level's names in byte order.
    std::vector<std::vector<std::string>> levels;
    // The merged template's name, or "unknown".
    std::string project_name;
    // The project's diagnostics, then the graph's; all are warnings.
    Diagnostics diagnostics;
};

struct PreparePlanResult {
    bool ok = false;
    PreparedPlan plan;  // when ok
    // When not ok: the whole message, beginning with the step that failed ("Failed to discover
    // project files: ", "Failed to read main file: ", "Failed to load project: " or "DAG
    // validation failed: ").
    std::string error;
};

// Loads and checks the project in `project_dir`. Files are rendered only when `render` is
// given (an empty context still renders).
// Loading and rendering draw from `allowance`, the call's.
PreparePlanResult prepare_execution_plan(const std::string& project_dir,
                                         const PlanRenderContext* render,
                                         base::CallAllowance& allowance);

// One node of the plan: the declaration that holds the name, borrowed from the plan's template.
struct PlanNode {
    std::string_view name;
    size_t level = 0;
    std::variant<const ConfigParameter*, const Expr*, const TemplateResource*> declaration;
};

// The nodes in the graph's order (dependencies first). The reserved node is left out; a name is
// looked up among the config entries first, then the variables, then the resources, so a
// variable that shares a config key's name gives no node of its own.
std::vector<PlanNode> plan_nodes(const PreparedPlan& plan);

}  // namespace zelkor::core
