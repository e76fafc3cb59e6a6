"""Hang guards: inputs whose cost once grew with the square of their size.

Each case is sized so that the old quadratic path takes minutes while the linear one ends in
about a second; the child's time limit turns a return to the old path into a failure. Each also checks the
answer, so that a guard cannot pass by doing nothing.
"""

import json
import os
import subprocess
import sys

import pytest

from zelkor_yaml import _native

MASK = (1 << 64) - 1
GOLDEN = 0x9E3779B97F4A7C15
UINT_KIND = 3
HERE = os.path.dirname(os.path.abspath(__file__))


def write(directory, name, text):
    (directory / name).write_text(text)


def plan_of_many_rendered_files(tmp_path, n):
    # Every file renders with the whole context, so a context rebuilt per file costs n * n.
    write(tmp_path, "Zelkor.yaml", "name: app\n")
    for i in range(n):
        write(tmp_path, f"Zelkor.f{i}.yaml", f"variables:\n  v{i}: \"{{{{ k{i} }}}}\"\n")
    context = {f"k{i}": str(i) for i in range(n)}
    plan = _native.create_execution_plan(str(tmp_path), context)
    values = {node["name"]: node["value"] for node in plan["nodes"]}
    assert len(values) == n
    assert values[f"v{n - 1}"] == {"t": "string", "v": str(n - 1)}


def graph_of_many_instances(tmp_path, n):
    # A component of n chained variables, instantiated n times: rebuilt and walked per instance,
    # the variables cost n * n; the expansion budget now counts them.
    lines = ["name: app", "components:", "  web:", "    variables:"]
    lines += [f"      v{i}: ${{v{i - 1}}}" if i else "      v0: base" for i in range(n)]
    lines += ["    resources:", "      bucket:", "        type: aws:s3:Bucket",
              f"        properties: {{tag: \"${{v{n - 1}}}\"}}", "resources:"]
    lines += [f"  site{i}: {{type: web}}" for i in range(n)]
    write(tmp_path, "Zelkor.yaml", "\n".join(lines) + "\n")
    graph = _native.export_dependency_graph(str(tmp_path), "dev", "acme")
    children = [node for node in graph["nodes"] if node["logical_name"].endswith(".bucket")]
    assert children and len(children) < n
    assert children[0]["literal_properties"] == {"tag": "base"}
    assert any("maximum variable count" in d["message"] for d in graph["diagnostics"])


def type_check_of_many_required_names(tmp_path, n):
    # One type requires n names that are not inputs (so never reported); n resources of it.
    store = {"packages": {"p": {"name": "p", "version": "1", "resources": {"p:index:T": {
        "properties": [], "input_properties": ["a", "b"], "output_properties": [],
        "secret_properties": [], "secret_input_properties": [], "aliases": [],
        "property_types": {}, "is_component": False,
        "required_inputs": [f"r{i}" for i in range(n)] + ["b"],
        "input_property_types": {},
    }}, "functions": {}}}}
    project = tmp_path / "p"
    project.mkdir()
    resources = "".join(f"  r{i}: {{type: p:index:T, properties: {{a: 1}}}}\n" for i in range(n))
    write(project, "Zelkor.yaml", "name: app\nresources:\n" + resources)
    write(tmp_path, "store.json", json.dumps(store))
    findings = _native.type_check_project(str(project), str(tmp_path / "store.json"))
    assert len(findings) == n
    assert findings[-1]["message"] == f"missing required property 'b' on resource 'r{n - 1}' (in Zelkor.yaml)"


def lineage_of_many_source_calls(tmp_path, n):
    # 3n declared tables and n source() calls naming the last one: a scan per call is 3n * n.
    tables = ", ".join(f"t{i}" for i in range(3 * n))
    calls = " union all ".join(f"select * from {{{{ source('raw', 't{3 * n - 1}') }}}}"
                               for _ in range(n))
    write(tmp_path, "model.sql", calls + "\nunion all select * from {{ source('raw', 'x') }}\n")
    write(tmp_path, "Zelkor.yaml", f"""name: app
resources:
  proj:
    type: vexa:dbt:Project
    properties:
      gcpProject: p
      dataset: marts
      sources: {{raw: {{dataset: landing, tables: [{tables}]}}}}
  m:
    type: vexa:dbt:Model
    properties:
      context: ${{proj}}
      sql: {{fn::readFile: model.sql}}
""")
    graph = _native.export_sql_lineage(str(tmp_path), "dev", "acme")
    undeclared = [d["message"] for d in graph["diagnostics"] if "not declared" in d["message"]]
    assert undeclared == ["m.sql: source('raw','x') table not declared"]


def colliding_integer_keys(n):
    # The duplicate-key index once hashed an integer key with a fixed, invertible mix, so keys
    # could be chosen whose hashes are multiples of the index's last bucket counts: every
    # key then lands in one bucket and each insertion walks all the others.
    bucket_counts = [(13, 0), (29, 13), (59, 29), (127, 59), (257, 127), (541, 257),
                     (1109, 541), (2357, 1109), (5087, 2357), (10273, 5087), (20753, 10273),
                     (42043, 20753), (85229, 42043), (172933, 85229), (351061, 172933)]
    seed = UINT_KIND * GOLDEN & MASK
    offset = (GOLDEN + (seed << 6) + (seed >> 2)) & MASK
    step = 1
    for count, _ in reversed([entry for entry in bucket_counts if entry[1] < n]):
        if step * count * n > MASK:
            break
        step *= count
    return [(((i * step) ^ seed) - offset) & MASK for i in range(1, n + 1)]


def yaml_of_colliding_keys(tmp_path, n):
    keys = colliding_integer_keys(n)
    text = "name: app\nvariables:\n  v:\n" + "".join(f"    {key}: x\n" for key in keys)
    result = _native.parse_template(text)
    assert result["diagnostics"] == []
    duplicated = text + f"    {keys[n // 2]}: y\n"
    [error] = _native.parse_template(duplicated)["diagnostics"]
    assert f"duplicate entry with key {keys[n // 2]}" in error["message"]


SECONDS = 30


# Each case runs in a child process: the module keeps the interpreter lock through some of these
# calls, so no timer in this process could interrupt a slow one, and the child is killed instead.
@pytest.mark.timeout(2 * SECONDS)
@pytest.mark.parametrize("check, n", [
    pytest.param(plan_of_many_rendered_files, 8000, id="plan-files-x-context"),
    pytest.param(graph_of_many_instances, 40000, id="component-variables-x-instances"),
    pytest.param(type_check_of_many_required_names, 100000, id="type-check-required-names"),
    pytest.param(lineage_of_many_source_calls, 90000, id="dbt-source-tables"),
    pytest.param(yaml_of_colliding_keys, 300000, id="yaml-colliding-integer-keys"),
])
def test_cost_stays_in_proportion(tmp_path, check, n):
    code = (f"import pathlib, sys; sys.path.insert(0, {HERE!r}); import test_cost_core; "
            f"test_cost_core.{check.__name__}(pathlib.Path({str(tmp_path)!r}), {n})")
    try:
        done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                              timeout=SECONDS)
    except subprocess.TimeoutExpired:
        pytest.fail(f"{check.__name__} with n = {n} still ran after {SECONDS} s")
    assert done.returncode == 0, done.stderr[-3000:]
