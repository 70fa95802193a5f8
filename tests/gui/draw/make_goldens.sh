#!/bin/sh
# Draws the whole-window golden renders in data/ anew (after an intended
# change to the drawing code), packs them smaller with PIL, then shows which
# files changed.
set -e
root=$(cd "$(dirname "$0")/../../.." && pwd)
build=${BUILD:-$root/build/test}
cmake --build "$build" --target test_gui -j "${JOBS:-6}"
ZT_REMAKE_GOLDENS=1 "$build/tests/test_gui" --gtest_filter='GoldenTest.*'
for f in "$root"/tests/gui/draw/data/*.png; do
    /usr/bin/python3 -c 'import sys; from PIL import Image; Image.open(sys.argv[1]).save(sys.argv[1], optimize=True)' "$f"
done
git -C "$root" status --short tests/gui/draw/data
