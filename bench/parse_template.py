"""Times parse_template on a generated ~1 MB template against PyYAML's C loader.

parse_template does more than load YAML (it builds the syntax tree, parses every interpolation
and builtin, and summarises), yet it should take no longer than PyYAML's C loader reading the
same text into Python objects.

    .venv/bin/python bench/parse_template.py [--resources N] [--repeat N]
"""

import argparse
import os
import sys
import time

import yaml

from zelkor_yaml import _native

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from template_generator import generate_template  # noqa: E402


def best_time(function, text, repeat):
    best = float("inf")
    for _ in range(repeat):
        start = time.perf_counter()
        function(text)
        best = min(best, time.perf_counter() - start)
    return best


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--resources", type=int, default=1000)
    parser.add_argument("--repeat", type=int, default=5)
    args = parser.parse_args()

    text = generate_template(args.resources)
    summary = _native.parse_template(text)
    assert not summary["has_errors"], summary["diagnostics"][:3]
    assert summary["resource_count"] == args.resources + 1

    ours = best_time(_native.parse_template, text, args.repeat)
    peer = best_time(lambda t: yaml.load(t, Loader=yaml.CSafeLoader), text, args.repeat)
    print(f"template: {len(text) / 1e6:.2f} MB, {summary['resource_count']} resources")
    print(f"parse_template:          {ours * 1e3:8.1f} ms")
    print(f"PyYAML CSafeLoader load: {peer * 1e3:8.1f} ms")
    print(f"ratio (ours / loader):   {ours / peer:8.3f}")


if __name__ == "__main__":
    main()
