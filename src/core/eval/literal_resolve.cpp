#include "core/eval/literal_resolve.h"

#include <cmath>

#include "core/eval/number_text.h"
#include "core/limits.h"
#include "core/packages.h"

namespace zelkor::core {

namespace {

// The text of a step that names something: a Name or a quoted string subscript.
const std::string* step_text(const PropertyAccessor& step) {
    if (const auto* name = step.as<accessor::Name>()) return &name->text;
    if (const auto* subscript = step.as<accessor::StringSubscript>()) return &subscript->text;
    return nullptr;
}

// Takes `bytes` from the build budget; false, with the memo marked, when they do not fit.
bool charge_build(LiteralMemo& memo, size_t bytes) {
    if (memo.build_exhausted || bytes > memo.build_budget) {
        ++memo.limit_cuts;
        memo.build_exhausted = true;
        memo.build_budget = 0;
        return false;
    }
    memo.build_budget -= bytes;
    return true;
}

// A copy of a text the template or the memo holds, charged to the build budget.
std::optional<std::string> charged_copy(LiteralMemo& memo, const std::string& text) {
    if (!charge_build(memo, text.size())) return std::nullopt;
    return text;
}

std::optional<std::string> charged_copy(LiteralMemo& memo, const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    return charged_copy(memo, *text);
}

// "{prefix}.{step}", charged to the build budget: a long key over many list items, most of
// them null, would otherwise build gigabytes of paths that are never handed out.
std::optional<std::string> child_path(LiteralMemo& memo, const std::string& prefix,
                                      std::string_view step) {
    if (!charge_build(memo, prefix.size() + 1 + step.size())) return std::nullopt;
    std::string path;
    path.reserve(prefix.size() + 1 + step.size());
    path.append(prefix).append(".").append(step);
    return path;
}

std::optional<std::string> resolve_interpolation(const expr::Interpolate& interpolation,
                                                 const VariableTable& variables,
                                                 LiteralMemo& memo) {
    std::string text;
    for (const InterpolationPart& part : interpolation.parts) {
        if (!charge_build(memo, part.text.size())) return std::nullopt;
        text += part.text;
        if (part.access) {
            std::optional<std::string> value = resolve_static_symbol(*part.access, variables, memo);
            if (!value || !charge_build(memo, value->size())) return std::nullopt;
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
    if (auto known = memo.resolved.find(name); known != memo.resolved.end())
        return charged_copy(memo, known->second);
    if (memo.in_progress.contains(name)) return std::nullopt;
    if (memo.in_progress.size() >= kMaxStaticResolutionDepth) {
        ++memo.limit_cuts;
        return std::nullopt;
    }
    const size_t cuts_before = memo.limit_cuts;
    memo.in_progress.insert(name);
    std::optional<std::string> result;
    if (auto variable = variables.find(name); variable != variables.end())
        result = resolve_static_string(*variable->second, variables, memo);
    memo.in_progress.erase(name);
    const size_t text_bytes = result ? result->size() : 0;
    if (memo.limit_cuts == cuts_before && text_bytes <= kMaxStaticMemoBytes - memo.recorded_bytes) {
        memo.recorded_bytes += text_bytes;
        memo.resolved.emplace(name, result);
    }
    return result;
}

std::optional<InvokeAnswerTexts> answer_texts(const std::optional<StrFunctionResult>& answer) {
    if (!answer) return std::nullopt;
    InvokeAnswerTexts texts;
    for (const auto& [field, value] : *answer) texts.emplace(field, invoke_result_to_string(value));
    return texts;
}

// The text bytes a str function built for its answer (a split answers a list of texts).
size_t str_answer_bytes(const StrFunctionResult& answer) {
    size_t bytes = 0;
    for (const auto& [field, value] : answer) {
        bytes += field.size();
        if (value.is(ValueKind::String)) bytes += value.as_string().size();
        if (value.is(ValueKind::List)) {
            for (const Value& item : value.as_list())
                if (item.is(ValueKind::String)) bytes += item.as_string().size();
        }
    }
    return bytes;
}

size_t answer_bytes(const std::optional<InvokeAnswerTexts>& texts) {
    size_t bytes = 0;
    if (texts) {
        for (const auto& [field, text] : *texts) bytes += field.size() + (text ? text->size() : 0);
    }
    return bytes;
}

std::optional<std::string> answer_field(const std::optional<InvokeAnswerTexts>& texts,
                                        const std::string& field) {
    if (!texts) return std::nullopt;
    auto entry = texts->find(field);
    if (entry == texts->end()) return std::nullopt;
    return entry->second;
}

// `${name.field}` or `${name["field"]}`: a field of the answer of a variable's str invoke.
std::optional<std::string> resolve_invoke_field(const std::string& name, const std::string& field,
                                                const VariableTable& variables, LiteralMemo& memo) {
    auto variable = variables.find(name);
    if (variable == variables.end() || memo.in_progress.contains(name)) return std::nullopt;
    const auto* invoke = variable->second->as<expr::Invoke>();
    if (invoke == nullptr) return std::nullopt;
    if (auto known = memo.invoke_answers.find(name); known != memo.invoke_answers.end())
        return charged_copy(memo, answer_field(known->second, field));
    if (memo.in_progress.size() >= kMaxStaticResolutionDepth) {
        ++memo.limit_cuts;
        return std::nullopt;
    }
    const size_t cuts_before = memo.limit_cuts;
    memo.in_progress.insert(name);
    std::optional<InvokeAnswerTexts> texts =
        answer_texts(evaluate_static_invoke(*invoke, variables, memo));
    memo.in_progress.erase(name);
    std::optional<std::string> result = answer_field(texts, field);
    const size_t bytes = answer_bytes(texts);
    if (memo.limit_cuts == cuts_before && bytes <= kMaxStaticMemoBytes - memo.recorded_bytes) {
        memo.recorded_bytes += bytes;
        memo.invoke_answers.emplace(name, std::move(texts));
    }
    return result;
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
    return plain_number_text(value);
}

std::optional<std::string> resolve_static_string(const Expr& expression,
                                                 const VariableTable& variables,
                                                 LiteralMemo& memo) {
    switch (expression.kind()) {
        case ExprKind::String:
            return charged_copy(memo, expression.as<expr::String>()->value);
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
    if (memo.build_exhausted) return std::nullopt;
    std::optional<StrFunctionResult> answer = invoke_native_str(token, map);
    // The str functions build their results too; the next call pays for this one.
    if (answer) charge_build(memo, str_answer_bytes(*answer));
    return answer;
}

std::optional<std::string> invoke_result_to_string(const Value& value) {
    if (value.is(ValueKind::Bool)) return std::string(value.as_bool() ? "true" : "false");
    if (value.is(ValueKind::String)) return value.as_string();
    return std::nullopt;
}

void flatten_literal_properties(const std::string& prefix, const Expr& expression,
                                const VariableTable& variables, LiteralMemo& memo,
                                LiteralPairs& out) {
    if (memo.output_exhausted || memo.build_exhausted) return;
    switch (expression.kind()) {
        case ExprKind::Null:
            return;
        case ExprKind::List: {
            const auto& items = expression.as<expr::List>()->items;
            for (size_t i = 0; i < items.size(); ++i) {
                std::optional<std::string> path = child_path(memo, prefix, std::to_string(i));
                if (!path) return;
                flatten_literal_properties(*path, items[i], variables, memo, out);
            }
            return;
        }
        case ExprKind::Object:
            for (const expr::ObjectEntry& entry : expression.as<expr::Object>()->entries) {
                const auto* key = entry.key.as<expr::String>();
                if (key == nullptr) continue;
                std::optional<std::string> path = child_path(memo, prefix, key->value);
                if (!path) return;
                flatten_literal_properties(*path, entry.value, variables, memo, out);
            }
            return;
        default: {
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
