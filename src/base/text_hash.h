// A hash of text for tables whose keys come from input. A fixed hash function lets whoever
// writes the input choose keys that all land in one bucket, so that building the table takes
// keys times keys; SipHash-1-3 under a key drawn from the OS once per process gives no such
// handle. Use it for every unordered table keyed by template or caller text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace zelkor::base {

// SipHash-1-3 of the text under this process's secret key.
uint64_t keyed_text_hash(std::string_view text) noexcept;

// The hash as a functor for unordered containers; it looks up by string_view too.
struct KeyedTextHash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const noexcept {
        return static_cast<size_t>(keyed_text_hash(text));
    }
};

}  // namespace zelkor::base
