// The records of the static resource dependency graph, its node kinds and relationship words,
// and the identifiers of the stack and output nodes. Identifiers follow the deployment
// engine's URN format, so that the exports of independent stacks join on equal identifiers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/keyed_hash.h"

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
};

// The ids that edges name, each held once: one id is named by many edges (every resource of a
// body names each default provider of it), so edges keep views into this pool instead of copies.
// A node-based set, so the views stay valid as it grows and when it is moved.
// Ids hold template names, so the hash is keyed; the pool is never walked in its own order.
using GraphIdPool = std::unordered_set<std::string, base::KeyedTextHash, std::equal_to<>>;

struct GraphEdge {
    std::string_view source_id;  // views into the graph's id pool
    std::string_view target_id;
    GraphRelationship relationship = GraphRelationship::References;
    std::vector<std::string> property_paths;  // byte order, no repeats; may be empty
};

inline constexpr uint32_t kDependencyGraphSchemaVersion = 1;

// The graph's organization, project and stack are exported on every node and edge too; they are
// kept here once and stamped on each when the graph is turned into dicts.
struct DependencyGraph {
    uint32_t schema_version = kDependencyGraphSchemaVersion;
    std::string organization;  // the placeholder when none was given
    std::string project;
    std::string stack;
    std::vector<GraphNode> nodes;  // byte order of id; equal ids in creation order
    GraphIdPool edge_ids;          // the texts that the edges' ids view
    std::vector<GraphEdge> edges;  // (source id, target id, relationship value) order

    // Moving keeps the pool's texts where they are; a copy would leave the edges viewing the
    // original's.
    DependencyGraph() = default;
    DependencyGraph(DependencyGraph&&) = default;
    DependencyGraph& operator=(DependencyGraph&&) = default;
    DependencyGraph(const DependencyGraph&) = delete;
    DependencyGraph& operator=(const DependencyGraph&) = delete;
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
// property paths of every insertion. Ordered the way the export lists its edges. The ids are
// views into the export's id pool.
using GraphEdgeKey = std::tuple<std::string_view, std::string_view, GraphRelationship>;
using GraphPathSet = std::set<std::string, std::less<>>;
using GraphEdgeMap = std::map<GraphEdgeKey, GraphPathSet>;

}  // namespace zelkor::core
