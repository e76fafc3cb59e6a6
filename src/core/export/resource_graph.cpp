#include "core/export/resource_graph.h"

#include <algorithm>
#include <unordered_set>
#include <utility>

#include "core/eval/graph.h"
#include "core/export/edges.h"
#include "core/export/nodes.h"

namespace zelkor::core {

namespace {

constexpr std::string_view kStackReferenceType = "zelkor:zelkor:StackReference";

bool has_top_level_stack_reference(const Template& template_) {
    return std::any_of(
        template_.resources.begin(), template_.resources.end(),
        [](const TemplateResource& resource) { return resource.type == kStackReferenceType; });
}

// Cross-stack identifiers embed the organization, so a placeholder there cannot match the
// identifiers of other stacks; only templates that produce or read such identifiers are warned.
void warn_missing_organization(const Template& template_, Diagnostics& diagnostics) {
    if (template_.outputs.empty() && !has_top_level_stack_reference(template_)) return;
    append_warning(diagnostics,
                   "organization not set; cross-stack ids use placeholder 'organization'",
                   "pass the Zelkor organization so stackoutput:: ids match across stacks");
}

GraphNode stack_node(const GraphBuildState& state) {
    GraphNode node;
    node.id = stack_node_id(state.options.project, state.options.stack);
    node.kind = GraphNodeKind::Stack;
    node.logical_name = "stack";
    node.name = std::string(state.options.project) + "-" + std::string(state.options.stack);
    node.type_token = "zelkor:zelkor:Stack";
    node.package = "zelkor";
    node.organization = state.organization;
    node.project = state.options.project;
    node.stack = state.options.stack;
    return node;
}

void add_outputs(GraphBuildState& state, const Template& template_, const BodyRecords& top) {
    // Top-level variables never refer to each other in a cycle (the evaluation graph refuses
    // that before the export runs), so what a variable gathers does not depend on which output
    // reached it first: one memo serves every output, and a chain that many outputs name is
    // walked once.
    ReferenceMemo memo;
    for (const NamedExpr& output : template_.outputs) {
        GraphNode node;
        node.id = output_node_id(state.organization, state.options.project, state.options.stack,
                                 output.name);
        node.kind = GraphNodeKind::Output;
        node.logical_name = output.name;
        node.name = output.name;
        if (state.options.source_map != nullptr) {
            if (const std::string* file = state.options.source_map->file_of(output.name))
                node.source_file = *file;
        }
        node.organization = state.organization;
        node.project = state.options.project;
        node.stack = state.options.stack;
        // Once the insertion budget is spent no edge can be added; the node still is.
        const std::vector<GraphReference> references =
            state.insertion_limit_reported ? std::vector<GraphReference>{}
                                           : expression_references(state, top, memo, output.value);
        for (const GraphReference& reference : references) {
            if (const auto* other_output = std::get_if<std::string>(&reference))
                insert_graph_edge(state, node.id, *other_output,
                                  GraphRelationship::ConsumesStackOutput, output.name);
            else
                insert_graph_edge(state, node.id, top.records[std::get<size_t>(reference)].urn,
                                  GraphRelationship::Exports, output.name);
        }
        state.nodes.push_back(std::move(node));
    }
}

// Equal ids stay, in creation order, each repeat with a warning.
void sort_nodes(std::vector<GraphNode>& nodes, Diagnostics& diagnostics) {
    std::stable_sort(nodes.begin(), nodes.end(),
                     [](const GraphNode& a, const GraphNode& b) { return a.id < b.id; });
    for (size_t i = 1; i < nodes.size(); ++i) {
        if (nodes[i].id == nodes[i - 1].id)
            append_warning(diagnostics, "duplicate node id '" + nodes[i].id + "'",
                           "two declarations produce the same URN (same qualified type and "
                           "name); graph rows are kept but the id is ambiguous");
    }
}

std::vector<GraphEdge> list_edges(GraphEdgeMap& edges, const GraphBuildState& state) {
    std::vector<GraphEdge> list;
    list.reserve(edges.size());
    for (auto& [key, paths] : edges) {
        GraphEdge edge;
        edge.source_id = std::get<0>(key);
        edge.target_id = std::get<1>(key);
        edge.relationship = std::get<2>(key);
        edge.property_paths.assign(paths.begin(), paths.end());
        edge.organization = state.organization;
        edge.project = state.options.project;
        edge.stack = state.options.stack;
        list.push_back(std::move(edge));
    }
    return list;
}

base::JsonValue text_value(const std::string& text) {
    return base::JsonValue::string(text);
}

void set_optional(base::JsonValue& object, const char* key,
                  const std::optional<std::string>& text) {
    if (text) object.set(key, text_value(*text));
}

base::JsonValue node_json(const GraphNode& node) {
    base::JsonValue object = base::JsonValue::object();
    set_optional(object, "component_id", node.component_id);
    object.set("id", text_value(node.id));
    object.set("kind", base::JsonValue::string(std::string(graph_node_kind_word(node.kind))));
    base::JsonValue literals = base::JsonValue::object();
    for (const auto& [path, text] : node.literal_properties) literals.set(path, text_value(text));
    object.set("literal_properties", std::move(literals));
    object.set("logical_name", text_value(node.logical_name));
    object.set("name", text_value(node.name));
    object.set("organization", text_value(node.organization));
    set_optional(object, "package", node.package);
    set_optional(object, "parent_id", node.parent_id);
    object.set("project", text_value(node.project));
    set_optional(object, "source_file", node.source_file);
    object.set("stack", text_value(node.stack));
    set_optional(object, "type_token", node.type_token);
    return object;
}

base::JsonValue edge_json(const GraphEdge& edge) {
    base::JsonValue object = base::JsonValue::object();
    object.set("organization", text_value(edge.organization));
    object.set("project", text_value(edge.project));
    base::JsonValue paths = base::JsonValue::array();
    for (const std::string& path : edge.property_paths) paths.push(text_value(path));
    object.set("property_paths", std::move(paths));
    object.set("relationship",
               base::JsonValue::string(std::string(graph_relationship_word(edge.relationship))));
    object.set("source_id", text_value(edge.source_id));
    object.set("stack", text_value(edge.stack));
    object.set("target_id", text_value(edge.target_id));
    return object;
}

}  // namespace

ResourceGraphResult export_resource_graph(const Template& template_,
                                          const GraphExportOptions& options) {
    ResourceGraphResult result;
    DependencyGraph& graph = result.graph;
    const std::string_view organization =
        options.organization.empty() ? kOrganizationPlaceholder : options.organization;
    graph.organization = organization;
    graph.project = options.project;
    graph.stack = options.stack;

    EvalGraph eval = build_eval_graph(template_, options.source_map);
    append_diagnostics(result.diagnostics, std::move(eval.diagnostics));
    if (has_errors(result.diagnostics)) return result;

    const ComponentTypes components = build_component_types(template_);
    if (options.organization.empty()) warn_missing_organization(template_, result.diagnostics);

    GraphBuildState state{.options = options,
                          .organization = organization,
                          .components = components,
                          .nodes = {},
                          .edges = {},
                          .expansion_stack = {},
                          .diagnostics = result.diagnostics};
    state.nodes.push_back(stack_node(state));
    BodyRecords top =
        build_resource_nodes(state, template_.resources, template_.variables, nullptr);
    const std::string& stack_id = state.nodes.front().id;
    for (const GraphResourceRecord& record : top.records) {
        if (!record.parent_name)
            insert_graph_edge(state, stack_id, record.urn, GraphRelationship::Contains,
                              std::nullopt);
    }
    expand_components(state, top);
    add_outputs(state, template_, top);

    sort_nodes(state.nodes, result.diagnostics);
    graph.nodes = std::move(state.nodes);
    graph.edges = list_edges(state.edges, state);
    return result;
}

base::JsonValue dependency_graph_to_json(const DependencyGraph& graph) {
    base::JsonValue top = base::JsonValue::object();
    base::JsonValue edges = base::JsonValue::array();
    for (const GraphEdge& edge : graph.edges) edges.push(edge_json(edge));
    top.set("edges", std::move(edges));
    base::JsonValue nodes = base::JsonValue::array();
    for (const GraphNode& node : graph.nodes) nodes.push(node_json(node));
    top.set("nodes", std::move(nodes));
    top.set("organization", text_value(graph.organization));
    top.set("project", text_value(graph.project));
    top.set("schema_version", base::JsonValue::unsigned_number(graph.schema_version));
    top.set("stack", text_value(graph.stack));
    return top;
}

}  // namespace zelkor::core
