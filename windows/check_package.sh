#!/usr/bin/env bash
# Checks the Windows package as a user gets it: the ZIP holds one folder with exactly the files it
# should; no program or DLL in it imports a DLL of the mingw runtime or one that is not in the
# folder or part of Windows; korvaapi.dll exports its eight names; and, unpacked into a fresh wine
# prefix of its own, ferrow-cli.exe --version runs from there, and the programs there work with
# the Linux ones over the virtual board's TCP transport, both ways (windows/interop_check.py).
# Usage: windows/check_package.sh BUILD_DIR LINUX_BIN
#   BUILD_DIR: the Windows build folder, with its ZIP in package/
#   LINUX_BIN: the folder of a Linux build's ferrow-cli and ferrow-vboard (build/release/bin)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
[ $# -eq 2 ] || { echo "usage: windows/check_package.sh BUILD_DIR LINUX_BIN" >&2; exit 2; }
build=$(cd "$1" && pwd)
for program in ferrow-cli ferrow-vboard; do
  [ -x "$2/$program" ] || { echo "windows package: no Linux $program in $2 for the interop check (build it: bash scripts/build.sh build/release -DCMAKE_BUILD_TYPE=Release)" >&2; exit 1; }
done
linux_bin=$(cd "$2" && pwd)
objdump=${OBJDUMP:-x86_64-w64-mingw32-objdump}
zips=("$build"/package/ferrow-*-windows-x64.zip)
[ ${#zips[@]} -eq 1 ] && [ -f "${zips[0]}" ] || { echo "windows package: no single ZIP in $build/package" >&2; exit 1; }
zip=${zips[0]}
name=$(basename "$zip" .zip)
scratch=$build/package-check
rm -rf "$scratch"
mkdir -p "$scratch/unpacked"
(cd "$scratch/unpacked" && cmake -E tar xf "$zip")

fail() { echo "windows package: $*" >&2; exit 1; }

# One folder, and in it exactly these files.
[ "$(ls "$scratch/unpacked")" = "$name" ] || fail "the ZIP holds more than the folder $name"
folder=$scratch/unpacked/$name
want="README.txt ferrow-cli.exe ferrow-vboard.exe ferrow-winusb.inf korvaapi.dll libusb-1.0.dll licenses/ferrow.txt
licenses/gcc-runtime.txt licenses/libusb-AUTHORS.txt licenses/libusb-COPYING.txt licenses/mingw-w64-runtime.txt"
got=$(cd "$folder" && find . -type f | sed 's|^\./||' | sort | tr '\n' ' ')
want=$(echo $want | tr ' ' '\n' | sort | tr '\n' ' ')
[ "$got" = "$want" ] || fail "files: $got
expected: $want"

# Every import is in the folder or a DLL of Windows; none is of the mingw runtime.
for file in "$folder"/*.exe "$folder"/*.dll; do
  [ -f "$file" ] || continue
  for import in $("$objdump" -p "$file" | sed -n 's/^[[:space:]]*DLL Name: //p'); do
    lower=$(echo "$import" | tr 'A-Z' 'a-z')
    case $lower in
    libstdc++*|libgcc*|libwinpthread*) fail "$(basename "$file") imports $import, of the mingw runtime" ;;
    korvaapi.dll|libusb-1.0.dll) [ -f "$folder/$import" ] || fail "$(basename "$file") imports $import, which is not there" ;;
    *.dll) ;;  # kernel32, advapi32, msvcrt, setupapi, ...: part of Windows
    esac
  done
done
sh "$root/tests/usblib/check_dll_tables.sh" "$objdump" "$folder/korvaapi.dll" \
  "_KORVAClose _KORVAGetDLLVersion _KORVAGetDeviceCount _KORVAGetInstanceId _KORVAOpen _KORVARead _KORVAReadInt _KORVAWrite " \
  > "$scratch/tables.log" || { cat "$scratch/tables.log"; fail "korvaapi.dll's tables"; }

# A wine prefix of its own, so that nothing of the build's or the tests' prefix is at hand. Its
# wine server stays until the end: one that ends a few seconds after its last program (wine's
# default) can end just as the next program of the check connects to it, and that program fails.
export WINEPREFIX=$scratch/wine WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=
trap 'wineserver -k 2>/dev/null || true' EXIT
mkdir -p "$WINEPREFIX"
wineserver -p
wineboot -i > "$scratch/wineboot.log" 2>&1 || { cat "$scratch/wineboot.log"; fail "wineboot"; }
version=$(cd "$folder" && wine ./ferrow-cli.exe --version | tr -d '\r')
case $version in
"ferrow-cli "*) echo "windows package: $version" ;;
*) fail "ferrow-cli.exe --version said: $version" ;;
esac
python3 "$root/windows/interop_check.py" "$linux_bin" "$folder" "$root" "$scratch/interop" ||
  fail "the programs of the ZIP and the Linux ones disagree (logs in $scratch/interop)"
echo "windows package: $name.zip holds what it should"
