#!/usr/bin/env bash
# Runs every libFuzzer target of a fuzz build for a bounded time, starting from its corpus of
# regression cases in tests/fuzz/<target>/. Usage: scripts/fuzz.sh BUILD_DIR SECONDS
set -euo pipefail
cd "$(dirname "$0")/.."
dir=$1
seconds=$2
shopt -s nullglob
found=0
for target in "$dir"/bin/fuzz_*; do
  [ -x "$target" ] || continue
  found=1
  name=$(basename "$target")
  seeds=tests/fuzz/$name
  work=$(mktemp -d)
  echo "-- $name for ${seconds} s"
  args=(-max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$work/")
  [ -d "$seeds" ] && args+=("$work" "$seeds") || args+=("$work")
  "$target" "${args[@]}" 2>&1 | tail -n 12
  rm -rf "$work"
done
[ "$found" = 1 ] || echo "no fuzz targets built"
