"""Detecting, stripping, validating and rendering Jinja in template texts."""

import os

import pytest

from zelkor_yaml import _native

PACKAGES_VARIABLE = "ZELKOR_YAML_PROVIDER_TEMPLATED_PACKAGES"
UNDEFINED_HINT = "  suggestion: Check variable name. Available context: config.*, zelkor_*, env.*"
PATH_HINT = (
    "  suggestion: Check the file path. Relative paths are resolved from the project directory."
)


@pytest.fixture(autouse=True)
def _no_package_variable(monkeypatch):
    monkeypatch.delenv(PACKAGES_VARIABLE, raising=False)


@pytest.mark.parametrize(
    ("source", "expected"),
    [
        ("a {# c #}", True),
        ("{{ x }}", True),
        ("{% if x %}", True),
        ("{ {", False),
        ("a { b", False),
        ("plain: yaml", False),
    ],
)
def test_has_jinja_blocks(source, expected):
    assert _native.has_jinja_blocks(source) is expected


@pytest.mark.parametrize(
    ("source", "expected"),
    [
        ("{% if x %}\n", "\n"),
        ("", ""),
        ("a: 1\r\n{%- for i in y %}\r\nb: {{ i }}\r\n  {% endfor %}", "a: 1\nb: {{ i }}"),
        ("{% if x %}a: 1{% endif %}\nb: 2\n", "b: 2\n"),
        ("a: {% if x %}1{% endif %}\n", "a: {% if x %}1{% endif %}\n"),
        ("no tags here", "no tags here"),
    ],
)
def test_strip_jinja_blocks(source, expected):
    assert _native.strip_jinja_blocks(source) == expected


def test_validate_jinja_compiles_without_rendering():
    assert _native.validate_jinja("plain: text", "f.yaml") is None
    assert _native.validate_jinja("{{ undefined_name }}", "f.yaml") is None
    assert _native.validate_jinja("a: {{ value | to_yaml }}", "f.yaml") is None
    with pytest.raises(ValueError) as raised:
        _native.validate_jinja("a: 1\n{% if %}", "f.yaml")
    message = str(raised.value)
    assert message.startswith("Jinja syntax error: syntax error")
    assert "suggestion" not in message and "\n" not in message


def test_preprocess_returns_plain_text_unchanged():
    source = "a: 1\nreadFile: x\0y\n"
    assert _native.preprocess_jinja(source, "f.yaml", {}) == source


def test_preprocess_context_split():
    context = {
        "config.region": "eu",
        "config.config.zone": "z1",
        "config.": "empty-name",
        "config.gcp:project": "p1",
        "stack_name": "dev",
        "zelkor_stack": "hidden",
        "team": "data",
        "config": "not-config",
        "project_dir": "/nonexistent",
    }
    source = (
        "r: {{ config.region }}\nz: {{ config.zone }}\ne: {{ config[''] }}\n"
        "p: {{ config.project }}\ns: {{ zelkor_stack }}\nt: {{ team }}\n"
        "o: '{{ zelkor_organization }}'"
    )
    assert _native.preprocess_jinja(source, "f.yaml", context) == (
        "r: eu\nz: z1\ne: empty-name\np: p1\ns: dev\nt: data\no: ''"
    )
    with pytest.raises(ValueError, match="'project_dir' is undefined"):
        _native.preprocess_jinja("{{ project_dir }}", "f.yaml", context)


def test_preprocess_environment_variables(monkeypatch):
    monkeypatch.setenv("JINJA_VAR_Region", "eu-west")
    assert _native.preprocess_jinja("{{ env.region }}", "f.yaml", {}) == "eu-west"


def test_preprocess_context_entries_must_be_str():
    with pytest.raises(TypeError) as raised:
        _native.preprocess_jinja("{{ a }}", "f.yaml", {"a": 1})
    assert str(raised.value) == "'int' object is not an instance of 'str'"
    assert not getattr(raised.value, "__notes__", [])
    with pytest.raises(TypeError) as raised:
        _native.preprocess_jinja("{{ a }}", "f.yaml", [("a", "b")])
    assert raised.value.__notes__ == ["while processing 'context'"]


def test_preprocess_error_long_form():
    with pytest.raises(ValueError) as raised:
        _native.preprocess_jinja("a: 1\nb:\n  - {{ x }}\n", "stack.yaml", {})
    assert str(raised.value) == (
        "Jinja preprocessing error: stack.yaml:3:0: error: undefined value: 'x' is undefined "
        "(in stack.yaml, line 3)\n  3 |   - {{ x }}\n" + UNDEFINED_HINT
    )


def test_preprocess_escapes_by_file_name():
    context = {"v": "<b>"}
    assert _native.preprocess_jinja("{{ v }}", "page.html.j2", context) == "&lt;b&gt;"
    assert _native.preprocess_jinja("{{ v }}", "Zelkor.yaml", context) == "<b>"


@pytest.fixture
def project(tmp_path):
    root = tmp_path / "root"
    project_dir = root / "app"
    (project_dir / "sql").mkdir(parents=True)
    (project_dir / "sql" / "crlf.sql").write_bytes(b"a\r\nb\r\n")
    (project_dir / "sql" / "empty.sql").write_bytes(b"")
    (tmp_path / "outside.sql").write_text("secret\n")
    return {"root": root, "dir": project_dir, "tmp": tmp_path}


def render(source, project, **extra):
    context = {"project_dir": str(project["dir"]), **extra}
    return _native.preprocess_jinja(source, "Zelkor.yaml", context)


def test_read_file_markers(project):
    assert render("q: |\n    {{ readFile('sql/crlf.sql') }}\nz: 1", project) == (
        "q: |\n    a\r\n    b\nz: 1"
    )
    assert render("q: x\n  {{ readFile('sql/empty.sql') }}\nz: 1", project) == "q: x\n\nz: 1"
    assert render("k: {{ readFile('sql/crlf.sql') }} end", project) == "k: a\r\nb end"


@pytest.mark.parametrize(
    ("path", "expected"),
    [
        ("../../outside.sql", "readFile: path '../../outside.sql' escapes project directory"),
        ("/etc/hosts", "readFile: absolute paths are not allowed: '/etc/hosts'"),
        ("link.sql", "readFile: path 'link.sql' escapes project directory"),
        ("sql/crlf.sql\0x", "readFile: failed to resolve 'sql/crlf.sql\0x': path contains a NUL"),
        ("pipe.sql", "readFile: failed to read 'pipe.sql': not a regular file"),
        ("../missing.sql", "readFile: failed to resolve '../missing.sql': No such file"),
    ],
)
def test_read_file_refuses_paths(project, path, expected):
    (project["dir"] / "link.sql").symlink_to(project["tmp"] / "outside.sql")
    os.mkfifo(project["dir"] / "pipe.sql")
    with pytest.raises(ValueError) as raised:
        render("a: {{ readFile(p) }}", project, p=path)
    message = str(raised.value)
    assert message.startswith("Jinja preprocessing error: Zelkor.yaml:1:0: error: ")
    assert expected in message
    assert message.endswith("\n  1 | a: {{ readFile(p) }}\n" + PATH_HINT)


def test_include_looks_in_project_then_root(project):
    (project["root"] / "shared").mkdir()
    (project["root"] / "shared" / "common.yaml").write_text("root {{ zelkor_stack }}")
    (project["root"] / "common.j2").write_text("root common")
    context = {"root_directory": str(project["root"]), "stack_name": "dev"}
    assert render("{% include 'shared/common.yaml' %}", project, **context) == "root dev"
    assert render("{% include '../common.j2' %}", project, **context) == "root common"
    (project["dir"] / "shared").mkdir()
    (project["dir"] / "shared" / "common.yaml").write_text("project")
    assert render("{% include 'shared/common.yaml' %}", project, **context) == "project"


PROVIDER_TEMPLATE = """\
runtime:
  options:
    providerTemplatedPackages: [vexa]
resources:
  job:
    type: vexa:bigquery:Job
    properties:
      name: {{ name }}
      query: |
        SELECT {{ ds }}
        FROM t
      after: {{ missing }}
"""


def test_provider_blocks_stay_unrendered():
    out = _native.preprocess_jinja(PROVIDER_TEMPLATE, "f.yaml", {"name": "n1", "missing": "m"})
    assert "      name: n1\n      query: |\n        SELECT {{ ds }}\n        FROM t\n" in out
    assert out.endswith("after: m")


def test_provider_error_names_the_line_written():
    with pytest.raises(ValueError) as raised:
        _native.preprocess_jinja(PROVIDER_TEMPLATE, "f.yaml", {"name": "n1"})
    assert "f.yaml:12:0: error:" in str(raised.value)
    assert "\n  12 |       after: {{ missing }}\n" in str(raised.value)


def test_provider_package_variable_overrides_the_text(monkeypatch):
    monkeypatch.setenv(PACKAGES_VARIABLE, "  ")
    with pytest.raises(ValueError, match="'ds' is undefined"):
        _native.preprocess_jinja(PROVIDER_TEMPLATE, "f.yaml", {"name": "n", "missing": "m"})


@pytest.mark.parametrize(
    ("source", "expected"),
    [
        ("r:\n  type: vexa:a:B\n  \tq: {{ x }}\n", "line 3: tab in indentation"),
        ("r:\n  type: vexa:a:B\n  q: |2\n   {{ x }}\n", "line 3: the block scalar's indentation"),
        (
            "r:\n  type: vexa:a:B\n  q: |\n    {{ x }}\n{%- if true %} z{% endif %}\n",
            "line 4: a provider-templated block was moved by Jinja whitespace control",
        ),
    ],
)
def test_provider_scope_errors(monkeypatch, source, expected):
    monkeypatch.setenv(PACKAGES_VARIABLE, "vexa")
    with pytest.raises(ValueError) as raised:
        _native.preprocess_jinja(source, "f.yaml", {})
    message = str(raised.value)
    assert expected in message
    assert message.endswith(
        "  suggestion: provider-templated block scalars are left unrendered; move the SQL to a "
        "file and load it with fn::readFile if this cannot be fixed"
    )


@pytest.mark.parametrize(
    ("source", "expected"),
    [
        ("{{ {'b': 1, 'a': 2} | to_json }}", '{"b":1,"a":2}'),
        ("{{ {'b': 1} | tojson(2) }}", '{\n  "b": 1\n}'),
        ("{{ 'abc' | base64_encode }}|{{ 'YWJj' | base64_decode }}", "YWJj|abc"),
        ("{{ 'a\\n\\nb' | indent }}", "a\n\n    b"),
        ("{{ {'k': [1, 'x']} | to_yaml }}", "k:\n- 1\n- x\n"),
        ("{{ {'k': 1}.keys() }} {{ {}.get('x', 5) }}", "['k'] 5"),
    ],
)
def test_filters_and_map_methods(source, expected):
    assert _native.preprocess_jinja(source, "f.yaml", {}) == expected


@pytest.mark.parametrize(
    ("source", "expected", "hint"),
    [
        ("{{ [1] | tojson(indent=-1) }}", "invalid operation", True),
        ("{{ 'YWJ' | base64_decode }}", "base64 decode failed: ", True),
        ("{{ {}.keys(1) }}", "keys takes no arguments", False),
        ("{{ {}.pop() }}", "unknown method", False),
    ],
)
def test_filter_errors(source, expected, hint):
    with pytest.raises(ValueError) as raised:
        _native.preprocess_jinja(source, "f.yaml", {})
    message = str(raised.value)
    assert expected in message
    assert message.endswith("suggestion: Check filter arguments and types") is hint


def test_marker_text_from_context():
    # A protected-block marker that names no kept block is refused; a readFile marker that names
    # no file read in this call is dropped on a line of its own and kept inline.
    with pytest.raises(ValueError) as raised:
        _native.preprocess_jinja("a: 1\n{{ v }}", "f.yaml", {"v": "\0PT:5\0"})
    assert "line 2: internal error \u2014 a provider-scope marker names no region" in str(
        raised.value
    )
    context = {"v": "\0RF:0\0"}
    assert _native.preprocess_jinja("a\n  {{ v }}\nb: {{ v }}", "f.yaml", context) == (
        "a\n\nb: \0RF:0\0"
    )


# The project functions that take a render context. No context (None, or left out) loads the
# files as they are; a context, even an empty one, renders them first.
CONTEXT_FUNCTIONS = {
    "create_execution_plan": lambda project, **context: _native.create_execution_plan(
        project, **context),
    "export_dependency_graph": lambda project, **context: _native.export_dependency_graph(
        project, "dev", **context),
    "export_sql_lineage": lambda project, **context: _native.export_sql_lineage(
        project, "dev", **context),
}


@pytest.mark.parametrize("function", sorted(CONTEXT_FUNCTIONS))
def test_no_context_is_not_an_empty_context(tmp_path, function):
    call = CONTEXT_FUNCTIONS[function]
    # Valid YAML only once its block lines are rendered away.
    (tmp_path / "Zelkor.yaml").write_text(
        "name: app\n{% if true %}\nresources:\n  sales:\n    type: gcp:bigquery:Table\n"
        "    properties: {project: p, datasetId: d, tableId: sales}\n{% endif %}\n")
    project = str(tmp_path)
    for no_context in ({}, {"jinja_context": None}):
        with pytest.raises(ValueError, match="failed to parse YAML"):
            call(project, **no_context)
    assert "sales" in repr(call(project, jinja_context={}))
