#!/usr/bin/env bash
# Builds the libFuzzer targets of tests/fuzz in build-fuzz/ with clang-14, AddressSanitizer and
# UndefinedBehaviorSanitizer, seeds their corpora from the test fixtures and runs them.
#
#   scripts/fuzz.sh [--time SECONDS] [--parallel N] [TARGET...]
#     (no --time)     the smoke run of scripts/test.sh: each target runs its fixed number of
#                     executions (about 20 s each) with a fixed seed, from the seeds alone, so
#                     that every run on one commit runs the same inputs and gives the same verdict
#     --time SECONDS  a long run: each target runs for that long from its kept corpus
#     --parallel N    how many targets run at once (default 3)
#     TARGET          the targets to run, such as sql_fuzz (default: every target)
#
# A crash, a failed check of a target, a sanitizer report, a leak, an input running past 10 s
# (60 s in the smoke run) or a memory use past 2 GiB fails the run, and the input is kept in
# build-fuzz/findings/. A long run keeps what it finds in build-fuzz/corpus/<target>/, so a later
# long run starts from there; the smoke run starts from an empty folder each time. The committed
# inputs in tests/fuzz/seeds/<target>/ (hand-written seeds and the inputs of past findings) are
# run first on every run.
set -Eeuo pipefail

CHECKOUT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="$CHECKOUT/build-fuzz"
FUZZ_SRC="$CHECKOUT/tests/fuzz"
CMAKE="${CMAKE:-/usr/bin/cmake}"
# The build is instrumented, so it is the link and not the compile that costs; half the cores
# keep the machine usable.
JOBS="$(( ($(nproc) + 1) / 2 ))"
# libFuzzer's limits: a real input of ours is read in well under a second even instrumented,
# and every layer bounds its memory far below 2 GiB. The smoke run allows an input longer: it
# shares CI's machine with whatever else runs there, and an input of 60 ms has been seen to pass
# 10 s on a busy one; a hang passes any bound.
TIMEOUT_SECONDS=10
SMOKE_TIMEOUT_SECONDS=60
MEMORY_MB=2048
# Above every size bound of 64 KiB that a reader has (a regex pattern, 1,000 pipe operators), and
# above the largest seed that make_seeds.py writes; libFuzzer's default is 4,096 bytes.
MAX_LEN=$((128 * 1024 + 1024))
# The smoke run's mutations follow this seed, so they are the same on every run.
SMOKE_SEED=1

die() {
    printf 'fuzz.sh: error: %s\n' "$*" >&2
    exit 1
}
step() { printf '==> %s\n' "$*"; }

seconds=""
parallel=3
targets=()
while [ $# -gt 0 ]; do
    case "$1" in
        --time) seconds="${2:?--time needs a number of seconds}"; shift 2 ;;
        --parallel) parallel="${2:?--parallel needs a count}"; shift 2 ;;
        -h | --help) sed -n '2,18s/^# \{0,1\}//p' "${BASH_SOURCE[0]}"; exit 0 ;;
        -*) die "unknown option '$1'" ;;
        *) targets+=("$1"); shift ;;
    esac
done
[ -z "$seconds" ] || [[ "$seconds" =~ ^[1-9][0-9]*$ ]] ||
    die "--time wants a positive number of seconds"
[[ "$parallel" =~ ^[1-9][0-9]*$ ]] || die "--parallel wants a positive count"

command -v clang++-14 >/dev/null || die "clang++-14 is missing (scripts/setup.sh installs it)"
if [ -z "$seconds" ]; then
    setarch "$(uname -m)" -R true 2>/dev/null ||
        die "the smoke run needs setarch -R (util-linux) to fix its addresses"
fi
# The project's own interpreter, which setup.sh installs, so that the seeds are read alike on
# every machine.
python="$CHECKOUT/.venv/bin/python"
[ -x "$python" ] || die "$python is missing (scripts/setup.sh makes it)"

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
# Written anew, so that no seed of an older checkout stays behind.
rm -rf "$BUILD/seeds"
"$python" "$FUZZ_SRC/make_seeds.py" "$BUILD/seeds" | sed 's/^/    /' ||
    die "writing the seed corpora failed"

# The dictionary of each target's input language, in tests/fuzz/dict/.
declare -A DICT_OF=(
    [yaml_template_fuzz]=yaml [expression_fuzz]=yaml [jinja_fuzz]=jinja [jinja_text_fuzz]=jinja
    [sql_fuzz]=sql [sql_lineage_fuzz]=sql [lineage_text_fuzz]=sql [dbt_fuzz]=jinja
    [checkpoint_fuzz]=json [schema_store_fuzz]=json [declared_lineage_fuzz]=json
    [regex_fuzz]=regex
)

# The executions of each target in the smoke run: about 20 s each in this build on an unloaded
# core. A count, not a time, so that a slow or busy machine runs the same inputs, only later.
declare -A SMOKE_RUNS=(
    [yaml_template_fuzz]=170000 [expression_fuzz]=150000 [jinja_fuzz]=35000
    [jinja_text_fuzz]=180000 [sql_fuzz]=170000 [sql_lineage_fuzz]=18000
    [lineage_text_fuzz]=220000 [dbt_fuzz]=30000 [checkpoint_fuzz]=1000000
    [schema_store_fuzz]=1100000 [declared_lineage_fuzz]=1400000 [regex_fuzz]=20000
)

for target in "${targets[@]}"; do
    [ -n "$seconds" ] || [ -n "${SMOKE_RUNS[$target]:-}" ] ||
        die "no smoke-run count for '$target' in SMOKE_RUNS"
done

# Runs one target; its log goes to build-fuzz/logs/<target>.log.
run_target() {
    local target="$1" dict="$FUZZ_SRC/dict/${DICT_OF[$1]:-none}.dict"
    local committed="$FUZZ_SRC/seeds/$target" corpus options=() launch=()
    if [ -n "$seconds" ]; then
        corpus="$BUILD/corpus/$target"
        options+=("-max_total_time=$seconds" "-timeout=$TIMEOUT_SECONDS")
    else
        corpus="$BUILD/smoke-corpus/$target"
        rm -rf "$corpus"
        # Besides the seed, a repeatable run needs fixed addresses (a compare of two pointers
        # feeds the mutations, and hash tables keyed by address take other branches) and no
        # rereading of the corpus folder, which libFuzzer does by the clock.
        options+=("-runs=${SMOKE_RUNS[$target]}" "-seed=$SMOKE_SEED" -reload=0
            "-timeout=$SMOKE_TIMEOUT_SECONDS")
        launch=(setarch "$(uname -m)" -R)
    fi
    mkdir -p "$corpus" "$BUILD/findings"
    [ -f "$dict" ] && options+=("-dict=$dict")
    local dirs=("$corpus" "$BUILD/seeds/$target")
    [ -d "$committed" ] && dirs+=("$committed")
    UBSAN_OPTIONS=print_stacktrace=1 "${launch[@]}" "$BUILD/bin/$target" \
        -max_len="$MAX_LEN" \
        -rss_limit_mb="$MEMORY_MB" -malloc_limit_mb="$MEMORY_MB" \
        -artifact_prefix="$BUILD/findings/$target-" -print_final_stats=1 \
        "${options[@]}" "${dirs[@]}" >"$BUILD/logs/$target.log" 2>&1
}

# "<target>: N runs in T s, corpus C inputs/bytes, cov: E ft: F" from the log of a finished run;
# two smoke runs on one commit print the same line but for the time.
summarise() {
    local target="$1" log="$BUILD/logs/$1.log" runs time corpus cov
    runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")"
    time="$(sed -n 's/^Done [0-9]* runs in \([0-9]*\) second.*/\1/p' "$log")"
    corpus="$(grep -o 'corp: [0-9]*/[0-9a-zA-Z]*' "$log" | tail -n1 | sed 's/corp: //')"
    cov="$(grep -o "cov: [0-9]* ft: [0-9]*" "$log" | tail -n1)"
    printf '    %-24s %10s runs in %4s s, corpus %s (inputs/bytes), %s\n' \
        "$target" "${runs:-?}" "${time:-?}" "${corpus:-?}" "${cov:-cov: ?}"
}

mkdir -p "$BUILD/logs"
if [ -n "$seconds" ]; then
    step "fuzz: running ${#targets[@]} targets for ${seconds} s each, $parallel at a time"
else
    step "fuzz: smoke run of ${#targets[@]} targets, fixed executions and seed, $parallel at a time"
fi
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
