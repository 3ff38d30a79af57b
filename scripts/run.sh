#!/usr/bin/env bash
# Installs what is missing, builds, and runs ferrow: the desktop program on the attached board,
# or on a virtual board when no board is attached. Without a display it shows the same work on
# the command line instead, against a virtual board.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh build/release -DCMAKE_BUILD_TYPE=Release
bin=build/release/bin

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  if env -u KORVAAPI_VIRTUAL "$bin/ferrow-cli" list >/dev/null 2>&1; then
    exec "$bin/ferrow" "$@"
  fi
  exec "$bin/ferrow" --virtual "$@"
fi

echo "No display: running ferrow-cli against a virtual board instead of the desktop program."
work=$(mktemp -d)
trap 'kill "$server" 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$work"' EXIT
export KORVAAPI_VIRTUAL=$work/vboard.sock
"$bin/ferrow-vboard" serve --socket "$KORVAAPI_VIRTUAL" --boards boot,demo --latency-us 0 &
server=$!
for _ in $(seq 50); do [ -S "$KORVAAPI_VIRTUAL" ] && break; sleep 0.1; done

sample=resources/samples/demo-app.hex
set -x
"$bin/ferrow-cli" list
"$bin/ferrow-cli" hex list "$sample"
"$bin/ferrow-cli" program --config file "$sample"
"$bin/ferrow-cli" verify "$sample"
"$bin/ferrow-cli" read "$work/readback.hex"
"$bin/ferrow-cli" demo temp
"$bin/ferrow-cli" demo pot
