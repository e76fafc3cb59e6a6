// Resource nodes: each resource's kind, exported type token, qualified type and URN, the stack
// behind each stack reference, and the expansion of local components into nodes of their own
// under the component instance. Runs inside export_resource_graph and only warns.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/keyed_hash.h"
#include "core/ast/template.h"
#include "core/diag.h"
#include "core/eval/literal_resolve.h"
#include "core/export/graph_model.h"
#include "core/export/resource_graph.h"
#include "core/limits.h"

namespace zelkor::core {

// One resource of a body (the template's top level or one component body being expanded).
struct GraphResourceRecord {
    std::string qualified_type;
    std::string urn;
    std::string type_token;
    std::string logical_name;  // exported: dotted under component instances
    std::optional<std::string> stack_reference_name;
    std::optional<std::string> component_id;
    const TemplateResource* resource = nullptr;  // borrowed from the template
    std::string name;
    std::optional<std::string> parent_name;
    const TemplateComponent* local_component = nullptr;
    std::optional<std::string> source_file;
    GraphNodeKind kind = GraphNodeKind::Resource;

    // The mapping key as written.
    const std::string& declared_name() const { return resource->logical_name; }
};

// The variables of one body of the template (its top level or one component) and the memo of
// the static lookups against them. Made once per export and shared by every instance of the
// body: rebuilt per instance, a component of n variables instantiated n times would cost n * n.
struct BodyScope {
    VariableTable variables;
    // A value resolves to the same text from whatever lookup reaches it, so what one lookup
    // resolved serves the rest, and a chain of variables named by many resources (or by every
    // instance of a component) is followed once.
    LiteralMemo literal_memo;
};

// The records of one body with what its references are resolved against.
struct BodyRecords {
    std::vector<GraphResourceRecord> records;
    // Declared logical name to record index; a later resource of the same name wins. The names
    // are the template's, so the hash is keyed.
    std::unordered_map<std::string_view, size_t, base::KeyedTextHash, std::equal_to<>> by_name;
    BodyScope* scope = nullptr;  // owned by the export's state

    const VariableTable& variables() const { return scope->variables; }
    std::optional<size_t> find(std::string_view name) const;
};

// Local components by every type text that instantiates them, and each component's canonical
// token, built once per export.
struct ComponentTypes {
    std::unordered_map<std::string, const TemplateComponent*, base::KeyedTextHash,
                       std::equal_to<>>
        by_type;
    // By component key.
    std::unordered_map<std::string_view, std::string, base::KeyedTextHash, std::equal_to<>>
        canonical_token;
};

ComponentTypes build_component_types(const Template& template_);

// What a component body's records inherit from their instance.
struct ComponentContext {
    std::string qualified_type;
    std::string logical_name;
    std::string urn;
    std::optional<std::string> source_file;
};

// The state of one export that the node and edge builders share.
struct GraphBuildState {
    const GraphExportOptions& options;
    std::string_view organization;  // the placeholder when none was given
    const ComponentTypes& components;
    std::vector<GraphNode> nodes;
    GraphIdPool edge_ids;  // what the keys of `edges` view
    GraphEdgeMap edges;
    std::vector<std::string_view> expansion_stack;  // component keys, outermost first
    size_t expanded_nodes = 0;
    size_t expanded_variables = 0;  // the variables of expanded bodies, once per instance
    size_t expanded_bytes = 0;  // what expanded children copy from their instances
    bool edge_limit_reported = false;
    Diagnostics& diagnostics;
    // Bytes of literal property text the rest of the export may still show.
    size_t literal_budget = kMaxLiteralPropertyBytes;
    bool literal_limit_reported = false;
    // Bytes that the static resolutions of the rest of the export may still build; each memo
    // of the export starts from what the previous one left.
    size_t static_build_budget = kMaxStaticBuildBytes;
    bool static_build_reported = false;
    // Bytes that parents and instances have added to qualified types.
    size_t inherited_type_bytes = 0;
    bool inherited_type_limit_reported = false;
    // Bytes of the source and target ids of the distinct edges.
    size_t edge_id_bytes = 0;
    bool edge_id_limit_reported = false;
    // Calls of insert_graph_edge, repeats included.
    size_t edge_insertions = 0;
    bool insertion_limit_reported = false;
    // Property paths recorded on all edges together.
    size_t path_entries = 0;
    bool path_limit_reported = false;
    // Bytes that gathering the references of fields and variables may still spend.
    size_t reference_budget = kMaxReferenceListBytes;
    bool reference_limit_reported = false;
    // Each body's scope, by the body's variable list; map nodes stay where they are.
    std::unordered_map<const std::vector<NamedExpr>*, BodyScope> body_scopes;
};

// Appends the warning of an export limit the first time it is reached ("at most LIMIT WHAT" as
// detail); later calls with the same flag add nothing, so a limit is reported once per export.
void warn_limit_once(GraphBuildState& state, bool& reported, std::string_view message, size_t limit,
                     std::string_view what);

// The records of one body, in document order, with kinds, URNs and parents settled.
BodyRecords build_resource_nodes(GraphBuildState& state,
                                 const std::vector<TemplateResource>& resources,
                                 const std::vector<NamedExpr>& variables,
                                 const ComponentContext* component);

// Appends the body's nodes and edges, then expands its component instances depth-first.
void expand_components(GraphBuildState& state, BodyRecords& body);

}  // namespace zelkor::core
