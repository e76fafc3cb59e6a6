// The functions of the str package that are answered in process: str:index:replace,
// str:index:trimPrefix, str:index:trimSuffix, str:regexp:replace, str:regexp:split and
// str:regexp:match. "No answer" (nothing) means the call is not answered here; it carries no
// reason and is never an empty text.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/regex.h"
#include "core/eval/value.h"

namespace zelkor::core {

// Named arguments; names are compared exactly.
using StrArguments = std::unordered_map<std::string, Value>;

// The answer: exactly one entry, "result" (or "matches" for str:regexp:match).
using StrFunctionResult = std::map<std::string, Value>;

// Folds a slashed module part back: "str:M/F:F" becomes "str:M:F". Any other token, including
// one whose text after the slash differs from the function name, is returned unchanged.
std::string canonicalize_str_token(std::string_view token);

// Answers one call. The token should already be in canonical function form
// (canonicalize_function_token); it is then folded with canonicalize_str_token and compared
// exactly. Pattern work is drawn from `allowance`, the calling call's.
std::optional<StrFunctionResult> invoke_native_str(std::string_view token, const StrArguments& args,
                                                   base::CallAllowance& allowance);

// The text of the named argument when present and a String.
std::optional<std::string_view> str_argument(const StrArguments& args, std::string_view name);

// The "count" argument of str:regexp:split.
struct CountArgument {
    enum class Kind { kUnlimited, kCount, kInvalid };
    Kind kind = Kind::kUnlimited;
    int64_t count = 0;  // when kCount: at least 1
};
CountArgument count_argument(const StrArguments& args);

// The pieces of `text` around the matches of `regex`, at most `limit` of them (-1 for no limit;
// 0 gives none). Nothing when the search failed (a limit was hit) or when the pieces would
// number kMaxValueNodes or more.
std::optional<std::vector<std::string_view>> regexp_split(const base::Regex& regex,
                                                          std::string_view text, int64_t limit,
                                                          base::CallAllowance& allowance);

}  // namespace zelkor::core
