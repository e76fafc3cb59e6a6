"""Shapes that must stay within the allowance of one call.

A project can share one text among many places, or split itself into many small files. Each
shape below is small enough to run fast and large enough that a bound kept per unit (per walk,
query, script, document, file or instance) would take it far past its time limit: the call's
work must stay in proportion to its input. Each check also asserts what the call answers, so
that a shape cannot pass by doing nothing. Each runs in a child process killed at its limit
(hang_guard.py).
"""

import atexit
import json
import os
import re
import shutil
import tempfile

import pytest

from hang_guard import run_in_child

import zelkor_yaml  # noqa: F401  (the child imports this module)
from zelkor_yaml import _native


def write_project(files):
    """Writes the files into a folder of their own, removed when the process ends."""
    folder = tempfile.mkdtemp()
    atexit.register(shutil.rmtree, folder, ignore_errors=True)
    for name, text in files.items():
        with open(os.path.join(folder, name), "w") as handle:
            handle.write(text)
    return folder


def export_lineage(files):
    """export_sql_lineage of a project of the given files, for the stack dev."""
    return _native.export_sql_lineage(write_project(files), "dev")


# ---- SQL lineage: declared lineage, dbt models, component instances ----


def declared_document_named_by_many_outputs():
    # One document of 316 produced and 316 consumed tables (100,000 pairs) named by 1,280
    # outputs: read and added once, where each output used to add every pair again (51 s).
    produces = [["p", "d", f"out{i}"] for i in range(316)]
    consumes = [["p", "d", f"in{i}"] for i in range(316)]
    document = json.dumps({"produces": produces, "consumes": consumes}, separators=(",", ":"))
    outputs = "".join(f"  o{i}Lineage: ${{doc}}\n" for i in range(1280))
    graph = export_lineage({"Zelkor.yaml": f"name: app\nvariables:\n  doc: '{document}'\n"
                                           f"outputs:\n{outputs}"})
    assert graph["diagnostics"] == []
    pairs = {(e["source_id"], e["target_id"]) for e in graph["edges"]
             if e["relationship"] == "derives_from"}
    assert pairs == {(f"bq://p/d/out{i}", f"bq://p/d/in{j}")
                     for i in range(316) for j in range(316)}
    assert {e["resolution"] for e in graph["edges"] if e["relationship"] == "derives_from"} == {
        "declared"}
    assert len(graph["nodes"]) == 2 + 632


def dbt_macro_called_by_many_models():
    # One macro of 10,000 unresolvable expressions, called ten times by each of 600 one-line
    # models: each rendering may replace 100,000 expressions with a warning each (80 models made
    # eight million warnings in 24 s and 5 GB). The renderings draw from the call's allowance and
    # the warnings stop at their bound with one closing count; every model keeps its table.
    line = "select " + ", ".join(["{{ m() }}"] * 10)
    models = "".join(f"  model{i}:\n    type: vexa:dbt:Model\n    properties:\n"
                     f"      macros: {{m: '${{m}}'}}\n      sql: '{line}'\n" for i in range(600))
    graph = export_lineage({"Zelkor.yaml": (
        "name: app\nresources:\n  proj:\n    type: vexa:dbt:Project\n"
        "    properties: {gcpProject: p, dataset: marts}\n"
        f"  m:\n    type: vexa:dbt:Macro\n    properties:\n      sql: '{'{{x}}' * 10000}'\n"
        + models)})
    ids = {node["id"] for node in graph["nodes"]}
    assert {f"bq://p/marts/model{i}" for i in range(600)} <= ids
    warnings = graph["diagnostics"]
    assert len(warnings) == 2 ** 17 + 1
    assert warnings[0]["message"] == "model0.sql: non-call jinja expression 'x' replaced with NULL"
    closing = re.fullmatch(r"(\d+) more lineage warnings are not reported", warnings[-1]["message"])
    assert closing and int(closing.group(1)) > 0
    assert warnings[-1]["detail"] == (
        "an export reports at most 131072 warnings and 33554432 bytes of warning text")


def component_naming_tables_by_a_long_text():
    # A component body doubles a 60 KB text eight times (15 MB) and names 60 tables by it; eight
    # instances. Every lineage id carried the text, and each instance had a static build budget
    # of its own: 109 s and 1.8 GB. The names are refused, each with a warning naming its table,
    # and the instances share one build budget; a table of the top body keeps its node.
    variables = "      t0: " + "x" * 60000 + "\n" + "".join(
        f"      t{i}: ${{t{i - 1}}}${{t{i - 1}}}\n" for i in range(1, 9))
    tables = "".join(f"      tab{j}:\n        type: gcp:bigquery:Table\n"
                     f"        properties: {{datasetId: '${{t8}}', tableId: tab{j}}}\n"
                     for j in range(60))
    instances = "".join(f"  i{k}:\n    type: big\n" for k in range(8))
    graph = export_lineage({"Zelkor.yaml": (
        "name: app\nconfig:\n  gcp:project: p\ncomponents:\n  big:\n    variables:\n"
        + variables + "    resources:\n" + tables + "resources:\n"
        "  plain:\n    type: gcp:bigquery:Table\n    properties: {datasetId: d, tableId: t}\n"
        + instances)})
    assert {node["id"] for node in graph["nodes"]} == {"bq://p", "bq://p/d", "bq://p/d/t"}
    messages = [d["message"] for d in graph["diagnostics"]]
    too_long = [f"table 'i0.tab{j}' identity is too long for lineage ids" for j in range(60)]
    assert messages[:60] == too_long
    # Every table of every instance is named by a warning: too long, or not resolved once the
    # shared budget is spent.
    for k in range(8):
        for j in range(60):
            assert any(m.startswith(f"table 'i{k}.tab{j}' identity ") for m in messages), (k, j)


# ---- Loading and rendering: alias replay, rendered text, readFile ----


def _replaying_file(i, repeats):
    # 1.45 KB of nested aliases that replay repeats * 4 MB: within the limits of one document.
    return (f"variables:\n  a{i}: &a {'x' * 1000}\n  b{i}: &b [{','.join(['*a'] * 64)}]\n"
            f"  c{i}: &c [{','.join(['*b'] * 64)}]\n  d{i}: [{','.join(['*c'] * repeats)}]\n")


def eighty_files_replaying_aliases():
    # Each file replays about 60 MB; one call pays for the main file's replay, and every further
    # file is refused with the YAML error, its detail naming the file. A bound per document
    # would take 20 s and 6 GB here.
    files = {"Zelkor.yaml": "name: p\n" + _replaying_file(0, 15)}
    files |= {f"Zelkor.f{i:02}.yaml": _replaying_file(i, 15) for i in range(1, 80)}
    folder = write_project(files)
    answer = zelkor_yaml.load_project(folder)
    assert answer["has_errors"]
    errors = answer["diagnostics"]
    assert [e["detail"].split(":")[0] for e in errors] == [f"Zelkor.f{i:02}.yaml" for i in range(1, 80)]
    assert all(e["message"].startswith("failed to parse YAML: repetition limit exceeded at line ")
               for e in errors)
    # The same project gives the same answer on every run.
    assert zelkor_yaml.load_project(folder) == answer
    # Rendered first, the files are read as YAML from their rendering, within the same allowance.
    message = _plan_error(folder)
    assert "Zelkor.f79.yaml: YAML validation failed for Zelkor.f79.yaml: " in message, message
    assert "repetition limit exceeded" in message and "Zelkor.yaml" not in message, message

    # Eighty files that each replay 64 KB: the project loads whole.
    modest = [f"variables:\n  a{i}: &a {'x' * 1000}\n  b{i}: [{','.join(['*a'] * 64)}]\n"
              for i in range(80)]
    files = {"Zelkor.yaml": "name: p\n" + modest[0]}
    files |= {f"Zelkor.f{i:02}.yaml": modest[i] for i in range(1, 80)}
    answer = zelkor_yaml.load_project(write_project(files))
    assert answer["diagnostics"] == [] and answer["variable_count"] == 160


def _printing_file(i, reads, inside_loop):
    # A file of a hundred bytes that prints a 65 KB read file `reads` times.
    if inside_loop:
        return (f"variables:\n  v{i}: |\n{{% for k in range({reads}) %}}\n"
                f"    {{{{ readFile('big.sql') }}}}\n{{% endfor %}}\n")
    return (f"{{% set t = readFile('big.sql') %}}\nvariables:\n  v{i}: |\n"
            f"{{% for k in range({reads}) %}}\n    {{{{ t }}}}\n{{% endfor %}}\n")


def _plan_error(project):
    folder = project if isinstance(project, str) else write_project(project)
    try:
        zelkor_yaml.create_execution_plan(folder, {"stack": "dev"})
    except ValueError as error:
        return str(error)
    raise AssertionError("the plan was made")


def _check_rendering_refused(inside_loop, first_refused):
    line = "SELECT a, b, c FROM t WHERE x = 1 -- " + "y" * 26 + "\n"
    files = {"big.sql": line * 1000}
    files |= {"Zelkor.yaml": "name: p\n" + _printing_file(0, 300, inside_loop)}
    files |= {f"Zelkor.f{i}.yaml": _printing_file(i, 300, inside_loop) for i in range(1, 8)}
    message = _plan_error(files)
    # Each file renders 19 MB: the call pays for the files before `first_refused`, and refuses
    # that one and every later one, each named. A bound per file would render all eight.
    names = [f"Zelkor.f{i}.yaml" for i in range(first_refused, 8)]
    for name in names:
        assert f"{name}: Jinja preprocessing failed for {name}: " in message, message
    assert "Zelkor.yaml" not in message and f"Zelkor.f{first_refused - 1}.yaml" not in message
    assert "this call may still render" in message, message


def eight_files_printing_a_read_file():
    _check_rendering_refused(inside_loop=False, first_refused=2)


def eight_files_reading_a_file_in_a_loop():
    # The reads themselves draw too: each file reads 19 MB besides rendering it.
    _check_rendering_refused(inside_loop=True, first_refused=1)


def sixteen_files_calling_read_file_ten_thousand_times():
    # Each file stays within the 10,000 reads of one rendering; the call pays for ten files'.
    files = {"s.sql": "x"}
    body = "{% for k in range(9999) %}{% set _ = readFile('s.sql') %}{% endfor %}\n"
    files |= {"Zelkor.yaml": body + "name: p\n"}
    files |= {f"Zelkor.f{i:02}.yaml": body + f"variables:\n  v{i}: 1\n" for i in range(1, 16)}
    message = _plan_error(files)
    assert "Zelkor.f09.yaml" not in message, message
    assert "Zelkor.f10.yaml: Jinja preprocessing failed for Zelkor.f10.yaml: " in message, message
    assert "exceed what one call may read" in message, message


# ---- SQL lineage: one text, or one script, named from many places ----

SQL_PROJECT_HEAD = "name: p\nconfig:\n  gcp:project: analytics\nresources:\n"
# n names over a UNION ALL of n SELECT *: every name comes from every operand, so tracing its
# columns runs into the analyser's step bound (about a second); its tables are cheap to find.
UNION_WIDTH = 1400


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
    folder = write_project({"Zelkor.yaml": SQL_PROJECT_HEAD + resources,
                       "q.sql": _names_over_star_union(UNION_WIDTH)})
    graph = _native.export_sql_lineage(folder, "dev")
    details = _assert_views_keep_their_tables(graph, views)
    # One analysis serves every view, so every view answers as the first did.
    assert len(set(details)) == 1 and details[0] in (STEP_BOUND, ALLOWANCE_SPENT)


def sql_views_each_extend_one_variable():
    views = 40
    variables = f"variables:\n  heavy: {json.dumps(_names_over_star_union(UNION_WIDTH))}\n"
    resources = "".join(_view(f"v{i}", f'"${{heavy}} -- {i}"') for i in range(views))
    folder = write_project({"Zelkor.yaml": SQL_PROJECT_HEAD.replace("resources:\n", variables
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
    folder = write_project({"Zelkor.yaml": SQL_PROJECT_HEAD + resources,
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
    eighty_files_replaying_aliases,
    eight_files_printing_a_read_file,
    eight_files_reading_a_file_in_a_loop,
    sixteen_files_calling_read_file_ten_thousand_times,
    declared_document_named_by_many_outputs,
    dbt_macro_called_by_many_models,
    component_naming_tables_by_a_long_text,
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
