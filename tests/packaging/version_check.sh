#!/usr/bin/env bash
# Each program answers --version with its name and the build's version, and nothing else (exit
# status 0); the desktop program answers --help and --version with no display to connect to; the
# man pages, when given, carry the same version in their title line.
#
#   version_check.sh BIN_DIR VERSION [MAN_DIR]
set -uo pipefail
bin=$1
version=$2
man=${3:-}
fail=0

programs=(ferrow-cli ferrow-vboard)
[ -x "$bin/ferrow" ] && programs+=(ferrow)
for program in "${programs[@]}"; do
    out=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM timeout 20 "$bin/$program" --version 2>&1)
    status=$?
    if [ "$status" -ne 0 ] || [ "$out" != "$program $version" ]; then
        echo "$program --version: exit status $status, said '$out', wanted '$program $version'"
        fail=1
    fi
done

if [ -x "$bin/ferrow" ]; then
    out=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM timeout 20 "$bin/ferrow" --help 2>&1)
    status=$?
    if [ "$status" -ne 0 ] || [[ $out != Usage:* ]]; then
        echo "ferrow --help: exit status $status, said '$out'"
        fail=1
    fi
    grep -q -- '--virtual' <<< "$out" || { echo "ferrow --help does not list --virtual"; fail=1; }
fi

if [ -n "$man" ]; then
    for page in "$man"/*.1; do
        title=$(head -n 1 "$page")
        [[ $title == *"\"ferrow $version\""* ]] || { echo "$page: title line '$title' lacks $version"; fail=1; }
    done
fi
exit $fail
