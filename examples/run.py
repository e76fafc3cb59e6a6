"""Calls every zelkor_yaml function on the example and prints a short form of each result.

Usage: python examples/run.py [PROJECT_DIR [STACK [KEY=VALUE ...]]]

PROJECT_DIR defaults to examples/project and STACK to dev; the organization is acme. When a file
of the project holds Jinja, create_execution_plan and the two exports get a jinja_context: the
stack as stack_name, the organization, and each KEY=VALUE given (config.<key>=... for a config
value, any other key for a variable). The other project functions read the files as they are.
The Jinja functions run on the Jinja project examples/snapshots, the schema queries on
examples/schema-store.json and the checkpoint functions on examples/checkpoint.json, whatever the
project. Long lists are cut to their first entries and deep values to their size, so that each
result fits on a screen; one node of each kind of the execution plan and the first edge of each
kind of the dependency graph are then shown in full.
"""

import collections
import pathlib
import pprint
import sys

import zelkor_yaml

HERE = pathlib.Path(__file__).resolve().parent
CHECKOUT = str(HERE.parent)  # paths below it are shown relative to it
JINJA_PROJECT = HERE / "snapshots"
# What the Jinja project needs besides the stack: the tables to snapshot and the region.
JINJA_PROJECT_CONTEXT = {"config.region": "europe-west1", "tables": "events,daily_events"}
SCHEMA_STORE = str(HERE / "schema-store.json")
CHECKPOINT = HERE / "checkpoint.json"
ORGANIZATION = "acme"

FIRST_ENTRIES = 3  # entries shown of a longer list
MAX_DEPTH = 4  # containers nested deeper are shown by their size...
SMALL = 40  # ...unless their whole text is this short
MAX_TEXT = 100  # characters shown of a one-line text
MAX_LINES = 40  # lines shown of a rendered text


def shorten(value, depth=0):
    """A copy of `value` small enough to print: long lists cut, deep containers summarised."""
    if isinstance(value, (dict, list)) and depth >= MAX_DEPTH and len(repr(value)) > SMALL:
        unit = "keys" if isinstance(value, dict) else "items"
        return f"... {len(value)} {unit}"
    if isinstance(value, dict):
        return {key: shorten(item, depth + 1) for key, item in value.items()}
    if isinstance(value, list):
        items = [shorten(item, depth + 1) for item in value[:FIRST_ENTRIES]]
        if len(value) > FIRST_ENTRIES:
            items.append(f"... {len(value) - FIRST_ENTRIES} more ({len(value)} in all)")
        return items
    if isinstance(value, str) and len(value) > MAX_TEXT:
        return value[:MAX_TEXT] + "..."
    return value


def describe(argument):
    """An argument as the call line shows it: a file's text or bytes by its size only."""
    if isinstance(argument, str) and "\n" in argument:
        return f"<text of {len(argument.splitlines())} lines>"
    if isinstance(argument, bytes) and len(argument) > MAX_TEXT:
        return f"<{len(argument)} bytes>"
    if isinstance(argument, list):
        return "[" + ", ".join(describe(item) for item in argument) + "]"
    if isinstance(argument, str) and argument.startswith(f"{CHECKOUT}/"):
        return repr(argument[len(CHECKOUT) + 1 :])
    return repr(shorten(argument))


def show(value):
    if isinstance(value, str) and "\n" in value:
        lines = value.splitlines()
        for line in lines[:MAX_LINES]:
            print(f"  | {line}")
        if len(lines) > MAX_LINES:
            print(f"  | ... {len(lines) - MAX_LINES} more lines")
        return
    print(pprint.pformat(shorten(value), width=100, sort_dicts=False))


def show_in_full(title, value):
    print(f"-- {title}")
    print(pprint.pformat(value, width=100, sort_dicts=False))
    print()


class Calls:
    """Calls the functions, prints each result and keeps count of what was called and raised."""

    def __init__(self):
        self.called = set()
        self.unexpected = []

    def __call__(self, name, *args, expect=None, **kwargs):
        shown = [describe(arg) for arg in args]
        shown += [f"{key}={describe(value)}" for key, value in kwargs.items()]
        print(f"== {name}({', '.join(shown)})")
        self.called.add(name)
        try:
            result = getattr(zelkor_yaml, name)(*args, **kwargs)
        except Exception as error:  # shown like a result; only an expected one counts as fine
            print(f"raised {type(error).__name__}: {error}".rstrip())
            if not (expect and isinstance(error, expect)):
                self.unexpected.append(name)
            print()
            return None
        show(result)
        print()
        return result


def project_texts(files):
    paths = [files["main_file"], *files["additional_files"]]
    # A file that is not UTF-8 still shows whether it holds Jinja; loading it reports the rest.
    return {path: pathlib.Path(path).read_text(encoding="utf-8", errors="replace")
            for path in paths}


def jinja_context_for(texts, stack, entries):
    """None for a project without Jinja, which is read as it is; else the context to render it."""
    if not any(zelkor_yaml.has_jinja_blocks(text) for text in texts.values()):
        return None
    return {"stack_name": stack, "organization": ORGANIZATION, **entries}


def show_plan_in_full(plan):
    """For each kind of node, the one with the most to show that still fits on a screen, every
    expression tree in it whole."""
    for kind in ("config", "variable", "resource"):
        nodes = [node for node in plan["nodes"] if node["kind"] == kind]
        fitting = [node for node in nodes
                   if len(pprint.pformat(node, width=100).splitlines()) <= MAX_LINES]
        if nodes:
            chosen = max(fitting, key=lambda node: len(repr(node))) if fitting else nodes[0]
            show_in_full(f"the {kind} node {chosen['name']} in full", chosen)


def show_graph_in_full(graph):
    """The first edge of each relationship, and how many nodes there are of each kind."""
    kinds = collections.Counter(node["kind"] for node in graph["nodes"])
    print(f"-- nodes by kind: {dict(kinds)}\n")
    shown = set()
    for edge in graph["edges"]:
        if edge["relationship"] not in shown:
            shown.add(edge["relationship"])
            show_in_full(f"the first '{edge['relationship']}' edge", edge)


def project_functions(call, directory, stack, entries):
    files = call("discover_project_files", directory)
    if not files:
        return
    texts = project_texts(files)
    context = jinja_context_for(texts, stack, entries)
    main_text = texts[files["main_file"]]
    if context is not None:
        print(f"(the project holds Jinja: create_execution_plan and the exports get "
              f"jinja_context={context}; load_project, validate_and_classify and "
              f"type_check_project read the files as they are)\n")
        main_name = pathlib.Path(files["main_file"]).name
        main_text = call("preprocess_jinja", main_text, main_name,
                         {**context, "project_dir": directory}) or ""
    call("parse_template", main_text)
    call("load_project", directory)
    call("validate_and_classify", directory)

    print("### Type checking\n")
    call("type_check_project", directory, SCHEMA_STORE)

    print("### Execution plan and graphs\n")
    plan = call("create_execution_plan", directory, jinja_context=context)
    if plan:
        show_plan_in_full(plan)
    graph = call("export_dependency_graph", directory, stack, ORGANIZATION, jinja_context=context,
                 schema_dir=SCHEMA_STORE)
    if graph:
        show_graph_in_full(graph)
    call("export_sql_lineage", directory, stack, ORGANIZATION, jinja_context=context,
         schema_dir=SCHEMA_STORE)


def jinja_functions(call, stack):
    jinja_file = JINJA_PROJECT / "Zelkor.yaml"
    jinja_text = jinja_file.read_text(encoding="utf-8")
    call("has_jinja_blocks", jinja_text)
    call("strip_jinja_blocks", jinja_text)
    call("validate_jinja", jinja_text, jinja_file.name)
    # project_dir is where readFile reads from; config.region is seen as config.region, stack_name
    # as zelkor_stack, and tables, which is none of the known keys, as a variable.
    context = {"project_dir": str(JINJA_PROJECT), "stack_name": stack, **JINJA_PROJECT_CONTEXT}
    rendered = call("preprocess_jinja", jinja_text, jinja_file.name, context)
    if rendered:
        call("parse_template", rendered)
    # The same file as a project: only the functions given a jinja_context render it.
    jinja_context = {"stack_name": stack, **JINJA_PROJECT_CONTEXT}
    call("load_project", str(JINJA_PROJECT))
    plan = call("create_execution_plan", str(JINJA_PROJECT), jinja_context=jinja_context)
    if plan:
        print(f"-- its resources, rendered: {[node['name'] for node in plan['nodes']]}\n")


def builtin_functions(call, stack):
    call("evaluate_builtin", "join", ["-", ["analytics", stack, "raw"]])
    call("evaluate_builtin", "select", [1, ["europe-west1", "us-central1"]])
    call("evaluate_builtin", "toJSON", {"team": "data", "days": 30})
    call("evaluate_builtin", "secret", "hunter2")
    call("evaluate_builtin", "abs", "minus one", expect=ValueError)
    replace = {"string": "analytics-dev-raw", "old": "-", "new": "_"}
    call("evaluate_str_invoke", "str:replace", replace)
    call("evaluate_str_invoke", "str:regexp:split", {"string": "a1b22c", "on": "[0-9]+"})
    # A wrong argument name ("text" for "string") is not answered: None, not an error.
    call("evaluate_str_invoke", "str:replace", {"text": "a-b", "old": "-", "new": "_"})


def checkpoint_functions(call):
    checkpoint = CHECKPOINT.read_bytes()
    call("index_checkpoint", checkpoint)
    call("index_checkpoint", checkpoint, targets=["events", "analytics_dev_raw"])
    deployment = b'{"version": 3, "deployment": {"resources": []}}'
    call("index_checkpoints", [checkpoint, deployment, b"{}"], parallel=2)


def context_entries(arguments):
    entries = {}
    for argument in arguments:
        key, sep, value = argument.partition("=")
        if not sep or not key:
            raise ValueError(f"expected KEY=VALUE, got {argument!r}")
        entries[key] = value
    return entries


def main(argv):
    project = pathlib.Path(argv[1]) if len(argv) > 1 else HERE / "project"
    stack = argv[2] if len(argv) > 2 else "dev"
    try:
        entries = context_entries(argv[3:])
    except ValueError as error:
        print(f"run.py: {error}", file=sys.stderr)
        return 2
    if not project.is_dir():
        print(f"run.py: {project} is not a directory", file=sys.stderr)
        return 2
    call = Calls()

    print("### Templates and projects\n")
    project_functions(call, str(project), stack, entries)
    print("### Jinja\n")
    jinja_functions(call, stack)
    print("### Builtins and str functions\n")
    builtin_functions(call, stack)
    print("### Checkpoints\n")
    checkpoint_functions(call)
    print("### Schema store\n")
    call("complete_properties", "gcp:storage:Bucket", SCHEMA_STORE)
    call("get_resource_schema", "gcp:bigquery:Table", SCHEMA_STORE)

    missing = [name for name in zelkor_yaml.__all__ if name not in call.called]
    print(f"{len(call.called)} of {len(zelkor_yaml.__all__)} functions called", end="")
    print(f"; not called: {', '.join(missing)}" if missing else "", end="")
    print(f"; raised unexpectedly: {', '.join(call.unexpected)}" if call.unexpected else "")
    return 1 if missing or call.unexpected else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
