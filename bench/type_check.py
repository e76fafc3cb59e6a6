"""Times type_check_project where the work could multiply: resolving many types that the store
does not hold against a package with many aliases, and many resources that each miss many
required inputs.

Two generated cases, each at growing sizes N:
  - aliases: a store package of N types with two aliases each, and a project of N resources of
    N different types of that package that no key, canonical form or alias matches;
  - findings: a store type that requires N inputs, and a project of N resources of it that set
    none (N * N missing inputs, of which the check reports its bounded number).

The time per resource should stay roughly flat as N grows: a growing figure would show that
every unresolved type walks every alias, or that the findings are not bounded.

    .venv/bin/python bench/type_check.py [--sizes 1000,4000,16000]
"""

import argparse
import json
import os
import tempfile
import time

from zelkor_yaml import _native


def empty_type(**fields):
    record = {
        "properties": [],
        "input_properties": [],
        "output_properties": [],
        "secret_properties": [],
        "secret_input_properties": [],
        "aliases": [],
        "property_types": {},
        "is_component": False,
        "required_inputs": [],
        "input_property_types": {},
    }
    record.update(fields)
    return record


def write_case(root, resources, yaml_resources):
    store = {"packages": {"p": {"name": "p", "version": "1", "resources": resources,
                                "functions": {}}}}
    store_path = os.path.join(root, "store.json")
    with open(store_path, "w") as f:
        json.dump(store, f)
    project = os.path.join(root, "project")
    os.makedirs(project, exist_ok=True)
    with open(os.path.join(project, "Zelkor.yaml"), "w") as f:
        f.write("name: bench\nresources:\n")
        f.writelines(yaml_resources)
    return project, store_path


def alias_case(root, n):
    resources = {
        f"p:m{i}/t{i}:T{i}": empty_type(aliases=[f"p:old{i}:T{i}", f"p:older{i}:T{i}"])
        for i in range(n)
    }
    return write_case(root, resources, (f"  r{i}:\n    type: p:none{i}:X{i}\n" for i in range(n)))


def findings_case(root, n):
    names = [f"n{i}" for i in range(n)]
    resources = {"p:index/many:Many": empty_type(input_properties=names, required_inputs=names)}
    return write_case(root, resources, (f"  r{i}: {{type: p:Many}}\n" for i in range(n)))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--sizes", default="1000,4000,16000")
    args = parser.parse_args()
    sizes = [int(size) for size in args.sizes.split(",")]
    for name, make in (("aliases", alias_case), ("findings", findings_case)):
        for n in sizes:
            with tempfile.TemporaryDirectory() as root:
                project, store = make(root, n)
                start = time.perf_counter()
                found = _native.type_check_project(project, store)
                elapsed = time.perf_counter() - start
            print(f"{name:9} N={n:6}: {elapsed:7.3f} s, {elapsed / n * 1e6:8.1f} us per resource,"
                  f" {len(found)} findings")


if __name__ == "__main__":
    main()
