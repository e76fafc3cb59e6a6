"""export_sql_lineage: column edges of a view where the column rule is not the positional or the
left one (set operations by name, USING keys of outer joins, change-history functions), and
forms that once sent a whole view to the textual fallback."""

import pytest

from test_sql_lineage_pivot import VIEW, export_view

RAW = "bq://analytics/raw/"


def column_edges(graph):
    """{"column": {"table#column", ...}} of the view's column edges, all of them parsed."""
    edges = {}
    for edge in graph["edges"]:
        if edge["relationship"] == "column_derives_from":
            assert edge["resolution"] == "parsed"
            column = edge["source_id"].removeprefix(VIEW + "#")
            edges.setdefault(column, set()).add(edge["target_id"].removeprefix(RAW))
    return edges


@pytest.mark.parametrize("sql, expected", [
    ("SELECT a, b FROM raw.x UNION ALL BY NAME SELECT b, a FROM raw.y",
     {"a": {"x#a", "y#a"}, "b": {"x#b", "y#b"}}),
    ("SELECT k FROM raw.a FULL JOIN raw.b USING (k)", {"k": {"a#k", "b#k"}}),
    ("SELECT k FROM raw.a RIGHT JOIN raw.b USING (k)", {"k": {"b#k"}}),
    ("FROM (SELECT id, a, b FROM raw.m) |> UNPIVOT(val FOR metric IN (a, b))",
     {"id": {"m#id"}, "val": {"m#a", "m#b"}}),
    ("FROM raw.t |> WINDOW SUM(x) OVER (PARTITION BY g) AS running |> SELECT g, running",
     {"g": {"t#g"}, "running": {"t#x", "t#g"}}),
    ("SELECT WITH DIFFERENTIAL_PRIVACY OPTIONS (epsilon = 1, delta = 1e-5, "
     "privacy_unit_column = id) item, COUNT(*) AS n FROM raw.t GROUP BY item",
     {"item": {"t#item"}}),
    ("SELECT id, _CHANGE_TIMESTAMP AS ts FROM APPENDS(TABLE raw.orders, NULL, NULL)",
     {"id": {"orders#id"}}),
])
def test_columns_follow_the_rule_of_the_form(tmp_path, sql, expected):
    graph = export_view(tmp_path, sql)
    assert column_edges(graph) == expected
    assert graph["diagnostics"] == []
