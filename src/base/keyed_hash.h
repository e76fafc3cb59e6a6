// Hashes for tables keyed by input: SipHash-1-3 under a key that the operating system draws once
// per process. An unkeyed hash (the standard library's, or any fixed mix) can be inverted, so a
// document could choose thousands of keys that share one bucket and make every lookup walk them
// all; without the key, colliding inputs cannot be chosen.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace zelkor::base {

uint64_t keyed_hash(std::string_view bytes);
uint64_t keyed_hash(uint64_t value);

// For unordered containers of text; accepts views, so lookups copy nothing. Use it only where
// the container's iteration order never reaches a caller: the order changes from process to
// process.
struct KeyedTextHash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const noexcept { return keyed_hash(text); }
};

// The same for unordered containers of numbers.
struct KeyedNumberHash {
    size_t operator()(uint64_t value) const noexcept { return keyed_hash(value); }
};

}  // namespace zelkor::base
