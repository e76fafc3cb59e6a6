"""Project discovery, loading and merging through load_project and discover_project_files."""

import os

import pytest

from zelkor_yaml import _native

RESOURCE = "    type: t:m:T\n"


def make_project(root, files):
    """Writes {name: text} into root and returns the directory as a str."""
    root.mkdir(exist_ok=True)
    for name, text in files.items():
        path = os.path.join(os.fsencode(root), os.fsencode(name) if isinstance(name, str) else name)
        with open(path, "wb") as handle:
            handle.write(text.encode() if isinstance(text, str) else text)
    return str(root)


def messages(result):
    return [d["message"] for d in result["diagnostics"]]


def test_discovery_rules(tmp_path):
    outside = tmp_path / "elsewhere.yaml"
    outside.write_text("x: 1\n")
    project = make_project(
        tmp_path / "p",
        {
            name: ""
            for name in [
                "Zelkor.yaml",
                "Zelkor.yml",
                "Zelkor.prod.yaml",
                "Zelkor.b.yml",
                "Zelkor.a.yaml",
                "Zelkor..yaml",
                "zelkor.dev.yaml",
                "Zelkor.yaml.bak",
                "Zelkor.dev.YAML",
            ]
        },
    )
    make_project(tmp_path / "p", {b"Zelkor.\xff.yaml": ""})
    os.mkdir(os.path.join(project, "Zelkor.dir.yaml"))
    os.symlink(outside, os.path.join(project, "Zelkor.link.yaml"))

    found = _native.discover_project_files(project)
    assert list(found) == ["main_file", "additional_files", "file_count"]
    assert found["main_file"] == project + "/Zelkor.yaml"
    assert found["additional_files"] == [
        project + "/" + name
        for name in ["Zelkor.a.yaml", "Zelkor.b.yml", "Zelkor.link.yaml", "Zelkor.prod.yaml"]
    ] + [project + "/Zelkor.\ufffd.yaml"]
    assert found["file_count"] == 6
    assert _native.load_project(project)["file_count"] == 6


def test_only_the_main_file(tmp_path):
    project = make_project(tmp_path / "p", {"Zelkor.yml": "name: x\n"})
    assert _native.discover_project_files(project) == {
        "main_file": project + "/Zelkor.yml",
        "additional_files": [],
        "file_count": 1,
    }


@pytest.mark.parametrize("function", [_native.load_project, _native.discover_project_files])
def test_directory_without_main_file(tmp_path, function):
    with pytest.raises(ValueError) as raised:
        function(str(tmp_path))
    assert str(raised.value) == f"Failed to discover project files: no Zelkor.yaml found in {tmp_path}"
    with pytest.raises(ValueError, match="^Failed to discover project files: no Zelkor.yaml"):
        function(str(tmp_path) + "\0/x")


def test_merge_summary_and_source_map(tmp_path):
    project = make_project(
        tmp_path / "p",
        {
            "Zelkor.yaml": "name: app\nconfig:\n  region: eu\n"
            "resources:\n  bucket:\n" + RESOURCE + "variables:\n  v: 1\noutputs:\n  url: x\n",
            "Zelkor.a.yaml": "resources:\n  web:\n" + RESOURCE + "  bucket:\n" + RESOURCE
            + "components:\n  comp: {}\n",
            "Zelkor.b.yaml": "name: other\nvariables:\n  web: 2\noutputs:\n  o: 1\n",
            "Zelkor.dev.yaml": "config:\n  zelkor:stack: dev\n",
        },
    )
    result = _native.load_project(project)
    assert list(result) == [
        "resource_count",
        "variable_count",
        "output_count",
        "component_count",
        "resource_names",
        "source_map",
        "diagnostics",
        "has_errors",
        "file_count",
    ]
    assert (result["resource_count"], result["variable_count"]) == (2, 1)
    assert (result["output_count"], result["component_count"]) == (2, 1)
    assert result["resource_names"] == ["bucket", "web"]
    # Resources only, in resource order; the settings file is skipped without a word.
    assert list(result["source_map"].items()) == [
        ("bucket", "Zelkor.yaml"),
        ("web", "Zelkor.a.yaml"),
    ]
    assert result["diagnostics"] == [
        {
            "message": "resource 'bucket' defined in both Zelkor.yaml and Zelkor.a.yaml",
            "detail": "",
            "is_error": True,
            "severity": "error",
        },
        {
            "message": "'name' is only allowed in Zelkor.yaml, found in Zelkor.b.yaml",
            "detail": "",
            "is_error": True,
            "severity": "error",
        },
        {
            "message": "variable 'web' defined in both Zelkor.a.yaml and Zelkor.b.yaml",
            "detail": "",
            "is_error": True,
            "severity": "error",
        },
    ]
    assert result["has_errors"] is True
    assert result["file_count"] == 4


def test_file_errors_empty_the_project_but_every_file_is_reported(tmp_path):
    project = make_project(
        tmp_path / "p",
        {
            "Zelkor.yaml": "resources:\n  a:\n" + RESOURCE,
            "Zelkor.a.yaml": "resources: [1]\n",
            "Zelkor.b.yaml": b"outputs:\n  o: \xff\n",
            "Zelkor.c.yaml": "variables: 3\n",
        },
    )
    result = _native.load_project(project)
    assert messages(result) == [
        "resources must be an object",
        f"Zelkor.b.yaml: failed to read {project}/Zelkor.b.yaml: stream did not contain valid UTF-8",
        "variables must be an object",
    ]
    assert result["resource_count"] == 0
    assert result["resource_names"] == []
    assert result["source_map"] == {}
    assert result["has_errors"] is True
    assert result["file_count"] == 4


def test_unreadable_main_files(tmp_path):
    # A directory named like the main file is taken, then fails at reading.
    project = make_project(tmp_path / "p", {})
    os.mkdir(os.path.join(project, "Zelkor.yaml"))
    result = _native.load_project(project)
    assert messages(result) == [
        f"failed to read {project}/Zelkor.yaml: Is a directory (os error 21)"
    ]
    assert result["file_count"] == 1

    # A FIFO is refused at once rather than waited on.
    fifo_project = make_project(tmp_path / "q", {})
    os.mkfifo(os.path.join(fifo_project, "Zelkor.yaml"))
    assert messages(_native.load_project(fifo_project)) == [
        f"failed to read {fifo_project}/Zelkor.yaml: not a regular file"
    ]


def test_jinja_is_not_rendered(tmp_path):
    project = make_project(
        tmp_path / "p",
        {"Zelkor.yaml": "{% if x %}\nresources: {}\n{% endif %}\n"},
    )
    result = _native.load_project(project)
    assert result["has_errors"] is True
    assert messages(result)[0].startswith("failed to parse YAML: ")


def test_file_name_that_is_not_utf8_shows_as_the_main_file_name(tmp_path):
    # The name cannot be shown as text, so messages and source maps give it the main file's
    # name; a path in a message is still decoded with replacement characters.
    odd = b"Zelkor.\xff.yaml"
    project = make_project(
        tmp_path / "p",
        {"Zelkor.yaml": "name: app\nresources:\n  a:\n" + RESOURCE,
         odd: "resources:\n  b:\n" + RESOURCE},
    )
    assert _native.load_project(project)["source_map"] == {"a": "Zelkor.yaml", "b": "Zelkor.yaml"}
    assert _native.create_execution_plan(project)["source_map"] == {
        "a": "Zelkor.yaml", "b": "Zelkor.yaml"}
    graph = _native.export_dependency_graph(project, "dev")
    files = {node["logical_name"]: node.get("source_file") for node in graph["nodes"]}
    assert (files["a"], files["b"]) == ("Zelkor.yaml", "Zelkor.yaml")

    make_project(tmp_path / "p", {odd: "resources:\n  a:\n" + RESOURCE})
    assert messages(_native.load_project(project)) == [
        "resource 'a' defined in both Zelkor.yaml and Zelkor.yaml"]
    make_project(tmp_path / "p", {odd: b"name: \xff\n"})
    assert messages(_native.load_project(project)) == [
        f"Zelkor.yaml: failed to read {project}/Zelkor.\ufffd.yaml: "
        "stream did not contain valid UTF-8"]
