"""Compile-and-render speed of our engine against jinja2 on a 200-line YAML template.

Usage: python bench/jinja/bench_jinja.py [ITERATIONS]

Both engines compile stack.yaml (about forty expressions, a loop, a macro and an include of
common.yaml) and render it with context.json, in a new environment each time, as a caller does
for each file; each engine runs in one process. Our side is bench binary jinja_bench, looked up
in $ZELKOR_BUILD_DIR/bin, then build/bin. The target is a ratio of at least 20.
"""

import json
import os
import pathlib
import subprocess
import sys
import time

import jinja2

HERE = pathlib.Path(__file__).resolve().parent
CHECKOUT = HERE.parents[1]


def find_bench():
    folders = []
    if os.environ.get("ZELKOR_BUILD_DIR"):
        folders.append(pathlib.Path(os.environ["ZELKOR_BUILD_DIR"]))
    folders.append(CHECKOUT / "build")
    for folder in folders:
        candidate = folder / "bin" / "jinja_bench"
        if candidate.is_file():
            return candidate
    sys.exit("jinja_bench not found; build the target jinja_bench first")


def jinja2_micros(iterations, context):
    source = (HERE / "stack.yaml").read_text(encoding="utf-8")
    size = 0
    start = time.perf_counter()
    for _ in range(iterations):
        env = jinja2.Environment(
            loader=jinja2.FileSystemLoader(str(HERE)), undefined=jinja2.StrictUndefined
        )
        size = len(env.from_string(source).render(**context).encode("utf-8"))
    return (time.perf_counter() - start) * 1e6 / iterations, size


def main():
    iterations = int(sys.argv[1]) if len(sys.argv) > 1 else 200
    context = json.loads((HERE / "context.json").read_text(encoding="utf-8"))
    theirs, their_size = jinja2_micros(iterations, context)
    result = subprocess.run(
        [str(find_bench()), str(HERE), str(iterations * 20)],
        capture_output=True,
        text=True,
        check=True,
    )
    ours_text, our_size = result.stdout.split()
    ours = float(ours_text)
    print(f"jinja2: {theirs:10.1f} us per compile and render ({their_size} bytes)")
    print(f"ours:   {ours:10.1f} us per compile and render ({our_size} bytes)")
    print(f"ratio:  {theirs / ours:10.1f}x (target: at least 20x)")


if __name__ == "__main__":
    main()
