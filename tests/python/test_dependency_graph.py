"""export_dependency_graph through the module: arguments, the dict form and its exceptions.

The graph rules themselves are covered by the native tests; these check what only the Python
border shows: key order, argument handling and the exception texts.
"""

import json

import pytest

from zelkor_yaml import export_dependency_graph

MAIN = """\
name: app
variables:
  v: ${bucket.name}
resources:
  bucket:
    type: aws:s3:Bucket
    properties:
      tags: {b: x, a: y}
  site:
    type: aws:s3:BucketObject
    properties:
      zeta: ${v}
      alpha: ${bucket.arn}
outputs:
  url: ${site.url}
"""

BUCKET = "urn:zelkor:dev::app::aws:s3/bucket:Bucket::bucket"
SITE = "urn:zelkor:dev::app::aws:s3/bucketObject:BucketObject::site"


@pytest.fixture
def project(tmp_path):
    def make(main=MAIN, **files):
        (tmp_path / "Zelkor.yaml").write_text(main)
        for name, text in files.items():
            (tmp_path / name).write_text(text)
        return str(tmp_path)

    return make


def by_logical_name(graph):
    return {node["logical_name"]: node for node in graph["nodes"]}


def test_dict_keys_are_in_byte_order_with_diagnostics_last(project):
    graph = export_dependency_graph(project(), "dev", "acme")
    assert list(graph) == [
        "edges", "nodes", "organization", "project", "schema_version", "stack", "diagnostics",
    ]
    assert graph["schema_version"] == 1 and type(graph["schema_version"]) is int
    assert (graph["organization"], graph["project"], graph["stack"]) == ("acme", "app", "dev")
    assert graph["diagnostics"] == []
    for node in graph["nodes"]:
        assert list(node) == sorted(node)
    for edge in graph["edges"]:
        assert list(edge) == sorted(edge)
    assert [node["id"] for node in graph["nodes"]] == sorted(node["id"] for node in graph["nodes"])


def test_nodes_and_edges(project):
    graph = export_dependency_graph(project(), "dev", "acme")
    nodes = by_logical_name(graph)
    assert nodes["bucket"] == {
        "id": BUCKET,
        "kind": "resource",
        "literal_properties": {"tags.a": "y", "tags.b": "x"},
        "logical_name": "bucket",
        "name": "bucket",
        "organization": "acme",
        "package": "aws",
        "project": "app",
        "source_file": "Zelkor.yaml",
        "stack": "dev",
        "type_token": "aws:s3/bucket:Bucket",
    }
    assert list(nodes["bucket"]["literal_properties"]) == ["tags.a", "tags.b"]
    assert nodes["url"]["id"] == "stackoutput::acme/app/dev::url"
    assert "type_token" not in nodes["url"] and "package" not in nodes["url"]
    edges = [
        (edge["source_id"], edge["target_id"], edge["relationship"], edge["property_paths"])
        for edge in graph["edges"]
    ]
    stack = "urn:zelkor:dev::app::zelkor:zelkor:Stack::app-dev"
    assert edges == [
        ("stackoutput::acme/app/dev::url", SITE, "exports", ["url"]),
        (SITE, BUCKET, "references", ["alpha", "zeta"]),
        (stack, BUCKET, "contains", []),
        (stack, SITE, "contains", []),
    ]


def test_large_whole_numbers_keep_their_shortest_digits(project):
    main = """\
name: app
resources:
  ref:
    type: zelkor:zelkor:StackReference
    properties: {name: 1.0e+23}
  b:
    type: aws:s3:Bucket
    properties:
      n: 1.0e+23
      m: 1.2345678901234567e+20
      k: -1152921504606846976
      out: ${ref.outputs.vpc}
"""
    graph = export_dependency_graph(project(main), "dev", "acme")
    bucket = by_logical_name(graph)["b"]
    assert bucket["literal_properties"] == {
        "k": "-1152921504606847000",
        "m": "123456789012345670000",
        "n": "100000000000000000000000",
    }
    output = "stackoutput::acme/app/100000000000000000000000::vpc"
    assert [edge["target_id"] for edge in graph["edges"]
            if edge["relationship"] == "consumes_stack_output"] == [output]


def chain(indent, prefix, last, start):
    lines = [f"{indent}{prefix}0: {start}"]
    lines += [f"{indent}{prefix}{i}: '${{{prefix}{i - 1}}}'" for i in range(1, last + 1)]
    return "\n".join(lines) + "\n"


def test_variable_chains_are_followed_to_the_end(project):
    main = (
        "name: app\nvariables:\n" + chain("  ", "v", 256, "${b.id}") + chain("  ", "t", 300, "x")
        + "components:\n  web:\n    variables:\n" + chain("      ", "w", 256, "${inner.id}")
        + "    resources:\n"
        "      inner: {type: aws:s3:Bucket}\n"
        "      obj: {type: aws:s3:BucketObject, properties: {p: '${w256}', q: '${t300}'}}\n"
        "resources:\n"
        "  b: {type: aws:s3:Bucket}\n"
        "  r: {type: aws:s3:BucketObject, properties: {p: '${v256}', q: '${t300}'}}\n"
        "  site: {type: web}\n"
    )
    graph = export_dependency_graph(project(main), "dev", "acme")
    nodes = by_logical_name(graph)
    references = {
        (edge["source_id"], edge["target_id"], tuple(edge["property_paths"]))
        for edge in graph["edges"] if edge["relationship"] == "references"
    }
    assert references == {
        (nodes["r"]["id"], nodes["b"]["id"], ("p",)),
        (nodes["site.obj"]["id"], nodes["site.inner"]["id"], ("p",)),
    }
    assert nodes["r"]["literal_properties"] == {"q": "x"}
    assert graph["diagnostics"] == []


def test_missing_organization_uses_the_placeholder_and_warns_once(project):
    graph = export_dependency_graph(project(), "dev")
    assert graph["organization"] == "organization"
    assert by_logical_name(graph)["url"]["id"] == "stackoutput::organization/app/dev::url"
    assert [d["message"] for d in graph["diagnostics"]] == [
        "organization not set; cross-stack ids use placeholder 'organization'"
    ]
    assert graph["diagnostics"][0]["severity"] == "warning"


def test_context_supplies_stack_and_organization_and_renders(project):
    main = MAIN.replace("tags: {b: x, a: y}", "tags: {b: '{{ config.tier }}', a: y}")
    graph = export_dependency_graph(
        project(main),
        "",
        jinja_context={"stack_name": "ctx", "organization": "ctx-org", "config.tier": "gold"},
    )
    assert (graph["stack"], graph["organization"]) == ("ctx", "ctx-org")
    assert by_logical_name(graph)["bucket"]["literal_properties"]["tags.b"] == "gold"


@pytest.mark.parametrize(
    "call, exception, text",
    [
        (lambda d: export_dependency_graph(d, ""), ValueError,
         "stack is required: exported node ids embed the stack name"),
        (lambda d: export_dependency_graph(d, "", jinja_context={"stack_name": ""}), ValueError,
         "stack is required: exported node ids embed the stack name"),
        (lambda d: export_dependency_graph(d, "dev", jinja_context={"a": 1}), TypeError,
         "'int' object is not an instance of 'str'"),
        (lambda d: export_dependency_graph(d, "dev", None), TypeError, None),
        (lambda d: export_dependency_graph(d, "dev", jinja_context=[("a", "b")]), TypeError, None),
    ],
)
def test_argument_refusals(project, call, exception, text):
    with pytest.raises(exception) as raised:
        call(project())
    if text is not None:
        assert str(raised.value) == text
    if exception is TypeError and text is not None:
        # Context entries are converted in the body, so they carry no argument note.
        assert not getattr(raised.value, "__notes__", None)


def test_project_errors_raise(project, tmp_path):
    undefined = MAIN.replace("${bucket.arn}", "${nowhere.arn}")
    with pytest.raises(ValueError) as raised:
        export_dependency_graph(project(undefined), "dev", "acme")
    assert str(raised.value).startswith("Failed to export dependency graph: error: ")
    assert "nowhere" in str(raised.value)

    with pytest.raises(ValueError, match=r"^Failed to discover project files: "):
        export_dependency_graph(str(tmp_path / "missing"), "dev")
    with pytest.raises(ValueError, match=r"^Failed to load project: error: "):
        export_dependency_graph(project("resources: [\n"), "dev")


def test_stack_and_component_child_nodes(project):
    main = (
        "name: app\ncomponents:\n  web:\n    resources:\n      site: {type: aws:s3:Bucket}\n"
        "resources:\n  w: {type: web}\n"
    )
    nodes = by_logical_name(export_dependency_graph(project(main), "dev", "acme"))
    stamps = {"organization": "acme", "project": "app", "stack": "dev"}
    assert nodes["stack"] == {
        "id": "urn:zelkor:dev::app::zelkor:zelkor:Stack::app-dev",
        "kind": "stack",
        "literal_properties": {},
        "logical_name": "stack",
        "name": "app-dev",
        "package": "zelkor",
        "type_token": "zelkor:zelkor:Stack",
        **stamps,
    }
    instance = nodes["w"]["id"]
    assert nodes["w.site"] == {
        "component_id": instance,
        "id": "urn:zelkor:dev::app::app:index:web$aws:s3/bucket:Bucket::site",
        "kind": "component_child",
        "literal_properties": {},
        "logical_name": "w.site",
        "name": "site",
        "package": "aws",
        "parent_id": instance,
        "source_file": "Zelkor.yaml",
        "type_token": "aws:s3/bucket:Bucket",
        **stamps,
    }
    assert list(nodes["w.site"]) == sorted(nodes["w.site"])


def test_results_share_their_keys_and_ids(project):
    # One object per key and id however often they occur: a large graph would otherwise hold
    # a copy of every key per node and edge, and of every id per edge end.
    graph = export_dependency_graph(project(), "dev", "acme")
    dicts = graph["nodes"] + graph["edges"]
    for key in ("id", "organization", "stack"):
        assert len({id(k) for d in dicts for k in d if k == key}) == 1
    node_ids = {id(node["id"]) for node in graph["nodes"]}
    assert all(id(edge["target_id"]) in node_ids for edge in graph["edges"])


# The longest stack, project or organization name that ids may embed.
MAX_NAME_BYTES = 1024


@pytest.mark.parametrize("what", ["stack name", "project name", "organization"])
def test_names_that_ids_embed_are_bounded(project, what):
    def export(length):
        name = "n" * length
        main = MAIN.replace("name: app", f"name: {name}") if what == "project name" else MAIN
        return export_dependency_graph(
            project(main),
            name if what == "stack name" else "dev",
            name if what == "organization" else "acme",
        )

    assert len(export(MAX_NAME_BYTES)["nodes"]) == 4
    with pytest.raises(ValueError) as raised:
        export(MAX_NAME_BYTES + 1)
    assert str(raised.value) == (
        f"Failed to export dependency graph: error: {what} is too long: exported node ids embed "
        f"it, so it may have at most {MAX_NAME_BYTES} bytes (it has {MAX_NAME_BYTES + 1})\n"
    )


def test_load_warnings_are_not_reported(project):
    # A miscased builtin key warns while the project loads; only the graph's own warnings show.
    main = MAIN.replace("v: ${bucket.name}", "v: {fn::TOJSON: '${bucket.name}'}")
    graph = export_dependency_graph(project(main), "dev", "acme")
    assert graph["diagnostics"] == []
    assert [
        edge["property_paths"]
        for edge in graph["edges"]
        if (edge["source_id"], edge["target_id"]) == (SITE, BUCKET)
    ] == [["alpha", "zeta"]]


def test_schema_store_decides_component_kind_and_a_broken_store_is_ignored(project, tmp_path):
    main = "name: app\nresources:\n  w: {type: acme:Widget}\n"
    store = tmp_path / "schema.json"
    widget = [[], [], [], [], [], [], {}, True, [], {}]
    store.write_text(json.dumps(
        {"packages": {"acme": ["acme", "1.0.0", {"acme:index/widget:Widget": widget}, {}]}}
    ))
    directory = project(main)
    with_store = export_dependency_graph(directory, "dev", "acme", schema_dir=str(store))
    assert by_logical_name(with_store)["w"]["kind"] == "component"

    broken = tmp_path / "broken.json"
    broken.write_text("{")
    for schema_dir in (str(broken), str(tmp_path / "absent.json")):
        graph = export_dependency_graph(directory, "dev", "acme", None, schema_dir)
        assert by_logical_name(graph)["w"]["kind"] == "resource"
        assert graph["diagnostics"] == []
