// Filters over single values: numbers, conversions, defaults and attributes.
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "jinja/builtins.h"

namespace zelkor::jinja {

namespace {

// Strips only the six ASCII whitespace characters, fewer than the text filters' is_python_space,
// which also counts 0x1C to 0x1F.
std::string_view strip_spaces(std::string_view text) {
    while (!text.empty() &&
           std::string_view(" \t\n\r\v\f").find(text.front()) != std::string_view::npos) {
        text.remove_prefix(1);
    }
    while (!text.empty() &&
           std::string_view(" \t\n\r\v\f").find(text.back()) != std::string_view::npos) {
        text.remove_suffix(1);
    }
    return text;
}

// Python's float() of a string: decimal and scientific forms, inf and nan, surrounding
// whitespace and underscores between digits.
std::optional<double> parse_float(std::string_view text) {
    text = strip_spaces(text);
    std::string cleaned;
    for (size_t i = 0; i < text.size(); ++i) {
        // An underscore must sit between two digits: "1_000.5" passes, while "_1", "1_" and "1__0"
        // fail.
        if (text[i] == '_') {
            if (i == 0 || i + 1 == text.size() ||
                !std::isdigit(static_cast<unsigned char>(text[i - 1])) ||
                !std::isdigit(static_cast<unsigned char>(text[i + 1]))) {
                return std::nullopt;
            }
            continue;
        }
        cleaned += text[i];
    }
    if (cleaned.empty()) return std::nullopt;
    std::string_view body = cleaned;
    std::string lowered;
    // Lowercasing lets "INF", "Infinity" and "NaN" match in any case. `cleaned` itself is what
    // strtod reads.
    for (char c : body) lowered += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string_view word = lowered;
    bool negative = false;
    if (!word.empty() && (word[0] == '+' || word[0] == '-')) {
        negative = word[0] == '-';
        word.remove_prefix(1);
    }
    if (word == "inf" || word == "infinity") return negative ? -INFINITY : INFINITY;
    // A sign before "nan" is read but makes no difference.
    if (word == "nan") return NAN;
    // Only digits, one dot and an exponent: strtod's hex floats and the like are refused.
    if (word.find_first_not_of("0123456789.e+-") != std::string_view::npos) return std::nullopt;
    // At least one digit is needed, so "." or "e" alone fails.
    if (word.find_first_of("0123456789") == std::string_view::npos) return std::nullopt;
    char* end = nullptr;
    const double value = std::strtod(cleaned.c_str(), &end);
    // strtod must use up the whole text, so "1e5e" and "1.2.3" fail.
    if (end != cleaned.c_str() + cleaned.size()) return std::nullopt;
    return value;
}

// A `base` of 0 takes the base from a 0x, 0o or 0b prefix and otherwise uses 10.
std::optional<int64_t> parse_int(std::string_view text, int base) {
    text = strip_spaces(text);
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    // The size check keeps a bare "0x" from being read as a prefix. A prefix is dropped only when
    // it matches `base` or `base` is 0, so "0x1f" gives 31 in base 16 or 0 but fails in base 10.
    if (text.size() > 2 && text[0] == '0') {
        // OR-ing 0x20 makes an uppercase prefix letter lowercase, so "0X1F" is read too.
        const char prefix = static_cast<char>(text[1] | 0x20);
        const int prefixed = prefix == 'x' ? 16 : (prefix == 'o' ? 8 : (prefix == 'b' ? 2 : 0));
        if (prefixed != 0 && (base == prefixed || base == 0)) {
            base = prefixed;
            text.remove_prefix(2);
        }
    }
    if (base == 0) base = 10;
    std::string digits;
    for (size_t i = 0; i < text.size(); ++i) {
        // Underscores are dropped except at the first or last position, where they stay and make
        // from_chars fail. Example: "1_000" gives 1000.
        if (text[i] == '_' && i > 0 && i + 1 < text.size()) continue;
        digits += text[i];
    }
    if (digits.empty()) return std::nullopt;
    uint64_t magnitude = 0;
    auto result = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude, base);
    if (result.ec != std::errc() || result.ptr != digits.data() + digits.size()) {
        return std::nullopt;
    }
    // A negative value may reach 2^63. "-9223372036854775808" gives INT64_MIN through the unsigned
    // negation 0 - magnitude.
    if (magnitude > static_cast<uint64_t>(INT64_MAX) + (negative ? 1 : 0)) return std::nullopt;
    return negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
}

}  // namespace

bool filter_abs(Call& call, Value& out) {
    if (call.args.empty() || !call.at_most(1, "abs")) return false;
    const Value& value = call.args[0];
    if (!call.check_defined(value)) return false;
    if (value.kind() == ValueKind::kFloat) {
        out = Value::number(std::fabs(value.as_float()));
    } else if (value.is_number()) {
        // INT64_MIN has no positive int64, so negating it fails instead of overflowing.
        if (value.as_int() == INT64_MIN)
            return call.fail(ErrorKind::kInvalidOperation, "integer overflow");
        out = Value::integer(value.as_int() < 0 ? -value.as_int() : value.as_int());
    } else {
        return call.fail(
            ErrorKind::kInvalidOperation,
            std::string("bad operand type for abs(): '") + std::string(type_name(value)) + "'");
    }
    return true;
}

bool filter_attr(Call& call, Value& out) {
    const Value* name = argument(call, 1, "name");
    if (call.args.empty() || name == nullptr) {
        return call.fail(ErrorKind::kMissingArgument, "attr needs an attribute name");
    }
    if (!call.at_most(2, "attr")) return false;
    if (!name->is_string()) {
        return call.fail(ErrorKind::kInvalidOperation, "attribute name must be a string");
    }
    // The name's length is charged before the lookup, which goes through the renderer's
    // get_attribute like any attribute access.
    if (!call.charge(scan_units(name->as_string().size()))) return false;
    return call.renderer().get_attribute(call.args[0], name->as_string(), out, call.line());
}

bool filter_bool(Call& call, Value& out) {
    if (call.args.empty() || !call.at_most(1, "bool")) return false;
    const Value& value = call.args[0];
    if (!call.check_defined(value)) return false;
    if (value.is_string()) {
        if (!call.charge(scan_units(value.as_string().size()))) return false;
        // Only the words true, yes, on, y and 1, in any case and with spaces around them, give
        // true. Any other string, "2" included, gives false.
        const std::string lowered = ascii_lower(strip_spaces(value.as_string()));
        out = Value::boolean(lowered == "true" || lowered == "yes" || lowered == "on" ||
                             lowered == "y" || lowered == "1");
    } else {
        // Values other than strings go by template truthiness.
        out = Value::boolean(is_truthy(value));
    }
    return true;
}

// There is no check_defined, since undefined is what this filter replaces. Without a fallback the
// result is an empty string.
bool filter_default(Call& call, Value& out) {
    if (call.args.empty() || !call.at_most(3, "default")) return false;
    const Value* fallback = argument(call, 1, "default_value");
    const bool boolean = flag_argument(call, 2, "boolean", false);
    const Value& value = call.args[0];
    // With `boolean`, any falsy value such as 0, "" or an empty list is replaced as well.
    if (value.is_undefined() || (boolean && !is_truthy(value))) {
        out = fallback != nullptr ? *fallback : Value::string("");
    } else {
        out = value;
    }
    return true;
}

bool filter_int(Call& call, Value& out) {
    if (call.args.empty() || !call.at_most(3, "int")) return false;
    const Value* fallback = argument(call, 1, "default");
    int base = 10;
    if (const Value* base_arg = argument(call, 2, "base")) {
        auto number = to_signed(*base_arg);
        // Base 0 or 2 to 36 is accepted, as for Python's int().
        if (!number || (*number != 0 && (*number < 2 || *number > 36))) {
            return call.fail(ErrorKind::kInvalidOperation,
                             "int() base must be >= 2 and <= 36, or 0");
        }
        base = static_cast<int>(*number);
    }
    const Value& value = call.args[0];
    if (!call.check_defined(value)) return false;
    std::optional<int64_t> result;
    std::optional<double> from_float;
    // Values other than numbers and strings, such as lists, leave the result empty and take the
    // default.
    if (value.is_number()) {
        if (value.kind() == ValueKind::kFloat) {
            from_float = value.as_float();
        } else {
            result = value.as_int();
        }
    } else if (value.is_string()) {
        // Read as an integer, then as a float when that fails.
        if (!call.charge(2 * decode_units(value.as_string().size()))) return false;
        result = parse_int(value.as_string(), base);
        // Example: "3.9" fails as an integer, reads as the float 3.9 and truncates to 3, and
        // "-3.9" gives -3. The base applies only to the integer reading.
        if (!result) from_float = parse_float(value.as_string());
        // Text naming an infinity converts to nothing, unlike an infinite number.
        if (from_float && std::isinf(*from_float)) from_float.reset();
    }
    // NaN has no integer and takes the default; a float beyond 64 bits is an overflow, not a
    // silent default.
    if (from_float && !std::isnan(*from_float)) {
        const double d = std::trunc(*from_float);
        // Accepts truncated values from -2^63 up to, but not including, 2^63, the range of
        // int64_t. A float such as 1e19 fails here.
        if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0)) {
            return call.fail(ErrorKind::kInvalidOperation, "integer overflow");
        }
        result = static_cast<int64_t>(d);
    }
    // Without a result the default is used, which is 0 when absent.
    out = result ? Value::integer(*result) : (fallback != nullptr ? *fallback : Value::integer(0));
    return true;
}

bool filter_float(Call& call, Value& out) {
    if (call.args.empty() || !call.at_most(2, "float")) return false;
    const Value* fallback = argument(call, 1, "default");
    const Value& value = call.args[0];
    if (!call.check_defined(value)) return false;
    std::optional<double> result;
    // Integers convert through as_double. Values other than numbers and strings take the default,
    // which is 0.0 when absent.
    if (value.is_number()) {
        result = value.as_double();
    } else if (value.is_string()) {
        if (!call.charge(decode_units(value.as_string().size()))) return false;
        result = parse_float(value.as_string());
    }
    out = result ? Value::number(*result) : (fallback != nullptr ? *fallback : Value::number(0.0));
    return true;
}

bool filter_round(Call& call, Value& out) {
    if (call.args.empty() || !call.at_most(3, "round")) return false;
    const Value& value = call.args[0];
    if (!call.check_defined(value)) return false;
    if (!value.is_number()) {
        return call.fail(ErrorKind::kInvalidOperation,
                         std::string("round needs a number, not ") + std::string(type_name(value)));
    }
    int64_t precision = 0;
    if (const Value* arg = argument(call, 1, "precision")) {
        auto number = to_signed(*arg);
        if (!number) return call.fail(ErrorKind::kInvalidOperation, "precision must be an integer");
        // Clamping to ±308 keeps pow(10, precision) finite and nonzero for doubles.
        precision = std::clamp<int64_t>(*number, -308, 308);
    }
    std::string method = "common";
    if (const Value* arg = argument(call, 2, "method")) {
        if (!arg->is_string() || (arg->as_string() != "common" && arg->as_string() != "ceil" &&
                                  arg->as_string() != "floor")) {
            return call.fail(ErrorKind::kInvalidOperation, "method must be common, ceil or floor");
        }
        method = std::string(arg->as_string());
    }
    // An integer rounded the common way with a non-negative precision comes back unchanged and
    // stays an integer. Ceil, floor or a negative precision give a float.
    if (method == "common" && value.kind() != ValueKind::kFloat && precision >= 0) {
        out = Value::integer(value.as_int());
        return true;
    }
    const double scale = std::pow(10.0, static_cast<double>(precision));
    const double scaled = value.as_double() * scale;
    double rounded = 0;
    // Ceil and floor give whole numbers, which have no sign of zero: -0.5 rounds up to 0.0.
    if (method == "ceil") {
        rounded = std::ceil(scaled) + 0.0;
    } else if (method == "floor") {
        rounded = std::floor(scaled) + 0.0;
    } else {
        // Halves go to the even neighbour, as Python's round does.
        rounded = std::nearbyint(scaled);
    }
    // Dividing by the scale undoes the shift. Example: 1.25 at precision 1 scales to 12.5, rounds
    // to 12 and gives 1.2.
    out = Value::number(rounded / scale);
    return true;
}

}  // namespace zelkor::jinja
