"""Times export_dependency_graph on one long chain of variables.

The project holds two chains of N variables, each naming the one before it: one ends at a
resource id (followed by the edge walk) and one at a text (followed by static resolution for the
literal properties); one resource names the last variable of each. Both walks visit every
variable once, so the time per variable should stay roughly flat as N doubles. Large hash tables
outgrow the processor caches, so some growth per variable is memory, not work.

    .venv/bin/python bench/variable_chain.py [--repeat N]
"""

import argparse
import os
import tempfile
import time

from zelkor_yaml import _native

LENGTHS = [25000, 50000, 100000, 200000]


def write_project(directory, length):
    lines = ["name: bench", "variables:", "  v0: ${b.id}"]
    lines += [f"  v{i}: '${{v{i - 1}}}'" for i in range(1, length + 1)]
    lines += ["  t0: text"]
    lines += [f"  t{i}: '${{t{i - 1}}}'" for i in range(1, length + 1)]
    lines += [
        "resources:",
        "  b: {type: aws:s3:Bucket}",
        f"  r: {{type: aws:s3:BucketObject, properties: {{p: '${{v{length}}}', q: '${{t{length}}}'}}}}",
    ]
    with open(os.path.join(directory, "Zelkor.yaml"), "w") as file:
        file.write("\n".join(lines) + "\n")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--repeat", type=int, default=3)
    arguments = parser.parse_args()
    print(f"{'variables':>10} {'export s':>9} {'us/variable':>12}")
    for length in LENGTHS:
        with tempfile.TemporaryDirectory() as directory:
            write_project(directory, length)
            best = float("inf")
            for _ in range(arguments.repeat):
                start = time.perf_counter()
                graph = _native.export_dependency_graph(directory, "dev", "acme")
                best = min(best, time.perf_counter() - start)
            assert any(edge["relationship"] == "references" for edge in graph["edges"])
            print(f"{2 * length:>10} {best:>9.3f} {best / (2 * length) * 1e6:>12.2f}")


if __name__ == "__main__":
    main()
