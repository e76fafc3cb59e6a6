/*
 * Finds a needle in text starting at an offset, with memchr for single bytes and memmem otherwise.
 */
#include "base/text_search.h"

#include <string.h>

namespace zelkor::base {

size_t find_text(std::string_view text, std::string_view needle, size_t from) {
    if (from > text.size()) return std::string_view::npos;
    if (needle.empty()) return from;
    // from is at most size here, so rest cannot wrap.
    const size_t rest = text.size() - from;
    if (needle.size() > rest) return std::string_view::npos;
    // Only the rest bytes from from are searched.
    const void* found = needle.size() == 1
                            ? memchr(text.data() + from, needle.front(), rest)
                            : memmem(text.data() + from, rest, needle.data(), needle.size());
    if (found == nullptr) return std::string_view::npos;
    return static_cast<size_t>(static_cast<const char*>(found) - text.data());
}

}  // namespace zelkor::base
