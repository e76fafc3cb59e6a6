"""Hang guards for the Jinja work budget: runaway templates whose work was charged too little,
or charged once per file, so that a small input ran for minutes or took gigabytes.

Each case runs in a child process killed at its time limit (hang_guard.py). In the child the
call must end with the budget's error, and its peak memory must stay under 512 MB.
"""

import os

import pytest
from hang_guard import run_in_child

from zelkor_yaml import _native

BUDGET_ERROR = "work budget"
PEAK_CEILING = 512 << 20


def status_kib(field):
    with open("/proc/self/status") as handle:
        for line in handle:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    raise KeyError(field)


def ends_on_the_budget(call):
    """Runs the call, which must fail on the work budget, within the memory ceiling."""
    with open("/proc/self/clear_refs", "w") as handle:
        handle.write("5")  # the peak from here on
    idle = status_kib("VmRSS")
    try:
        call()
    except ValueError as error:
        assert BUDGET_ERROR in str(error), str(error)[:500]
    else:
        raise AssertionError("the call returned")
    peak = (status_kib("VmHWM") - idle) * 1024
    assert peak < PEAK_CEILING, f"peak {peak >> 20} MB"


def render(source, context=None):
    return lambda: _native.preprocess_jinja(source, "f.yaml", context or {})


# A long text parsed once per character: each parse was charged as one step.
def numbers_of_a_long_text(_scratch):
    context = {"s": "1" * 80_000}
    for name in ("int", "float", "filesizeformat"):
        ends_on_the_budget(render("{% for c in s %}{% set _ = s | " + name + " %}{% endfor %}",
                                  context))


# Sixteen keys of a megabyte spread into new maps: each key was charged as one entry.
def maps_of_long_keys(_scratch):
    keys = ", ".join(f"s ~ '{i}': {i}" for i in range(16))
    prefix = "{% set s = 'a' * 1000000 %}{% set d = {" + keys + "} %}"
    prefix += "{% macro m() %}{{ kwargs | length }}{% endmacro %}"
    for body in ("{{ dict(**d) | length }}", "{{ dict(d) | length }}",
                 "{{ namespace(**d) is defined }}", "{{ m(**d) }}"):
        ends_on_the_budget(render(prefix + "{% for i in range(100000) %}" + body + "{% endfor %}"))


# The same runaway loop in each further file of a project: each file had a budget of its own.
def plan_of_runaway_files(scratch):
    loop = "# {% for i in range(1000000) %}{% for j in range(1000000) %}{% endfor %}{% endfor %}\n"
    with open(os.path.join(scratch, "Zelkor.yaml"), "w") as handle:
        handle.write("name: app\n")
    for i in range(8):
        with open(os.path.join(scratch, f"Zelkor.f{i}.yaml"), "w") as handle:
            handle.write(loop + f"variables:\n  v{i}: x\n")
    ends_on_the_budget(lambda: _native.create_execution_plan(scratch, {"k": "v"}))


# A text of 16 million characters split into its characters: a string was made for each.
def characters_of_a_long_text(_scratch):
    text = "{% set t = 'a' * 16000000 %}"
    ends_on_the_budget(render(text + "{% set l = t | list %}{% set m = t | list %}"))
    ends_on_the_budget(render(text + "{% for c in t %}{% endfor %}"))


SECONDS = 30


# Each case runs in a child process killed at its limit (hang_guard.py).
@pytest.mark.timeout(2 * SECONDS)
@pytest.mark.parametrize("check", [
    pytest.param(numbers_of_a_long_text, id="int-float-filesizeformat"),
    pytest.param(maps_of_long_keys, id="long-keys-spread"),
    pytest.param(plan_of_runaway_files, id="plan-files-share-one-budget"),
    pytest.param(characters_of_a_long_text, id="characters-of-a-long-text"),
])
def test_runaway_templates_end_on_the_budget(tmp_path, check):
    run_in_child(check, str(tmp_path), seconds=SECONDS)
