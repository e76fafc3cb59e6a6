"""Times load_project on generated projects of growing size.

Each project has one main file and N - 1 further files, 50 resources in every file, every resource with a
few properties and an interpolation, so that reading, parsing and merging all take part. The
largest project has 200 files and 10,000 resources. The time per resource should stay roughly
flat as the project grows: a growing figure would show a walk that is not linear.

    .venv/bin/python bench/load_project.py [--repeat N]
"""

import argparse
import os
import tempfile
import time

from zelkor_yaml import _native

RESOURCES_PER_FILE = 50
FILE_COUNTS = [25, 50, 100, 200]


def resource_text(name, previous):
    return (
        f"  {name}:\n"
        "    type: gcp:storage:Bucket\n"
        "    properties:\n"
        f"      name: {name}-bucket\n"
        "      location: EU\n"
        f"      labels:\n        after: ${{{previous}.id}}\n"
    )


def write_project(directory, file_count):
    previous = "r_0_0"
    for file_index in range(file_count):
        lines = ["name: bench\nconfig:\n  region: eu\n"] if file_index == 0 else []
        lines.append("resources:\n")
        for index in range(RESOURCES_PER_FILE):
            name = f"r_{file_index}_{index}"
            lines.append(resource_text(name, previous))
            previous = name
        lines.append(f"outputs:\n  out_{file_index}: ${{{previous}.id}}\n")
        file_name = "Zelkor.yaml" if file_index == 0 else f"Zelkor.part{file_index:04d}.yaml"
        with open(os.path.join(directory, file_name), "w") as handle:
            handle.write("".join(lines))


def best_time(directory, repeat):
    best = float("inf")
    for _ in range(repeat):
        start = time.perf_counter()
        result = _native.load_project(directory)
        best = min(best, time.perf_counter() - start)
    assert not result["has_errors"], result["diagnostics"][:3]
    return best, result["resource_count"]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repeat", type=int, default=5)
    args = parser.parse_args()
    print(f"{'files':>6} {'resources':>10} {'best ms':>9} {'us/resource':>12}")
    for file_count in FILE_COUNTS:
        with tempfile.TemporaryDirectory() as directory:
            write_project(directory, file_count)
            seconds, resources = best_time(directory, args.repeat)
            per_resource = seconds / resources * 1e6
            print(f"{file_count:>6} {resources:>10} {seconds * 1e3:>9.1f} {per_resource:>12.2f}")


if __name__ == "__main__":
    main()
