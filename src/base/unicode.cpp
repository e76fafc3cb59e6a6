#include "base/unicode.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>

#include "base/utf8.h"

namespace zelkor::base {
namespace {

bool is_ascii(std::string_view text) {
    for (char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            return false;
        }
    }
    return true;
}

char ascii_lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}

}  // namespace

std::string to_lower_full(std::string_view text) {
    // Keywords and most names are ASCII, whose full mapping is the ASCII one.
    if (is_ascii(text)) {
        std::string out(text);
        for (char& c : out) {
            c = ascii_lower(c);
        }
        return out;
    }
    icu::UnicodeString wide = icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    // The root locale gives the unconditional mappings, with no Turkish or Lithuanian rules.
    wide.toLower(icu::Locale::getRoot());
    std::string out;
    wide.toUTF8String(out);
    return out;
}

void append_lower_full(char32_t scalar, std::string& out) {
    if (scalar < 0x80) {
        out += ascii_lower(static_cast<char>(scalar));
        return;
    }
    std::string one;
    append_utf8(one, scalar);
    out += to_lower_full(one);
}

bool keyword_equals(std::string_view text, std::string_view lower_keyword) {
    if (is_ascii(text)) {
        if (text.size() != lower_keyword.size()) {
            return false;
        }
        for (size_t i = 0; i < text.size(); ++i) {
            if (ascii_lower(text[i]) != lower_keyword[i]) {
                return false;
            }
        }
        return true;
    }
    return to_lower_full(text) == lower_keyword;
}

bool is_white_space(char32_t scalar) {
    return u_hasBinaryProperty(static_cast<UChar32>(scalar), UCHAR_WHITE_SPACE) != 0;
}

bool is_alphabetic(char32_t scalar) {
    return u_hasBinaryProperty(static_cast<UChar32>(scalar), UCHAR_ALPHABETIC) != 0;
}

bool is_numeric(char32_t scalar) {
    const int8_t category = u_charType(static_cast<UChar32>(scalar));
    return category == U_DECIMAL_DIGIT_NUMBER || category == U_LETTER_NUMBER ||
           category == U_OTHER_NUMBER;
}

}  // namespace zelkor::base
