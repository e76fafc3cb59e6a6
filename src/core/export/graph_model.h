// The records of the static resource dependency graph, its node kinds and relationship words,
// and the identifiers of the stack and output nodes. Identifiers follow the deployment
// engine's URN format, so that the exports of independent stacks join on equal identifiers.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

namespace zelkor::core {

// Stands in for an empty organization everywhere a graph shows one.
inline constexpr std::string_view kOrganizationPlaceholder = "organization";

// The order of the values is part of the format: edges sort by relationship value.
enum class GraphNodeKind : uint8_t {
    Stack,
    Resource,
    Component,
    ComponentChild,
    Provider,
    External,
    StackReference,
    Output,
};

enum class GraphRelationship : uint8_t {
    References,
    DependsOn,
    Parent,
    Provider,
    Contains,
    Exports,
    ConsumesStackOutput,
};

// "stack", "resource", "component", "component_child", "provider", "external",
// "stack_reference", "output".
std::string_view graph_node_kind_word(GraphNodeKind kind);

// "references", "depends_on", "parent", "provider", "contains", "exports",
// "consumes_stack_output".
std::string_view graph_relationship_word(GraphRelationship relationship);

struct GraphNode {
    std::string id;
    GraphNodeKind kind = GraphNodeKind::Resource;
    std::string logical_name;
    std::string name;
    std::optional<std::string> type_token;
    std::optional<std::string> package;
    std::optional<std::string> parent_id;
    std::optional<std::string> component_id;
    std::optional<std::string> source_file;
    // Dotted property path to literal text; one text per path.
    std::map<std::string, std::string> literal_properties;
    std::string organization;
    std::string project;
    std::string stack;
};

struct GraphEdge {
    std::string source_id;
    std::string target_id;
    GraphRelationship relationship = GraphRelationship::References;
    std::vector<std::string> property_paths;  // byte order, no repeats; may be empty
    std::string organization;
    std::string project;
    std::string stack;
};

inline constexpr uint32_t kDependencyGraphSchemaVersion = 1;

struct DependencyGraph {
    uint32_t schema_version = kDependencyGraphSchemaVersion;
    std::string organization;  // the placeholder when none was given
    std::string project;
    std::string stack;
    std::vector<GraphNode> nodes;  // byte order of id; equal ids in creation order
    std::vector<GraphEdge> edges;  // (source id, target id, relationship value) order
};

// "urn:zelkor:{stack}::{project}::zelkor:zelkor:Stack::{project}-{stack}".
std::string stack_node_id(std::string_view project, std::string_view stack);

// "urn:zelkor:{stack}::{project}::{qualified type}::{name}".
std::string resource_urn(std::string_view stack, std::string_view project,
                         std::string_view qualified_type, std::string_view name);

// "stackoutput::{organization}/{project}/{stack}::{output}".
std::string output_node_id(std::string_view organization, std::string_view project,
                           std::string_view stack, std::string_view output);

// "stackoutput::{stack-reference name}::{output}".
std::string stack_output_reference_id(std::string_view stack_reference_name,
                                      std::string_view output);

// Edges of one export, merged by (source id, target id, relationship), each with the set of
// property paths of every insertion. Ordered the way the export lists its edges.
using GraphEdgeKey = std::tuple<std::string, std::string, GraphRelationship>;
using GraphPathSet = std::set<std::string, std::less<>>;
// Looked up by views too (GraphEdgeKeyView), so that a repeated insertion copies no text.
using GraphEdgeKeyView = std::tuple<std::string_view, std::string_view, GraphRelationship>;
// Compares owned and view keys as views: comparing a tuple of strings with a tuple of views
// directly does not compile with every compiler and standard library pair (clang with
// libstdc++ 12 refuses it).
struct GraphEdgeKeyLess {
    using is_transparent = void;
    static GraphEdgeKeyView view(const GraphEdgeKey& key) {
        return {std::get<0>(key), std::get<1>(key), std::get<2>(key)};
    }
    static const GraphEdgeKeyView& view(const GraphEdgeKeyView& key) { return key; }
    template <typename A, typename B>
    bool operator()(const A& a, const B& b) const {
        return view(a) < view(b);
    }
};
using GraphEdgeMap = std::map<GraphEdgeKey, GraphPathSet, GraphEdgeKeyLess>;

}  // namespace zelkor::core
