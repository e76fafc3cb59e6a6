/*
 * Tests how template variables resolve to static text. The fixture parses an indented `variables:`
 * block, builds a variable table from it and resolves one named variable through
 * `resolve_static_string`. A `LiteralMemo` is shared by every `resolve` call in a test, so cached
 * answers, variables still under way, recursion depth and spent budgets carry from one call to the
 * next. The cases cover number text, interpolation, `str` invokes and their fields, reference
 * cycles, very long chains, the text bound, flattening nested values into dotted pairs, and build
 * and output budgets drawn from the memo or from a `CallAllowance`.
 */
#include "core/eval/literal_resolve.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "base/call_allowance.h"
#include "core/ast/parse.h"
#include "core/limits.h"

namespace zelkor::core {
namespace {

// A template holding the variables and, under the variable named `x`, the expression under
// test, so every case is written the way authors write it.
class LiteralResolveTest : public ::testing::Test {
protected:
    // Prepends the `variables:` key, so callers pass only indented entries. Any error diagnostic
    // fails the assertion before the table is built.
    void load(const std::string& variables_yaml) {
        ParseResult parsed = parse_template_source("variables:\n" + variables_yaml);
        for (const Diagnostic& diagnostic : parsed.diagnostics)
            ASSERT_FALSE(diagnostic.is_error) << diagnostic.message;
        template_ = std::move(parsed.template_);
        table_ = make_variable_table(template_.variables);
    }
    // Dereferences the table entry for `name`, so the name must be one that `load` declared.
    const Expr& variable(std::string_view name) { return *table_.at(name); }
    std::optional<std::string> resolve(std::string_view name) {
        return resolve_static_string(variable(name), table_, memo_);
    }

    Template template_;
    VariableTable table_;
    // Kept across `resolve` calls within one test. Tests that need a cold cache assign a fresh
    // `LiteralMemo`.
    LiteralMemo memo_;
};

// Numbers are written in fixed notation even at 1e21 and beyond, and negative zero prints as "0".
// Values that are not finite give no text.
TEST(StaticNumberTextTest, WritesPlainDigitsWithoutExponentOrTrailingZero) {
    struct Case {
        double value;
        std::optional<std::string> text;
    };
    const Case cases[] = {
        {3, "3"},
        {-7, "-7"},
        {3.25, "3.25"},
        {-0.0, "0"},
        {1e-7, "0.0000001"},
        {9007199254740992.0, "9007199254740992"},
        {1e21, "1000000000000000000000"},
        {1e23, "100000000000000000000000"},
        {1.2345678901234567e20, "123456789012345670000"},
        {std::numeric_limits<double>::quiet_NaN(), std::nullopt},
        {std::numeric_limits<double>::infinity(), std::nullopt},
    };
    // Streams the value so a failing case names its input.
    for (const Case& c : cases) EXPECT_EQ(static_number_text(c.value), c.text) << c.value;
    // Checked apart from the table: the expected text is "1" followed by 300 zeros, 301 characters
    // in all.
    EXPECT_EQ(static_number_text(1e300), "1" + std::string(300, '0'));
}

TEST_F(LiteralResolveTest, InterpolationJoinsResolvedVariablesOrGivesNothing) {
    load(
        "  a: x\n"
        "  b: 2\n"
        "  l: [1]\n"
        "  ok: ${a}-${b}\n"
        "  bad: ${a}-${l}\n"
        "  flag: true\n"
        "  cfg: ${region}\n"
        "  env: {region: eu}\n"
        "  field: ${env.region}\n");
    // `a` gives "x" and the number 2 gives "2", so the join is "x-2". In `bad`, the list `l` has
    // no text, which sinks the whole interpolation.
    EXPECT_EQ(resolve("ok"), "x-2");
    EXPECT_EQ(resolve("bad"), std::nullopt);
    EXPECT_EQ(resolve("flag"), "true");
    // Neither a name that is no variable nor a field of a plain object resolves.
    EXPECT_EQ(resolve("cfg"), std::nullopt);
    EXPECT_EQ(resolve("field"), std::nullopt);
}

// An invoke without `return` is read through a field of its variable, in dotted or quoted-bracket
// form. With `return`, the named field is the answer itself.
TEST_F(LiteralResolveTest, StrInvokeAnswersThroughReturnOrThroughAFieldOfItsVariable) {
    load(
        "  s:\n"
        "    fn::invoke:\n"
        "      function: str:replace\n"
        "      arguments: {string: a.b, old: ., new: '-'}\n"
        "  result: ${s.result}\n"
        "  quoted: ${s[\"result\"]}\n"
        "  other: ${s.other}\n"
        "  whole: ${s}\n"
        "  matched:\n"
        "    fn::invoke:\n"
        "      function: str:regexp:match\n"
        "      arguments: {pattern: '^a', string: abc}\n"
        "      return: matches\n"
        "  split:\n"
        "    fn::invoke:\n"
        "      function: str:regexp:split\n"
        "      arguments: {pattern: ',', string: 'a,b'}\n"
        "      return: result\n"
        "  keyed:\n"
        "    fn::invoke:\n"
        "      function: str:replace\n"
        "      arguments: {'${a}': x, old: ., new: '-'}\n"
        "      return: result\n"
        "  a: string\n");
    // "a.b" with "." replaced by "-" gives "a-b".
    EXPECT_EQ(resolve("result"), "a-b");
    EXPECT_EQ(resolve("quoted"), "a-b");
    EXPECT_EQ(resolve("other"), std::nullopt);
    EXPECT_EQ(resolve("whole"), std::nullopt);
    // The regexp match answers a boolean, which is written as "true".
    EXPECT_EQ(resolve("matched"), "true");
    EXPECT_EQ(resolve("split"), std::nullopt);  // a list answer is no text
    EXPECT_EQ(resolve("keyed"), std::nullopt);  // an interpolated key
}

TEST_F(LiteralResolveTest, ReferenceCycleResolvesToNothingAndIsMemoised) {
    load(
        "  a: ${b}\n"
        "  b: ${a}\n"
        "  c: ok\n"
        "  d: ${c}\n");
    // Both members of the cycle are memoised as giving nothing, and neither is left marked as
    // under way.
    EXPECT_EQ(resolve("a"), std::nullopt);
    EXPECT_TRUE(memo_.in_progress.empty());
    ASSERT_TRUE(memo_.resolved.contains("a"));
    ASSERT_TRUE(memo_.resolved.contains("b"));
    EXPECT_EQ(memo_.resolved.at("a"), std::nullopt);
    EXPECT_EQ(memo_.resolved.at("b"), std::nullopt);
    // Nothing in the cycle reaches `c`, so it is resolved fresh here and then cached.
    EXPECT_EQ(resolve("d"), "ok");
    EXPECT_EQ(memo_.resolved.at("c"), "ok");
}

TEST_F(LiteralResolveTest, BuiltinsAndContainersAreNotText) {
    load(
        "  j: {fn::join: ['-', [a, b]]}\n"
        "  s: {fn::secret: x}\n"
        "  n: null\n"
        "  o: {a: b}\n");
    for (const char* name : {"j", "s", "n", "o"}) EXPECT_EQ(resolve(name), std::nullopt) << name;
}

std::string numbered(const char* prefix, size_t i) {
    return prefix + std::to_string(i);
}

// Variables `{prefix}0` .. `{prefix}{length-1}`, each written as `{value}` with "@" standing for
// the next one's name; the last one's successor is `end`.
std::string chain_yaml(const char* prefix, size_t length, const std::string& value,
                       const std::string& end) {
    std::string yaml;
    for (size_t i = 0; i < length; ++i) {
        std::string text = value;
        const std::string next = i + 1 == length ? end : numbered(prefix, i + 1);
        // `value` must contain "@", and only its first "@" is replaced. For example, ("v", 2,
        // "${@}", "last") yields v0: '${v1}' and v1: '${last}'.
        text.replace(text.find('@'), 1, next);
        yaml += "  " + numbered(prefix, i) + ": '" + text + "'\n";
    }
    return yaml;
}

// A 100000-step chain resolves, every link is cached with the end value, and the depth counter is
// back to zero afterwards.
TEST_F(LiteralResolveTest, VariableChainsOfAnyLengthResolveToTheirEnd) {
    load(chain_yaml("v", 100000, "${@}", "last") + "  last: end\n" +
         chain_yaml("t", 1000, "a${@}", "last"));
    EXPECT_EQ(resolve("v0"), "end");
    EXPECT_EQ(memo_.resolved.at("v1"), "end");
    EXPECT_EQ(memo_.resolved.at("v99999"), "end");
    EXPECT_TRUE(memo_.in_progress.empty());
    EXPECT_EQ(memo_.recursion_depth, 0u);
    // Each `t` link prepends one "a", so 1000 of them come before "end".
    EXPECT_EQ(resolve("t0"), std::string(1000, 'a') + "end");
}

// `v0` replaces "b" with "c" in "ab", giving "ac". Every later level replaces "c" with "c", so
// "ac" survives all 300 levels.
TEST_F(LiteralResolveTest, LongInvokeFieldChainsResolve) {
    std::string yaml =
        "  v0:\n    fn::invoke:\n      function: str:replace\n"
        "      arguments: {string: ab, old: b, new: c}\n";
    for (size_t i = 1; i <= 300; ++i) {
        yaml += "  " + numbered("v", i) +
                ":\n    fn::invoke:\n      function: str:replace\n"
                "      arguments: {string: '${" +
                numbered("v", i - 1) + ".result}', old: c, new: c}\n";
    }
    load(yaml + "  last: ${v300.result}\n");
    EXPECT_EQ(resolve("last"), "ac");
    EXPECT_TRUE(memo_.in_progress.empty());
}

TEST_F(LiteralResolveTest, DeepLookupsGiveWhatShallowLookupsGive) {
    // The same knots reached at the end of a long chain and straight away: a cycle, a value
    // whose first part fails before it names the cycle, and one whose parts all resolve.
    const std::string knots =
        "  a: '${b}'\n"
        "  b: 'x${a}'\n"
        "  skip: '${missing}${a}'\n"
        "  ok: '${c}-${c}'\n"
        "  c: '${d}'\n"
        "  d: done\n";
    // Each knot is reached once at the end of a 500-link chain and once directly.
    for (const char* knot : {"a", "b", "skip", "ok"}) {
        load(chain_yaml("v", 500, "${@}", knot) + knots);
        const std::optional<std::string> deep = resolve("v0");
        // The memo is cleared so that the direct lookup cannot reuse answers cached by the deep
        // one.
        memo_ = LiteralMemo{};
        EXPECT_EQ(deep, resolve(knot)) << knot;
        memo_ = LiteralMemo{};
    }
    // The last link points back to `v0`, closing a single loop, and a link midway through is
    // memoised as nothing.
    load(chain_yaml("v", 500, "${@}", "v0"));  // one cycle of 500
    EXPECT_EQ(resolve("v0"), std::nullopt);
    ASSERT_TRUE(memo_.resolved.contains("v250"));
    EXPECT_EQ(memo_.resolved.at("v250"), std::nullopt);
    EXPECT_TRUE(memo_.in_progress.empty());
}

// `v0` has 16 characters and each level doubles the one before, so `vN` has 16·2^N characters: 256
// for `v4`. `v40` would pass the text bound and gives nothing.
TEST_F(LiteralResolveTest, DoublingInterpolationsStopAtTheTextBound) {
    std::string yaml = "  v0: xxxxxxxxxxxxxxxx\n";
    for (int i = 1; i <= 40; ++i)
        yaml += "  v" + std::to_string(i) + ": ${v" + std::to_string(i - 1) + "}${v" +
                std::to_string(i - 1) + "}\n";
    load(yaml);
    EXPECT_EQ(resolve("v4")->size(), 256u);
    EXPECT_EQ(resolve("v40"), std::nullopt);
}

TEST_F(LiteralResolveTest, InvokeFieldsNamedTwicePerLevelResolveOncePerVariable) {
    // Each level reads the previous level's answer twice: followed afresh every time, the
    // sixty levels would take 2^60 str calls.
    std::string yaml =
        "  v0:\n    fn::invoke:\n      function: str:replace\n"
        "      arguments: {string: ab, old: b, new: c}\n";
    // Each level's `string` and `old` are both the previous answer "ac", and `new` is "ac", so
    // every level answers "ac".
    for (size_t i = 1; i <= 60; ++i) {
        const std::string previous = "${v" + std::to_string(i - 1) + ".result}";
        yaml += "  v" + std::to_string(i) +
                ":\n    fn::invoke:\n      function: str:replace\n"
                "      arguments: {string: '" +
                previous + "', old: '" + previous + "', new: ac}\n";
    }
    yaml += "  last: ${v60.result}\n  missing: ${v60.other}\n";
    load(yaml);
    EXPECT_EQ(resolve("last"), "ac");
    // The chain below `v60` is already cached, but `v60` has no `other` field.
    EXPECT_EQ(resolve("missing"), std::nullopt);
    EXPECT_TRUE(memo_.in_progress.empty());
}

// Leaves that resolve become pairs keyed by their dotted path, with list items keyed by index. The
// null and the item naming `${missing}` are left out.
TEST_F(LiteralResolveTest, FlattenWritesDottedPathsOfResolvableLeaves) {
    load(
        "  v: y\n"
        "  p:\n"
        "    a: {b: 1, c: [x, '${v}', '${missing}'], n: null}\n");
    LiteralPairs pairs;
    flatten_literal_properties("p", variable("p"), table_, memo_, pairs);
    EXPECT_EQ(pairs, (LiteralPairs{{"p.a.b", "1"}, {"p.a.c.0", "x"}, {"p.a.c.1", "y"}}));
}

TEST_F(LiteralResolveTest, FlattenStopsWhenTheMemoOutputBudgetIsSpent) {
    load("  p: [abc, def, g]\n");
    // "p.0"+"abc" and "p.1"+"def" cost 6 characters each, using all 12. "p.2"+"g" would need 4
    // more, so it is dropped and the memo is marked exhausted.
    memo_.output_budget = 12;  // "p.0" + "abc" and "p.1" + "def" fit, nothing after
    LiteralPairs pairs;
    flatten_literal_properties("p", variable("p"), table_, memo_, pairs);
    EXPECT_EQ(pairs, (LiteralPairs{{"p.0", "abc"}, {"p.1", "def"}}));
    EXPECT_TRUE(memo_.output_exhausted);
}

TEST_F(LiteralResolveTest, FlattenChargesThePathsItBuildsToTheBuildBudget) {
    // Fifty null items build fifty paths and hand out none; the budget ends before the last.
    std::string items;
    for (int i = 0; i < 50; ++i) items += "null, ";
    // The fifty nulls come before the only text item, "x".
    load("  s: small\n  p: [" + items + "x]\n");
    memo_.build_budget = 100;
    LiteralPairs pairs;
    flatten_literal_properties("p", variable("p"), table_, memo_, pairs);
    EXPECT_TRUE(pairs.empty());
    EXPECT_TRUE(memo_.build_exhausted);
    // Once the budget is spent nothing resolves, however small.
    EXPECT_EQ(resolve("s"), std::nullopt);
}

TEST_F(LiteralResolveTest, BuildingDrawsFromTheCallsAllowance) {
    load("  s: " + std::string(6400, 's') + "\n  small: x\n");
    // One unit short of paying for a 6400-byte copy.
    base::CallAllowance short_of_one_copy(6400 / kStaticBuildBytesPerUnit - 1);
    memo_.allowance = &short_of_one_copy;
    EXPECT_EQ(resolve("s"), std::nullopt);
    EXPECT_TRUE(memo_.build_exhausted);
    // Exhaustion stays on the memo, so even a one-character variable then fails.
    EXPECT_EQ(resolve("small"), std::nullopt);

    LiteralMemo paid;
    base::CallAllowance enough(6400 / kStaticBuildBytesPerUnit);
    paid.allowance = &enough;
    // With exactly enough units the copy succeeds and uses every unit.
    EXPECT_EQ(resolve_static_string(variable("s"), table_, paid)->size(), 6400u);
    EXPECT_EQ(enough.left(), 0u);
}

}  // namespace
}  // namespace zelkor::core
