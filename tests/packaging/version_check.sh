#!/usr/bin/env bash
# Each program answers --version with its name and the project's version (and exit status 0);
# the desktop program answers --help and --version with no display to connect to.
#
#   version_check.sh BIN_DIR VERSION
set -uo pipefail
bin=$1
version=$2
fail=0

expect() { # PROGRAM OUTPUT STATUS WANTED
    if [ "$3" -ne 0 ] || [[ $2 != "$4"* ]]; then
        echo "$1: exit status $3, said '$2', wanted '$4...'"
        fail=1
    fi
}

programs=(ferrow-cli ferrow-vboard)
[ -x "$bin/ferrow" ] && programs+=(ferrow)
for program in "${programs[@]}"; do
    out=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM timeout 20 "$bin/$program" --version 2>&1)
    expect "$program --version" "$out" $? "$program $version"
    # The version line is the whole answer: nothing else is printed, nothing is started.
    [ "$(wc -l <<< "$out")" -eq 1 ] || { echo "$program --version printed more than one line"; fail=1; }
done

if [ -x "$bin/ferrow" ]; then
    out=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM timeout 20 "$bin/ferrow" --help 2>&1)
    status=$?
    expect "ferrow --help" "$out" $status "Usage:"
    grep -q -- '--virtual' <<< "$out" || { echo "ferrow --help does not list --virtual"; fail=1; }
fi
exit $fail
