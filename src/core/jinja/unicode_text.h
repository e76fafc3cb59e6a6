// The few Unicode rules the Jinja preprocessing needs: whitespace trimming and identifier
// characters. Texts are UTF-8; a byte that does not decode counts as a
// character that is neither whitespace nor part of an identifier.
#pragma once

#include <string>
#include <string_view>

namespace zelkor::core {

// True for characters with the Unicode White_Space property.
bool is_unicode_whitespace(char32_t scalar);

// Bytes of Unicode whitespace at the start of the text.
size_t leading_whitespace_bytes(std::string_view text);

// The text less Unicode whitespace at its start, at its end, or at both ends.
std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);
std::string_view trim(std::string_view text);

// True when the text is empty or holds only Unicode whitespace.
bool is_blank(std::string_view text);

// An identifier character: an ASCII letter, digit or "_", or outside ASCII any alphabetic or
// numeric character.
bool is_identifier_char(char32_t scalar);

}  // namespace zelkor::core
