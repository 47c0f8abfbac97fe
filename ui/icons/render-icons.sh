#!/bin/sh
# Renders quondel.svg to the PNG sizes the program's resources hold.
# Run it after editing the drawing (needs rsvg-convert from librsvg2-bin).
set -eu
cd "$(dirname "$0")"
for size in 16 24 32 48 64 128 256; do
    rsvg-convert -w "$size" -h "$size" -o "quondel-$size.png" quondel.svg
done
