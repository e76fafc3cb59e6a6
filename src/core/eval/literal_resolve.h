// Static resolution: the text of a template value from what the template itself states
// (literals, interpolations, variables whose values resolve, and the in-process str functions),
// without running anything. Whatever needs a provider, a deployment or a builtin gives no text,
// and callers then fall back or leave the value out. Nothing here reads files, the clock or the
// environment, and nothing here reports a problem.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/call_allowance.h"
#include "base/keyed_hash.h"
#include "core/ast/expr.h"
#include "core/ast/template.h"
#include "core/eval/native_str.h"
#include "core/eval/value.h"
#include "core/limits.h"

namespace zelkor::core {

// Names and texts come from the template, so the hash is keyed.
using LiteralTextHash = base::KeyedTextHash;

// A body's variables by name, borrowed from its template; a later variable of the same name
// replaces an earlier one.
using VariableTable =
    std::unordered_map<std::string_view, const Expr*, base::KeyedTextHash, std::equal_to<>>;

VariableTable make_variable_table(const std::vector<NamedExpr>& variables);

// The entries of one str-invoke answer by name, each as its text (none for an entry that is not
// text or boolean).
using InvokeAnswerTexts = std::map<std::string, std::optional<std::string>, std::less<>>;

// What the calls that should share work share: the resolved text of each `${name}` (or a
// recorded "not resolvable"), and the names being resolved right now, which guard against
// reference cycles. A caller creates it empty and decides how long it lives; it must not be
// shared between threads.
struct LiteralMemo {
    std::unordered_map<std::string, std::optional<std::string>, LiteralTextHash, std::equal_to<>>
        resolved;
    std::unordered_set<std::string, LiteralTextHash, std::equal_to<>> in_progress;
    // The answer of each variable's str invoke as read by `${name.field}` (none when it gave no
    // answer). Reads of two fields of the previous variable at every level would otherwise
    // call the str functions 2^n times; the answer does not depend on where the lookup started,
    // so keeping it changes no result.
    std::unordered_map<std::string, std::optional<InvokeAnswerTexts>, LiteralTextHash,
                       std::equal_to<>>
        invoke_answers;
    // How often a resolution stopped at the end of the build budget. A result that met a limit
    // depends on where the lookup started, so it is not recorded.
    size_t limit_cuts = 0;
    // Variable lookups nested in the recursion right now; past kMaxStaticRecursionDepth the
    // rest of a chain is followed with an explicit stack.
    size_t recursion_depth = 0;
    // Bytes that resolutions through this memo may still build or copy; once they are spent,
    // or the allowance below cannot pay for them (kStaticBuildBytesPerUnit), `build_exhausted`
    // is set and every further resolution gives nothing. A caller that makes many memos passes
    // one remaining budget from memo to memo.
    size_t build_budget = kMaxStaticBuildBytes;
    bool build_exhausted = false;
    // Bytes of the texts recorded in `resolved` and `invoke_answers` (bounded by
    // kMaxStaticMemoBytes).
    size_t recorded_bytes = 0;
    // Bytes that flatten_literal_properties may still hand out through this memo; once a pair
    // does not fit, `output_exhausted` is set and no further pair is made.
    size_t output_budget = kMaxLiteralPropertyBytes;
    bool output_exhausted = false;
    // The allowance of the call the resolutions serve, which the bytes built and the str
    // functions' pattern work draw from; null draws nothing for the bytes and gives each str
    // invoke an allowance of its own (tests).
    base::CallAllowance* allowance = nullptr;
};

// A body's variables with the memo that every static lookup against them shares. A value
// resolves to the same text from whatever lookup reaches it, so what one lookup resolved serves
// the rest, and a chain of variables named by many lookups is followed once.
struct StaticScope {
    const VariableTable& table;
    LiteralMemo& memo;
};

// The text of an expression, or nothing when it cannot be known statically.
std::optional<std::string> resolve_static_string(const Expr& expression,
                                                 const VariableTable& variables, LiteralMemo& memo);

// The same, through the scope's shared memo.
std::optional<std::string> resolve_static_string(const Expr& expression, const StaticScope& scope);

// The text of one "${...}" access.
std::optional<std::string> resolve_static_symbol(const PropertyAccess& access,
                                                 const VariableTable& variables, LiteralMemo& memo);

// The answer of an fn::invoke of one of the in-process str functions, every argument resolved
// to text; nothing for any other function or for an argument that does not resolve.
std::optional<StrFunctionResult> evaluate_static_invoke(const expr::Invoke& invoke,
                                                        const VariableTable& variables,
                                                        LiteralMemo& memo);

// A Bool as "true"/"false" and a String as its text; every other value gives nothing.
std::optional<std::string> invoke_result_to_string(const Value& value);

// The number as static resolution writes it: the shortest digits that read back as the same
// double, in plain notation (so whole numbers below 2^53 come out as exact integers and 1e23 as
// "100000000000000000000000"); "-0" as "0"; nothing for NaN and the infinities.
std::optional<std::string> static_number_text(double value);

// (dotted path, text) pairs of every resolvable leaf of a value: list items under
// "{prefix}.{index}", object entries with a text key under "{prefix}.{key}". Each pair is
// charged to the memo's output budget.
using LiteralPairs = std::vector<std::pair<std::string, std::string>>;
void flatten_literal_properties(const std::string& prefix, const Expr& expression,
                                const VariableTable& variables, LiteralMemo& memo,
                                LiteralPairs& out);

}  // namespace zelkor::core
