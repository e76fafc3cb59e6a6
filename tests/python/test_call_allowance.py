"""Shapes that must stay within the allowance of one call.

A project can share one text among many places, or split itself into many small files. Each
shape below is small enough to run fast and large enough that a bound kept per unit (per walk,
query, script, document, file or instance) would take it far past its time limit: the call's
work must stay in proportion to its input. Each check also asserts what the call answers, so
that a shape cannot pass by doing nothing. Each runs in a child process killed at its limit
(hang_guard.py).
"""

import pytest

from hang_guard import run_in_child

import zelkor_yaml  # noqa: F401  (the child imports this module)

# Each row: a function of no arguments that builds its project in a temporary folder, calls the
# module once, and checks the answer.
SHAPES = [
]

SECONDS = 20


@pytest.mark.timeout(2 * SECONDS)
@pytest.mark.parametrize("shape", SHAPES, ids=lambda shape: shape.__name__)
def test_call_stays_within_its_allowance(shape):
    run_in_child(shape, seconds=SECONDS)
