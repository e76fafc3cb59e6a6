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

// What building `bytes` costs from the call's allowance, rounded up so that many small texts
// are not free.
uint64_t build_units(size_t bytes) {
    return (uint64_t{bytes} + kStaticBuildBytesPerUnit - 1) / kStaticBuildBytesPerUnit;
}

// Takes `bytes` from the build budget, and their price from the call's allowance when the memo
// serves a call; false, with the memo marked, when they do not fit.
bool charge_build(LiteralMemo& memo, size_t bytes) {
    if (memo.build_exhausted || bytes > memo.build_budget ||
        (memo.allowance != nullptr && !memo.allowance->spend(build_units(bytes)))) {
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

// Whether a result met a limit (and so depends on where the lookup started) or may be recorded.
// The chain walk records whatever it resolved even past the memo's byte bound: its parents read
// the result from the memo instead of recursing, and the text was already charged to the build
// budget, which bounds what the memo can hold.
enum class Recording { kWithinMemoBound, kAlways };

bool may_record(const LiteralMemo& memo, size_t cuts_before, size_t bytes, Recording recording) {
    if (memo.limit_cuts != cuts_before) return false;
    return recording == Recording::kAlways || bytes <= kMaxStaticMemoBytes - memo.recorded_bytes;
}

// Resolves one variable's value now, recursing into the variables it names, and records it.
std::optional<std::string> resolve_variable_now(const std::string& name,
                                                const VariableTable& variables, LiteralMemo& memo,
                                                Recording recording) {
    const size_t cuts_before = memo.limit_cuts;
    memo.in_progress.insert(name);
    ++memo.recursion_depth;
    std::optional<std::string> result;
    if (auto variable = variables.find(name); variable != variables.end())
        result = resolve_static_string(*variable->second, variables, memo);
    --memo.recursion_depth;
    memo.in_progress.erase(name);
    const size_t text_bytes = result ? result->size() : 0;
    if (may_record(memo, cuts_before, text_bytes, recording)) {
        memo.recorded_bytes += text_bytes;
        memo.resolved.insert_or_assign(name, result);
    }
    return result;
}

void resolve_chain(const std::string& name, bool answer, const VariableTable& variables,
                   LiteralMemo& memo);

// `${name}`: memoised, with the in-progress set as the cycle guard. Past a few nested lookups
// the rest of a chain is followed by resolve_chain, so chains of any length resolve without
// deep recursion.
std::optional<std::string> resolve_variable(const std::string& name, const VariableTable& variables,
                                            LiteralMemo& memo) {
    if (auto known = memo.resolved.find(name); known != memo.resolved.end())
        return charged_copy(memo, known->second);
    if (memo.in_progress.contains(name) || memo.build_exhausted) return std::nullopt;
    // A name that is no variable resolves to nothing without recursing.
    if (memo.recursion_depth < kMaxStaticRecursionDepth || !variables.contains(name))
        return resolve_variable_now(name, variables, memo, Recording::kWithinMemoBound);
    resolve_chain(name, false, variables, memo);
    auto known = memo.resolved.find(name);
    return known == memo.resolved.end() ? std::nullopt : charged_copy(memo, known->second);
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

// Computes the answer of a variable's str invoke now, recursing into the variables its
// arguments name, and records it.
const std::optional<InvokeAnswerTexts>* invoke_answer_now(const std::string& name,
                                                          const expr::Invoke& invoke,
                                                          const VariableTable& variables,
                                                          LiteralMemo& memo, Recording recording,
                                                          std::optional<InvokeAnswerTexts>& out) {
    const size_t cuts_before = memo.limit_cuts;
    memo.in_progress.insert(name);
    ++memo.recursion_depth;
    out = answer_texts(evaluate_static_invoke(invoke, variables, memo));
    --memo.recursion_depth;
    memo.in_progress.erase(name);
    const size_t bytes = answer_bytes(out);
    if (!may_record(memo, cuts_before, bytes, recording)) return &out;
    memo.recorded_bytes += bytes;
    return &memo.invoke_answers.insert_or_assign(name, std::move(out)).first->second;
}

// The str invoke a variable holds, or none.
const expr::Invoke* variable_invoke(const VariableTable& variables, std::string_view name) {
    auto variable = variables.find(name);
    return variable == variables.end() ? nullptr : variable->second->as<expr::Invoke>();
}

// `${name.field}` or `${name["field"]}`: a field of the answer of a variable's str invoke.
std::optional<std::string> resolve_invoke_field(const std::string& name, const std::string& field,
                                                const VariableTable& variables, LiteralMemo& memo) {
    const expr::Invoke* invoke = variable_invoke(variables, name);
    if (invoke == nullptr || memo.in_progress.contains(name)) return std::nullopt;
    if (auto known = memo.invoke_answers.find(name); known != memo.invoke_answers.end())
        return charged_copy(memo, answer_field(known->second, field));
    if (memo.build_exhausted) return std::nullopt;
    if (memo.recursion_depth < kMaxStaticRecursionDepth) {
        std::optional<InvokeAnswerTexts> texts;
        const std::optional<InvokeAnswerTexts>* answer =
            invoke_answer_now(name, *invoke, variables, memo, Recording::kWithinMemoBound, texts);
        return answer_field(*answer, field);
    }
    resolve_chain(name, true, variables, memo);
    auto known = memo.invoke_answers.find(name);
    if (known == memo.invoke_answers.end()) return std::nullopt;
    return charged_copy(memo, answer_field(known->second, field));
}

// One variable lookup of a chain: `${name}` (its text) or `${name.field}` (its invoke answer).
struct ChainLookup {
    const std::string* name;
    bool answer;
};

void add_access_lookup(const PropertyAccess& access, const VariableTable& variables,
                       std::vector<ChainLookup>& out) {
    const std::vector<PropertyAccessor>& steps = access.accessors;
    if (steps.size() == 1) {
        const auto* name = steps[0].as<accessor::Name>();
        if (name != nullptr && variables.contains(name->text)) out.push_back({&name->text, false});
    } else if (steps.size() == 2) {
        const std::string* name = step_text(steps[0]);
        if (name != nullptr && step_text(steps[1]) != nullptr && variable_invoke(variables, *name))
            out.push_back({name, true});
    }
}

void add_invoke_argument_lookups(const expr::Invoke& invoke, const VariableTable& variables,
                                 std::vector<ChainLookup>& out);

// The variable lookups that resolving an expression may make, in the order it makes them.
void add_expression_lookups(const Expr& expression, const VariableTable& variables,
                            std::vector<ChainLookup>& out) {
    if (const auto* symbol = expression.as<expr::Symbol>()) {
        add_access_lookup(symbol->access, variables, out);
    } else if (const auto* interpolation = expression.as<expr::Interpolate>()) {
        for (const InterpolationPart& part : interpolation->parts) {
            if (part.access) add_access_lookup(*part.access, variables, out);
        }
    } else if (const auto* invoke = expression.as<expr::Invoke>()) {
        if (invoke->return_) add_invoke_argument_lookups(*invoke, variables, out);
    }
}

void add_invoke_argument_lookups(const expr::Invoke& invoke, const VariableTable& variables,
                                 std::vector<ChainLookup>& out) {
    if (!invoke.arguments) return;
    const auto* arguments = invoke.arguments->as<expr::Object>();
    if (arguments == nullptr) return;
    for (const expr::ObjectEntry& entry : arguments->entries)
        add_expression_lookups(entry.value, variables, out);
}

bool lookup_known(const LiteralMemo& memo, const ChainLookup& lookup) {
    return lookup.answer ? memo.invoke_answers.contains(*lookup.name)
                         : memo.resolved.contains(*lookup.name);
}

// One lookup of the chain walk with the lookups its value makes, and how many of them are done.
struct ChainFrame {
    ChainLookup lookup;
    std::vector<ChainLookup> lookups;
    size_t next = 0;
};

ChainFrame chain_frame(ChainLookup lookup, const VariableTable& variables) {
    ChainFrame frame{lookup, {}, 0};
    const Expr& value = *variables.at(*lookup.name);
    if (lookup.answer)
        add_invoke_argument_lookups(*value.as<expr::Invoke>(), variables, frame.lookups);
    else
        add_expression_lookups(value, variables, frame.lookups);
    return frame;
}

// Resolves the lookup `${name}` (or the answer of `name`'s invoke) and every lookup it leads to
// with a stack of its own, deepest first, recording each in the memo; a parent is resolved only
// once what it names is recorded, so its own resolution recurses one variable deep. The names
// on the stack are the in-progress set, as the recursion would have them, so cycles give what
// they give there. A value resolves to the same result from whatever lookup reaches it, since
// every part of it must resolve; walking a name the recursion would have skipped after an
// earlier part failed therefore changes no result.
void resolve_chain(const std::string& name, bool answer, const VariableTable& variables,
                   LiteralMemo& memo) {
    const std::unordered_set<std::string, LiteralTextHash, std::equal_to<>> outer =
        memo.in_progress;
    std::vector<ChainFrame> stack;
    stack.push_back(chain_frame({&name, answer}, variables));
    memo.in_progress.insert(name);
    while (!stack.empty() && !memo.build_exhausted) {
        ChainFrame& frame = stack.back();
        if (frame.next < frame.lookups.size()) {
            const ChainLookup lookup = frame.lookups[frame.next++];
            if (lookup_known(memo, lookup) || memo.in_progress.contains(*lookup.name)) continue;
            memo.in_progress.insert(*lookup.name);
            stack.push_back(chain_frame(lookup, variables));  // `frame` is not used after this
            continue;
        }
        const ChainLookup done = frame.lookup;
        stack.pop_back();
        memo.in_progress.erase(*done.name);
        if (done.answer) {
            std::optional<InvokeAnswerTexts> texts;
            invoke_answer_now(*done.name, *variable_invoke(variables, *done.name), variables, memo,
                              Recording::kAlways, texts);
        } else {
            resolve_variable_now(*done.name, variables, memo, Recording::kAlways);
        }
    }
    memo.in_progress = outer;  // as it was, also when the build budget ran out mid-walk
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

std::optional<std::string> resolve_static_string(const Expr& expression, const StaticScope& scope) {
    return resolve_static_string(expression, scope.table, scope.memo);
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
    base::CallAllowance own_allowance;
    std::optional<StrFunctionResult> answer =
        invoke_native_str(token, map, memo.allowance ? *memo.allowance : own_allowance);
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
