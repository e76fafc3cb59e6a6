"""Running out of memory inside a call raises MemoryError and never ends the process.

Each case runs in a child process whose address space is limited: the child fills all free
memory, frees a chosen amount and makes one call, so that memory runs out at a different point
of the call for each amount. The first failure is the hard one: the first exception a thread
throws is where lazily allocated thread-local data would be needed, with no memory left to
allocate it. So every child makes exactly one call, on the main thread or on a thread started
before memory ran out.
"""

import os
import shutil
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

import pytest

from zelkor_yaml import _native

RESOURCES = 1000

# Freed amounts, in KiB: from nothing (the call's first allocation fails) past what the calls
# need (about 4 MiB for the 1,000 resources), so memory runs out all along the calls.
FREED_KIB = range(0, 6 * 1024, 256)

CHILD = r"""
import ctypes, os, resource, sys, threading

function, freed_kib, where, project = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
outcome = []
start = threading.Event()

def run():
    try:
        call()
        outcome.append("ok")
    except MemoryError:
        outcome.append("MemoryError")
    except BaseException as error:
        outcome.append(type(error).__name__)

def run_when_told():
    start.wait()
    run()

# A thread that calls after memory has run out must exist before; it is started before the
# module is even loaded, so that the module's thread-local data is there in threads it never saw
# start.
worker = threading.Thread(target=run_when_told) if where == "thread" else None
if worker:
    worker.start()

from zelkor_yaml import _native

with open(os.path.join(project, "Zelkor.yaml")) as f:
    text = f.read()
calls = {
    "create_execution_plan": lambda: _native.create_execution_plan(project),
    "parse_template": lambda: _native.parse_template(text),
}
call = calls[function]
malloc = ctypes.CDLL(None).malloc
malloc.restype = ctypes.c_void_p
malloc.argtypes = [ctypes.c_size_t]

with open("/proc/self/statm") as f:
    used = int(f.read().split()[0]) * os.sysconf("SC_PAGE_SIZE")
limit = used + (64 << 20)
resource.setrlimit(resource.RLIMIT_AS, (limit, limit))

hog = []
chunk = 1 << 20
while chunk >= 1024:
    try:
        hog.append(bytearray(chunk))
    except MemoryError:
        chunk //= 2
# The C library's own free lists, which the bytearrays leave, are used up too (and never freed).
for size in (512, 128, 32, 8):
    while malloc(size):
        pass
freed = 0
while hog and freed < freed_kib << 10:
    freed += len(hog.pop(0))

if worker:
    start.set()
    worker.join()
else:
    run()
del hog
os.write(1, outcome[0].encode())
"""


@pytest.fixture(scope="module")
def big_project(tmp_path_factory):
    root = tmp_path_factory.mktemp("big")
    lines = ["name: big", "resources:", "  r0:", "    type: test:index:Res"]
    for i in range(1, RESOURCES):
        lines += [f"  r{i}:", "    type: test:index:Res", "    properties:",
                  f"      a: ${{r{i - 1}.id}}"]
    (root / "Zelkor.yaml").write_text("\n".join(lines) + "\n")
    # The project is sound, so a failing call in a child failed for want of memory only.
    plan = _native.create_execution_plan(str(root))
    assert len(plan["nodes"]) == RESOURCES
    return str(root)


def run_child(function, freed_kib, where, project):
    done = subprocess.run([sys.executable, "-c", CHILD, function, str(freed_kib), where, project],
                          capture_output=True, text=True, timeout=120)
    return freed_kib, where, done.returncode, done.stdout, done.stderr.strip()[-300:]


@pytest.mark.skipif(not sys.platform.startswith("linux"), reason="needs RLIMIT_AS and /proc")
@pytest.mark.parametrize("function", ["create_execution_plan", "parse_template"])
def test_running_out_of_memory_raises_memory_error(function, big_project):
    # Odd amounts call on a thread started beforehand, even ones on the main thread.
    cases = [(kib, "thread" if n % 2 else "main") for n, kib in enumerate(FREED_KIB)]
    with ThreadPoolExecutor(max_workers=min(4, os.cpu_count() or 1)) as pool:
        runs = list(pool.map(lambda case: run_child(function, *case, big_project), cases))
    failed = [run for run in runs if run[2] != 0 or run[3] not in ("ok", "MemoryError")]
    assert failed == []
    outcomes = {freed_kib: outcome for freed_kib, _, _, outcome, _ in runs}
    # With nothing freed the call cannot succeed; the sweep must reach memory running out.
    assert outcomes[0] == "MemoryError"
    assert list(outcomes.values()).count("MemoryError") >= 3


@pytest.mark.skipif(shutil.which("readelf") is None, reason="needs readelf")
def test_module_thread_locals_are_static():
    # A thread-local reached through __tls_get_addr is allocated on a thread's first use, and a
    # failed allocation there ends the process; the module's must all sit in the static block.
    module = _native.__file__
    elf = subprocess.run(["readelf", "-W", "--dyn-syms", "--dynamic", "--segments", module],
                         capture_output=True, text=True, check=True).stdout
    assert "__tls_get_addr" not in elf
    if any(line.split()[:1] == ["TLS"] for line in elf.splitlines()):
        assert "STATIC_TLS" in elf
