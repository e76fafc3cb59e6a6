"""export_sql_lineage: what the names in SQL stand for when the statement that holds them runs."""

from zelkor_yaml import _native


def routine(name, body):
    lines = "".join(f"        {line}\n" for line in body.strip().splitlines())
    return f"""  {name}:
    type: gcp:bigquery:Routine
    properties:
      project: p
      datasetId: d
      routineId: {name}
      definitionBody: |
{lines}"""


PROJECT = "name: shop\nresources:\n" + "".join([
    # The temporary table's query reads the dataset table of the same name.
    routine("load", """
CREATE TEMP TABLE orders AS SELECT * FROM orders WHERE ok;
INSERT INTO p.d.o SELECT * FROM orders;
"""),
    # After the drop the name is the dataset's table again.
    routine("cleanup", """
CREATE TEMP TABLE tmp AS SELECT id FROM p.d.src;
DROP TABLE tmp;
INSERT INTO p.d.out2 SELECT id FROM tmp;
"""),
    # Defining routines runs none of their bodies.
    routine("define", """
CREATE OR REPLACE PROCEDURE p.d.inner() BEGIN INSERT INTO p.d.t SELECT * FROM p.d.s; END;
CREATE TABLE FUNCTION p.d.f(x INT64) AS SELECT a FROM p.d.src2 WHERE a = x;
"""),
    """  jobs:
    type: gcp:bigquery:Table
    properties:
      project: p
      datasetId: d
      tableId: jobs
      view:
        query: |
          SELECT j.job_id, t.table_name
          FROM `region-us`.INFORMATION_SCHEMA.JOBS AS j
          JOIN d.INFORMATION_SCHEMA.TABLES AS t ON t.table_name = j.job_id
  dbt:
    type: vexa:dbt:Project
    properties: {gcpProject: p, dataset: marts}
  orders:
    type: vexa:dbt:Model
    properties: {sql: "select id from `p.raw.orders`"}
  summary:
    type: vexa:dbt:Model
    properties:
      sql: "select id from {{ ref('shop', 'orders') }}"
"""])


def test_names_stand_for_what_exists_when_their_statement_runs(tmp_path):
    (tmp_path / "Zelkor.yaml").write_text(PROJECT)
    graph = _native.export_sql_lineage(str(tmp_path), "dev")
    assert graph["diagnostics"] == []
    edges = {(e["source_id"], e["target_id"], e["relationship"]) for e in graph["edges"]
             if e["relationship"] not in ("contains", "defined_by")}
    load = "bq-routine://p/d/load"
    cleanup = "bq-routine://p/d/cleanup"
    assert edges == {
        (load, "bq://p/d/orders", "derives_from"),
        (load, "bq://p/d/o", "writes_to"),
        ("bq://p/d/o", "bq://p/d/orders", "derives_from"),
        (cleanup, "bq://p/d/src", "derives_from"),
        (cleanup, "bq://p/d/tmp", "derives_from"),
        (cleanup, "bq://p/d/out2", "writes_to"),
        ("bq://p/d/out2", "bq://p/d/tmp", "derives_from"),
        ("bq://p/marts/orders", "bq://p/raw/orders", "derives_from"),
        ("bq://p/marts/orders#id", "bq://p/raw/orders#id", "column_derives_from"),
        ("bq://p/marts/summary", "bq://p/marts/orders", "derives_from"),
        ("bq://p/marts/summary#id", "bq://p/marts/orders#id", "column_derives_from"),
    }
    projects = {node["id"] for node in graph["nodes"] if node["kind"] == "project"}
    assert projects == {"bq://p"}
