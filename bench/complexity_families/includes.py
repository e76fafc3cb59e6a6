"""Included templates that are missing, tried again and again.

A missing name used to be looked for on the file system at every try, each walk a system call
per component of the path: a name of a thousand "d/../" parts cost milliseconds per try, and a
78-byte template could try it for minutes. A name that missed is now looked for once per call,
and the walk is paid for from the work budget; names that differ at every try end on it.
"""

import os

from zelkor_yaml import _native

from . import Family

# Each "d" is a real directory, so every part of the name is a step of the walk.
LONG_NAME = "d/../" * 800 + "x.j2"


def project_with_root(scratch):
    """A project directory and a separate root directory, so that a missing name is tried under
    both, each holding the directory `d` that the long name walks through."""
    project_dir = os.path.join(scratch, "app")
    root = os.path.join(scratch, "root")
    for base in (project_dir, root):
        os.makedirs(os.path.join(base, "d"))
    return project_dir, {"project_dir": project_dir, "root_directory": root}


def long_name_tried_n_times(n, scratch):
    _, context = project_with_root(scratch)
    source = "{% include [name] * " + str(n) + " ignore missing %}done"
    return lambda: _native.preprocess_jinja(source, "Zelkor.yaml", {**context, "name": LONG_NAME})


def plan_files_trying_one_name(n, scratch):
    project_dir, context = project_with_root(scratch)
    with open(os.path.join(project_dir, "Zelkor.yaml"), "w") as handle:
        handle.write("name: app\n")
    for i in range(n):
        with open(os.path.join(project_dir, f"Zelkor.f{i}.yaml"), "w") as handle:
            handle.write(f"variables:\n  v{i}: \"{{% include '{LONG_NAME}' ignore missing %}}"
                         f"{i}\"\n")
    return lambda: _native.create_execution_plan(project_dir, context)


def distinct_long_names(n, scratch):
    # Every try names another file, so nothing is remembered: the budget ends the loop.
    _, context = project_with_root(scratch)
    source = ("{% for i in range(" + str(n) + ") %}{% include prefix ~ i ~ '.j2' ignore missing %}"
              "{% endfor %}")
    return lambda: _native.preprocess_jinja(source, "Zelkor.yaml",
                                            {**context, "prefix": "d/../" * 800})


FAMILIES = [
    Family("includes: one long missing name tried n times", 50_000, long_name_tried_n_times),
    Family("includes: n project files include one missing name", 2000, plan_files_trying_one_name),
    Family("includes: n distinct long missing names", 10_000, distinct_long_names, "ValueError"),
]
