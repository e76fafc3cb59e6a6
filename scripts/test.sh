#!/usr/bin/env bash
# Builds and runs every test: the native GoogleTest suites through ctest, then the Python tests
# against the package that setup.sh installed into .venv.
#
#   scripts/test.sh              set up, build build/, run ctest and pytest, then build the fuzz
#                                targets in build-fuzz/ and run each for its fixed number of
#                                executions with a fixed seed (scripts/fuzz.sh)
#   scripts/test.sh --sanitize   set up, build the native tests in build-asan/ with
#                                AddressSanitizer and UndefinedBehaviorSanitizer, run ctest there
set -Eeuo pipefail

CHECKOUT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
VENV_PY="$CHECKOUT/.venv/bin/python"
# Debian's CMake, which setup.sh installs, so that every machine configures with the same one.
CMAKE="${CMAKE:-/usr/bin/cmake}"
CTEST="${CTEST:-/usr/bin/ctest}"
JOBS="$(nproc)"

die() {
    printf 'test.sh: error: %s\n' "$*" >&2
    exit 1
}
step() { printf '==> %s\n' "$*"; }

sanitize=0
for arg in "$@"; do
    case "$arg" in
        --sanitize) sanitize=1 ;;
        -h | --help)
            sed -n '2,9s/^# \{0,1\}//p' "${BASH_SOURCE[0]}"
            exit 0
            ;;
        *) die "unknown argument '$arg' (expected --sanitize)" ;;
    esac
done

bash "$CHECKOUT/scripts/setup.sh" || die "setup failed"

build_dir="$CHECKOUT/build"
cmake_flags=(-G Ninja -DZELKOR_BUILD_TESTS=ON -DZELKOR_BUILD_PYTHON=OFF)
if [ "$sanitize" -eq 1 ]; then
    build_dir="$CHECKOUT/build-asan"
    cmake_flags+=(-DZELKOR_SANITIZE=ON)
fi

step "native: configuring ${build_dir#"$CHECKOUT"/}"
"$CMAKE" -S "$CHECKOUT" -B "$build_dir" "${cmake_flags[@]}" >/dev/null ||
    die "configuring ${build_dir#"$CHECKOUT"/} failed"
step "native: building"
"$CMAKE" --build "$build_dir" -j "$JOBS" || die "the native build failed"
step "native: running the tests"
"$CTEST" --test-dir "$build_dir" --output-on-failure -j "$JOBS" || die "native tests failed"

if [ "$sanitize" -eq 1 ]; then
    exit 0
fi

step "python: running the tests"
status=0
(cd "$CHECKOUT" && "$VENV_PY" -m pytest tests/python -q) || status=$?
# Any status but 0 fails, 5 ("no tests were collected") too: a run that tests nothing passes
# nothing.
[ "$status" -eq 0 ] || die "python tests failed (pytest exit status $status)"

# A short run of every fuzz target keeps them building and replays the inputs of past findings;
# its executions and seed are fixed, so one commit always gets the same verdict. The long runs
# are made by hand with scripts/fuzz.sh --time.
step "fuzz: smoke run"
bash "$CHECKOUT/scripts/fuzz.sh" || die "the fuzz smoke run failed"
step "all tests passed"
