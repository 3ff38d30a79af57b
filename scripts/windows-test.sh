#!/usr/bin/env bash
# The Windows step of scripts/test.sh: cross-builds for 64-bit Windows with mingw-w64 (without the
# desktop program, warnings as errors, tests on) and runs the tests through wine, in a wine prefix
# made fresh for this run. A failing build or test fails the step, and so does a number of
# skipped tests other than tests/windows-skip-count.
# Usage: scripts/windows-test.sh [BUILD_DIR [LINUX_BIN]]   (default build/windows, build/release/bin)
# LINUX_BIN holds a Linux build's ferrow-cli and ferrow-vboard, for the interop check of the ZIP.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build/windows}
linux_bin=${2:-build/release/bin}
jobs=${FERROW_JOBS:-$(nproc 2>/dev/null || echo 2)}

bash scripts/windows-prefix.sh "$dir"
mkdir -p "$dir"
cmake -S . -B "$dir" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DCMAKE_BUILD_TYPE=Release \
  -DFERROW_GUI=OFF -DFERROW_BENCH=OFF -DFERROW_WERROR=ON -DFERROW_TESTS=ON > "$dir/configure.log" 2>&1 ||
  { cat "$dir/configure.log"; exit 1; }
cmake --build "$dir" -j "$jobs"

# The emulator line of the toolchain file names the same prefix and settings.
export WINEPREFIX=$PWD/$dir/wine WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=
wineserver -k 2>/dev/null || true
rm -rf "$WINEPREFIX"
# One wine server for the whole run, with wine's own services started here: a service started
# by a test would inherit that test's output pipe and keep ctest waiting for its end.
trap 'wineserver -k 2>/dev/null || true' EXIT
mkdir -p "$WINEPREFIX"
wineserver -p
wineboot -i > "$dir/wineboot.log" 2>&1 || { cat "$dir/wineboot.log"; exit 1; }
# Tests that need POSIX-only things are listed but not run; their number must be the one kept
# in the repository, so that no test leaves the Windows run unnoticed.
# One wine server serves every test process, one request at a time: with many more tests at once
# than 16 it is their bottleneck, and the tests that time a board's answers wait on it instead.
test_jobs=$((jobs < 16 ? jobs : 16))
ctest --test-dir "$dir" -j "$test_jobs" --output-on-failure --timeout 120 -LE posix_only | tee "$dir/ctest.log"
expected=$(grep -v '^#' tests/windows-skip-count | tr -d '[:space:]')
skipped=$(ctest --test-dir "$dir" -N -L posix_only | sed -n 's/^Total Tests: //p')
if [ "$skipped" != "$expected" ]; then
  echo "windows: $skipped tests with the label posix_only, but tests/windows-skip-count says $expected" >&2
  exit 1
fi
echo "windows: $skipped tests skipped (label posix_only), as expected"

# The ZIP the build made, unpacked as a user unpacks it, its programs working with the Linux ones.
bash windows/check_package.sh "$dir" "$linux_bin"
