#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test. Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")"
. tools/deps.sh
quondel_install_deps clang libclang-rt-14-dev

jobs=$(nproc)

echo "== Release build and tests"
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j"$jobs"
ctest --test-dir build --output-on-failure -j"$jobs"
echo "== Engine and reliability tests again on the scalar kernels (QUONDEL_SIMD=scalar)"
QUONDEL_SIMD=scalar ctest --test-dir build -L '^(engine|reliability)$' --output-on-failure -j"$jobs"

echo "== AddressSanitizer + UndefinedBehaviorSanitizer build and tests"
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DQUONDEL_SANITIZE=ON >/dev/null
cmake --build build-asan -j"$jobs"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir build-asan --output-on-failure -j"$jobs"

if [ -x tests/ui/e2e_xvfb.sh ]; then
    echo "== End-to-end test of the program under Xvfb"
    tests/ui/e2e_xvfb.sh build
fi
if [ -x tests/ui/screenshots.sh ]; then
    echo "== Screenshots of the windows (build/screenshots)"
    tests/ui/screenshots.sh build
fi
if [ -x fuzz/run.sh ] && command -v clang++ >/dev/null; then
    echo "== Fuzzing (bounded)"
    fuzz/run.sh "${QUONDEL_FUZZ_SECONDS:-60}"
fi
echo "All tests passed."
