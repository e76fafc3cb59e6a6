/*
 * Builds the lineage graph of one stack in a single LineageBuilder. export_lineage_graph maps
 * logical names to resource-graph URNs first and fixes the default BigQuery project; then
 * walk_lineage_template handles one body at a time and recurses into component bodies through
 * expand_component_instances. One ComponentExpansion is shared by the whole walk: its stack is
 * pushed and popped around each instance, while its instance, resource and variable counts only
 * grow. Each body borrows the remaining static build budget through a LiteralMemo and returns it
 * in settle_memo before its component bodies run, so the budget is spent across all bodies in walk
 * order.
 */
#include "core/lineage/export.h"

#include <algorithm>
#include <utility>

#include "core/eval/literal_resolve.h"
#include "core/export/resource_graph.h"
#include "core/limits.h"
#include "core/lineage/bigquery.h"
#include "core/lineage/dbt.h"
#include "core/lineage/declared.h"

namespace zelkor::core {

namespace {

// The package name that component types are qualified with when the template has no name.
constexpr std::string_view kDefaultComponentPackage = "yaml-components";

std::string child_logical_name(const std::optional<std::string>& prefix, std::string_view name) {
    // Without a prefix the name stands alone; prefix "app" and name "db" give "app.db", and a
    // nested instance extends this to "app.db.t".
    if (!prefix) return std::string(name);
    std::string out = *prefix;
    out.append(".").append(name);
    return out;
}

// A body's memo, lent what is left of the walk's build budget, and drawing from the call's
// allowance.
LiteralMemo body_memo(LineageBuilder& builder) {
    LiteralMemo memo;
    memo.allowance = &builder.call_allowance();
    memo.build_budget = builder.static_build_budget;
    // Once the exhaustion warning has been given, every later memo starts exhausted, so values in
    // later bodies are not resolved.
    memo.build_exhausted = builder.static_build_reported;
    return memo;
}

// Takes back what the memo left of the build budget; warns once when it, or the allowance
// behind it, ran out.
void settle_memo(LineageBuilder& builder, const LiteralMemo& memo) {
    // The remaining budget is written back before anything else, so the next body continues from
    // what this one left.
    builder.static_build_budget = memo.build_budget;
    if (!memo.build_exhausted || builder.static_build_reported) return;
    builder.static_build_reported = true;
    push_lineage_warning(builder.diagnostics,
                         "static resolution exceeds the maximum work; further values are treated "
                         "as not literal",
                         "at most " + std::to_string(kMaxStaticBuildBytes) +
                             " bytes of text are built to resolve values statically, within the "
                             "export's work allowance");
}

void add_dbt_model_tables(LineageBuilder& builder, const DbtCollection& dbt,
                          const std::optional<std::string>& prefix) {
    // Only models whose table resolved become nodes, named by their key under the body's prefix.
    for (const auto& [key, model] : dbt.models) {
        if (!model.table) continue;
        ensure_table_node(builder, *model.table, LineageNodeKind::Table,
                          child_logical_name(prefix, key), std::nullopt);
        for (const auto& [ref_name, referenced_key] : model.model_refs) {
            const auto referenced = dbt.models.find(referenced_key);
            // A reference to an unknown model, or to one without a resolved table, adds no edge
            // and no warning.
            if (referenced == dbt.models.end() || !referenced->second.table) continue;
            insert_lineage_edge(
                builder, table_node_id(*model.table), table_node_id(*referenced->second.table),
                LineageRelationship::DerivesFrom, {LineageResolution::Structural, {}, {}, {}});
        }
    }
}

// The first component declaration (in declaration order) that a resource type names: C itself,
// "{package}:C" or "{package}:index:C". Each form keeps the earliest declaration that has it, so
// one look-up answers what a walk over the declarations would.
const TemplateComponent* component_of_type(ComponentExpansion& expansion, const Template& template_,
                                           const std::string& type) {
    // The map is built on first use from whichever Template is passed. This is valid because the
    // walk passes the same root template and the same expansion on every call. emplace never
    // overwrites, so for each of the three forms the earliest component holding it wins. With
    // template name "pkg", component "Db" is found as "Db", "pkg:Db" and "pkg:index:Db".
    if (!expansion.by_type) {
        auto& by_type = expansion.by_type.emplace();
        const std::string package =
            template_.name ? *template_.name : std::string(kDefaultComponentPackage);
        for (const TemplateComponent& component : template_.components) {
            const std::string& name = component.key;
            by_type.emplace(name, &component);
            by_type.emplace(package + ":" + name, &component);
            by_type.emplace(package + ":index:" + name, &component);
        }
    }
    const auto found = expansion.by_type->find(type);
    return found == expansion.by_type->end() ? nullptr : found->second;
}

void expand_component_instances(LineageBuilder& builder, const Template& template_,
                                const std::vector<TemplateResource>& resources,
                                const std::optional<std::string>& prefix,
                                ComponentExpansion& expansion) {
    std::vector<std::string>& stack = expansion.stack;
    for (const TemplateResource& resource : resources) {
        const TemplateComponent* component = component_of_type(expansion, template_, resource.type);
        if (!component) continue;
        const std::string& name = component->key;
        // A name already on the stack means the component instantiates itself, directly or through
        // others.
        const bool too_deep = std::find(stack.begin(), stack.end(), name) != stack.end() ||
                              stack.size() >= MAX_COMPONENT_EXPANSION_DEPTH;
        const bool too_many_instances = expansion.instances >= kMaxLineageComponentInstances;
        // Each instance builds and reads its body's variable table, so variables count too.
        const bool too_many_resources =
            component->resources.size() > kMaxLineageComponentResources - expansion.resources ||
            component->variables.size() > kMaxComponentExpansionVariables - expansion.variables;
        if (too_deep || too_many_instances || too_many_resources) {
            push_lineage_warning(
                builder.diagnostics, "component '" + name + "' expansion truncated in lineage",
                too_deep             ? "recursive or too-deep component instantiation"
                : too_many_instances ? "too many component instances in one stack"
                                     : "too many component resources in one stack");
            continue;
        }
        // Unlike the stack, these counts are never decreased, so they bound the total across the
        // whole export and not just one chain of nesting.
        ++expansion.instances;
        expansion.resources += component->resources.size();
        expansion.variables += component->variables.size();
        stack.push_back(name);
        // The instance's own logical name becomes the prefix of everything in the component body.
        walk_lineage_template(builder, template_, component->resources, component->variables,
                              component->outputs, child_logical_name(prefix, resource.logical_name),
                              expansion);
        stack.pop_back();
    }
}

}  // namespace

std::optional<std::string> default_bq_project_of(
    const Template& template_, const std::optional<std::string>& default_bq_project,
    base::CallAllowance* allowance) {
    // A given argument wins even when it is empty.
    if (default_bq_project) return default_bq_project;
    for (const NamedConfigParameter& entry : template_.config) {
        if (entry.name != "gcp:project") continue;
        const ConfigParameter& parameter = entry.parameter;
        const std::optional<Expr>& expression =
            parameter.value ? parameter.value : parameter.default_;
        // Only the first "gcp:project" entry is considered. If it has neither a value nor a
        // default, later entries are not searched.
        if (!expression) return std::nullopt;
        LiteralMemo memo;
        memo.allowance = allowance;
        // The variable table is empty, so only an expression that is literal without variables
        // yields a project.
        return resolve_static_string(*expression, VariableTable{}, memo);
    }
    return std::nullopt;
}

void walk_lineage_template(LineageBuilder& builder, const Template& template_,
                           const std::vector<TemplateResource>& resources,
                           const std::vector<NamedExpr>& variable_list,
                           const std::vector<NamedExpr>& outputs,
                           const std::optional<std::string>& prefix,
                           ComponentExpansion& expansion) {
    const VariableTable table = make_variable_table(variable_list);
    LiteralMemo memo = body_memo(builder);
    const StaticScope variables{table, memo};
    // dbt resources are collected before the BigQuery pass because resolve_bigquery_resource
    // receives the collection.
    const DbtCollection dbt = collect_dbt_resources(resources, variables, builder.diagnostics);
    for (const TemplateResource& resource : resources) {
        resolve_bigquery_resource(
            builder, resource, child_logical_name(prefix, resource.logical_name), variables, dbt);
    }
    add_dbt_model_tables(builder, dbt, prefix);
    for (const NamedExpr& output : outputs) {
        if (is_declared_lineage_output(output.name))
            read_declared_lineage(builder, output, variables);
    }
    // Must come before the component bodies are walked, so their memos start from the budget this
    // body left.
    settle_memo(builder, memo);
    expand_component_instances(builder, template_, resources, prefix, expansion);
}

LineageExportResult export_lineage_graph(const PreparedExportProject& prepared,
                                         const std::string& project_dir, const SchemaStore* schema,
                                         const std::optional<std::string>& default_bq_project,
                                         base::CallAllowance& allowance) {
    LineageExportResult result;
    const Template& template_ = prepared.loaded.template_;
    const ExportContext& context = prepared.context;
    GraphExportOptions graph_options;
    graph_options.organization = context.organization;
    graph_options.project = context.project;
    graph_options.stack = context.stack;
    graph_options.source_map = &prepared.loaded.source_map;
    graph_options.schema = schema;
    // The option is set to false for this export.
    graph_options.literal_properties = false;
    graph_options.allowance = &allowance;
    const ResourceGraphResult resource_graph = export_resource_graph(template_, graph_options);
    // Only errors stop the export. The resource graph's other diagnostics are not carried into the
    // result, whose diagnostics are the builder's alone.
    if (has_errors(resource_graph.diagnostics)) {
        result.error =
            "Failed to export dependency graph: " + diagnostics_text(resource_graph.diagnostics);
        return result;
    }

    LineageOptions options{context.organization, context.project, context.stack, project_dir,
                           prepared.loaded.source_map};
    LineageBuilder builder(std::move(options),
                           default_bq_project_of(template_, default_bq_project, &allowance));
    // Set so that call_allowance hands out the caller's allowance instead of creating the
    // builder's own.
    builder.allowance = &allowance;
    for (const GraphNode& node : resource_graph.graph.nodes)
        builder.urn_map.insert_or_assign(node.logical_name, node.id);

    ComponentExpansion expansion;
    walk_lineage_template(builder, template_, template_.resources, template_.variables,
                          template_.outputs, std::nullopt, expansion);
    result.ok = true;
    // Diagnostics are taken out before the builder is moved into finish_lineage_graph.
    result.diagnostics = std::move(builder.diagnostics).finish();
    result.graph = finish_lineage_graph(std::move(builder));
    return result;
}

}  // namespace zelkor::core
