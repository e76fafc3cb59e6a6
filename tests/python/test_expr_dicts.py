"""The dict form of expression trees, resource properties and resource options, as the
execution plan hands them out."""

import math

import pytest

from zelkor_yaml import _native

NULL = {"t": "null"}


def string(text):
    return {"t": "string", "v": text}


def number(value):
    return {"t": "number", "v": value}


def name(text):
    return {"t": "name", "v": text}


def plan_of(tmp_path, template):
    (tmp_path / "Zelkor.yaml").write_text(template)
    return _native.create_execution_plan(str(tmp_path))


def variable_values(tmp_path, values):
    """The expression dicts of variables v0, v1, ... whose YAML values are `values`."""
    lines = ["config:", "  a: 1", "variables:"]
    lines += [f"  v{index}: {value}" for index, value in enumerate(values)]
    plan = plan_of(tmp_path, "\n".join(lines) + "\n")
    by_name = {node["name"]: node for node in plan["nodes"]}
    return [by_name[f"v{index}"]["value"] for index in range(len(values))]


def resource_node(tmp_path, body):
    plan = plan_of(tmp_path, "config:\n  a: 1\nresources:\n  r:\n    type: t:m:T\n" + body)
    return plan["nodes"][-1]


NUMBER_CASES = [
    ("3", 3, int),
    ("3.5", 3.5, float),
    ("1e19", 1e19, float),
    ("-0.0", 0, int),
    ("-9007199254740993", -9007199254740992, int),
    # 2^63 and -2^63 are out of the signed range by the magnitude rule.
    ("9223372036854775808", 9223372036854775808.0, float),
    ("-9223372036854775808", -9223372036854775808.0, float),
    ("9223372036854774784", 9223372036854774784, int),
    (".inf", math.inf, float),
]


def test_numbers_become_int_when_whole_and_in_range(tmp_path):
    values = variable_values(tmp_path, [case[0] for case in NUMBER_CASES] + [".nan"])
    for (source, expected, kind), got in zip(NUMBER_CASES, values):
        assert got["t"] == "number"
        assert type(got["v"]) is kind, source
        assert got["v"] == expected, source
    assert type(values[-1]["v"]) is float and math.isnan(values[-1]["v"])


def test_scalars_references_and_interpolations(tmp_path):
    cases = [
        ("null", NULL),
        ("true", {"t": "bool", "v": True}),
        ("plain $${a}", string("plain $${a}")),
        ("'${a.b[0]}'", {"t": "sym", "a": [name("a"), name("b"), {"t": "int_sub", "v": 0}]}),
        ("'${a[\"k.x\"][-2]}'",
         {"t": "sym", "a": [name("a"), {"t": "str_sub", "v": "k.x"}, {"t": "int_sub", "v": -2}]}),
        ("'${}'", {"t": "sym", "a": []}),
        ("x-${a}-y",
         {"t": "interp", "parts": [{"text": "x-", "a": [name("a")]}, {"text": "-y", "a": None}]}),
        ("$$x${a}!",
         {"t": "interp", "parts": [{"text": "$x", "a": [name("a")]}, {"text": "!", "a": None}]}),
        ("[1, x]", {"t": "list", "items": [number(1), string("x")]}),
        ("{k: v, 2: '${a}'}",
         {"t": "obj", "entries": [{"k": string("k"), "v": string("v")},
                                  {"k": number(2), "v": {"t": "sym", "a": [name("a")]}}]}),
    ]
    got = variable_values(tmp_path, [source for source, _ in cases])
    for (source, expected), value in zip(cases, got):
        assert value == expected, source
        assert list(value) == list(expected), source


def test_builtins_use_their_own_names_and_keys(tmp_path):
    unary = ["toJSON", "toBase64", "fromBase64", "secret", "readFile", "abs", "floor", "ceil",
             "max", "min", "stringLen", "timeUtc", "timeUnix", "uuid", "randomString",
             "dateFormat", "stringAsset", "fileAsset", "remoteAsset", "fileArchive",
             "remoteArchive"]
    cases = [(f"{{fn::{tag}: x}}", {"t": tag, "arg": string("x")}) for tag in unary] + [
        ("{fn::uuid: null}", {"t": "uuid", "arg": NULL}),
        ("{fn::join: ['-', [p, q]]}",
         {"t": "join", "sep": string("-"),
          "vals": {"t": "list", "items": [string("p"), string("q")]}}),
        ("{fn::select: [1, '${a}']}",
         {"t": "select", "idx": number(1), "vals": {"t": "sym", "a": [name("a")]}}),
        ("{fn::split: [',', 'p,q']}", {"t": "split", "sep": string(","), "src": string("p,q")}),
        ("{fn::substring: [abc, 0, 2]}",
         {"t": "substring", "src": string("abc"), "start": number(0), "len": number(2)}),
        ("{fn::assetArchive: {f: {fn::stringAsset: hi}}}",
         {"t": "assetArchive",
          "entries": [{"k": "f", "v": {"t": "stringAsset", "arg": string("hi")}}]}),
        ("{fn::starlark: {invoke: fmt, input: [1]}}",
         {"t": "starlark", "invoke": "fmt", "input": {"t": "list", "items": [number(1)]}}),
    ]
    got = variable_values(tmp_path, [source for source, _ in cases])
    for (source, expected), value in zip(cases, got):
        assert value == expected, source
        assert list(value) == list(expected), source


def test_invokes(tmp_path):
    bare, full, shorthand = variable_values(tmp_path, [
        "{fn::invoke: {function: 'str:replace'}}",
        "{fn::invoke: {function: 'gcp:bigquery:getTable', arguments: {x: 1}, return: id,"
        " options: {pluginDownloadURL: u, version: '2', dependsOn: ['${a}'], provider: p,"
        " parent: q}}}",
        "{'fn::str:regexp/split:split': {s: x}}",
    ])
    assert bare == {"t": "invoke", "tok": "str:index/replace:replace", "args": None, "ret": None,
                    "opts": {}}
    assert list(bare) == ["t", "tok", "args", "ret", "opts"]
    assert full["tok"] == "gcp:bigquery/getTable:getTable"
    assert full["args"] == {"t": "obj", "entries": [{"k": string("x"), "v": number(1)}]}
    assert full["ret"] == "id"
    assert list(full["opts"]) == ["parent", "provider", "dependsOn", "version", "pluginDownloadURL"]
    assert full["opts"]["dependsOn"] == {"t": "list", "items": [{"t": "sym", "a": [name("a")]}]}
    assert full["opts"]["version"] == "2" and full["opts"]["pluginDownloadURL"] == "u"
    assert shorthand["tok"] == "str:regexp/split:split"


def test_options_keep_a_fixed_order_and_only_what_is_present(tmp_path):
    only = resource_node(tmp_path, "    options:\n      ignoreChanges: []\n      protect: true\n")
    assert only["options"] == {"protect": {"t": "bool", "v": True}, "ignoreChanges": []}
    assert list(only["options"]) == ["protect", "ignoreChanges"]

    every = resource_node(tmp_path, """    options:
      hideDiffs: [h]
      deletedWith: ${a}
      replaceWith: [x]
      retainOnDelete: true
      replaceOnChanges: [r]
      customTimeouts: {delete: 3m, create: 1m}
      additionalSecretOutputs: [s]
      pluginDownloadURL: url
      version: 1.2.3
      import: imp
      ignoreChanges: [i1, i2]
      deleteBeforeReplace: false
      protect: false
      aliases: [al]
      providers: {gcp: x}
      provider: p
      parent: q
      dependsOn: ['${a}']
""")
    options = every["options"]
    assert list(options) == [
        "dependsOn", "parent", "provider", "providers", "aliases", "protect",
        "deleteBeforeReplace", "ignoreChanges", "import", "version", "pluginDownloadURL",
        "additionalSecretOutputs", "customTimeouts", "replaceOnChanges", "retainOnDelete",
        "replaceWith", "deletedWith", "hideDiffs"]
    assert options["deleteBeforeReplace"] is False and options["retainOnDelete"] is True
    assert options["ignoreChanges"] == ["i1", "i2"]
    assert options["import"] == "imp" and options["version"] == "1.2.3"
    assert options["customTimeouts"] == {"create": "1m", "delete": "3m"}
    assert list(options["customTimeouts"]) == ["create", "delete"]
    assert options["deletedWith"] == {"t": "sym", "a": [name("a")]}
    assert options["providers"] == {"t": "obj", "entries": [{"k": string("gcp"), "v": string("x")}]}

    empty_timeouts = resource_node(tmp_path, "    options:\n      customTimeouts: {}\n")
    assert empty_timeouts["options"] == {"customTimeouts": {}}


@pytest.mark.parametrize("body, expected", [
    ("", []),
    ("    properties: {}\n", []),
    ("    properties:\n      b: 1\n      a: x\n",
     [{"k": "b", "v": number(1)}, {"k": "a", "v": string("x")}]),
    ("    properties: ${a}\n", {"t": "sym", "a": [name("a")]}),
])
def test_properties_as_entry_list_or_single_expression(tmp_path, body, expected):
    assert resource_node(tmp_path, body)["properties"] == expected


def test_every_call_builds_new_objects(tmp_path):
    (tmp_path / "Zelkor.yaml").write_text("variables:\n  v: [1]\n")
    first = _native.create_execution_plan(str(tmp_path))
    first["nodes"][0]["value"]["items"].append("changed")
    second = _native.create_execution_plan(str(tmp_path))
    assert second["nodes"][0]["value"] == {"t": "list", "items": [number(1)]}
