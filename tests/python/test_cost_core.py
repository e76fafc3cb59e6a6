"""Hang guards: inputs whose cost once grew with the square of their size.

The inputs are the core families of bench/complexity.py. Each case is sized so that the old
quadratic path takes minutes while the linear one ends in about a second; the child's time
limit turns a return to the old path into a failure. Each also checks the answer, so that a
guard cannot pass by doing nothing.
"""

import os
import sys

import pytest

from hang_guard import HERE, run_in_child

sys.path.insert(0, os.path.join(HERE, "..", "..", "bench"))

from complexity_families import core as families  # noqa: E402


def plan_of_many_rendered_files(scratch, n):
    # Every file renders with the whole context, so a context rebuilt per file costs n * n.
    plan = families.plan_files_and_context(n, scratch)()
    values = {node["name"]: node["value"] for node in plan["nodes"]}
    assert len(values) == n
    assert values[f"v{n - 1}"] == {"t": "string", "v": str(n - 1)}


def graph_of_many_instances(scratch, n):
    # A component of n chained variables, instantiated n times: rebuilt and walked per instance,
    # the variables cost n * n; the expansion budget now counts them.
    graph = families.component_instances(n, scratch)()
    children = [node for node in graph["nodes"] if node["logical_name"].endswith(".bucket")]
    assert children and len(children) < n
    assert children[0]["literal_properties"] == {"tag": "base"}
    assert any("maximum variable count" in d["message"] for d in graph["diagnostics"])


def type_check_of_many_required_names(scratch, n):
    # One type requires n names that are not inputs (so never reported); n resources of it.
    findings = families.type_check_required(n, scratch)()
    assert len(findings) == n
    assert findings[-1]["message"] == (
        f"missing required property 'b' on resource 'r{n - 1}' (in Zelkor.yaml)")


def lineage_of_many_source_calls(scratch, n):
    # 3n declared tables and n source() calls naming the last one: a scan per call is 3n * n.
    graph = families.dbt_sources(n, scratch)()
    undeclared = [d["message"] for d in graph["diagnostics"] if "not declared" in d["message"]]
    assert undeclared == ["m.sql: source('raw','x') table not declared"]


def yaml_of_colliding_keys(scratch, n):
    # Keys whose hashes under the old, unkeyed mix all share one bucket of the index.
    assert families.yaml_integer_keys(n, scratch)()["diagnostics"] == []
    keys = families.colliding_integer_keys(n)
    text = "v:\n" + "".join(f"  {key}: x\n" for key in keys) + f"  {keys[n // 2]}: y\n"
    [error] = families._native.parse_template(text)["diagnostics"]
    assert f"duplicate entry with key {keys[n // 2]}" in error["message"]


SECONDS = 30


# Each case runs in a child process killed at its limit (hang_guard.py).
@pytest.mark.timeout(2 * SECONDS)
@pytest.mark.parametrize("check, n", [
    pytest.param(plan_of_many_rendered_files, 8000, id="plan-files-x-context"),
    pytest.param(graph_of_many_instances, 40000, id="component-variables-x-instances"),
    pytest.param(type_check_of_many_required_names, 100000, id="type-check-required-names"),
    pytest.param(lineage_of_many_source_calls, 90000, id="dbt-source-tables"),
    pytest.param(yaml_of_colliding_keys, 300000, id="yaml-colliding-integer-keys"),
])
def test_cost_stays_in_proportion(tmp_path, check, n):
    run_in_child(check, str(tmp_path), n, seconds=SECONDS)
