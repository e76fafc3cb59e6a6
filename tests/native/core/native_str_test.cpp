/*
 * Tests invoke_native_str, which answers string function calls (replace, trimPrefix, trimSuffix
 * and the regexp replace, split and match) named by a token, with named arguments. It returns a
 * map with one entry, or nothing when the call is not answered. The call helper canonicalizes the
 * token, runs the function with a fresh allowance and flattens the answer to text, so each case is
 * a single string compare. The cases pin down accepted token forms, argument types, regexp syntax
 * and semantics, and the size limits past which no answer is given.
 */
#include "core/eval/native_str.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "core/limits.h"
#include "core/packages.h"

namespace zelkor::core {
namespace {

// An invoke as one call makes it, with an allowance of its own.
std::optional<StrFunctionResult> invoke_with_own_allowance(std::string_view token,
                                                           const StrArguments& args) {
    // A fresh allowance per call means only the fixed size caps, not a shared budget, can refuse
    // these calls.
    base::CallAllowance allowance;
    return invoke_native_str(token, args, allowance);
}

// The answer as text: "none", "result=TEXT", "result=[A|B|...]" or "matches=true|false".
std::string call(std::string_view token, const StrArguments& args) {
    // The token is canonicalized before lookup, so the module/name:name forms below reach the same
    // function.
    const auto answer = invoke_with_own_allowance(canonicalize_function_token(token), args);
    if (!answer) return "none";
    // Every answer here has exactly one key, result or matches; list elements are read as strings.
    EXPECT_EQ(answer->size(), 1u);
    const auto& [key, value] = *answer->begin();
    if (value.is(ValueKind::Bool)) return key + "=" + (value.as_bool() ? "true" : "false");
    if (value.is(ValueKind::String)) return key + "=" + value.as_string();
    std::string pieces;
    for (size_t i = 0; i < value.as_list().size(); ++i) {
        pieces += (i == 0 ? "" : "|") + value.as_list()[i].as_string();
    }
    return key + "=[" + pieces + "]";
}

StrArguments texts(std::initializer_list<std::pair<const char*, const char*>> entries) {
    StrArguments args;
    for (const auto& [name, text] : entries) args.emplace(name, Value::string(text));
    return args;
}

// Replace is found with or without the index module, and with the doubled module/name form; case
// differences, an extra segment or another package all give no answer.
TEST(NativeStr, TokenForms) {
    const StrArguments replace = texts({{"string", "a-b"}, {"old", "-"}, {"new", "+"}});
    EXPECT_EQ(call("str:replace", replace), "result=a+b");
    EXPECT_EQ(call("str:index:replace", replace), "result=a+b");
    EXPECT_EQ(call("str:index/replace:replace", replace), "result=a+b");
    EXPECT_EQ(call("str:index/Replace:replace", replace), "none");
    EXPECT_EQ(call("str:Replace", replace), "none");
    EXPECT_EQ(call("str:a:index:replace", replace), "none");
    EXPECT_EQ(call("other:replace", replace), "none");

    const StrArguments split = texts({{"string", "a,b"}, {"on", ","}});
    EXPECT_EQ(call("str:regexp:split", split), "result=[a|b]");
    EXPECT_EQ(call("str:regexp/split:split", split), "result=[a|b]");
    EXPECT_EQ(call("str:regexp:Split", split), "none");

    // A module/name:name form collapses only when the name after the slash equals the last part
    // exactly. TrimPrefix differs in case, so that token is kept whole. The last case shows the
    // split happens at the first slash.
    EXPECT_EQ(canonicalize_str_token("str:index/trimSuffix:trimSuffix"), "str:index:trimSuffix");
    EXPECT_EQ(canonicalize_str_token("str:index/TrimPrefix:trimPrefix"),
              "str:index/TrimPrefix:trimPrefix");
    EXPECT_EQ(canonicalize_str_token("str:a/b/c:b/c"), "str:a:b/c");
}

// An empty old inserts new before each character and at the end. Characters are counted as UTF-8
// characters, so the two-byte character gets one insertion. Overlapping matches are replaced left
// to right without overlap: aaa with aa gives ba.
TEST(NativeStr, IndexFunctions) {
    struct Case {
        const char* token;
        StrArguments args;
        const char* answer;
    };
    const Case cases[] = {
        {"str:replace", texts({{"string", "ab"}, {"old", ""}, {"new", "-"}}), "result=-a-b-"},
        {"str:replace", texts({{"string", "h\xc3\xa9"}, {"old", ""}, {"new", "-"}}),
         "result=-h-\xc3\xa9-"},
        {"str:replace", texts({{"string", ""}, {"old", ""}, {"new", "-"}}), "result=-"},
        {"str:replace", texts({{"string", ""}, {"old", "x"}, {"new", "-"}}), "result="},
        {"str:replace", texts({{"string", "aaa"}, {"old", "aa"}, {"new", "b"}}), "result=ba"},
        {"str:replace", texts({{"string", "a"}, {"old", "a"}}), "none"},
        {"str:trimPrefix", texts({{"string", "aaab"}, {"prefix", "a"}}), "result=aab"},
        {"str:trimPrefix", texts({{"string", "ab"}, {"prefix", ""}}), "result=ab"},
        {"str:trimPrefix", texts({{"string", "ab"}, {"prefix", "abc"}}), "result=ab"},
        {"str:trimSuffix", texts({{"string", "file.txt.txt"}, {"suffix", ".txt"}}),
         "result=file.txt"},
        {"str:trimSuffix", texts({{"string", "ab"}, {"suffix", "x"}}), "result=ab"},
        {"str:trimSuffix", texts({{"string", "ab"}}), "none"},
    };
    // trimPrefix and trimSuffix remove a single occurrence only: aaab loses one a. A missing new
    // or suffix argument gives no answer.
    for (const Case& c : cases) EXPECT_EQ(call(c.token, c.args), c.answer) << c.token;
}

// A string argument that is a number, null, list or secret gives no answer, even when the secret
// wraps a string. The unknown argument extra is ignored.
TEST(NativeStr, ArgumentsMustBeTexts) {
    StrArguments args = texts({{"old", "a"}, {"new", "b"}, {"extra", "ignored"}});
    for (Value wrong :
         {Value::number(1), Value(), Value::list({}), Value::secret(Value::string("x"))}) {
        args["string"] = wrong;
        EXPECT_EQ(call("str:replace", args), "none");
    }
    args["string"] = Value::string("a");
    EXPECT_EQ(call("str:replace", args), "result=b");
    // Names are compared exactly.
    EXPECT_EQ(call("str:replace", texts({{"String", "a"}, {"old", "a"}, {"new", "b"}})), "none");
}

// A group can be named as $name or ${name}, and both (?P<x>) and (?<x>) syntaxes are accepted. $x1
// and $1a name the groups x1 and 1a, which do not exist, so they expand to nothing, as do $9 and
// an overflowing number. $$ gives a literal $. A lone $, $- and an unclosed ${x stay literal.
TEST(NativeStr, RegexpReplace) {
    struct Case {
        const char* text;
        const char* pattern;
        const char* replacement;
        const char* answer;
    };
    // Empty matches follow the leftmost-first rule and are not allowed right after a match.
    // Tracing a* on baaac gives an empty match at 0, then aaa, then the end, which yields -b-c-.
    // b|ab takes the leftmost match ab. $ matches only at the very end, not before a final
    // newline. Backreferences and bad syntax give no answer.
    const Case cases[] = {
        {"a-b", "(?P<x>\\w)", "[$x]", "result=[a]-[b]"},
        {"a-b", "(?<x>\\w)", "[${x}]", "result=[a]-[b]"},
        {"a-b", "(?P<x>\\w)", "$x1", "result=-"},
        {"ab", "(a)(b)", "$2$1", "result=ba"},
        {"ab", "(a)(b)", "${1}x", "result=ax"},
        {"ab", "(a)(b)", "$1a", "result="},
        {"ab", "(a)|(b)", "<$2>", "result=<><b>"},
        {"ab", "a", "$$1", "result=$1b"},
        {"ab", "a", "$", "result=$b"},
        {"ab", "a", "$-", "result=$-b"},
        {"ab", "a", "${x", "result=${xb"},
        {"ab", "a", "$9", "result=b"},
        {"ab", "a", "$99999999999999999999999", "result=b"},
        {"baaac", "a*", "-", "result=-b-c-"},
        {"abc", "", "-", "result=-a-b-c-"},
        {"h\xc3\xa9llo w\xc3\xb6rld", "\\w+", "<$0>", "result=<h\xc3\xa9llo> <w\xc3\xb6rld>"},
        {"ab", "b|ab", "x", "result=x"},
        {"a\nb\n", "b$", "x", "result=a\nb\n"},
        {"aa", "(a)\\1", "x", "none"},
        {"a", "(", "x", "none"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(call("str:regexp:replace",
                       texts({{"string", c.text}, {"old", c.pattern}, {"new", c.replacement}})),
                  c.answer)
            << c.pattern << " / " << c.replacement;
    }
}

// Without a count, or with a null count, the text splits into all pieces; a count n gives at most
// n pieces, the last holding the rest. 2^63 acts as unlimited, while 0, negatives, fractions,
// strings, NaN and 2^64 give no answer.
TEST(NativeStr, RegexpSplit) {
    struct Case {
        const char* text;
        const char* pattern;
        std::optional<Value> count;
        const char* answer;
    };
    // An empty pattern or x* splits into single characters with no empty ends, while a literal
    // separator keeps empty pieces at either end. Lookahead is not supported.
    const Case cases[] = {
        {"a,b,c", ",", {}, "result=[a|b|c]"},
        {"a,b,c", ",", Value::number(2), "result=[a|b,c]"},
        {"a,b,c", ",", Value::number(1), "result=[a,b,c]"},
        {"a,b,c", ",", Value(), "result=[a|b|c]"},
        {"a,b,c", ",", Value::number(9223372036854775808.0), "result=[a|b|c]"},
        {"a,b,", ",", {}, "result=[a|b|]"},
        {"abc", "", {}, "result=[a|b|c]"},
        {"abc", "x*", {}, "result=[a|b|c]"},
        {"", "", {}, "result=[]"},
        {"", ",", {}, "result=[]"},
        {",a", ",", {}, "result=[|a]"},
        {"a,b", ",", Value::number(0), "none"},
        {"a,b", ",", Value::number(-1), "none"},
        {"a,b", ",", Value::number(1.5), "none"},
        {"a,b", ",", Value::string("2"), "none"},
        {"a,b", ",", Value::number(std::nan("")), "none"},
        {"a,b", ",", Value::number(18446744073709551616.0), "none"},
        {"a,b", "(?=,)", {}, "none"},
    };
    for (const Case& c : cases) {
        StrArguments args = texts({{"string", c.text}, {"on", c.pattern}});
        if (c.count) args.emplace("count", *c.count);
        EXPECT_EQ(call("str:regexp:split", args), c.answer) << c.text << " on " << c.pattern;
    }
    // A lone empty piece prints like no piece at all above, so count the pieces here.
    for (const auto& [pattern, pieces] : {std::pair{",", 1u}, std::pair{"", 0u}}) {
        const auto answer =
            invoke_with_own_allowance("str:regexp:split", texts({{"string", ""}, {"on", pattern}}));
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->at("result").as_list().size(), pieces) << pattern;
    }
}

// Match searches anywhere in the text unless anchored; \w and \d match the non-ASCII characters
// given, (?i) and \p{Greek} are supported, and lookahead or backreferences give no answer.
TEST(NativeStr, RegexpMatch) {
    struct Case {
        const char* text;
        const char* pattern;
        const char* answer;
    };
    const Case cases[] = {
        {"xaby", "ab", "matches=true"},
        {"xaby", "^ab", "matches=false"},
        {"\xd0\x96", "^\\w$", "matches=true"},
        {"\xd9\xa3", "\\d", "matches=true"},
        {"AB", "(?i)ab", "matches=true"},
        {"a\n", "a$", "matches=false"},
        {"x", "\\p{Greek}", "matches=false"},
        {"(", "(", "none"},
        {"aa", "(a)\\1", "none"},
        {"ab", "a(?=b)", "none"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(call("str:regexp:match", texts({{"string", c.text}, {"pattern", c.pattern}})),
                  c.answer)
            << c.pattern;
    }
}

// A nested quantifier over 20,000 a's followed by ! cannot match, and the call gives no answer
// rather than false.
TEST(NativeStr, PathologicalPatternIsNotAnswered) {
    const std::string text = std::string(20000, 'a') + "!";
    EXPECT_EQ(call("str:regexp:match", texts({{"string", text.c_str()}, {"pattern", "^(a+)+$"}})),
              "none");
}

// kMaxValueNodes - 1 characters split into that many pieces and are answered; one more character
// gives no answer.
TEST(NativeStr, SplitIntoTooManyPiecesIsNotAnswered) {
    // The empty pattern makes one piece per character.
    for (const auto& [length, answered] :
         {std::pair{kMaxValueNodes - 1, true}, std::pair{kMaxValueNodes, false}}) {
        const std::string text(length, 'a');
        const auto answer = invoke_with_own_allowance(
            "str:regexp:split", texts({{"string", text.c_str()}, {"on", ""}}));
        ASSERT_EQ(answer.has_value(), answered) << length;
        if (answer) {
            EXPECT_EQ(answer->at("result").as_list().size(), length);
        }
    }
}

// The result here is kMaxStrResultBytes + 1 bytes, one byte over the size passed to the cap, and
// it is still answered.
TEST(NativeStr, LongTextsAreTrimmedWhateverTheirSize) {
    // Only replacements can grow a text, so only they are capped.
    const std::string text = "x" + std::string(kMaxStrResultBytes + 1, 'a');
    const auto answer = invoke_with_own_allowance(
        "str:index:trimPrefix", texts({{"string", text.c_str()}, {"prefix", "x"}}));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->at("result").as_string().size(), kMaxStrResultBytes + 1);
}

// Inserting 100 bytes at each of the 1,048,577 insertion points of a 1 MiB text would give about
// 106 MB, so no answer is given.
TEST(NativeStr, HugeReplacementIsNotAnswered) {
    const std::string text(1 << 20, 'a');
    const std::string replacement(100, 'x');
    EXPECT_EQ(call("str:replace",
                   texts({{"string", text.c_str()}, {"old", ""}, {"new", replacement.c_str()}})),
              "none");
}

}  // namespace
}  // namespace zelkor::core
