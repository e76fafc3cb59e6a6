"""Paths walked on the file system: included templates that are missing, and readFile.

Each walk is a system call per component of the path, so a name of a thousand "d/../" parts
costs a millisecond. A missing include used to be looked for again at every try, and no walk
was paid for from the work budget: a 78-byte template could try for minutes. A name that missed
is now looked for once per call, and every walk is paid for before it runs; names that differ at
every try end on the budget.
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


def read_file_through_parts(scratch, parts, reads):
    """A rendering that reads one small file `reads` times through a path of `parts` "d/../"
    parts."""
    project_dir, context = project_with_root(scratch)
    with open(os.path.join(project_dir, "x.sql"), "w") as handle:
        handle.write("x")
    source = "{% for i in range(" + str(reads) + ") %}{{ readFile(path) }}{% endfor %}"
    path = "d/../" * parts + "x.sql"
    return lambda: _native.preprocess_jinja(source, "Zelkor.yaml", {**context, "path": path})


def read_file_of_a_long_path(n, scratch):
    return read_file_through_parts(scratch, n, 5)


def one_template_under_many_names(n, scratch):
    # "./" * i ~ "big.j2" names one file n ways, and each name is compiled anew: a megabyte of
    # dense expressions, which the budget pays for before each compilation.
    project_dir, context = project_with_root(scratch)
    unit = "{{ [1, 2, {'a': (1, 2)}] }}"
    with open(os.path.join(project_dir, "big.j2"), "w") as handle:
        handle.write("{% if false %}" + unit * ((1 << 20) // len(unit)) + "{% endif %}")
    source = "{% for i in range(" + str(n) + ") %}{% include './' * i ~ 'big.j2' %}{% endfor %}"
    return lambda: _native.preprocess_jinja(source, "Zelkor.yaml", context)


FAMILIES = [
    Family("file walks: one long missing include tried n times", 10_000, long_name_tried_n_times),
    Family("file walks: n project files include one missing name", 2000,
           plan_files_trying_one_name),
    Family("file walks: n distinct long missing includes", 10_000, distinct_long_names,
           "ValueError"),
    Family("file walks: readFile of a path of n parts", 20_000, read_file_of_a_long_path),
    Family("file walks: one template included under n names", 100, one_template_under_many_names,
           "ValueError"),
]
