#!/usr/bin/env bash
# Sets up, then calls every function of the module on the example under examples/ (the project in
# examples/project, the Jinja project examples/snapshots, examples/schema-store.json and
# examples/checkpoint.json) and prints a short form of each result.
#
#   scripts/run_example.sh [PROJECT_DIR [STACK [KEY=VALUE ...]]]
#
# PROJECT_DIR replaces examples/project for the project functions, STACK (default dev) is the
# stack, and when the project's files hold Jinja, the KEY=VALUE pairs join stack_name and
# organization in the jinja_context given to create_execution_plan and the two exports.
set -Eeuo pipefail

CHECKOUT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

bash "$CHECKOUT/scripts/setup.sh"
if [ $# -eq 0 ]; then
    set -- "$CHECKOUT/examples/project"
fi
exec "$CHECKOUT/.venv/bin/python" "$CHECKOUT/examples/run.py" "$@"
