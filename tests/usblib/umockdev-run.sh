#!/bin/sh
# Runs a test program under the umockdev preload. AddressSanitizer must not insist on coming
# first in the library list, since the preload does.
ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0"
export ASAN_OPTIONS
exec umockdev-wrapper "$@"
