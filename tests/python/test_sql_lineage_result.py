"""export_sql_lineage: the shape of its result, and the bound on its column edges."""

from zelkor_yaml import _native

from test_sql_lineage import make_project

MAX_COLUMN_EDGES = 250_000

SCHEMA = '[{"name": "Total", "type": "NUMERIC", "mode": "REQUIRED", "description": "sum"}]'

FIELDS_AND_VIA = f"""name: shop
config:
  gcp:project: p
resources:
  orders:
    type: gcp:bigquery:Table
    properties:
      datasetId: d
      tableId: orders
      schema: '{SCHEMA}'
  load:
    type: vexa:scheduler:SqlJob
    properties:
      sql: "INSERT INTO d.orders SELECT * FROM d.src"
"""


def test_every_field_comes_in_byte_order_and_each_text_is_one_object(tmp_path):
    graph = _native.export_sql_lineage(make_project(tmp_path / "p", {
        "Zelkor.yaml": FIELDS_AND_VIA}), "dev")
    nodes = {node["id"]: node for node in graph["nodes"]}
    column = nodes["bq://p/d/orders#total"]
    assert list(column) == ["bq_project", "column", "data_type", "dataset", "description", "id",
                            "kind", "mode", "name", "organization", "project", "stack", "table"]
    assert list(nodes["bq://p/d/orders"]) == [
        "bq_project", "dataset", "defined_by_urn", "id", "kind", "name", "organization",
        "project", "source_file", "stack", "table"]
    job = "bq-job://organization/shop/dev/load"
    via_edge = next(edge for edge in graph["edges"] if "via" in edge)
    assert via_edge == {
        "organization": "organization", "project": "shop", "relationship": "derives_from",
        "resolution": "parsed", "source_id": "bq://p/d/orders", "sql_provenance": "inline",
        "sql_role": "sql_script", "stack": "dev", "target_id": "bq://p/d/src", "via": job}
    assert list(via_edge) == ["organization", "project", "relationship", "resolution",
                              "source_id", "sql_provenance", "sql_role", "stack", "target_id",
                              "via"]

    # An id is one object on its node and on every edge that names it; so is every other value
    # text and every key.
    keys, values = {}, {}
    for record in graph["nodes"] + graph["edges"]:
        for key, value in record.items():
            assert keys.setdefault(key, key) is key
            assert values.setdefault(value, value) is value
    assert nodes[job]["id"] is via_edge["via"]
    assert graph["project"] is nodes[job]["project"]


def struct_reads(fields):
    structure = ", ".join(f"c{i} AS f{i}" for i in range(fields))
    reads = ", ".join(f"s.f{i}" for i in range(fields))
    return f"SELECT {reads} FROM (SELECT STRUCT({structure}) AS s FROM raw.t)"


def view(name, sql):
    return (f"  {name}:\n    type: gcp:bigquery:Table\n    properties:\n      datasetId: d\n"
            f"      tableId: {name}\n      view: {{query: \"{sql}\"}}\n")


def test_column_edges_stop_at_their_bound_with_one_warning(tmp_path):
    # 600 columns that each derive from 600 fields would make 360,000 column edges; a second
    # view read after the bound keeps its table edge but adds no column.
    text = ("name: app\nconfig:\n  gcp:project: p\nresources:\n" +
            view("wide", struct_reads(600)) + view("late", "SELECT a FROM raw.u"))
    graph = _native.export_sql_lineage(make_project(tmp_path / "p", {"Zelkor.yaml": text}), "dev")
    column_edges = [e for e in graph["edges"] if e["relationship"] == "column_derives_from"]
    assert len(column_edges) == MAX_COLUMN_EDGES
    ids = {node["id"] for node in graph["nodes"]}
    assert {"bq://p/d/late", "bq://p/raw/u", "bq://p/d/wide#f0"} <= ids
    assert not {"bq://p/d/late#a", "bq://p/raw/u#a", "bq://p/d/wide#f599"} & ids
    assert any(e["source_id"] == "bq://p/d/late" and e["target_id"] == "bq://p/raw/u"
               for e in graph["edges"])
    assert [d for d in graph["diagnostics"] if "column edge" in d["message"]] == [{
        "message": "SQL lineage exceeds the maximum column edge count; further column edges "
                   "omitted",
        "detail": f"at most {MAX_COLUMN_EDGES} column_derives_from edges are exported; the "
                  "columns that only the omitted edges name are left out too",
        "is_error": False, "severity": "warning"}]
