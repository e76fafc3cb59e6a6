// Standard Base64 (RFC 4648 alphabet, "=" padding). Decoding is strict and canonical: only the
// exact text the encoder would write for some bytes is accepted.
#pragma once

#include <string>
#include <string_view>

namespace zelkor::base {

// Encodes bytes as standard Base64 with padding.
std::string encode_base64(std::string_view bytes);

// Decodes strict, canonical Base64 into `out`. On refusal returns false and sets `error` to one
// of "Invalid symbol {byte}, offset {offset}.", "Invalid input length: {n}",
// "Invalid last symbol {byte}, offset {offset}." or "Invalid padding" (byte values in decimal,
// offsets in bytes from the start of the input).
bool decode_base64(std::string_view input, std::string& out, std::string& error);

}  // namespace zelkor::base
