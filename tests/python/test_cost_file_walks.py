"""Hang guards: paths walked on the file system again and again.

A missing include used to be looked for on the file system at every try, milliseconds for a long
name, and neither a try nor a readFile paid for its walk from the work budget: a template of a
few dozen bytes could walk for minutes. Nor was compiling a found template paid for, though one
file included under many names is compiled once per name. Each case below took minutes (or
gigabytes) that way; now a name that missed is not looked for again in the call, and walks and
compilations that differ every time end on the budget. The inputs are the families of
bench/complexity_families/file_walks.py.
"""

import os
import resource
import sys

import pytest

from hang_guard import HERE, run_in_child

sys.path.insert(0, os.path.join(HERE, "..", "..", "bench"))

from complexity_families import file_walks  # noqa: E402
from zelkor_yaml import _native  # noqa: E402


def one_name_tried_many_times(scratch, n):
    assert file_walks.long_name_tried_n_times(n, scratch)() == "done"


def plan_of_a_file_trying_one_name(scratch, n):
    project_dir, context = file_walks.project_with_root(scratch)
    with open(os.path.join(project_dir, "Zelkor.yaml"), "w") as handle:
        handle.write("name: app\nvariables:\n"
                     f"  v: \"{{% include [name] * {n} ignore missing %}}none found\"\n")
    plan = _native.create_execution_plan(project_dir, {**context, "name": file_walks.LONG_NAME})
    [value] = [node["value"] for node in plan["nodes"] if node["name"] == "v"]
    assert value == {"t": "string", "v": "none found"}


def distinct_names_end_on_the_budget(scratch, n):
    with pytest.raises(ValueError, match="work budget"):
        file_walks.distinct_long_names(n, scratch)()


def read_file_in_a_loop(scratch, n):
    # Each read walks 20,000 parts, tens of milliseconds.
    with pytest.raises(ValueError, match="work budget"):
        file_walks.read_file_through_parts(scratch, 20_000, n)()


def one_template_under_many_names(scratch, n):
    # Every name compiles the file anew, some 50 MB of tree each; the budget stops them first.
    with pytest.raises(ValueError, match="work budget"):
        file_walks.one_template_under_many_names(n, scratch)()
    assert resource.getrusage(resource.RUSAGE_SELF).ru_maxrss < 512 * 1024  # KiB


SECONDS = 20


# Each case runs in a child process killed at its limit (hang_guard.py).
@pytest.mark.timeout(2 * SECONDS)
@pytest.mark.parametrize("check, n", [
    pytest.param(one_name_tried_many_times, 100_000, id="one-name-tried-many-times"),
    pytest.param(plan_of_a_file_trying_one_name, 16_000, id="plan-of-a-file-trying-one-name"),
    pytest.param(distinct_names_end_on_the_budget, 100_000, id="distinct-names"),
    pytest.param(read_file_in_a_loop, 10_000, id="read-file-of-a-long-path"),
    pytest.param(one_template_under_many_names, 1000, id="one-template-under-many-names"),
])
def test_walks_end_quickly(tmp_path, check, n):
    run_in_child(check, str(tmp_path), n, seconds=SECONDS)
