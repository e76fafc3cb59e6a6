"""Hang guards: included templates that are missing, tried again and again.

A missing name used to be looked for on the file system at every try, milliseconds for a long
name, and no try was paid for from the work budget: a template of a few dozen bytes could try
for minutes. Each case below took minutes that way; now a name that missed is not looked for
again in the call, and names that differ at every try end on the budget. The inputs are the
families of bench/complexity_families/includes.py.
"""

import os
import sys

import pytest

from hang_guard import HERE, run_in_child

sys.path.insert(0, os.path.join(HERE, "..", "..", "bench"))

from complexity_families import includes  # noqa: E402
from zelkor_yaml import _native  # noqa: E402


def one_name_tried_many_times(scratch, n):
    assert includes.long_name_tried_n_times(n, scratch)() == "done"


def plan_of_a_file_trying_one_name(scratch, n):
    project_dir, context = includes.project_with_root(scratch)
    with open(os.path.join(project_dir, "Zelkor.yaml"), "w") as handle:
        handle.write("name: app\nvariables:\n"
                     f"  v: \"{{% include [name] * {n} ignore missing %}}none found\"\n")
    plan = _native.create_execution_plan(project_dir, {**context, "name": includes.LONG_NAME})
    [value] = [node["value"] for node in plan["nodes"] if node["name"] == "v"]
    assert value == {"t": "string", "v": "none found"}


def distinct_names_end_on_the_budget(scratch, n):
    with pytest.raises(ValueError, match="work budget"):
        includes.distinct_long_names(n, scratch)()


SECONDS = 20


# Each case runs in a child process killed at its limit (hang_guard.py).
@pytest.mark.timeout(2 * SECONDS)
@pytest.mark.parametrize("check, n", [
    pytest.param(one_name_tried_many_times, 100_000, id="one-name-tried-many-times"),
    pytest.param(plan_of_a_file_trying_one_name, 16_000, id="plan-of-a-file-trying-one-name"),
    pytest.param(distinct_names_end_on_the_budget, 100_000, id="distinct-names"),
])
def test_missing_includes_end_quickly(tmp_path, check, n):
    run_in_child("test_include_misses", check.__name__, str(tmp_path), n, seconds=SECONDS)
