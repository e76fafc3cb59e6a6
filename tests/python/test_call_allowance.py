"""Shapes that must stay within the allowance of one call.

A project can share one text among many places, or split itself into many small files. Each
shape below is small enough to run fast and large enough that a bound kept per unit (per walk,
query, script, document, file or instance) would take it far past its time limit: the call's
work must stay in proportion to its input. Each check also asserts what the call answers, so
that a shape cannot pass by doing nothing. Each runs in a child process killed at its limit
(hang_guard.py).
"""

import json
import os
import tempfile

import pytest

from hang_guard import run_in_child

import zelkor_yaml  # noqa: F401  (the child imports this module)
from zelkor_yaml import _native

# ---- SQL lineage: one text, or one script, named from many places ----

SQL_PROJECT_HEAD = "name: p\nconfig:\n  gcp:project: analytics\nresources:\n"
# n names over a UNION ALL of n SELECT *: every name comes from every operand, so tracing its
# columns runs into the analyser's step bound (about a second); its tables are cheap to find.
UNION_WIDTH = 1400


def _project(files):
    folder = tempfile.mkdtemp()
    for name, text in files.items():
        with open(os.path.join(folder, name), "w") as handle:
            handle.write(text)
    return folder


def _names_over_star_union(n):
    operands = " UNION ALL ".join(f"SELECT * FROM raw.t{i}" for i in range(n))
    return f"SELECT {', '.join(f'c{i}' for i in range(n))} FROM ({operands})"


def _view(name, query, dataset="mart"):
    return (f"  {name}:\n    type: gcp:bigquery:Table\n    properties:\n"
            f"      datasetId: {dataset}\n      tableId: {name}\n      view:\n"
            f"        query: {query}\n")


def _edge_index(graph):
    """(source id, relationship) to the set of target ids."""
    index = {}
    for e in graph["edges"]:
        index.setdefault((e["source_id"], e["relationship"]), set()).add(e["target_id"])
    return index


def _warning_index(graph):
    """The resource label a warning starts with, to its (message, detail) pairs."""
    index = {}
    for d in graph["diagnostics"]:
        index.setdefault(d["message"].split(":")[0], []).append((d["message"], d["detail"]))
    return index


UNION_TABLES = {f"bq://analytics/raw/t{i}" for i in range(UNION_WIDTH)}
STEP_BOUND = "tracing the query's columns takes more than 2097152 steps"
ALLOWANCE_SPENT = "the call's allowance for analysing SQL is spent"


def _assert_views_keep_their_tables(graph, views):
    """Each view keeps every table its query reads, and one warning names it."""
    edges, warnings_of = _edge_index(graph), _warning_index(graph)
    details = []
    for i in range(views):
        view = f"bq://analytics/mart/v{i}"
        assert edges[view, "derives_from"] == UNION_TABLES, view
        warnings = warnings_of[f"v{i}.view.query"]
        assert [message for message, _ in warnings] == [
            f"v{i}.view.query: column lineage left out; tables only"]
        details.append(warnings[0][1])
    return details


def sql_views_read_one_file():
    views = 40
    resources = "".join(_view(f"v{i}", "\n          fn::readFile: q.sql") for i in range(views))
    folder = _project({"Zelkor.yaml": SQL_PROJECT_HEAD + resources,
                       "q.sql": _names_over_star_union(UNION_WIDTH)})
    graph = _native.export_sql_lineage(folder, "dev")
    details = _assert_views_keep_their_tables(graph, views)
    # One analysis serves every view, so every view answers as the first did.
    assert len(set(details)) == 1 and details[0] in (STEP_BOUND, ALLOWANCE_SPENT)


def sql_views_each_extend_one_variable():
    views = 40
    variables = f"variables:\n  heavy: {json.dumps(_names_over_star_union(UNION_WIDTH))}\n"
    resources = "".join(_view(f"v{i}", f'"${{heavy}} -- {i}"') for i in range(views))
    folder = _project({"Zelkor.yaml": SQL_PROJECT_HEAD.replace("resources:\n", variables
                                                               + "resources:\n") + resources})
    graph = _native.export_sql_lineage(folder, "dev")
    details = _assert_views_keep_their_tables(graph, views)
    # The first query traces up to its own bound; the call cannot pay for the rest.
    assert details[0] == STEP_BOUND
    assert details[-1] == ALLOWANCE_SPENT
    assert set(details) == {STEP_BOUND, ALLOWANCE_SPENT}


TEMPORARY_SOURCES = 316


def _script_through_a_temporary_table(k):
    script = ("CREATE TEMP TABLE tmp AS "
              + " UNION ALL ".join(f"SELECT * FROM raw.s{i}" for i in range(k)) + ";\n")
    return script + "".join(f"INSERT INTO mart.o{i} SELECT * FROM tmp;\n" for i in range(k))


def sql_jobs_run_one_script():
    jobs = 200
    resources = "".join(
        f"  j{i}:\n    type: gcp:bigquery:Job\n    properties:\n      query:\n"
        f"        query:\n          fn::readFile: s.sql\n" for i in range(jobs))
    folder = _project({"Zelkor.yaml": SQL_PROJECT_HEAD + resources,
                       "s.sql": _script_through_a_temporary_table(TEMPORARY_SOURCES)})
    graph = _native.export_sql_lineage(folder, "dev")
    sources = {f"bq://analytics/raw/s{i}" for i in range(TEMPORARY_SOURCES)}
    outputs = {f"bq://analytics/mart/o{i}" for i in range(TEMPORARY_SOURCES)}
    edges, warnings_of = _edge_index(graph), _warning_index(graph)
    cut = []
    for i in range(jobs):
        job = f"bq-job://organization/p/dev/j{i}"
        # Every job keeps the tables it writes and reads (the temporary table's own query reads
        # them all); the reads through the temporary table of a job past the allowance are cut
        # short, with a warning that names it.
        assert edges[job, "writes_to"] == outputs, job
        assert edges[job, "derives_from"] == sources, job
        warnings = warnings_of.get(f"j{i}.sql")
        if warnings:
            assert warnings == [(f"j{i}.sql: temporary tables read too often",
                                 "reads of temporary tables past what the call's allowance for "
                                 "analysing SQL pays for were left out")]
            cut.append(i)
    for table in outputs:
        assert edges[table, "derives_from"] == sources, table
    # The first jobs are paid for in full, the rest are cut: the same ones on every run.
    assert cut and cut == list(range(cut[0], jobs)) and cut[0] > 0


# Each row: a function of no arguments that builds its project in a temporary folder, calls the
# module once, and checks the answer.
SHAPES = [
    sql_views_read_one_file,
    sql_views_each_extend_one_variable,
    sql_jobs_run_one_script,
]

SECONDS = 20


@pytest.mark.timeout(2 * SECONDS)
@pytest.mark.parametrize("shape", SHAPES, ids=lambda shape: shape.__name__)
def test_call_stays_within_its_allowance(shape):
    run_in_child(shape, seconds=SECONDS)


def test_views_sharing_one_modest_query_keep_their_own_columns(tmp_path):
    """One analysis of a shared text serves many views, each placed in its own dataset."""
    views = 200
    resources = "".join(_view(f"v{i}", "\n          fn::readFile: q.sql", f"d{i % 2}")
                        for i in range(views))
    (tmp_path / "Zelkor.yaml").write_text(SQL_PROJECT_HEAD + resources)
    (tmp_path / "q.sql").write_text("SELECT a, b AS c FROM src")
    graph = _native.export_sql_lineage(str(tmp_path), "dev")
    assert graph["diagnostics"] == []
    edges = _edge_index(graph)
    for i in range(views):
        view, source = f"bq://analytics/d{i % 2}/v{i}", f"bq://analytics/d{i % 2}/src"
        assert edges[view, "derives_from"] == {source}
        assert edges[view + "#a", "column_derives_from"] == {source + "#a"}
        assert edges[view + "#c", "column_derives_from"] == {source + "#b"}
