// The builtin functions that can be evaluated in process, on values already known. Each
// borrows its arguments and the call's diagnostics; it gives a new value, or appends exactly one
// error diagnostic and gives no value. An argument holding an Unknown makes the result Unknown
// (except for fn::secret, fn::randomString and the three that take no argument).
//
// Only a failing operating-system random source stops a builtin otherwise: fn::uuid and
// fn::randomString then throw std::runtime_error, which the module reports as an internal fault.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/diag.h"
#include "core/eval/value.h"

namespace zelkor::core {

// The longest text fn::randomString makes, and the characters it draws from.
inline constexpr size_t RANDOM_STRING_MAX_LENGTH = size_t{1} << 20;
inline constexpr std::string_view RANDOM_STRING_ALPHABET =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

using BuiltinResult = std::optional<Value>;

BuiltinResult builtin_join(const Value& delimiter, const Value& values, Diagnostics& diags);
BuiltinResult builtin_split(const Value& delimiter, const Value& source, Diagnostics& diags);
BuiltinResult builtin_select(const Value& index, const Value& list, Diagnostics& diags);
BuiltinResult builtin_to_json(const Value& value, Diagnostics& diags);
BuiltinResult builtin_to_base64(const Value& value, Diagnostics& diags);
BuiltinResult builtin_from_base64(const Value& value, Diagnostics& diags);
BuiltinResult builtin_secret(const Value& value, Diagnostics& diags);
BuiltinResult builtin_abs(const Value& value, Diagnostics& diags);
BuiltinResult builtin_floor(const Value& value, Diagnostics& diags);
BuiltinResult builtin_ceil(const Value& value, Diagnostics& diags);
BuiltinResult builtin_max(const Value& value, Diagnostics& diags);
BuiltinResult builtin_min(const Value& value, Diagnostics& diags);
BuiltinResult builtin_string_len(const Value& value, Diagnostics& diags);
BuiltinResult builtin_substring(const Value& source, const Value& start, const Value& length,
                                Diagnostics& diags);
BuiltinResult builtin_time_utc(Diagnostics& diags);
BuiltinResult builtin_time_unix(Diagnostics& diags);
BuiltinResult builtin_date_format(const Value& value, Diagnostics& diags);
BuiltinResult builtin_uuid(Diagnostics& diags);
BuiltinResult builtin_random_string(const Value& value, Diagnostics& diags);

// Shared checks: each gives the accepted payload, or appends its error and gives nothing.
std::optional<std::string_view> expect_string_argument(std::string_view fn, const Value& value,
                                                       Diagnostics& diags);
std::optional<double> expect_number_argument(std::string_view fn, const Value& value,
                                             Diagnostics& diags);
const std::vector<Value>* expect_list_argument(std::string_view fn, const Value& value,
                                               Diagnostics& diags);
// A number that is not NaN or infinite, not below zero, whole and not above 2^64 (which is
// taken as the largest unsigned 64-bit value). Else "{what} must be a non-negative integer,
// got {x}".
std::optional<uint64_t> expect_non_negative_integer(std::string_view what, double number,
                                                    Diagnostics& diags);
void push_error_diagnostic(Diagnostics& diags, std::string message);

// The outcome of evaluate_builtin: the result value, or the text of the ValueError to raise.
struct BuiltinEvaluation {
    std::optional<Value> value;
    std::string error;
};

// Evaluates the builtin with this bare name (no "fn::", case matters) on the argument value:
// the whole value, its two or three items, or nothing, as the builtin takes them. Fails with
// "unknown builtin function: NAME", the argument-shape texts, "builtin error: " and the text of
// the diagnostics, or "builtin returned no result".
BuiltinEvaluation evaluate_builtin(std::string_view name, const Value& args);

}  // namespace zelkor::core
