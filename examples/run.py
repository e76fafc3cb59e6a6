"""Calls every zelkor_yaml function on the example and prints a short form of each result.

Usage: python examples/run.py [PROJECT_DIR] [STACK]

PROJECT_DIR defaults to examples/project and STACK to dev. The Jinja template
(examples/project/snapshots.yaml.j2), the schema store (examples/schema-store.json) and the
checkpoint (examples/checkpoint.json) are always the example's own. Long lists are cut to their
first entries and deep values to their size, so each result fits on a screen.
"""

import pathlib
import pprint
import sys

import zelkor_yaml

HERE = pathlib.Path(__file__).resolve().parent
CHECKOUT = str(HERE.parent)  # paths below it are shown relative to it
JINJA_FILE = HERE / "project" / "snapshots.yaml.j2"
SCHEMA_STORE = str(HERE / "schema-store.json")
CHECKPOINT = HERE / "checkpoint.json"

FIRST_ENTRIES = 3  # entries shown of a longer list
MAX_DEPTH = 4  # containers nested deeper are shown by their size
MAX_TEXT = 100  # characters shown of a one-line text
MAX_LINES = 40  # lines shown of a rendered text


def shorten(value, depth=0):
    """A copy of `value` small enough to print: long lists cut, deep containers summarised."""
    if isinstance(value, dict):
        if depth >= MAX_DEPTH:
            return f"{{... {len(value)} keys}}"
        return {key: shorten(item, depth + 1) for key, item in value.items()}
    if isinstance(value, list):
        if depth >= MAX_DEPTH:
            return f"[... {len(value)} items]"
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


def main(argv):
    project = pathlib.Path(argv[1]) if len(argv) > 1 else HERE / "project"
    stack = argv[2] if len(argv) > 2 else "dev"
    if not project.is_dir():
        print(f"run.py: {project} is not a directory", file=sys.stderr)
        return 2
    directory = str(project)
    call = Calls()

    print("### Templates and projects\n")
    files = call("discover_project_files", directory)
    if files:
        call("parse_template", pathlib.Path(files["main_file"]).read_text(encoding="utf-8"))
    call("load_project", directory)
    call("validate_and_classify", directory)

    print("### Jinja\n")
    jinja_text = JINJA_FILE.read_text(encoding="utf-8")
    call("has_jinja_blocks", jinja_text)
    call("strip_jinja_blocks", jinja_text)
    call("validate_jinja", jinja_text, JINJA_FILE.name)
    # project_dir is where readFile reads from; config.region is seen as config.region, stack_name
    # as zelkor_stack, and tables, which is none of the known keys, as a variable.
    context = {
        "project_dir": str(JINJA_FILE.parent),
        "stack_name": stack,
        "config.region": "europe-west1",
        "tables": "events,daily_events",
    }
    rendered = call("preprocess_jinja", jinja_text, JINJA_FILE.name, context)
    if rendered:
        call("parse_template", rendered)

    print("### Builtins and str functions\n")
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

    print("### Checkpoints\n")
    checkpoint = CHECKPOINT.read_bytes()
    call("index_checkpoint", checkpoint)
    call("index_checkpoint", checkpoint, targets=["events", "analytics_dev_raw"])
    deployment = b'{"version": 3, "deployment": {"resources": []}}'
    call("index_checkpoints", [checkpoint, deployment, b"{}"], parallel=2)

    print("### Schema store and type checking\n")
    call("complete_properties", "gcp:storage:Bucket", SCHEMA_STORE)
    call("get_resource_schema", "gcp:bigquery:Table", SCHEMA_STORE)
    call("type_check_project", directory, SCHEMA_STORE)

    print("### Execution plan and graphs\n")
    call("create_execution_plan", directory)
    call("export_dependency_graph", directory, stack, "acme", schema_dir=SCHEMA_STORE)
    call("export_sql_lineage", directory, stack, "acme", schema_dir=SCHEMA_STORE)

    missing = [name for name in zelkor_yaml.__all__ if name not in call.called]
    print(f"{len(call.called)} of {len(zelkor_yaml.__all__)} functions called", end="")
    print(f"; not called: {', '.join(missing)}" if missing else "", end="")
    print(f"; raised unexpectedly: {', '.join(call.unexpected)}" if call.unexpected else "")
    return 1 if missing or call.unexpected else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
