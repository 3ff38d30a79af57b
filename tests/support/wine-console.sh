#!/usr/bin/env bash
# Runs a Windows test program under wine with a console, for tests of console control events:
# wine gives a program a console only when it starts on a terminal, so the program runs on a
# pseudo-terminal of script(1). Its output goes through a file, which keeps the console's own
# escape sequences out of it, and its exit status is this script's.
# Usage: wine-console.sh EMULATOR... PROGRAM [ARGUMENTS...]   (the emulator of the toolchain file)
set -u
out=$(mktemp)
trap 'rm -f "$out"' EXIT
command=$(printf '%q ' "$@")
script -qec "$command >'$out' 2>&1" /dev/null < /dev/null > /dev/null
status=$?
cat "$out"
exit "$status"
