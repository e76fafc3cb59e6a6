// UTF-8 decoding, validation and counting. Text is std::string / std::string_view holding
// UTF-8; these helpers are the one place that knows the encoding rules.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zelkor::base {

// Decodes the scalar value starting at text[pos]. On success stores it in `scalar`, advances
// `pos` past it and returns true. On an invalid sequence (overlong form, surrogate, value past
// U+10FFFF, truncated or stray continuation byte) returns false and leaves `pos` unchanged.
bool decode_utf8(std::string_view text, size_t& pos, char32_t& scalar);

// True when the whole text is well-formed UTF-8.
bool is_valid_utf8(std::string_view text);

// The number of Unicode scalar values in well-formed UTF-8 text (each invalid byte counts as
// one, so the result is still bounded by the byte length).
size_t count_scalars(std::string_view text);

// The byte length of the UTF-8 sequence that a valid lead byte starts.
inline size_t utf8_sequence_length(char lead) {
    const auto byte = static_cast<unsigned char>(lead);
    if (byte < 0x80) return 1;
    if (byte >= 0xF0) return 4;
    if (byte >= 0xE0) return 3;
    return 2;
}

// Appends the UTF-8 form of a scalar value (which must not be a surrogate).
void append_utf8(std::string& out, char32_t scalar);

// Decodes bytes as UTF-8, replacing each maximal invalid sequence by U+FFFD.
std::string decode_utf8_lossy(std::string_view bytes);

}  // namespace zelkor::base
