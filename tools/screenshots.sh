#!/usr/bin/env bash
# Takes the README's screenshots: runs "ferrow --virtual" under a virtual X display and lets the
# program drive itself through its typical states (FERROW_SCREENSHOT_DIR: Read Device on the
# bootload page, then the demo page polling a board whose temperature moves), saving
#   docs/ferrow-bootload.png, docs/ferrow-demo.png, docs/ferrow-virtual-board.png
# and once more at a device pixel ratio of 2 (QT_SCALE_FACTOR=2 on a 2560 x 1600 display, which
# Qt sees as 1280 x 800), saving the bootload page as docs/ferrow-bootload-dpr2.png.
# Usage: tools/screenshots.sh [BUILD_DIR]   (default build/release; built when missing)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}

bash scripts/setup.sh
# Only the programs in the pictures are built (up to date with the sources).
if [ ! -f "$build/CMakeCache.txt" ]; then
  mkdir -p "$build"
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release > "$build/configure.log" 2>&1 ||
    { cat "$build/configure.log"; exit 1; }
fi
cmake --build "$build" --target ferrow ferrow-vboard korvaapi

out=docs
mkdir -p "$out"
shots=$(mktemp -d)
trap 'rm -rf "$shots"' EXIT

# A settings folder of its own, so that the user's switches do not change the pictures
# (AutoConnect and AutoSelect on, as on a first run).
export XDG_CONFIG_HOME="$shots/config"
export FERROW_SCREENSHOT_DIR="$shots"
timeout 120 xvfb-run -a -s '-screen 0 1024x768x24' "$build/bin/ferrow" --virtual

for name in ferrow-bootload ferrow-demo ferrow-virtual-board; do
  if [ ! -s "$shots/$name.png" ]; then
    echo "screenshots: $name.png was not taken" >&2
    exit 1
  fi
  cp "$shots/$name.png" "$out/$name.png"
  echo "$out/$name.png"
done

export FERROW_SCREENSHOT_DIR="$shots/dpr2"
QT_SCALE_FACTOR=2 timeout 120 xvfb-run -a -s '-screen 0 2560x1600x24' "$build/bin/ferrow" --virtual
if [ ! -s "$shots/dpr2/ferrow-bootload.png" ]; then
  echo "screenshots: the bootload page at device pixel ratio 2 was not taken" >&2
  exit 1
fi
cp "$shots/dpr2/ferrow-bootload.png" "$out/ferrow-bootload-dpr2.png"
echo "$out/ferrow-bootload-dpr2.png"
