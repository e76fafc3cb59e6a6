"""The SQL parser against sqlglot (BigQuery dialect) over the statement corpus.

Every corpus statement that sqlglot parses must parse here too, and both must find the same
set of tables (targets included). Cases where the two read a statement differently on purpose
carry a "reference:" line in the corpus saying why, and must still differ; "reference: no"
marks SQL that sqlglot cannot read (it fails, or keeps the text as an opaque command).
"""

import json
import logging
import subprocess
from pathlib import Path

import pytest
from native_tools import NOT_BUILT, find_tool

sqlglot = pytest.importorskip("sqlglot")
from sqlglot import exp  # noqa: E402

logging.getLogger("sqlglot").setLevel(logging.ERROR)  # its fallback notices are no results

ROOT = Path(__file__).resolve().parents[2]
CORPUS = ROOT / "tests" / "native" / "sql" / "statements.corpus"
HEADERS = ("kind", "target", "tables", "ctes", "arrays", "column", "reference", "error")


def load_corpus():
    cases = []
    for line in CORPUS.read_text(encoding="utf-8").splitlines():
        if line.startswith("### "):
            cases.append({"name": line[4:], "sql": "", "reference": None, "error": None})
            continue
        if not cases:
            continue
        key, sep, value = line.partition(":")
        if sep and key in HEADERS:
            if key in ("reference", "error"):
                cases[-1][key] = value.strip()
            continue
        cases[-1]["sql"] += line + "\n"
    return cases


CASES = [case for case in load_corpus() if case["error"] is None]


def run_inspect(texts):
    tool = find_tool("sql_inspect")
    if tool is None:
        pytest.skip(NOT_BUILT + "sql_inspect")
    result = subprocess.run(
        [str(tool), "--split"],
        input="\n----\n".join(texts).encode(),
        capture_output=True,
        check=True,
    )
    return [json.loads(line) for line in result.stdout.decode().splitlines()]


def reference_tables(sql):
    """The dotted tables sqlglot finds, WITH tables left out; None when it cannot parse."""
    try:
        trees = sqlglot.parse(sql, read="bigquery")
    except sqlglot.errors.SqlglotError:
        return None
    tables = set()
    for tree in trees:
        if tree is None:
            continue
        ctes = {cte.alias_or_name.lower() for cte in tree.find_all(exp.CTE)}
        for table in tree.find_all(exp.Table):
            parts = [part.name for part in table.parts]
            if not parts or not parts[-1]:
                continue
            if len(parts) == 1 and parts[0].lower() in ctes:
                continue
            tables.add(".".join(parts))
    return tables


def our_tables(statements):
    """Targets and tables read, nested statements included; a called routine is no table."""
    tables = set()
    for statement in statements:
        tables.update(statement["tables"])
        if statement["target"] and statement["kind"] != "CALL":
            tables.add(statement["target"])
        tables.update(our_tables(statement.get("nested", [])))
    return tables


@pytest.fixture(scope="module")
def inspected():
    return dict(zip((case["name"] for case in CASES), run_inspect([case["sql"] for case in CASES])))


@pytest.mark.parametrize("case", CASES, ids=[case["name"] for case in CASES])
def test_tables_agree_with_sqlglot(case, inspected):
    document = inspected[case["name"]]
    assert document["error"] is None, document["error"]
    expected = reference_tables(case["sql"])
    if expected is None:
        assert case["reference"] is not None, "sqlglot cannot parse this; mark it 'reference: no'"
        return
    ours = our_tables(document["statements"])
    if case["reference"] == "no":
        return
    if case["reference"] is not None:
        # A documented difference must still be one, or its note is stale.
        assert ours != expected, f"the tables agree now; drop: reference: {case['reference']}"
        return
    assert ours == expected
