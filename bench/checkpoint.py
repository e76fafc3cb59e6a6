"""Times checkpoint indexing against orjson.loads plus a Python loop doing the same filtering.

Generated state, as compact JSON:
  - one deployment document of about 100 MB with 200,000 resources;
  - a batch of 64 checkpoint documents of about 2 MB each.
Every resource carries inputs, outputs, dependencies and a provider reference that the indexer
skips; the filter asks for 1 % of the ids, half by full id and half by leaf name.

Targets, each reported as met or missed (the exit status is 1 when one is missed):
  - one document on one thread at least 3 times faster than orjson.loads plus the loop;
  - the batch with parallel=4 at least 3 times faster than with parallel=1;
  - the peak memory of the single-document call (measured in a fresh process, over what the
    input itself takes) no more than 10 % of the input.

    .venv/bin/python bench/checkpoint.py [--repeat N] [--resources N]
"""

import argparse
import json
import os
import resource
import subprocess
import sys
import tempfile
import time

import orjson

from zelkor_yaml import _native

DOCUMENT_BYTES = 100_000_000
DOCUMENT_RESOURCES = 200_000
BATCH_DOCUMENTS = 64
BATCH_DOCUMENT_BYTES = 2_000_000
TARGET_SHARE = 100  # one target per this many resources
SPEED_TARGET = 3.0
MEMORY_TARGET = 0.10

STACK = "urn:zelkor:prod::sales"


def make_resource(index, padding):
    name = f"t{index:07d}"
    return {
        "urn": f"{STACK}::gcp:bigquery/table:Table::{name}",
        "id": f"projects/acme/datasets/sales/tables/{name}",
        "type": "gcp:bigquery/table:Table",
        "inputs": {"datasetId": "sales", "tableId": name,
                   "description": "x" * padding},
        "outputs": {"creationTime": 1_700_000_000_000 + index, "numRows": index * 3,
                    "schema": '[{"name":"id"}]'},
        "parent": f"{STACK}::zelkor:zelkor:Stack::prod",
        "dependencies": [f"{STACK}::gcp:bigquery/dataset:Dataset::sales"],
        "provider": f"{STACK}::zelkor:providers:gcp::default::1",
    }


def encode(resources, encoding):
    if encoding == "deployment":
        document = {"version": 3, "deployment": {"manifest": {"time": "now"},
                                                 "resources": resources}}
    else:
        document = {"version": 3, "checkpoint": {"stack": "analytics-prod",
                                                 "latest": {"resources": resources}}}
    return json.dumps(document, separators=(",", ":")).encode()


def make_document(resource_count, total_bytes, encoding, first_index=0):
    """A document of about `total_bytes`, padding each resource's description to get there."""
    sample = len(encode([make_resource(0, 0) for _ in range(100)], encoding)) / 100
    padding = max(0, int(total_bytes / resource_count - sample))
    resources = [make_resource(first_index + i, padding) for i in range(resource_count)]
    return encode(resources, encoding)


def make_targets(resource_count):
    targets = []
    for i in range(0, resource_count, TARGET_SHARE):
        name = f"t{i:07d}"
        full = i // TARGET_SHARE % 2 == 0
        targets.append(f"projects/acme/datasets/sales/tables/{name}" if full else name)
    return targets


def leaf(text):
    return text.rsplit("/", 1)[-1]


def python_index(data, targets):
    """What index_checkpoint answers, by orjson.loads and a loop."""
    document = orjson.loads(data)
    if document.get("version") != 3:
        raise ValueError("unsupported version")
    checkpoint, deployment = document.get("checkpoint"), document.get("deployment")
    if (checkpoint is None) == (deployment is None):
        raise ValueError("need exactly one section")
    if checkpoint is not None:
        section = checkpoint.get("latest")
        if section is None:
            return {"shape": "empty", "entries": []}
    else:
        section = deployment
    full = set(targets) if targets is not None else None
    leaves = {leaf(target) for target in targets} if targets is not None else None
    entries = []
    for item in section.get("resources", []):
        resource_id = item.get("id")
        if resource_id is None:
            continue
        if full is None or resource_id in full or leaf(resource_id) in leaves:
            entries.append((resource_id, item["urn"]))
    return {"shape": "resources", "entries": entries}


def best_time(repeat, call):
    best = float("inf")
    result = None
    for _ in range(repeat):
        start = time.perf_counter()
        result = call()
        best = min(best, time.perf_counter() - start)
    return best, result


def cpu_seconds():
    usage = resource.getrusage(resource.RUSAGE_SELF)
    return usage.ru_utime + usage.ru_stime


# Linux keeps a process's peak resident size; writing "5" to clear_refs resets it to the current
# size, so the peak after the call is what the call itself added to the input already read.
MEMORY_PROBE = """
import json, sys
from zelkor_yaml import _native

def status_kib(field):
    with open("/proc/self/status") as handle:
        for line in handle:
            if line.startswith(field + ":"):
                return int(line.split()[1])

with open(sys.argv[2]) as handle:
    targets = json.load(handle)
with open(sys.argv[1], "rb") as handle:
    data = handle.read()
with open("/proc/self/clear_refs", "w") as handle:
    handle.write("5")
before = status_kib("VmRSS")
result = _native.index_checkpoint(data, targets)
peak = status_kib("VmHWM")
print(json.dumps({"growth": (peak - before) * 1024, "entries": len(result["entries"])}))
"""


def peak_growth(path, targets):
    """Peak resident memory the call adds in a fresh process, in bytes."""
    directory = os.path.dirname(path)
    targets_path = os.path.join(directory, "targets.json")
    with open(targets_path, "w") as handle:
        json.dump(targets, handle)
    # Run from the scratch folder, so that a source checkout on sys.path cannot shadow the
    # installed package.
    output = subprocess.run(
        [sys.executable, "-c", MEMORY_PROBE, path, targets_path],
        check=True, capture_output=True, text=True, cwd=directory,
    ).stdout
    return json.loads(output)


def report(name, value, target, met):
    print(f"  {name}: {value} (target {target}): {'met' if met else 'MISSED'}")
    return met


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--resources", type=int, default=DOCUMENT_RESOURCES,
                        help="resources of the single document (its size scales along)")
    options = parser.parse_args()

    resources = options.resources
    size = DOCUMENT_BYTES * resources // DOCUMENT_RESOURCES
    print(f"generating a {size / 1e6:.0f} MB document with {resources} resources ...")
    document = make_document(resources, size, "deployment")
    targets = make_targets(resources)
    all_met = True

    print(f"single document ({len(document) / 1e6:.1f} MB), {len(targets)} targets, one thread:")
    native_time, native = best_time(options.repeat,
                                    lambda: _native.index_checkpoint(document, targets))
    python_time, expected = best_time(options.repeat, lambda: python_index(document, targets))
    assert native == expected, "the two indexers disagree"
    print(f"  index_checkpoint {native_time * 1e3:.1f} ms, "
          f"orjson.loads + loop {python_time * 1e3:.1f} ms, {len(native['entries'])} entries")
    all_met &= report("speed-up", f"{python_time / native_time:.1f}x", f">= {SPEED_TARGET}x",
                      python_time / native_time >= SPEED_TARGET)
    unfiltered_time, _ = best_time(options.repeat, lambda: _native.index_checkpoint(document))
    baseline_time, _ = best_time(1, lambda: python_index(document, None))
    print(f"  without targets ({resources} entries): index_checkpoint "
          f"{unfiltered_time * 1e3:.1f} ms, orjson.loads + loop {baseline_time * 1e3:.1f} ms")

    with tempfile.TemporaryDirectory() as directory:
        path = os.path.join(directory, "state.json")
        with open(path, "wb") as handle:
            handle.write(document)
        probe = peak_growth(path, targets)
        share = probe["growth"] / len(document)
        all_met &= report("peak memory over the input", f"{share * 100:.1f} %",
                          f"<= {MEMORY_TARGET * 100:.0f} %", share <= MEMORY_TARGET)
        unfiltered = peak_growth(path, None)
        print(f"  (without targets the {unfiltered['entries']} result tuples add "
              f"{unfiltered['growth'] / len(document) * 100:.1f} %)")
    del document

    per_document = BATCH_DOCUMENT_BYTES * resources // DOCUMENT_RESOURCES
    batch_resources = max(1, resources * per_document // size)
    print(f"generating {BATCH_DOCUMENTS} documents of {per_document / 1e6:.1f} MB ...")
    batch = [make_document(batch_resources, per_document, "checkpoint", i * batch_resources)
             for i in range(BATCH_DOCUMENTS)]
    batch_targets = make_targets(batch_resources * BATCH_DOCUMENTS)
    print(f"batch of {len(batch)} documents, {len(batch_targets)} targets:")
    times = {}
    results = {}
    for parallel in (1, 4):
        cpu_before = cpu_seconds()
        times[parallel], results[parallel] = best_time(
            options.repeat, lambda p=parallel: _native.index_checkpoints(batch, batch_targets, p))
        cpu = (cpu_seconds() - cpu_before) / options.repeat
        print(f"  index_checkpoints parallel={parallel}: {times[parallel] * 1e3:.1f} ms "
              f"(processor time {cpu * 1e3:.1f} ms per run)")
    loop_time, loop_results = best_time(
        1, lambda: [python_index(data, batch_targets) for data in batch])
    print(f"  orjson.loads + loop: {loop_time * 1e3:.1f} ms")
    assert results[1] == results[4] == loop_results, "the batch results disagree"
    all_met &= report("parallel=4 over parallel=1", f"{times[1] / times[4]:.1f}x",
                      f">= {SPEED_TARGET}x", times[1] / times[4] >= SPEED_TARGET)
    # Four threads can only be four times as fast when four processors are free for them.
    print(f"  (load average {os.getloadavg()[0]:.1f} on {os.cpu_count()} processors)")

    print("all targets met" if all_met else "some targets MISSED")
    return 0 if all_met else 1


if __name__ == "__main__":
    sys.exit(main())
