// Every built-in filter and test, rendered with the standard context.
#include <gtest/gtest.h>

#include "render_cases.h"

namespace zelkor::jinja {
namespace {

using testing::expect_renders;
using testing::render_text;
using testing::RenderCase;

TEST(Filters, TextFilters) {
    expect_renders({
        {"{{ 'hello world' | capitalize }} {{ 'hELLO wORLD' | title }} {{ 'a-b (c' | title }}",
         "Hello world Hello World A-B (C"},
        {"{{ '\u00e9t\u00e9 \u00c0' | upper }} {{ '\u00c9T\u00c9' | lower }} "
         "{{ '\u00e9t\u00e9 \u00e0' | title }} {{ '\u00e9' is lower }} {{ '\u00c9' is upper }}",
         "\u00c9T\u00c9 \u00c0 \u00e9t\u00e9 \u00c9t\u00e9 \u00c0 True True"},
        {"{{ s | lower }} {{ s | upper }} {{ '  pad  ' | trim }}|{{ 'xxaxx' | trim('x') }}",
         "hello world HELLO WORLD pad|a"},
        {"{{ 'aaa' | replace('a', 'b') }} {{ 'aaa' | replace('a', 'b', 2) }} {{ 'ab' | replace('', "
         "'-') }}",
         "bbb bba -a-b-"},
        {"{{ 'a b  c' | split }} {{ 'a,b,,c' | split(',') }} {{ 'a,b,c' | split(',', 1) }}",
         "['a', 'b', 'c'] ['a', 'b', '', 'c'] ['a', 'b,c']"},
        {"{{ 'a\nb\r\nc' | lines }}", "['a', 'b', 'c']"},
        {"{{ 'a\n\nb' | indent }}|{{ 'a\nb' | indent(2, true) }}|{{ 'a\n\nb' | indent(2, "
         "blank=true) }}"
         "|{{ 'a\nb' | indent('> ') }}",
         "a\n\n    b|  a\n  b|a\n  \n  b|a\n> b"},
        {"{{ '%s=%d' | format('k', 5) }} {{ '%(a)s' | format(a='x') }}", "k=5 x"},
        {"{{ html | escape }} {{ html | e | e }} {{ 7 | string ~ '!' }}",
         "&lt;a href=&#39;x&#39;&gt;&amp;&lt;/a&gt; &lt;a href=&#39;x&#39;&gt;&amp;&lt;/a&gt; 7!"},
        {"{{ {'b': [1, 'x<y'], 'a': none} | tojson }}|{{ [1, {'k': 2}] | tojson(indent=2) }}",
         "{\"a\": null, \"b\": [1, \"x\\u003cy\"]}|[\n  1,\n  {\n    \"k\": 2\n  }\n]"},
        {"{{ 'a b/c&d' | urlencode }} {{ {'k': 'v w', 'x': 1} | urlencode }} {{ [('a', 1)] | "
         "urlencode }}",
         "a%20b/c%26d k=v+w&x=1 a=1"},
        {"{{ user | pprint }} {{ 'x' | pprint }}", "{'age': 30, 'name': 'ann'} 'x'"},
    });
}

TEST(Filters, ValueFilters) {
    expect_renders({
        {"{{ -2 | abs }} {{ -2.5 | abs }}", "2 2.5"},
        {"{{ user | attr('name') }} {{ user | attr('nope') | default('none') }}", "ann none"},
        {"{{ 'yes' | bool }} {{ 'off' | bool }} {{ 0 | bool }} {{ [1] | bool }}",
         "True False False True"},
        {"{{ missing | default('d') }} {{ missing | d }}|{{ '' | default('e', true) }} "
         "{{ nothing | default('n') }} {{ 0 | default(5, boolean=true) }}",
         "d |e None 5"},
        {"{{ '42' | int }} {{ '4.7' | int }} {{ 'x' | int }} {{ 'x' | int(-1) }} {{ '0x1A' | "
         "int(0, 16) }} "
         "{{ 3.9 | int }} {{ ' 12 ' | int }}",
         "42 4 0 -1 26 3 12"},
        {"{{ '1.5' | float }} {{ 'x' | float }} {{ 3 | float }} {{ 'x' | float(1.0) }}",
         "1.5 0.0 3.0 1.0"},
        {"{{ 3.14159 | round(2) }} {{ 2.5 | round }} {{ 3.5 | round }} {{ 2.1 | round(0, 'ceil') "
         "}} "
         "{{ 2.9 | round(method='floor') }} {{ 5 | round }}",
         "3.14 2.0 4.0 3.0 2.0 5"},
    });
}

TEST(Filters, SequenceFilters) {
    expect_renders({
        {"{{ items | length }} {{ s | count }} {{ user | length }} {{ '\xc3\xa9t\xc3\xa9' | length "
         "}}",
         "3 11 2 3"},
        {"{{ items | first }} {{ items | last }} {{ 'abc' | first }} {{ empty | first is defined "
         "}}",
         "1 3 a False"},
        {"{{ items | list }} {{ 'ab' | list }} {{ items | reverse | list }} {{ 'abc' | reverse }}",
         "[1, 2, 3] ['a', 'b'] [3, 2, 1] cba"},
        {"{{ words | sort }} {{ words | sort(case_sensitive=true) }} {{ words | sort(reverse=true) "
         "}}",
         "['A', 'b', 'c'] ['A', 'b', 'c'] ['c', 'b', 'A']"},
        {"{{ users | sort(attribute='age') | map(attribute='name') | join }} "
         "{{ users | sort(attribute='team,age') | map(attribute='name') | join }}",
         "yzx yzx"},
        {"{{ {'b': 1, 'A': 2} | dictsort }} {{ {'b': 1, 'a': 2} | dictsort(by='value') }} "
         "{{ {'b': 1, 'a': 2} | dictsort(reverse=true) }}",
         "[('A', 2), ('b', 1)] [('b', 1), ('a', 2)] [('b', 1), ('a', 2)]"},
        {"{{ user | items | list }} {{ missing | items | list }}",
         "[('name', 'ann'), ('age', 30)] []"},
        {"{{ ['a', 'A', 'b', 'a'] | unique | list }} {{ ['a', 'A'] | unique(true) | list }} "
         "{{ users | unique(attribute='team') | map(attribute='name') | join }}",
         "['a', 'b'] ['a', 'A'] xy"},
        {"{% for g in users | groupby('team') %}{{ g.grouper }}:{{ g.list | map(attribute='name') "
         "| join }} "
         "{% endfor %}{% for team, us in users | groupby('team') %}{{ team }}{{ us | length }}{% "
         "endfor %}",
         "a:y b:xz a1b2"},
        {"{{ items | join }} {{ items | join(', ') }} {{ users | join('/', attribute='name') }}",
         "123 1, 2, 3 x/y/z"},
        {"{{ words | map('upper') | list }} {{ items | map('string') | join('+') }} "
         "{{ users | map(attribute='nick', default='?') | join }}",
         "['B', 'A', 'C'] 1+2+3 ???"},
        {"{{ items | max }} {{ items | min }} {{ words | max }} {{ users | max(attribute='age') }} "
         "{{ empty | max is defined }}",
         "3 1 c {'name': 'x', 'team': 'b', 'age': 3} False"},
        {"{{ items | select('odd') | list }} {{ items | reject('odd') | list }} {{ [0, 1, ''] | "
         "select | list }} "
         "{{ items | select('gt', 1) | list }} {{ nothing | select | list }} "
         "{{ nothing | map('upper') | list }}",
         "[1, 3] [2] [1] [2, 3] [] []"},
        {"{{ users | selectattr('team', 'eq', 'b') | map(attribute='name') | join }} "
         "{{ users | rejectattr('age', 'gt', 1) | map(attribute='name') | join }} "
         "{{ [{'a': 0}, {'a': 1}] | selectattr('a') | list }}",
         "xz y [{'a': 1}]"},
        {"{{ items | sum }} {{ [0.5, 1] | sum }} {{ users | sum(attribute='age') }} {{ items | "
         "sum(start=10) }}",
         "6 1.5 6 16"},
        {"{{ range(5) | batch(2) | list }} {{ range(5) | batch(2, 0) | list }} "
         "{{ range(2) | batch(100000000) | list }}",
         "[[0, 1], [2, 3], [4]] [[0, 1], [2, 3], [4, 0]] [[0, 1]]"},
        {"{{ range(5) | slice(2) | list }} {{ range(5) | slice(3, 'x') | list }}",
         "[[0, 1, 2], [3, 4]] [[0, 1], [2, 3], [4, 'x']]"},
    });
}

TEST(Tests, EveryBuiltinTest) {
    expect_renders({
        {"{{ name is defined }}{{ missing is defined }}{{ missing is undefined }}{{ nothing is "
         "none }}",
         "TrueFalseTrueTrue"},
        {"{{ t is boolean }}{{ 1 is boolean }}{{ t is true }}{{ 1 is true }}{{ false is false }}",
         "TrueFalseTrueFalseTrue"},
        {"{{ 1 is number }}{{ f is number }}{{ 'x' is number }}{{ 1 is integer }}{{ f is integer }}"
         "{{ f is float }}",
         "TrueTrueFalseTrueFalseTrue"},
        {"{{ s is string }}{{ items is string }}{{ items is sequence }}{{ s is sequence }}"
         "{{ 3 is sequence }}{{ user is mapping }}{{ items is mapping }}{{ items is iterable }}"
         "{{ 3 is iterable }}",
         "TrueFalseTrueTrueFalseTrueFalseTrueFalse"},
        {"{{ 3 is odd }}{{ 3 is even }}{{ -2 is even }}{{ 9 is divisibleby 3 }}{{ 9 is "
         "divisibleby(2) }}",
         "TrueFalseTrueTrueFalse"},
        {"{{ 1 is eq 1 }}{{ 1 is equalto 2 }}{{ 1 is ne 2 }}{{ 1 is lt 2 }}{{ 1 is lessthan 1 }}"
         "{{ 2 is le 2 }}{{ 2 is gt 1 }}{{ 2 is greaterthan 3 }}{{ 2 is ge 2 }}",
         "TrueFalseTrueTrueFalseTrueTrueFalseTrue"},
        // The symbol names are reached through select and friends; after `is` only words parse.
        {"{{ items | select('==', 2) | list }}{{ items | select('!=', 2) | list }}"
         "{{ items | select('<', 2) | list }}{{ items | select('<=', 2) | list }}"
         "{{ items | select('>', 2) | list }}{{ items | select('>=', 2) | list }}",
         "[2][1, 3][1][1, 2][3][2, 3]"},
        {"{{ 2 is in items }}{{ 'x' is in 'xyz' }}{{ 9 is in items }}", "TrueTrueFalse"},
        {"{{ nothing is sameas none }}{{ t is sameas true }}{{ items is sameas items }}"
         "{{ [1] is sameas [1] }}",
         "TrueTrueTrueFalse"},
        {"{{ 'abc' is lower }}{{ 'aBc' is lower }}{{ 'ABC' is upper }}{{ '12' is upper }}",
         "TrueFalseTrueFalse"},
        {"{{ html | safe is safe }}{{ html is safe }}{{ html | e is escaped }}", "TrueFalseTrue"},
        {"{{ s is startingwith 'Hel' }}{{ s is startingwith('x') }}{{ s is endingwith 'rld' }}",
         "TrueFalseTrue"},
    });
}

}  // namespace
}  // namespace zelkor::jinja
