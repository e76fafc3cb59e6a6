// Dependency edges: what each resource and output refers to, directly or through variables,
// recorded in the export's edge map with a relationship and a property path.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "core/ast/expr.h"
#include "core/export/nodes.h"

namespace zelkor::core {

// A resource of the body (its record index), or the identifier of another stack's output.
using GraphReference = std::variant<size_t, std::string>;

// Variable name to the references it resolves to; one per body, and one per stack output.
struct ReferenceMemo {
    std::unordered_map<std::string_view, std::vector<GraphReference>, base::KeyedTextHash,
                       std::equal_to<>>
        by_variable;
};

// Every property access in the expression, depth-first in written order.
std::vector<const PropertyAccess*> collect_symbol_references(const Expr& expression);

// The references of an expression against one body, each once, in the order first found;
// variables are followed to the end of their chains. Gathering draws on the export's reference
// budget, which warns once when spent.
std::vector<GraphReference> expression_references(GraphBuildState& state, const BodyRecords& body,
                                                  ReferenceMemo& memo, const Expr& expression);

// Inserts one edge, merging it with an earlier insertion of the same triple.
void insert_graph_edge(GraphBuildState& state, const std::string& source, const std::string& target,
                       GraphRelationship relationship, std::optional<std::string_view> path);

// The edges of every resource of a body.
void resource_edges(GraphBuildState& state, const BodyRecords& body);

}  // namespace zelkor::core
