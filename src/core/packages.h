// Canonical forms of resource type tokens and invoke function tokens. Authors write the same
// type or function in several ways ("str:replace", "str:index:replace",
// "str:index/replace:replace"); the canonical form is the slashed schema form, and every lookup
// of a token goes through these functions first.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zelkor::core {

// The canonical form of a resource type token: "P:T" becomes "P:index/t:T" and "P:M:T" becomes
// "P:M/t:T" (t being T with its first character lower-cased). Tokens of the engine's own
// package "zelkor", three-part tokens whose middle part holds a "/", and tokens of one part or
// of four or more parts come back unchanged.
std::string canonicalize_type_token(std::string_view token);

// The canonical form of an invoke function token: as canonicalize_type_token, except that a
// two-part token "P:F" becomes "P:index:F" (no slashed copy of the name).
std::string canonicalize_function_token(std::string_view token);

// The text with its first character replaced by its full Unicode lower-case mapping (which may
// be longer than one character); the rest is unchanged.
std::string lowercase_first_char(std::string_view text);

// All pieces between separators, empty ones included; a text without the separator is one
// piece, so the result is never empty. The pieces borrow from `text`.
std::vector<std::string_view> split_on_char(std::string_view text, char separator);

}  // namespace zelkor::core
