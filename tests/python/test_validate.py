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


# The most cycles one graph reports; the rest are counted in one closing diagnostic.
MAX_REPORTED_CYCLES = 1000


def self_referring_variables(count):
    # Names of equal length, so the walk meets them in the order they are written.
    return "variables:\n" + "".join(f"  x{10000 + i}: ${{x{10000 + i}}}\n" for i in range(count))


def default_providers(count):
    return "resources:\n" + "".join(
        f"  p{i}:\n    type: t:m:T\n    defaultProvider: true\n" for i in range(count)
    )


def closing(message):
    return {
        "category": "circular_dep",
        "message": message,
        "detail": "",
        "suggestions": [],
        "bad_ref": None,
        "best_match": None,
        "cycle_path": [],
    }


@pytest.mark.parametrize("count", [MAX_REPORTED_CYCLES, MAX_REPORTED_CYCLES + 1])
def test_cycle_reports_are_bounded_in_count(tmp_path, count):
    project = make_project(tmp_path / "p", {"Zelkor.yaml": self_referring_variables(count)})
    result = _native.validate_and_classify(project)
    cycles = result[:MAX_REPORTED_CYCLES]
    assert [d["cycle_path"] for d in cycles] == [
        [f"x{10000 + i}", f"x{10000 + i}"] for i in range(MAX_REPORTED_CYCLES)
    ]
    assert {d["category"] for d in cycles} == {"circular_dep"}
    if count == MAX_REPORTED_CYCLES:
        assert len(result) == MAX_REPORTED_CYCLES
    else:
        assert result[MAX_REPORTED_CYCLES:] == [
            closing("1 more circular dependency cycle is not reported")
        ]


def test_mutually_dependent_default_providers(tmp_path):
    # Two still give their one cycle; a thousand close half a million cycles, of which the
    # first thousand are reported.
    two = make_project(tmp_path / "two", {"Zelkor.yaml": default_providers(2)})
    [cycle] = _native.validate_and_classify(two)
    assert cycle["message"] == "circular dependency: p0 -> p1 -> p0"
    assert cycle["cycle_path"] == ["p0", "p1", "p0"]

    many = make_project(tmp_path / "many", {"Zelkor.yaml": default_providers(1000)})
    result = _native.validate_and_classify(many)
    assert len(result) == MAX_REPORTED_CYCLES + 1
    assert result[0]["cycle_path"] == ["p0", "p1", "p0"]
    assert result[-1] == closing("498500 more circular dependency cycles are not reported")
    with pytest.raises(ValueError) as raised:
        _native.create_execution_plan(many)
    text = str(raised.value)
    assert text.startswith(
        "DAG validation failed: error: circular dependency: p0 (Zelkor.yaml) -> p1 (Zelkor.yaml)"
        " -> p0 (Zelkor.yaml)\n"
    )
    assert text.endswith("\nerror: 498500 more circular dependency cycles are not reported\n")
    assert text.count("\n") == MAX_REPORTED_CYCLES + 1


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
