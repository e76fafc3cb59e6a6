#include "core/export/resource_graph.h"

#include <algorithm>
#include <string>
#include <tuple>
#include <unordered_set>
#include <utility>

#include "core/eval/graph.h"
#include "core/export/edges.h"
#include "core/export/nodes.h"
#include "core/limits.h"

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

// Each edge takes its paths out of the map as it is listed, so the two never hold them both.
std::vector<GraphEdge> list_edges(GraphEdgeMap& edges) {
    std::vector<GraphEdge> list;
    list.reserve(edges.size());
    while (!edges.empty()) {
        GraphEdgeMap::node_type entry = edges.extract(edges.begin());
        GraphEdge edge;
        std::tie(edge.source_id, edge.target_id, edge.relationship) = entry.key();
        GraphPathSet& paths = entry.mapped();
        edge.property_paths.reserve(paths.size());
        while (!paths.empty())
            edge.property_paths.push_back(std::move(paths.extract(paths.begin()).value()));
        list.push_back(std::move(edge));
    }
    return list;
}

// The texts every id embeds. Ids are made per node and per edge end, so their length multiplies
// with the size of the graph.
void check_name_lengths(std::string_view organization, const GraphExportOptions& options,
                        Diagnostics& diagnostics) {
    const std::pair<std::string_view, std::string_view> names[] = {
        {"stack name", options.stack},
        {"project name", options.project},
        {"organization", organization},
    };
    for (const auto& [what, name] : names) {
        if (name.size() <= kMaxExportNameBytes) continue;
        std::string message(what);
        message.append(" is too long: exported node ids embed it, so it may have at most ");
        message.append(std::to_string(kMaxExportNameBytes));
        message.append(" bytes (it has ");
        message.append(std::to_string(name.size()));
        message.push_back(')');
        append_error(diagnostics, std::move(message));
    }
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

    check_name_lengths(organization, options, result.diagnostics);
    if (has_errors(result.diagnostics)) return result;

    EvalGraph eval = build_eval_graph(template_, options.source_map);
    append_diagnostics(result.diagnostics, std::move(eval.diagnostics));
    if (has_errors(result.diagnostics)) return result;

    const ComponentTypes components = build_component_types(template_);
    if (options.organization.empty()) warn_missing_organization(template_, result.diagnostics);

    GraphBuildState state{.options = options,
                          .organization = organization,
                          .components = components,
                          .nodes = {},
                          .edge_ids = {},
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
    graph.edges = list_edges(state.edges);
    graph.edge_ids = std::move(state.edge_ids);
    return result;
}

}  // namespace zelkor::core
