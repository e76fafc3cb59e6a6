// Nearest-name suggestions for undefined references, measured in bytes.
#include <algorithm>
#include <numeric>
#include <utility>
#include <vector>

#include "core/eval/graph.h"
#include "core/eval/graph_internal.h"

namespace zelkor::core {

size_t byte_edit_distance(std::string_view a, std::string_view b, size_t cutoff) {
    if (a.size() < b.size()) std::swap(a, b);
    if (a.size() - b.size() >= cutoff) return cutoff;
    // One row of the distance table over the shorter text, rewritten for each byte of the
    // longer one.
    std::vector<size_t> row(b.size() + 1);
    std::iota(row.begin(), row.end(), size_t{0});
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        size_t row_min = row[0];
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t above = row[j];
            const size_t substitution = diagonal + (a[i - 1] == b[j - 1] ? 0 : 1);
            row[j] = std::min({above + 1, row[j - 1] + 1, substitution});
            diagonal = above;
            row_min = std::min(row_min, row[j]);
        }
        // No later row can go below the smallest entry of this one.
        if (row_min >= cutoff) return cutoff;
    }
    return std::min(row[b.size()], cutoff);
}

namespace graph_detail {

namespace {

uint64_t table_cells(std::string_view a, std::string_view b) {
    return static_cast<uint64_t>(a.size() + 1) * static_cast<uint64_t>(b.size() + 1);
}

}  // namespace

NearestNameFinder::NearestNameFinder(std::vector<std::string_view> candidates)
    : candidates_(std::move(candidates)) {}

std::string_view NearestNameFinder::nearest(std::string_view name) {
    auto [entry, inserted] = answers_.try_emplace(name);
    if (inserted) entry->second = search(name);
    return entry->second;
}

// The first candidate at the smallest distance wins, so a later one must be strictly nearer.
// Candidates whose length alone puts them no nearer are not measured.
std::string_view NearestNameFinder::search(std::string_view name) {
    if (candidates_.empty()) return {};
    std::string_view best = candidates_.front();
    size_t best_distance = byte_edit_distance(name, best);
    for (size_t i = 1; i < candidates_.size() && best_distance > 1; ++i) {
        // Even a candidate that is not measured costs a step, so a spent budget ends the search
        // instead of leaving a walk over every name for every missing one.
        if (cells_left_ == 0) break;
        --cells_left_;
        const std::string_view candidate = candidates_[i];
        const size_t length_gap = candidate.size() > name.size() ? candidate.size() - name.size()
                                                                 : name.size() - candidate.size();
        if (length_gap >= best_distance) continue;
        const uint64_t cells = table_cells(name, candidate);
        if (cells > cells_left_) continue;
        cells_left_ -= cells;
        const size_t distance = byte_edit_distance(name, candidate, best_distance);
        if (distance < best_distance) {
            best = candidate;
            best_distance = distance;
        }
    }
    return best;
}

}  // namespace graph_detail

}  // namespace zelkor::core
