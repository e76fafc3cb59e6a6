// Builds long hostile inputs for the limit tests: `piece` written `count` times.
#pragma once

#include <string>
#include <string_view>

namespace zelkor::sql {

inline std::string repeat(std::string_view piece, size_t count) {
    std::string out;
    out.reserve(piece.size() * count);
    for (size_t i = 0; i < count; ++i) {
        out += piece;
    }
    return out;
}

}  // namespace zelkor::sql
