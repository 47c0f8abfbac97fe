#!/usr/bin/env bash
# Installs what is missing, builds in Release (without the tests) and starts
# the program. CMAKE_BUILD_PARALLEL_LEVEL, when set, limits the build's jobs.
set -euo pipefail
cd "$(dirname "$0")"
. tools/deps.sh
quondel_install_deps

cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build build -j"${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ -x build/ui/quondel ]; then
    exec build/ui/quondel "$@"
fi

echo "No display found: running the examples with the command-line runner instead."
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -r examples/. "$work"/
show() {  # prints a file, read as UTF-8 or else as Shift_JIS
    if iconv -f UTF-8 -t UTF-8 "$1" >/dev/null 2>&1; then cat "$1"; else iconv -f CP932 -t UTF-8 "$1"; fi
}
for script in "$work"/script-*.txt "$work"/chain.txt; do
    name=$(basename "$script")
    build/cli/quondel-run --dir "$work" "$script"
    out=$(grep -o '^otfile .*' "$script" | tail -1 | cut -c8- | tr -d '\r')
    echo "== examples/$name -> $out"
    show "$work/$out" | sed 's/^/   /'
done
