"""The native test tools that some Python tests drive (jinja_render, sql_inspect): where they
are looked up, and the skip that says how to build them when they are not there."""

import os
import pathlib

import pytest

CHECKOUT = pathlib.Path(__file__).resolve().parents[2]
BUILD_COMMAND = ("cmake -S . -B build -G Ninja -DZELKOR_BUILD_TESTS=ON -DZELKOR_BUILD_PYTHON=OFF"
                 " && cmake --build build --target jinja_render sql_inspect")
NOT_BUILT = "native test tool not built: "


def find_tool(name):
    """$ZELKOR_BUILD_DIR/bin/<name>, else build/bin/<name> of the checkout; None when neither
    is an executable file."""
    folders = [pathlib.Path(os.environ["ZELKOR_BUILD_DIR"])] if os.environ.get(
        "ZELKOR_BUILD_DIR") else []
    folders.append(CHECKOUT / "build")
    for folder in folders:
        tool = folder / "bin" / name
        if tool.is_file() and os.access(tool, os.X_OK):
            return tool
    return None


def skip_unless_built(name):
    """A skip mark for tests that need the tool `name`."""
    return pytest.mark.skipif(find_tool(name) is None, reason=NOT_BUILT + name)
