"""String search, string indexing, regex replacement, keywords, scopes and shared values.

Each family feeds one path an input whose cost used to grow with the square of its size: a
needle that almost matches everywhere, a loop indexing a long string, a replacement text read
again for every match, a class of many characters tested from every start, many costly patterns
over one shared text, many keywords or variables looked up by name, and a value that holds one
long string many times. The tiny templates of the shared-value families end with the work
budget's error; what must stay flat there is how fast they get to it.
"""

import os

from zelkor_yaml import _native

from . import Family

PACKAGES_VARIABLE = "ZELKOR_YAML_PROVIDER_TEMPLATED_PACKAGES"


def _render(source, context=None):
    return lambda: _native.preprocess_jinja(source, "f.yaml", context or {})


# ---- long needles: text "b" * 40n, needle "b" * n + "c" ----

def _needle_case(n):
    return "b" * (40 * n), "b" * n + "c"


def _jinja_in(n, _scratch):
    text, needle = _needle_case(n)
    return _render("{{ needle in text }}", {"text": text, "needle": needle})


def _jinja_replace(n, _scratch):
    text, needle = _needle_case(n)
    return _render("{{ text | replace(needle, 'x') | length }}", {"text": text, "needle": needle})


def _jinja_split(n, _scratch):
    text, needle = _needle_case(n)
    return _render("{{ text.split(needle) | length }}", {"text": text, "needle": needle})


def _str_index_replace(n, _scratch):
    text, needle = _needle_case(n)
    args = {"string": text, "old": needle, "new": "x"}
    return lambda: _native.evaluate_str_invoke("str:index:replace", args)


def _builtin_split(n, _scratch):
    text, needle = _needle_case(n)
    return lambda: _native.evaluate_builtin("split", [needle, text])


def _package_scan(n, _scratch):
    text, needle = _needle_case(n)
    os.environ[PACKAGES_VARIABLE] = needle
    return _render(text + "\n{{ 1 }}")


# ---- indexing a string in a loop over its length ----

def _indexed_text(n):
    # Mostly ASCII with a two-byte character now and then, so that bytes and characters differ.
    return ("abcdefg\u00e9" * (n // 8 + 1))[:n]


def _jinja_index(n, _scratch):
    return _render("{% for i in range(s | length) %}{{ s[i] }}{% endfor %}",
                   {"s": _indexed_text(n)})


def _jinja_get(n, _scratch):
    return _render("{% for i in range(s | length) %}{{ s.get(i) }}{% endfor %}",
                   {"s": _indexed_text(n)})


def _jinja_slice(n, _scratch):
    return _render("{% for i in range(s | length) %}{{ s[i:i + 1] }}{% endfor %}",
                   {"s": _indexed_text(n)})


# ---- regexp replacement texts ----

def _regexp_dollar_brace(n, _scratch):
    args = {"string": "a" * 64, "old": "a", "new": "${" * n}
    return lambda: _native.evaluate_str_invoke("str:regexp:replace", args)


def _regexp_long_name(n, _scratch):
    args = {"string": "a" * n, "old": "a", "new": "${" + "g" * n + "}"}
    return lambda: _native.evaluate_str_invoke("str:regexp:replace", args)


# ---- regexp over a class listing a thousand characters: text of n of them ----

_LISTED_ASTRAL = "".join(chr(0x20000 + 2 * i) for i in range(1000)) + "\U00030000"


def _regexp_long_class(n, _scratch):
    # Each start scans the rest of the text, testing each character against the thousand items
    # one by one: the class's length times the square of the text, until the walk budget pays
    # for those tests and refuses the walk.
    args = {"string": "\U00030000" * n, "pattern": "[" + _LISTED_ASTRAL + "]*[#%]"}
    return lambda: _native.evaluate_str_invoke("str:regexp:match", args)


# ---- an export of n costly regexp variables over one shared 64 KB text ----

def _regexp_shared_text_export(n, scratch):
    # Each variable's walk scans on from every start of the text (minutes of work alone); the
    # walks of the export share its allowance, so the first ones spend it and the rest each do
    # their free share before they are refused. Three cheap variables after them still resolve.
    lines = ["name: p", "config:", "  gcp:project: analytics", "variables:",
             "  big: " + ("a" * 999 + "b") * 65]
    for i in range(n + 3):
        pattern = "^[ab]+$" if i >= n else f"(?:a|b)*?[cd]|zq{i}"
        lines += [f"  v{i}:", "    fn::invoke:", "      function: str:regexp:replace",
                  "      arguments:", "        string: ${big}", f"        old: '{pattern}'",
                  f"        new: t{i}", "      return: result"]
    lines.append("resources:")
    for i in range(n + 3):
        lines += [f"  r{i}:", "    type: gcp:bigquery:Table", "    properties:",
                  "      datasetId: d", f"      tableId: ${{v{i}}}"]
    with open(os.path.join(scratch, "Zelkor.yaml"), "w") as handle:
        handle.write("\n".join(lines) + "\n")
    return lambda: _native.export_dependency_graph(scratch, "dev")


# ---- keywords ----

def _names(n):
    return [f"p{i}" for i in range(n)]


def _macro_keywords(n, _scratch):
    names = _names(n)
    source = ("{% macro m(" + ", ".join(names) + ") %}{{ " + names[-1] + " }}{% endmacro %}"
              "{{ m(" + ", ".join(f"{name}={i}" for i, name in enumerate(names)) + ") }}")
    return _render(source)


def _keyword_dict(n):
    return "{" + ", ".join(f"'{name}': {i}" for i, name in enumerate(_names(n))) + "}"


def _macro_kwargs(n, _scratch):
    names = _names(n)
    source = ("{% set kw = " + _keyword_dict(n) + " %}"
              "{% macro m(" + ", ".join(names) + ") %}{{ " + names[-1] + " }}{% endmacro %}"
              "{{ m(**kw) }}")
    return _render(source)


def _dict_kwargs(n, _scratch):
    return _render("{% set kw = " + _keyword_dict(n) + " %}{{ dict(**kw) | length }}")


def _format_kwargs(n, _scratch):
    return _render("{% set kw = " + _keyword_dict(n) + " %}"
                   "{{ '%(p0)s' | format(**kw) }}")


def _map_kwargs(n, _scratch):
    # Each item goes through format with every keyword: the keywords are handed on, not looked
    # up again one by one for every item.
    return _render("{% set kw = " + _keyword_dict(n) + " %}"
                   "{{ (['%(p0)s'] * 20) | map('format', **kw) | list | length }}")


# ---- scopes ----

def _set_lines(n, _scratch):
    return _render("".join(f"{{% set v{i} = {i} %}}" for i in range(n)) + f"{{{{ v{n - 1} }}}}")


def _macro_scope(n, _scratch):
    body = "".join(f"{{% set v{i} = {i} %}}" for i in range(n))
    return _render("{% macro m() %}" + body + f"{{{{ v{n - 1} }}}}{{% endmacro %}}{{{{ m() }}}}")


def _with_scope(n, _scratch):
    assignments = ", ".join(f"v{i} = {i}" for i in range(n))
    return _render("{% with " + assignments + f" %}}{{{{ v{n - 1} }}}}{{% endwith %}}")


# ---- one long string shared many times: the budget ends these ----

def _shared(n, body):
    prefix = ("{% set s = 'a' * " + str(n) + " %}{% set l = [s] * 1000 %}"
              "{% set ll = [l] * 200 %}")
    return _render(prefix + body)


def _shared_print(n, _scratch):
    return _shared(n, "{{ ll }}")


def _shared_equal(n, _scratch):
    return _shared(n, "{{ ll == ll }}")


def _shared_pprint(n, _scratch):
    return _shared(n, "{{ ll | pprint }}")


def _shared_sort(n, _scratch):
    return _shared(n, "{{ ll | sort | length }}")


def _shared_unique(n, _scratch):
    # One string repeated a million times: every token costs its bytes.
    return _render("{% set s = 'a' * " + str(n) + " %}{{ ([s] * 1000000) | unique | list | length }}")


def _shared_urlencode(n, _scratch):
    return _shared(n, "{{ [('k', ll)] | urlencode }}")


# ---- strip with a set of characters ----

def _strip_case(n):
    # The character stripped stands last in the set, so a search of the set reads all of it.
    return {"text": "a" * n, "chars": "!" * n + "a"}


def _trim_chars(n, _scratch):
    return _render("{{ (text ~ 'x' ~ text) | trim(chars) }}", _strip_case(n))


def _strip_chars(n, _scratch):
    return _render("{{ (text ~ 'x' ~ text).strip(chars) }}", _strip_case(n))


FAMILIES = [
    Family("strings: jinja in, long needle", 250_000, _jinja_in),
    Family("strings: jinja replace, long needle", 250_000, _jinja_replace),
    Family("strings: jinja split, long needle", 250_000, _jinja_split),
    Family("strings: str:index:replace", 250_000, _str_index_replace),
    Family("strings: builtin split", 250_000, _builtin_split),
    Family("strings: preprocess package scan", 250_000, _package_scan),
    Family("strings: jinja s[i] loop", 200_000, _jinja_index),
    Family("strings: jinja s.get(i) loop", 200_000, _jinja_get),
    Family("strings: jinja s[i:i+1] loop", 200_000, _jinja_slice),
    Family("strings: regexp replace ${ * n", 100_000, _regexp_dollar_brace),
    Family("strings: regexp replace ${g*n}", 1_000_000, _regexp_long_name),
    Family("strings: regexp class of 1000 listed, text n", 1_000, _regexp_long_class),
    Family("strings: regexp export, n costly variables over one text", 30,
           _regexp_shared_text_export),
    Family("strings: macro n keywords", 20_000, _macro_keywords),
    Family("strings: macro **kwargs", 20_000, _macro_kwargs),
    Family("strings: dict(**kw)", 20_000, _dict_kwargs),
    Family("strings: format(**kw)", 20_000, _format_kwargs),
    Family("strings: map(..., **kw)", 20_000, _map_kwargs),
    Family("strings: n set lines", 20_000, _set_lines),
    Family("strings: n set lines in a macro", 20_000, _macro_scope),
    Family("strings: with n names", 20_000, _with_scope),
    Family("strings: shared value printed", 100_000, _shared_print, "ValueError"),
    Family("strings: shared value ==", 100_000, _shared_equal, "ValueError"),
    Family("strings: shared value pprint", 100_000, _shared_pprint, "ValueError"),
    Family("strings: shared value sort", 100_000, _shared_sort, "ValueError"),
    Family("strings: shared value unique", 100_000, _shared_unique, "ValueError"),
    Family("strings: shared value urlencode", 100_000, _shared_urlencode, "ValueError"),
    Family("strings: trim(chars)", 2_000_000, _trim_chars),
    Family("strings: strip(chars)", 2_000_000, _strip_chars),
]
