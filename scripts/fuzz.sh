#!/usr/bin/env bash
# Runs every libFuzzer target of a fuzz build for a bounded time, starting from its corpus of
# regression cases in tests/fuzz/<target>/, all targets at once (each is one process, and the
# time is what bounds them). Usage: scripts/fuzz.sh BUILD_DIR SECONDS
set -euo pipefail
cd "$(dirname "$0")/.."
dir=$1
seconds=$2
shopt -s nullglob
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
names=()
for target in "$dir"/bin/fuzz_*; do
  [ -x "$target" ] || continue
  name=$(basename "$target")
  names+=("$name")
  seeds=tests/fuzz/$name
  mkdir -p "$work/$name"
  args=(-max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$work/$name/")
  [ -d "$seeds" ] && args+=("$work/$name" "$seeds") || args+=("$work/$name")
  ( "$target" "${args[@]}" > "$work/$name.log" 2>&1; echo $? > "$work/$name.status" ) &
done
wait
[ ${#names[@]} -gt 0 ] || { echo "no fuzz targets built"; exit 0; }
failed=0
for name in "${names[@]}"; do
  echo "-- $name for ${seconds} s"
  tail -n 12 "$work/$name.log"
  status=$(cat "$work/$name.status")
  if [ "$status" != 0 ]; then
    echo "$name failed (exit $status); its input is above" >&2
    failed=1
  fi
done
exit "$failed"
