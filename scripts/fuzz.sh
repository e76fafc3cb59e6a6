#!/usr/bin/env bash
# Builds the libFuzzer targets of tests/fuzz in build-fuzz/ with clang-14, AddressSanitizer and
# UndefinedBehaviorSanitizer, seeds their corpora from the test fixtures and runs them.
#
#   scripts/fuzz.sh [--time SECONDS] [--parallel N] [TARGET...]
#     --time SECONDS  how long each target runs (default 20, the smoke run of scripts/test.sh)
#     --parallel N    how many targets run at once (default 3)
#     TARGET          the targets to run, such as sql_fuzz (default: every target)
#
# A crash, a sanitizer report, a leak, an input running past 10 s or a memory use past 2 GiB
# fails the run, and the input is kept in build-fuzz/findings/. Each target keeps what it
# finds in build-fuzz/corpus/<target>/, so a later run starts from there. The committed inputs
# in tests/fuzz/seeds/<target>/ (hand-written seeds and the inputs of past findings) are run
# first on every run.
set -Eeuo pipefail

CHECKOUT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="$CHECKOUT/build-fuzz"
FUZZ_SRC="$CHECKOUT/tests/fuzz"
CMAKE="${CMAKE:-/usr/bin/cmake}"
# The build is instrumented, so it is the link and not the compile that costs; half the cores
# keep the machine usable.
JOBS="$(( ($(nproc) + 1) / 2 ))"
# libFuzzer's limits: a real input of ours is read in well under a second even instrumented,
# and every layer bounds its memory far below 2 GiB.
TIMEOUT_SECONDS=10
MEMORY_MB=2048

die() {
    printf 'fuzz.sh: error: %s\n' "$*" >&2
    exit 1
}
step() { printf '==> %s\n' "$*"; }

seconds=20
parallel=3
targets=()
while [ $# -gt 0 ]; do
    case "$1" in
        --time) seconds="${2:?--time needs a number of seconds}"; shift 2 ;;
        --parallel) parallel="${2:?--parallel needs a count}"; shift 2 ;;
        -h | --help) sed -n '2,15s/^# \{0,1\}//p' "${BASH_SOURCE[0]}"; exit 0 ;;
        -*) die "unknown option '$1'" ;;
        *) targets+=("$1"); shift ;;
    esac
done
[[ "$seconds" =~ ^[1-9][0-9]*$ ]] || die "--time wants a positive number of seconds"
[[ "$parallel" =~ ^[1-9][0-9]*$ ]] || die "--parallel wants a positive count"

command -v clang++-14 >/dev/null || die "clang++-14 is missing (scripts/setup.sh installs it)"
python="$(command -v python3 || true)"
[ -n "$python" ] || python="$CHECKOUT/.venv/bin/python"

step "fuzz: configuring build-fuzz"
CC=clang-14 CXX=clang++-14 "$CMAKE" -S "$CHECKOUT" -B "$BUILD" -G Ninja -DZELKOR_FUZZ=ON \
    -DZELKOR_BUILD_PYTHON=OFF -DZELKOR_BUILD_TESTS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    >/dev/null || die "configuring build-fuzz failed"
step "fuzz: building"
"$CMAKE" --build "$BUILD" -j "$JOBS" || die "building the fuzz targets failed"

if [ ${#targets[@]} -eq 0 ]; then
    for source in "$FUZZ_SRC"/*_fuzz.cpp; do
        targets+=("$(basename "$source" .cpp)")
    done
fi
for target in "${targets[@]}"; do
    [ -x "$BUILD/bin/$target" ] || die "no fuzz target '$target' in build-fuzz/bin"
done

step "fuzz: seeding from the test fixtures"
"$python" "$FUZZ_SRC/make_seeds.py" "$BUILD/seeds" | sed 's/^/    /' ||
    die "writing the seed corpora failed"

# The dictionary of each target's input language, in tests/fuzz/dict/.
declare -A DICT_OF=(
    [yaml_template_fuzz]=yaml [expression_fuzz]=yaml [jinja_fuzz]=jinja [sql_fuzz]=sql
    [checkpoint_fuzz]=json [schema_store_fuzz]=json [declared_lineage_fuzz]=json
    [regex_fuzz]=regex
)

# Runs one target; its log goes to build-fuzz/logs/<target>.log.
run_target() {
    local target="$1" corpus="$BUILD/corpus/$1" dict="$FUZZ_SRC/dict/${DICT_OF[$1]:-none}.dict"
    local committed="$FUZZ_SRC/seeds/$target" options=()
    mkdir -p "$corpus" "$BUILD/findings"
    [ -f "$dict" ] && options+=("-dict=$dict")
    local dirs=("$corpus" "$BUILD/seeds/$target")
    [ -d "$committed" ] && dirs+=("$committed")
    UBSAN_OPTIONS=print_stacktrace=1 "$BUILD/bin/$target" \
        -max_total_time="$seconds" -timeout="$TIMEOUT_SECONDS" \
        -rss_limit_mb="$MEMORY_MB" -malloc_limit_mb="$MEMORY_MB" \
        -artifact_prefix="$BUILD/findings/$target-" -print_final_stats=1 \
        "${options[@]}" "${dirs[@]}" >"$BUILD/logs/$target.log" 2>&1
}

# "<target>: N runs in T s, corpus C inputs (S), N new" from the log of a finished run.
summarise() {
    local target="$1" log="$BUILD/logs/$1.log" runs time corpus
    runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")"
    time="$(sed -n 's/^Done [0-9]* runs in \([0-9]*\) second.*/\1/p' "$log")"
    corpus="$(grep -o 'corp: [0-9]*/[0-9a-zA-Z]*' "$log" | tail -n1 | sed 's/corp: //')"
    printf '    %-24s %10s runs in %4s s, corpus %s (inputs/bytes)\n' \
        "$target" "${runs:-?}" "${time:-?}" "${corpus:-?}"
}

mkdir -p "$BUILD/logs"
step "fuzz: running ${#targets[@]} targets for ${seconds} s each, $parallel at a time"
failed=()
running=0
for target in "${targets[@]}"; do
    if [ "$running" -ge "$parallel" ]; then
        wait -n || true
        running=$((running - 1))
    fi
    rm -f "$BUILD/logs/$target.status"
    (
        status=0
        run_target "$target" || status=$?
        echo "$status" >"$BUILD/logs/$target.status"
    ) &
    running=$((running + 1))
done
wait
for target in "${targets[@]}"; do
    if [ "$(cat "$BUILD/logs/$target.status" 2>/dev/null)" = 0 ]; then
        summarise "$target"
    else
        failed+=("$target")
        printf '    %-24s FAILED, see build-fuzz/logs/%s.log\n' "$target" "$target"
        grep -E '^(SUMMARY|==[0-9]+==ERROR)|Test unit written' "$BUILD/logs/$target.log" |
            sed 's/^/        /' || true
    fi
done
[ ${#failed[@]} -eq 0 ] || die "findings in: ${failed[*]}"
step "fuzz: no findings"
