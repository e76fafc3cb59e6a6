#include "core/eval/literal_resolve.h"

#include <charconv>
#include <cmath>

#include "core/limits.h"
#include "core/packages.h"

namespace zelkor::core {

namespace {

// Room for the longest fixed-notation double (a 309-digit integer part or a 324-digit fraction).
constexpr size_t kNumberBufferBytes = 400;

// The text of a step that names something: a Name or a quoted string subscript.
const std::string* step_text(const PropertyAccessor& step) {
    if (const auto* name = step.as<accessor::Name>()) return &name->text;
    if (const auto* subscript = step.as<accessor::StringSubscript>()) return &subscript->text;
    return nullptr;
}

std::optional<std::string> resolve_interpolation(const expr::Interpolate& interpolation,
                                                 const VariableTable& variables,
                                                 LiteralMemo& memo) {
    std::string text;
    for (const InterpolationPart& part : interpolation.parts) {
        text += part.text;
        if (part.access) {
            std::optional<std::string> value = resolve_static_symbol(*part.access, variables, memo);
            if (!value) return std::nullopt;
            text += *value;
        }
        if (text.size() > kMaxStaticTextBytes) return std::nullopt;
    }
    return text;
}

std::optional<std::string> resolve_invoke(const expr::Invoke& invoke,
                                          const VariableTable& variables, LiteralMemo& memo) {
    if (!invoke.return_) return std::nullopt;
    std::optional<StrFunctionResult> answer = evaluate_static_invoke(invoke, variables, memo);
    if (!answer) return std::nullopt;
    auto entry = answer->find(*invoke.return_);
    if (entry == answer->end()) return std::nullopt;
    return invoke_result_to_string(entry->second);
}

// `${name}`: memoised, with the in-progress set as the cycle guard.
std::optional<std::string> resolve_variable(const std::string& name, const VariableTable& variables,
                                            LiteralMemo& memo) {
    if (auto known = memo.resolved.find(name); known != memo.resolved.end()) return known->second;
    if (memo.in_progress.contains(name)) return std::nullopt;
    if (memo.in_progress.size() >= kMaxStaticResolutionDepth) {
        ++memo.depth_cuts;
        return std::nullopt;
    }
    const size_t cuts_before = memo.depth_cuts;
    memo.in_progress.insert(name);
    std::optional<std::string> result;
    if (auto variable = variables.find(name); variable != variables.end())
        result = resolve_static_string(*variable->second, variables, memo);
    memo.in_progress.erase(name);
    const size_t text_bytes = result ? result->size() : 0;
    if (memo.depth_cuts == cuts_before && text_bytes <= kMaxStaticMemoBytes - memo.recorded_bytes) {
        memo.recorded_bytes += text_bytes;
        memo.resolved.emplace(name, result);
    }
    return result;
}

// `${name.field}` or `${name["field"]}`: a field of the answer of a variable's str invoke.
std::optional<std::string> resolve_invoke_field(const std::string& name, const std::string& field,
                                                const VariableTable& variables, LiteralMemo& memo) {
    auto variable = variables.find(name);
    if (variable == variables.end() || memo.in_progress.contains(name)) return std::nullopt;
    const auto* invoke = variable->second->as<expr::Invoke>();
    if (invoke == nullptr) return std::nullopt;
    if (memo.in_progress.size() >= kMaxStaticResolutionDepth) {
        ++memo.depth_cuts;
        return std::nullopt;
    }
    memo.in_progress.insert(name);
    std::optional<StrFunctionResult> answer = evaluate_static_invoke(*invoke, variables, memo);
    memo.in_progress.erase(name);
    if (!answer) return std::nullopt;
    auto entry = answer->find(field);
    if (entry == answer->end()) return std::nullopt;
    return invoke_result_to_string(entry->second);
}

}  // namespace

VariableTable make_variable_table(const std::vector<NamedExpr>& variables) {
    VariableTable table;
    for (const NamedExpr& variable : variables)
        table.insert_or_assign(std::string_view(variable.name), &variable.value);
    return table;
}

std::optional<std::string> static_number_text(double value) {
    if (!std::isfinite(value)) return std::nullopt;
    if (value == 0) return std::string("0");  // negative zero too
    // Fixed notation with the shortest round-trip digits: a whole number below 2^53 needs all
    // of its digits, so it comes out as the exact integer; larger ones as the shortest digits
    // padded with zeros; fractions without an exponent and without a trailing ".0".
    char buffer[kNumberBufferBytes];
    const auto written =
        std::to_chars(buffer, buffer + sizeof(buffer), value, std::chars_format::fixed);
    return std::string(buffer, written.ptr);
}

std::optional<std::string> resolve_static_string(const Expr& expression,
                                                 const VariableTable& variables,
                                                 LiteralMemo& memo) {
    switch (expression.kind()) {
        case ExprKind::String:
            return expression.as<expr::String>()->value;
        case ExprKind::Bool:
            return std::string(expression.as<expr::Bool>()->value ? "true" : "false");
        case ExprKind::Number:
            return static_number_text(expression.as<expr::Number>()->value);
        case ExprKind::Interpolate:
            return resolve_interpolation(*expression.as<expr::Interpolate>(), variables, memo);
        case ExprKind::Symbol:
            return resolve_static_symbol(expression.as<expr::Symbol>()->access, variables, memo);
        case ExprKind::Invoke:
            return resolve_invoke(*expression.as<expr::Invoke>(), variables, memo);
        default:
            return std::nullopt;
    }
}

std::optional<std::string> resolve_static_symbol(const PropertyAccess& access,
                                                 const VariableTable& variables,
                                                 LiteralMemo& memo) {
    const std::vector<PropertyAccessor>& steps = access.accessors;
    if (steps.size() == 1) {
        const auto* name = steps[0].as<accessor::Name>();
        if (name == nullptr) return std::nullopt;
        return resolve_variable(name->text, variables, memo);
    }
    if (steps.size() == 2) {
        const std::string* name = step_text(steps[0]);
        const std::string* field = step_text(steps[1]);
        if (name == nullptr || field == nullptr) return std::nullopt;
        return resolve_invoke_field(*name, *field, variables, memo);
    }
    return std::nullopt;
}

std::optional<StrFunctionResult> evaluate_static_invoke(const expr::Invoke& invoke,
                                                        const VariableTable& variables,
                                                        LiteralMemo& memo) {
    const std::string token = canonicalize_str_token(canonicalize_function_token(invoke.token));
    if (!invoke.arguments) return std::nullopt;
    const auto* arguments = invoke.arguments->as<expr::Object>();
    if (arguments == nullptr) return std::nullopt;
    StrArguments map;
    for (const expr::ObjectEntry& entry : arguments->entries) {
        const auto* key = entry.key.as<expr::String>();
        if (key == nullptr) return std::nullopt;
        std::optional<std::string> value = resolve_static_string(entry.value, variables, memo);
        if (!value) return std::nullopt;
        map.insert_or_assign(key->value, Value::string(std::move(*value)));
    }
    return invoke_native_str(token, map);
}

std::optional<std::string> invoke_result_to_string(const Value& value) {
    if (value.is(ValueKind::Bool)) return std::string(value.as_bool() ? "true" : "false");
    if (value.is(ValueKind::String)) return value.as_string();
    return std::nullopt;
}

void flatten_literal_properties(const std::string& prefix, const Expr& expression,
                                const VariableTable& variables, LiteralMemo& memo,
                                LiteralPairs& out) {
    switch (expression.kind()) {
        case ExprKind::Null:
            return;
        case ExprKind::List: {
            const auto& items = expression.as<expr::List>()->items;
            for (size_t i = 0; i < items.size(); ++i)
                flatten_literal_properties(prefix + "." + std::to_string(i), items[i], variables,
                                           memo, out);
            return;
        }
        case ExprKind::Object:
            for (const expr::ObjectEntry& entry : expression.as<expr::Object>()->entries) {
                if (const auto* key = entry.key.as<expr::String>())
                    flatten_literal_properties(prefix + "." + key->value, entry.value, variables,
                                               memo, out);
            }
            return;
        default: {
            if (memo.output_exhausted) return;
            std::optional<std::string> text = resolve_static_string(expression, variables, memo);
            if (!text) return;
            const size_t pair_bytes = prefix.size() + text->size();
            if (pair_bytes > memo.output_budget) {
                memo.output_exhausted = true;
                return;
            }
            memo.output_budget -= pair_bytes;
            out.emplace_back(prefix, std::move(*text));
            return;
        }
    }
}

}  // namespace zelkor::core
