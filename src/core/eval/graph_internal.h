// The pieces of the evaluation graph that its source files share; not for other callers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/keyed_hash.h"
#include "core/diag.h"
#include "core/eval/graph.h"
#include "core/limits.h"
#include "core/multi_file.h"

namespace zelkor::core::graph_detail {

// Appends the graph's errors while they stay within kMaxEvalDiagnostics and
// kMaxEvalDiagnosticBytes; past that it says once that the rest are left out, and takes nothing
// more.
class GraphReport {
public:
    explicit GraphReport(Diagnostics& list) : list_(list) {}

    // False once the budget is spent: callers then need not build their messages.
    bool open() const { return !closed_; }
    void error(std::string message);

private:
    Diagnostics& list_;
    size_t count_ = 0;
    size_t bytes_ = 0;
    bool closed_ = false;
};

// The nearest of the candidate names to an undefined name. The first candidate (the reserved
// node) is always measured, so every search has an answer; the rest share one work budget of
// kMaxSuggestionCells. Answers are remembered, since one missing name is often referred to many
// times.
class NearestNameFinder {
public:
    explicit NearestNameFinder(std::vector<std::string_view> candidates);
    std::string_view nearest(std::string_view name);

private:
    std::string_view search(std::string_view name);

    std::vector<std::string_view> candidates_;
    std::unordered_map<std::string_view, std::string_view, base::KeyedTextHash, std::equal_to<>>
        answers_;
    uint64_t cells_left_ = kMaxSuggestionCells;
};

// Every node of `dependencies` once, in dependency order; each back edge met reports one cycle.
std::vector<std::string_view> topological_order(const EvalGraph::DependencyMap& dependencies,
                                                const SourceMap* source_map, GraphReport& report);

}  // namespace zelkor::core::graph_detail
