"""SQL column tracing: a view's query through export_sql_lineage, grown along one dimension.

Each family writes a project with one view whose query is the family's SQL and exports its
lineage. The SQL stays under the lineage layer's 1 MiB parse limit at 4n, so that the parser and
the analyser run at both sizes instead of the textual scan.
"""

import json
import os

from zelkor_yaml import _native

from . import Family

PARSE_LIMIT = 1048576

PROJECT = """name: bench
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


def names(prefix, n):
    return [f"{prefix}{i}" for i in range(n)]


# WITH u0 AS (...), uK AS (SELECT * FROM uK-1 UNION ALL SELECT * FROM raw.pK): every level adds
# one source to each name read through the chain.
def union_chain(n):
    levels = ["u0 AS (SELECT * FROM raw.p0)"]
    levels += [f"u{k} AS (SELECT * FROM u{k - 1} UNION ALL SELECT * FROM raw.p{k})"
               for k in range(1, n)]
    return "WITH " + ",\n".join(levels) + f"\nSELECT id, amount FROM u{n - 1}"


# Unqualified names over n aliased items: each names the element of one UNNEST.
def unqualified_columns(n):
    elements = ", ".join(f"UNNEST(t.a{i}) AS e{i}" for i in range(n))
    return f"SELECT {', '.join(names('e', n))}, x FROM raw.t AS t, {elements}"


def qualified_columns(n):
    tables = ", ".join(f"raw.t{i} AS x{i}" for i in range(n))
    return f"SELECT {', '.join(f'x{i}.c' for i in range(n))} FROM {tables}"


def many_subqueries(n):
    subqueries = ", ".join(f"(SELECT c{i} FROM raw.t) AS s{i}" for i in range(n))
    return f"SELECT {', '.join(names('c', n))} FROM {subqueries}"


def star_over_joined_tables(n):
    return (f"SELECT {', '.join(names('c', n))} "
            f"FROM (SELECT * FROM {', '.join(names('raw.t', n))})")


def wide_common_table(n):
    columns = names("c", n)
    return (f"WITH w AS (SELECT {', '.join(columns)} FROM raw.t) "
            f"SELECT {', '.join(reversed(columns))} FROM w")


def pipe_rename(n):
    renames = ", ".join(f"c{i} AS d{i}" for i in range(n))
    return f"FROM raw.t |> SELECT {', '.join(names('c', n))} |> RENAME {renames}"


def pipe_drop(n):
    return (f"FROM raw.t |> SELECT {', '.join(names('c', n))} "
            f"|> DROP {', '.join(names('c', n // 2))}")


def pipe_set(n):
    settings = ", ".join(f"c{i} = c{n - 1 - i}" for i in range(n))
    return f"FROM raw.t |> SELECT {', '.join(names('c', n))} |> SET {settings}"


# WITH c0 AS (SELECT * FROM raw.t), cK AS (SELECT *, bK + 1 AS nK FROM cK-1): every level reads
# a name of the base table through all the levels below it; the end reads a few names.
def growing_star_chain(n):
    levels = ["c0 AS (SELECT * FROM raw.t)"]
    levels += [f"c{k} AS (SELECT *, b{k} + 1 AS n{k} FROM c{k - 1})" for k in range(1, n)]
    return "WITH " + ",\n".join(levels) + f"\nSELECT a, b, n1, n{n // 2}, n{n - 1} FROM c{n - 1}"


# A chain of plain SELECT * levels, read at its end by n names.
def plain_star_chain(n):
    levels = ["c0 AS (SELECT * FROM raw.t)"]
    levels += [f"c{k} AS (SELECT * FROM c{k - 1})" for k in range(1, n)]
    return "WITH " + ",\n".join(levels) + f"\nSELECT {', '.join(names('x', n))} FROM c{n - 1}"


# n relations over one WITH table of n / 4 columns, and a name none of them has.
def relations_over_wide_table(n):
    relations = ", ".join(f"w AS a{i}" for i in range(n))
    columns = ", ".join(names("c", n // 4))
    return f"WITH w AS (SELECT {columns} FROM raw.t) SELECT x FROM {relations}"


# A STRUCT of n fields, each read on its own. The fields come from two tables side by side, so
# that every source is open and the export adds no edge: what is measured is the analysis.
def struct_fields(n):
    fields = ", ".join(f"s.f{i}" for i in range(n))
    return (f"SELECT {fields} FROM (SELECT STRUCT({', '.join(names('a', n))}) AS s "
            f"FROM raw.t, raw.u)")


# n names over a UNION of n stars: every name comes from every operand, so the answers hold n
# times n sources. Both sizes are past the analyser's step bound, which ends the tracing.
def names_over_star_union(n):
    operands = " UNION ALL ".join(f"SELECT * FROM raw.t{i}" for i in range(n))
    return f"SELECT {', '.join(names('c', n))} FROM ({operands})"


def view_export(make_sql):
    def prepare(n, scratch):
        sql = make_sql(n)
        if len(sql.encode()) > PARSE_LIMIT:
            raise ValueError(f"{len(sql)} bytes of SQL would be scanned, not parsed")
        with open(os.path.join(scratch, "Zelkor.yaml"), "w") as handle:
            handle.write(PROJECT)
        with open(os.path.join(scratch, "query.sql"), "w") as handle:
            handle.write(sql)
        return lambda: _native.export_sql_lineage(scratch, "dev")

    return prepare


# ---- One text named from n places: what the call's allowance bounds ----

SHARED_HEAD = "name: bench\nconfig:\n  gcp:project: analytics\n"
SHARED_UNION_WIDTH = 1400  # its column tracing alone reaches the analyser's step bound


def shared_view(name, query):
    return (f"  {name}:\n    type: gcp:bigquery:Table\n    properties:\n      datasetId: mart\n"
            f"      tableId: {name}\n      view:\n        query: {query}\n")


def shared_export(write_project):
    def prepare(n, scratch):
        for name, text in write_project(n).items():
            with open(os.path.join(scratch, name), "w") as handle:
                handle.write(text)
        return lambda: _native.export_sql_lineage(scratch, "dev")

    return prepare


# n views whose query is fn::readFile of one file: analysed once for all of them.
def views_reading_one_file(n):
    views = "".join(shared_view(f"v{i}", "\n          fn::readFile: q.sql") for i in range(n))
    return {"Zelkor.yaml": SHARED_HEAD + "resources:\n" + views,
            "q.sql": names_over_star_union(SHARED_UNION_WIDTH)}


# n views, each extending one variable into a text of its own: the tracing of the texts pays
# from the call's allowance, so only the first ones trace.
def views_extending_one_variable(n):
    heavy = json.dumps(names_over_star_union(SHARED_UNION_WIDTH))
    views = "".join(shared_view(f"v{i}", f'"${{heavy}} -- {i}"') for i in range(n))
    return {"Zelkor.yaml": SHARED_HEAD + f"variables:\n  heavy: {heavy}\nresources:\n" + views}


# n jobs running one script that builds a temporary table from 316 tables and reads it in 316
# INSERTs: parsed once, each job's expansion paying from the call's allowance.
def jobs_running_one_script(n):
    k = 316
    script = ("CREATE TEMP TABLE tmp AS "
              + " UNION ALL ".join(f"SELECT * FROM raw.s{i}" for i in range(k)) + ";\n"
              + "".join(f"INSERT INTO mart.o{i} SELECT * FROM tmp;\n" for i in range(k)))
    jobs = "".join(f"  j{i}:\n    type: gcp:bigquery:Job\n    properties:\n      query:\n"
                   f"        query:\n          fn::readFile: s.sql\n" for i in range(n))
    return {"Zelkor.yaml": SHARED_HEAD + "resources:\n" + jobs, "s.sql": script}


FAMILIES = [
    Family("sql column sources through a union chain", 3000, view_export(union_chain)),
    Family("sql unqualified names over n items", 6000, view_export(unqualified_columns)),
    Family("sql qualified names over n aliases", 8000, view_export(qualified_columns)),
    Family("sql names of a wide WITH table", 12000, view_export(wide_common_table)),
    Family("sql names over n subqueries", 5000, view_export(many_subqueries)),
    Family("sql names through a star over n tables", 12000,
           view_export(star_over_joined_tables)),
    Family("sql pipe RENAME of n columns", 8000, view_export(pipe_rename)),
    Family("sql pipe DROP of n columns", 16000, view_export(pipe_drop)),
    Family("sql pipe SET of n columns", 8000, view_export(pipe_set)),
    Family("sql a WITH chain adding a column per level", 4000, view_export(growing_star_chain)),
    Family("sql n names through a chain of n stars", 5000, view_export(plain_star_chain)),
    Family("sql n relations over one WITH table of n/4", 12000,
           view_export(relations_over_wide_table)),
    Family("sql n fields of one STRUCT", 12000, view_export(struct_fields)),
    Family("sql n names over a UNION of n stars", 2000, view_export(names_over_star_union)),
    Family("sql n views reading one heavy file", 40, shared_export(views_reading_one_file)),
    Family("sql n views extending one heavy variable", 10,
           shared_export(views_extending_one_variable)),
    Family("sql n jobs running one temporary-table script", 80,
           shared_export(jobs_running_one_script)),
]
