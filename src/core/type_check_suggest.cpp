/*
 * Picks, for a misspelt name, the closest declared name by edit distance over Unicode scalar
 * values, to serve as a did-you-mean hint. Both suggest_similar_name overloads feed nearest, which
 * walks the candidates and charges every look and every distance table to a budget the caller
 * passes in and which carries over from one call to the next.
 */
#include "core/type_check_suggest.h"

#include <algorithm>
#include <vector>

#include "base/utf8.h"

namespace zelkor::core {

namespace {

// The scalar values of a text; a byte that does not start valid UTF-8 stands for itself.
std::vector<char32_t> scalars_of(std::string_view text) {
    std::vector<char32_t> out;
    // Each scalar takes at least one byte, so the text's length bounds the count.
    out.reserve(text.size());
    size_t pos = 0;
    while (pos < text.size()) {
        char32_t scalar = 0;
        // A byte that fails to decode is kept as its own value and passed over by one byte, so the
        // loop always moves forward.
        if (!base::decode_utf8(text, pos, scalar)) {
            scalar = static_cast<unsigned char>(text[pos]);
            ++pos;
        }
        out.push_back(scalar);
    }
    return out;
}

// Keeps only two rows of the table, so memory grows with b alone; after the last swap `previous`
// holds the final row. For "colr" and "color" the last cell is 1, one insertion; with a empty the
// result is b's length.
size_t distance_of(const std::vector<char32_t>& a, const std::vector<char32_t>& b) {
    std::vector<size_t> previous(b.size() + 1);
    std::vector<size_t> current(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) previous[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        current[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t replace = previous[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
            current[j] = std::min({previous[j] + 1, current[j - 1] + 1, replace});
        }
        std::swap(previous, current);
    }
    return previous[b.size()];
}

// Walks the candidates in container order; `name_of` gives a candidate's text.
template <typename Container, typename NameOf>
std::optional<std::string> nearest(std::string_view name, const Container& candidates,
                                   SuggestionBudget& budget, NameOf name_of) {
    // The limit counts bytes of name, not scalars: "regoin" (6 bytes) allows 3 edits, while any
    // name under 6 bytes allows 2.
    const size_t limit = std::max<size_t>(2, name.size() / 2);
    const std::vector<char32_t> wanted = scalars_of(name);
    std::optional<std::string> best;
    size_t best_distance = 0;
    for (const auto& entry : candidates) {
        const std::string& candidate = name_of(entry);
        // Looking at a candidate costs its length even when it is not measured.
        const uint64_t scan_cost = uint64_t{candidate.size()} + 1;
        // Running out of budget ends the search at once with the best found so far; nothing is
        // given back, so later calls in the same check may find no suggestion.
        if (scan_cost > budget.cells_left) break;
        budget.cells_left -= scan_cost;
        const std::vector<char32_t> offered = scalars_of(candidate);
        // The length difference bounds the distance from below, so such a candidate can
        // neither be within the limit nor beat the current suggestion.
        const size_t length_gap = wanted.size() > offered.size() ? wanted.size() - offered.size()
                                                                 : offered.size() - wanted.size();
        if (length_gap > limit || (best && length_gap >= best_distance)) continue;
        // The table size is worked out in 64 bits; comparing "nmae" with "name" costs 5 * 5 = 25
        // cells and gives distance 2, which is within that name's limit of 2.
        const uint64_t cells = uint64_t{wanted.size() + 1} * (offered.size() + 1);
        if (cells > budget.cells_left) break;
        budget.cells_left -= cells;
        const size_t distance = distance_of(wanted, offered);
        // The strict comparison keeps the first of equally near candidates.
        if (distance <= limit && (!best || distance < best_distance)) {
            best = candidate;
            best_distance = distance;
        }
    }
    return best;
}

}  // namespace

size_t levenshtein_distance(std::string_view a, std::string_view b) {
    return distance_of(scalars_of(a), scalars_of(b));
}

std::optional<std::string> suggest_similar_name(std::string_view name,
                                                const SchemaNameSet& candidates,
                                                SuggestionBudget& budget) {
    return nearest(name, candidates, budget,
                   [](const std::string& text) -> const std::string& { return text; });
}

std::optional<std::string> suggest_similar_name(std::string_view name,
                                                const PropertyInfoMap& candidates,
                                                SuggestionBudget& budget) {
    return nearest(name, candidates, budget,
                   [](const auto& entry) -> const std::string& { return entry.first; });
}

}  // namespace zelkor::core
