#!/usr/bin/env bash
# Runs a Windows program of the build under wine. With many wine processes at once a program now
# and then ends with a failing status before any of its own code has run: it has printed nothing
# at all. Such a start is tried again, at most twice, and said on standard error; a program that
# printed anything keeps its status, so a test that fails stays failed.
# Output that is not a pipe (a terminal, a file) is left to wine itself, whose console depends on it.
# Usage: wine-run.sh PROGRAM [ARGUMENTS...]   (with WINEPREFIX and the like in the environment)
set -u
if [ ! -p /dev/stdout ]; then
  exec wine "$@"
fi
out=$(mktemp) || exec wine "$@"
trap 'rm -f "$out"' EXIT
for attempt in 1 2 3; do
  wine "$@" | tee "$out"
  status=${PIPESTATUS[0]}
  if [ "$status" -eq 0 ] || [ -s "$out" ] || [ "$attempt" -eq 3 ]; then
    exit "$status"
  fi
  echo "wine-run: $1 ended with status $status before it printed anything; starting it again" >&2
done
