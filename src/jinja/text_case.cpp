// Case mapping of text for the upper, title and capitalize filters, the title method, and the
// lower and upper tests: one scalar value at a time, with the Unicode data of the platform.
#include <unicode/uchar.h>

#include "base/utf8.h"
#include "jinja/builtins.h"

namespace zelkor::jinja {

namespace {

// Spaces, other ASCII whitespace, the hyphen and the opening brackets each start a new word, so
// with per_word set "a-b" maps both a and b with `first`, while closing brackets and other
// punctuation do not.
bool is_word_separator(char32_t c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f' || c == '-' ||
           c == '(' || c == '{' || c == '[' || c == '<';
}

char32_t map_scalar(char32_t c, CaseMapping mapping) {
    const auto code = static_cast<UChar32>(c);
    switch (mapping) {
        case CaseMapping::kUpper:
            return static_cast<char32_t>(u_toupper(code));
        case CaseMapping::kLower:
            return static_cast<char32_t>(u_tolower(code));
        case CaseMapping::kTitle:
            return static_cast<char32_t>(u_totitle(code));
    }
    return c;
}

}  // namespace

// Applies `first` to the first scalar of the text, or of each word when per_word is set, and
// `rest` to every other scalar. Separators are copied unmapped and restart the word. Invalid bytes
// are copied one at a time and do not restart it. With first kTitle and rest kLower, "hELLO wORLD"
// becomes "Hello World".
std::string map_case(std::string_view text, CaseMapping first, CaseMapping rest, bool per_word) {
    std::string out;
    out.reserve(text.size());
    bool at_start = true;
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t start = pos;
        char32_t scalar = 0;
        if (!base::decode_utf8(text, pos, scalar)) {
            // Bytes that are not UTF-8 are kept as they are.
            out += text[start];
            pos = start + 1;
            continue;
        }
        if (per_word && is_word_separator(scalar)) {
            base::append_utf8(out, scalar);
            at_start = true;
            continue;
        }
        base::append_utf8(out, map_scalar(scalar, at_start ? first : rest));
        at_start = false;
    }
    return out;
}

// A scalar is title-cased when the scalar before it is not cased, and lower-cased when it is. An
// apostrophe is not cased, so "they're" becomes "They'Re". An invalid byte is copied as it is and
// counts as uncased.
std::string python_title(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    bool previous_cased = false;
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t start = pos;
        char32_t scalar = 0;
        if (!base::decode_utf8(text, pos, scalar)) {
            out += text[start];
            pos = start + 1;
            previous_cased = false;
            continue;
        }
        base::append_utf8(
            out, map_scalar(scalar, previous_cased ? CaseMapping::kLower : CaseMapping::kTitle));
        previous_cased = u_hasBinaryProperty(static_cast<UChar32>(scalar), UCHAR_CASED);
    }
    return out;
}

// True only when at least one cased scalar is found and none of the other case. Title-case letters
// count as upper, uncased scalars and invalid bytes are skipped. So "abc1" passes as lower, and
// "123" fails both tests.
bool has_only_case(std::string_view text, bool lower) {
    bool cased = false;
    size_t pos = 0;
    while (pos < text.size()) {
        char32_t scalar = 0;
        if (!base::decode_utf8(text, pos, scalar)) {
            ++pos;
            continue;
        }
        const auto code = static_cast<UChar32>(scalar);
        if (u_isupper(code) || u_istitle(code)) {
            if (lower) return false;
            cased = true;
        } else if (u_islower(code)) {
            if (!lower) return false;
            cased = true;
        }
    }
    return cased;
}

}  // namespace zelkor::jinja
