/*
 * Resolves the text of a plain scalar to a YAML 1.2 core-schema value and gives the float spelling
 * used in messages. resolve_plain_scalar tries, in order: the null words, the boolean words, then,
 * for text starting with a digit, sign or '.', a decimal integer, a 0o/0x integer, a special float
 * and general float syntax. Anything left over is a string. Integers beyond 64 bits fall back to
 * Float, and out-of-range floats become an infinity or a zero.
 */
#include "base/yaml_scalar.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace zelkor::base {
namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Matching is exact and case-sensitive, so "tRue" matches none of the listed spellings.
bool any_of_words(std::string_view text, std::initializer_list<std::string_view> words) {
    for (std::string_view word : words) {
        if (text == word) {
            return true;
        }
    }
    return false;
}

// Reads digits of `base` into a 64-bit value; false on overflow or a foreign character.
bool read_unsigned(std::string_view digits, int base, uint64_t& out) {
    if (digits.empty()) {
        return false;
    }
    const char* end = digits.data() + digits.size();
    const auto [ptr, error] = std::from_chars(digits.data(), end, out, base);
    return error == std::errc() && ptr == end;
}

bool all_digits(std::string_view text) {
    if (text.empty()) {
        return false;
    }
    for (char c : text) {
        if (!is_digit(c)) {
            return false;
        }
    }
    return true;
}

// [-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?
bool is_float_syntax(std::string_view text) {
    size_t i = 0;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
        ++i;
    }
    size_t int_digits = 0;
    while (i < text.size() && is_digit(text[i])) {
        ++i;
        ++int_digits;
    }
    size_t fraction_digits = 0;
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && is_digit(text[i])) {
            ++i;
            ++fraction_digits;
        }
        if (int_digits == 0 && fraction_digits == 0) {
            return false;
        }
    } else if (int_digits == 0) {
        return false;
    }
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
            ++i;
        }
        if (i == text.size()) {
            return false;
        }
        while (i < text.size() && is_digit(text[i])) {
            ++i;
        }
    }
    return i == text.size();
}

// The decimal exponent of the first non-zero digit of text checked by is_float_syntax, with
// the written exponent added (saturating); only its sign matters to the caller.
int64_t leading_exponent(std::string_view text) {
    // Saturating the written exponent keeps written * 10 from overflowing on an exponent with many
    // digits.
    constexpr int64_t kSaturate = int64_t{1} << 40;
    int64_t position = 0;  // exponent of the digit under the cursor relative to the point
    int64_t integer_digits = 0;
    size_t i = 0;
    while (i < text.size() && is_digit(text[i])) {
        ++integer_digits;
        ++i;
    }
    int64_t leading = 0;
    bool found = false;
    for (size_t k = 0; k < i && !found; ++k) {
        if (text[k] != '0') {
            leading = integer_digits - 1 - static_cast<int64_t>(k);
            found = true;
        }
    }
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && is_digit(text[i])) {
            --position;
            if (!found && text[i] != '0') {
                leading = position;
                found = true;
            }
            ++i;
        }
    }
    int64_t written = 0;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        const bool negative = i < text.size() && text[i] == '-';
        if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
            ++i;
        }
        for (; i < text.size(); ++i) {
            written = std::min(kSaturate, written * 10 + (text[i] - '0'));
        }
        written = negative ? -written : written;
    }
    return leading + written;
}

// Converts text already checked by is_float_syntax. from_chars refuses a leading "+", and
// leaves the value untouched when it is out of range: the nearest double is then an infinity
// (overflow) or a zero (underflow), as for any other reader of the number.
double to_double(std::string_view text) {
    // The sign is stripped and applied after conversion, so "-1e400" becomes negative infinity.
    const bool negative = !text.empty() && text[0] == '-';
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        text.remove_prefix(1);
    }
    double value = 0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    // Only the sign of the magnitude decides: "1e400" (exponent 400) becomes infinity, and
    // "1e-400" (exponent -400) becomes 0.0.
    if (result.ec == std::errc::result_out_of_range) {
        value = leading_exponent(text) > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    }
    return negative ? -value : value;
}

void set_float(YamlNode& node, double value) {
    node.kind = YamlKind::Float;
    node.float_value = value;
}

void set_string(YamlNode& node, std::string_view text) {
    node.kind = YamlKind::String;
    node.text.assign(text);
}

// The caller guarantees non-empty text. A lone "-" or "+" leaves no digits and is refused here.
bool resolve_decimal(std::string_view text, YamlNode& node) {
    const bool negative = text[0] == '-';
    const std::string_view digits = (text[0] == '-' || text[0] == '+') ? text.substr(1) : text;
    if (!all_digits(digits)) {
        return false;
    }
    uint64_t magnitude = 0;
    // Too many digits for 64 bits turns the number into a float. For example,
    // "18446744073709551616" becomes a Float.
    if (!read_unsigned(digits, 10, magnitude)) {
        set_float(node, to_double(text));
        return true;
    }
    // "-0" is the integer 0, which is not negative: Int holds negative integers only, so that
    // one integer has one kind (and "0" and "-0" are the same key).
    if (!negative || magnitude == 0) {
        node.kind = YamlKind::UInt;
        node.uint_value = magnitude;
        return true;
    }
    constexpr uint64_t kMinMagnitude = uint64_t{1} << 63;
    // "-9223372036854775808" still fits, as INT64_MIN. "-9223372036854775809" becomes a Float.
    if (magnitude > kMinMagnitude) {
        set_float(node, to_double(text));
        return true;
    }
    node.kind = YamlKind::Int;
    // Negating 2^63 as int64 would overflow, so the minimum is set directly.
    node.int_value = magnitude == kMinMagnitude ? std::numeric_limits<int64_t>::min()
                                                : -static_cast<int64_t>(magnitude);
    return true;
}

// Only a lowercase "0o" or "0x" with at least one digit and no sign qualifies. "0o17" gives 15 and
// "0x1F" gives 31. Overflow refuses the text, which then ends up a string.
bool resolve_prefixed(std::string_view text, YamlNode& node) {
    if (text.size() < 3 || text[0] != '0') {
        return false;
    }
    int base = 0;
    if (text[1] == 'o') {
        base = 8;
    } else if (text[1] == 'x') {
        base = 16;
    } else {
        return false;
    }
    uint64_t value = 0;
    if (!read_unsigned(text.substr(2), base, value)) {
        return false;
    }
    node.kind = YamlKind::UInt;
    node.uint_value = value;
    return true;
}

bool resolve_special_float(std::string_view text, YamlNode& node) {
    std::string_view body = text;
    double sign = 1;
    if (!body.empty() && (body[0] == '-' || body[0] == '+')) {
        sign = body[0] == '-' ? -1 : 1;
        body.remove_prefix(1);
    }
    if (any_of_words(body, {".inf", ".Inf", ".INF"})) {
        set_float(node, sign * std::numeric_limits<double>::infinity());
        return true;
    }
    // Infinity may carry a sign, but NaN may not, so "-.nan" falls through and becomes a string.
    if (body.size() == text.size() && any_of_words(body, {".nan", ".NaN", ".NAN"})) {
        set_float(node, std::numeric_limits<double>::quiet_NaN());
        return true;
    }
    return false;
}

}  // namespace

// The empty text is matched as null here, which is what makes the text[0] read below safe.
void resolve_plain_scalar(std::string_view text, YamlNode& node) {
    if (any_of_words(text, {"", "~", "null", "Null", "NULL"})) {
        node.kind = YamlKind::Null;
        return;
    }
    if (any_of_words(text, {"true", "True", "TRUE"})) {
        node.kind = YamlKind::Bool;
        node.bool_value = true;
        return;
    }
    if (any_of_words(text, {"false", "False", "FALSE"})) {
        node.kind = YamlKind::Bool;
        node.bool_value = false;
        return;
    }
    const char first = text[0];
    // Numeric forms are tried only for text starting with a digit, sign or '.'. Text such as
    // "1_000" or "0x" fails every form and is kept as a string.
    if (is_digit(first) || first == '-' || first == '+' || first == '.') {
        if (resolve_decimal(text, node) || resolve_prefixed(text, node) ||
            resolve_special_float(text, node)) {
            return;
        }
        if (is_float_syntax(text)) {
            set_float(node, to_double(text));
            return;
        }
    }
    set_string(node, text);
}

// Only these four tags make a quoted or block scalar resolve as if it were plain. The str tag is
// not among them.
bool is_core_schema_tag(std::string_view tag) {
    return any_of_words(tag, {"tag:yaml.org,2002:null", "tag:yaml.org,2002:bool",
                              "tag:yaml.org,2002:int", "tag:yaml.org,2002:float"});
}

// NaN and the infinities use YAML's spellings. Any other value uses to_chars's shortest form that
// reads back to the same double.
std::string format_yaml_float(double value) {
    if (std::isnan(value)) {
        return ".nan";
    }
    if (std::isinf(value)) {
        return value < 0 ? "-.inf" : ".inf";
    }
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

}  // namespace zelkor::base
