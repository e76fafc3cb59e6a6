"""validate_and_classify: a project's load and evaluation-graph problems as classified dicts."""

import pytest

from zelkor_yaml import _native

KEYS = ["category", "message", "detail", "suggestions", "bad_ref", "best_match", "cycle_path"]


def make_project(root, files):
    root.mkdir(exist_ok=True)
    for name, text in files.items():
        (root / name).write_text(text)
    return str(root)


def test_clean_project_has_no_diagnostics(tmp_path):
    project = make_project(
        tmp_path / "p",
        {
            "Zelkor.yaml": "name: app\nconfig:\n  region: {type: string}\n"
            "variables:\n  region: ${region}\n  zone: ${region}-a\n",
            "Zelkor.dev.yaml": "resources:\n  web:\n    type: t:m:T\n"
            "    properties: {zone: '${zone}', stack: '${zelkor.stack}'}\n",
        },
    )
    assert _native.validate_and_classify(project) == []
    assert _native.validate_and_classify(project_dir=project) == []


def test_missing_main_file_is_a_diagnostic_not_an_exception(tmp_path):
    result = _native.validate_and_classify(str(tmp_path))
    assert len(result) == 1
    assert list(result[0]) == KEYS
    assert result[0]["message"].startswith("no Zelkor.yaml found in ")
    assert result[0]["cycle_path"] is None


def test_undefined_reference_names_no_file(tmp_path):
    project = make_project(
        tmp_path / "p",
        {
            "Zelkor.yaml": "resources:\n  bucket: {type: t:m:T}\n",
            "Zelkor.dev.yaml": "resources:\n  web:\n    type: t:m:T\n"
            "    options: {dependsOn: ['${buckt}']}\n",
        },
    )
    assert _native.validate_and_classify(project) == [
        {
            "category": "invalid_reference",
            "message": "resource or variable 'buckt' referenced by resource 'web' is not defined; "
            "did you mean 'bucket'?",
            "detail": "",
            "suggestions": ["bucket"],
            "bad_ref": "buckt",
            "best_match": "bucket",
            "cycle_path": None,
        }
    ]


@pytest.mark.parametrize(
    "main, category, message, cycle_path",
    [
        (
            "variables:\n  a: ${b}\n  b: ${a}\n",
            "circular_dep",
            "circular dependency: a -> b -> a",
            ["a", "b", "a"],
        ),
        ("variables:\n  zelkor: 1\n", "reserved_name", '"zelkor" is a reserved name', None),
        (
            "variables:\n  web: 1\nresources:\n  web: {type: t:m:T}\n",
            "duplicate_name",
            'duplicate node name "web": already defined as variable',
            None,
        ),
    ],
)
def test_graph_problems_are_classified(tmp_path, main, category, message, cycle_path):
    project = make_project(tmp_path / "p", {"Zelkor.yaml": main})
    [entry] = _native.validate_and_classify(project)
    assert entry == {
        "category": category,
        "message": message,
        "detail": "",
        "suggestions": [],
        "bad_ref": None,
        "best_match": None,
        "cycle_path": cycle_path,
    }


def test_load_diagnostics_come_before_graph_diagnostics(tmp_path):
    # A merge error leaves the merged template in place, so the graph is still checked.
    project = make_project(
        tmp_path / "p",
        {
            "Zelkor.yaml": "variables:\n  x: ${y}\n",
            "Zelkor.dev.yaml": "variables:\n  x: 2\n",
        },
    )
    result = _native.validate_and_classify(project)
    assert [(d["category"], d["message"]) for d in result] == [
        ("duplicate_name", "variable 'x' defined in both Zelkor.yaml and Zelkor.dev.yaml"),
        (
            "invalid_reference",
            "resource or variable 'y' referenced by variable 'x' is not defined; "
            "did you mean 'x'?",
        ),
    ]


def test_failed_load_leaves_an_empty_graph(tmp_path):
    # The broken further file empties the merged template, so the main file's undefined
    # reference is not reported: only the parse error is.
    project = make_project(
        tmp_path / "p",
        {"Zelkor.yaml": "variables:\n  x: ${y}\n", "Zelkor.dev.yaml": "resources: [\n"},
    )
    result = _native.validate_and_classify(project)
    assert len(result) == 1
    assert result[0]["message"].startswith("failed to parse YAML: ")


def test_argument_type_is_checked():
    with pytest.raises(TypeError, match="'int' object is not an instance of 'str'"):
        _native.validate_and_classify(1)
