"""Parsing and extracting tables and columns from the statement corpus: sql_inspect against
sqlglot (BigQuery dialect) doing the same work in one run.

    python bench/sql/bench_sql.py [--rounds N]

The tool is found at $ZELKOR_BUILD_DIR/bin/sql_inspect (default: build/). Both sides get the
corpus statements that sqlglot parses; each side's time is the best of several rounds, and the
tool's process start-up is measured separately and taken out. The target is a ratio of 50.
"""

import argparse
import logging
import os
import subprocess
import sys
import time
from pathlib import Path

import sqlglot
from sqlglot import exp

ROOT = Path(__file__).resolve().parents[2]
CORPUS = ROOT / "tests" / "native" / "sql" / "statements.corpus"
HEADERS = ("kind", "target", "tables", "ctes", "arrays", "column", "reference", "error")
TARGET_RATIO = 50


def load_statements():
    cases = []
    for line in CORPUS.read_text(encoding="utf-8").splitlines():
        if line.startswith("### "):
            cases.append({"sql": "", "kind": "", "error": False})
            continue
        if not cases:
            continue
        key, sep, value = line.partition(":")
        if sep and key in HEADERS:
            if key == "kind":
                cases[-1]["kind"] = value.strip()
            if key == "error":
                cases[-1]["error"] = True
            continue
        cases[-1]["sql"] += line + "\n"
    return [c for c in cases if not c["error"]]


def sqlglot_parses(sql):
    try:
        sqlglot.parse(sql, read="bigquery")
        return True
    except sqlglot.errors.SqlglotError:
        return False


def sqlglot_work(statements, queries):
    for sql in statements:
        for tree in sqlglot.parse(sql, read="bigquery"):
            if tree is not None:
                [t.name for t in tree.find_all(exp.Table)]
    for sql in queries:
        tree = sqlglot.parse_one(sql, read="bigquery")
        [t.name for t in tree.find_all(exp.Table)]
        if isinstance(tree, exp.Query):
            for projection in tree.selects:
                [(c.table, c.name) for c in projection.find_all(exp.Column)]


def time_tool(tool, args, text, repeat):
    start = time.perf_counter()
    subprocess.run([str(tool), "--split", "--repeat", str(repeat), *args], input=text,
                   capture_output=True, check=True)
    return time.perf_counter() - start


def best_of(rounds, job):
    best = float("inf")
    for _ in range(rounds):
        start = time.perf_counter()
        job()
        best = min(best, time.perf_counter() - start)
    return best


def main():
    logging.getLogger("sqlglot").setLevel(logging.ERROR)  # its fallback notices are not results
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=5)
    args = parser.parse_args()
    tool = Path(os.environ.get("ZELKOR_BUILD_DIR", ROOT / "build")) / "bin" / "sql_inspect"
    if not tool.exists():
        sys.exit(f"{tool} is not built (configure with -DZELKOR_BUILD_TESTS=ON)")

    cases = [c for c in load_statements() if sqlglot_parses(c["sql"])]
    statements = [c["sql"] for c in cases]
    queries = [c["sql"] for c in cases if c["kind"] == "QUERY"]

    reference = best_of(args.rounds, lambda: sqlglot_work(statements, queries))

    # Many passes inside one process, less the cost of one process doing a single pass.
    passes = 200
    ours = 0.0
    for flags, texts in (([], statements), (["--query"], queries)):
        text = "\n----\n".join(texts).encode()
        many = min(time_tool(tool, flags, text, passes) for _ in range(args.rounds))
        one = min(time_tool(tool, flags, text, 1) for _ in range(args.rounds))
        ours += max(many - one, 1e-9) / (passes - 1)

    ratio = reference / ours
    print(f"statements: {len(statements)} (of which queries: {len(queries)})")
    print(f"sqlglot:     {reference * 1e3:9.3f} ms per pass")
    print(f"sql_inspect: {ours * 1e3:9.3f} ms per pass")
    print(f"speed-up:    {ratio:9.1f}x (target {TARGET_RATIO}x: {'met' if ratio >= TARGET_RATIO else 'NOT met'})")


if __name__ == "__main__":
    main()
