"""export_sql_lineage: column edges of a view where the column rule is not the positional or the
left one (set operations by name, USING keys of outer joins, change-history functions), and
forms that once sent a whole view to the textual fallback."""

import pytest

from zelkor_yaml import _native

PROJECT = """name: shop
config:
  gcp:project: p
resources:
  d:
    type: gcp:bigquery:Dataset
    properties:
      datasetId: d
  view:
    type: gcp:bigquery:Table
    properties:
      datasetId: d
      tableId: v
      view:
        query:
          fn::readFile: query.sql
"""


def export_view(tmp_path, sql):
    root = tmp_path / "p"
    root.mkdir()
    (root / "Zelkor.yaml").write_text(PROJECT)
    (root / "query.sql").write_text(sql)
    return _native.export_sql_lineage(str(root), "dev")


def column_edges(graph):
    """{"column": {"table#column", ...}} of the view's column edges, all of them parsed."""
    edges = {}
    for edge in graph["edges"]:
        if edge["relationship"] == "column_derives_from":
            assert edge["resolution"] == "parsed"
            column = edge["source_id"].removeprefix("bq://p/d/v#")
            edges.setdefault(column, set()).add(edge["target_id"].removeprefix("bq://p/d/"))
    return edges


@pytest.mark.parametrize("sql, expected", [
    ("SELECT a, b FROM p.d.x UNION ALL BY NAME SELECT b, a FROM p.d.y",
     {"a": {"x#a", "y#a"}, "b": {"x#b", "y#b"}}),
    ("SELECT k FROM p.d.a FULL JOIN p.d.b USING (k)", {"k": {"a#k", "b#k"}}),
    ("SELECT k FROM p.d.a RIGHT JOIN p.d.b USING (k)", {"k": {"b#k"}}),
    ("FROM (SELECT id, a, b FROM p.d.m) |> UNPIVOT(val FOR metric IN (a, b))",
     {"id": {"m#id"}, "val": {"m#a", "m#b"}}),
    ("FROM p.d.t |> WINDOW SUM(x) OVER (PARTITION BY g) AS running |> SELECT g, running",
     {"g": {"t#g"}, "running": {"t#x", "t#g"}}),
    ("SELECT WITH DIFFERENTIAL_PRIVACY OPTIONS (epsilon = 1, delta = 1e-5, "
     "privacy_unit_column = id) item, COUNT(*) AS n FROM p.d.t GROUP BY item",
     {"item": {"t#item"}}),
    ("SELECT id, _CHANGE_TIMESTAMP AS ts FROM APPENDS(TABLE p.d.orders, NULL, NULL)",
     {"id": {"orders#id"}}),
])
def test_columns_follow_the_rule_of_the_form(tmp_path, sql, expected):
    graph = export_view(tmp_path, sql)
    assert column_edges(graph) == expected
    assert graph["diagnostics"] == []
