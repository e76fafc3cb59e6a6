#!/usr/bin/env bash
# Sets up, then runs the module's functions on the example project under examples/project and
# prints their results. Extra arguments go to examples/run.py (a project directory, a stack).
set -Eeuo pipefail

CHECKOUT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

bash "$CHECKOUT/scripts/setup.sh"
if [ $# -eq 0 ]; then
    set -- "$CHECKOUT/examples/project"
fi
exec "$CHECKOUT/.venv/bin/python" "$CHECKOUT/examples/run.py" "$@"
