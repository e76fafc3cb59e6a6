"""export_sql_lineage: the BigQuery and dbt lineage of one stack, layered on its dependency graph."""

import pytest

from zelkor_yaml import _native


def make_project(root, files):
    root.mkdir(exist_ok=True)
    for name, text in files.items():
        path = root / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text)
    return str(root)


WAREHOUSE = """name: shop
config:
  gcp:project: Analytics
resources:
  sales:
    type: gcp:bigquery:Dataset
    properties:
      datasetId: sales
      description: Sales data
  orders_view:
    type: gcp:bigquery:Table
    properties:
      datasetId: sales
      tableId: orders_view
      view:
        query:
          fn::readFile: sql/orders.sql
  nightly:
    type: gcp:bigquery:Job
    properties:
      query:
        query: "select * from `analytics.sales.orders_view`"
        destinationTable:
          datasetId: sales
          tableId: nightly
  dynamic:
    type: gcp:bigquery:Table
    properties:
      datasetId: ${sales.datasetId}
      tableId: t
"""


def nodes_by_id(graph):
    return {node["id"]: node for node in graph["nodes"]}


def edge_keys(graph):
    return {(e["source_id"], e["target_id"], e["relationship"]) for e in graph["edges"]}


def test_warehouse_lineage(tmp_path):
    project = make_project(tmp_path / "p", {
        "Zelkor.yaml": WAREHOUSE,
        "sql/orders.sql": "select id, amount from `raw-proj.landing.orders`",
    })
    graph = _native.export_sql_lineage(project, "dev")
    assert list(graph) == ["edges", "nodes", "organization", "project", "schema_version", "stack",
                           "diagnostics"]
    assert (graph["organization"], graph["project"], graph["schema_version"], graph["stack"]) == (
        "organization", "shop", 1, "dev")

    ids = [node["id"] for node in graph["nodes"]]
    assert ids == sorted(ids, key=lambda text: text.encode())
    assert ids[0] == "bq-job://organization/shop/dev/nightly"
    nodes = nodes_by_id(graph)

    # Every lineage node that a resource declares links to that resource's dependency-graph id.
    dependency = _native.export_dependency_graph(project, "dev")
    urns = {node["logical_name"]: node["id"] for node in dependency["nodes"]}
    view = nodes["bq://analytics/sales/orders_view"]
    assert list(view) == ["bq_project", "dataset", "defined_by_urn", "id", "kind", "name",
                          "organization", "project", "source_file", "stack", "table"]
    assert view["kind"] == "view"
    assert view["defined_by_urn"] == urns["orders_view"]
    assert view["source_file"] == "Zelkor.yaml"
    assert nodes["bq://analytics/sales"]["description"] == "Sales data"

    view_edge = next(e for e in graph["edges"]
                     if e["source_id"] == "bq://analytics/sales/orders_view"
                     and e["target_id"] == "bq://raw-proj/landing/orders")
    assert view_edge == {
        "organization": "organization", "project": "shop", "relationship": "derives_from",
        "resolution": "parsed", "source_id": "bq://analytics/sales/orders_view",
        "sql_provenance": "file", "sql_role": "view", "stack": "dev",
        "target_id": "bq://raw-proj/landing/orders"}
    keys = edge_keys(graph)
    assert ("bq://analytics/sales/orders_view#amount", "bq://raw-proj/landing/orders#amount",
            "column_derives_from") in keys
    job = "bq-job://organization/shop/dev/nightly"
    assert (job, "bq://analytics/sales/nightly", "writes_to") in keys
    assert ("bq://analytics/sales/nightly", "bq://analytics/sales/orders_view",
            "derives_from") in keys
    assert (job, urns["nightly"], "defined_by") in keys

    # Each key is one object however many dicts carry it.
    dicts = graph["nodes"] + graph["edges"]
    assert all(len({id(k) for d in dicts for k in d if k == key}) == 1 for key in ("id", "kind"))

    # Only lineage warnings: the dependency graph's organization warning is not repeated.
    assert graph["diagnostics"] == [{
        "message": "table 'dynamic' identity not statically resolvable",
        "detail": "project/dataset/table is dynamic; lineage limited",
        "is_error": False, "severity": "warning"}]


def test_pipe_syntax_is_parsed_not_scanned(tmp_path):
    # Heuristic lineage would find the same tables but no columns, and mark its edges so.
    project = make_project(tmp_path / "p", {
        "Zelkor.yaml": """name: shop
config:
  gcp:project: analytics
resources:
  totals:
    type: gcp:bigquery:Table
    properties:
      datasetId: sales
      tableId: totals
      view:
        query:
          fn::readFile: sql/totals.sql
  nightly:
    type: gcp:bigquery:Job
    properties:
      query:
        query: "FROM `analytics.sales.totals` |> WHERE total > 0 |> SELECT region"
        destinationTable: {datasetId: sales, tableId: nightly}
""",
        "sql/totals.sql": "FROM `raw.landing.orders` AS o\n"
                          "|> JOIN `raw.landing.customers` AS c ON o.customer_id = c.id\n"
                          "|> AGGREGATE SUM(o.amount) AS total GROUP BY c.region\n",
    })
    graph = _native.export_sql_lineage(project, "dev")
    assert graph["diagnostics"] == []
    edges = {(e["source_id"], e["target_id"], e["relationship"]): e["resolution"]
             for e in graph["edges"] if e["source_id"].startswith(("bq://", "bq-job://"))}
    view = "bq://analytics/sales/totals"
    job = "bq-job://organization/shop/dev/nightly"
    expected = {
        (view, "bq://raw/landing/orders", "derives_from"),
        (view, "bq://raw/landing/customers", "derives_from"),
        (view + "#region", "bq://raw/landing/customers#region", "column_derives_from"),
        (view + "#total", "bq://raw/landing/orders#amount", "column_derives_from"),
        ("bq://analytics/sales/nightly", view, "derives_from"),
        (job, view, "derives_from"),
    }
    assert expected <= edges.keys()
    assert {edges[key] for key in expected} == {"parsed"}
    # The job's write comes from its declared destination, as for any job.
    assert edges[(job, "bq://analytics/sales/nightly", "writes_to")] == "structural"
    # The grouping key is read from the joined table only.
    assert not any(source == view + "#region" and target.startswith("bq://raw/landing/orders")
                   for source, target, _ in edges)


def test_script_blocks_temporary_tables_and_grouping_sets(tmp_path):
    # A statement inside IF is parsed (not scanned), a temporary table is no table of the graph,
    # and a pipe view grouping by ROLLUP keeps its column lineage.
    project = make_project(tmp_path / "p", {"Zelkor.yaml": """name: shop
resources:
  load:
    type: gcp:bigquery:Job
    properties:
      project: acme
      query:
        query: "IF TRUE THEN INSERT INTO `acme.mart.t` SELECT * FROM `acme.raw.s`; END IF;"
  refresh:
    type: gcp:bigquery:Routine
    properties:
      project: acme
      datasetId: ops
      routineId: refresh
      routineType: PROCEDURE
      definitionBody: |
        CREATE TEMP TABLE stage AS SELECT id, total FROM raw.orders;
        INSERT INTO stage SELECT id, total FROM raw.returns;
        INSERT INTO mart.totals SELECT * FROM stage;
  by_region:
    type: gcp:bigquery:Table
    properties:
      project: acme
      datasetId: mart
      tableId: by_region
      view:
        query: FROM raw.orders |> AGGREGATE SUM(total) AS s GROUP BY ROLLUP(region, country)
"""})
    graph = _native.export_sql_lineage(project, "dev")
    assert graph["diagnostics"] == []
    edges = {(e["source_id"], e["target_id"], e["relationship"]): e["resolution"]
             for e in graph["edges"] if e["relationship"] not in ("contains", "defined_by")}
    job = "bq-job://organization/shop/dev/load"
    routine = "bq-routine://acme/ops/refresh"
    view = "bq://acme/mart/by_region"
    assert edges == {
        (job, "bq://acme/mart/t", "writes_to"): "parsed",
        (job, "bq://acme/raw/s", "derives_from"): "parsed",
        ("bq://acme/mart/t", "bq://acme/raw/s", "derives_from"): "parsed",
        (routine, "bq://acme/mart/totals", "writes_to"): "parsed",
        (routine, "bq://acme/raw/orders", "derives_from"): "parsed",
        (routine, "bq://acme/raw/returns", "derives_from"): "parsed",
        ("bq://acme/mart/totals", "bq://acme/raw/orders", "derives_from"): "parsed",
        ("bq://acme/mart/totals", "bq://acme/raw/returns", "derives_from"): "parsed",
        (view, "bq://acme/raw/orders", "derives_from"): "parsed",
        (view + "#region", "bq://acme/raw/orders#region", "column_derives_from"): "parsed",
        (view + "#country", "bq://acme/raw/orders#country", "column_derives_from"): "parsed",
        (view + "#s", "bq://acme/raw/orders#total", "column_derives_from"): "parsed",
    }
    assert not any("stage" in node["id"] for node in graph["nodes"])


def test_empty_template_and_context_rules(tmp_path):
    project = make_project(tmp_path / "p", {"Zelkor.yaml": "name: app\n"})
    # A schema store that cannot be loaded is left out without a message.
    graph = _native.export_sql_lineage(project, "", jinja_context={
        "stack_name": "prod", "organization": "acme"}, schema_dir=str(tmp_path / "missing.json"))
    assert graph == {"edges": [], "nodes": [], "organization": "acme", "project": "app",
                     "schema_version": 1, "stack": "prod", "diagnostics": []}


def test_parenthesised_sql_gets_parsed_lineage(tmp_path):
    # A view and a job whose WITH query stands in parentheses read through its WITH names, and
    # a job whose function body begins with a parenthesised subquery parses: no heuristic edges.
    project = make_project(tmp_path / "p", {"Zelkor.yaml": """name: app
resources:
  v:
    type: gcp:bigquery:Table
    properties:
      project: p
      datasetId: d
      tableId: v
      view:
        query: |
          (WITH b AS (SELECT x FROM `p.d.t`) SELECT x FROM b)
  j:
    type: gcp:bigquery:Job
    properties:
      project: p
      query:
        query: "CREATE TEMP FUNCTION f(x INT64) AS ((SELECT MAX(a) FROM `p.d.s`) * x); SELECT f(1)"
  k:
    type: gcp:bigquery:Job
    properties:
      project: p
      query:
        query: "(WITH b AS (SELECT x FROM `p.d.u`) SELECT x FROM b)"
"""})
    graph = _native.export_sql_lineage(project, "dev")
    edges = {(e["source_id"], e["target_id"], e["relationship"], e["resolution"])
             for e in graph["edges"] if e["relationship"] != "contains"}
    lineage = {edge for edge in edges if edge[2] != "defined_by"}
    assert lineage == {
        ("bq://p/d/v", "bq://p/d/t", "derives_from", "parsed"),
        ("bq://p/d/v#x", "bq://p/d/t#x", "column_derives_from", "parsed"),
        ("bq-job://organization/app/dev/j", "bq://p/d/s", "derives_from", "parsed"),
        ("bq-job://organization/app/dev/k", "bq://p/d/u", "derives_from", "parsed"),
    }
    assert graph["diagnostics"] == []


def test_default_bq_project_argument(tmp_path):
    project = make_project(tmp_path / "p", {"Zelkor.yaml": """name: app
config:
  gcp:project: from-config
resources:
  t:
    type: gcp:bigquery:Table
    properties: {datasetId: d, tableId: t}
"""})
    assert "bq://from-config/d/t" in nodes_by_id(_native.export_sql_lineage(project, "dev"))
    given = _native.export_sql_lineage(project, "dev", default_bq_project="Other")
    assert "bq://other/d/t" in nodes_by_id(given)
    # An empty text is a default project too, and no table identity can use it.
    empty = _native.export_sql_lineage(project, "dev", "org", None, None, "")
    assert empty["nodes"] == []
    assert [d["message"] for d in empty["diagnostics"]] == [
        "table 't' identity not statically resolvable"]


def test_dbt_models(tmp_path):
    project = make_project(tmp_path / "p", {
        "Zelkor.yaml": """name: app
resources:
  proj:
    type: vexa:dbt:Project
    properties: {gcpProject: p, dataset: marts}
  orders:
    type: vexa:dbt:Model
    properties: {sql: "select id from `p.raw.orders`"}
  summary:
    type: vexa:dbt:Model
    properties:
      modelRefs: {orders: "${orders}"}
      sql:
        fn::readFile: models/summary.sql
""",
        "models/summary.sql": "{% if true %}\nselect id, {{ var('x') }} as x\n"
                              "from {{ ref('orders') }}\n{% endif %}\n",
    })
    graph = _native.export_sql_lineage(project, "dev", "acme")
    keys = edge_keys(graph)
    assert ("bq://p/marts/summary", "bq://p/marts/orders", "derives_from") in keys
    assert ("bq://p/marts/summary#id", "bq://p/marts/orders#id", "column_derives_from") in keys
    assert ("bq://p/marts/orders#id", "bq://p/raw/orders#id", "column_derives_from") in keys
    assert [d["message"] for d in graph["diagnostics"]] == [
        "summary.sql: unknown jinja call 'var' replaced with NULL"]


def test_dbt_model_with_jinja_comments_and_a_macro_in_a_name(tmp_path):
    # A comment that the parser cannot read and whose words look like a table, and a macro that
    # yields the project part of a backquoted name.
    project = make_project(tmp_path / "p", {
        "Zelkor.yaml": """name: app
resources:
  proj:
    type: vexa:dbt:Project
    properties: {gcpProject: p, dataset: marts}
  audit_project:
    type: vexa:dbt:Macro
    properties: {sql: acme-logs}
  orders:
    type: vexa:dbt:Model
    properties: {sql: "select id from `p.raw.orders`"}
  access:
    type: vexa:dbt:Model
    properties:
      macros: {audit_project: "${audit_project}"}
      sql:
        fn::readFile: models/access.sql
""",
        "models/access.sql": """{#-
  Needs bigquery.tables.get on the audit project; {{ ref('missing') }} is not read.
-#}
select o.id, l.actor
from {{ ref('orders') }} as o  {# staged orders #}
join `{{ audit_project() }}.logs.data_access` as l on l.id = o.id
where l.project = '{{ audit_project() }}'
""",
    })
    graph = _native.export_sql_lineage(project, "dev")
    assert graph["diagnostics"] == []
    assert not [node for node in nodes_by_id(graph) if "bigquery" in node or "(" in node]
    lineage = {(e["source_id"], e["target_id"], e["resolution"]) for e in graph["edges"]
               if e["source_id"].startswith("bq://p/marts/access")
               and e["relationship"] in ("derives_from", "column_derives_from")}
    assert lineage == {
        ("bq://p/marts/access", "bq://p/marts/orders", "parsed"),
        ("bq://p/marts/access", "bq://acme-logs/logs/data_access", "parsed"),
        ("bq://p/marts/access#id", "bq://p/marts/orders#id", "parsed"),
        ("bq://p/marts/access#actor", "bq://acme-logs/logs/data_access#actor", "parsed"),
    }


def test_errors(tmp_path):
    project = make_project(tmp_path / "p", {"Zelkor.yaml": """name: app
resources:
  a:
    type: x:y:Z
    properties: {v: "${missing}"}
"""})
    with pytest.raises(ValueError, match="^Failed to export dependency graph: error: "):
        _native.export_sql_lineage(project, "dev")
    with pytest.raises(ValueError, match="^stack is required: exported node ids embed the stack"):
        _native.export_sql_lineage(project, "")
    with pytest.raises(
        ValueError, match="^Failed to export dependency graph: error: stack name is too long: "
    ):
        _native.export_sql_lineage(project, "s" * 1025)
    with pytest.raises(TypeError, match="'int' object is not an instance of 'str'") as raised:
        _native.export_sql_lineage(project, "dev", default_bq_project=5)
    assert raised.value.__notes__ == ["while processing 'default_bq_project'"]
    with pytest.raises(TypeError, match="'int' object is not an instance of 'str'") as raised:
        _native.export_sql_lineage(project, "dev", jinja_context={"k": 1})
    assert not getattr(raised.value, "__notes__", None)


def test_names_resolve_through_long_variable_chains_and_keep_shortest_digits(tmp_path):
    chain = "".join(f"  d{i}: '${{d{i - 1}}}'\n" for i in range(1, 301))
    project = make_project(tmp_path / "p", {"Zelkor.yaml": f"""name: app
config:
  gcp:project: analytics
variables:
  d0: sales
{chain}resources:
  t:
    type: gcp:bigquery:Table
    properties:
      datasetId: ${{d300}}
      tableId: 1.0e+23
"""})
    graph = _native.export_sql_lineage(project, "dev", "acme")
    assert "bq://analytics/sales/100000000000000000000000" in nodes_by_id(graph)
    assert graph["diagnostics"] == []
