#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the release build's tests, the same
# tests under AddressSanitizer and UndefinedBehaviorSanitizer, the transport library's and the
# virtual board's tests under ThreadSanitizer, a short run of each fuzzer, and the Windows
# cross-build's tests under wine.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

jobs=$(nproc 2>/dev/null || echo 2)
fuzz_seconds=${FERROW_FUZZ_SECONDS:-30}
# Each step's start says how long the run has taken so far.
step() { echo "== $1 (at $((SECONDS / 60)) min $((SECONDS % 60)) s)"; }

step "release build and tests"
bash scripts/build.sh build/release -DCMAKE_BUILD_TYPE=Release
ctest --test-dir build/release -j "$jobs" --output-on-failure --timeout 300 | tee build/release/ctest.log

step "sanitizer build and tests"
bash scripts/build.sh build/asan -DCMAKE_BUILD_TYPE=Debug -DFERROW_SANITIZE=ON -DFERROW_BENCH=OFF
ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1} \
LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PWD/tests/lsan.supp} \
  ctest --test-dir build/asan -j "$jobs" --output-on-failure --timeout 600 | tee build/asan/ctest.log

step "thread sanitizer build and tests (transport library, virtual board server, their tests)"
cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DFERROW_SANITIZE=thread -DFERROW_GUI=OFF \
  -DFERROW_BENCH=OFF
cmake --build build/tsan -j "$jobs" --target korvaapi ferrow-vboard ferrow-cli sim_model_tests \
  vboard_server_tests vboard_server_posix_tests vboard_timing_tests vboard_carry_tests usblib_unit_test usblib_usb_test usblib_vboard_test board_vboard_tests \
  board_vboard_posix_tests
TSAN_OPTIONS=${TSAN_OPTIONS:-suppressions=$PWD/tests/tsan.supp} \
  ctest --test-dir build/tsan -L transport -j "$jobs" --output-on-failure --timeout 600 | tee build/tsan/ctest.log

step "fuzzing, ${fuzz_seconds} s per target"
# Only the fuzz targets are built: they compile the code under test again themselves.
mkdir -p build/fuzz
CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=Debug -DFERROW_FUZZ=ON \
  -DFERROW_GUI=OFF -DFERROW_TESTS=OFF -DFERROW_BENCH=OFF > build/fuzz/configure.log 2>&1 ||
  { cat build/fuzz/configure.log; exit 1; }
cmake --build build/fuzz -j "$jobs" --target fuzzers
bash scripts/fuzz.sh build/fuzz "$fuzz_seconds"

step "Windows: cross-build with mingw-w64, its tests under wine"
bash scripts/windows-test.sh build/windows build/release/bin

# The three Debian packages, built by dpkg-buildpackage in a copy under build/release/deb: unpacked,
# run (a program and verify on the unpacked virtual board server), hardening-check, lintian,
# installed over the 0.9.0 layout into a scratch root and purged.
step "Debian packages"
bash packaging/check_packages.sh build/release

step "fault matrix: the device commands against the virtual board's faults, signals and a lost stdout"
# Every case on the release build, and the cases at latency 0 under the sanitizers, whose reports
# count as unclean: the full-speed cases take the same paths through the code, only later, and
# the sanitizers' run is there for the code. There the release build's ctl sets the cases up and
# looks at the boards, which the sanitizers' start-up would otherwise slow down without checking
# anything under test. Strict by default; FERROW_FAULTS_ALLOW_UNCLEAN=1 reports unclean cases
# without failing.
matrix=0
python3 tests/faults/fault_matrix.py --bin build/release/bin || matrix=1
ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1} \
LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PWD/tests/lsan.supp} \
  python3 tests/faults/fault_matrix.py --bin build/asan/bin --ctl build/release/bin/ferrow-vboard \
    --only '^l0 ' || matrix=1
[ "$matrix" = 0 ]

# One closing line for every test run (ctest's own summaries stand above).
total=0
for log in build/release/ctest.log build/asan/ctest.log build/tsan/ctest.log build/windows/ctest.log; do
  n=$(sed -n 's/.*tests passed, 0 tests failed out of \([0-9]*\).*/\1/p' "$log" | tail -n 1)
  total=$((total + ${n:-0}))
done
echo "all steps took $((SECONDS / 60)) min $((SECONDS % 60)) s"
echo "tests: $total passed, 0 failed"
