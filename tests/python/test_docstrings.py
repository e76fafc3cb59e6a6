"""What the functions' docstrings promise beyond their signatures, checked against the module.

help() is all that some callers read, so a fact written there that the module does not keep is a
fault of the module or of the text. The expression tags and the options order are read from the
docstring itself; the other facts are the cases each test names.
"""

import json
import os
import re
import threading

import pytest

import zelkor_yaml


def section(doc, first_line, end):
    """The lines of `doc` from the one that starts with `first_line` up to the first blank one
    (or the first line that starts with `end`), without the first line."""
    lines = doc.splitlines()
    start = next(i for i, line in enumerate(lines) if line.strip().startswith(first_line))
    body = []
    for line in lines[start + 1 :]:
        if not line.strip() or line.strip().startswith(end):
            break
        body.append(line)
    return body


def documented_expression_keys():
    """Tag -> its keys after "t", from the tag list of create_execution_plan's docstring."""
    clauses = []
    for line in section(zelkor_yaml.create_execution_plan.__doc__,
                        "An expression is a dict tagged", "Each tag is"):
        if line.startswith("      "):  # continues the clause above
            clauses[-1] += " " + line.strip()
        else:
            clauses.append(line.strip())
    keys_by_tag = {}
    for clause in clauses:
        tags, _, keys = clause.rpartition(": ")
        for tag in tags.split(", "):
            keys_by_tag[tag] = [] if keys == "no other key" else keys.split(", ")
    return keys_by_tag


# One value of each kind of expression, as a template writes it.
EXPRESSION_SOURCES = {
    "null": "null", "bool": "true", "number": "3", "string": "x",
    "sym": "${a.b[0]}", "interp": "x-${a}", "list": "[1]", "obj": "{k: v}",
    "invoke": "{fn::invoke: {function: 'str:replace', arguments: {string: a}, return: result}}",
    "join": "{fn::join: ['-', [a, b]]}", "select": "{fn::select: [0, [a]]}",
    "split": "{fn::split: [',', 'a,b']}", "substring": "{fn::substring: [abc, 0, 2]}",
    "assetArchive": "{fn::assetArchive: {f: {fn::stringAsset: hi}}}",
    "starlark": "{fn::starlark: {invoke: fmt, input: 1}}",
}
ONE_ARGUMENT_TAGS = ["toJSON", "toBase64", "fromBase64", "secret", "readFile", "abs", "floor",
                     "ceil", "max", "min", "stringLen", "timeUtc", "timeUnix", "uuid",
                     "randomString", "dateFormat", "stringAsset", "fileAsset", "remoteAsset",
                     "fileArchive", "remoteArchive"]
EXPRESSION_SOURCES.update({tag: f"{{fn::{tag}: x}}" for tag in ONE_ARGUMENT_TAGS})


def test_plan_docstring_lists_every_expression_tag_with_its_keys(tmp_path):
    names = {tag: f"v{index}" for index, tag in enumerate(EXPRESSION_SOURCES)}
    lines = ["config:", "  a: 1", "variables:"]
    lines += [f"  {names[tag]}: {source}" for tag, source in EXPRESSION_SOURCES.items()]
    (tmp_path / "Zelkor.yaml").write_text("\n".join(lines) + "\n")
    plan = zelkor_yaml.create_execution_plan(str(tmp_path))
    values = {node["name"]: node["value"] for node in plan["nodes"] if node["kind"] == "variable"}

    built = {}
    for tag, name in names.items():
        assert values[name]["t"] == tag, EXPRESSION_SOURCES[tag]
        built[tag] = list(values[name])[1:]
    assert len(built) == 36
    assert documented_expression_keys() == built


def test_plan_docstring_gives_the_order_of_resource_options(tmp_path):
    doc = " ".join(line.strip() for line in section(
        zelkor_yaml.create_execution_plan.__doc__, "A resource's options dict", "Raises"))
    documented = [re.sub(r"\s*\(.*", "", name)
                  for name in re.split(r",\s*(?![^()]*\))", doc.rstrip("."))]
    # Every option, written in the reverse of the documented order.
    values = {"deleteBeforeReplace": "true", "retainOnDelete": "true", "customTimeouts": "{}",
              "ignoreChanges": "[i]", "additionalSecretOutputs": "[s]",
              "replaceOnChanges": "[r]", "hideDiffs": "[h]", "import": "imp", "version": "v1",
              "pluginDownloadURL": "u"}
    options = "".join(f"      {name}: {values.get(name, '${a}')}\n"
                      for name in reversed(documented))
    (tmp_path / "Zelkor.yaml").write_text(
        "config:\n  a: 1\nresources:\n  r:\n    type: t:m:T\n    options:\n" + options)
    node = zelkor_yaml.create_execution_plan(str(tmp_path))["nodes"][-1]
    assert list(node["options"]) == documented
    assert len(documented) == 18


def test_plan_levels_and_dependencies_are_in_byte_order(tmp_path):
    (tmp_path / "Zelkor.yaml").write_text(
        "variables:\n  b: x\n  a: x\n  C: x\n  z: ['${b}', '${C}', '${a}']\n")
    plan = zelkor_yaml.create_execution_plan(str(tmp_path))
    assert plan["levels"] == [["C", "a", "b", "zelkor"], ["z"]]
    assert list(plan["dependencies"]) == ["C", "a", "b", "z", "zelkor"]
    assert plan["dependencies"]["z"] == ["C", "a", "b"]


def test_readfile_gives_a_placeholder_that_filters_see_instead_of_the_text(tmp_path):
    (tmp_path / "q.sql").write_text("select {{ not_rendered }}")
    context = {"project_dir": str(tmp_path)}

    def render(expression):
        return zelkor_yaml.preprocess_jinja(f"x: {{{{ {expression} }}}}", "f.yaml", context)

    assert render('readFile("q.sql")') == "x: select {{ not_rendered }}"  # inserted as it is
    assert render('readFile("q.sql") | length') == "x: 6"
    assert render('readFile("q.sql") | upper') == "x: select {{ not_rendered }}"
    assert render('"select" in readFile("q.sql")') == "x: False"
    lowered = render('readFile("q.sql") | lower')
    assert "select" not in lowered and "\0" in lowered


@pytest.mark.parametrize("source", [
    "{{ x | nosuch }}",
    "{% if x is nosuch %}{% endif %}",
    "{{ nosuch(1) }}",
    "{{ undefined_name }}",
])
def test_validate_jinja_checks_syntax_only(source):
    assert zelkor_yaml.validate_jinja(source, "f.yaml") is None


def test_unknown_filter_passes_validation_and_fails_rendering():
    zelkor_yaml.validate_jinja("{{ 1 | nosuch }}", "f.yaml")
    with pytest.raises(ValueError, match="unknown filter"):
        zelkor_yaml.preprocess_jinja("{{ 1 | nosuch }}", "f.yaml", {})
    with pytest.raises(ValueError, match="^Jinja syntax error: "):
        zelkor_yaml.validate_jinja("{% nosuch %}", "f.yaml")


def info(type_="String", required=False, secret=False, **extra):
    return {"type_": type_, "secret": secret, "required": required, **extra}


# Every field of the type names different properties, so each answer shows which field it read.
STORE = {"packages": {"acme": {"name": "acme", "version": "1", "functions": {
    "acme:index/lookup:lookup": {"inputs": {"name": info()}, "required_inputs": ["name"],
                                 "outputs": {"id": info()}},
}, "resources": {"acme:index/box:Box": {
    "properties": ["size", "shape"],
    "input_properties": ["label", "zone", "color", "shade", "count"],
    "output_properties": ["shape", "arn"],
    "secret_properties": ["token", "key"],
    "secret_input_properties": ["pin"],
    "aliases": ["acme:old:Box"],
    "required_inputs": ["label", "zone", "ghost", "shade"],
    "is_component": False,
    "property_types": {"size": info("Integer"), "shape": info(secret=True)},
    "input_property_types": {"color": info(required=True, secret=True),
                             "zone": info(const_value="eu"), "weight": info("Integer"),
                             "label": info(), "count": info("Integer")},
}}}}}

BOXES = """variables:
  found:
    fn::invoke: {function: 'acme:lookup', arguments: {nme: x}, return: idd}
resources:
  other:
    type: acme:Box
    properties: {label: x, shade: y}
  box:
    type: acme:Box
    properties:
      size: 1
      label: x
      count: ${other.shape}
      weight: heavy
      colr: red
"""


@pytest.fixture
def store_file(tmp_path):
    path = tmp_path / "store.json"
    path.write_text(json.dumps(STORE))
    return str(path)


def test_type_check_reads_the_fields_its_docstring_names(tmp_path, store_file):
    project = tmp_path / "project"
    project.mkdir()
    (project / "Zelkor.yaml").write_text(BOXES)
    findings = [(f["category"], f["message"], f["detail"])
                for f in zelkor_yaml.type_check_project(str(project), store_file)]
    # size is known through properties; count's type and other.shape's come from the two type
    # maps; weight is checked though unknown; only shade of the required inputs can be missing
    # (zone is constant, ghost no input, color required only by its own flag).
    on_box = "on resource 'box' (in Zelkor.yaml)"
    assert findings == [
        ("type_mismatch", f"type mismatch for property 'count' {on_box}",
         "expected integer, got string"),
        ("unknown_property", f"unknown property 'weight' {on_box}",
         "resource type 'acme:Box' does not have input property 'weight'"),
        ("type_mismatch", f"type mismatch for property 'weight' {on_box}",
         "expected integer, got string"),
        ("unknown_property", f"unknown property 'colr' {on_box}", "did you mean 'color'?"),
        ("missing_required", f"missing required property 'shade' {on_box}",
         "resource type 'acme:Box' requires property 'shade'"),
        ("unknown", "unknown argument 'nme' for invoke 'acme:lookup'", "did you mean 'name'?"),
        ("missing_required", "missing required argument 'name' for invoke 'acme:lookup'",
         "function 'acme:lookup' requires argument 'name'"),
        ("unknown", "unknown return property 'idd' for invoke 'acme:lookup'",
         "did you mean 'id'?"),
    ]


def test_schema_queries_read_the_fields_their_docstrings_name(store_file):
    completions = zelkor_yaml.complete_properties("acme:Box", store_file)
    # input_property_types only, ordered by each entry's own required flag, then by name.
    assert [(c["name"], c["required"], c["secret"]) for c in completions] == [
        ("color", True, True), ("count", False, False), ("label", False, False),
        ("weight", False, False), ("zone", False, False)]

    schema = zelkor_yaml.get_resource_schema("acme:old:Box", store_file)
    assert schema == {
        "required": ["ghost", "label", "shade", "zone"],
        "secret": ["key", "token"],
        "aliases": ["acme:old:Box"],
        "is_component": False,
        "properties": {"shape": {"type": "string", "required": False, "secret": True},
                       "size": {"type": "integer", "required": False, "secret": False}},
        "input_properties": {
            "color": {"type": "string", "required": True, "secret": True},
            "count": {"type": "integer", "required": False, "secret": False},
            "label": {"type": "string", "required": False, "secret": False},
            "weight": {"type": "integer", "required": False, "secret": False},
            "zone": {"type": "string", "required": False, "secret": False}},
        "output_properties": ["arn", "shape"],
    }
    assert list(schema["input_properties"]) == ["color", "count", "label", "weight", "zone"]


def threads_now():
    return len(os.listdir("/proc/self/task"))


def most_threads_during(call):
    """The most threads this process had while `call` ran, and the count after it."""
    before = threads_now()
    most = before
    done = threading.Event()

    def watch():
        nonlocal most
        while not done.is_set():
            most = max(most, threads_now())

    watcher = threading.Thread(target=watch)
    watcher.start()
    try:
        call()
    finally:
        done.set()
        watcher.join()
    return most - before - 1, threads_now() - before  # the watcher itself not counted


@pytest.mark.skipif(not os.path.isdir("/proc/self/task"), reason="needs /proc")
def test_index_checkpoints_makes_no_more_threads_than_documents_and_keeps_none():
    # Documents large enough that the pool's threads live long enough to be seen.
    resources = ",".join(f'{{"urn":"urn:{i}","id":"id{i}"}}' for i in range(200_000))
    document = f'{{"version":3,"deployment":{{"resources":[{resources}]}}}}'.encode()
    documents = [document] * 3

    def index(parallel):
        return lambda: zelkor_yaml.index_checkpoints(documents, ["id7"], parallel)

    for parallel in (1000, 2):
        made, left = most_threads_during(index(parallel))
        assert 1 <= made <= min(parallel, len(documents))
        assert left == 0
