"""parse_template: one template text to its summary, with every diagnostic in order."""

import pytest

from zelkor_yaml import _native

parse_template = _native.parse_template

SUMMARY_KEYS = [
    "name",
    "description",
    "resource_count",
    "variable_count",
    "output_count",
    "config_count",
    "component_count",
    "resource_names",
    "variable_names",
    "output_names",
    "diagnostics",
    "has_errors",
]

CAMEL_CASE_DETAIL = (
    "A future version of Zelkor YAML will enforce camelCase fields. See "
    "https://issues.zelkor.example/zelkor-yaml/camel-case-fields for details."
)


def error(message, detail=""):
    return {"message": message, "detail": detail, "is_error": True, "severity": "error"}


def warning(message, detail=""):
    return {"message": message, "detail": detail, "is_error": False, "severity": "warning"}


def diagnostics_of(source):
    return parse_template(source)["diagnostics"]


def variable(value_yaml):
    """A template whose one variable holds the given flow-style YAML value."""
    return "variables:\n  v: " + value_yaml + "\n"


def test_summary_of_a_template():
    result = parse_template(
        "name: proj\n"
        "description: about\n"
        "config: {c1: 1, c2: {type: string}}\n"
        "variables: {b: 1, a: 2}\n"
        "resources:\n"
        "  z: {type: t:m:Z}\n"
        "  broken: 5\n"
        "  a: {type: t:m:A}\n"
        "outputs: {o: '${z.id}'}\n"
        "components: {c: {}}\n"
    )
    assert list(result) == SUMMARY_KEYS
    assert result == {
        "name": "proj",
        "description": "about",
        "resource_count": 3,
        "variable_count": 2,
        "output_count": 1,
        "config_count": 2,
        "component_count": 1,
        "resource_names": ["z", "broken", "a"],
        "variable_names": ["b", "a"],
        "output_names": ["o"],
        "diagnostics": [error("resource must be an object")],
        "has_errors": True,
    }
    assert list(result["diagnostics"][0]) == ["message", "detail", "is_error", "severity"]


@pytest.mark.parametrize("source", ["", "# only a comment\n", "- a\n- b\n", "~\n"])
def test_text_that_is_not_a_mapping(source):
    result = parse_template(source)
    assert result == {
        "name": None,
        "description": None,
        "resource_count": 0,
        "variable_count": 0,
        "output_count": 0,
        "config_count": 0,
        "component_count": 0,
        "resource_names": [],
        "variable_names": [],
        "output_names": [],
        "diagnostics": [error("expected a YAML mapping at the top level")],
        "has_errors": True,
    }


@pytest.mark.parametrize(
    "source, message",
    [
        (
            "a: [1, 2\n",
            "failed to parse YAML: did not find expected ',' or ']' at line 2 column 1, "
            "while parsing a flow sequence at line 1 column 4",
        ),
        ("a: 1\nb: 2\na: 3\n", 'failed to parse YAML: duplicate entry with key "a" at line 3 column 1'),
        ("a: *missing\n", "failed to parse YAML: unknown anchor at line 1 column 4"),
        (
            "a: 1\n---\nb: 2\n",
            "failed to parse YAML: deserializing from YAML containing more than one document "
            "is not supported",
        ),
        ("a: ! x\n", "failed to parse YAML: empty YAML tag is not allowed at line 1 column 4"),
        ("a: 1\nb: \x01\n", "failed to parse YAML: control characters are not allowed at line 2 column 4"),
    ],
)
def test_yaml_failures_give_only_the_parse_error(source, message):
    assert diagnostics_of(source) == [error(message)]


def test_warnings_alone_do_not_make_errors():
    result = parse_template("starlark: {functions: {}, extra: 1}\n")
    assert result["diagnostics"] == [warning("unknown key 'extra' in starlark: block")]
    assert result["has_errors"] is False


def test_later_section_replaces_earlier_and_diagnostics_of_both_remain():
    result = parse_template(
        "Resources:\n  a: 1\n  b: {type: t}\nresources:\n  c: 2\n"
    )
    assert result["resource_names"] == ["c"]
    assert result["diagnostics"] == [error("resource must be an object")] * 2


def test_section_shapes():
    source = (
        "config: 1\nvariables: [a]\nresources: x\noutputs: 2\ncomponents: c\n"
        "Resources: {r: {get: 1}}\nComponents: {k: {inputs: []}}\nstarlark: 1\n"
    )
    assert diagnostics_of(source) == [
        error("config must be an object"),
        error("variables must be an object"),
        error("resources must be an object"),
        error("outputs must be an object"),
        error("components must be an object"),
        error("get must be an object"),
        error("config must be an object"),
        error(
            "starlark: must be a YAML mapping",
            "Expected:\n  starlark:\n    functions:\n      my_func:\n        script: |\n"
            "          def my_func(x):\n              return x",
        ),
    ]


def test_starlark_functions():
    source = (
        "starlark:\n"
        "  functions:\n"
        "    f: {Script: 'def f(x): return x'}\n"
        "    g: {script: '{% if %}'}\n"
        "    g: {script: again}\n"
    )
    # The duplicate name g is a YAML duplicate key: the YAML layer refuses it first.
    assert diagnostics_of(source) == [
        error("failed to parse YAML: duplicate entry with key \"g\" at line 5 column 5")
    ]
    source = (
        "starlark:\n"
        "  functions:\n"
        "    f: {Script: 'def f(x): return x'}\n"
        "    g: {script: '{% if %}'}\n"
        "  Functions:\n"
        "    g: {script: again}\n"
        "  FUNCTIONS: [x]\n"
    )
    assert diagnostics_of(source) == [
        error(
            "starlark function 'f' is missing 'script'",
            "Add a 'script' field with the Starlark function definition:\n  f:\n    script: |\n"
            "      def f(input):\n          return input",
        ),
        warning(
            "starlark function 'g' script may contain Jinja template syntax",
            "Jinja preprocessing runs before Starlark compilation. If your script contains "
            "'{{ }}' or '{% %}' patterns, wrap the script in {% raw %}...{% endraw %} to prevent "
            "Jinja from processing it:\n\n  script: |\n    {% raw %}\n    def my_func(x):\n"
            "        return x\n    {% endraw %}",
        ),
        error(
            "duplicate starlark function 'g'",
            "Function 'g' is defined more than once in the starlark: block. Each function name "
            "must be unique. Remove or rename the duplicate.",
        ),
        error(
            "starlark.functions must be a YAML mapping of function names to definitions",
            "Each function needs a name key and a 'script' field containing the Starlark source "
            "code",
        ),
    ]


RESERVED_DETAIL = (
    "If you need to use the raw key '{}', please open an issue at "
    "https://issues.zelkor.example/zelkor-yaml"
)


@pytest.mark.parametrize(
    "value, expected",
    [
        ("{FN::JOIN: [',', [a]]}", [warning("'FN::JOIN' looks like a miscapitalization of 'fn::join'", CAMEL_CASE_DETAIL)]),
        ("{fn::joinx: 1}", [warning("'fn::' is a reserved prefix", RESERVED_DETAIL.format("fn::joinx"))]),
        ("{fn::a:b:c:d: {}}", [warning("'fn::' is a reserved prefix", RESERVED_DETAIL.format("fn::a:b:c:d"))]),
        ("{fnjoin: 1}", []),
        ("{fn::aws:s3:getBucket: plain}", []),
        ("{fn::join: [a], other: 1}", []),
        (
            "{fn::stackReference: '${bad'}",
            [error("fn::stackReference is not supported; use a 'zelkor:zelkor:StackReference' resource type instead")],
        ),
        ("{fn::join: [a, b, c]}", [error("the argument to fn::join must be a two-valued list")]),
        ("{fn::select: '${list}'}", [error("the argument to fn::select must be a two-valued list")]),
        ("{fn::split: [a]}", [error("The argument to fn::split must be a two-values list")]),
        (
            "{fn::substring: [a, 1]}",
            [error("the argument to fn::substring must be a three-valued list [string, start, length]")],
        ),
        (
            "{fn::invoke: x}",
            [error("the argument to fn::invoke must be an object containing 'function', 'arguments', 'options', and 'return'")],
        ),
        ("{fn::invoke: {function: 5}}", [error("missing function name ('function')")]),
        ("{fn::assetArchive: []}", [error("the argument to fn::assetArchive must be an object")]),
        (
            "{fn::assetArchive: {1: {fn::fileAsset: f}, a: plain, b: {fn::remoteArchive: u}}}",
            [
                error("keys in fn::assetArchive arguments must be string literals"),
                error("value must be an asset or an archive"),
            ],
        ),
        (
            "{fn::starlark: 1}",
            [
                error(
                    "the argument to fn::starlark must be an object with 'invoke' and 'input'",
                    "Expected:\n  fn::starlark:\n    invoke: function_name\n    input: ${config.value}",
                )
            ],
        ),
        (
            "{fn::starlark: {input: 1}}",
            [
                error(
                    "fn::starlark: missing required 'invoke' field",
                    "'invoke' specifies which starlark function to call. Available functions are "
                    "defined in the top-level starlark: block.",
                )
            ],
        ),
        (
            "{fn::starlark: {invoke: f}}",
            [
                error(
                    "fn::starlark: missing required 'input' field",
                    "'input' is the value passed to the starlark function. Use a literal, "
                    "interpolation, or object:\n  input: ${config.myValue}",
                )
            ],
        ),
        # Order: the miscase warning, the argument's own problems, then the shape error.
        (
            "{Fn::Split: ['${a[x]}']}",
            [
                warning("'Fn::Split' looks like a miscapitalization of 'fn::split'", CAMEL_CASE_DETAIL),
                error("invalid list index"),
                error("The argument to fn::split must be a two-values list"),
            ],
        ),
    ],
)
def test_builtin_forms(value, expected):
    assert diagnostics_of(variable(value)) == expected


@pytest.mark.parametrize(
    "value, message",
    [
        ("'${a'", "unterminated interpolation"),
        ("'x ${a[0]'", "unterminated interpolation"),
        ("'${a[\"b'", "missing closing quote in property name"),
        ("'${a[\"b\"c]}'", "missing closing bracket in property access"),
        ("'${a[0}'", "missing closing bracket in list index"),
        ("'${a[]}'", "invalid list index"),
        ("'${a[-]}'", "invalid list index"),
        ("'${a[1.5]}'", "invalid list index"),
        ("'${a[ 1]}'", "invalid list index"),
        ("'${a[9223372036854775808]}'", "invalid list index"),
        ("'${[0]}'", "the root property must be a string subscript or a name"),
        ("'${[x]}'", "invalid list index"),
    ],
)
def test_property_path_errors(value, message):
    assert diagnostics_of(variable(value)) == [error(message)]


@pytest.mark.parametrize(
    "value",
    [
        "'${a.b[0][\"c d\"]}'",
        "'${a[-9223372036854775808]}'",
        "'${a[+7]}'",
        "'${[\"k\"].x}'",
        "'${}'",
        "'$${not} $ $x'",
        "'$'",
    ],
)
def test_valid_interpolations_draw_no_diagnostic(value):
    assert diagnostics_of(variable(value)) == []


def test_keywords_match_after_full_lower_casing():
    # U+212A KELVIN SIGN lower-cases to "k".
    result = parse_template("RESOURCES: {r: {TYPE: t}}\nstarlar\u212a: {functions: {f: {script: s}}}\n")
    assert result["resource_names"] == ["r"]
    assert result["diagnostics"] == []


def test_declared_names_keep_case_and_non_string_keys_are_skipped():
    result = parse_template("variables: {Ab: 1, ab: 2, 3: 3, null: 4}\n")
    assert result["variable_names"] == ["Ab", "ab"]


def test_nul_bytes_and_non_ascii_survive():
    result = parse_template('name: "a\\0b"\nvariables: {"\u00e9\u4e2d": 1}\n')
    assert result["name"] == "a\x00b"
    assert result["variable_names"] == ["\u00e9\u4e2d"]


def test_deep_nesting_fails_with_the_recursion_limit():
    source = "[" * 10000 + "]" * 10000
    [diagnostic] = diagnostics_of(source)
    assert diagnostic["message"].startswith("failed to parse YAML: recursion limit exceeded at line 1 column ")


def test_alias_bomb_fails_with_the_repetition_limit():
    lines = ["a0: &a0 [x, x, x, x, x, x, x, x, x]"]
    for level in range(1, 10):
        refs = ", ".join([f"*a{level - 1}"] * 9)
        lines.append(f"a{level}: &a{level} [{refs}]")
    [diagnostic] = diagnostics_of("\n".join(lines) + "\n")
    assert diagnostic["message"].startswith("failed to parse YAML: repetition limit exceeded at line ")


def test_aliases_are_expanded():
    result = parse_template("base: &r {type: t:m:T}\nresources:\n  a: *r\n  b: *r\n")
    assert result["resource_names"] == ["a", "b"]
    assert result["diagnostics"] == []
