#!/usr/bin/env bash
# Installs the build tree into a temporary prefix and checks the desktop program's layout: the
# programs with the transport library in one folder, lib/ferrow (they load it from there only),
# links to them in bin, the desktop entry naming the program and its icon, the icon, and the
# udev rule.
set -euo pipefail
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" > "$prefix/install.log"

fail=0
for f in bin/ferrow lib/ferrow/ferrow lib/ferrow/libkorvaapi.so share/applications/ferrow.desktop \
         share/icons/hicolor/32x32/apps/ferrow.png lib/udev/rules.d/60-ferrow.rules; do
  if [ ! -e "$prefix/$f" ]; then
    echo "missing from the install tree: $f"
    fail=1
  fi
done
entry="$prefix/share/applications/ferrow.desktop"
if [ -e "$entry" ]; then
  for line in 'Type=Application' 'Exec=ferrow' 'Icon=ferrow' 'Terminal=false'; do
    grep -qx "$line" "$entry" || { echo "desktop entry lacks: $line"; fail=1; }
  done
fi
[ -L "$prefix/bin/ferrow" ] || { echo "bin/ferrow is not a link to lib/ferrow/ferrow"; fail=1; }
# The installed program starts (and answers --help) without the build tree.
QT_QPA_PLATFORM=offscreen "$prefix/bin/ferrow" --help > /dev/null || { echo "installed ferrow --help failed"; fail=1; }
# Started through its link, a program still finds the library beside its real file.
if [ -e "$prefix/bin/ferrow-cli" ]; then
  out=$(KORVAAPI_VIRTUAL="$prefix/no-server.sock" timeout 20 "$prefix/bin/ferrow-cli" list 2>&1 || true)
  if grep -q "Failed to load" <<< "$out"; then
    echo "bin/ferrow-cli did not find the library: $out"
    fail=1
  fi
fi
exit $fail
