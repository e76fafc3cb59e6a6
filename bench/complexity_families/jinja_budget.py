"""The Jinja work budget: work charged by the size of what it reads, and one budget per call.

Each family is a template whose work grows with n while its text stays small: a long text
parsed once per character, map keys of n bytes spread into new maps, a text of n characters
sorted again and again, n further files of a project each running a runaway loop, and a text
of n characters split into its characters twice. The runaway ones end with the budget's error;
what must stay flat there is how long they take to get to it.
"""

import os

from zelkor_yaml import _native

from . import Family

RUNAWAY = "{% for i in range(1000000) %}{% for j in range(1000000) %}BODY{% endfor %}{% endfor %}"


def _render(source, context=None):
    return lambda: _native.preprocess_jinja(source, "f.yaml", context or {})


def _int_per_character(n, _scratch):
    return _render("{% for c in s %}{% set _ = s | int %}{% endfor %}", {"s": "1" * n})


def _spread_long_keys(n, _scratch):
    keys = ", ".join(f"s ~ '{i}': {i}" for i in range(16))
    return _render("{% set s = 'a' * " + str(n) + " %}{% set d = {" + keys + "} %}"
                   + RUNAWAY.replace("BODY", "{{ dict(**d) | length }}"))


def _sort_a_text(n, _scratch):
    return _render("{% set t = 'zyxwvutsrqponmlkjihgfedcba' * " + str(n // 26) + " %}"
                   + RUNAWAY.replace("BODY", "{% set _ = t | sort %}"))


def _plan_of_runaway_files(n, scratch):
    with open(os.path.join(scratch, "Zelkor.yaml"), "w") as handle:
        handle.write("name: app\n")
    for i in range(n):
        with open(os.path.join(scratch, f"Zelkor.f{i}.yaml"), "w") as handle:
            handle.write("# " + RUNAWAY.replace("BODY", "") + f"\nvariables:\n  v{i}: x\n")
    return lambda: _native.create_execution_plan(scratch, {"k": "v"})


def _characters_of_a_text(n, _scratch):
    return _render("{% set t = 'a' * " + str(n) + " %}{% set l = t | list %}"
                   "{% set m = t | list %}{{ l | length + m | length }}")


FAMILIES = [
    Family("jinja budget: int of a long text per character", 10_000, _int_per_character,
           "ValueError"),
    Family("jinja budget: dict(**d) of 16 long keys", 250_000, _spread_long_keys, "ValueError"),
    Family("jinja budget: sort a text, again and again", 1_000, _sort_a_text, "ValueError"),
    Family("jinja budget: plan of n runaway files", 2, _plan_of_runaway_files, "ValueError"),
    Family("jinja budget: characters of a text, twice", 1_000_000, _characters_of_a_text),
]
