#!/bin/sh
# Runs the transport library's benchmark with the USB part under the umockdev preload.
# Usage: bench/usb/run.sh [BUILD_DIR] [benchmark options...]
set -eu
dir=${1:-build/release}
[ $# -gt 0 ] && shift
exec umockdev-wrapper "$dir/bin/usb_bench" "$@"
