// Substring search whose cost stays linear in the text whatever needle a caller passes.
// std::string_view::find tries the needle at every offset, so a needle of n bytes that almost
// matches everywhere ("b" * n + "c" in a text of b's) costs text times needle. The C library's
// memmem falls back to the two-way algorithm, which is linear in the text and the needle for
// any input; every search for a needle that comes from a template or a caller goes through here.
#pragma once

#include <cstddef>
#include <string_view>

namespace zelkor::base {

// The offset of the first occurrence of `needle` in `text` at or after `from`, or npos. An empty
// needle occurs at `from` itself when `from` is within the text or at its end.
size_t find_text(std::string_view text, std::string_view needle, size_t from = 0);

// Whether `needle` occurs in `text`.
inline bool contains_text(std::string_view text, std::string_view needle) {
    return find_text(text, needle) != std::string_view::npos;
}

}  // namespace zelkor::base
