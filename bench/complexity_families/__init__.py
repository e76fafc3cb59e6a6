"""Input families for bench/complexity.py, one module per area of the module.

Each module defines FAMILIES, a list of Family records. A family builds its input for a size n
(in the child process, before the clock starts) and returns the call to time, a function of no
arguments. Choose the base n so that the call takes at least about 50 ms, so that the ratio
between n and 4n measures the algorithm and not the noise.
"""

from dataclasses import dataclass
from typing import Callable


@dataclass(frozen=True)
class Family:
    name: str
    base_n: int
    # prepare(n, scratch_dir) -> call; scratch_dir is an empty folder of the child's own, for
    # families whose input is a project on disk.
    prepare: Callable[[int, str], Callable[[], object]]
    # What the call is expected to do: "returns", or the name of the exception it raises (a
    # work-budget refusal, say). Anything else counts as a failed row.
    outcome: str = "returns"
