#!/usr/bin/env bash
# Loads and saves one 2 MiB image in 16-byte records (about 5.9 MB of HEX text) with ferrow,
# srec_cat and python intelhex, and prints the times and ferrow's speed-up over each. Then
# converts it with `ferrow-cli hex convert` and with srec_cat, whole process against whole
# process, taking turns, and prints the ratio and the peak resident memory of both. Last, the
# peak resident memory of `ferrow-cli hex list` of the image; the exit status is 1 when that
# misses its goal (2 x image + 8 MiB).
# Usage: bench/hex/run.sh [BUILD_DIR]   (default build/release; bench_hex and ferrow-cli must
# be built there)
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build/release}
bench=$build/bin/bench_hex
cli=$build/bin/ferrow-cli
for program in "$bench" "$cli"; do
  [ -x "$program" ] || { echo "build $program first (cmake --build $build --target bench_hex ferrow-cli)" >&2; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
file=$work/image.hex
"$bench" generate "$file"

/usr/bin/python3 - "$bench" "$file" "$work" "$cli" <<'PY'
import os, subprocess, sys, time
from intelhex import IntelHex

bench, path, work, cli = sys.argv[1:5]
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

# hex convert against srec_cat, whole process against whole process, taking turns so that both
# see the same machine, each writing a new file. bench_hex runs each one and reports its wall
# time and peak resident memory (from the rusage of the child it waited for).
def run_measured(args):
    out = subprocess.run([bench, "run"] + args, check=True, capture_output=True, text=True).stdout
    figures = dict(line.split() for line in out.splitlines())
    return float(figures["seconds"]), int(figures["rss_kib"]) / 1024.0  # MiB

ferrow_out, srec_out = work + "/ferrow-convert.hex", work + "/srec-convert.hex"
converts = {"ferrow": ([cli, "hex", "convert", path, ferrow_out], ferrow_out),
            "srec_cat": (["srec_cat", path, "-intel", "-o", srec_out, "-intel", "-obs=16"], srec_out)}
times = {name: [] for name in converts}
peak_rss = {name: 0.0 for name in converts}
for _ in range(7):
    for name, (args, out) in converts.items():
        if os.path.exists(out):
            os.remove(out)
        seconds, rss = run_measured(args)
        times[name].append(seconds)
        peak_rss[name] = max(peak_rss[name], rss)
best_time = {name: min(runs) for name, runs in times.items()}
median_time = {name: sorted(runs)[len(runs) // 2] for name, runs in times.items()}
if open(ferrow_out, "rb").read() != open(path, "rb").read():
    sys.exit("ferrow-cli hex convert changed the file")

image_mib = 2.0
print()
print("hex convert of a %.0f MiB image, whole process (best and median of 7):" % image_mib)
print("%-18s %10s %10s %14s" % ("", "best s", "median s", "peak RSS MiB"))
for name in converts:
    print("%-18s %10.4f %10.4f %14.1f" % (name, best_time[name], median_time[name], peak_rss[name]))
print("convert: %.1fx faster than srec_cat (goal 8x; %.1fx by the medians); "
      "ferrow's peak RSS %.1f MiB (goal <= %.0f MiB)"
      % (best_time["srec_cat"] / best_time["ferrow"], median_time["srec_cat"] / median_time["ferrow"],
         peak_rss["ferrow"], 2 * image_mib + 8))
# hex list prints the listing of the same image line by line as it is made: its peak resident
# memory over five whole runs, against the goal (the image twice, and 8 MiB).
list_runs = [run_measured([cli, "hex", "list", path]) for _ in range(5)]
list_peak = max(rss for _, rss in list_runs)
list_goal = 2 * image_mib + 8
print("hex list of a %.0f MiB image: peak RSS %.1f MiB over 5 runs (goal <= %.0f MiB) %s, median %.4f s"
      % (image_mib, list_peak, list_goal, "met" if list_peak <= list_goal else "MISSED",
         sorted(seconds for seconds, _ in list_runs)[2]))
print("load average: %.2f %.2f %.2f" % os.getloadavg())
if list_peak > list_goal:
    sys.exit(1)
PY
