"""The built module exports its entry point and nothing else."""

import subprocess

from zelkor_yaml import _native


def test_only_the_entry_point_is_exported():
    # Any further dynamic symbol (a template instantiation, a type's vtable) can bind to, or be
    # bound by, the same symbol of another extension loaded into the interpreter. nm comes with
    # binutils, which setup.sh installs: without it this fails.
    listing = subprocess.run(["nm", "-D", "--defined-only", _native.__file__],
                             capture_output=True, text=True, check=True).stdout
    exported = [line.split()[-1] for line in listing.splitlines() if line.strip()]
    assert exported == ["PyInit__native"]
