"""Checkpoint indexing through the module: shapes, errors, target filters, batches and threads."""

import json
import threading

import pytest

from zelkor_yaml import _native

PREFIX = "Not a Zelkor checkpoint: "


def deployment(resources, version=3):
    return json.dumps({"version": version, "deployment": {"resources": resources}}).encode()


def checkpoint(resources):
    return json.dumps({"version": 3, "checkpoint": {"latest": {"resources": resources}}}).encode()


RESOURCES = [
    {"urn": "urn:a", "id": "proj/ds/table"},
    {"urn": "urn:b", "id": "table"},
    {"urn": "urn:c", "id": None},
    {"urn": "urn:d"},
    {"urn": "urn:e", "id": "other/table2", "outputs": {"deep": [[[{"x": 1}]]]}},
]
ALL_ENTRIES = [("proj/ds/table", "urn:a"), ("table", "urn:b"), ("other/table2", "urn:e")]


@pytest.mark.parametrize(
    "document, expected",
    [
        (b'{"version":3,"checkpoint":{}}', {"shape": "empty", "entries": []}),
        (b'{"version":3,"checkpoint":{"latest":{}}}', {"shape": "resources", "entries": []}),
        (b'{"version":3,"deployment":{"resources":[]}}', {"shape": "resources", "entries": []}),
        (deployment(RESOURCES), {"shape": "resources", "entries": ALL_ENTRIES}),
        (checkpoint(RESOURCES), {"shape": "resources", "entries": ALL_ENTRIES}),
        # Escaped strings come back unescaped.
        (b'{"version":3,"deployment":{"resources":[{"urn":"u\\u00e9","id":"a\\/b"}]}}',
         {"shape": "resources", "entries": [("a/b", "u\u00e9")]}),
        # A skipped value may nest to any depth, and its strings are not text.
        (b'{"version":3,"deployment":{},"x":' + b"[" * 100_000 + b"]" * 100_000 + b"}",
         {"shape": "resources", "entries": []}),
        (b'{"version":3,"deployment":{},"x":"\xff"}', {"shape": "resources", "entries": []}),
    ],
)
def test_index_checkpoint_reads_documents(document, expected):
    result = _native.index_checkpoint(document)
    assert result == expected
    assert list(result) == ["shape", "entries"]
    assert all(type(pair) is tuple for pair in result["entries"])


@pytest.mark.parametrize(
    "document, message",
    [
        (b"{}", "no `version` field"),
        (b'{"version":4,"deployment":{}}', "unsupported checkpoint version 4; expected 3"),
        (b'{"version":3}', "neither `checkpoint` nor `deployment` is present"),
        (b'{"version":3,"checkpoint":{},"deployment":{}}',
         "both `checkpoint` and `deployment` are present"),
        (b'{"version":3,"\\u0076ersion":3,"deployment":{}}',
         "invalid JSON: duplicate field `version` at line 1 column 14"),
        (b'{"version":3,"deployment":{}}\n{}', "invalid JSON: trailing characters at line 2 column 1"),
        (b'{"version":3,"deployment":{},"x":[1,{"a":}]}',
         "invalid JSON: expected value at line 1 column 42"),
        (b'{"version":3,"deployment":{"resources":[{"urn":"u","id":"\xff"}]}}',
         "invalid JSON: invalid unicode code point at line 1 column 57"),
        (b'{"version":3.0,"deployment":{}}',
         "invalid JSON: invalid type: floating point `3.0`, expected u64 at line 1 column 12"),
        (b"", "invalid JSON: EOF while parsing a value at line 1 column 1"),
    ],
)
def test_index_checkpoint_refuses_what_it_cannot_read(document, message):
    with pytest.raises(ValueError) as raised:
        _native.index_checkpoint(document)
    assert str(raised.value) == PREFIX + message


@pytest.mark.parametrize(
    "targets, expected",
    [
        (None, ALL_ENTRIES),
        ([], []),
        (["table"], [("proj/ds/table", "urn:a"), ("table", "urn:b")]),
        (("x/y/table",), [("proj/ds/table", "urn:a"), ("table", "urn:b")]),
        (["proj/ds"], []),
        (["urn:e"], []),
        (["other/table2", "nothing"], [("other/table2", "urn:e")]),
    ],
)
def test_targets_match_full_ids_or_leaf_names(targets, expected):
    assert _native.index_checkpoint(deployment(RESOURCES), targets)["entries"] == expected
    assert _native.index_checkpoints([deployment(RESOURCES)], targets=targets) == [
        {"shape": "resources", "entries": expected}
    ]


def mixed_batch():
    """Good and broken documents with the result each must give."""
    batch = []
    for i in range(23):
        if i % 4 == 1:
            batch.append((deployment([], version=i), {"error": PREFIX + (
                f"unsupported checkpoint version {i}; expected 3")}))
        elif i % 4 == 3:
            batch.append((b'{"version":3,"deployment":{"resources":[{"id":"x"}]}}', {
                "error": PREFIX + "invalid JSON: missing field `urn` at line 1 column 51"}))
        else:
            resources = [{"urn": f"urn:{i}:{j}", "id": f"s/r{j}"} for j in range(i)]
            batch.append((deployment(resources), {
                "shape": "resources",
                "entries": [(f"s/r{j}", f"urn:{i}:{j}") for j in range(i) if j % 2 == 0],
            }))
    return batch


@pytest.mark.parametrize("parallel", [0, 1, 2, 3, 1000])
def test_batches_give_one_result_per_document_in_input_order(parallel):
    batch = mixed_batch()
    targets = [f"r{j}" for j in range(0, 30, 2)]
    results = _native.index_checkpoints([doc for doc, _ in batch], targets, parallel)
    assert results == [expected for _, expected in batch]
    assert _native.index_checkpoints([], None, parallel) == []
    assert _native.index_checkpoints((b"{}",), parallel=parallel) == [
        {"error": PREFIX + "no `version` field"}
    ]


def test_threads_share_a_list_that_another_thread_keeps_changing():
    good = deployment([{"urn": f"urn:{j}", "id": f"id{j}"} for j in range(200)])
    bad = b'{"version":3,"deployment":{"resources":null}}'
    good_result = {"shape": "resources", "entries": [(f"id{j}", f"urn:{j}") for j in range(200)]}
    bad_result = {
        "error": PREFIX + "invalid JSON: invalid type: null, expected a sequence at line 1 column 40"
    }
    shared = [good, bad] * 16
    stop = threading.Event()
    failures = []

    def mutate():
        while not stop.is_set():
            shared.clear()
            # Fresh bytes objects, so that a cleared list really drops the last reference.
            shared.extend(bytes(bytearray(doc)) for doc in [good, bad] * 16)

    def index(parallel):
        try:
            for _ in range(40):
                for result in _native.index_checkpoints(shared, None, parallel):
                    if result != good_result and result != bad_result:
                        failures.append(result)
        except BaseException as error:  # noqa: BLE001 - any failure is the finding
            failures.append(error)

    mutator = threading.Thread(target=mutate)
    workers = [threading.Thread(target=index, args=(p,)) for p in (0, 1, 2, 4) * 2]
    mutator.start()
    for worker in workers:
        worker.start()
    for worker in workers:
        worker.join()
    stop.set()
    mutator.join()
    assert failures == []
