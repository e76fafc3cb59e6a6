#include "core/jinja/unicode_text.h"

#include "base/unicode.h"
#include "base/utf8.h"

namespace zelkor::core {

namespace {

// Decodes the scalar that ends at text[end - 1]. A byte that does not end a valid sequence
// counts as one character of its own (length 1, returns false).
bool decode_last(std::string_view text, size_t end, char32_t& scalar, size_t& length) {
    size_t start = end - 1;
    // A sequence has at most three continuation bytes after its lead byte.
    for (int steps = 0; steps < 3 && start > 0; ++steps) {
        if ((static_cast<unsigned char>(text[start]) & 0xC0) != 0x80) break;
        --start;
    }
    size_t pos = start;
    if (base::decode_utf8(text, pos, scalar) && pos == end) {
        length = end - start;
        return true;
    }
    length = 1;
    return false;
}

}  // namespace

bool is_unicode_whitespace(char32_t scalar) {
    return base::is_white_space(scalar);
}

size_t leading_whitespace_bytes(std::string_view text) {
    size_t pos = 0;
    while (pos < text.size()) {
        size_t next = pos;
        char32_t scalar = 0;
        if (!base::decode_utf8(text, next, scalar) || !is_unicode_whitespace(scalar)) break;
        pos = next;
    }
    return pos;
}

std::string_view trim_start(std::string_view text) {
    return text.substr(leading_whitespace_bytes(text));
}

std::string_view trim_end(std::string_view text) {
    size_t end = text.size();
    while (end > 0) {
        char32_t scalar = 0;
        size_t length = 0;
        if (!decode_last(text, end, scalar, length) || !is_unicode_whitespace(scalar)) break;
        end -= length;
    }
    return text.substr(0, end);
}

std::string_view trim(std::string_view text) {
    return trim_end(trim_start(text));
}

bool is_blank(std::string_view text) {
    return leading_whitespace_bytes(text) == text.size();
}

bool is_identifier_char(char32_t scalar) {
    if (scalar < 0x80) {
        return (scalar >= 'a' && scalar <= 'z') || (scalar >= 'A' && scalar <= 'Z') ||
               (scalar >= '0' && scalar <= '9') || scalar == '_';
    }
    return base::is_alphabetic(scalar) || base::is_numeric(scalar);
}

}  // namespace zelkor::core
