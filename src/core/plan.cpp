/*
 * Builds a project's execution plan: it discovers and reads the main file, optionally sets up a
 * file renderer, loads the multi-file project through it, then builds and checks the evaluation
 * graph. Each failing step returns early with a prefixed message and no plan. On success the plan
 * owns the loaded project and the graph, with both sets of diagnostics merged and the graph's
 * levels copied into strings. plan_nodes then reads a finished plan and returns nodes whose names
 * and declarations point into that plan, so the nodes must not outlive it.
 */
#include "core/plan.h"

#include <optional>
#include <utility>

#include "base/files.h"
#include "base/keyed_hash.h"
#include "core/ast/parse.h"
#include "core/jinja/block_lines.h"
#include "core/jinja/file_renderer.h"
#include "core/jinja/preprocess.h"
#include "core/jinja/provider_packages.h"

namespace zelkor::core {

namespace {

// Used both for the name the templates see while rendering and for the plan's own project name.
constexpr std::string_view kUnknownProjectName = "unknown";

std::string name_or_unknown(const Template& template_) {
    return template_.name ? *template_.name : std::string(kUnknownProjectName);
}

// The project name the templates see while they render: read from the main file before any
// rendering, with its whole-line block tags removed so that a Jinja template still parses. Read
// once per call, so it reads within an allowance of its own: drawn from the call's, the main
// file's aliases would be paid twice, and a file that load_project takes would fail here.
std::string project_name_for_rendering(std::string_view main_text) {
    // Only the parsed template's name is used; the parse's diagnostics are dropped, so a main file
    // that fails to parse here still renders as "unknown".
    const ParseResult parsed = parse_template_source(strip_jinja_block_lines(main_text));
    return name_or_unknown(parsed.template_);
}

PreprocessOptions render_options(const std::string& project_dir, const PlanRenderContext& render,
                                 std::string project_name, ProviderTemplatedPackages packages) {
    PreprocessOptions options;
    options.project_name = std::move(project_name);
    options.stack_name = render.stack_name;
    options.cwd = render.cwd;
    options.organization = render.organization;
    options.root_directory = render.root_directory;
    options.config = render.config;
    options.project_dir = project_dir;
    options.provider_templated_packages = std::move(packages);
    options.extra_variables = render.extra_variables;
    return options;
}

// The result's ok flag stays false, so the caller reads only the error.
PreparePlanResult failure(std::string_view prefix, std::string_view detail) {
    PreparePlanResult result;
    result.error = std::string(prefix);
    result.error.append(detail);
    return result;
}

// Copies each level's entries into strings the plan owns, in the same level and entry order.
std::vector<std::vector<std::string>> owned_levels(const EvalLevels& levels) {
    std::vector<std::vector<std::string>> owned;
    owned.reserve(levels.size());
    for (const auto& level : levels) owned.emplace_back(level.begin(), level.end());
    return owned;
}

// Name to declaration; a later declaration of a name replaces an earlier one.
template <class Declaration>
using DeclarationIndex =
    std::unordered_map<std::string_view, const Declaration*, base::KeyedTextHash, std::equal_to<>>;

// The index keys view the entries' own names, so `entries` must outlive the index;
// insert_or_assign makes the last entry with a name win.
template <class Declaration, class Entries, class NameOf, class DeclarationOf>
DeclarationIndex<Declaration> index_by_name(const Entries& entries, NameOf name_of,
                                            DeclarationOf declaration_of) {
    DeclarationIndex<Declaration> index;
    index.reserve(entries.size());
    for (const auto& entry : entries) index.insert_or_assign(name_of(entry), declaration_of(entry));
    return index;
}

template <class Declaration>
const Declaration* find_declaration(const DeclarationIndex<Declaration>& index,
                                    std::string_view name) {
    const auto found = index.find(name);
    return found == index.end() ? nullptr : found->second;
}

}  // namespace

PreparePlanResult prepare_execution_plan(const std::string& project_dir,
                                         const PlanRenderContext* render,
                                         base::CallAllowance& allowance) {
    const DiscoverResult discovered = discover_files(project_dir);
    if (!discovered.ok) return failure("Failed to discover project files: ", discovered.error);
    const base::FileResult main_text = base::read_file_utf8(discovered.files.main);
    if (!main_text.ok) return failure("Failed to read main file: ", main_text.error);

    // The name and the packages matter only to rendering; without a context nothing renders.
    std::optional<FileRenderer> renderer;
    if (render != nullptr) {
        PreprocessOptions options =
            render_options(project_dir, *render, project_name_for_rendering(main_text.value),
                           provider_templated_packages(main_text.value));
        // Set after render_options so that rendering draws from the same allowance that
        // load_multi_file_project is given below.
        options.allowance = &allowance;
        renderer = make_file_renderer(std::move(options));
    }
    // A null renderer makes the project load its files unrendered.
    LoadedProject project =
        load_multi_file_project(project_dir, allowance, renderer ? &*renderer : nullptr);
    if (has_errors(project.diagnostics)) {
        return failure("Failed to load project: ", diagnostics_text(project.diagnostics));
    }

    OwnedEvalGraph graph = build_owned_eval_graph(project.template_, &project.source_map);
    if (has_errors(graph.diagnostics)) {
        return failure("DAG validation failed: ", diagnostics_text(graph.diagnostics));
    }

    PreparePlanResult result;
    result.ok = true;
    PreparedPlan& plan = result.plan;
    // For example, levels [["a"], ["b", "c"]] mean that b and c depend, directly or not, on a.
    plan.levels = owned_levels(compute_levels(graph.order, graph.dependencies));
    plan.project_name = name_or_unknown(project.template_);
    // The project's and the graph's diagnostics are moved out and then cleared, so that the
    // objects moved into the plan below carry none and no warning appears twice.
    plan.diagnostics = std::move(project.diagnostics);
    append_diagnostics(plan.diagnostics, std::move(graph.diagnostics));
    project.diagnostics.clear();
    graph.diagnostics.clear();
    plan.project = std::move(project);
    plan.graph = std::move(graph);
    return result;
}

std::vector<PlanNode> plan_nodes(const PreparedPlan& plan) {
    const Template& merged = plan.project.template_;
    const auto configs = index_by_name<ConfigParameter>(
        merged.config,
        [](const NamedConfigParameter& entry) { return std::string_view(entry.name); },
        [](const NamedConfigParameter& entry) { return &entry.parameter; });
    const auto variables = index_by_name<Expr>(
        merged.variables, [](const NamedExpr& entry) { return std::string_view(entry.name); },
        [](const NamedExpr& entry) { return &entry.value; });
    const auto resources = index_by_name<TemplateResource>(
        merged.resources,
        [](const TemplateResource& entry) { return std::string_view(entry.logical_name); },
        [](const TemplateResource& entry) { return &entry; });

    // Maps each name to its level index; emplace keeps the first level if a name were listed
    // twice. With levels [["a"], ["b", "c"]], c maps to 1.
    std::unordered_map<std::string_view, size_t, base::KeyedTextHash, std::equal_to<>> level_of;
    for (size_t level = 0; level < plan.levels.size(); ++level) {
        for (const std::string& name : plan.levels[level]) level_of.emplace(name, level);
    }

    std::vector<PlanNode> nodes;
    // Reserves one slot per graph name, though the reserved node and names with no declaration add
    // no node.
    nodes.reserve(plan.graph.order.size());
    for (const std::string& name : plan.graph.order) {
        if (name == kReservedNodeName) continue;
        PlanNode node;
        node.name = name;
        const auto level = level_of.find(node.name);
        // A name that is absent from every level gets level 0.
        node.level = level == level_of.end() ? 0 : level->second;
        if (const ConfigParameter* config = find_declaration(configs, name)) {
            node.declaration = config;
        } else if (const Expr* variable = find_declaration(variables, name)) {
            node.declaration = variable;
        } else if (const TemplateResource* resource = find_declaration(resources, name)) {
            node.declaration = resource;
        } else {
            // A graph name that matches no config entry, variable or resource produces no node.
            continue;
        }
        nodes.push_back(node);
    }
    return nodes;
}

}  // namespace zelkor::core
