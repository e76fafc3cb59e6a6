// The evaluation graph: which named things of a template exist (config keys, variables,
// resources and the reserved `zelkor` node), which of them refers to which, and an order in which
// they can be evaluated. It is the system's check of names and references: reserved and duplicate
// names, undefined references with a nearest-name suggestion, and reference cycles.
//
// The message texts are read back by the diagnostic classifier, so their words are fixed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/ast/expr.h"
#include "core/ast/template.h"
#include "core/diag.h"
#include "core/multi_file.h"

namespace zelkor::core {

// The name of the node every graph holds; no declaration may take it.
inline constexpr std::string_view kReservedNodeName = "zelkor";

enum class EvalNodeKind : uint8_t { kZelkor, kConfig, kVariable, kResource };

// "zelkor", "config", "variable" or "resource".
std::string_view eval_node_kind_word(EvalNodeKind kind);

// Names compare by their bytes, so every sorted set and map below is in byte order.
using NameSet = std::set<std::string_view, std::less<>>;

// The graph of one template. `Name` is std::string_view for the graph that borrows its names
// from the template, std::string for the owned form that may outlive it.
template <class Name>
struct BasicEvalGraph {
    using DependencySet = std::set<Name, std::less<>>;
    using DependencyMap = std::map<Name, DependencySet, std::less<>>;

    // Every node once, each after the nodes it depends on (except across a cycle). Empty when
    // the names or the references had errors.
    std::vector<Name> order;
    // Node name to the node names it refers to; empty under the same condition as `order`.
    DependencyMap dependencies;
    // All errors, each with an empty detail.
    Diagnostics diagnostics;
};

using EvalGraph = BasicEvalGraph<std::string_view>;
using OwnedEvalGraph = BasicEvalGraph<std::string>;

// Level i holds the names of the nodes whose level is i, sorted by their bytes; level 0 first.
// The names borrow from the graph the levels were computed from.
using EvalLevels = std::vector<std::vector<std::string_view>>;

// Builds the graph. The source map, when given, only adds file names to the messages. The
// template must outlive the result.
EvalGraph build_eval_graph(const Template& template_, const SourceMap* source_map = nullptr);

// The same graph with its own copies of every name.
OwnedEvalGraph build_owned_eval_graph(const Template& template_,
                                      const SourceMap* source_map = nullptr);

// A node's level is 0 without dependencies that already have a level when the walk of `order`
// reaches it, else one more than the highest of those. There is always at least one level.
EvalLevels compute_levels(const std::vector<std::string_view>& order,
                          const EvalGraph::DependencyMap& dependencies);
EvalLevels compute_levels(const std::vector<std::string>& order,
                          const OwnedEvalGraph::DependencyMap& dependencies);

// Adds to `roots` the first step of every "${...}" anywhere in the expression: whole-string
// references and interpolated parts. Literal texts are never looked into, nor the token, version,
// plugin URL or return name of an invoke. An empty access has no root.
void collect_reference_roots(const Expr& expression, NameSet& roots);

// The Levenshtein distance of two texts counted over bytes, with unit costs. Gives up as soon
// as the distance is known to be at least `cutoff` and then returns `cutoff`.
size_t byte_edit_distance(std::string_view a, std::string_view b, size_t cutoff = SIZE_MAX);

}  // namespace zelkor::core
