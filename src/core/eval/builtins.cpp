/*
 * Implements the builtins on Value. Most of them first return Unknown when any argument holds one.
 * Each then checks argument kinds, through the shared expect_* helpers or its own messages, and on
 * the first failure appends one error and returns no value. The file-local helpers serve the
 * numeric builtins (unary_math, extreme) and the scalar walk used by split and substring. Results
 * that could outgrow kMaxValueTextBytes or kMaxValueNodes are measured before anything large is
 * built. uuid and randomString draw from the operating-system random source and throw when it
 * fails.
 */
#include "core/eval/builtins.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "base/base64.h"
#include "base/random.h"
#include "base/text_search.h"
#include "base/utf8.h"
#include "core/ast/expr.h"
#include "core/eval/clock.h"
#include "core/eval/number_text.h"
#include "core/eval/value_json.h"
#include "core/limits.h"

namespace zelkor::core {

namespace {

// 2^64: the one value above the unsigned 64-bit range that the integer rule still accepts.
constexpr double kTwoTo64 = 18446744073709551616.0;

// The type name is copied into a std::string so it can be joined onto messages with +.
std::string type_word(const Value& value) {
    return std::string(value_type_name(value));
}

std::string fn_name(ExprKind kind) {
    return std::string(builtin_key(kind));
}

// Pointers avoid copying the Values. Callers run this before any kind check, so an Unknown
// argument yields Unknown rather than a type error.
bool any_unknown(std::initializer_list<const Value*> arguments) {
    for (const Value* argument : arguments) {
        if (value_contains_unknown(*argument)) return true;
    }
    return false;
}

// This is shared by abs, floor and ceil. Unknown passes through, a non-number gets the standard
// argument error, and a number goes through the given operation; for example, floor on -2.5 gives
// -3.
BuiltinResult unary_math(ExprKind kind, const Value& value, double (*operation)(double),
                         Diagnostics& diags) {
    if (value_contains_unknown(value)) return Value::unknown();
    const auto number = expect_number_argument(fn_name(kind), value, diags);
    if (!number) return std::nullopt;
    return Value::number(operation(*number));
}

// fn::max and fn::min: starts from the far end and takes an item only when strictly better, so
// NaN items are never chosen and the first of equal items stays.
BuiltinResult extreme(ExprKind kind, const Value& value, bool want_greater, Diagnostics& diags) {
    if (value_contains_unknown(value)) return Value::unknown();
    const std::string fn = fn_name(kind);
    const std::vector<Value>* items = expect_list_argument(fn, value, diags);
    if (items == nullptr) return std::nullopt;
    // Empty lists are rejected before the loop, since otherwise the starting infinity would come
    // back as the answer.
    if (items->empty()) {
        push_error_diagnostic(diags, fn + " requires a non-empty list");
        return std::nullopt;
    }
    // Starting at the infinity on the losing side means any ordinary first item replaces it.
    // Tracing max over [3, NaN, 5]: 3 > -inf takes 3, NaN > 3 is false, and 5 > 3 takes 5. A list
    // holding only NaN keeps the start and gives -infinity.
    double best = want_greater ? -std::numeric_limits<double>::infinity()
                               : std::numeric_limits<double>::infinity();
    for (size_t i = 0; i < items->size(); ++i) {
        const Value& item = (*items)[i];
        // A single non-number anywhere fails the whole call, and the message names its index even
        // when earlier items were accepted.
        if (!item.is(ValueKind::Number)) {
            push_error_diagnostic(diags, fn + " list element at index " + std::to_string(i) +
                                             " must be a number, got " + type_word(item));
            return std::nullopt;
        }
        const double x = item.as_number();
        if (want_greater ? x > best : x < best) best = x;
    }
    return Value::number(best);
}

// The byte offset after `count` scalar values from `from`, or the end of the text.
size_t advance_scalars(std::string_view text, size_t from, uint64_t count) {
    // A count of 0 returns `from` unchanged. Running out of text stops early, so asking for more
    // scalars than remain lands on text.size().
    size_t pos = from;
    char32_t scalar = 0;
    for (uint64_t i = 0; i < count && pos < text.size(); ++i) {
        // Texts are valid UTF-8; a stray byte still moves on by one so the walk always ends.
        if (!base::decode_utf8(text, pos, scalar)) ++pos;
    }
    return pos;
}

}  // namespace

// Every builtin error passes through here, so each is an error entry with an empty detail.
void push_error_diagnostic(Diagnostics& diags, std::string message) {
    append_error(diags, std::move(message));
}

// The returned view points into the string held by `value`, so it is only usable while that Value
// lives.
std::optional<std::string_view> expect_string_argument(std::string_view fn, const Value& value,
                                                       Diagnostics& diags) {
    if (value.is(ValueKind::String)) return std::string_view(value.as_string());
    push_error_diagnostic(
        diags, "argument to " + std::string(fn) + " must be a string, got " + type_word(value));
    return std::nullopt;
}

std::optional<double> expect_number_argument(std::string_view fn, const Value& value,
                                             Diagnostics& diags) {
    if (value.is(ValueKind::Number)) return value.as_number();
    push_error_diagnostic(
        diags, "argument to " + std::string(fn) + " must be a number, got " + type_word(value));
    return std::nullopt;
}

// This returns a pointer into `value` instead of a copy, and null signals that the error was
// appended.
const std::vector<Value>* expect_list_argument(std::string_view fn, const Value& value,
                                               Diagnostics& diags) {
    if (value.is(ValueKind::List)) return &value.as_list();
    push_error_diagnostic(
        diags, "argument to " + std::string(fn) + " must be a list, got " + type_word(value));
    return nullptr;
}

// Examples: 3.0 gives 3, and -0.0 passes the >= 0 test and gives 0. Both 1.5 and -1 are rejected,
// and 2^64 gives 18446744073709551615.
std::optional<uint64_t> expect_non_negative_integer(std::string_view what, double number,
                                                    Diagnostics& diags) {
    // The comparisons come before any cast: casting NaN or a value of 2^64 or more to an
    // integer is undefined.
    const bool accepted =
        std::isfinite(number) && number >= 0 && std::floor(number) == number && number <= kTwoTo64;
    if (!accepted) {
        push_error_diagnostic(diags, std::string(what) + " must be a non-negative integer, got " +
                                         message_number_text(number));
        return std::nullopt;
    }
    // 2^64 does not fit in uint64_t, so it is mapped by hand. The largest uint64_t has no exact
    // double, and rounding it to a double gives exactly 2^64.
    if (number == kTwoTo64) return std::numeric_limits<uint64_t>::max();
    return static_cast<uint64_t>(number);
}

BuiltinResult builtin_join(const Value& delimiter, const Value& values, Diagnostics& diags) {
    if (any_unknown({&delimiter, &values})) return Value::unknown();
    std::string_view separator;
    if (delimiter.is(ValueKind::String)) {
        separator = delimiter.as_string();
    } else if (!delimiter.is(ValueKind::Null)) {
        push_error_diagnostic(diags, "delimiter must be a string, not " + type_word(delimiter));
        return std::nullopt;
    }
    if (!values.is(ValueKind::List)) {
        push_error_diagnostic(
            diags, "the second argument to fn::join must be a list, found " + type_word(values));
        return std::nullopt;
    }
    const std::vector<Value>& items = values.as_list();
    // The delimiter is repeated between every two items, so a long delimiter and many short
    // items could ask for far more than the arguments hold: the size is known before building.
    size_t joined_size = 0;
    for (size_t i = 0; i < items.size(); ++i) {
        if (!items[i].is(ValueKind::String)) {
            push_error_diagnostic(
                diags, "the second argument to fn::join must be a list of strings, found " +
                           type_word(items[i]) + " at index " + std::to_string(i));
            return std::nullopt;
        }
        const size_t added = items[i].as_string().size() + (i > 0 ? separator.size() : 0);
        // The running size is capped at one past the limit, which keeps size_t from overflowing
        // and still trips the check below. For ["a", "bb", "c"] with ", " the sum is 1, then 2+2,
        // then 1+2, for a total of 8, the length of "a, bb, c".
        joined_size = std::min(joined_size + added, kMaxValueTextBytes + 1);
    }
    if (joined_size > kMaxValueTextBytes) {
        push_error_diagnostic(
            diags, "fn::join result would exceed " + std::to_string(kMaxValueTextBytes) + " bytes");
        return std::nullopt;
    }
    std::string joined;
    // The exact size was counted above, so the appends below need no further allocation.
    joined.reserve(joined_size);
    for (size_t i = 0; i < items.size(); ++i) {
        if (i > 0) joined += separator;
        joined += items[i].as_string();
    }
    return Value::string(std::move(joined));
}

BuiltinResult builtin_split(const Value& delimiter, const Value& source, Diagnostics& diags) {
    if (any_unknown({&delimiter, &source})) return Value::unknown();
    // Both arguments share one message, which does not say which of the two was wrong.
    for (const Value* argument : {&delimiter, &source}) {
        if (!argument->is(ValueKind::String)) {
            push_error_diagnostic(diags, "Must be a string, not " + type_word(*argument));
            return std::nullopt;
        }
    }
    const std::string_view separator = delimiter.as_string();
    const std::string_view text = source.as_string();
    // Every piece is a value of its own, so a long source of short pieces could otherwise make
    // tens of times its size in values.
    const auto too_many_pieces = [&diags] {
        push_error_diagnostic(
            diags, "fn::split result would exceed " + std::to_string(kMaxValueNodes) + " items");
        return std::nullopt;
    };
    std::vector<Value> pieces;
    // For "ab" this gives ["", "a", "b", ""], four pieces, which is why the bound adds 2 to the
    // scalar count. A multi-byte character stays whole in its own piece.
    if (separator.empty()) {
        if (base::count_scalars(text) + 2 > kMaxValueNodes) return too_many_pieces();
        // The empty delimiter occurs at both ends and between every two characters.
        pieces.push_back(Value::string(""));
        size_t pos = 0;
        while (pos < text.size()) {
            const size_t next = advance_scalars(text, pos, 1);
            pieces.push_back(Value::string(std::string(text.substr(pos, next - pos))));
            pos = next;
        }
        pieces.push_back(Value::string(""));
        return Value::list(std::move(pieces));
    }
    size_t begin = 0;
    while (true) {
        const size_t found = base::find_text(text, separator, begin);
        if (found == std::string_view::npos) break;
        // This is checked before each push, with room left for the final tail piece. A source
        // without the delimiter never reaches this check and yields one piece, the whole text.
        if (pieces.size() + 2 > kMaxValueNodes) return too_many_pieces();
        pieces.push_back(Value::string(std::string(text.substr(begin, found - begin))));
        // The search resumes just after the match, so matches never overlap, and adjacent
        // delimiters produce an empty piece between them.
        begin = found + separator.size();
    }
    // The text after the last delimiter is always kept, even when empty, so "a," split on ","
    // gives ["a", ""].
    pieces.push_back(Value::string(std::string(text.substr(begin))));
    return Value::list(std::move(pieces));
}

BuiltinResult builtin_select(const Value& index, const Value& list, Diagnostics& diags) {
    if (any_unknown({&index, &list})) return Value::unknown();
    // The index is checked fully before the list, so a bad index is reported even when the list is
    // also wrong.
    if (!index.is(ValueKind::Number)) {
        push_error_diagnostic(diags, "index must be a number, not " + type_word(index));
        return std::nullopt;
    }
    const auto position = expect_non_negative_integer("fn::select index", index.as_number(), diags);
    if (!position) return std::nullopt;
    if (!list.is(ValueKind::List)) {
        push_error_diagnostic(
            diags, "the second argument to fn::select must be a list, found " + type_word(list));
        return std::nullopt;
    }
    const std::vector<Value>& items = list.as_list();
    // With index 2 on a two-item list this fails with "list index 2 out-of-bounds for list of
    // length 2".
    if (*position >= items.size()) {
        push_error_diagnostic(diags, "list index " + std::to_string(*position) +
                                         " out-of-bounds for list of length " +
                                         std::to_string(items.size()));
        return std::nullopt;
    }
    return items[*position];
}

// This appends no diagnostics: any value without an Unknown is turned into JSON text.
BuiltinResult builtin_to_json(const Value& value, Diagnostics& /*diags*/) {
    if (value_contains_unknown(value)) return Value::unknown();
    return Value::string(value_to_json_text(value));
}

BuiltinResult builtin_to_base64(const Value& value, Diagnostics& diags) {
    if (value_contains_unknown(value)) return Value::unknown();
    const auto text = expect_string_argument(fn_name(ExprKind::ToBase64), value, diags);
    if (!text) return std::nullopt;
    return Value::string(base::encode_base64(*text));
}

BuiltinResult builtin_from_base64(const Value& value, Diagnostics& diags) {
    if (value_contains_unknown(value)) return Value::unknown();
    const auto text = expect_string_argument(fn_name(ExprKind::FromBase64), value, diags);
    if (!text) return std::nullopt;
    std::string decoded, error;
    if (!base::decode_base64(*text, decoded, error)) {
        push_error_diagnostic(
            diags, "fn::fromBase64 unable to decode " + std::string(*text) + ", error: " + error);
        return std::nullopt;
    }
    // Decoded bytes must form UTF-8, because the scalar counting and walking in this file read
    // strings as UTF-8.
    if (!base::is_valid_utf8(decoded)) {
        push_error_diagnostic(diags, "fn::fromBase64 output is not a valid UTF-8 string");
        return std::nullopt;
    }
    return Value::string(std::move(decoded));
}

BuiltinResult builtin_secret(const Value& value, Diagnostics& /*diags*/) {
    // There is no Unknown check here: the argument, Unknown or not, is wrapped exactly as given.
    return Value::secret(value);
}

BuiltinResult builtin_abs(const Value& value, Diagnostics& diags) {
    return unary_math(
        ExprKind::Abs, value, [](double x) { return std::fabs(x); }, diags);
}

BuiltinResult builtin_floor(const Value& value, Diagnostics& diags) {
    return unary_math(
        ExprKind::Floor, value, [](double x) { return std::floor(x); }, diags);
}

BuiltinResult builtin_ceil(const Value& value, Diagnostics& diags) {
    return unary_math(
        ExprKind::Ceil, value, [](double x) { return std::ceil(x); }, diags);
}

BuiltinResult builtin_max(const Value& value, Diagnostics& diags) {
    return extreme(ExprKind::Max, value, true, diags);
}

BuiltinResult builtin_min(const Value& value, Diagnostics& diags) {
    return extreme(ExprKind::Min, value, false, diags);
}

BuiltinResult builtin_string_len(const Value& value, Diagnostics& diags) {
    if (value_contains_unknown(value)) return Value::unknown();
    const auto text = expect_string_argument(fn_name(ExprKind::StringLen), value, diags);
    if (!text) return std::nullopt;
    // This counts Unicode scalar values, not bytes, so "héllo" gives 5 although it takes 6 bytes.
    return Value::number(static_cast<double>(base::count_scalars(*text)));
}

BuiltinResult builtin_substring(const Value& source, const Value& start, const Value& length,
                                Diagnostics& diags) {
    if (any_unknown({&source, &start, &length})) return Value::unknown();
    if (!source.is(ValueKind::String)) {
        push_error_diagnostic(
            diags, "first argument to fn::substring must be a string, got " + type_word(source));
        return std::nullopt;
    }
    // Each argument is checked in turn, and only the first failure is reported.
    if (!start.is(ValueKind::Number)) {
        push_error_diagnostic(
            diags, "second argument to fn::substring must be a number, got " + type_word(start));
        return std::nullopt;
    }
    const auto first =
        expect_non_negative_integer("fn::substring start index", start.as_number(), diags);
    if (!first) return std::nullopt;
    if (!length.is(ValueKind::Number)) {
        push_error_diagnostic(
            diags, "third argument to fn::substring must be a number, got " + type_word(length));
        return std::nullopt;
    }
    const auto count =
        expect_non_negative_integer("fn::substring length", length.as_number(), diags);
    if (!count) return std::nullopt;
    const std::string_view text = source.as_string();
    // Offsets count scalars, not bytes. For "héllo" with start 1 and length 3, begin is byte 1 and
    // end is byte 5 after é, l and l, giving "éll". A start past the end gives an empty string,
    // and a length past the end stops at the end.
    const size_t begin = advance_scalars(text, 0, *first);
    const size_t end = advance_scalars(text, begin, *count);
    return Value::string(std::string(text.substr(begin, end - begin)));
}

BuiltinResult builtin_time_utc(Diagnostics& /*diags*/) {
    // The clock is read on every call, so two calls within one evaluation can give different
    // texts.
    return Value::string(format_iso_utc(civil_time_from_unix(current_unix_seconds())));
}

BuiltinResult builtin_time_unix(Diagnostics& /*diags*/) {
    return Value::number(static_cast<double>(current_unix_seconds()));
}

BuiltinResult builtin_date_format(const Value& value, Diagnostics& diags) {
    if (value_contains_unknown(value)) return Value::unknown();
    const auto format = expect_string_argument(fn_name(ExprKind::DateFormat), value, diags);
    if (!format) return std::nullopt;
    // The argument is the format string, not a time: only the current time is formatted, with the
    // fields that format_civil_time knows.
    return Value::string(format_civil_time(*format, civil_time_from_unix(current_unix_seconds())));
}

BuiltinResult builtin_uuid(Diagnostics& /*diags*/) {
    std::array<unsigned char, 16> bytes{};
    std::string error;
    if (!base::read_os_random(bytes, error)) {
        throw std::runtime_error("could not retrieve random bytes for uuid: " + error);
    }
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);  // version 4
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    text.reserve(36);
    // Dashes go before bytes 4, 6, 8 and 10, giving the 8-4-4-4-12 hex layout of 36 characters,
    // which matches the reserve.
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
        text += kHex[bytes[i] >> 4];
        text += kHex[bytes[i] & 0x0F];
    }
    return Value::string(std::move(text));
}

BuiltinResult builtin_random_string(const Value& value, Diagnostics& diags) {
    // Unlike most builtins there is no Unknown check here, so the argument must already be a
    // number.
    const auto number = expect_number_argument(fn_name(ExprKind::RandomString), value, diags);
    if (!number) return std::nullopt;
    const auto length = expect_non_negative_integer("fn::randomString length", *number, diags);
    if (!length) return std::nullopt;
    // The cap of 2^20 characters is checked before any random text is drawn.
    if (*length > RANDOM_STRING_MAX_LENGTH) {
        push_error_diagnostic(diags, "fn::randomString length " + std::to_string(*length) +
                                         " exceeds maximum " +
                                         std::to_string(RANDOM_STRING_MAX_LENGTH));
        return std::nullopt;
    }
    std::string text, error;
    // The characters come from RANDOM_STRING_ALPHABET. A failure of the random source is thrown,
    // not appended as a diagnostic.
    if (!base::thread_random_text(static_cast<size_t>(*length), RANDOM_STRING_ALPHABET, text,
                                  error)) {
        throw std::runtime_error("could not seed the random generator: " + error);
    }
    return Value::string(std::move(text));
}

}  // namespace zelkor::core
