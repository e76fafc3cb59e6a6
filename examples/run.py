"""Runs the zelkor_yaml functions on an example project and prints what they return.

Usage: python examples/run.py [PROJECT_DIR] [STACK]

Only the functions that the installed module provides are called, so the script can be run at
any stage of the module's growth.
"""

import json
import pathlib
import sys

import zelkor_yaml


def show(title, value):
    print(f"== {title}")
    print(json.dumps(value, indent=2, ensure_ascii=False, default=repr))
    print()


def project_files(project):
    """The main file first, then the further files in name order, as the loader reads them."""
    main_names = ("Zelkor.yaml", "Zelkor.yml")
    names = sorted(p.name for p in project.iterdir() if p.name.startswith("Zelkor."))
    main = [n for n in main_names if n in names][:1]
    return [project / n for n in main + [n for n in names if n not in main_names]]


def per_file_calls(project):
    for path in project_files(project):
        source = path.read_text(encoding="utf-8")
        yield f"parse_template({path.name})", "parse_template", (source,)
        yield f"has_jinja_blocks({path.name})", "has_jinja_blocks", (source,)


def project_calls(project, stack):
    directory = str(project)
    yield "discover_project_files", "discover_project_files", (directory,)
    yield "load_project", "load_project", (directory,)
    yield "validate_and_classify", "validate_and_classify", (directory,)
    yield "type_check_project", "type_check_project", (directory,)
    yield "create_execution_plan", "create_execution_plan", (directory,)
    yield f"export_dependency_graph(stack={stack!r})", "export_dependency_graph", (directory, stack)
    yield f"export_sql_lineage(stack={stack!r})", "export_sql_lineage", (directory, stack)


def main(argv):
    here = pathlib.Path(__file__).resolve().parent
    project = pathlib.Path(argv[1]) if len(argv) > 1 else here / "project"
    stack = argv[2] if len(argv) > 2 else "dev"
    if not project.is_dir():
        print(f"run.py: {project} is not a directory", file=sys.stderr)
        return 2

    failed = 0
    called = 0
    for title, name, args in [*per_file_calls(project), *project_calls(project, stack)]:
        function = getattr(zelkor_yaml, name, None)
        if function is None:
            continue
        called += 1
        try:
            show(title, function(*args))
        except Exception as error:  # an example run reports every failure and goes on
            failed += 1
            print(f"== {title} raised {type(error).__name__}: {error}\n")

    print(f"{called} calls, {failed} raised")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
