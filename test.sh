#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test. Exits non-zero on any failure.
# CMAKE_BUILD_PARALLEL_LEVEL and CTEST_PARALLEL_LEVEL, when set, limit the jobs
# of the builds and of the tests (the tests follow the build's when only it is set).
set -euo pipefail
cd "$(dirname "$0")"
. tools/deps.sh
# Beyond what building needs: the tests and the windows' test session, clang
# with the fuzzing runtime that goes with Debian's default clang, and the
# install and package checks (GLib's reading of the desktop entry through
# python3-gi, and the Japanese locale the manual pages are read in, among
# them), the formatter, GNU parallel with ssh for the filter run over several
# machines, and nkf, the reference the width forms of linwid are checked
# against.
quondel_install_deps libgtest-dev xvfb xauth xdotool openbox imagemagick \
    clang libclang-rt-dev nkf \
    desktop-file-utils appstream lintian man-db bash-completion dpkg-dev file \
    python3-gi gir1.2-glib-2.0 locales clang-format \
    parallel rsync openssh-server openssh-client

jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
test_jobs=${CTEST_PARALLEL_LEVEL:-$jobs}

echo "== Formatting (.clang-format)"
find engine cli ui tests fuzz bench \( -name '*.cpp' -o -name '*.h' \) -print0 |
    xargs -0 clang-format --dry-run -Werror

echo "== Release build and tests"
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=ON >/dev/null
cmake --build build -j"$jobs"
ctest --test-dir build --output-on-failure -j"$test_jobs"
echo "== Engine and reliability tests again on the scalar kernels (QUONDEL_SIMD=scalar)"
QUONDEL_SIMD=scalar ctest --test-dir build -L '^(engine|reliability)$' --output-on-failure -j"$test_jobs"

echo "== Install and Debian package checks"
tests/install/check_install.sh build

echo "== AddressSanitizer + UndefinedBehaviorSanitizer build and tests"
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DQUONDEL_SANITIZE=ON -DBUILD_TESTING=ON >/dev/null
cmake --build build-asan -j"$jobs"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir build-asan --output-on-failure -j"$test_jobs"

echo "== ThreadSanitizer build and the engine and reliability tests"
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=Debug -DQUONDEL_TSAN=ON -DQUONDEL_BUILD_UI=OFF \
    -DBUILD_TESTING=ON >/dev/null
cmake --build build-tsan -j"$jobs"
TSAN_OPTIONS=halt_on_error=1 \
    ctest --test-dir build-tsan -L '^(engine|reliability)$' --output-on-failure -j"$test_jobs"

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
