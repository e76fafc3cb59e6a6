// Statements and whitespace handling, each case rendered with the standard context.
#include <gtest/gtest.h>

#include "render_cases.h"

namespace zelkor::jinja {
namespace {

using testing::expect_renders;
using testing::render_text;
using testing::RenderCase;

// A comment leaves the spaces around it ("a  b"). A `-` on a tag strips the whitespace and
// newlines on that side. Of a template's trailing newlines only the last is dropped, and `\r\n`
// inside the text is kept. The NUL case uses an explicit length of 8 so the view does not end at
// the NUL. Raw blocks keep tag text as it is, and stray braces are plain text.
TEST(Statements, DataCommentsAndWhitespaceControl) {
    expect_renders({
        {"plain text", "plain text"},
        {"a {# comment #} b", "a  b"},
        {"a\n{#- c -#}\n b", "ab"},
        {"a  {{- name -}}  b", "awebb"},
        {"a\n{%- if true %} b {% endif -%}\n c", "a b c"},
        {"{%+ if true %}x{% endif +%}", "x"},
        {"one trailing newline\n", "one trailing newline"},
        {"two trailing newlines\n\n", "two trailing newlines\n"},
        {"crlf\r\nkept\r\n", "crlf\r\nkept"},
        {std::string_view("nul\0byte", 8), std::string_view("nul\0byte", 8)},
        {"{% raw %}{{ not evaluated }}{% endraw %}", "{{ not evaluated }}"},
        {"a {%- raw -%} x {%- endraw -%} b", "axb"},
        {"{%+ raw %} x {%+ endraw +%} b", " x  b"},
        {"{ not a tag } {", "{ not a tag } {"},
    });
}

TEST(Statements, Conditionals) {
    // The standard context gives `n` as 3, `empty` as an empty list, `nothing` as null and `t` as
    // true.
    expect_renders({
        {"{% if n > 2 %}big{% endif %}", "big"},
        {"{% if n > 5 %}big{% elif n > 2 %}mid{% else %}small{% endif %}", "mid"},
        {"{% if empty %}x{% else %}y{% endif %}", "y"},
        {"{% if nothing is none and not t == false %}ok{% endif %}", "ok"},
    });
}

TEST(Statements, ForLoops) {
    // `items` is [1, 2, 3], so `loop.length` is 3 in every pass. In the nested-loop case,
    // `loop.index` counts only the items that pass the `if`, giving "|1|12|". The tree case prints
    // depth 1 for "a" and "d" and depth 2 for "b". A set inside the loop body is not visible after
    // the loop.
    expect_renders({
        {"{% for x in items %}{{ x }}{% endfor %}", "123"},
        {"{% for x in empty %}x{% else %}none{% endfor %}", "none"},
        {"{% for x in items if x is odd %}{{ x }}{% endfor %}", "13"},
        {"{% for x in items if x > 5 %}{{ x }}{% else %}filtered out{% endfor %}", "filtered out"},
        {"{% for k, v in user | items %}{{ k }}={{ v }};{% endfor %}", "name=ann;age=30;"},
        {"{% for k in user %}{{ k }};{% endfor %}", "name;age;"},
        {"{% for c in 'ab' %}[{{ c }}]{% endfor %}", "[a][b]"},
        {"{% for a, (b, c) in [(1, (2, 3))] %}{{ a }}{{ b }}{{ c }}{% endfor %}", "123"},
        {"{% for x in items %}{{ loop.index }}{{ loop.index0 }}{{ loop.revindex }}"
         "{{ loop.revindex0 }}{{ loop.first }}{{ loop.last }}{{ loop.length }}|{% endfor %}",
         "1032TrueFalse3|2121FalseFalse3|3210FalseTrue3|"},
        {"{% for x in items %}{{ loop.cycle('a', 'b') }}{% endfor %}", "aba"},
        {"{% for x in items %}{{ loop.previtem | default('-') }}{{ loop.nextitem | default('-') }} "
         "{% endfor %}",
         "-2 13 2- "},
        {"{% for x in [1, 1, 2] %}{{ loop.changed(x) }} {% endfor %}", "True False True "},
        {"{% for x in items %}{% for y in items if y < x %}{{ loop.index }}{% endfor %}|{% endfor "
         "%}",
         "|1|12|"},
        {"{% for node in tree recursive %}{{ node.n }}{{ loop.depth }}"
         "{% if node.c %}({{ loop(node.c) }}){% endif %}{% endfor %}",
         "a1(b2)d1"},
        {"{% for x in items %}{% set y = x %}{% endfor %}{{ y is defined }}", "False"},
        // Assignments in the body start afresh each iteration.
        {"{% set c = 0 %}{% for x in items %}{% set c = c + x %}{{ c }}{% endfor %}|{{ c }}",
         "123|0"},
        {"{% for x in items %}{{ prev is defined }}{% set prev = x %}{% endfor %}",
         "FalseFalseFalse"},
    });
}

TEST(Statements, Assignments) {
    // A set inside an `if` stays visible after the `endif`, while names from `with` end at
    // `endwith`. A block set captures rendered text, and a filter on it, here `upper`, runs on
    // that text.
    expect_renders({
        {"{% set x = 5 %}{{ x }}", "5"},
        {"{% set a, b = 1, 2 %}{{ b }}{{ a }}", "21"},
        {"{% set ns = namespace(total=0) %}{% for x in items %}{% set ns.total = ns.total + x %}"
         "{% endfor %}{{ ns.total }}",
         "6"},
        {"{% set block %}in {{ name }}{% endset %}[{{ block }}]", "[in web]"},
        {"{% set shout | upper %}hi {{ name }}{% endset %}{{ shout }}", "HI WEB"},
        {"{% with a = 1, b = name %}{{ a }}{{ b }}{% endwith %}{{ a is defined }}", "1webFalse"},
        {"{% if true %}{% set inner = 1 %}{% endif %}{{ inner }}", "1"},
    });
}

TEST(Statements, MacrosAndCalls) {
    // Extra positional arguments print as a tuple "(1, 2)" and extra keywords as a dict. A
    // parameter that is not passed tests as not defined, even in strict mode. The macro reads
    // `name` when it is called, after the later set, so it prints "shadow". `fact` applies `|int`
    // to the macro's text output before multiplying. `m.arguments` prints the parameter names as a
    // tuple.
    expect_renders({
        {"{% macro m(a, b=2) %}{{ a }}-{{ b }}{% endmacro %}{{ m(1) }} {{ m(1, 3) }} {{ m(b=4, "
         "a=0) }}",
         "1-2 1-3 0-4"},
        {"{% macro m() %}{{ varargs }}{{ kwargs }}{% endmacro %}{{ m(1, 2, k=3) }}",
         "(1, 2){'k': 3}"},
        {"{% macro m(a) %}{{ a is defined }}{% endmacro %}{{ m() }}", "False"},
        {"{% macro wrap() %}<{{ caller() }}>{% endmacro %}{% call wrap() %}body{% endcall %}",
         "<body>"},
        {"{% macro each(xs) %}{% for x in xs %}{{ caller(x) }}{% endfor %}{% endmacro %}"
         "{% call(v) each(items) %}[{{ v }}]{% endcall %}",
         "[1][2][3]"},
        {"{% macro m() %}{{ name }}{% endmacro %}{% set name = 'shadow' %}{{ m() }}", "shadow"},
        {"{% macro fact(n) %}{% if n > 1 %}{{ n * fact(n - 1)|int }}{% else %}1{% endif %}"
         "{% endmacro %}{{ fact(5) }}",
         "120"},
        {"{% macro m(a, b) %}{% endmacro %}{{ m.name }} {{ m.arguments }}", "m ('a', 'b')"},
        // Macros defined in a loop see that iteration, even after escaping it.
        {"{% set ns = namespace() %}{% for x in items %}{% macro m() %}{{ x }}{% endmacro %}"
         "{% set ns.m = m %}{{ m() }}{% endfor %}{{ ns.m() }}",
         "1233"},
        {"{% for x in items %}{% with y = x %}{% macro m() %}{{ y }}{% endmacro %}{{ m() }}"
         "{% endwith %}{% endfor %}",
         "123"},
    });
}

TEST(Statements, FilterAutoescapeBlocks) {
    // `trim` runs before `upper` in the chained filter. `test.yaml` does no automatic escaping, so
    // `html` prints raw outside the `autoescape true` block, and `safe` keeps it raw inside.
    expect_renders({
        {"{% filter upper %}abc {{ name }}{% endfilter %}", "ABC WEB"},
        {"{% filter trim | upper %}  x  {% endfilter %}", "X"},
        {"{% autoescape true %}{{ html }}{% endautoescape %}",
         "&lt;a href=&#39;x&#39;&gt;&amp;&lt;/a&gt;"},
        {"{% autoescape true %}{{ html | safe }}{% endautoescape %}{{ html }}",
         "<a href='x'>&</a><a href='x'>&</a>"},
    });
}

}  // namespace
}  // namespace zelkor::jinja
