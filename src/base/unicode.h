// Unicode case mapping and character properties, from ICU's data so that they follow the
// Unicode version the platform ships. Every keyword match of the system goes through
// to_lower_full, so that all of them agree on what "the same word" means.
#pragma once

#include <string>
#include <string_view>

namespace zelkor::base {

// The full (unconditional, locale-independent) lower-case mapping of UTF-8 text: U+0130 becomes
// "i" followed by U+0307, the Kelvin sign becomes "k". Invalid UTF-8 sequences become U+FFFD.
std::string to_lower_full(std::string_view text);

// Appends the full lower-case mapping of one scalar value (possibly several scalars).
void append_lower_full(char32_t scalar, std::string& out);

// True when `text` lower-cases to `lower_keyword`, which must already be lower case.
bool keyword_equals(std::string_view text, std::string_view lower_keyword);

// Unicode properties of one scalar value.
bool is_white_space(char32_t scalar);  // the White_Space property
bool is_alphabetic(char32_t scalar);   // the Alphabetic property
bool is_numeric(char32_t scalar);      // general category Nd, Nl or No

}  // namespace zelkor::base
