/*
 * Drives evaluate_builtin by name with a single argument Value and checks either the value it
 * returns or its exact error text. Most tests list Case rows and hand them to run_cases. The rest
 * call the builtin directly, where the result is random, depends on the clock or is too large to
 * spell out. The calendar and number-text helpers are tested alongside through their own
 * functions.
 */
#include "core/eval/builtins.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <regex>
#include <string>

#include "core/eval/clock.h"
#include "core/eval/number_text.h"
#include "core/limits.h"

namespace zelkor::core {
namespace {

// Short builders keep the case tables readable: S for strings, N for numbers, L for lists.
Value S(std::string text) {
    return Value::string(std::move(text));
}
Value N(double number) {
    return Value::number(number);
}
Value L(std::vector<Value> items) {
    return Value::list(std::move(items));
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
// 2^64, one past the largest uint64_t; used to probe how oversized indices and lengths are clamped
// or refused.
constexpr double kTwoTo64 = 18446744073709551616.0;

// One call of evaluate_builtin: the expected value, or the expected error text.
struct Case {
    const char* name;
    Value args;
    // Set when the call must succeed with this value; left empty when error holds the expected
    // text.
    std::optional<Value> value;
    // Compared in full, so builtin diagnostics need builtin_error's wrapping, while argument-shape
    // errors such as "join expects a list of [delimiter, list]" are bare text.
    std::string error = {};
};

// Error text of a builtin diagnostic, as evaluate_builtin raises it.
std::string builtin_error(const std::string& message) {
    // For example, "x" becomes "builtin error: error: x" followed by a newline.
    return "builtin error: error: " + message + "\n";
}

void run_cases(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        const BuiltinEvaluation got = evaluate_builtin(c.name, c.args);
        if (c.value) {
            // A success must carry no error text at all, not only a value.
            EXPECT_EQ(got.error, "") << c.name;
            EXPECT_TRUE(got.value && *got.value == *c.value) << c.name << " gave wrong value";
        } else {
            // A failure must not also return a value.
            EXPECT_FALSE(got.value) << c.name;
            EXPECT_EQ(got.error, c.error) << c.name;
        }
    }
}

TEST(Builtins, JoinSplitSelect) {
    // Among the rows, an empty split delimiter cuts between UTF-8 characters, keeping the two-byte
    // é whole, and adds an empty piece at each end. A delimiter of "aa" splits "aaa" from the left
    // without overlap, into "" and "a". An index of -0.0 selects item 0. 2^64 passes the integer
    // check but is reported out of bounds as the largest uint64_t, while 2^65 is refused as not an
    // integer.
    run_cases({
        {"join", L({S(","), L({S("a"), S("b")})}), S("a,b")},
        {"join", L({Value(), L({S("a"), S("b")})}), S("ab")},
        {"join", L({S(","), L({})}), S("")},
        {"join", L({N(1), L({})}), {}, builtin_error("delimiter must be a string, not number")},
        {"join",
         L({S(","), S("x")}),
         {},
         builtin_error("the second argument to fn::join must be a list, found string")},
        {"join",
         L({S(","), L({S("a"), N(1)})}),
         {},
         builtin_error("the second argument to fn::join must be a list of strings, found "
                       "number at index 1")},
        {"join", L({S("a"), S("b"), S("c")}), {}, "join expects a list of [delimiter, list]"},
        {"join", S("a,b"), {}, "join expects a list of [delimiter, list]"},
        // An Unknown anywhere wins over a type error.
        {"join", L({N(1), L({Value::unknown()})}), Value::unknown()},

        {"split", L({S(","), S("a,b,")}), L({S("a"), S("b"), S("")})},
        {"split", L({S(","), S("")}), L({S("")})},
        {"split", L({S("aa"), S("aaa")}), L({S(""), S("a")})},
        {"split", L({S(""), S("a\xc3\xa9")}), L({S(""), S("a"), S("\xc3\xa9"), S("")})},
        {"split", L({S(""), S("")}), L({S(""), S("")})},
        {"split", L({N(1), S("a")}), {}, builtin_error("Must be a string, not number")},
        {"split", L({S(","), Value()}), {}, builtin_error("Must be a string, not null")},
        {"split", L({S(",")}), {}, "split expects a list of [delimiter, source]"},

        {"select", L({N(1), L({S("a"), S("b")})}), S("b")},
        {"select", L({N(-0.0), L({S("a")})}), S("a")},
        {"select", L({N(0), L({Value::object({{"k", L({N(1)})}})})}),
         Value::object({{"k", L({N(1)})}})},
        {"select",
         L({N(1.5), L({})}),
         {},
         builtin_error("fn::select index must be a non-negative integer, got 1.5")},
        {"select",
         L({N(-1), L({})}),
         {},
         builtin_error("fn::select index must be a non-negative integer, got -1")},
        {"select",
         L({N(kNaN), L({})}),
         {},
         builtin_error("fn::select index must be a non-negative integer, got NaN")},
        {"select",
         L({N(kInf), L({})}),
         {},
         builtin_error("fn::select index must be a non-negative integer, got inf")},
        {"select",
         L({N(kTwoTo64), L({S("a")})}),
         {},
         builtin_error("list index 18446744073709551615 out-of-bounds for list of length 1")},
        {"select",
         L({N(kTwoTo64 * 2), L({})}),
         {},
         builtin_error("fn::select index must be a non-negative integer, got "
                       "36893488147419103000")},
        {"select", L({S("0"), L({})}), {}, builtin_error("index must be a number, not string")},
        {"select",
         L({N(0), S("x")}),
         {},
         builtin_error("the second argument to fn::select must be a list, found string")},
        {"select", L({N(0), L({}), N(1)}), {}, "select expects a list of [index, list]"},
    });
}

// A long delimiter between many short items, or a long source of short pieces, would build far
// more than the arguments hold; the results are bounded, and the bound itself still passes.
TEST(Builtins, JoinAndSplitResultsAreBounded) {
    // 65 empty items need 64 delimiters of kMaxValueTextBytes / 64 commas each, exactly
    // kMaxValueTextBytes bytes; 66 items need one delimiter more and go over.
    const std::string delimiter(kMaxValueTextBytes / 64, ',');
    const BuiltinEvaluation widest =
        evaluate_builtin("join", L({S(delimiter), L(std::vector<Value>(65, S("")))}));
    ASSERT_TRUE(widest.value) << widest.error;
    EXPECT_EQ(widest.value->as_string().size(), kMaxValueTextBytes);
    EXPECT_EQ(evaluate_builtin("join", L({S(delimiter), L(std::vector<Value>(66, S("")))})).error,
              builtin_error("fn::join result would exceed 67108864 bytes"));

    // Shared by both split inputs that go one item over the bound.
    const std::string too_many = builtin_error("fn::split result would exceed 1048576 items");
    // An empty delimiter gives one item per character plus an empty item at each end, so
    // kMaxValueNodes - 2 letters make exactly kMaxValueNodes items, and one more letter goes over.
    const BuiltinEvaluation most =
        evaluate_builtin("split", L({S(""), S(std::string(kMaxValueNodes - 2, 'a'))}));
    ASSERT_TRUE(most.value) << most.error;
    EXPECT_EQ(most.value->as_list().size(), kMaxValueNodes);
    EXPECT_EQ(evaluate_builtin("split", L({S(""), S(std::string(kMaxValueNodes - 1, 'a'))})).error,
              too_many);
    // n commas cut the source into n + 1 empty items, so kMaxValueNodes - 1 commas hit the bound
    // exactly and kMaxValueNodes exceed it.
    const BuiltinEvaluation commas =
        evaluate_builtin("split", L({S(","), S(std::string(kMaxValueNodes - 1, ','))}));
    ASSERT_TRUE(commas.value) << commas.error;
    EXPECT_EQ(commas.value->as_list().size(), kMaxValueNodes);
    EXPECT_EQ(evaluate_builtin("split", L({S(","), S(std::string(kMaxValueNodes, ','))})).error,
              too_many);
}

TEST(Builtins, ToJson) {
    // Dereferences the value without checking, so it only suits arguments that must succeed.
    auto json = [](Value v) { return evaluate_builtin("toJSON", v).value->as_string(); };
    // Whole numbers gain ".0"; 1e16, 1.5e20 and values below 1e-5 switch to exponent form, with an
    // explicit "+" on positive exponents, while 0.00001 stays decimal.
    EXPECT_EQ(json(N(3)), "3.0");
    EXPECT_EQ(json(N(1e16)), "1e+16");
    EXPECT_EQ(json(N(1e15)), "1000000000000000.0");
    EXPECT_EQ(json(N(1.25e-7)), "1.25e-7");
    EXPECT_EQ(json(N(0.00001)), "0.00001");
    EXPECT_EQ(json(N(1e-6)), "1e-6");
    EXPECT_EQ(json(N(1.5e20)), "1.5e+20");
    EXPECT_EQ(json(N(-123.456)), "-123.456");
    EXPECT_EQ(json(N(-0.0)), "-0.0");
    EXPECT_EQ(json(N(0)), "0.0");
    // NaN and infinities have no JSON form and become null.
    EXPECT_EQ(json(N(kNaN)), "null");
    EXPECT_EQ(json(N(-kInf)), "null");
    // Keys are sorted and a repeated key keeps its last value, so b is 3.0; uppercase B sorts
    // before a.
    EXPECT_EQ(json(Value::object({{"b", N(1)}, {"a", N(2)}, {"b", N(3)}, {"B", Value()}})),
              "{\"B\":null,\"a\":2.0,\"b\":3.0}");
    // Keys compare as unsigned bytes: a non-ASCII lead byte sorts after every ASCII one.
    EXPECT_EQ(json(Value::object({{"\xc3\xa9", N(1)}, {"z", N(2)}})),
              "{\"z\":2.0,\"\xc3\xa9\":1.0}");
    // A secret is written as its inner value.
    EXPECT_EQ(json(L({Value::boolean(true), Value::secret(S("x")), L({})})), "[true,\"x\",[]]");
    EXPECT_EQ(json(S("q\"\\/\b\t\n\f\r\x01\x1f\xc3\xa9")),
              "\"q\\\"\\\\/\\b\\t\\n\\f\\r\\u0001\\u001f\xc3\xa9\"");
    // An Unknown inside the argument makes the whole result Unknown.
    EXPECT_TRUE(evaluate_builtin("toJSON", L({Value::unknown()})).value->is(ValueKind::Unknown));
}

TEST(Builtins, Base64) {
    // Decoding refuses missing padding, input that is not a whole number of 4-symbol groups,
    // symbols outside the alphabet (reported with their byte and offset), a last symbol whose
    // unused bits are set, and output that is not UTF-8.
    run_cases({
        {"toBase64", S("a"), S("YQ==")},
        {"toBase64", S("\xc3\xa9"), S("w6k=")},
        {"toBase64",
         N(1),
         {},
         builtin_error("argument to fn::toBase64 must be a string, got number")},
        {"fromBase64", S("YQ=="), S("a")},
        {"fromBase64", S(""), S("")},
        {"fromBase64",
         S("YQ"),
         {},
         builtin_error("fn::fromBase64 unable to decode YQ, error: Invalid padding")},
        {"fromBase64",
         S("Y"),
         {},
         builtin_error("fn::fromBase64 unable to decode Y, error: Invalid input length: 1")},
        {"fromBase64",
         S("Y!=="),
         {},
         builtin_error(
             "fn::fromBase64 unable to decode Y!==, error: Invalid symbol 33, offset 1.")},
        {"fromBase64",
         S("YR=="),
         {},
         builtin_error(
             "fn::fromBase64 unable to decode YR==, error: Invalid last symbol 82, offset 1.")},
        {"fromBase64",
         S("/w=="),
         {},
         builtin_error("fn::fromBase64 output is not a valid UTF-8 string")},
        {"fromBase64",
         L({}),
         {},
         builtin_error("argument to fn::fromBase64 must be a string, got list")},
    });
}

TEST(Builtins, SecretWrapsAnything) {
    // secret never unwraps or merges: an Unknown is wrapped like any value, and a secret becomes a
    // secret of a secret.
    run_cases({
        {"secret", N(5), Value::secret(N(5))},
        {"secret", Value::unknown(), Value::secret(Value::unknown())},
        {"secret", Value::secret(S("x")), Value::secret(Value::secret(S("x")))},
    });
}

TEST(Builtins, Arithmetic) {
    auto number = [](const char* name, Value v) {
        return evaluate_builtin(name, v).value->as_number();
    };
    EXPECT_EQ(number("abs", N(-3)), 3);
    // abs of -0.0 clears the sign bit.
    EXPECT_FALSE(std::signbit(number("abs", N(-0.0))));
    EXPECT_TRUE(std::isnan(number("abs", N(kNaN))));
    EXPECT_EQ(number("abs", N(-kInf)), kInf);
    EXPECT_EQ(number("floor", N(-0.5)), -1);
    EXPECT_EQ(number("floor", N(kInf)), kInf);
    // ceil of -0.5 is -0.0, keeping the sign.
    EXPECT_TRUE(std::signbit(number("ceil", N(-0.5))));
    EXPECT_EQ(number("ceil", N(2.1)), 3);
    EXPECT_TRUE(std::isnan(number("ceil", N(kNaN))));
    EXPECT_EQ(number("max", L({N(1), N(3), N(3), N(2)})), 3);
    // NaN items are skipped, so a list of only NaN gives the starting bound: -inf for max, +inf
    // for min.
    EXPECT_EQ(number("max", L({N(kNaN)})), -kInf);
    EXPECT_EQ(number("max", L({N(kNaN), N(1)})), 1);
    EXPECT_EQ(number("min", L({N(kNaN)})), kInf);
    EXPECT_EQ(number("min", L({N(2), N(-kInf)})), -kInf);
    // An Unknown argument gives Unknown even where a list is not a number, but a secret list
    // element is a type error and is not unwrapped.
    run_cases({
        {"abs", S("x"), {}, builtin_error("argument to fn::abs must be a number, got string")},
        {"floor", Value(), {}, builtin_error("argument to fn::floor must be a number, got null")},
        {"ceil", L({}), {}, builtin_error("argument to fn::ceil must be a number, got list")},
        {"abs", L({Value::unknown()}), Value::unknown()},
        {"max", L({}), {}, builtin_error("fn::max requires a non-empty list")},
        {"min", L({}), {}, builtin_error("fn::min requires a non-empty list")},
        {"max", N(5), {}, builtin_error("argument to fn::max must be a list, got number")},
        {"min",
         L({N(1), S("a")}),
         {},
         builtin_error("fn::min list element at index 1 must be a number, got string")},
        {"max",
         L({N(1), Value::secret(N(2))}),
         {},
         builtin_error("fn::max list element at index 1 must be a number, got secret")},
    });
}

TEST(Builtins, StringLenAndSubstringCountScalarValues) {
    // Lengths and offsets count Unicode scalar values, not bytes. "h\xc3\xa9llo" is six bytes but
    // five characters, so start 1 with length 3 yields "éll". A start past the end gives the empty
    // text, and a length of 2^64 runs to the end.
    run_cases({
        {"stringLen", S("h\xc3\xa9llo"), N(5)},
        {"stringLen", S("\xf0\x9f\x98\x80"), N(1)},
        {"stringLen",
         N(5),
         {},
         builtin_error("argument to fn::stringLen must be a string, got number")},
        {"substring", L({S("h\xc3\xa9llo"), N(1), N(3)}), S("\xc3\xa9ll")},
        {"substring", L({S("h\xc3\xa9llo"), N(10), N(2)}), S("")},
        {"substring", L({S("abc"), N(1), N(kTwoTo64)}), S("bc")},
        {"substring", L({S("abc"), N(0), N(0)}), S("")},
        {"substring",
         L({N(1), N(0), N(0)}),
         {},
         builtin_error("first argument to fn::substring must be a string, got number")},
        {"substring",
         L({S("a"), S("0"), N(0)}),
         {},
         builtin_error("second argument to fn::substring must be a number, got string")},
        {"substring",
         L({S("a"), N(-1), N(0)}),
         {},
         builtin_error("fn::substring start index must be a non-negative integer, got -1")},
        {"substring",
         L({S("a"), N(0), Value()}),
         {},
         builtin_error("third argument to fn::substring must be a number, got null")},
        {"substring",
         L({S("a"), N(0), N(0.5)}),
         {},
         builtin_error("fn::substring length must be a non-negative integer, got 0.5")},
        {"substring", L({S("a"), N(0)}), {}, "substring expects a list of [source, start, length]"},
    });
}

TEST(Builtins, RandomString) {
    // 1048576 is the largest length accepted; the table below shows that one more is refused.
    const BuiltinEvaluation longest = evaluate_builtin("randomString", N(1048576));
    ASSERT_TRUE(longest.value) << longest.error;
    const std::string& text = longest.value->as_string();
    EXPECT_EQ(text.size(), 1048576u);
    // Every character must come from RANDOM_STRING_ALPHABET.
    EXPECT_EQ(text.find_first_not_of(RANDOM_STRING_ALPHABET), std::string::npos);
    // 2^64 is clamped to the largest uint64_t and then fails the maximum check, while 1e21 is
    // refused as not a non-negative integer, like the fraction 0.0000001.
    run_cases({
        {"randomString", N(0), S("")},
        {"randomString",
         N(1048577),
         {},
         builtin_error("fn::randomString length 1048577 exceeds maximum 1048576")},
        {"randomString",
         N(kTwoTo64),
         {},
         builtin_error("fn::randomString length 18446744073709551615 exceeds maximum 1048576")},
        {"randomString",
         N(1e21),
         {},
         builtin_error("fn::randomString length must be a non-negative integer, got "
                       "1000000000000000000000")},
        {"randomString",
         N(0.0000001),
         {},
         builtin_error("fn::randomString length must be a non-negative integer, got 0.0000001")},
        // No Unknown test first: an Unknown length is a type error.
        {"randomString",
         Value::unknown(),
         {},
         builtin_error("argument to fn::randomString must be a number, got unknown")},
    });
}

TEST(Builtins, UuidIsVersionFourAndFresh) {
    // Version 4 form: the third group starts with 4 and the fourth with one of 8, 9, a or b.
    const std::regex shape("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    // The argument is ignored, whatever its kind.
    const BuiltinEvaluation first = evaluate_builtin("uuid", S("ignored"));
    const BuiltinEvaluation second = evaluate_builtin("uuid", Value());
    ASSERT_TRUE(first.value && second.value);
    EXPECT_TRUE(std::regex_match(first.value->as_string(), shape)) << first.value->as_string();
    // Two calls in a row must give different values.
    EXPECT_NE(first.value->as_string(), second.value->as_string());
}

TEST(Builtins, ClockReadingsLieBetweenTwoReadingsOfTheClock) {
    // Readings taken before and after bracket the builtins' results in whole seconds.
    const int64_t before = current_unix_seconds();
    const BuiltinEvaluation unix_time = evaluate_builtin("timeUnix", Value());
    const BuiltinEvaluation utc = evaluate_builtin("timeUtc", Value());
    // An ISO format string makes dateFormat's output comparable with format_iso_utc texts.
    const BuiltinEvaluation formatted = evaluate_builtin("dateFormat", S("%Y-%m-%dT%H:%M:%SZ"));
    const int64_t after = current_unix_seconds();
    ASSERT_TRUE(unix_time.value && utc.value && formatted.value);
    EXPECT_GE(unix_time.value->as_number(), static_cast<double>(before));
    EXPECT_LE(unix_time.value->as_number(), static_cast<double>(after));
    // Fixed-width texts compare in time order.
    const std::string low = format_iso_utc(civil_time_from_unix(before));
    const std::string high = format_iso_utc(civil_time_from_unix(after));
    for (const BuiltinEvaluation* text : {&utc, &formatted}) {
        EXPECT_GE(text->value->as_string(), low);
        EXPECT_LE(text->value->as_string(), high);
    }
    EXPECT_EQ(evaluate_builtin("dateFormat", L({})).error,
              builtin_error("argument to fn::dateFormat must be a string, got list"));
}

TEST(Builtins, CalendarAndDateFormat) {
    // Fixed points: the epoch, the leap day 2000-02-29, and 2100-03-01.
    EXPECT_EQ(format_iso_utc(civil_time_from_unix(0)), "1970-01-01T00:00:00Z");
    EXPECT_EQ(format_iso_utc(civil_time_from_unix(1709967900)), "2024-03-09T07:05:00Z");
    EXPECT_EQ(format_iso_utc(civil_time_from_unix(951868799)), "2000-02-29T23:59:59Z");
    EXPECT_EQ(format_iso_utc(civil_time_from_unix(4107542400)), "2100-03-01T00:00:00Z");
    const CivilTime time = civil_time_from_unix(1709967900);
    // "%%" prints one "%", while an unknown "%q" and a trailing lone "%" are copied as they stand,
    // so "%Y%%%q%" gives "2024", "%", "%q", "%".
    EXPECT_EQ(format_civil_time("%Y%%%q%", time), "2024%%q%");
    EXPECT_EQ(format_civil_time("%d.%m. %H:%M:%S %", time), "09.03. 07:05:00 %");
    // Years below 1000 are zero-padded to four digits.
    EXPECT_EQ(format_civil_time("%Y", CivilTime{.year = 999}), "0999");
}

TEST(Builtins, UnknownNames) {
    // Lookup is by exact bare name. Wrong case, the "fn::" prefix, the empty name and names such
    // as invoke or readFile all get the unknown-builtin text, with no builtin_error wrapping.
    for (const char* name : {"Join", "readFile", "invoke", "starlark", "stackReference",
                             "fileAsset", "fn::join", ""}) {
        EXPECT_EQ(evaluate_builtin(name, Value()).error,
                  std::string("unknown builtin function: ") + name);
    }
}

TEST(Builtins, MessageNumbers) {
    // Message numbers use the shortest digits that round-trip and no exponent; -0 keeps its sign,
    // and NaN and the infinities are spelled out.
    const std::pair<double, const char*> cases[] = {
        {1.5, "1.5"},
        {-1, "-1"},
        {1e-7, "0.0000001"},
        {1e21, "1000000000000000000000"},
        {-0.0, "-0"},
        {kNaN, "NaN"},
        {kInf, "inf"},
        {-kInf, "-inf"},
        {0.1 + 0.2, "0.30000000000000004"},
        // Whole numbers beyond 2^53 keep the shortest digits, not their binary expansion.
        {1e23, "100000000000000000000000"},
        {-1152921504606846976.0, "-1152921504606847000"},
        {18446744073709551616.0 + 4096, "18446744073709556000"},
        {1.2345678901234567e20, "123456789012345670000"},
    };
    for (const auto& [number, text] : cases) EXPECT_EQ(message_number_text(number), text);
    // The smallest subnormal, 5e-324, prints as 323 zeros after the point, then 5.
    EXPECT_EQ(message_number_text(5e-324), "0." + std::string(323, '0') + "5");
    EXPECT_EQ(message_number_text(1e300), "1" + std::string(300, '0'));
    // The largest finite double keeps its 17 significant digits followed by zeros.
    EXPECT_EQ(message_number_text(-1.7976931348623157e308),
              "-17976931348623157" + std::string(292, '0'));
}

}  // namespace
}  // namespace zelkor::core
