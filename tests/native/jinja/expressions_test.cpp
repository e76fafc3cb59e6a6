// The expression grammar: literals, operators and their precedence, access, calls, printing.
#include <gtest/gtest.h>

#include "render_cases.h"

namespace zelkor::jinja {
namespace {

using testing::expect_renders;
using testing::render_text;
using testing::RenderCase;

// Checks that each literal form prints as Python would: adjacent strings join, underscores and 0x,
// 0o and 0b prefixes give integers, floats keep a trailing .0 and switch to exponent form for 1e20
// and 1.5e-07, and containers print their items by repr.
TEST(Expressions, LiteralsPrintAsUsersKnowThem) {
    // Key equality follows value, so 1, 1.0 and true collapse into one entry that keeps the first
    // key and the last value, {1: 'z'}; the thirteen-key map repeats 'a', leaving twelve entries
    // with d.a at 11 and 'a' still first.
    expect_renders({
        {"{{ 'single' }} {{ \"double\" }} {{ 'adjacent' 'strings' }}",
         "single double adjacentstrings"},
        {R"({{ 'tab\there' }}|{{ "q\"uote" }}|{{ '\u00e9\x41' }})",
         "tab\there|q\"uote|\xc3\xa9"
         "A"},
        {"{{ 42 }} {{ -7 }} {{ 1_000 }} {{ 0x1F }} {{ 0o17 }} {{ 0b101 }}", "42 -7 1000 31 15 5"},
        {"{{ 1.5 }} {{ 2.0 }} {{ 1e3 }} {{ 1e20 }} {{ 1.5e-7 }} {{ 0.1 + 0.2 }}",
         "1.5 2.0 1000.0 1e+20 1.5e-07 0.30000000000000004"},
        {"{{ true }} {{ True }} {{ false }} {{ none }} {{ None }}", "True True False None None"},
        {"{{ [1, 'a', none, [true]] }} {{ (1,) }} {{ () }} {{ (1, 'b') }}",
         "[1, 'a', None, [True]] (1,) () (1, 'b')"},
        {"{{ {'a': 1, 2: 'b'} }} {{ {} }}", "{'a': 1, 2: 'b'} {}"},
        // Equal keys share one entry, in small maps and in large indexed ones alike.
        {"{{ {1: 'x', 1.0: 'y', true: 'z'} }}", "{1: 'z'}"},
        {"{% set d = {'a': 1, 'b': 2, 'c': 3, 'd': 4, 'e': 5, 'f': 6, 'g': 7, 'h': 8, 'i': 9, "
         "'j': 10, 'a': 11, 1: 'one', (1, 2): 'pair'} %}{{ d.a }} {{ d['j'] }} {{ d[1.0] }} "
         "{{ d[(1, 2)] }} {{ d | length }} {{ d.zz is defined }} {{ d | first }}",
         "11 10 one pair 12 False a"},
        {"{{ [\"it's\"] }} {{ ['\\n'] }}", "[\"it's\"] ['\\n']"},
        {"{{ 1, 2 }}", "(1, 2)"},
    });
}

// Precedence and division follow Python: ** groups right to left, so 2 ** 3 ** 2 is 2 ** 9 = 64,
// and / always yields a float, so 6 / 2 prints 3.0.
TEST(Expressions, ArithmeticFollowsPythonRules) {
    // Floor division and modulo round toward negative infinity: -7 // 2 is -4, and -7 % 3 is 2
    // because the floor quotient -3 times 3 plus 2 gives back -7.
    expect_renders({
        {"{{ 1 + 2 * 3 }} {{ (1 + 2) * 3 }} {{ 2 ** 3 ** 2 }} {{ -2 ** 2 }}", "7 9 64 4"},
        {"{{ 7 / 2 }} {{ 6 / 2 }} {{ 7 // 2 }} {{ -7 // 2 }} {{ 7 % 3 }} {{ -7 % 3 }}",
         "3.5 3.0 3 -4 1 2"},
        {"{{ 7.5 // 2 }} {{ -7.5 % 2 }} {{ 2 ** -1 }} {{ 1 + 1.5 }} {{ true + 1 }}",
         "3.0 0.5 0.5 2.5 2"},
        // Float remainders take the divisor's sign even when zero; quotients are not rounded up.
        {"{{ 2.0 % -0.5 }} {{ -5 % 0.25 }} {{ 1 // 0.1 }} {{ -0.0 // 1 }} {{ 0.0 // -1 }}",
         "-0.0 0.0 9.0 -0.0 -0.0"},
        {"{{ 'ab' + 'cd' }} {{ 'ab' * 3 }} {{ [1] + [2] }} {{ [0] * 3 }} {{ 3 * 'x' }}",
         "abcd ababab [1, 2] [0, 0, 0] xxx"},
        {"{{ 'n=' ~ n ~ none ~ 1.0 }}", "n=3None1.0"},
        // `~` joins plain texts where nothing is escaped; `+` escapes the other side of safe text.
        {"{{ '<' ~ ('&' | e) }} {{ '<' + ('&' | e) }}", "<&amp; &lt;&amp;"},
        {"{{ '%s-%03d' % ('a', 7) }} {{ '%(k)s!' % {'k': 'v'} }} {{ '%.2f' % f }} {{ '%5s|%-5s|' % "
         "('a', 'b') }}",
         "a-007 v! 2.50     a|b    |"},
    });
}

// Comparisons chain, so 1 < 3 < 2 means 1 < 3 and 3 < 2 and is False; and and or return an operand
// rather than a bool, which is why [] and 'z' prints [].
TEST(Expressions, ComparisonsLogicAndMembership) {
    expect_renders({
        {"{{ 1 < 2 < 3 }} {{ 1 < 3 < 2 }} {{ 1 == 1.0 }} {{ 'a' != 'b' }} {{ [1, 2] == [1, 2] }}",
         "True False True True True"},
        {"{{ 'b' > 'a' }} {{ [1, 2] < [1, 3] }} {{ 2 >= 2 }} {{ 1 <= 0 }}", "True True True False"},
        {"{{ 2 in items }} {{ 5 not in items }} {{ 'ell' in s }} {{ 'name' in user }}",
         "True True True True"},
        {"{{ 0 or 'x' }} {{ 1 and 'y' }} {{ [] and 'z' }} {{ not 0 }} {{ not 1 == 2 }}",
         "x y [] True True"},
        {"{{ 'yes' if t else 'no' }} {{ 'yes' if nothing else 'no' }} [{{ 'x' if false }}]",
         "yes no []"},
        {"{{ 1 if false else 2 if false else 3 }}", "3"},
    });
}

// items.0 reads a numeric attribute as an index, a slice past the end gives [], and indexing a
// string returns a whole multi-byte character; missing keys and indexes come back undefined
// instead of failing.
TEST(Expressions, AttributeItemAndSliceAccess) {
    expect_renders({
        {"{{ user.name }} {{ user['age'] }} {{ users[1].name }} {{ items[-1] }} {{ items.0 }}",
         "ann 30 y 3 1"},
        {"{{ items[1:] }} {{ items[:2] }} {{ items[::-1] }} {{ items[::2] }} {{ items[5:] }}",
         "[2, 3] [1, 2] [3, 2, 1] [1, 3] []"},
        {"{{ s[0] }} {{ s[-5:] }} {{ s[::-1] }} {{ 'h\xc3\xa9llo'[1] }}",
         "H World dlroW olleH \xc3\xa9"},
        {"{{ user.missing is defined }} {{ user['missing'] is undefined }} {{ items[9] is defined "
         "}}",
         "False True False"},
        {"{{ user.missing | default('fallback') }}", "fallback"},
    });
}

// Unpacked calls fill parameters in order: m(*[1, 2]) binds a and b and leaves c at 0, printing
// 120, while m(1, **{'b': 5, 'c': 6}) prints 156.
TEST(Expressions, FiltersTestsAndCalls) {
    // range(1, 10, 4) steps 1, 5, 9 and stops before 10; range(3, 0, -1) counts down and excludes
    // 0.
    expect_renders({
        {"{{ -3 | abs }} {{ (-3) | abs }} {{ name | upper | replace('W', 'w') }}", "3 3 wEB"},
        {"{{ words | join(d='-') }} {{ users | map(attribute='name') | join(',') }}",
         "b-A-c x,y,z"},
        {"{{ n is odd }} {{ n is not even }} {{ n is divisibleby 3 }} {{ n is divisibleby(2) }}",
         "True True True False"},
        {"{{ range(3) | list }} {{ range(1, 10, 4) | list }} {{ range(3, 0, -1) | list }}",
         "[0, 1, 2] [1, 5, 9] [3, 2, 1]"},
        {"{{ dict(a=1, b=2) }} {{ namespace(x=1).x }}", "{'a': 1, 'b': 2} 1"},
        {"{% macro m(a, b, c=0) %}{{ a }}{{ b }}{{ c }}{% endmacro %}{{ m(*[1, 2]) }} "
         "{{ m(1, **{'b': 5, 'c': 6}) }} {{ range(*[1, 3]) | list }}",
         "120 156 [1, 2]"},
        {"{{ s.lower() }} {{ s.upper() }} {{ '  x '.strip() }} {{ 'a,b'.split(',') }} "
         "{{ s.startswith('He') }} {{ s.endswith(('x', 'ld')) }} {{ s.replace('l', 'L', 1) }}",
         "hello world HELLO WORLD x ['a', 'b'] True True HeLlo World"},
        // The title method starts a word after any uncased character; the filter does not.
        {"{{ \"ab-cd'z x1y \u00e9A\".title() }}|{{ \"ab-cd'z x1y\" | title }}",
         "Ab-Cd'Z X1Y \u00c9a|Ab-Cd'z X1y"},
    });
}

}  // namespace
}  // namespace zelkor::jinja
