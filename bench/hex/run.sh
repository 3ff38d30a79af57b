#!/usr/bin/env bash
# Loads and saves one 2 MiB image in 16-byte records (about 5.8 MB of HEX text) with ferrow,
# srec_cat and python intelhex, and prints the times and ferrow's speed-up over each.
# Usage: bench/hex/run.sh [BUILD_DIR]   (default build/release; bench_hex must be built there)
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build/release}
bench=$build/bin/bench_hex
[ -x "$bench" ] || { echo "build $bench first (cmake --build $build --target bench_hex)" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
file=$work/image.hex
"$bench" generate "$file"

/usr/bin/python3 - "$bench" "$file" "$work" <<'PY'
import subprocess, sys, time
from intelhex import IntelHex

bench, path, work = sys.argv[1:4]
rounds = 3

def best(fn):
    times = []
    for _ in range(rounds):
        start = time.perf_counter()
        fn()
        times.append(time.perf_counter() - start)
    return min(times)

def run(*args):
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL)

figures = dict(line.split() for line in subprocess.run([bench, "time", path, "5"], check=True,
                                                        capture_output=True, text=True).stdout.splitlines())
ferrow_load, ferrow_save = float(figures["load"]), float(figures["save"])

# srec_info reads the whole file; srec_cat reads and writes it. Both are whole processes.
srec_load = best(lambda: run("srec_info", path, "-intel"))
srec_both = best(lambda: run("srec_cat", path, "-intel", "-o", work + "/srec.hex", "-intel", "-obs=16"))
srec_save = max(srec_both - srec_load, 1e-9)

images = []
py_load = best(lambda: images.append(IntelHex(path)))
py_save = best(lambda: images[-1].write_hex_file(work + "/python.hex"))

size = sum(1 for _ in open(path, "rb"))
print("HEX file: %.1f MB, %d lines" % (len(open(path, "rb").read()) / 1e6, size))
print("%-18s %10s %10s" % ("", "load s", "save s"))
print("%-18s %10.4f %10.4f" % ("ferrow", ferrow_load, ferrow_save))
print("%-18s %10.4f %10.4f" % ("srec_cat", srec_load, srec_save))
print("%-18s %10.4f %10.4f" % ("python intelhex", py_load, py_save))
print("load: %.1fx faster than srec_cat (goal 3x), %.1fx faster than python intelhex (goal 30x)"
      % (srec_load / ferrow_load, py_load / ferrow_load))
print("save: %.1fx faster than srec_cat, %.1fx faster than python intelhex"
      % (srec_save / ferrow_save, py_save / ferrow_save))
PY
