// Nearest-name suggestions for the type checker: which declared name a misspelt key most likely
// meant.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/schema/store.h"

namespace zelkor::core {

// The edit distance over Unicode scalar values (insert, delete, replace each cost 1).
size_t levenshtein_distance(std::string_view a, std::string_view b);

// The work the suggestions of one check may still do, in distance-table cells.
struct SuggestionBudget {
    uint64_t cells_left = 0;
};

// The candidate nearest to `name` within max(2, bytes of name / 2), the first met among equally
// near ones; none when nothing is that near. Once the budget is spent, the nearest found so far.
std::optional<std::string> suggest_similar_name(std::string_view name,
                                                const SchemaNameSet& candidates,
                                                SuggestionBudget& budget);
std::optional<std::string> suggest_similar_name(std::string_view name,
                                                const PropertyInfoMap& candidates,
                                                SuggestionBudget& budget);

}  // namespace zelkor::core
