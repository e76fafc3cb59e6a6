"""Growth of each input family's cost between size n and 4n, each run in a fresh process.

Linear work grows about 4x when the input grows 4x; quadratic work grows 16x. For every family
of bench/complexity_families/ the parent runs two children, one at the family's base size n and
one at 4n. Each child imports the module, builds its input, resets the kernel's peak resident
size (writing "5" to /proc/self/clear_refs), times the call and reads the peak back. The row
prints both times, both peaks over the idle interpreter and their growth ratios.

A family fails when its time or its memory grows more than 10x per 4x of input, when its call
does not end as the family expects (returns, or raises the named exception), or when a child
runs past the time limit. Times below 20 ms and peaks below 8 MB count as those floors in the
ratios, so that noise around nothing cannot fail a row. The exit status is 1 when a row fails.

    .venv/bin/python bench/complexity.py [--only PREFIX ...] [--timeout SECONDS] [--list]
"""

import argparse
import importlib
import json
import os
import pkgutil
import subprocess
import sys
import tempfile
import time

from memory import status_kib

HERE = os.path.dirname(os.path.abspath(__file__))
MAX_GROWTH = 10.0
TIME_FLOOR = 0.020
PEAK_FLOOR = 8 * 1024 * 1024
DEFAULT_TIMEOUT = 600
MB = 1024 * 1024


def load_families():
    sys.path.insert(0, HERE)
    import complexity_families

    families = []
    for module_info in sorted(pkgutil.iter_modules(complexity_families.__path__),
                              key=lambda info: info.name):
        module = importlib.import_module(f"complexity_families.{module_info.name}")
        families.extend((module_info.name, family) for family in module.FAMILIES)
    return families


# ---- the child ----

def run_child(module_name, family_name, n, scratch):
    import gc

    import zelkor_yaml  # noqa: F401  (loaded before the idle reading)

    gc.collect()
    idle = status_kib("VmRSS")
    module = importlib.import_module(f"complexity_families.{module_name}")
    family = next(f for f in module.FAMILIES if f.name == family_name)
    call = family.prepare(n, scratch)
    gc.collect()
    try:
        with open("/proc/self/clear_refs", "w") as handle:
            handle.write("5")
    except OSError:
        pass  # the peak then also covers building the input
    outcome = "returns"
    start = time.perf_counter()
    try:
        call()
    except Exception as error:  # reported: the family names the exception it expects
        outcome = type(error).__name__
    seconds = time.perf_counter() - start
    peak = (status_kib("VmHWM") - idle) * 1024
    print(json.dumps({"seconds": seconds, "peak": peak, "outcome": outcome}))


# ---- the parent ----

def measure(module_name, family, n, timeout):
    with tempfile.TemporaryDirectory() as scratch:
        env = dict(os.environ, PYTHONPATH=HERE)
        try:
            done = subprocess.run(
                [sys.executable, os.path.abspath(__file__), "--child", module_name,
                 family.name, str(n), scratch],
                capture_output=True, text=True, cwd=scratch, timeout=timeout, env=env,
            )
        except subprocess.TimeoutExpired:
            return None, f"still running after {timeout} s"
    if done.returncode != 0:
        return None, f"child failed ({done.returncode}): {done.stderr.strip()[-300:]}"
    return json.loads(done.stdout), None


def growth(small, large, floor):
    return max(large, floor) / max(small, floor)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--only", nargs="*", default=None,
                        help="run only the families whose name starts with one of these")
    parser.add_argument("--timeout", type=int, default=DEFAULT_TIMEOUT,
                        help="seconds one child may run")
    parser.add_argument("--list", action="store_true", help="list the families and exit")
    parser.add_argument("--child", nargs=4, help=argparse.SUPPRESS)
    options = parser.parse_args()
    if options.child:
        sys.path.insert(0, HERE)
        module_name, family_name, n, scratch = options.child
        run_child(module_name, family_name, int(n), scratch)
        return 0

    families = load_families()
    if options.only is not None:
        families = [(m, f) for m, f in families
                    if any(f.name.startswith(prefix) for prefix in options.only)]
    if options.list:
        for module_name, family in families:
            print(f"{family.name}  (n = {family.base_n}, {module_name})")
        return 0

    all_passed = True
    header = (f"{'family':<44} {'n':>8} {'time n':>9} {'time 4n':>9} {'x':>6} "
              f"{'peak n':>8} {'peak 4n':>8} {'x':>6}  verdict")
    print(header)
    for module_name, family in families:
        n = family.base_n
        small, problem = measure(module_name, family, n, options.timeout)
        large = None
        if problem is None:
            large, problem = measure(module_name, family, 4 * n, options.timeout)
        if problem is None:
            for result in (small, large):
                if result["outcome"] != family.outcome:
                    problem = f"ended with {result['outcome']}, expected {family.outcome}"
        if problem is not None:
            all_passed = False
            print(f"{family.name:<44} {n:>8}  FAILED: {problem}", flush=True)
            continue
        time_growth = growth(small["seconds"], large["seconds"], TIME_FLOOR)
        peak_growth = growth(small["peak"], large["peak"], PEAK_FLOOR)
        passed = time_growth <= MAX_GROWTH and peak_growth <= MAX_GROWTH
        all_passed &= passed
        print(f"{family.name:<44} {n:>8} {small['seconds']:>8.3f}s {large['seconds']:>8.3f}s "
              f"{time_growth:>5.1f}x {small['peak'] / MB:>6.0f}MB {large['peak'] / MB:>6.0f}MB "
              f"{peak_growth:>5.1f}x  {'ok' if passed else 'GROWS TOO FAST'}", flush=True)
    print("every family grows in proportion" if all_passed else "some families FAILED")
    return 0 if all_passed else 1


if __name__ == "__main__":
    sys.exit(main())
