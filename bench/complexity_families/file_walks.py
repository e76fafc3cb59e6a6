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


def files_reading_a_file_many_times(n, scratch):
    # Each file reads a small file 9,999 times, within the count of one rendering; the call's
    # allowance pays for the reads of ten such files, and refuses the rest with their names.
    with open(os.path.join(scratch, "s.sql"), "w") as handle:
        handle.write("x")
    body = "{% for k in range(9999) %}{% set _ = readFile('s.sql') %}{% endfor %}\n"
    for i in range(n):
        name = "Zelkor.yaml" if i == 0 else f"Zelkor.f{i}.yaml"
        with open(os.path.join(scratch, name), "w") as handle:
            handle.write(body + f"variables:\n  v{i}: 1\n")
    return lambda: _native.create_execution_plan(scratch, {"stack": "dev"})


FAMILIES = [
    Family("file walks: n project files each calling readFile 9,999 times", 12,
           files_reading_a_file_many_times, "ValueError"),
    Family("file walks: one long missing include tried n times", 10_000, long_name_tried_n_times),
    Family("file walks: n project files include one missing name", 2000,
           plan_files_trying_one_name),
    Family("file walks: n distinct long missing includes", 10_000, distinct_long_names,
           "ValueError"),
    Family("file walks: readFile of a path of n parts", 20_000, read_file_of_a_long_path),
    Family("file walks: one template included under n names", 100, one_template_under_many_names,
           "ValueError"),
]
