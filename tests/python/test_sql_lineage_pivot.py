"""export_sql_lineage over PIVOT and UNPIVOT: the columns they make come from the columns they
read, and no column node is made for a name that only the output has."""

import pytest

from zelkor_yaml import _native

PROJECT = """name: shop
config:
  gcp:project: analytics
resources:
  mart:
    type: gcp:bigquery:Dataset
    properties:
      datasetId: mart
  view:
    type: gcp:bigquery:Table
    properties:
      datasetId: mart
      tableId: v
      view:
        query:
          fn::readFile: query.sql
"""

VIEW = "bq://analytics/mart/v"


def export_view(tmp_path, sql):
    root = tmp_path / "p"
    root.mkdir()
    (root / "Zelkor.yaml").write_text(PROJECT)
    (root / "query.sql").write_text(sql)
    return _native.export_sql_lineage(str(root), "dev")


def column_edges(graph):
    return {(e["source_id"], e["target_id"]): e["resolution"] for e in graph["edges"]
            if e["relationship"] == "column_derives_from"}


def column_nodes(graph, table):
    return {node["id"] for node in graph["nodes"]
            if node["kind"] == "column" and node["id"].startswith(table + "#")}


def table_of(name):
    return "bq://analytics/" + name.replace(".", "/")


@pytest.mark.parametrize("sql, table, expected", [
    # The value column reads every IN column; the name column reads none.
    ("SELECT product, sales, quarter FROM raw.wide UNPIVOT (sales FOR quarter IN (q1, q2))",
     "raw.wide", {"sales": {"q1", "q2"}, "product": {"product"}}),
    ("SELECT k, a, b FROM raw.wide UNPIVOT ((a, b) FOR k IN ((a1, b1), (a2, b2)))",
     "raw.wide", {"a": {"a1", "a2"}, "b": {"b1", "b2"}}),
    # A pivoted column reads the aggregated column and the pivot column; the rest group.
    ("SELECT g, A, B FROM raw.t PIVOT (SUM(v) FOR k IN ('A', 'B'))",
     "raw.t", {"g": {"g"}, "a": {"v", "k"}, "b": {"v", "k"}}),
    ("SELECT g, A FROM (SELECT g, k, v FROM raw.t) PIVOT (SUM(v) FOR k IN ('A'))",
     "raw.t", {"g": {"g"}, "a": {"v", "k"}}),
    ("FROM raw.t |> PIVOT (SUM(v) AS s FOR k IN ('A')) |> SELECT s_A",
     "raw.t", {"s_a": {"v", "k"}}),
    # A pipe's table is its columns: over a subquery, those passed on are listed.
    ("FROM (SELECT id, a, b FROM raw.m) |> UNPIVOT (val FOR metric IN (a, b))",
     "raw.m", {"id": {"id"}, "val": {"a", "b"}}),
    ("FROM (SELECT g, k, v FROM raw.t) AS s |> PIVOT (SUM(v) FOR k IN ('A'))",
     "raw.t", {"g": {"g"}, "a": {"v", "k"}}),
    # A consumed column is no longer in the output, so its name reads no column of the input;
    # clauses in a row each read the one before.
    ("SELECT v, q1, x FROM raw.t PIVOT (SUM(v) FOR k IN ('A')) UNPIVOT (x FOR y IN (q1, A))",
     "raw.t", {"x": {"q1", "v", "k"}}),
])
def test_pivoted_columns_come_from_the_columns_read(tmp_path, sql, table, expected):
    graph = export_view(tmp_path, sql)
    source = table_of(table)
    wanted = {(f"{VIEW}#{column}", f"{source}#{read}")
              for column, reads in expected.items() for read in reads}
    edges = column_edges(graph)
    assert set(edges) == wanted
    assert set(edges.values()) <= {"parsed"}
    # Column nodes on the input are exactly the columns read: none named after an output.
    assert column_nodes(graph, source) == {target for _, target in wanted}
    assert graph["diagnostics"] == []


def test_pipe_pivot_last_lists_its_columns(tmp_path):
    graph = export_view(tmp_path, "FROM raw.t |> SELECT g, k, v |> PIVOT (SUM(v) AS s FOR k IN "
                                  "('A', 'B'))")
    source = table_of("raw.t")
    assert set(column_edges(graph)) == {
        (f"{VIEW}#g", f"{source}#g"),
        (f"{VIEW}#s_a", f"{source}#v"), (f"{VIEW}#s_a", f"{source}#k"),
        (f"{VIEW}#s_b", f"{source}#v"), (f"{VIEW}#s_b", f"{source}#k"),
    }
    # No star was written and every output column is known: no star warning.
    assert graph["diagnostics"] == []


def test_pipe_unpivot_last_over_a_table_lists_what_it_makes(tmp_path):
    # The passed-through columns of a table without schema are not known, so only the value
    # column has edges; the name column holds names and has none; the rest is behind a star.
    graph = export_view(tmp_path, "FROM raw.w |> UNPIVOT (sales FOR quarter IN (q1, q2))")
    source = table_of("raw.w")
    assert set(column_edges(graph)) == {(f"{VIEW}#sales", f"{source}#q1"),
                                        (f"{VIEW}#sales", f"{source}#q2")}
    assert column_nodes(graph, VIEW) == {f"{VIEW}#sales"}
    assert [d["message"] for d in graph["diagnostics"]] == [
        "view.view.query: SELECT * limits column lineage"]
