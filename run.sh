#!/usr/bin/env bash
# Installs what is missing, builds in Release and starts the program.
set -euo pipefail
cd "$(dirname "$0")"
. tools/deps.sh
quondel_install_deps

cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j"$(nproc)"

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ -x build/ui/quondel ]; then
    exec build/ui/quondel "$@"
fi

echo "No display found: running an example with the command-line runner instead."
work=$(mktemp -d)
cp -r examples/. "$work"/
build/cli/quondel-run --dir "$work" "$work/chain.txt"
echo "Script: examples/chain.txt"
sed 's/^/  | /' "$work/chain.txt"
for f in "$work"/out/*; do
    echo "Wrote $(basename "$f"):"
    sed 's/^/  | /' "$f"
done
rm -rf "$work"
