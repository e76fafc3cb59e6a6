"""The module definition and the argument rules every function shares."""

import inspect
import os
import subprocess
import sys

import pytest

from zelkor_yaml import _native

# Registration order; a function appears once its body is built.
ALL_FUNCTIONS = [
    "parse_template",
    "load_project",
    "discover_project_files",
    "has_jinja_blocks",
    "strip_jinja_blocks",
    "validate_jinja",
    "preprocess_jinja",
    "evaluate_builtin",
    "evaluate_str_invoke",
    "index_checkpoint",
    "index_checkpoints",
    "create_execution_plan",
    "export_dependency_graph",
    "export_sql_lineage",
    "validate_and_classify",
    "type_check_project",
    "complete_properties",
    "get_resource_schema",
]

SIGNATURES = {
    "parse_template": "(source)",
    "load_project": "(dir)",
    "discover_project_files": "(dir)",
    "has_jinja_blocks": "(source)",
    "strip_jinja_blocks": "(source)",
    "validate_jinja": "(source, filename)",
    "preprocess_jinja": "(source, filename, context)",
    "evaluate_builtin": "(name, args)",
    "evaluate_str_invoke": "(token, args)",
    "index_checkpoint": "(data, targets=None)",
    "index_checkpoints": "(docs, targets=None, parallel=0)",
    "create_execution_plan": "(project_dir, jinja_context=None)",
    "export_dependency_graph": (
        "(project_dir, stack, organization='', jinja_context=None, schema_dir=None)"
    ),
    "export_sql_lineage": (
        "(project_dir, stack, organization='', jinja_context=None, schema_dir=None, "
        "default_bq_project=None)"
    ),
    "validate_and_classify": "(project_dir)",
    "type_check_project": "(project_dir, schema_dir=None)",
    "complete_properties": "(resource_type, schema_dir=None)",
    "get_resource_schema": "(resource_type, schema_dir=None)",
}


def native(name):
    function = getattr(_native, name, None)
    if function is None:
        pytest.skip(f"{name} is not built yet")
    return function


def test_module_definition():
    assert _native.__name__ == "zelkor_yaml._native"
    assert _native.__doc__ == "The native Python module."
    registered = [name for name in ALL_FUNCTIONS if hasattr(_native, name)]
    assert _native.__all__ == registered
    assert registered, "no function is registered"
    for name in registered:
        function = getattr(_native, name)
        assert function.__module__ == "zelkor_yaml._native"
        assert function.__name__ == name
    public = {name for name in dir(_native) if not name.startswith("_")}
    assert public == set(registered)


@pytest.mark.parametrize("name", ALL_FUNCTIONS)
def test_signature(name):
    function = native(name)
    assert str(inspect.signature(function)) == SIGNATURES[name]
    doc_lines = function.__doc__.splitlines()
    assert doc_lines[0].strip(), "docstring has no description"


def raises_with(callable_, exception, text, note=None):
    with pytest.raises(exception) as caught:
        callable_()
    assert str(caught.value) == text
    notes = getattr(caught.value, "__notes__", [])
    assert notes == ([note] if note else [])
    return caught.value


@pytest.mark.parametrize(
    "function, call, text",
    [
        ("load_project", lambda f: f(), "load_project() missing 1 required positional argument: 'dir'"),
        ("parse_template", lambda f: f("a", "b"),
         "parse_template() takes 1 positional arguments but 2 were given"),
        ("validate_jinja", lambda f: f("a", "b", "c"),
         "validate_jinja() takes 2 positional arguments but 3 were given"),
        ("index_checkpoint", lambda f: f(b"", None, None),
         "index_checkpoint() takes from 1 to 2 positional arguments but 3 were given"),
        ("preprocess_jinja", lambda f: f(),
         "preprocess_jinja() missing 3 required positional arguments: 'source', 'filename', and 'context'"),
        ("validate_jinja", lambda f: f(),
         "validate_jinja() missing 2 required positional arguments: 'source' and 'filename'"),
        ("preprocess_jinja", lambda f: f(source="", filename="", context={}, extra=1),
         "preprocess_jinja() got an unexpected keyword argument 'extra'"),
        ("preprocess_jinja", lambda f: f("", source="", filename="", context={}),
         "preprocess_jinja() got multiple values for argument 'source'"),
    ],
)
def test_binding_errors(function, call, text):
    f = native(function)
    raises_with(lambda: call(f), TypeError, text)


@pytest.mark.parametrize(
    "function, call, exception, text, note",
    [
        ("parse_template", lambda f: f(source=1), TypeError,
         "'int' object is not an instance of 'str'", "while processing 'source'"),
        ("parse_template", lambda f: f(None), TypeError,
         "'None' is not an instance of 'str'", "while processing 'source'"),
        ("index_checkpoints", lambda f: f("abc"), TypeError,
         "Can't extract `str` to `Vec`", "while processing 'docs'"),
        ("index_checkpoints", lambda f: f({b"a"}), TypeError,
         "'set' object is not an instance of 'Sequence'", "while processing 'docs'"),
        ("index_checkpoints", lambda f: f([b"{}", "x"]), TypeError,
         "'str' object is not an instance of 'bytes'", "while processing 'docs'"),
        ("index_checkpoints", lambda f: f([], ["a", 5]), TypeError,
         "'int' object is not an instance of 'str'", "while processing 'targets'"),
        ("index_checkpoint", lambda f: f(bytearray(b"{}")), TypeError,
         "'bytearray' object is not an instance of 'bytes'", "while processing 'data'"),
        ("create_execution_plan", lambda f: f("/nonexistent", []), TypeError,
         "'list' object is not an instance of 'dict'", "while processing 'jinja_context'"),
        ("complete_properties", lambda f: f("a:b:C", 5), TypeError,
         "'int' object is not an instance of 'str'", "while processing 'schema_dir'"),
    ],
)
def test_conversion_refusals(function, call, exception, text, note):
    raises_with(lambda: call(native(function)), exception, text, note)


# What None does for each parameter name: refused with the expected type's name, or taken as
# absent (the parameters where "None or absent means none").
NONE_REFUSED_AS = {
    "source": "str", "filename": "str", "name": "str", "token": "str", "dir": "str",
    "project_dir": "str", "resource_type": "str", "stack": "str", "organization": "str",
    "data": "bytes", "context": "dict", "docs": "Sequence",
}
NONE_MEANS_ABSENT = {"targets", "jinja_context", "schema_dir", "default_bq_project"}
# `parallel` refuses None through the interpreter's own integer conversion (test below) and
# `args` hands None to the body, which decides.
NONE_ELSEWHERE = {"parallel", "args"}


def parameters_of(name):
    return [part.split("=")[0].strip() for part in SIGNATURES[name].strip("()").split(",")]


NONE_CASES = [
    (function, parameter)
    for function in ALL_FUNCTIONS
    for parameter in parameters_of(function)
    if parameter not in NONE_ELSEWHERE
]


# A deployment of two resources: without a filter both are entries, with an empty one none.
CHECKPOINT = (b'{"version":3,"deployment":{"resources":['
              b'{"urn":"urn:a","id":"a"},{"urn":"urn:b","id":"b"}]}}')

# A BigQuery view whose project comes from the configuration unless a default is given.
NONE_PROJECT = """name: app
config:
  gcp:project: cfgproj
resources:
  b:
    type: gcp:bigquery:Table
    properties:
      datasetId: ds
      tableId: t
      view: {query: "SELECT a FROM ds.src"}
"""


@pytest.fixture(scope="module")
def valid_arguments(tmp_path_factory):
    project = tmp_path_factory.mktemp("none_project")
    (project / "Zelkor.yaml").write_text(NONE_PROJECT)
    return {
        "source": "name: app\n", "filename": "f.yaml", "name": "join", "token": "str:a:B",
        "dir": str(project), "project_dir": str(project), "resource_type": "gcp:bigquery:Table",
        "stack": "dev", "organization": "acme", "data": CHECKPOINT, "context": {},
        "docs": [CHECKPOINT], "args": [",", ["a"]], "parallel": 0,
    }


# Where an empty value reads otherwise than an absent one, so that None taken as the empty
# value instead of as absent would show: no filter against a filter of nothing, no default
# project against an empty one, no store against one at an empty path.
EMPTY_READS_OTHERWISE = [
    ("index_checkpoint", "targets", []),
    ("index_checkpoints", "targets", []),
    ("export_sql_lineage", "default_bq_project", ""),
    ("complete_properties", "schema_dir", ""),
    ("get_resource_schema", "schema_dir", ""),
]


def outcome(call):
    try:
        return ("result", call())
    except Exception as error:  # noqa: BLE001 - the outcome is compared, whatever it is
        return (type(error), str(error), getattr(error, "__notes__", []))


def test_every_parameter_is_classified_for_none():
    for function in ALL_FUNCTIONS:
        for parameter in parameters_of(function):
            assert parameter in NONE_REFUSED_AS.keys() | NONE_MEANS_ABSENT | NONE_ELSEWHERE


@pytest.mark.parametrize("function, parameter, empty", EMPTY_READS_OTHERWISE)
def test_none_is_absent_and_not_empty(function, parameter, empty, valid_arguments):
    f = native(function)
    arguments = {name: valid_arguments[name] for name in parameters_of(function)
                 if name not in NONE_MEANS_ABSENT}
    absent = outcome(lambda: f(**arguments))
    assert outcome(lambda: f(**arguments, **{parameter: empty})) != absent
    assert outcome(lambda: f(**arguments, **{parameter: None})) == absent


@pytest.mark.parametrize("function, parameter", NONE_CASES)
def test_none_is_refused_unless_it_means_absent(function, parameter, valid_arguments):
    f = native(function)
    names = parameters_of(function)
    arguments = {name: valid_arguments[name] for name in names if name not in NONE_MEANS_ABSENT}
    with_none = dict(arguments, **{parameter: None})
    if parameter in NONE_MEANS_ABSENT:
        assert outcome(lambda: f(**with_none)) == outcome(lambda: f(**arguments))
    else:
        expected = NONE_REFUSED_AS[parameter]
        raises_with(lambda: f(**with_none), TypeError,
                    f"'None' is not an instance of '{expected}'",
                    f"while processing '{parameter}'")


def test_none_as_any_argument_reaches_the_body():
    with pytest.raises(ValueError, match="^evaluate_str_invoke expects a dict of arguments$"):
        native("evaluate_str_invoke")("str:index:Index", None)


def test_lone_surrogate_is_unicode_encode_error():
    f = native("parse_template")
    with pytest.raises(UnicodeEncodeError) as caught:
        f("\ud800")
    assert caught.value.__notes__ == ["while processing 'source'"]


@pytest.mark.parametrize(
    "parallel, exception",
    [(-1, OverflowError), (2**64, OverflowError), (2.0, TypeError), ("2", TypeError),
     (None, TypeError)],
)
def test_parallel_refusals(parallel, exception):
    f = native("index_checkpoints")
    with pytest.raises(exception) as caught:
        f([], None, parallel)
    assert caught.value.__notes__ == ["while processing 'parallel'"]


def test_accepted_argument_forms():
    f = native("index_checkpoints")

    class Index:
        def __index__(self):
            return 2

    assert f((), None, True) == []
    assert f([], parallel=Index()) == []
    assert f(tuple(), targets=("a",)) == []


def test_text_subclass_is_accepted():
    class Text(str):
        pass

    result = native("parse_template")(Text("name: x\n"))
    assert result["name"] == "x"


def test_sequence_length_only_sizes_the_result():
    # A __len__ that overstates the length must neither fail the call nor reserve for it.
    class Overstated:
        def __len__(self):
            return 2**62

        def __getitem__(self, index):
            if index >= 1:
                raise IndexError(index)
            return "a"

        def __iter__(self):
            return iter(["a"])

    assert native("index_checkpoints")([], Overstated()) == []


def test_package_imports_from_the_checkout_root():
    # The host package's sources live apart from the checkout root, so running from there must
    # still find the installed package with its built module.
    checkout = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    result = subprocess.run(
        [sys.executable, "-c", "import zelkor_yaml; print(len(zelkor_yaml.__all__))"],
        cwd=checkout,
        capture_output=True,
        text=True,
    )
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == "18"
