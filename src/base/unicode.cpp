#include "base/unicode.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <cstdint>
#include <new>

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

// Runs an ICU string function that writes into a caller's buffer and returns the full length,
// into `out`: first with room for `guess` units, again with the length it asked for when that
// was short. Every buffer is ours, so an allocation failure is thrown here and never inside ICU.
template <typename Buffer, typename Write>
void run_icu_into(Buffer& out, size_t guess, const Write& write) {
    out.resize(guess);
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = write(out.data(), static_cast<int32_t>(out.size()), status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        out.resize(static_cast<size_t>(length));
        status = U_ZERO_ERROR;
        length = write(out.data(), static_cast<int32_t>(out.size()), status);
    }
    // With valid arguments ICU fails only for want of memory.
    if (U_FAILURE(status)) throw std::bad_alloc();
    out.resize(static_cast<size_t>(length));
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
    const auto input_length = static_cast<int32_t>(text.size());
    std::u16string wide;
    run_icu_into(wide, text.size(), [&](char16_t* dest, int32_t capacity, UErrorCode& status) {
        int32_t length = 0;
        u_strFromUTF8WithSub(dest, capacity, &length, text.data(), input_length, 0xFFFD, nullptr,
                             &status);
        return length;
    });
    // "" is the root locale: the unconditional mappings, with no Turkish or Lithuanian rules.
    // Named by text it needs no locale object, whose first use would set up ICU's locale cache
    // through the shared C++ runtime's lazily allocated thread-local data (fatal when memory has
    // run out).
    std::u16string lowered;
    run_icu_into(lowered, wide.size(), [&](char16_t* dest, int32_t capacity, UErrorCode& status) {
        return u_strToLower(dest, capacity, wide.data(), static_cast<int32_t>(wide.size()), "",
                            &status);
    });
    std::string out;
    run_icu_into(out, text.size(), [&](char* dest, int32_t capacity, UErrorCode& status) {
        int32_t length = 0;
        u_strToUTF8(dest, capacity, &length, lowered.data(), static_cast<int32_t>(lowered.size()),
                    &status);
        return length;
    });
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
