#!/usr/bin/env bash
# Sets up, then calls every function of the module on the example under examples/ (the project in
# examples/project, its Jinja template, examples/schema-store.json and examples/checkpoint.json) and
# prints a short form of each result. Extra arguments go to examples/run.py (a project directory,
# a stack).
set -Eeuo pipefail

CHECKOUT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

bash "$CHECKOUT/scripts/setup.sh"
if [ $# -eq 0 ]; then
    set -- "$CHECKOUT/examples/project"
fi
exec "$CHECKOUT/.venv/bin/python" "$CHECKOUT/examples/run.py" "$@"
