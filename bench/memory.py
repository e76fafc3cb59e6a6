"""Peak memory of the calls that large or hostile input used to blow up, beside their ceilings.

Each row runs in a fresh child process, so that no row's peak hides in another's:

  1. the child imports the module, collects garbage and reads its resident size: the idle
     interpreter, the baseline;
  2. it reads its input, which the parent wrote to a scratch folder beforehand (a template as
     one str read from its file, or a project folder named by its path), so that building the
     input in Python leaves no garbage behind that could count as the call's;
  3. it resets the kernel's peak resident size to the present size (writing "5" to
     /proc/self/clear_refs; where that is not allowed the peak also covers reading the input),
     makes the call, and reads the peak (VmHWM) back;
  4. the figure reported is that peak minus the baseline: what the call needed on top of the
     idle interpreter, the input text it was given included.

Each row names the outcome it expects: that the call returns, or that it raises a given
exception type (a clear refusal). A row is met only when the call has that outcome and its peak
stays within the ceiling, so an unexpected refusal, an unexpected answer or a child that fails
or runs past its time limit misses it. The outcome is shown beside the figure, an exception with
its type and the start of its message.

Rows (the input, its ceiling and the outcome it expects; every call not said to raise returns):
  - load_project of 80 files of 1.45 KB, each nesting aliases that replay about 60 MB: 1 GB
    (the call's allowance pays for the main file's replay and refuses the others');
  - parse_template of a 6 MB template of 100,000 resources: 250 MB;
  - preprocess_jinja of 1,000,000 lines "{{ x }}": 400 MB;
  - preprocess_jinja of 6 MB of YAML without any Jinja (three million two-byte lines): 100 MB;
  - export_dependency_graph of a component whose body declares 1,500 default providers and
    1,500 resources, instantiated once: 1 GB;
  - export_dependency_graph of 300 resources under a 1 MB stack name: 1 GB, refused with
    ValueError (the stack name is too long);
  - validate_and_classify and create_execution_plan of a 57 KB template of 1,000 resources
    that are all default providers, so depend on each other: 256 MB each; the plan refuses the
    cycle with ValueError, the validation reports it;
  - export_sql_lineage of a BigQuery view whose SQL is a chain of 4,000 WITH tables, each the
    union of the one before and a table of its own (about 257 KB): 256 MB;
  - export_sql_lineage of a view whose SQL is a 1 MiB select list of about 128,800 columns, the
    largest query that is parsed: 400 MB, about twice its result (some 195 MB of dicts);
  - export_sql_lineage of a view whose 1,000 columns are read from a STRUCT of 1,000 fields,
    each column deriving from every field (about 21 KB, a million column sources): 512 MB.

The exit status is 1 when a row misses its ceiling.

    .venv/bin/python bench/memory.py [--only NAME ...] [--timeout SECONDS]
"""

import argparse
import gc
import json
import os
import subprocess
import sys
import tempfile

MB = 1024 * 1024
DEFAULT_TIMEOUT = 300


# ---- inputs, written to files so that the child reads them compactly ----

def write_lines(path, lines):
    with open(path, "w", encoding="utf-8") as handle:
        handle.writelines(lines)


def large_template(directory):
    """About 6 MB: 100,000 resources of 60 bytes, each with a type and two properties."""
    path = os.path.join(directory, "large.yaml")
    write_lines(path, ["name: large\nresources:\n"] + [
        f"  r{i:05d}: {{type: test:m:Res, properties: {{a: 1, b: x{i:05d}}}}}\n"
        for i in range(100_000)
    ])
    return path


def print_lines(directory):
    path = os.path.join(directory, "prints.yaml")
    write_lines(path, ["{{ x }}\n"] * 1_000_000)
    return path


def plain_yaml(directory):
    """6 MB of YAML and no Jinja delimiter: a sequence of three million nulls, one per line, the
    shortest lines YAML has, so that any per-line record dwarfs the text."""
    path = os.path.join(directory, "plain.yaml")
    write_lines(path, ["-\n"] * 3_000_000)
    return path


def write_project(directory, name, text):
    project = os.path.join(directory, name)
    os.makedirs(project, exist_ok=True)
    write_lines(os.path.join(project, "Zelkor.yaml"), [text])
    return project


def component_with_default_providers(directory):
    """A component whose body declares 1,500 default providers and 1,500 ordinary resources,
    instantiated once at the top level. Every resource of the body without a provider option
    depends on every default provider of that body."""
    lines = ["name: app\ncomponents:\n  web:\n    resources:\n"]
    lines += [f"      p{i:04d}: {{type: zelkor:providers:gcp, defaultProvider: true}}\n"
              for i in range(1_500)]
    lines += [f"      r{i:04d}: {{type: gcp:storage:Bucket, properties: {{name: b{i}}}}}\n"
              for i in range(1_500)]
    lines.append("resources:\n  site:\n    type: web\n")
    return write_project(directory, "component", "".join(lines))


def three_hundred_resources(directory):
    lines = ["name: app\nresources:\n"]
    lines += [f"  r{i:03d}: {{type: gcp:storage:Bucket, properties: {{name: b{i}}}}}\n"
              for i in range(300)]
    return write_project(directory, "small", "".join(lines))


def default_provider_project(directory):
    """About 57 KB: 1,000 resources of one type, every one with defaultProvider: true, so each
    depends on all the others."""
    lines = ["name: app\nresources:\n"]
    lines += [f"  r{i:04d}:\n    type: test:m:Res\n    defaultProvider: true\n"
              for i in range(1_000)]
    return write_project(directory, "providers", "".join(lines))


def union_chain_view(directory):
    """A view whose SQL is WITH u0 AS (SELECT * FROM raw.p0), uK AS (SELECT * FROM uK-1 UNION
    ALL SELECT * FROM raw.pK) for K up to 4,000, then SELECT * FROM u4000: about 257 KB."""
    last = 4_000
    tables = ["u0 AS (SELECT * FROM raw.p0)"]
    tables += [f"u{k} AS (SELECT * FROM u{k - 1} UNION ALL SELECT * FROM raw.p{k})"
               for k in range(1, last + 1)]
    sql = "WITH " + ", ".join(tables) + f" SELECT * FROM u{last}"
    text = ("name: app\nconfig:\n  gcp:project: proj\nresources:\n  chain:\n"
            "    type: gcp:bigquery:Table\n    properties:\n      datasetId: marts\n"
            "      tableId: chain\n      view:\n        query: |-\n          " + sql + "\n")
    return write_project(directory, "union_chain", text)


def view_project(directory, name, sql):
    """A project whose one view reads its SQL from query.sql."""
    project = write_project(directory, name, (
        "name: app\nconfig:\n  gcp:project: proj\nresources:\n  v:\n"
        "    type: gcp:bigquery:Table\n    properties:\n      datasetId: marts\n"
        "      tableId: v\n      view:\n        query: {fn::readFile: query.sql}\n"))
    write_lines(os.path.join(project, "query.sql"), [sql])
    return project


def wide_select_list(directory):
    """SELECT c0, c1, ... FROM raw.t, as many columns as 1 MiB (the parse limit) holds."""
    parse_limit = 1 << 20
    columns, size = [], len("SELECT  FROM raw.t")
    while size + len(f", c{len(columns)}") <= parse_limit:
        size += len(f", c{len(columns)}")
        columns.append(f"c{len(columns)}")
    return view_project(directory, "wide_select", f"SELECT {', '.join(columns)} FROM raw.t")


def struct_fields_read(directory):
    """SELECT s.f0, ..., s.f999 FROM (SELECT STRUCT(c0 AS f0, ..., c999 AS f999) AS s FROM raw.t):
    every column read from the STRUCT derives from all its fields."""
    fields = 1_000
    structure = ", ".join(f"c{i} AS f{i}" for i in range(fields))
    reads = ", ".join(f"s.f{i}" for i in range(fields))
    return view_project(directory, "struct_fields",
                        f"SELECT {reads} FROM (SELECT STRUCT({structure}) AS s FROM raw.t)")


# ---- rows: (name, ceiling in MB, expected outcome, input maker, call) ----
# The expected outcome is "returned" or "raised" and an exception type. A call is the function's
# name and its arguments; "TEXT" stands for the input file's text and "DIR" for the input folder.

STACK_1MB = "s" * (1 << 20)

def eighty_replaying_files(directory):
    """80 files of 1.45 KB, each nesting aliases that replay about 60 MB: within the limits of
    one document, so only the call's allowance keeps the project from holding 80 times that."""
    project = os.path.join(directory, "replaying")
    os.makedirs(project, exist_ok=True)
    for i in range(80):
        text = (f"variables:\n  a{i}: &a {'x' * 1000}\n  b{i}: &b [{','.join(['*a'] * 64)}]\n"
                f"  c{i}: &c [{','.join(['*b'] * 64)}]\n  d{i}: [{','.join(['*c'] * 15)}]\n")
        name = "Zelkor.yaml" if i == 0 else f"Zelkor.f{i:02}.yaml"
        write_lines(os.path.join(project, name), ["name: app\n" + text if i == 0 else text])
    return project


ROWS = [
    ("load_project, 80 files each replaying 60 MB through aliases", 1024, "returned",
     eighty_replaying_files, ("load_project", ["DIR"])),
    ("parse_template, 6 MB template, 100,000 resources", 250, "returned",
     large_template, ("parse_template", ["TEXT"])),
    ("preprocess_jinja, 1,000,000 lines {{ x }}", 400, "returned",
     print_lines, ("preprocess_jinja", ["TEXT", "Zelkor.yaml", {"x": "1"}])),
    ("preprocess_jinja, 6 MB YAML without Jinja", 100, "returned",
     plain_yaml, ("preprocess_jinja", ["TEXT", "Zelkor.yaml", {}])),
    ("export_dependency_graph, 1,500 default providers + 1,500 resources in a component", 1024,
     "returned", component_with_default_providers, ("export_dependency_graph", ["DIR", "prod"])),
    ("export_dependency_graph, 1 MB stack name, 300 resources", 1024, "raised ValueError",
     three_hundred_resources, ("export_dependency_graph", ["DIR", STACK_1MB])),
    ("validate_and_classify, 57 KB, 1,000 default providers", 256, "returned",
     default_provider_project, ("validate_and_classify", ["DIR"])),
    ("create_execution_plan, 57 KB, 1,000 default providers", 256, "raised ValueError",
     default_provider_project, ("create_execution_plan", ["DIR"])),
    ("export_sql_lineage, view of a 4,000-table WITH union chain", 256, "returned",
     union_chain_view, ("export_sql_lineage", ["DIR", "dev"])),
    ("export_sql_lineage, view of a 1 MiB select list", 400, "returned",
     wide_select_list, ("export_sql_lineage", ["DIR", "dev"])),
    ("export_sql_lineage, 1,000 columns read from a STRUCT of 1,000 fields", 512, "returned",
     struct_fields_read, ("export_sql_lineage", ["DIR", "dev"])),
]


# ---- the child ----

def status_kib(field):
    with open("/proc/self/status") as handle:
        for line in handle:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    raise RuntimeError(f"no {field} in /proc/self/status")


def run_child(function_name, arguments_path, input_path):
    from zelkor_yaml import _native

    gc.collect()
    idle = status_kib("VmRSS")
    with open(arguments_path, encoding="utf-8") as handle:
        arguments = json.load(handle)
    if any(argument == "TEXT" for argument in arguments):
        with open(input_path, encoding="utf-8") as handle:
            text = handle.read()
        arguments = [text if argument == "TEXT" else argument for argument in arguments]
    arguments = [input_path if argument == "DIR" else argument for argument in arguments]
    gc.collect()
    try:
        with open("/proc/self/clear_refs", "w") as handle:
            handle.write("5")
    except OSError:
        pass  # the peak then also covers reading the input, small beside every row's call
    outcome, detail = "returned", ""
    try:
        getattr(_native, function_name)(*arguments)
    except Exception as error:  # reported, not hidden: the row shows what the call raised
        outcome = f"raised {type(error).__name__}"
        detail = str(error).replace("\n", " ")[:70]
    peak = status_kib("VmHWM")
    print(json.dumps({"peak": (peak - idle) * 1024, "outcome": outcome, "detail": detail}))


# ---- the parent ----

def measure(call, input_path, directory, timeout):
    function_name, arguments = call
    arguments_path = os.path.join(directory, "arguments.json")
    with open(arguments_path, "w", encoding="utf-8") as handle:
        json.dump(arguments, handle)
    # Run from the scratch folder, so that a source checkout on sys.path cannot shadow the
    # installed package.
    try:
        done = subprocess.run(
            [sys.executable, os.path.abspath(__file__), "--child", function_name,
             arguments_path, input_path],
            capture_output=True, text=True, cwd=directory, timeout=timeout,
        )
    except subprocess.TimeoutExpired:
        return None, f"still running after {timeout} s", ""
    if done.returncode != 0:
        return None, f"child failed ({done.returncode})", done.stderr.strip()[-200:]
    result = json.loads(done.stdout)
    return result["peak"], result["outcome"], result["detail"]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--only", nargs="*", default=None,
                        help="run only the rows whose name starts with one of these")
    parser.add_argument("--timeout", type=int, default=DEFAULT_TIMEOUT,
                        help="seconds a row may run")
    parser.add_argument("--child", nargs=3, help=argparse.SUPPRESS)
    options = parser.parse_args()
    if options.child:
        run_child(*options.child)
        return 0

    all_met = True
    width = max(len(name) for name, *_ in ROWS)
    print(f"{'call and input':<{width}}  {'peak':>9}  {'ceiling':>9}")
    with tempfile.TemporaryDirectory() as directory:
        made = {}
        for name, ceiling, expected, make_input, call in ROWS:
            if options.only is not None and not any(name.startswith(o) for o in options.only):
                continue
            if make_input not in made:
                made[make_input] = make_input(directory)
            peak, outcome, detail = measure(call, made[make_input], directory, options.timeout)
            met = peak is not None and peak <= ceiling * MB and outcome == expected
            all_met &= met
            shown = f"{peak / MB:7.0f} MB" if peak is not None else "        -"
            told = outcome if outcome == expected else f"{outcome}, expected {expected}"
            if detail:
                told += f": {detail}"
            print(f"{name:<{width}}  {shown}  {ceiling:6d} MB  {'met' if met else 'MISSED'}"
                  f"  ({told})", flush=True)
    print("all ceilings met" if all_met else "some ceilings MISSED")
    return 0 if all_met else 1


if __name__ == "__main__":
    sys.exit(main())
