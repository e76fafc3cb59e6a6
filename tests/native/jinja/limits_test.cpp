// Every bound of the engine ends a runaway template with a clear error instead of a crash, a
// hang or unbounded memory.
#include <gtest/gtest.h>
#include <pthread.h>

#include <map>

#include "jinja/limits.h"
#include "test_support.h"

namespace zelkor::jinja {
namespace {

using testing::render_text;

// Appends `unit` `count` times, so a count of 0 gives an empty string. The tests use it to build
// sources of 100000 nested brackets or chained operators without writing them out.
std::string repeated(std::string_view unit, size_t count) {
    std::string text;
    for (size_t i = 0; i < count; ++i) text += unit;
    return text;
}

// Renders `main` in a strict environment whose loader serves `files`.
RenderResult render_files(const std::map<std::string, std::string, std::less<>>& files,
                          std::string_view main) {
    Environment env;
    // Strict mode makes a name that is never set an error rather than empty output, so a cycle
    // cannot pass quietly by rendering nothing.
    env.set_undefined_mode(UndefinedMode::kStrict);
    // The lambda holds `files` by reference, which works only because `env` is used and dropped
    // within this call.
    env.set_loader([&files](std::string_view name) -> std::optional<std::string> {
        auto found = files.find(name);
        // An empty optional tells the engine the name does not exist.
        if (found == files.end()) return std::nullopt;
        return found->second;
    });
    // `main` is never compiled here, so even the entry template reaches the engine through the
    // loader.
    return env.render(main, Map());
}

// Each source nests one construct 100000 deep: parentheses, list brackets, a chain of additions, a
// chain of filters, a chain of attribute reads, unary not, unary minus, and unclosed if blocks.
// All must stop in the parser.
TEST(Limits, DeepNestingIsASyntaxErrorNotAStackOverflow) {
    const std::vector<std::string> sources = {
        "{{ " + repeated("(", 100000) + "1" + repeated(")", 100000) + " }}",
        "{{ " + repeated("[", 100000) + repeated("]", 100000) + " }}",
        "{{ 1" + repeated(" + 1", 100000) + " }}",
        "{{ x" + repeated(" | upper", 100000) + " }}",
        "{{ x" + repeated(".a", 100000) + " }}",
        "{{ " + repeated("not ", 100000) + "x }}",
        "{{ " + repeated("-", 100000) + "1 }}",
        repeated("{% if true %}", 100000),
    };
    for (const std::string& source : sources) {
        RenderResult result = render_text(source);
        // Only the first 40 characters go into the failure message, since a whole source runs past
        // 100000 characters.
        ASSERT_FALSE(result.ok) << source.substr(0, 40);
        EXPECT_EQ(result.error.kind, ErrorKind::kSyntax) << source.substr(0, 40);
        EXPECT_NE(result.error.detail.find("nesting too deep"), std::string::npos)
            << result.error.detail;
    }
    // Just inside the bound still parses.
    RenderResult shallow = render_text("{{ " + repeated("(", 50) + "1" + repeated(")", 50) + " }}");
    // Fifty levels must parse, so the nesting bound lies above 50.
    EXPECT_TRUE(shallow.ok) << shallow.error.full_message();
}

// Every file below reaches itself again: an include of itself, a macro calling itself, a macro
// calling itself through a call block, two imports of each other, two extends of each other, and a
// recursive loop that calls `loop` again.
TEST(Limits, RecursionThroughIncludesMacrosAndInheritanceEnds) {
    const std::map<std::string, std::string, std::less<>> files = {
        {"self.yaml", "x{% include 'self.yaml' %}"},
        {"macro.yaml", "{% macro f(n) %}{{ f(n + 1) }}{% endmacro %}{{ f(0) }}"},
        {"caller.yaml",
         "{% macro f() %}{% if caller is defined %}{% endif %}{% call f() %}"
         "{% endcall %}{% endmacro %}{{ f() }}"},
        {"a.yaml", "{% import 'b.yaml' as b %}"},
        {"b.yaml", "{% import 'a.yaml' as a %}"},
        {"up.yaml", "{% extends 'down.yaml' %}"},
        {"down.yaml", "{% extends 'up.yaml' %}"},
        {"loop.yaml", "{% for x in [1] recursive %}{{ loop([1]) }}{% endfor %}"},
    };
    // Only the entry of each cycle is rendered. `b.yaml` and `down.yaml` are reached from `a.yaml`
    // and `up.yaml`.
    for (std::string_view name :
         {"self.yaml", "macro.yaml", "caller.yaml", "a.yaml", "up.yaml", "loop.yaml"}) {
        RenderResult result = render_files(files, name);
        ASSERT_FALSE(result.ok) << name;
        // These templates parse without trouble, so the bound is met while rendering and is
        // reported as a limit, not as a syntax error.
        EXPECT_EQ(result.error.kind, ErrorKind::kLimitExceeded) << name;
        EXPECT_NE(result.error.detail.find("recursion too deep"), std::string::npos) << name;
    }
}

// Runs a rendering on a thread with a small stack, as an embedding host might.
void* render_on_small_stack(void* arg) {
    // The caller places the template name in `result->output`. It is read as `main` during
    // `render_files`, and the whole result is replaced only after that call returns.
    auto* result = static_cast<RenderResult*>(arg);
    *result =
        render_files({{"macro.yaml", "{% macro f(n) %}{{ f(n + 1) }}{% endmacro %}{{ f(0) }}"},
                      {"deep.yaml", "{{ " + repeated("(", 50) + "1" + repeated(")", 50) +
                                        " }}{% include 'deep.yaml' %}"}},
                     result->output);
    // The outcome goes back to the caller through `arg`, so the thread's own return value is
    // unused.
    return nullptr;
}

// `deep.yaml` costs stack in both stages. Each level parses 50 nested parentheses and then
// includes itself again, while `macro.yaml` recurses only while rendering.
TEST(Limits, SmallThreadStacksStaySafe) {
    for (std::string name : {"macro.yaml", "deep.yaml"}) {
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        // 256 KiB is far below the usual default thread stack, so the engine's depth bounds must
        // trip before the real stack runs out.
        pthread_attr_setstacksize(&attr, 256 * 1024);
        RenderResult result;
        result.output = name;
        pthread_t thread;
        // If the thread cannot start, `result` would never be written, so the test stops here.
        ASSERT_EQ(pthread_create(&thread, &attr, render_on_small_stack, &result), 0);
        // The join must come before `result` is read, since only the thread writes it.
        pthread_join(thread, nullptr);
        pthread_attr_destroy(&attr);
        EXPECT_FALSE(result.ok) << name;
        // Where the stack runs out first depends on the build's frame sizes: in the parser
        // (a syntax error) or while rendering (a limit).
        EXPECT_TRUE(result.error.kind == ErrorKind::kLimitExceeded ||
                    result.error.kind == ErrorKind::kSyntax)
            << name;
        // "too deep" is common to the parser's "nesting too deep" and the renderer's "recursion
        // too deep", so either stopping point passes.
        EXPECT_NE(result.error.detail.find("too deep"), std::string::npos) << result.error.detail;
    }
}

TEST(Limits, WorkBudgetEndsRunawayLoops) {
    // Two nested loops of a million steps each come to 10^12 iterations, which would run far too
    // long. The default budget has to end this well before that.
    RenderResult result = render_text(
        "{% for i in range(1000000) %}{% for j in range(1000000) %}{% endfor %}{% endfor %}");
    EXPECT_EQ(result.error.kind, ErrorKind::kLimitExceeded);
    EXPECT_NE(result.error.detail.find("work budget"), std::string::npos);

    Environment env;
    // With a budget of 1000, 100 iterations must fit and 1000 must not, so the budget is charged
    // for each loop step and for each printed value.
    env.set_work_budget(1000);
    Error error;
    ASSERT_TRUE(env.compile("small", "{% for i in range(100) %}{{ i }}{% endfor %}", error));
    EXPECT_TRUE(env.render("small", Map()).ok);
    ASSERT_TRUE(env.compile("big", "{% for i in range(1000) %}{{ i }}{% endfor %}", error));
    EXPECT_EQ(env.render("big", Map()).error.kind, ErrorKind::kLimitExceeded);
    // Output bytes count too: a short template printing a long string.
    ASSERT_TRUE(env.compile("long", "{{ 'x' * 5000 }}", error));
    EXPECT_EQ(env.render("long", Map()).error.kind, ErrorKind::kLimitExceeded);
}

TEST(Limits, SizesOfRangesRepetitionsAndValues) {
    struct Case {
        // This is a `std::string` because several sources are built with `std::to_string`.
        std::string source;
        std::string_view detail_part;
    };
    const std::vector<Case> cases = {
        {"{{ range(" + std::to_string(kMaxRangeItems + 1) + ") | length }}", "range"},
        {"{{ range(-9223372036854775807, 9223372036854775807) | length }}", "range"},
        {"{{ 'ab' * 100000000 }}", "repetition"},
        {"{{ [1, 2] * 600000 }}", "repetition"},
        {"{{ [1] | batch(100000000, 0) }}", "batch"},
        {"{{ '%999999999d' % 1 }}", "width"},
        {"{% set ns = namespace(x=[]) %}{% for i in range(1000) %}{% set ns.x = [ns.x] %}"
         "{% endfor %}",
         "nested too deeply"},
        {"{% set ns = namespace(x={}) %}{% for i in range(1000) %}{% set ns.x = {'k': ns.x} %}"
         "{% endfor %}",
         "nested too deeply"},
    };
    for (const Case& c : cases) {
        RenderResult result = render_text(c.source);
        ASSERT_FALSE(result.ok) << c.source;
        EXPECT_EQ(result.error.kind, ErrorKind::kLimitExceeded) << c.source;
        EXPECT_NE(result.error.detail.find(c.detail_part), std::string::npos)
            << c.source << " gave " << result.error.detail;
    }
    RenderResult fits = render_text("{{ range(" + std::to_string(kMaxRangeItems) + ") | length }}");
    EXPECT_EQ(fits.output, std::to_string(kMaxRangeItems));
    // An empty operand repeats to nothing at once, however large the count.
    RenderResult empty =
        render_text("{{ '' * 4611686018427387904 }}{{ (9223372036854775807 * []) | length }}");
    EXPECT_TRUE(empty.ok) << empty.error.detail;
    EXPECT_EQ(empty.output, "0");
}

TEST(Limits, TextHelpersStayWithinSizeAndBudget) {
    struct Case {
        // Here the sources are plain literals, so views are enough, unlike the previous test.
        std::string_view source;
        std::string_view detail_part;
    };
    const std::vector<Case> cases = {
        {"{{ 'x' | center(100000000) }}", "center width"},
        {"{{ lipsum(1000000, max=101) }}", "lipsum"},
        {"{{ lipsum(9223372036854775807, min=0, max=1) }}", "lipsum"},
        {"{{ ('a b' * 1000) | wordwrap(1, wrapstring='x' * 10000000) }}", "longer than"},
        {"{{ ('a' * 2000000) | wordwrap(5) }}", "text to wrap"},
        {"{{ {'a': 'x' * 9000000, 'b': 'y' * 9000000} | xmlattr }}", "longer than"},
    };
    for (const Case& c : cases) {
        RenderResult result = render_text(c.source);
        ASSERT_FALSE(result.ok) << c.source;
        EXPECT_EQ(result.error.kind, ErrorKind::kLimitExceeded) << c.source;
        EXPECT_NE(result.error.detail.find(c.detail_part), std::string::npos)
            << c.source << " gave " << result.error.detail;
    }
    // Each helper pays for what it builds: these fit the size limits but not a small budget.
    for (std::string_view source :
         {"{{ 'x' | center(5000) }}", "{{ lipsum(20) }}", "{{ ('ab ' * 300) | wordwrap(2) }}",
          "{{ ('a.com ' * 300) | urlize }}", "{{ ('<b>x</b>' * 200) | striptags }}",
          "{{ ('a ' * 600) | truncate(1000, leeway=0) }}", "{{ ('a ' * 600) | wordcount }}"}) {
        // Each source gets a fresh environment with a budget of 2000, so no cost carries over from
        // one helper to the next.
        Environment env;
        env.set_work_budget(2000);
        Error error;
        // `compile` is given a `std::string`, so the view is copied into one.
        ASSERT_TRUE(env.compile("t", std::string(source), error));
        EXPECT_EQ(env.render("t", Map()).error.kind, ErrorKind::kLimitExceeded) << source;
    }
}

TEST(Limits, CyclesThroughNamespacesAreFreedAndPrintSafely) {
    // `ns.self` points back at `ns`, so `ns.self.self` is `ns` again. The test expects it to be
    // defined and printed as "True", with no error or crash.
    RenderResult result = render_text(
        "{% set ns = namespace() %}{% set ns.self = ns %}{{ ns.self.self is defined }}");
    ASSERT_TRUE(result.ok) << result.error.full_message();
    EXPECT_EQ(result.output, "True");
}

}  // namespace
}  // namespace zelkor::jinja
