#!/usr/bin/env bash
# ferrow-vboard.exe under wine ends cleanly on Ctrl-C: exit status 0, and a changed board's state
# saved. The event needs a console on a terminal, so the server runs under script, on a pty.
# (Ctrl-Break and the closing of the console take the same way through the console handler;
# wine's terminal console has no key for the one and no window for the other.)
# Wine leaves the terminal in cooked mode, so the typed Ctrl-C also reaches, as SIGINT, the shell
# that waits for the server: that shell traps it, and writes the server's status to a file of its
# own rather than to the terminal, where the console's redrawing can cut through it.
#
#   console_stop_check.sh FERROW_VBOARD_EXE EMULATOR...
set -uo pipefail
program=$1
shift
command -v script > /dev/null || { echo "script (util-linux) is missing"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export FERROW_VBOARD_KEY=$work/key
state=$work/state
log=$work/console
status_file=$work/status
# The terminal's input: Ctrl-C, once the server has listened and a byte of a board has been set.
(
  for _ in $(seq 100); do
    # From the serving line, which comes after the address and ends it with a comma.
    address=$(sed 's/\x1b\[[0-9;?]*[a-zA-Z]//g' "$log" 2> /dev/null | grep -a -o 'tcp:127\.0\.0\.1:[0-9]\+,' | head -n 1)
    address=${address%,}
    [ -n "$address" ] && break
    sleep 0.2
  done
  "$@" "$program" ctl --socket "$address" poke 1 0xF00000 5A > "$work/poke" 2>&1
  # The server's end shows as the status line. Under a heavy load wine's terminal console can be
  # slow to hand the event over, so the input stays open until then, and a Ctrl-C that has shown
  # nothing within 10 s is typed again (a repeated event only stops the server once).
  for _ in 1 2 3; do
    printf '\003'
    for _ in $(seq 50); do
      [ -s "$status_file" ] && exit 0
      sleep 0.2
    done
  done
) | timeout 90 script -qefc "trap : INT; $* '$program' serve --socket tcp:127.0.0.1:0 --boards boot --state '$state'; echo \$? > '$status_file'" "$log" > /dev/null 2>&1
status=$(cat "$status_file" 2> /dev/null)
if [ "$status" != 0 ] || [ ! -s "$state/board-1.state" ]; then
  echo "Ctrl-C: exit status ${status:-not written}, state files: $(ls "$state" 2>&1 | tr '\n' ' '), poke: $(cat "$work/poke" 2>&1)"
  echo "the console, without its escapes:"
  sed 's/\x1b\[[0-9;?]*[a-zA-Z]//g' "$log" | tr -d '\r' | tail -n 20
  exit 1
fi
echo "Ctrl-C ends the server with its state saved"
