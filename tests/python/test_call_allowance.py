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
import re
import tempfile

import pytest

from hang_guard import run_in_child

import zelkor_yaml  # noqa: F401  (the child imports this module)
from zelkor_yaml import _native


def export_lineage(files):
    """export_sql_lineage of a project of the given files, written in a folder of its own."""
    with tempfile.TemporaryDirectory() as root:
        for name, text in files.items():
            with open(os.path.join(root, name), "w") as handle:
                handle.write(text)
        return _native.export_sql_lineage(root, "dev")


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

# Each row: a function of no arguments that builds its project in a temporary folder, calls the
# module once, and checks the answer.
SHAPES = [
    declared_document_named_by_many_outputs,
    dbt_macro_called_by_many_models,
    component_naming_tables_by_a_long_text,
]

SECONDS = 20


@pytest.mark.timeout(2 * SECONDS)
@pytest.mark.parametrize("shape", SHAPES, ids=lambda shape: shape.__name__)
def test_call_stays_within_its_allowance(shape):
    run_in_child(shape, seconds=SECONDS)
