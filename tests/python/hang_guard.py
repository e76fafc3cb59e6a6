"""Runs a check of a test module in a child process that is killed at its time limit.

The module keeps the interpreter lock through its calls, so no timer of the test process can
stop a slow one: a timeout thread only fires once the call has returned, however long that
takes. A child process is killed instead, so a return to a slow path fails at the limit.
"""

import os
import subprocess
import sys

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))


def run_in_child(check, *args, seconds):
    """Calls check(*args) in a fresh interpreter, importing the test module that defines it;
    fails when it raises or outlives `seconds`. The arguments are passed by their repr."""
    module, name = check.__module__, check.__name__
    code = f"import sys; sys.path.insert(0, {HERE!r}); import {module}; {module}.{name}(*{args!r})"
    try:
        done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                              timeout=seconds)
    except subprocess.TimeoutExpired:
        pytest.fail(f"{name}{args!r} still ran after {seconds} s")
    assert done.returncode == 0, done.stderr[-3000:]
