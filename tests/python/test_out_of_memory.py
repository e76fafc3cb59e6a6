"""Running out of memory inside a call raises MemoryError and never ends the process, nor gives
a wrong answer.

Each case runs in a child process whose address space is limited: the child fills all free
memory, frees a chosen amount and makes one call, so that memory runs out at a different point
of the call for each amount. The first failure is the hard one: the first exception a thread
throws is where lazily allocated thread-local data would be needed, with no memory left to
allocate it. So every child makes exactly one call, on the main thread or on a thread started
before memory ran out. A call that succeeds must give the answer it gives with memory to spare.
"""

import json
import os
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

import pytest

from zelkor_yaml import _native

RESOURCES = 1000

# Freed amounts, in KiB: from nothing (the call's first allocation fails) past what most calls
# need (a few MiB on these inputs), so memory runs out all along the calls.
FREED_KIB = range(0, 6 * 1024, 512)

# Amounts at which a call reaches its late steps. SQL lineage parses on a thread whose 64 MiB
# stack never fits below the limit: with room for everything else, that thread's failed start
# is out of memory, and must not be taken for a fault of the SQL (a textual fallback).
LATE_FREED_KIB = {"export_sql_lineage": [16 * 1024, 32 * 1024]}

# Each thread but the first gets a malloc arena of its own when it first allocates, reserved
# before the limit is set and so beyond its reach: a thread would never run out. With one arena
# every thread allocates where the main thread does.
CHILD_ENV = {**os.environ, "MALLOC_ARENA_MAX": "1"}

CHILD = r"""
import ctypes, gc, hashlib, os, resource, sys, threading

function, freed_kib, where, fixtures = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
# Nothing of this harness may need memory once it has run out: the slot is there beforehand, and
# the worker waits on a lock, whose release allocates nothing (setting an Event does).
outcome = [None]
start = threading.Lock()
start.acquire()

def run():
    try:
        outcome[0] = ("answer", call())
    except BaseException as error:
        outcome[0] = ("raised", type(error).__name__)

def run_when_told():
    start.acquire()
    run()

# A thread that calls after memory has run out must exist before; it is started before the
# module is even loaded, so that the module's thread-local data is there in threads it never saw
# start. It is a daemon, so that a child whose main thread fails ends instead of waiting for it.
worker = threading.Thread(target=run_when_told, daemon=True) if where == "thread" else None
if worker:
    worker.start()

from zelkor_yaml import _native

project = os.path.join(fixtures, "project")
store = os.path.join(fixtures, "store.json")
with open(os.path.join(project, "Zelkor.yaml")) as f:
    text = f.read()
with open(os.path.join(fixtures, "deployment.json"), "rb") as f:
    document = f.read()
# Every argument is made before memory runs out. Texts are made here and never encoded, so
# that their UTF-8 form is built inside the call.
wide = "\u00e9" * 1_000_000 + "{{ x }}"
blocks = "{% if a %}\nkey: \u00e9\n{% endif %}\n" * 50_000
more_blocks = blocks * 2
template = "{% for i in range(20000) %}k{{ i }}: {{ name | upper }}\n{% endfor %}"
numbers = [str(i) for i in range(50000)]
replaced = {"string": "ab" * 500_000, "old": "a", "new": "xyz"}
# Larger than any amount freed: its conversion to UTF-8 always runs out.
huge = {"string": "\u00e9" * 4194304, "old": "\u00e9", "new": "e"}
documents = [document] * 4
# to_yaml copies a scalar's text into libyaml; a copy that fails must not drop the value.
yaml_text = "a" * (1 << 20)
calls = {
    "parse_template": lambda: _native.parse_template(text),
    "load_project": lambda: _native.load_project(project),
    "discover_project_files": lambda: _native.discover_project_files(project),
    "has_jinja_blocks": lambda: _native.has_jinja_blocks(wide),
    "strip_jinja_blocks": lambda: _native.strip_jinja_blocks(blocks),
    "validate_jinja": lambda: _native.validate_jinja(more_blocks, "big.yaml"),
    "preprocess_jinja": lambda: _native.preprocess_jinja(template, "big.yaml", {"name": "x"}),
    "preprocess_jinja of to_yaml":
        lambda: _native.preprocess_jinja("a: {{ t | to_yaml }}", "big.yaml", {"t": yaml_text}),
    "evaluate_builtin": lambda: _native.evaluate_builtin("toJSON", numbers),
    "evaluate_str_invoke": lambda: _native.evaluate_str_invoke("str:index:replace", replaced),
    "evaluate_str_invoke of a wide string":
        lambda: _native.evaluate_str_invoke("str:index:replace", huge),
    "index_checkpoint": lambda: _native.index_checkpoint(document),
    "index_checkpoints": lambda: _native.index_checkpoints(documents, ["t7", "x/t9"], 4),
    "create_execution_plan": lambda: _native.create_execution_plan(project),
    "export_dependency_graph": lambda: _native.export_dependency_graph(project, "dev"),
    "export_sql_lineage": lambda: _native.export_sql_lineage(project, "dev"),
    "validate_and_classify": lambda: _native.validate_and_classify(project),
    "type_check_project": lambda: _native.type_check_project(project, store),
    "complete_properties": lambda: _native.complete_properties("gcp:bigquery:Table", store),
    "get_resource_schema": lambda: _native.get_resource_schema("gcp:bigquery:Table", store),
}
call = calls[function]

# The collector would run at any point of the harness once memory is short, and fail there.
gc.disable()
hog = []
if where != "unlimited":
    malloc = ctypes.CDLL(None).malloc
    malloc.restype = ctypes.c_void_p
    malloc.argtypes = [ctypes.c_size_t]
    with open("/proc/self/statm") as f:
        used = int(f.read().split()[0]) * os.sysconf("SC_PAGE_SIZE")
    limit = used + (64 << 20)
    resource.setrlimit(resource.RLIMIT_AS, (limit, limit))

    chunk = 1 << 20
    while chunk >= 1024:
        try:
            hog.append(bytearray(chunk))
        except MemoryError:
            chunk //= 2
    # The C library's own free lists, which the bytearrays leave, are used up too (and never
    # freed).
    for size in (512, 128, 32, 8):
        while malloc(size):
            pass
    freed = 0
    while hog and freed < freed_kib << 10:
        freed += len(hog.pop(0))

if worker:
    start.release()
    worker.join()
else:
    run()
hog = None
kind, value = outcome[0]
# An answer is told by its digest: the parent compares it with the one of an unlimited run.
if kind == "answer":
    value = "answer " + hashlib.sha256(repr(value).encode()).hexdigest()
os.write(1, value.encode())
"""


@pytest.fixture(scope="module")
def fixtures(tmp_path_factory):
    root = tmp_path_factory.mktemp("oom")
    project = root / "project"
    project.mkdir()
    # A chain of views, each reading the one before, so that every stage of every project call
    # (load, graph, plan, lineage, type check) has work proportional to the chain.
    lines = ["name: big", "config:", "  gcp:project: proj", "resources:"]
    for i in range(RESOURCES):
        lines += [f"  r{i}:", "    type: gcp:bigquery:Table", "    properties:",
                  "      datasetId: ds", f"      tableId: t{i}",
                  f"      description: ${{r{i - 1}.id}}" if i else "      description: first",
                  f"      view: {{query: 'SELECT a, b FROM `proj.ds.t{max(i - 1, 0)}`'}}"]
    (project / "Zelkor.yaml").write_text("\n".join(lines) + "\n")

    def resource(inputs):
        return {"properties": inputs, "input_properties": inputs, "output_properties": [],
                "secret_properties": [], "secret_input_properties": [], "aliases": [],
                "property_types": {}, "is_component": False, "required_inputs": [],
                "input_property_types": {name: {"type_": "String", "secret": False,
                                                "required": False} for name in inputs}}

    resources = {f"gcp:bigquery/table{i}:Table{i}": resource([f"p{j}" for j in range(20)])
                 for i in range(1000)}
    resources["gcp:bigquery/table:Table"] = resource(["datasetId", "tableId", "description"])
    store = {"packages": {"gcp": {"name": "gcp", "version": "1.0", "resources": resources,
                                  "functions": {}}}}
    (root / "store.json").write_text(json.dumps(store))

    entries = [{"urn": f"urn:{i}", "id": f"x/t{i}", "outputs": {"n": i}} for i in range(20000)]
    (root / "deployment.json").write_text(
        json.dumps({"version": 3, "deployment": {"resources": entries}}))

    # The project is sound, so a failing call in a child failed for want of memory only.
    assert len(_native.create_execution_plan(str(project))["nodes"]) == RESOURCES + 1  # config
    assert _native.validate_and_classify(str(project)) == []
    assert len(_native.export_sql_lineage(str(project), "dev")["edges"]) > RESOURCES
    return str(root)


def run_child(function, freed_kib, where, fixtures):
    done = subprocess.run(
        [sys.executable, "-c", CHILD, function, str(freed_kib), where, fixtures],
        capture_output=True, text=True, timeout=120, env=CHILD_ENV)
    return freed_kib, where, done.returncode, done.stdout, done.stderr.strip()[-300:]


FUNCTIONS = [
    "parse_template", "load_project", "discover_project_files", "has_jinja_blocks",
    "strip_jinja_blocks", "validate_jinja", "preprocess_jinja", "preprocess_jinja of to_yaml",
    "evaluate_builtin", "evaluate_str_invoke", "evaluate_str_invoke of a wide string",
    "index_checkpoint", "index_checkpoints", "create_execution_plan", "export_dependency_graph",
    "export_sql_lineage", "validate_and_classify", "type_check_project", "complete_properties",
    "get_resource_schema",
]


def test_every_function_is_swept():
    assert {name.split(" ")[0] for name in FUNCTIONS} == set(_native.__all__)


@pytest.mark.skipif(not sys.platform.startswith("linux"), reason="needs RLIMIT_AS and /proc")
@pytest.mark.timeout(600)
@pytest.mark.parametrize("function", FUNCTIONS)
def test_running_out_of_memory_raises_memory_error(function, fixtures):
    _, _, status, reference, errors = run_child(function, 0, "unlimited", fixtures)
    assert status == 0 and reference.startswith("answer "), errors

    amounts = [*FREED_KIB, *LATE_FREED_KIB.get(function, [])]
    cases = [(kib, where) for kib in amounts for where in ("main", "thread")]
    with ThreadPoolExecutor(max_workers=min(4, os.cpu_count() or 1)) as pool:
        runs = list(pool.map(lambda case: run_child(function, *case, fixtures), cases))
    failed = [run for run in runs if run[2] != 0 or run[3] not in (reference, "MemoryError")]
    assert failed == []
    # Memory must run out on both kinds of thread, or the sweep proves nothing for that kind.
    for where in ("main", "thread"):
        assert "MemoryError" in [run[3] for run in runs if run[1] == where]


def test_module_thread_locals_are_static():
    # A thread-local reached through __tls_get_addr is allocated on a thread's first use, and a
    # failed allocation there ends the process; the module's must all sit in the static block.
    # readelf comes with the compiler toolchain that setup.sh installs: without it this fails.
    module = _native.__file__
    elf = subprocess.run(["readelf", "-W", "--dyn-syms", "--dynamic", "--segments", module],
                         capture_output=True, text=True, check=True).stdout
    assert "__tls_get_addr" not in elf
    if any(line.split()[:1] == ["TLS"] for line in elf.splitlines()):
        assert "STATIC_TLS" in elf
