#!/usr/bin/env bash
# Builds the libFuzzer targets in build-fuzz (clang) and runs each one for
# about SECONDS seconds (default 60), starting from the seed corpus in
# fuzz/corpus. Exits non-zero when a target finds a crash, a leak, a hang or a
# sanitizer report; the input that caused it is left in build-fuzz/artifacts.
#   fuzz/run.sh 60          bounded run (what ./test.sh does)
#   fuzz/run.sh 3600        a longer run
#   FUZZ_TARGETS=fuzz_script fuzz/run.sh 600   one target only
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
build=build-fuzz
targets=(${FUZZ_TARGETS:-fuzz_records fuzz_script})

mkdir -p "$build"
if ! { CC=clang CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
           -DQUONDEL_FUZZ=ON -DBUILD_TESTING=OFF -DQUONDEL_BUILD_UI=OFF &&
       cmake --build "$build" -j"${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" --target "${targets[@]}"; } >"$build/build.log" 2>&1; then
    cat "$build/build.log"
    echo "fuzz/run.sh: building the fuzz targets failed" >&2
    exit 1
fi

declare -A max_len=([fuzz_records]=8192 [fuzz_script]=4096)
declare -A seeds=([fuzz_records]=records [fuzz_script]=script)
mkdir -p "$build/artifacts"
summary="$build/fuzz-summary.txt"
: >"$summary"
status=0
for t in "${targets[@]}"; do
    work="$build/corpus/$t"  # grows across runs; the seeds in fuzz/corpus stay as committed
    mkdir -p "$work"
    extra=()
    [ -f "fuzz/${seeds[$t]}.dict" ] && extra+=(-dict="fuzz/${seeds[$t]}.dict")
    log="$build/$t.log"
    echo "-- $t for ${seconds}s"
    rc=0
    timeout --signal=KILL "$((seconds + 300))" \
        env ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
        "$build/fuzz/$t" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 \
        -max_len="${max_len[$t]}" -print_final_stats=1 -artifact_prefix="$build/artifacts/$t-" \
        "${extra[@]}" "$work" "fuzz/corpus/${seeds[$t]}" >"$log" 2>&1 || rc=$?
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
    cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1 | cut -d' ' -f2)
    if [ "$rc" -eq 0 ]; then
        result=ok
    else
        result="FAILED (exit $rc)"
        status=1
        grep -E 'ERROR|FUZZ CHECK FAILED|runtime error|Test unit written' "$log" | head -20 || true
        echo "   full log: $log"
    fi
    printf '%-14s %8s runs  %5s edges  %ss  %s\n' "$t" "${runs:-?}" "${cov:-?}" "$seconds" "$result" \
        | tee -a "$summary"
done
exit "$status"
