#!/bin/sh
# Reads a DLL's export and import tables with objdump -p: it exports exactly the given names,
# undecorated, and imports no DLL of the mingw runtime (that is linked in).
# Usage: check_dll_tables.sh OBJDUMP DLL "NAME NAME ... " (sorted, each followed by a blank)
set -eu
objdump=$1 dll=$2 want=$3
tables=$("$objdump" -p "$dll")
got=$(printf '%s\n' "$tables" | sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/s/^[[:space:]]*\[ *[0-9]*\] //p' |
      sort | tr '\n' ' ')
echo "exports: $got"
[ "$got" = "$want" ] || { echo "expected: $want"; exit 1; }
imports=$(printf '%s\n' "$tables" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr '\n' ' ')
echo "imports: $imports"
case $(echo "$imports" | tr 'A-Z' 'a-z') in
*libstdc++*|*libgcc*|*libwinpthread*) echo "imports a DLL of the mingw runtime"; exit 1 ;;
esac
