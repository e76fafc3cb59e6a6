"""How long the Jinja work budget lasts, for each kind of work a template can spend it on.

Each family is a loop that would run for hours, whose body does one kind of work again and
again on values of about a kilobyte, so that the budget ends it. The native tool
(build/bin/jinja_budget_bench) renders each on a small budget and scales its processor time to
the default budget: the time a runaway template of that kind runs before its error. The units
are set so that every row stays within a few seconds; a row above the ceiling is marked, and
the exit status is 1 when one is.

    .venv/bin/python bench/jinja/budget.py [--tool build/bin/jinja_budget_bench]
        [--units 5000000] [--ceiling 5] [--only PREFIX ...]
"""

import argparse
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))

# Three levels of a thousand: a range of a million would spend much of a small budget at once.
LOOP = ("{% for i in range(1000) %}{% for h in range(1000) %}{% for j in range(1000) %}BODY"
        "{% endfor %}{% endfor %}{% endfor %}")
TEXT = "{% set t = 'abcdefghijklmnopqrstuvwxyz' * 40 %}"  # 1040 characters
DIGITS = "{% set s = '1' * 1000 %}"
CHARS = TEXT + "{% set l = t | list %}"
WORDS = TEXT + "{% set l = (t[:50] ~ ' ') * 20 %}{% set w = l.split() %}"
KEYS = ("{% set s = 'a' * 1000 %}{% set d = {s ~ 0: 0, s ~ 1: 1, s ~ 2: 2, s ~ 3: 3, "
        "s ~ 4: 4, s ~ 5: 5, s ~ 6: 6, s ~ 7: 7, s ~ 8: 8, s ~ 9: 9} %}")
NAME = "n" * 1000

# (name, what runs before the loop, the loop's body)
FAMILIES = [
    ("loop: empty", "", ""),
    ("loop: print a number", "", "{{ j }}"),
    ("loop: set", "", "{% set x = 1 %}"),
    ("loop: namespace attribute", "{% set ns = namespace(a=1) %}", "{% set ns.a = j %}"),
    ("loop: long name", "{% set " + NAME + " = 1 %}", "{% set x = " + NAME + " %}"),
    ("loop: context name", "", "{% set x = zelkor_stack %}"),
    ("loop: macro call", "{% macro m(a) %}{{ a }}{% endmacro %}", "{% set x = m(1) %}"),
    ("loop: loop.cycle", "", "{% set x = loop.cycle(1, 2) %}"),
    ("loop: loop.changed", "", "{% set x = loop.changed(j) %}"),
    ("loop: inner loop over a text", TEXT, "{% for c in t %}{% endfor %}"),
    ("number: int of digits", DIGITS, "{% set x = s | int %}"),
    ("number: int of digits, base 36", DIGITS, "{% set x = s | int(0, 36) %}"),
    ("number: float of digits", DIGITS, "{% set x = s | float %}"),
    ("number: filesizeformat of digits", DIGITS, "{% set x = s | filesizeformat %}"),
    ("number: sum", "{% set l = range(1000) | list %}", "{% set x = l | sum %}"),
    ("number: range", "", "{% set x = range(1000) %}"),
    ("map: tuple key of shared halves", "{% set ns = namespace(t=(0.1, 0.1)) %}"
     "{% for i in range(12) %}{% set ns.t = (ns.t, ns.t) %}{% endfor %}",
     "{% set x = {ns.t: 1} %}"),
    ("text: print", TEXT, "{{ t }}"),
    ("text: ~", TEXT, "{% set x = t ~ 'x' %}"),
    ("text: ==", TEXT, "{% set x = t == t ~ '' %}"),
    ("text: <", TEXT, "{% set x = t < t %}"),
    ("text: in", TEXT, "{% set x = 'zz' in t %}"),
    ("text: [i]", TEXT, "{% set x = t[5] %}"),
    ("text: [i:j]", TEXT, "{% set x = t[1:-1] %}"),
    ("text: length", TEXT, "{% set x = t | length %}"),
    ("text: list", TEXT, "{% set x = t | list %}"),
    ("text: sort", TEXT, "{% set x = t | sort %}"),
    ("text: max", TEXT, "{% set x = t | max %}"),
    ("text: unique", TEXT, "{% set x = t | unique | list %}"),
    ("text: reverse", TEXT, "{% set x = t | reverse %}"),
    ("text: random", TEXT, "{% set x = t | random %}"),
    ("text: upper", TEXT, "{% set x = t | upper %}"),
    ("text: lower", TEXT, "{% set x = t | lower %}"),
    ("text: capitalize", TEXT, "{% set x = t | capitalize %}"),
    ("text: title", TEXT, "{% set x = t | title %}"),
    ("text: .title()", TEXT, "{% set x = t.title() %}"),
    ("text: is lower", TEXT, "{% set x = t is lower %}"),
    ("text: bool", TEXT, "{% set x = t | bool %}"),
    ("text: trim", TEXT, "{% set x = t | trim %}"),
    ("text: .strip(chars)", TEXT, "{% set x = t.strip('z') %}"),
    ("text: .startswith", TEXT, "{% set x = t.startswith('x') %}"),
    ("text: is startingwith", TEXT, "{% set x = t is startingwith('x') %}"),
    ("text: replace", TEXT, "{% set x = t | replace('a', 'b') %}"),
    ("text: .split(sep)", TEXT, "{% set x = t.split('a') %}"),
    ("text: .split()", WORDS, "{% set x = l.split() %}"),
    ("text: lines", WORDS, "{% set x = l | lines %}"),
    ("text: wordcount", TEXT, "{% set x = t | wordcount %}"),
    ("text: wordwrap", TEXT, "{% set x = t | wordwrap(5) %}"),
    ("text: truncate", TEXT, "{% set x = t | truncate(500) %}"),
    ("text: center", TEXT, "{% set x = t | center(2000) %}"),
    ("text: indent", WORDS, "{% set x = l | indent %}"),
    ("text: format", TEXT, "{% set x = t | format %}"),
    ("text: %", TEXT, "{% set x = '%s' % t %}"),
    ("text: escape", TEXT, "{% set x = t | escape %}"),
    ("text: forceescape", TEXT, "{% set x = t | forceescape %}"),
    ("text: striptags", TEXT, "{% set x = t | striptags %}"),
    ("text: urlize", WORDS, "{% set x = l | urlize %}"),
    ("text: urlencode", TEXT, "{% set x = t | urlencode %}"),
    ("text: tojson", TEXT, "{% set x = t | tojson %}"),
    ("text: to_yaml", TEXT, "{% set x = t | to_yaml %}"),
    ("text: base64_encode", TEXT, "{% set x = t | base64_encode %}"),
    ("list: sort", CHARS, "{% set x = l | sort %}"),
    ("list: max", CHARS, "{% set x = l | max %}"),
    ("list: unique", CHARS, "{% set x = l | unique | list %}"),
    ("list: join", CHARS, "{% set x = l | join %}"),
    ("list: map(upper)", CHARS, "{% set x = l | map('upper') | list %}"),
    ("list: select", CHARS, "{% set x = l | select | list %}"),
    ("list: groupby", CHARS + "{% set g = l | batch(2) | list %}", "{% set x = g | groupby(0) %}"),
    ("list: batch", CHARS, "{% set x = l | batch(3) %}"),
    ("list: reverse", CHARS, "{% set x = l | reverse %}"),
    ("list: pprint", CHARS, "{% set x = l | pprint %}"),
    ("list: string", CHARS, "{% set x = l | string %}"),
    ("list: tojson", CHARS, "{% set x = l | tojson %}"),
    ("list: to_json", CHARS, "{% set x = l | to_json %}"),
    ("list: to_yaml", CHARS, "{% set x = l | to_yaml %}"),
    ("list: ==", CHARS, "{% set x = l == l %}"),
    ("list: in", CHARS, "{% set x = 'Q' in l %}"),
    ("list: +", CHARS, "{% set x = l + l %}"),
    ("list: * 2", CHARS, "{% set x = l * 2 %}"),
    ("map: {k: v}, long key", KEYS, "{% set x = {s: 1} %}"),
    ("map: [k], long key", KEYS, "{% set x = d[s ~ 0] %}"),
    ("map: dict(**d), long keys", KEYS, "{% set x = dict(**d) %}"),
    ("map: dict(d), long keys", KEYS, "{% set x = dict(d) %}"),
    ("map: namespace(**d), long keys", KEYS, "{% set x = namespace(**d) %}"),
    ("map: macro **kwargs, long keys", KEYS + "{% macro m() %}{{ kwargs | length }}{% endmacro %}",
     "{% set x = m(**d) %}"),
    ("map: dictsort", "{% set d = {" + ", ".join(f"'k{i}': {i}" for i in range(1000)) + "} %}",
     "{% set x = d | dictsort %}"),
    ("map: items", KEYS, "{% set x = d | items %}"),
    ("map: .keys()", KEYS, "{% set x = d.keys() %}"),
    ("map: .get()", KEYS, "{% set x = d.get(s ~ 1) %}"),
    ("map: xmlattr", "{% set d = {'a': 'x' * 1000} %}", "{% set x = d | xmlattr %}"),
    ("helper: lipsum", "", "{% set x = lipsum(1) %}"),
]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--tool", default=os.path.join(ROOT, "build", "bin", "jinja_budget_bench"))
    parser.add_argument("--units", type=int, default=5_000_000,
                        help="the budget each family runs on, scaled up in the report")
    parser.add_argument("--ceiling", type=float, default=5.0,
                        help="seconds the default budget may last for any family")
    parser.add_argument("--only", nargs="*", default=None)
    options = parser.parse_args()
    options.tool = os.path.abspath(options.tool)  # the tool runs in a scratch directory
    families = [f for f in FAMILIES
                if options.only is None or any(f[0].startswith(p) for p in options.only)]
    all_within = True
    with tempfile.TemporaryDirectory() as scratch:
        files = []
        for index, (_, before, body) in enumerate(families):
            path = os.path.join(scratch, f"{index}.j2")
            with open(path, "w", encoding="utf-8") as handle:
                handle.write(before + LOOP.replace("BODY", body))
            files.append(path)
        done = subprocess.run([options.tool, str(options.units), *files], capture_output=True,
                              text=True, cwd=scratch, check=True)
    for (name, _, _), line in zip(families, done.stdout.splitlines()):
        seconds, outcome = line.split(" ", 1)
        within = float(seconds) <= options.ceiling and outcome == "budget"
        all_within &= within
        print(f"{name:<36} {float(seconds):7.2f} s  {outcome}{'' if within else '  <--'}")
    print("every family ends within the ceiling" if all_within else "some families do NOT")
    return 0 if all_within else 1


if __name__ == "__main__":
    sys.exit(main())
