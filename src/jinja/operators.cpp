// Binary operators and printf-style formatting, with Python's semantics for numbers
// (true division, floored division and modulo) and overflow reported instead of wrapping.
#include <cmath>

#include "base/text_search.h"
#include "jinja/limits.h"
#include "jinja/renderer.h"

namespace zelkor::jinja {

namespace {

// Gives the operator's spelling for error messages; any op without a case reads as "?".
std::string_view op_text(Op op) {
    switch (op) {
        case Op::kAdd:
            return "+";
        case Op::kSub:
            return "-";
        case Op::kMul:
            return "*";
        case Op::kDiv:
            return "/";
        case Op::kFloorDiv:
            return "//";
        case Op::kMod:
            return "%";
        case Op::kPow:
            return "**";
        case Op::kConcat:
            return "~";
        case Op::kEq:
            return "==";
        case Op::kNe:
            return "!=";
        case Op::kLt:
            return "<";
        case Op::kLe:
            return "<=";
        case Op::kGt:
            return ">";
        case Op::kGe:
            return ">=";
        case Op::kIn:
            return "in";
        case Op::kNotIn:
            return "not in";
        default:
            return "?";
    }
}

// Returns whatever fail returns, so callers can write return unsupported(...) and pass the failure
// on in one step.
bool unsupported(Renderer& r, Op op, const Value& a, const Value& b, uint32_t line) {
    return r.fail(ErrorKind::kInvalidOperation,
                  std::string("unsupported operand type(s) for ") + std::string(op_text(op)) +
                      std::string(": '") + std::string(type_name(a)) + std::string("' and '") +
                      std::string(type_name(b)) + "'",
                  line);
}

bool overflow(Renderer& r, uint32_t line) {
    return r.fail(ErrorKind::kInvalidOperation, "integer overflow", line);
}

bool division_by_zero(Renderer& r, uint32_t line) {
    return r.fail(ErrorKind::kInvalidOperation, "division by zero", line);
}

bool zero_to_negative_power(Renderer& r, uint32_t line) {
    return r.fail(ErrorKind::kInvalidOperation, "zero to a negative power", line);
}

// Returns false without reporting an error for an op it does not handle. Add, subtract, multiply
// and power use the overflow builtins, so results never wrap.
bool integer_arithmetic(Renderer& r, Op op, int64_t a, int64_t b, Value& out, uint32_t line) {
    int64_t result = 0;
    switch (op) {
        case Op::kAdd:
            if (__builtin_add_overflow(a, b, &result)) return overflow(r, line);
            break;
        case Op::kSub:
            if (__builtin_sub_overflow(a, b, &result)) return overflow(r, line);
            break;
        case Op::kMul:
            if (__builtin_mul_overflow(a, b, &result)) return overflow(r, line);
            break;
        case Op::kDiv:
            if (b == 0) return division_by_zero(r, line);
            // True division always yields a float, even when it is exact: 6 / 3 gives 2.0.
            out = Value::number(static_cast<double>(a) / static_cast<double>(b));
            return true;
        case Op::kFloorDiv:
        case Op::kMod: {
            if (b == 0) return division_by_zero(r, line);
            // In C++, INT64_MIN / -1 and INT64_MIN % -1 are undefined. The remainder is
            // mathematically 0, so only floor division reports overflow.
            if (a == INT64_MIN && b == -1) {
                if (op == Op::kMod) {
                    out = Value::integer(0);
                    return true;
                }
                return overflow(r, line);
            }
            // C++ truncates toward zero; the fix-up below moves to the floor. For -7 // 2:
            // quotient -3, remainder -1. The signs differ from b, so the result is quotient -4 and
            // remainder 1, as in Python.
            int64_t quotient = a / b;
            int64_t remainder = a % b;
            if (remainder != 0 && ((remainder < 0) != (b < 0))) {
                quotient -= 1;
                remainder += b;
            }
            result = op == Op::kFloorDiv ? quotient : remainder;
            break;
        }
        case Op::kPow: {
            // A negative exponent leaves the integers: 2 ** -1 gives 0.5 through std::pow.
            if (b < 0) {
                if (a == 0) return zero_to_negative_power(r, line);
                out = Value::number(std::pow(static_cast<double>(a), static_cast<double>(b)));
                return true;
            }
            // Exponentiation by squaring: each step halves e and multiplies result by base when
            // e's low bit is set. For 3 ** 5: result 3 and base 9, then base 81, then result 243.
            // When b is 0 the loop is skipped, so 0 ** 0 is 1.
            result = 1;
            int64_t base = a;
            for (int64_t e = b; e > 0; e >>= 1) {
                if ((e & 1) && __builtin_mul_overflow(result, base, &result)) {
                    return overflow(r, line);
                }
                // base is not squared after its last use, so a square that would never be needed
                // cannot report a false overflow.
                if (e > 1 && __builtin_mul_overflow(base, base, &base)) return overflow(r, line);
            }
            break;
        }
        default:
            return false;
    }
    out = Value::integer(result);
    return true;
}

// Floor division and modulo of floats rounded the way Python's divmod rounds them: the remainder
// takes the divisor's sign (a zero one too), and the quotient is the nearest whole number to the
// exact one rather than the floor of a rounded a / b (1 // 0.1 is 9, not 10). b is not zero.
struct FloatDivMod {
    double quotient;
    double remainder;
};

// Trace -7.5 // 2: fmod gives -1.5 and exact is -3. The signs of b and the remainder differ, so
// the remainder becomes 0.5 and exact becomes -4. The result is quotient -4 and remainder 0.5.
FloatDivMod float_divmod(double a, double b) {
    double remainder = std::fmod(a, b);
    double exact = (a - remainder) / b;
    if (remainder != 0) {
        if ((b < 0) != (remainder < 0)) {
            remainder += b;
            exact -= 1.0;
        }
    } else {
        // An exact division gives a zero remainder with b's sign: 4.0 % -2.0 is -0.0.
        remainder = std::copysign(0.0, b);
    }
    // When exact is zero (for example 1 // 3.0), the quotient is a zero carrying the sign of a /
    // b, so -1 // 3.0 stays -0.0 rather than becoming 0.0.
    double quotient = std::copysign(0.0, a / b);
    if (exact != 0) {
        quotient = std::floor(exact);
        // Rounds to the nearest whole number: an exact of 8.9999999 floors to 8, and the leftover
        // above 0.5 lifts it to 9.
        if (exact - quotient > 0.5) quotient += 1.0;
    }
    return {quotient, remainder};
}

// Returns false without reporting for an op it does not handle. Unlike the integer path there are
// no overflow checks; an infinite result is returned as a number.
bool float_arithmetic(Renderer& r, Op op, double a, double b, Value& out, uint32_t line) {
    double result = 0;
    switch (op) {
        case Op::kAdd:
            result = a + b;
            break;
        case Op::kSub:
            result = a - b;
            break;
        case Op::kMul:
            result = a * b;
            break;
        case Op::kDiv:
            if (b == 0) return division_by_zero(r, line);
            result = a / b;
            break;
        case Op::kFloorDiv:
            if (b == 0) return division_by_zero(r, line);
            result = float_divmod(a, b).quotient;
            break;
        case Op::kMod:
            if (b == 0) return division_by_zero(r, line);
            result = float_divmod(a, b).remainder;
            break;
        case Op::kPow:
            if (a == 0 && b < 0) return zero_to_negative_power(r, line);
            result = std::pow(a, b);
            break;
        default:
            return false;
    }
    out = Value::number(result);
    return true;
}

// Joins two texts; when either is marked safe the other is escaped, as safe text does.
Value join_texts(const Value& a, const Value& b, std::string_view x, std::string_view y) {
    // Safe means at least one operand is a safe string. When neither is, both texts join unchanged
    // and the result is plain.
    const bool safe = (a.is_string() && a.is_safe()) || (b.is_string() && b.is_safe());
    std::string text;
    text.reserve(x.size() + y.size());
    // Only the operand that is not itself safe goes through append_html_escaped, so safe text is
    // never escaped twice.
    if (safe && !(a.is_string() && a.is_safe())) {
        append_html_escaped(text, x);
    } else {
        text += x;
    }
    if (safe && !(b.is_string() && b.is_safe())) {
        append_html_escaped(text, y);
    } else {
        text += y;
    }
    return Value::string(std::move(text), safe);
}

// unit is the string's byte count or the number of items, so the limit is in bytes for strings and
// in items for lists and tuples.
bool repeat(Renderer& r, const Value& sequence, int64_t count, Value& out, uint32_t line) {
    const size_t unit =
        sequence.is_string() ? sequence.as_string().size() : sequence.items().size();
    // An empty operand stays empty however large the count; looping over it would never end.
    if (count < 0 || unit == 0) count = 0;
    const size_t limit = sequence.is_string() ? kMaxRepeatedStringBytes : kMaxRepeatedItems;
    // Comparing count with limit / unit avoids computing unit * count, which could overflow before
    // the check.
    if (unit != 0 && static_cast<uint64_t>(count) > limit / unit) {
        return r.fail(ErrorKind::kLimitExceeded,
                      std::string("repetition would exceed ") + std::to_string(limit) +
                          (sequence.is_string() ? " bytes" : " items"),
                      line);
    }
    const size_t total = unit * static_cast<size_t>(count);
    // The extra one makes even an empty result cost something.
    if (!r.charge(total + 1, line)) return false;
    if (sequence.is_string()) {
        std::string text;
        text.reserve(total);
        for (int64_t i = 0; i < count; ++i) text += sequence.as_string();
        out = Value::string(std::move(text), sequence.is_safe());
        return true;
    }
    std::vector<Value> items;
    items.reserve(total);
    for (int64_t i = 0; i < count; ++i) {
        items.insert(items.end(), sequence.items().begin(), sequence.items().end());
    }
    // A tuple stays a tuple; any other sequence kind comes back as a list.
    out = sequence.kind() == ValueKind::kTuple ? Value::tuple(std::move(items))
                                               : Value::list(std::move(items));
    return true;
}

// Each container kind has its own test: a substring search for strings, an item-by-item equality
// scan for lists and tuples, and a key lookup for maps.
bool contains(Renderer& r, const Value& needle, const Value& haystack, bool& out, uint32_t line) {
    switch (haystack.kind()) {
        case ValueKind::kString:
            if (!needle.is_string()) {
                return r.fail(ErrorKind::kInvalidOperation,
                              std::string("'in <string>' requires string as left operand, not ") +
                                  std::string(type_name(needle)),
                              line);
            }
            // The search reads the text and the needle once each.
            if (!r.charge((haystack.as_string().size() + needle.as_string().size()) / 16 + 1,
                          line)) {
                return false;
            }
            out = base::contains_text(haystack.as_string(), needle.as_string());
            return true;
        case ValueKind::kList:
        case ValueKind::kTuple: {
            // One unit per item is charged up front. The metered equality checks then add the cost
            // of what each comparison reads.
            if (!r.charge(haystack.items().size(), line)) return false;
            // Items holding long strings or containers cost what comparing them reads.
            WorkMeter meter = r.meter();
            out = false;
            for (const Value& item : haystack.items()) {
                if (values_equal(item, needle, 0, &meter)) {
                    out = true;
                    break;
                }
                // A dry meter stops the scan early with out possibly still false; the bool that
                // contains returns then comes from settle.
                if (meter.dry()) break;
            }
            return r.settle(meter, line);
        }
        case ValueKind::kMap:
            if (!r.charge_key(needle, line)) return false;
            // Only keys are tested: a value stored under some other key does not count as
            // contained.
            out = haystack.as_map().find(needle) != nullptr;
            return true;
        case ValueKind::kUndefined:
            // An undefined value that may be used iterates as empty, so it contains nothing.
            if (r.is_strict_undefined(haystack)) return r.fail_undefined(haystack, line);
            out = false;
            return true;
        default:
            return r.fail(ErrorKind::kInvalidOperation,
                          std::string("argument of type '") + std::string(type_name(haystack)) +
                              "' is not iterable",
                          line);
    }
}

// Equality never fails on mismatched types: it yields false. Ordering fails both for unordered
// types and for any undefined operand.
bool compare(Renderer& r, Op op, const Value& a, const Value& b, Value& out, uint32_t line) {
    // Comparing containers or long strings walks them: each level reached costs its items and
    // the bytes of its strings, a part shared many times as often as it is reached.
    if (op == Op::kEq || op == Op::kNe) {
        // A non-strict undefined can be compared for equality; only a strict one fails here.
        if (r.is_strict_undefined(a) || r.is_strict_undefined(b)) {
            return r.fail_undefined(a.is_undefined() ? a : b, line);
        }
        WorkMeter meter = r.meter();
        const bool equal = values_equal(a, b, 0, &meter);
        if (!r.settle(meter, line)) return false;
        out = Value::boolean(equal == (op == Op::kEq));
        return true;
    }
    if (op == Op::kIn || op == Op::kNotIn) {
        // The needle must be defined. An undefined haystack is passed on to contains, which treats
        // a non-strict one as empty.
        if (!r.charge(comparison_cost(a) + comparison_cost(b), line)) return false;
        if (!r.check_defined(a, line)) return false;
        bool found = false;
        if (!contains(r, a, b, found, line)) return false;
        out = Value::boolean(found == (op == Op::kIn));
        return true;
    }
    if (a.is_undefined() || b.is_undefined())
        return r.fail_undefined(a.is_undefined() ? a : b, line);
    WorkMeter meter = r.meter();
    auto order = compare_values(a, b, true, 0, &meter);
    if (!r.settle(meter, line)) return false;
    // An empty result from compare_values means the two types have no order.
    if (!order) {
        return r.fail(ErrorKind::kInvalidOperation,
                      std::string("'") + std::string(op_text(op)) +
                          std::string("' not supported between instances of '") +
                          std::string(type_name(a)) + std::string("' and '") +
                          std::string(type_name(b)) + "'",
                      line);
    }
    switch (op) {
        case Op::kLt:
            out = Value::boolean(*order < 0);
            break;
        case Op::kLe:
            out = Value::boolean(*order <= 0);
            break;
        case Op::kGt:
            out = Value::boolean(*order > 0);
            break;
        // Any op reaching this switch other than the three above is treated as >=.
        default:
            out = Value::boolean(*order >= 0);
            break;
    }
    return true;
}

}  // namespace

// The checks run in a fixed order: comparisons, then ~, then the undefined check, then numbers, +,
// *, % formatting, and finally the unsupported error. The first line relies on the enum order:
// every op from kEq onward is a comparison.
bool apply_binary(Renderer& r, Op op, const Value& a, const Value& b, Value& out, uint32_t line) {
    if (op >= Op::kEq) return compare(r, op, a, b, out, line);
    if (op == Op::kConcat) {
        std::string x;
        std::string y;
        // ~ turns both operands into text first, so operands of any type join. Undefined operands
        // are handled by to_text, before the general undefined check below.
        if (!r.to_text(a, x, line) || !r.to_text(b, y, line)) return false;
        if (!r.charge(x.size() + y.size(), line)) return false;
        // Without autoescaping, `~` joins plain texts: safe operands are not honoured, unlike `+`.
        out = r.autoescape() ? join_texts(a, b, x, y) : Value::string(x + y);
        return true;
    }
    if (a.is_undefined() || b.is_undefined())
        return r.fail_undefined(a.is_undefined() ? a : b, line);
    if (a.is_number() && b.is_number()) {
        // A single float operand makes the whole operation float: 1 + 2.5 gives 3.5.
        if (a.kind() == ValueKind::kFloat || b.kind() == ValueKind::kFloat) {
            return float_arithmetic(r, op, a.as_double(), b.as_double(), out, line);
        }
        return integer_arithmetic(r, op, a.as_int(), b.as_int(), out, line);
    }
    if (op == Op::kAdd) {
        if (a.is_string() && b.is_string()) {
            if (!r.charge(a.as_string().size() + b.as_string().size(), line)) return false;
            out = join_texts(a, b, a.as_string(), b.as_string());
            return true;
        }
        // Only sequences of the same kind concatenate; a list plus a tuple falls through to the
        // unsupported error.
        if (a.is_sequence() && a.kind() == b.kind()) {
            if (!r.charge(a.items().size() + b.items().size(), line)) return false;
            std::vector<Value> items = a.items();
            items.insert(items.end(), b.items().begin(), b.items().end());
            out = a.kind() == ValueKind::kTuple ? Value::tuple(std::move(items))
                                                : Value::list(std::move(items));
            return true;
        }
    }
    if (op == Op::kMul) {
        const bool a_repeats = a.is_string() || a.is_sequence();
        const bool b_repeats = b.is_string() || b.is_sequence();
        // A bool counts as a repeat count, so "ab" * True gives "ab" and "ab" * False gives an
        // empty string.
        if (a_repeats && (b.kind() == ValueKind::kInt || b.kind() == ValueKind::kBool)) {
            return repeat(r, a, b.as_int(), out, line);
        }
        if (b_repeats && (a.kind() == ValueKind::kInt || a.kind() == ValueKind::kBool)) {
            return repeat(r, b, a.as_int(), out, line);
        }
    }
    if (op == Op::kMod && a.is_string()) {
        std::vector<Value> args;
        const Map* named = nullptr;
        // A tuple spreads into positional arguments and a map supplies named ones. Anything else,
        // a list included, is a single argument, so "%s" % [1, 2] formats the whole list.
        if (b.kind() == ValueKind::kTuple) {
            args = b.items();
        } else if (b.is_map()) {
            named = &b.as_map();
        } else {
            args.push_back(b);
        }
        std::string text;
        if (!format_printf(r, a.as_string(), args, named, text, line)) return false;
        // The formatted text keeps the safe flag of the format string.
        out = Value::string(std::move(text), a.is_safe());
        return true;
    }
    return unsupported(r, op, a, b, line);
}

}  // namespace zelkor::jinja
