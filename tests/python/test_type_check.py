"""type_check_project: a project's resources and invokes against a schema store."""

import json

import pytest

from zelkor_yaml import _native

KEYS = ["category", "message", "detail", "suggestions", "bad_ref", "best_match", "cycle_path"]


def prop(type_="String", **extra):
    return {"type_": type_, "secret": False, "required": False, **extra}


STORE = {
    "packages": {
        "gcp": {
            "name": "gcp",
            "version": "1",
            "resources": {
                "gcp:storage/bucket:Bucket": {
                    "properties": ["name", "url"],
                    "input_properties": ["name", "location", "size"],
                    "output_properties": ["url"],
                    "secret_properties": [],
                    "secret_input_properties": [],
                    "aliases": [],
                    "property_types": {"name": prop(), "url": prop()},
                    "is_component": False,
                    "required_inputs": ["location"],
                    "input_property_types": {
                        "name": prop(),
                        "location": prop(),
                        "size": prop("Number"),
                    },
                }
            },
            "functions": {
                "gcp:index:getProject": {
                    "inputs": {"project": prop()},
                    "required_inputs": ["project"],
                    "outputs": {"id": prop(), "number": prop("Integer")},
                }
            },
        }
    }
}


def make_project(root, files, store=STORE):
    root.mkdir(exist_ok=True)
    for name, text in files.items():
        (root / name).write_text(text)
    store_path = root.parent / "store.json"
    store_path.write_text(json.dumps(store))
    return str(root), str(store_path)


def test_findings_are_classified_in_order(tmp_path):
    project, store = make_project(
        tmp_path / "p",
        {
            "Zelkor.yaml": "name: app\n",
            "Zelkor.storage.yaml": """
resources:
  data:
    type: gcp:storage:Bucket
    properties:
      nmae: x
      size: ${data.name}
      url: fine
variables:
  project:
    fn::invoke:
      function: gcp:getProject
      arguments: {projct: p}
      return: nmber
outputs:
  id: {fn::invoke: {function: gcp:getProject}}
""",
        },
    )
    result = _native.type_check_project(project, store)
    assert all(list(entry) == KEYS for entry in result)
    assert [(e["category"], e["message"], e["detail"]) for e in result] == [
        (
            "unknown_property",
            "unknown property 'nmae' on resource 'data' (in Zelkor.storage.yaml)",
            "did you mean 'name'?",
        ),
        (
            "type_mismatch",
            "type mismatch for property 'size' on resource 'data' (in Zelkor.storage.yaml)",
            "expected number, got string",
        ),
        (
            "missing_required",
            "missing required property 'location' on resource 'data' (in Zelkor.storage.yaml)",
            "resource type 'gcp:storage:Bucket' requires property 'location'",
        ),
        (
            "unknown",
            "unknown argument 'projct' for invoke 'gcp:getProject'",
            "did you mean 'project'?",
        ),
        (
            "missing_required",
            "missing required argument 'project' for invoke 'gcp:getProject'",
            "function 'gcp:getProject' requires argument 'project'",
        ),
        (
            "unknown",
            "unknown return property 'nmber' for invoke 'gcp:getProject'",
            "did you mean 'number'?",
        ),
        (
            "missing_required",
            "invoke 'gcp:getProject' missing required arguments",
            "required: project",
        ),
    ]
    # Suggestions reach the caller only inside the detail text.
    assert all(entry["suggestions"] == [] for entry in result)


def test_load_errors_are_returned_with_or_without_a_store(tmp_path):
    project, store = make_project(tmp_path / "p", {"Zelkor.yaml": "resources: [unclosed\n"})
    with_store = _native.type_check_project(project, store)
    assert with_store == _native.type_check_project(project)
    assert len(with_store) == 1
    assert with_store[0]["message"].startswith("failed to parse YAML: ")


def test_nothing_is_checked_without_a_loadable_store(tmp_path):
    files = {"Zelkor.yaml": "name: app\nresources:\n  d:\n    type: gcp:storage:Bucket\n"}
    project, store = make_project(tmp_path / "p", files)
    assert _native.type_check_project(project) == []
    assert _native.type_check_project(project, None) == []
    assert _native.type_check_project(project, str(tmp_path / "missing.json")) == []
    (tmp_path / "broken.json").write_text("{")
    broken = str(tmp_path / "broken.json")
    assert _native.type_check_project(project_dir=project, schema_dir=broken) == []
    assert len(_native.type_check_project(project, store)) == 1  # location is missing


def test_missing_project_directory_is_a_diagnostic(tmp_path):
    result = _native.type_check_project(str(tmp_path / "nowhere"))
    assert len(result) == 1
    assert result[0]["message"].startswith("no Zelkor.yaml found in ")


def test_argument_types_are_checked(tmp_path):
    with pytest.raises(TypeError):
        _native.type_check_project(None)
    with pytest.raises(TypeError):
        _native.type_check_project(str(tmp_path), 3)
