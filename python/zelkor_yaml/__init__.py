"""Static tooling for Zelkor YAML, backed by the native module ``_native``."""

from . import _native
from ._native import *  # noqa: F401,F403

__all__ = list(_native.__all__)
