"""Our template engine against jinja2: the same templates, rendered by both, must agree.

Our side runs through the test tool build/bin/jinja_render (strict undefined values, a loader
serving the template's folder, a JSON context); jinja2 gets the same settings. The tool is
looked up in $ZELKOR_BUILD_DIR/bin, then in build/bin of the checkout; the tests skip when it
has not been built.
"""

import json
import subprocess

import pytest
from native_tools import find_tool, skip_unless_built

jinja2 = pytest.importorskip("jinja2")

TOOL = find_tool("jinja_render")
pytestmark = skip_unless_built("jinja_render")

CONTEXT = {
    "name": "web",
    "n": 3,
    "items": [1, 2, 3],
    "words": ["b", "A", "c"],
    "user": {"name": "ann", "age": 30},
    "users": [
        {"name": "x", "team": "b", "age": 3},
        {"name": "y", "team": "a", "age": 1},
        {"name": "z", "team": "b", "age": 2},
    ],
    "tree": [{"n": "a", "c": [{"n": "b", "c": []}]}, {"n": "d", "c": []}],
    "empty": [],
    "s": "Hello World",
    "f": 2.5,
    "t": True,
    "nothing": None,
    "html": "<a href='x'>&</a>",
    "unicode": "\u00c9t\u00e9 \U0001f600",
}

# Files every case can include, import or extend.
SHARED_FILES = {
    "part.yaml": "part of {{ name }}",
    "macros.yaml": "{% macro greet(who, punct='!') %}hi {{ who }}{{ punct }}{% endmacro %}"
    "{% set version = 2 %}",
    "base.yaml": "top\n{% block title %}Base{% endblock %}\n{% block body %}{% endblock %}\nend",
}

# Templates on which the two engines agree.
AGREE = [
    "plain text\n",
    "a {# comment #} b {#- trim -#}   c",
    "{{ name }} {{ n + 1 }} {{ f * 2 }} {{ items }} {{ user }} {{ nothing }} {{ t }}",
    "{{ 7 / 2 }} {{ 7 // 2 }} {{ -7 // 2 }} {{ -7 % 3 }} {{ 2 ** 10 }} {{ 1e20 }} {{ 0.1 + 0.2 }}",
    "{{ 1.5e-7 }} {{ 123456789.125 }} {{ 1e16 }} {{ 1e15 }} {{ -0.0 }} {{ 3.0 }}",
    "{{ 'a' ~ 1 ~ none ~ true }} {{ 'ab' * 2 }} {{ [1] + [2] }} {{ (1, 'x') }} {{ (1,) }}",
    "{{ 1 < 2 < 3 }} {{ 'b' in 'abc' }} {{ 4 not in items }} {{ not t or n }} {{ 0 and 1 }}",
    "{{ 'yes' if t else 'no' }}[{{ 'x' if false }}]{{ 1 if false else 2 if false else 3 }}",
    "{{ user.name }} {{ user['age'] }} {{ users[1].name }} {{ items[-1] }} {{ items.0 }}",
    "{{ items[1:] }} {{ items[::-1] }} {{ s[:5] }} {{ s[::-2] }} {{ unicode[1:3] }}",
    "{% if n > 5 %}a{% elif n > 2 %}b{% else %}c{% endif %}",
    "{% for x in items %}{{ loop.index }}/{{ loop.revindex0 }}{{ loop.first }}{{ loop.last }}"
    "{{ loop.cycle('x', 'y') }} {% endfor %}",
    "{% for x in items if x is odd %}{{ x }}{% else %}none{% endfor %}|"
    "{% for x in empty %}x{% else %}none{% endfor %}",
    "{% for a, b in [(1, 2), (3, 4)] %}{{ a * b }};{% endfor %}",
    "{% set c = 0 %}{% for x in items %}{% set c = c + x %}{{ c }}{% endfor %}|{{ c }}",
    "{% for x in items %}{{ prev is defined }}{% set prev = x %}{% endfor %}",
    "{% for node in tree recursive %}{{ node.n }}{{ loop.depth }}"
    "{% if node.c %}({{ loop(node.c) }}){% endif %}{% endfor %}",
    "{% for x in [1, 1, 2] %}{{ loop.changed(x) }}{{ loop.previtem | default('-') }}{% endfor %}",
    "{% set x = 5 %}{% set a, b = 1, 2 %}{{ x + a + b }}",
    "{% set ns = namespace(c=0) %}{% for i in items %}{% set ns.c = ns.c + i %}{% endfor %}{{ ns.c }}",
    "{% set block %}in {{ name }}{% endset %}[{{ block }}]{% set up | upper %}x{% endset %}{{ up }}",
    "{% with a = 1, b = name %}{{ a }}{{ b }}{% endwith %}",
    "{% macro m(a, b=2) %}{{ a }}-{{ b }}{{ varargs }}{{ kwargs }}{% endmacro %}{{ m(1) }} {{ m(1, 2, 3, k=4) }}",
    "{% macro wrap(tag) %}<{{ tag }}>{{ caller() }}</{{ tag }}>{% endmacro %}"
    "{% call wrap('b') %}body {{ name }}{% endcall %}",
    "{% macro each(xs) %}{% for x in xs %}{{ caller(x) }}{% endfor %}{% endmacro %}"
    "{% call(v) each(items) %}[{{ v }}]{% endcall %}",
    "{% filter upper %}shout {{ name }}{% endfilter %}",
    "{% raw %}{{ kept }}{% endraw %}",
    "{% include 'part.yaml' %} {% include ['nope.yaml', 'part.yaml'] %} "
    "[{% include 'nope.yaml' ignore missing %}]",
    "{% import 'macros.yaml' as m %}{{ m.greet('a') }} {{ m.version }}",
    "{% from 'macros.yaml' import greet as g %}{{ g('b', punct='?') }}",
    "{% extends 'base.yaml' %}{% block title %}Child/{{ super() }}{% endblock %}"
    "{% block body %}{{ name }}{% endblock %}",
    "{{ 'hello world' | title }} {{ 'hELLO' | capitalize }} {{ s | lower }} {{ s | upper }}",
    "{{ '  x  ' | trim }} {{ 'aaa' | replace('a', 'b', 2) }} {{ html | e }} {{ html | safe }}",
    "{{ 'a\nb\n\nc' | indent }}|{{ 'a\nb' | indent(2, true) }}|{{ 'x\n\ny' | indent(2, blank=true) }}",
    "{{ '%s-%05.1f' | format('a', f) }} {{ '%(k)s' % {'k': 'v'} }} {{ '%x %o %e' % (255, 8, f) }}",
    "{{ items | length }} {{ s | count }} {{ unicode | length }} {{ items | first }} {{ items | last }}",
    "{{ words | sort }} {{ words | sort(reverse=true, case_sensitive=true) }} {{ items | reverse | list }}",
    "{{ users | sort(attribute='age') | map(attribute='name') | join(',') }}",
    "{{ {'b': 1, 'A': 2} | dictsort }} {{ {'b': 1, 'a': 2} | dictsort(by='value', reverse=true) }}",
    "{% for g in users | groupby('team') %}{{ g.grouper }}={{ g.list | map(attribute='name') | join }};{% endfor %}",
    "{{ items | select('odd') | list }} {{ items | reject('odd') | list }} "
    "{{ users | selectattr('team', 'equalto', 'b') | map(attribute='name') | list }} "
    "{{ users | rejectattr('age', 'gt', 1) | map(attribute='name') | list }}",
    "{{ items | sum }} {{ users | sum(attribute='age') }} {{ items | max }} {{ words | min }}",
    "{{ ['a', 'A', 'b'] | unique | list }} {{ range(5) | batch(2) | list }} {{ range(5) | slice(2) | list }}",
    "{{ '42' | int + 1 }} {{ 'x' | int(7) }} {{ '1.5' | float }} {{ 3.14159 | round(2) }} {{ 2.5 | round }} "
    "{{ -3 | abs }} {{ 2.7 | round(method='floor') }}",
    "{{ missing | default('d') }} {{ '' | default('e', true) }} {{ nothing | default('n') }}",
    "{{ user | items | list }} {{ items | join('+') }} {{ items | map('string') | list }}",
    "{{ {'b': [1, 'x<y'], 'a': none} | tojson }} {{ [1, {'k': true}] | tojson(indent=2) }}",
    "{{ 'a b/c&d' | urlencode }} {{ {'k': 'v w'} | urlencode }}",
    "{{ user | pprint }} {{ 'x' | string }} {{ 7 | string }}",
    "{{ n is odd }}{{ n is even }}{{ n is divisibleby 3 }}{{ nothing is none }}{{ t is boolean }}"
    "{{ 1 is integer }}{{ f is float }}{{ s is string }}{{ user is mapping }}{{ items is sequence }}"
    "{{ items is iterable }}{{ 1 is number }}{{ t is true }}{{ t is false }}{{ missing is undefined }}",
    "{{ 1 is eq 1 }}{{ 1 is ne 1 }}{{ 1 is lt 2 }}{{ 2 is le 1 }}{{ 2 is gt 1 }}{{ 1 is ge 2 }}"
    "{{ 2 is in items }}{{ nothing is sameas none }}{{ 'abc' is lower }}{{ 'ABC' is upper }}"
    "{{ html | e is escaped }}",
    "{{ items | select('>', 1) | list }} {{ items | select('==', 2) | list }} {{ items | select('lessthan', 3) | list }}",
    "{{ range(3) | list }} {{ range(1, 10, 3) | list }} {{ dict(a=1) }} {{ namespace(x=1).x }}",
    "{% macro m(a, b, c=0) %}{{ a }}{{ b }}{{ c }}{% endmacro %}{{ m(*[1, 2]) }} {{ m(1, **{'b': 5}) }}",
    "{{ s.lower() }} {{ '  y '.strip() }} {{ 'a,b'.split(',') }} {{ s.startswith('He') }} {{ s.replace('o', '0') }}",
    "{{ 'hello world foo bar' | truncate(9) }}|{{ s | truncate(5, true) }}|{{ s | truncate(8, end='~') }}|"
    "{{ 'abcdefghijkl' | truncate(8, leeway=0) }}|{{ s | truncate(6, false, '>', 0) }}|{{ unicode | truncate(3, true, '', 0) }}|"
    "{{ 'a b c d e f g h' | truncate(length=10, killwords=false, end='..', leeway=1) }}",
    "[{{ 'ab' | center(7) }}][{{ 'abc' | center(8) }}][{{ s | center(3) }}][{{ unicode | center(8) }}][{{ 'x' | center }}]",
    "{{ 'aaaa bbbbbbbbb' | wordwrap(5) }}|{{ 'well-known state-of-the-art x--y e-mail a-b-c' | wordwrap(8) }}|"
    "{{ 'well-known state-of-the-art' | wordwrap(8, break_on_hyphens=false) }}",
    "{{ 'a\nb ccc dd\r\n\nlast words here' | wordwrap(4, wrapstring='/') }}|{{ '  lead x' | wordwrap(3) }}|"
    "{{ 'averyveryverylongword and more' | wordwrap(6, false) }}|{{ '' | wordwrap(3) }}|{{ 'a\n' | wordwrap(3) }}",
    "{{ unicode ~ ' ' ~ unicode ~ ' \u00e9\u00e9\u00e9\u00e9\u00e9' | wordwrap(4) }}|{{ 'abc---def x--y' | wordwrap(4) }}|"
    "{{ 'a  b   c' | wordwrap(1) }}|{{ 'x\u00a0\u00a0 y' | wordwrap(1) }}",
    "{{ 'one two, three_four 5' | wordcount }} {{ '' | wordcount }} {{ unicode | wordcount }} {{ 'a-b.c' | wordcount }}",
    "[{{ '<!-- c --><b>Hi</b>   &amp; &lt;there&gt; &#65;&#x42; &#39;q&#39;' | striptags }}]"
    "[{{ 'a <!-- open' | striptags }}][{{ 'a < b' | striptags }}][{{ '<!<!-- x -->-- y -->z' | striptags }}]"
    "[{{ '<!-->k' | striptags }}][{{ '<!--->x-->y' | striptags }}][{{ 'a<b <c>d' | striptags }}][{{ '  x \n\t y ' | striptags }}][{{ 'a &nosuch; &#0; b' | striptags }}]",
    "{{ 1 | filesizeformat }} {{ 999 | filesizeformat }} {{ 1000 | filesizeformat }} {{ 1500000 | filesizeformat }} "
    "{{ 1024 | filesizeformat(true) }} {{ -5.5 | filesizeformat }} {{ 1e30 | filesizeformat }} "
    "{{ '2048' | filesizeformat(binary=true) }} {{ 0 | filesizeformat }} {{ -0.5 | filesizeformat }} {{ 1e27 | filesizeformat }}",
    "[{{ {'class': 'a\"b<', 'id': 3, 'x': none, 'y': missing} | xmlattr }}][{{ {'a': 1} | xmlattr(false) }}]"
    "[{{ {} | xmlattr }}][{{ {'h': html | safe} | xmlattr(autospace=false) }}]",
    "[{{ 'see www.example.com, or (http://x.org/a?b=1&c=2). mail me@x.io now <script>' | urlize }}]",
    "[{{ 'http://example.com/very/long/path' | urlize(10, true, target='_blank') }}]"
    "[{{ 'x.com example.net a.org mailto:a@b.co b@c (www.x.io/a_(b)) https://1.2.3.4:8080/x' | urlize(rel='me nofollow') }}]",
    "[{{ 'http://[::1]/ http://[fe80::1:2]:80 https://1.2.3.4.5 ftp://x.com javascript:alert(1) www.x.c0m' | urlize }}]"
    "[{{ 'HTTP://X.COM &lt;http://y.com&gt; \"http://q.com\" http://xn--bcher-kva.ch' | urlize }}]"
    "[{{ '<http://a.com>. (x.com)) a@b@c.com user@host www.a@b.com' | urlize(target='t\"') }}]",
    "{{ '<b>' | safe | forceescape }} {{ html | forceescape }} {{ 5 | forceescape }}",
    "{{ items | random in items }} {{ 'x' | random }} {{ empty | random is defined }} {{ (7,) | random }}",
    "{% set c = cycler('a', 'b') %}{{ c.next() }}{{ c.next() }}{{ c.current }}{{ c.next() }}{{ c.reset() }}{{ c.next() }}"
    "{% set j = joiner('|') %}[{% for x in items %}{{ j() }}{{ x }}{% endfor %}]{% set k = joiner() %}{{ k() }}{{ k() }}",
    "{%+ raw %} x {%+ endraw +%} b {{ 2.0 % -0.5 }} {{ -5 % 0.25 }} {{ 1 // 0.1 }} {{ -0.0 // 1 }} {{ 0.0 // -1 }}",
    "{{ ([0.1] * 10) | sum }} {{ [1, 1] | sum(start=1e16) }} {{ [1, 0.1, 0.2] | sum }} {{ [1e308, 1e308] | sum }}",
    "{{ -0.5 | round(0, 'ceil') }} {{ 'nan' | int(7) }} {{ '-inf' | int(5) }} {{ '<' ~ html | e ~ 1 }}",
    "{{ \"ab-cd'z x1y \u00e9A\".title() }}|{{ \"ab-cd'z x1y\" | title }}|{{ 'a' in (s if false) }}",
    "{{ 'a\\vb\\x1cc\\u2028d\\u0085e\\r\\nf' | indent(1) }}",
]

# Templates on which both engines fail.
BOTH_FAIL = [
    "{{ missing }}",
    "{% for x in missing %}{% endfor %}",
    "{% if missing %}{% endif %}",
    "{{ missing.attr }}",
    "{{ user.nope }}",
    "{% if %}",
    "{{ name | nosuchfilter }}",
    "{{ 1 + 'a' }}",
    "{{ 1 / 0 }}",
    "{% include 'absent.yaml' %}",
    "{% macro m(a) %}{% endmacro %}{{ m(1, 2) }}",
    "{{ s | wordwrap(0) }}",
    "{{ {'a b': 1} | xmlattr }}",
    "{{ {'a=': 1} | xmlattr }}",
    "{{ lipsum(1, min=5, max=5) }}",
    "{{ 'x' | filesizeformat }}",
    "{{ s | truncate('x') }}",
    "{% raw +%}x{% endraw %}",
    "{{ 0 ** -1 }}",
    "{{ 0.0 ** -2.5 }}",
    "{{ 'a\\N' }}",
]

# Where we differ from jinja2 on purpose: (template, our output or None for an error, why).
DIFFER = [
    ("a\r\nb\r\n", "a\r\nb", "line breaks in template text are kept as written, CRLF included"),
    ("{{ 2 ** 64 }}", None, "integers are 64-bit; overflow is an error instead of a big number"),
    ("{{ user.items() }}", None, "map methods are left to the caller's method hook"),
    ("{{ {'a': 1} | attr('a') }}", "1", "attr looks items of maps up too, as attribute access does"),
    ("{{ range(2000000) | length }}", None, "range is bounded to keep memory in check"),
    ("{{ 'x' * 100000000 }}", None, "string repetition is bounded"),
    ("{{ range(3) }}", "[0, 1, 2]", "range gives a list, which prints as one"),
    ("{{ 1e22 | int }}", None, "integers are 64-bit; overflow is an error instead of a big number"),
    ("{{ 'a\\N{BULLET}' }}", None, "characters by Unicode name are not supported in strings"),
]


def _write_files(folder, template):
    for name, text in SHARED_FILES.items():
        (folder / name).write_text(text, encoding="utf-8", newline="")
    (folder / "case.yaml").write_text(template, encoding="utf-8", newline="")
    (folder / "context.json").write_text(json.dumps(CONTEXT), encoding="utf-8")


def _ours(folder):
    """Our output, or None when the tool reports an error (its stderr is checked too)."""
    result = subprocess.run(
        [str(TOOL), "case.yaml", str(folder / "case.yaml"), str(folder / "context.json")],
        capture_output=True,
        timeout=60,
    )
    if result.returncode == 0:
        return result.stdout.decode("utf-8")
    assert result.returncode == 1, result.stderr
    assert b"(line " in result.stderr
    return None


def _theirs(folder):
    """jinja2's output, or None when it raises."""
    env = jinja2.Environment(
        loader=jinja2.FileSystemLoader(str(folder), encoding="utf-8"),
        undefined=jinja2.StrictUndefined,
        newline_sequence="\n",
    )
    try:
        return env.get_template("case.yaml").render(**CONTEXT)
    except (jinja2.TemplateError, TypeError, ValueError, ZeroDivisionError, OverflowError):
        return None


@pytest.mark.parametrize("template", AGREE)
def test_renders_like_jinja2(tmp_path, template):
    _write_files(tmp_path, template)
    theirs = _theirs(tmp_path)
    assert theirs is not None, "the reference itself failed"
    assert _ours(tmp_path) == theirs


@pytest.mark.parametrize("template", BOTH_FAIL)
def test_fails_like_jinja2(tmp_path, template):
    _write_files(tmp_path, template)
    assert _theirs(tmp_path) is None
    assert _ours(tmp_path) is None


@pytest.mark.parametrize("template,expected,why", DIFFER)
def test_intended_differences(tmp_path, template, expected, why):
    _write_files(tmp_path, template)
    ours = _ours(tmp_path)
    assert ours == expected, why
    assert _theirs(tmp_path) != ours, "no longer a difference: " + why
