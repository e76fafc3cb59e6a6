// The work budget: what an operation reads or builds is paid for by its size, and renderings
// can share one budget.
#include <gtest/gtest.h>

#include <memory>

#include "jinja/limits.h"
#include "test_support.h"

namespace zelkor::jinja {
namespace {

// Renders `source` with `s` set to `text`, spending from `budget`.
RenderResult render_with(std::string_view source, std::string text,
                         const std::shared_ptr<WorkBudget>& budget) {
    Environment env;
    env.set_undefined_mode(UndefinedMode::kStrict);
    env.share_work_budget(budget);
    Error error;
    if (!env.compile("t.yaml", std::string(source), error)) {
        RenderResult failed;
        failed.error = error;
        return failed;
    }
    Map context;
    context.set(Value::string("s"), Value::string(std::move(text)));
    return env.render("t.yaml", context);
}

// The units a rendering spends.
uint64_t units_spent(std::string_view source, std::string text) {
    auto budget = std::make_shared<WorkBudget>(kDefaultWorkBudget);
    const RenderResult result = render_with(source, std::move(text), budget);
    EXPECT_TRUE(result.ok) << source << ": " << result.error.full_message();
    return budget->total() - budget->left();
}

TEST(WorkBudget, LongTextsAndKeysArePaidForByTheirBytes) {
    constexpr size_t kBytes = 16000;
    struct Case {
        std::string_view source;
        uint64_t units_per_long_text;  // at least, beyond what a text of one byte costs
    };
    constexpr size_t kExtraBytes = kBytes - 1;
    const uint64_t scanned = kExtraBytes / kScanBytesPerUnit;
    const uint64_t decoded = kExtraBytes * kDecodeUnitsPerByte;

    const std::vector<Case> cases = {
        // Keys hashed, copied or compared.
        {"{{ {s: 1} | length }}", scanned},
        {"{{ {s: 1}[s] }}", 2 * scanned},
        {"{{ s in {s: 1} }}", 2 * scanned},
        {"{{ {s: 1} == {s: 1} }}", 3 * scanned},
        {"{{ dict(**{s: 1}) | length }}", 2 * scanned},
        {"{{ dict({s: 1}) | length }}", 2 * scanned},
        {"{{ namespace(**{s: 1}) is defined }}", 2 * scanned},
        {"{% macro m() %}{{ kwargs | length }}{% endmacro %}{{ m(**{s: 1}) }}", 2 * scanned},
        {"{{ ({} | attr(s)) is defined }}", scanned},
        {"{{ 'x'.strip(s) }}", scanned},
        {"{{ 'x'.startswith((s, s)) }}", 2 * scanned},
        // Texts decoded or parsed.
        {"{{ s | int }}", decoded},
        {"{{ s | float }}", decoded},
        {"{{ s | filesizeformat }}", decoded},
        {"{{ s | upper }}", decoded},
        {"{{ s | lower }}", decoded},
        {"{{ s | capitalize }}", decoded},
        {"{{ s | title }}", decoded},
        {"{{ s.title() }}", decoded},
        {"{{ s is lower }}", decoded},
        // Texts split into characters.
        {"{{ s | list | length }}", kCharacterUnitsPerByte * kExtraBytes},
        {"{% for c in s %}{% endfor %}", kCharacterUnitsPerByte * kExtraBytes},
    };
    for (const Case& c : cases) {
        const uint64_t one_byte = units_spent(c.source, "1");
        const uint64_t long_text = units_spent(c.source, std::string(kBytes, '1'));
        EXPECT_GE(long_text, one_byte + c.units_per_long_text) << c.source;
    }
}

// A tuple of shared halves holds many parts in a few bytes; a key is paid for by its parts.
TEST(WorkBudget, TupleKeysArePaidForByTheirParts) {
    const auto key_of_doublings = [](int doublings) {
        return "{% set ns = namespace(t=(1, 1)) %}{% for i in range(" + std::to_string(doublings) +
               ") %}{% set ns.t = (ns.t, ns.t) %}{% endfor %}{{ {ns.t: 1} | length }}";
    };
    // Nine doublings of (1, 1): 1,023 tuples and 1,024 numbers, against 3 parts.
    const uint64_t small = units_spent(key_of_doublings(0), "");
    const uint64_t large = units_spent(key_of_doublings(9), "");
    EXPECT_GE(large, small + (2047 - 3) * kKeyPartUnits);
}

TEST(WorkBudget, EachComparisonOfASortOrAggregateIsPaidFor) {
    // n items in reverse order: a sort compares each about log2(n) / 2 times, max n - 1 times.
    constexpr size_t kItems = 1024;
    const std::string text(kItems, 'a');
    const std::string items = "(range(s | length) | reverse | list)";
    std::string map = "{";
    for (size_t i = kItems; i > 0; --i) map += "'k" + std::to_string(i) + "': 0, ";
    map += "}";
    struct Case {
        std::string sorted;
        std::string unsorted;  // the same work without the comparisons
        uint64_t at_least;
    };
    const std::vector<Case> cases = {
        {items + " | sort | length", items + " | length", kItems * 4},
        {items + " | max", items + " | first", kItems - 1},
        {items + " | unique | list | length", items + " | list | length", kItems * 3},
        {map + " | dictsort | length", map + " | items | length", kItems * 4},
    };
    for (const Case& c : cases) {
        EXPECT_GE(units_spent("{{ " + c.sorted + " }}", text),
                  units_spent("{{ " + c.unsorted + " }}", text) + c.at_least)
            << c.sorted;
    }
}

TEST(WorkBudget, RenderingsThatShareABudgetSpendItTogether) {
    auto budget = std::make_shared<WorkBudget>(2000);
    const std::string_view loop = "{% for i in range(s | length) %}{{ i }}{% endfor %}";
    // Alone, each rendering takes about a third of the budget.
    const uint64_t alone = units_spent(loop, std::string(100, 'x'));
    ASSERT_LT(alone, 1000u);
    ASSERT_GT(3 * alone, 2000u);
    EXPECT_TRUE(render_with(loop, std::string(100, 'x'), budget).ok);
    EXPECT_TRUE(render_with(loop, std::string(100, 'x'), budget).ok);
    const RenderResult third = render_with(loop, std::string(100, 'x'), budget);
    EXPECT_EQ(third.error.kind, ErrorKind::kLimitExceeded);
    EXPECT_NE(third.error.detail.find("work budget of 2000 units"), std::string::npos)
        << third.error.detail;
    EXPECT_EQ(budget->left(), 0u);
}

TEST(WorkBudget, ACharacterListHoldsOneValuePerDistinctCharacter) {
    // Each character is one shared value, so the list costs a value per character rather than
    // a string each; the values compare and print as before.
    const RenderResult result = testing::render_text(
        "{% set l = 'a\u00e9ba\u00e9' | list %}{{ l[0] is sameas l[3] }} "
        "{{ l[1] is sameas l[4] }} {{ l[0] is sameas l[2] }} {{ l }} {{ l | join }}");
    ASSERT_TRUE(result.ok) << result.error.full_message();
    EXPECT_EQ(result.output, "True True False ['a', '\u00e9', 'b', 'a', '\u00e9'] a\u00e9ba\u00e9");
}

}  // namespace
}  // namespace zelkor::jinja
