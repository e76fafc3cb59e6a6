#include "core/eval/number_text.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>
#include <system_error>

namespace zelkor::core {

namespace {

// Room for the shortest scientific text of any double (at most 17 digits and a 3-digit exponent).
constexpr size_t kNumberBufferBytes = 32;

// The shortest round-trip digits of a finite, non-negative value, without leading or trailing
// zeros (zero gives "0"), and the decimal exponent of the first digit.
void shortest_digits(double magnitude, std::string& digits, int& exponent) {
    char buffer[kNumberBufferBytes];
    const auto result =
        std::to_chars(buffer, buffer + sizeof(buffer), magnitude, std::chars_format::scientific);
    const std::string_view text(buffer, static_cast<size_t>(result.ptr - buffer));
    const size_t e = text.find('e');
    digits.clear();
    for (const char c : text.substr(0, e)) {
        if (c != '.') digits += c;
    }
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
    exponent = std::atoi(std::string(text.substr(e + 1)).c_str());
}

// Places the digits with the decimal point after digit `exponent` + 1, padding with zeros on
// either side; a whole number gets no point.
void append_plain(const std::string& digits, int exponent, std::string& out) {
    if (exponent < 0) {
        out += "0.";
        out.append(static_cast<size_t>(-exponent - 1), '0');
        out += digits;
        return;
    }
    const size_t integer_digits = static_cast<size_t>(exponent) + 1;
    if (digits.size() <= integer_digits) {
        out += digits;
        out.append(integer_digits - digits.size(), '0');
        return;
    }
    out.append(digits, 0, integer_digits);
    out += '.';
    out.append(digits, integer_digits);
}

void append_scientific(const std::string& digits, int exponent, std::string& out) {
    out += digits[0];
    if (digits.size() > 1) {
        out += '.';
        out.append(digits, 1);
    }
    out += exponent < 0 ? "e-" : "e+";
    out += std::to_string(std::abs(exponent));
}

}  // namespace

std::string plain_number_text(double value) {
    std::string out;
    if (std::signbit(value)) out += '-';
    std::string digits;
    int exponent = 0;
    shortest_digits(std::fabs(value), digits, exponent);
    append_plain(digits, exponent, out);
    return out;
}

std::string message_number_text(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    return plain_number_text(value);
}

std::string json_number_text(double value) {
    std::string out;
    if (std::signbit(value)) out += '-';
    std::string digits;
    int exponent = 0;
    shortest_digits(std::fabs(value), digits, exponent);
    if (exponent >= -5 && exponent <= 15) {
        append_plain(digits, exponent, out);
        // JSON numbers are always written as floats, whole ones included.
        if (static_cast<int>(digits.size()) <= exponent + 1) out += ".0";
    } else {
        append_scientific(digits, exponent, out);
    }
    return out;
}

}  // namespace zelkor::core
