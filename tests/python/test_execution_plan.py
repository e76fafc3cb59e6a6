"""create_execution_plan: loading, checking and laying out a project for a caller that runs it."""

import pytest

from zelkor_yaml import _native


def make_project(root, files):
    root.mkdir(exist_ok=True)
    for name, text in files.items():
        (root / name).write_text(text)
    return str(root)


def sym(*names):
    return {"t": "sym", "a": [{"t": "name", "v": n} for n in names]}


MAIN = """name: shop
config:
  x:
    type: string
    secret: true
    default: d
  plain: v
variables:
  y: ${x}
resources:
  z:
    type: gcp:Bucket
    name: physical
    properties:
      p: ${y}
  g:
    type: t:m:T
    get:
      id: ${x}
      state:
        s: 1
outputs:
  out: ${z.id}
"""


def test_plan_layout(tmp_path):
    project = make_project(tmp_path / "p", {"Zelkor.yaml": MAIN,
                                            "Zelkor.dev.yaml": "variables:\n  w: 1\n"})
    plan = _native.create_execution_plan(project)
    assert list(plan) == ["project_name", "nodes", "outputs", "source_map", "diagnostics",
                          "levels", "dependencies"]
    assert plan["project_name"] == "shop"

    nodes = {node["name"]: node for node in plan["nodes"]}
    # Names are visited in byte order, each after what it depends on.
    assert [node["name"] for node in plan["nodes"]] == ["x", "g", "plain", "w", "y", "z"]
    assert nodes["x"] == {"kind": "config", "name": "x", "type": "string", "secret": True,
                          "level": 0, "default": {"t": "string", "v": "d"}, "value": None}
    assert list(nodes["x"]) == ["kind", "name", "type", "secret", "level", "default", "value"]
    assert nodes["plain"] == {"kind": "config", "name": "plain", "type": None, "secret": None,
                              "level": 0, "default": None, "value": {"t": "string", "v": "v"}}
    assert list(nodes["y"]) == ["kind", "name", "value", "level"]
    assert nodes["y"]["value"] == sym("x") and nodes["y"]["level"] == 1
    assert list(nodes["z"]) == ["kind", "name", "type_token", "level", "resource_name",
                                "is_component", "properties", "options", "output_properties",
                                "property_types", "get"]
    assert nodes["z"]["type_token"] == "gcp:index/bucket:Bucket"
    assert nodes["z"]["level"] == 2 and nodes["z"]["resource_name"] == "physical"
    assert nodes["z"]["is_component"] is False
    assert nodes["z"]["output_properties"] == [] and nodes["z"]["property_types"] == {}
    assert nodes["z"]["get"] is None
    assert nodes["g"]["get"] == {"id": sym("x"),
                                 "state": [{"k": "s", "v": {"t": "number", "v": 1}}]}
    assert list(nodes["g"]["get"]) == ["id", "state"]
    assert nodes["g"]["resource_name"] is None and nodes["g"]["level"] == 1

    assert plan["outputs"] == [{"name": "out", "value": sym("z", "id")}]
    assert plan["source_map"] == {"y": "Zelkor.yaml", "z": "Zelkor.yaml", "g": "Zelkor.yaml",
                                  "out": "Zelkor.yaml", "w": "Zelkor.dev.yaml"}
    assert plan["diagnostics"] == []
    assert plan["levels"] == [["plain", "w", "x", "zelkor"], ["g", "y"], ["z"]]
    assert {name: sorted(deps) for name, deps in plan["dependencies"].items()} == {
        "zelkor": [], "x": [], "plain": [], "y": ["x"], "w": [], "z": ["y"], "g": ["x"]}
    assert "zelkor" not in nodes


# Names long enough that the interpreter keeps no single shared copy of them (it does for
# one-character texts), each used by several dependents.
SHARED_NAMES = """name: shop
config:
  region_name: eu
variables:
  bucket_prefix: ${region_name}-b
resources:
  network_main:
    type: t:m:Net
    properties:
      region: ${region_name}
  bucket_one:
    type: t:m:Bucket
    properties:
      name: ${bucket_prefix}1
      network: ${network_main.id}
  bucket_two:
    type: t:m:Bucket
    properties:
      name: ${bucket_prefix}2
      network: ${network_main.id}
      region: ${region_name}
  bucket_three:
    type: t:m:Bucket
    properties:
      name: ${bucket_prefix}3
      network: ${network_main.id}
      after: ${bucket_one.id}
"""


def test_each_name_is_one_object(tmp_path):
    # A name shows up in the nodes, the levels, the source map and the dependency map, there
    # once per dependent: with a thousand resources on a thousand providers, a million times.
    project = make_project(tmp_path / "p", {"Zelkor.yaml": SHARED_NAMES})
    plan = _native.create_execution_plan(project)
    keys = {name: name for name in plan["dependencies"]}
    uses = [node["name"] for node in plan["nodes"]] + [n for level in plan["levels"] for n in level]
    dependents = [n for deps in plan["dependencies"].values() for n in deps]
    uses += dependents + [n for n in plan["source_map"] if n in keys]
    for name in ("region_name", "bucket_prefix", "network_main"):
        assert dependents.count(name) >= 3
    assert all(name is keys[name] for name in uses)


def test_nodes_follow_dependencies(tmp_path):
    project = make_project(tmp_path / "p", {"Zelkor.yaml": (
        "resources:\n  z:\n    type: t:m:T\n    properties:\n      p: ${y}\n"
        "variables:\n  y: ${x}\nconfig:\n  x: 1\n")})
    plan = _native.create_execution_plan(project)
    assert [(n["kind"], n["name"], n["level"]) for n in plan["nodes"]] == [
        ("config", "x", 0), ("variable", "y", 1), ("resource", "z", 2)]
    assert plan["levels"] == [["x", "zelkor"], ["y"], ["z"]]
    assert plan["project_name"] == "unknown"


def test_config_key_shadowed_by_variable_gives_the_config_node(tmp_path):
    project = make_project(tmp_path / "p", {"Zelkor.yaml": (
        "config:\n  region: eu\nvariables:\n  region: ${region}-x\n")})
    plan = _native.create_execution_plan(project)
    assert [(n["kind"], n["name"]) for n in plan["nodes"]] == [("config", "region")]
    assert plan["nodes"][0]["value"] == {"t": "string", "v": "eu"}


def test_warnings_stay_in_the_plan(tmp_path):
    project = make_project(tmp_path / "p", {"Zelkor.yaml": (
        "variables:\n  v:\n    fn::TOJSON: [1]\n")})
    diagnostics = _native.create_execution_plan(project)["diagnostics"]
    assert len(diagnostics) == 1
    assert diagnostics[0]["severity"] == "warning" and diagnostics[0]["is_error"] is False


@pytest.mark.parametrize("files, start", [
    ({}, "Failed to discover project files: "),
    ({"Zelkor.yaml": "name: p\n", "Zelkor.dev.yaml": "a: [\n"}, "Failed to load project: "),
    ({"Zelkor.yaml": "variables:\n  v: ${nope}\n"},
     "DAG validation failed: error: resource or variable 'nope' referenced by variable 'v' in "
     "Zelkor.yaml is not defined; did you mean '"),
    ({"Zelkor.yaml": "variables:\n  v: ${v}\n"},
     "DAG validation failed: error: circular dependency: v (Zelkor.yaml) -> v (Zelkor.yaml)"),
])
def test_errors_raise_value_error(tmp_path, files, start):
    project = make_project(tmp_path / "p", files)
    with pytest.raises(ValueError) as raised:
        _native.create_execution_plan(project)
    assert str(raised.value).startswith(start), str(raised.value)


def test_unreadable_main_file(tmp_path):
    root = tmp_path / "p"
    root.mkdir()
    (root / "Zelkor.yaml").write_bytes(b"name: \xff\n")
    with pytest.raises(ValueError, match="^Failed to read main file: "):
        _native.create_execution_plan(str(root))


FACTS = """name: shop
{% if true %}
variables:
  facts: "{{ zelkor_project }}|{{ zelkor_stack }}|{{ zelkor_organization }}|\\
    {{ zelkor_cwd }}|{{ zelkor_root_directory }}"
{% endif %}
"""
EXTRA = """variables:
  extra: "{{ config.region }}|{{ team }}|{{ readFile('data.txt') }}"
"""


def variable(plan, name):
    return next(n["value"] for n in plan["nodes"] if n["name"] == name)


def test_rendering_only_with_a_context(tmp_path):
    project = make_project(tmp_path / "p", {"Zelkor.yaml": FACTS})
    with pytest.raises(ValueError, match="^Failed to load project: "):
        _native.create_execution_plan(project)

    empty = _native.create_execution_plan(project, {})
    assert variable(empty, "facts") == {"t": "string", "v": f"shop|||{project}|{project}"}

    given = _native.create_execution_plan(project, jinja_context={
        "project_name": "other", "project_dir": str(tmp_path), "stack_name": "dev",
        "organization": "acme", "cwd": "/c", "root_directory": "/r",
        "config.region": "eu", "team": "data"})
    assert variable(given, "facts") == {"t": "string", "v": "shop|dev|acme|/c|/r"}


def test_context_entries_reach_the_templates(tmp_path):
    project = make_project(tmp_path / "p", {"Zelkor.yaml": "name: p\n", "Zelkor.x.yaml": EXTRA,
                                            "data.txt": "from-file"})
    given = _native.create_execution_plan(project, jinja_context={
        "project_dir": str(tmp_path), "config.region": "eu", "team": "data"})
    # readFile reads from the argument's directory, whatever the context says.
    assert variable(given, "extra") == {"t": "string", "v": "eu|data|from-file"}


def test_argument_errors(tmp_path):
    project = make_project(tmp_path / "p", {"Zelkor.yaml": "name: p\n"})
    with pytest.raises(TypeError, match="^'list' object is not an instance of 'dict'") as raised:
        _native.create_execution_plan(project, [])
    assert raised.value.__notes__ == ["while processing 'jinja_context'"]
    with pytest.raises(TypeError, match="^'int' object is not an instance of 'str'") as raised:
        _native.create_execution_plan(project, {"a": 1})
    assert not hasattr(raised.value, "__notes__")
    assert _native.create_execution_plan(project, None)["project_name"] == "p"
