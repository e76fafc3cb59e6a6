"""Costs in proportion to the input: string search, string indexing, regex replacement texts,
keywords, scopes, strip sets and values that share one long string many times.

Each case runs at a size where the quadratic way of doing it takes minutes and the linear one
well under a second, in a child process killed at its time limit, so that a return to the
quadratic path fails here. The templates that share one long string end with the work budget's
error, quickly and in little memory, measured in a child process of their own.
"""

import json
import os
import subprocess
import sys
import tempfile
import textwrap

import pytest

from hang_guard import run_in_child
from zelkor_yaml import _native

PACKAGES_VARIABLE = "ZELKOR_YAML_PROVIDER_TEMPLATED_PACKAGES"


def render(source, context=None):
    return _native.preprocess_jinja(source, "f.yaml", context or {})


# A needle of n "b"s and a "c" in 40n "b"s: compared at every offset it costs 40n * n.
NEEDLE_N = 400_000
TEXT = "b" * (40 * NEEDLE_N)
NEEDLE = "b" * NEEDLE_N + "c"
NEEDLE_CONTEXT = {"text": TEXT, "needle": NEEDLE}


def jinja_in():
    assert render("{{ needle in text }}", NEEDLE_CONTEXT) == "False"


def jinja_replace():
    assert render("{{ text | replace(needle, 'x') | length }}", NEEDLE_CONTEXT) == str(len(TEXT))


def jinja_split():
    assert render("{{ text.split(needle) | length }}", NEEDLE_CONTEXT) == "1"


def str_index_replace():
    args = {"string": TEXT, "old": NEEDLE, "new": "x"}
    assert _native.evaluate_str_invoke("str:index:replace", args) == {"result": TEXT}


def builtin_split():
    assert _native.evaluate_builtin("split", [NEEDLE, TEXT]) == [TEXT]


def package_scan():
    previous = os.environ.get(PACKAGES_VARIABLE)
    os.environ[PACKAGES_VARIABLE] = NEEDLE
    try:
        assert render(TEXT + "\n{{ 1 }}") == TEXT + "\n1"
    finally:
        if previous is None:
            del os.environ[PACKAGES_VARIABLE]
        else:
            os.environ[PACKAGES_VARIABLE] = previous


# Indexing each character of a long string: decoding the whole string per index costs n * n.
INDEXED = ("abcdefg\u00e9" * 12_500)[:100_000]


def jinja_index():
    assert render("{% for i in range(s | length) %}{{ s[i] }}{% endfor %}", {"s": INDEXED}) == INDEXED


def jinja_index_from_end():
    source = "{% for i in range(s | length) %}{{ s[-1 - i] }}{% endfor %}"
    assert render(source, {"s": INDEXED}) == INDEXED[::-1]


def jinja_get():
    source = "{% for i in range(s | length) %}{{ s.get(i) }}{% endfor %}"
    assert render(source, {"s": INDEXED}) == INDEXED


def jinja_slice():
    source = "{% for i in range(s | length) %}{{ s[i:i + 1] }}{% endfor %}"
    assert render(source, {"s": INDEXED}) == INDEXED


# Replacement texts read again for each match, an unclosed "${" scanning to the end each time.
def regexp_dollar_brace():
    args = {"string": "a" * 64, "old": "a", "new": "${" * 400_000}
    assert _native.evaluate_str_invoke("str:regexp:replace", args) == {"result": "${" * 400_000 * 64}


def regexp_long_group_name():
    n = 2_000_000
    args = {"string": "a" * n, "old": "a", "new": "${" + "g" * n + "}"}
    assert _native.evaluate_str_invoke("str:regexp:replace", args) == {"result": ""}


# Wide classes under (?i): folding a class in the engine visits every code point it spans, 4 ms
# for one as wide as \p{Any}, so each of these patterns took about 5 s to compile.
WIDE_CASELESS_CLASSES = [r"\p{Any}", r"[\x{0}-\x{10FFFF}]", "[[:^digit:]]", r"[\x{80}-\x{10FFFF}]"]


# The last one sets (?i) again before each class.
WIDE_CASELESS_PATTERNS = (["(?i)" + unit * 1250 for unit in WIDE_CASELESS_CLASSES]
                          + [r"(?i)\p{Any}" * 1250])


def regexp_caseless_wide_classes():
    for pattern in WIDE_CASELESS_PATTERNS * 2:
        args = {"string": "k" * 1250, "pattern": pattern}
        assert _native.evaluate_str_invoke("str:regexp:match", args) == {"matches": True}


def write_replace_project(root, cases):
    """Writes a project whose variable v<i> replaces what pattern i matches in string i by
    "orders<i>" (cases[i] is the pair), and whose table t<i> is named by v<i>."""
    lines = ["name: p", "config:", "  gcp:project: analytics", "variables:"]
    for i, (string, pattern) in enumerate(cases):
        lines += [f"  v{i}:", "    fn::invoke:", "      function: str:regexp:replace",
                  "      arguments:", f"        string: {json.dumps(string, ensure_ascii=False)}",
                  f"        old: {json.dumps(pattern, ensure_ascii=False)}",
                  f"        new: orders{i}", "      return: result"]
    lines.append("resources:")
    for i in range(len(cases)):
        lines += [f"  t{i}:", "    type: gcp:bigquery:Table", "    properties:",
                  "      datasetId: d", f"      tableId: ${{v{i}}}"]
    with open(os.path.join(root, "Zelkor.yaml"), "w", encoding="utf-8") as handle:
        handle.write("\n".join(lines) + "\n")


def exported_table_names(root):
    """The table names that the dependency graph and the lineage graph each resolve."""
    graph = _native.export_dependency_graph(root, "dev")
    graph_tables = {node["name"]: node["literal_properties"].get("tableId")
                    for node in graph["nodes"] if node["kind"] == "resource"}
    lineage = _native.export_sql_lineage(root, "dev")
    prefix = "bq://analytics/d/"
    lineage_tables = {node["id"][len(prefix):] for node in lineage["nodes"]
                      if node["id"].startswith(prefix)}
    return graph_tables, lineage_tables


# The same patterns in a project: twelve variables that name a table by replacing through one,
# resolved by both graph exports (the lineage export used to resolve each twice).
def caseless_pattern_project():
    cases = [("k" * 1250, "(?i)" + WIDE_CASELESS_CLASSES[i % 4] * 1250) for i in range(12)]
    with tempfile.TemporaryDirectory() as root:
        write_replace_project(root, cases)
        graph_tables, lineage_tables = exported_table_names(root)
        assert graph_tables == {f"t{i}": f"orders{i}" for i in range(12)}
        assert lineage_tables == {f"orders{i}" for i in range(12)}


# Classes that list many characters: the engine tests a character against one item by item, so
# a search that fails, scanning on from every start, costs the class's length times the square
# of the text: minutes on these 64 KB texts. The walk pays for the items tested and is refused
# (None); the last case, a long class on a short text, is answered.
LISTED_ASTRAL = "".join(chr(0x20000 + 2 * i) for i in range(1000)) + "\U00030000"
LISTED_CJK = "".join(chr(0x4E00 + 2 * i) for i in range(1000))
LONG_CLASS_CASES = [
    ("\U00030000" * 16384, "[" + LISTED_ASTRAL + "]*[#%]"),
    ("\u4e01" * 21845, "[^" + LISTED_CJK + "]*[#%]"),
    ("\U00030000" * 300, "^[" + LISTED_ASTRAL + "]+$"),
]


def regexp_long_classes():
    for string, pattern in LONG_CLASS_CASES[:2]:
        args = {"string": string, "pattern": pattern}
        assert _native.evaluate_str_invoke("str:regexp:match", args) is None


# The walks of one export share its allowance: the long class on a short text, resolved first,
# is answered, and the two costly walks after it are refused.
def long_class_project():
    with tempfile.TemporaryDirectory() as root:
        write_replace_project(root, LONG_CLASS_CASES[::-1])
        graph_tables, lineage_tables = exported_table_names(root)
        assert graph_tables == {"t0": "orders0", "t1": None, "t2": None}
        assert lineage_tables == {"orders0"}


def write_shared_text_project(root, patterns, cheap):
    """Writes a project whose variable v<i> replaces what patterns[i] matches in one shared
    64 KB text, and whose variables c<j> (cheap of them, written after) each name a table by a
    walk of that text that matches it whole; table t<i> is named by v<i>, table u<j> by c<j>."""
    lines = ["name: p", "config:", "  gcp:project: analytics", "variables:",
             "  big: " + SHARED_TEXT]
    replacements = [(f"v{i}", pattern) for i, pattern in enumerate(patterns)]
    replacements += [(f"c{j}", "^[ab]+$") for j in range(cheap)]
    for name, pattern in replacements:
        lines += [f"  {name}:", "    fn::invoke:", "      function: str:regexp:replace",
                  "      arguments:", "        string: ${big}", f"        old: {json.dumps(pattern)}",
                  f"        new: orders_{name}", "      return: result"]
    lines.append("resources:")
    tables = [(f"t{i}", f"v{i}") for i in range(len(patterns))]
    tables += [(f"u{j}", f"c{j}") for j in range(cheap)]
    for table, name in tables:
        lines += [f"  {table}:", "    type: gcp:bigquery:Table", "    properties:",
                  "      datasetId: d", f"      tableId: ${{{name}}}"]
    with open(os.path.join(root, "Zelkor.yaml"), "w", encoding="utf-8") as handle:
        handle.write("\n".join(lines) + "\n")


# Runs of 999 "a" and a "b": each costly pattern below scans on from every start (a lazy group
# to the end of the text, or a counted repetition that fails inside at every run's end), so one
# walk is minutes of work, and thirty of them each spent a budget of their own. The walks of one
# export share its allowance: the costly ones are refused (their tables stay unnamed), and the
# cheap walks written after them are still answered.
SHARED_TEXT = ("a" * 999 + "b") * 65
COSTLY_PATTERNS = [f"(?:a|b)*?[cd]|zq{i}" if i % 2 == 0 else
                   "|".join(f"a{{1000}}x{i}{k}" for k in range(20)) for i in range(30)]


def shared_text_project():
    with tempfile.TemporaryDirectory() as root:
        write_shared_text_project(root, COSTLY_PATTERNS, cheap=3)
        graph_tables, lineage_tables = exported_table_names(root)
        cheap = {f"u{j}": f"orders_c{j}" for j in range(3)}
        assert graph_tables == {**{f"t{i}": None for i in range(30)}, **cheap}
        assert lineage_tables == set(cheap.values())


# Keywords and variables looked up by name: a scan per lookup costs n * n.
KEYWORDS = 160_000
NAMES = [f"p{i}" for i in range(KEYWORDS)]
KEYWORD_DICT = "{" + ", ".join(f"'{name}': {i}" for i, name in enumerate(NAMES)) + "}"


def macro_keywords():
    source = ("{% macro m(" + ", ".join(NAMES) + ") %}{{ " + NAMES[-1] + " }}{% endmacro %}"
              "{{ m(" + ", ".join(f"{name}={i}" for i, name in enumerate(NAMES)) + ") }}")
    assert render(source) == str(KEYWORDS - 1)


def macro_star_kwargs():
    source = ("{% set kw = " + KEYWORD_DICT + " %}{% macro m(" + ", ".join(NAMES) + ") %}"
              "{{ " + NAMES[-1] + " }}{% endmacro %}{{ m(**kw) }}")
    assert render(source) == str(KEYWORDS - 1)


def dict_star_kwargs():
    assert render("{% set kw = " + KEYWORD_DICT + " %}{{ dict(**kw) | length }}") == str(KEYWORDS)


def format_star_kwargs():
    source = "{% set kw = " + KEYWORD_DICT + " %}{{ '%(p7)s' | format(**kw) }}"
    assert render(source) == "7"


def set_lines():
    n = 320_000
    source = "".join(f"{{% set v{i} = {i} %}}" for i in range(n)) + f"{{{{ v{n - 1} }}}}"
    assert render(source) == str(n - 1)


def with_names():
    n = 160_000
    source = ("{% with " + ", ".join(f"v{i} = {i}" for i in range(n)) + f" %}}{{{{ v0 }}}}"
              "{% endwith %}")
    assert render(source) == "0"


# A set of characters to strip searched per stripped character costs text * set.
STRIP = {"text": "a" * 3_000_000, "chars": "!" * 3_000_000 + "a"}


def trim_chars():
    assert render("{{ (text ~ 'x' ~ text) | trim(chars) }}", STRIP) == "x"


def strip_chars():
    assert render("{{ (text ~ 'x' ~ text).strip(chars) }}", STRIP) == "x"


SECONDS = 20


# Each case runs in a child process killed at its limit (hang_guard.py).
@pytest.mark.timeout(2 * SECONDS)
@pytest.mark.parametrize("case", [
    jinja_in, jinja_replace, jinja_split, str_index_replace, builtin_split, package_scan,
    jinja_index, jinja_index_from_end, jinja_get, jinja_slice,
    regexp_dollar_brace, regexp_long_group_name, regexp_caseless_wide_classes,
    caseless_pattern_project, regexp_long_classes, long_class_project, shared_text_project,
    macro_keywords, macro_star_kwargs, dict_star_kwargs, format_star_kwargs,
    set_lines, with_names,
    trim_chars, strip_chars,
], ids=lambda case: case.__name__)
def test_cost_grows_in_proportion(case):
    run_in_child(case, seconds=SECONDS)


def test_indexing_agrees_with_python():
    text = "a\u00e9\U0001F600b" * 100
    for index in [0, 1, 2, 3, 99, 399, -1, -2, -400]:
        assert render("{{ s[" + str(index) + "] }}", {"s": text}) == text[index]
    assert render("{{ s[400] is defined }}", {"s": text}) == "False"
    assert render("{{ s[-401] is defined }}", {"s": text}) == "False"
    for bounds in ["1:5", "-7:-2", "::3", "::-1", "5:1:-2", "390:", ":0"]:
        start, stop, *rest = [int(part) if part else None for part in bounds.split(":")]
        step = rest[0] if rest else None
        assert render("{{ s[" + bounds + "] }}", {"s": text}) == text[start:stop:step], bounds


@pytest.mark.parametrize("text, pattern, new, expected", [
    ("ab", "(?P<x>a)(b)?", "[${x}|$2|$$|${|$|${nope}|$9]", "[a|b|$||]"),
    ("a", "(a)", "${1", "${1"),
    ("aa", "a", "${x}y}", "y}y}"),
    ("ab", "(a)(b)?", "$1$2$$ $ $a ${1}x ${ ${2${1}", "ab$ $  ax "),
    ("a-b", "(?<n>\\w)", "<$n${n}$0${0}$10$1a>", "<aaaa>-<bbbb>"),
    ("xyz", "", "$${", "${x${y${z${"),
    ("aXbX", "X", "${}{}$", "a{}$b{}$"),
])
def test_regexp_replacement_references(text, pattern, new, expected):
    args = {"string": text, "old": pattern, "new": new}
    assert _native.evaluate_str_invoke("str:regexp:replace", args) == {"result": expected}


# ---- one long string shared many times: the budget ends these, quickly and in little memory ----

SHARED = ("{% set s = 'a' * 100000 %}{% set l = [s] * 1000 %}{% set ll = [l] * 200 %}")

CHILD = textwrap.dedent("""
    import json, sys, time
    from zelkor_yaml import _native

    def kib(field):
        with open("/proc/self/status") as handle:
            for line in handle:
                if line.startswith(field + ":"):
                    return int(line.split()[1])

    idle = kib("VmRSS")
    with open("/proc/self/clear_refs", "w") as handle:
        handle.write("5")
    start = time.perf_counter()
    try:
        _native.preprocess_jinja(sys.argv[1], "f.yaml", {})
        outcome = "returned"
    except ValueError as error:
        outcome = str(error)
    seconds = time.perf_counter() - start
    print(json.dumps({"outcome": outcome, "seconds": seconds,
                      "peak": (kib("VmHWM") - idle) * 1024}))
""")


@pytest.mark.timeout(60, method="thread")
@pytest.mark.parametrize("body", [
    "{{ ll }}",
    "{{ ll == ll }}",
    "{{ ll != ll }}",
    "{{ ll < ll }}",
    "{{ ll | pprint }}",
    "{{ [('k', ll)] | urlencode }}",
    "{{ ll | string | length }}",
    "{{ ll ~ '' }}",
    "{{ '%s' % [ll] }}",
    "{{ ll | join }}",
    "{{ ll | sort | length }}",
    "{{ ll | max | length }}",
    "{{ ll | tojson | length }}",
    "{{ ll | to_json | length }}",
    "{{ ll | to_yaml | length }}",
    "{{ ll | map('string') | list | length }}",
    "{{ ([s] * 1000000) | unique | list | length }}",
    "{{ {}[ll] }}",
    "{% for x in [ll, ll] %}{{ loop.changed(x) }}{% endfor %}",
    "{% set ns = namespace(a=ll) %}{{ [ns] * 1000 }}",
])
def test_shared_values_end_on_the_budget(body):
    done = subprocess.run([sys.executable, "-c", CHILD, SHARED + body],
                          capture_output=True, text=True, timeout=50)
    assert done.returncode == 0, done.stderr[-2000:]
    result = json.loads(done.stdout)
    # tojson reports its own size limit first; every other walk stops on the budget.
    assert "work budget" in result["outcome"] or "exceeds the limit" in result["outcome"], \
        result["outcome"][:300]
    # A hang guard, not a timing: a walk that escaped the budget would print gigabytes and run
    # for minutes, while the slowest walk that keeps to it (to_yaml) takes about 2 s on a loaded
    # machine.
    assert result["seconds"] < 6.0
    assert result["peak"] < 256 * 1024 * 1024


def test_a_namespace_holding_itself_prints():
    out = render("{% set ns = namespace() %}{% set ns.a = ns %}{{ ns }}")
    assert out.startswith("<Namespace {'a': <Namespace {'a': ")
    assert out.endswith("}>")


# A tuple holding itself twice, forty levels deep, stands for 2^40 strings when hashed.
NESTED_KEY = ("{% set ns = namespace(t=('a' * 1000,)) %}{% for i in range(40) %}"
              "{% set ns.t = (ns.t, ns.t) %}{% endfor %}")


def nested_tuple_key(body, expected):
    if expected is None:
        assert render(NESTED_KEY + body) == "False"
    else:
        with pytest.raises(ValueError, match=expected):
            render(NESTED_KEY + body)


@pytest.mark.timeout(2 * SECONDS)
@pytest.mark.parametrize("body, expected", [
    ("{{ {ns.t: 1} }}", "unhashable type"),
    ("{{ [ns.t] | unique | list }}", "unhashable type: 'tuple'"),
    ("{{ {}[ns.t] }}", "work budget"),
    ("{{ ns.t in {} }}", None),
])
def test_nested_tuple_keys_are_bounded(body, expected):
    run_in_child(nested_tuple_key, body, expected, seconds=SECONDS)


def test_tuple_keys_hash_by_value():
    assert render("{{ {(1, (2.5, 'a'), None): 'x'}[(1.0, (2.5, 'a'), None)] }}") == "x"
    assert render("{{ {(1,): 1, (1.0,): 2, (True,): 3} }}") == "{(1,): 3}"
    assert render("{{ {('ab', 'c'): 1, ('a', 'bc'): 2} | length }}") == "2"
