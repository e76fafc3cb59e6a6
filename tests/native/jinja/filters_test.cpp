// Every built-in filter and test, rendered with the standard context.
#include <gtest/gtest.h>

#include <algorithm>

#include "render_cases.h"

namespace zelkor::jinja {
namespace {

using testing::expect_renders;
using testing::render_text;
using testing::RenderCase;

// Runs the text filters through casing, trimming, splitting, line handling, escaping, JSON and URL
// encoding, truncation, centring, wrapping, counting and markup stripping, comparing each whole
// rendered line at once.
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
        // Lines break wherever str.splitlines() breaks them, and the breaks become "\n".
        {"{{ 'a\\vb\\x1cc\\u2028d\\u0085e\\r\\nf' | indent(1) }}", "a\n b\n c\n d\n e\n f"},
        {"{{ '%s=%d' | format('k', 5) }} {{ '%(a)s' | format(a='x') }}", "k=5 x"},
        {"{{ html | escape }} {{ html | e | e }} {{ 7 | string ~ '!' }}",
         "&lt;a href=&#39;x&#39;&gt;&amp;&lt;/a&gt; &lt;a href=&#39;x&#39;&gt;&amp;&lt;/a&gt; 7!"},
        {"{{ {'b': [1, 'x<y'], 'a': none} | tojson }}|{{ [1, {'k': 2}] | tojson(indent=2) }}",
         "{\"a\": null, \"b\": [1, \"x\\u003cy\"]}|[\n  1,\n  {\n    \"k\": 2\n  }\n]"},
        {"{{ 'a b/c&d' | urlencode }} {{ {'k': 'v w', 'x': 1} | urlencode }} {{ [('a', 1)] | "
         "urlencode }}",
         "a%20b/c%26d k=v+w&x=1 a=1"},
        {"{{ user | pprint }} {{ 'x' | pprint }}", "{'age': 30, 'name': 'ann'} 'x'"},
        {"{{ 'hello world foo bar' | truncate(9) }}|{{ s | truncate(5, true) }}|"
         "{{ 'abcdefghijkl' | truncate(8, leeway=0) }}|{{ s | truncate(9) }}|"
         "{{ '\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9' | truncate(4, true, '', 0) }}",
         "hello...|He...|abcde...|Hello World|\u00e9\u00e9\u00e9\u00e9"},
        {"[{{ 'ab' | center(7) }}][{{ 'abc' | center(8) }}][{{ '\u00e9' | center(3) }}][{{ s | "
         "center(2) }}]",
         "[   ab  ][  abc   ][ \u00e9 ][Hello World]"},
        // A full line drops its trailing space; hyphenated words break after their hyphens;
        // existing line breaks stay and each line wraps on its own.
        {"{{ 'aaaa bbbbbbbbb' | wordwrap(5) }}|{{ 'well-known x' | wordwrap(6) }}|"
         "{{ 'a\nbb cc' | wordwrap(2, wrapstring='/') }}|{{ 'longword x' | wordwrap(3, false) }}|"
         "{{ 'well-known' | wordwrap(6, break_on_hyphens=false) }}|{{ '  lead x' | wordwrap(3) }}",
         "aaaa\nbbbbb\nbbbb|well-\nknown\nx|a/bb/cc|longword\nx|well-k\nnown|  l\nead\nx"},
        {"{{ 'one two, three_four 5' | wordcount }} {{ '\u00e9t\u00e9 x' | wordcount }} "
         "{{ 1 | filesizeformat }} {{ 999 | filesizeformat }} {{ 1500000 | filesizeformat }} "
         "{{ 1024 | filesizeformat(true) }} {{ '2048' | filesizeformat(binary=true) }} "
         "{{ -5.5 | filesizeformat }} {{ 1e30 | filesizeformat }}",
         "4 2 1 Byte 999 Bytes 1.5 MB 1.0 KiB 2.0 KiB -5 Bytes 1000000.0 YB"},
        // Only "-->" ends a comment, so a ">" inside one does not; an unclosed comment or tag
        // ends the stripping.
        {"[{{ '<!-- a > b --><b>Hi</b>  &amp; &lt;x&gt; &#65;' | striptags }}]"
         "[{{ 'a <!-- open' | striptags }}][{{ 'a < b' | striptags }}][{{ '<!-->k' | striptags }}]",
         "[Hi & <x> A][a <!-- open][a < b][<!-->k]"},
        {"[{{ {'class': 'a\"b', 'id': 3, 'x': none, 'y': missing} | xmlattr }}]"
         "[{{ {'a': 1} | xmlattr(false) }}][{{ {} | xmlattr }}]",
         "[ class=\"a&#34;b\" id=\"3\"][a=\"1\"][]"},
        {"{{ 'see www.x.com, (http://y.org/?a=1&b=2). me@x.io <i> javascript:x' | urlize }}",
         "see <a href=\"https://www.x.com\" rel=\"noopener\">www.x.com</a>, (<a "
         "href=\"http://y.org/?a=1&amp;b=2\" rel=\"noopener\">http://y.org/?a=1&amp;b=2</a>). <a "
         "href=\"mailto:me@x.io\">me@x.io</a> &lt;i&gt; javascript:x"},
        {"{{ 'http://example.com/long' | urlize(10, true, target='_b\"') }}",
         "<a href=\"http://example.com/long\" rel=\"nofollow noopener\" "
         "target=\"_b&#34;\">http://exa...</a>"},
        {"{{ '<b>' | safe | forceescape }} {{ html | forceescape }}",
         "&lt;b&gt; &lt;a href=&#39;x&#39;&gt;&amp;&lt;/a&gt;"},
    });
}

// Conversions and rounding; conversions that fail yield the default argument rather than an error.
TEST(Filters, ValueFilters) {
    // default replaces only undefined values, so the defined none in nothing prints None, and a
    // falsy value such as '' or 0 is replaced only when the boolean flag is set; int('4.7')
    // truncates to 4 and '0x1A' in base 16 gives 26.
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
        // NaN and text naming an infinity take the default; 64-bit overflow is an error instead.
        {"{{ 'nan' | int(7) }} {{ '-inf' | int(5) }} {{ -3.9 | int }} {{ '1e3' | int }}",
         "7 5 -3 1000"},
        {"{{ '1.5' | float }} {{ 'x' | float }} {{ 3 | float }} {{ 'x' | float(1.0) }}",
         "1.5 0.0 3.0 1.0"},
        {"{{ 3.14159 | round(2) }} {{ 2.5 | round }} {{ 3.5 | round }} {{ 2.1 | round(0, 'ceil') "
         "}} "
         "{{ 2.9 | round(method='floor') }} {{ 5 | round }}",
         "3.14 2.0 4.0 3.0 2.0 5"},
        {"{{ -0.5 | round(0, 'ceil') }} {{ -0.0 | round(0, 'floor') }}", "0.0 0.0"},
    });
}

// Sequence filters over the context lists, whose outputs show items as 1, 2, 3 and users as three
// maps x, y, z.
TEST(Filters, SequenceFilters) {
    // length counts characters rather than bytes, so the six-byte été gives 3, and counts keys for
    // a map, so user gives 2; the attribute 'team,age' sorts by team, then age.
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
        // Float sums carry each addition's rounding error along, as Python's sum does.
        {"{{ ([0.1] * 10) | sum }} {{ [1, 1] | sum(start=1e16) }} {{ [1, 0.1, 0.2] | sum }} "
         "{{ [1e308, 1e308] | sum }} {{ [[1], [2]] | sum(start=[]) }}",
         "1.0 1.0000000000000002e+16 1.3 inf [1, 2]"},
        {"{{ range(5) | batch(2) | list }} {{ range(5) | batch(2, 0) | list }} "
         "{{ range(2) | batch(100000000) | list }}",
         "[[0, 1], [2, 3], [4]] [[0, 1], [2, 3], [4, 0]] [[0, 1]]"},
        {"{{ range(5) | slice(2) | list }} {{ range(5) | slice(3, 'x') | list }}",
         "[[0, 1, 2], [3, 4]] [[0, 1], [2, 3], [4, 'x']]"},
    });
}

// Where escaping is on, markup filters give safe text and keep the value's own safe mark.
TEST(Filters, MarkupFiltersUnderEscaping) {
    // Rendered under the name page.html, where the outputs show escaping on: unlike the plain
    // case, ~ now escapes the unsafe '<' to &lt;, and wordwrap escapes each piece of '<a&b>'
    // before it is split across lines.
    expect_renders(
        {
            {"{{ {'t': '<x>', 's': '<b>' | safe} | xmlattr }}", " t=\"&lt;x&gt;\" s=\"<b>\""},
            {"{{ '<' ~ ('&' | e) ~ 1 }} {{ '<' + ('&' | e) }}", "&lt;&amp;1 &lt;&amp;"},
            {"{{ 'a <b> www.x.com' | urlize }}|{{ '<i>www.x.com</i>' | safe | urlize }}",
             "a &lt;b&gt; <a href=\"https://www.x.com\" rel=\"noopener\">www.x.com</a>|"
             "<i>www.x.com</i>"},
            {"{{ '<b>x y z</b>' | safe | truncate(5, true, '<', 0) }}|{{ '<b>' | truncate(3) }}|"
             "{{ '<p>a</p>' | striptags }}|{{ '<a&b>' | wordwrap(2) }}",
             "<b>x&lt;|&lt;b&gt;|a|&lt;a\n&amp;b\n&gt;"},
        },
        "page.html");
}

// Traces cycler state: next() gives a, then b; current then shows a, the item next() returns next;
// reset() prints None; after set d = c, d.next() gives b, so both names share one cycler.
TEST(Globals, CyclerJoinerRandomAndLipsum) {
    // A joiner prints nothing on its first call and its separator on every later one, ', ' when
    // none is given; random over one item always returns it and over an empty list gives
    // undefined.
    expect_renders({
        {"{% set c = cycler('a', 'b') %}{{ c.next() }}{{ c.next() }}{{ c.current }}{{ c.next() }}"
         "{{ c.reset() }}{{ c.next() }}{% set d = c %}{{ d.next() }}{{ c.current }}",
         "abaaNoneaba"},
        {"{% set j = joiner(' | ') %}{% for x in items %}{{ j() }}{{ x }}{% endfor %};"
         "{% set k = joiner() %}{{ k() }}{{ k() }}{{ k() }}",
         "1 | 2 | 3;, , "},
        {"{{ items | random in items }} {{ 'x' | random }} {{ empty | random is defined }} "
         "{{ ['\u00e9'] | random }} {{ '\u00e9\u00e9' | random }}",
         "True x False \u00e9 \u00e9"},
        {"{{ lipsum(0) }}|{{ lipsum(0, false) is string }}", "|True"},
    });
    // Random draws: every item turns up, and nothing else does.
    RenderResult picks = render_text("{% for i in range(400) %}{{ 'abc' | random }}{% endfor %}");
    // Stops here on a failed render, printing the error, since the checks below read the output.
    ASSERT_TRUE(picks.ok) << picks.error.full_message();
    // Every drawn character must be a, b or c.
    EXPECT_EQ(picks.output.find_first_not_of("abc"), std::string::npos);
    // Each of the three letters must turn up at least once in the 400 draws.
    for (char c : std::string("abc")) EXPECT_NE(picks.output.find(c), std::string::npos) << c;
}

// Placeholder text: paragraphs of the asked number of words, each a run of capitalised
// sentences ending with a full stop, wrapped in <p> unless html is off.
TEST(Globals, LipsumShape) {
    // Asks for three paragraphs with min=4 and max=6; the checks below accept 4 or 5 words, so max
    // acts as an exclusive bound.
    RenderResult html = render_text("{{ lipsum(3, min=4, max=6) }}");
    ASSERT_TRUE(html.ok) << html.error.full_message();
    std::vector<std::string> paragraphs;
    // Splits the output at each newline; once none is left, find returns npos and min clamps end
    // to the size, so the last piece is taken whole and start moves past the end.
    for (size_t start = 0; start < html.output.size();) {
        const size_t end = std::min(html.output.find('\n', start), html.output.size());
        paragraphs.push_back(html.output.substr(start, end - start));
        start = end + 1;
    }
    // The html form separates paragraphs with single newlines, so there must be exactly three
    // pieces.
    ASSERT_EQ(paragraphs.size(), 3u) << html.output;
    for (const std::string& p : paragraphs) {
        ASSERT_TRUE(p.starts_with("<p>") && p.ends_with(".</p>")) << p;
        // Drops the three characters of <p> and the four of </p>, keeping the closing full stop in
        // body.
        const std::string body = p.substr(3, p.size() - 7);
        // Counts words as spaces plus one, which holds only with single spaces between words.
        const size_t words = std::count(body.begin(), body.end(), ' ') + 1;
        EXPECT_TRUE(words >= 4 && words <= 5) << p;
        // Each paragraph must start with a capital letter.
        EXPECT_TRUE(body[0] >= 'A' && body[0] <= 'Z') << p;
        // Only letters, spaces, commas and full stops may appear in the text.
        EXPECT_EQ(body.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ ,."),
                  std::string::npos)
            << p;
    }
    // With html off, two paragraphs come back as plain text.
    RenderResult plain = render_text("{{ lipsum(2, false) }}");
    ASSERT_TRUE(plain.ok) << plain.error.full_message();
    EXPECT_EQ(plain.output.find('<'), std::string::npos);
    // Plain paragraphs are separated by a blank line, so finding \n\n locates the break between
    // them.
    const size_t gap = plain.output.find("\n\n");
    ASSERT_NE(gap, std::string::npos);
    // No newline may follow the gap, so the text holds exactly two paragraphs and ends without
    // one.
    EXPECT_EQ(plain.output.find('\n', gap + 2), std::string::npos);
    // The first paragraph must end with a full stop just before the gap.
    EXPECT_EQ(plain.output[gap - 1], '.');
}

// Exercises every built-in test by name; the word aliases equalto, lessthan and greaterthan match
// eq, lt and gt, and sameas checks identity, so items matches itself while two separately written
// [1] lists do not.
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
