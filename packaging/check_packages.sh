#!/usr/bin/env bash
# Builds the three Debian packages with dpkg-buildpackage and checks them as a packager and a user
# meet them. The build runs in a copy of the source tree under BUILD_DIR/deb (dpkg-buildpackage
# writes into debian/ and the folder above it), with debian/changelog's top entry written for this
# tree's version, so the source tree is left as it was. Then:
#   - each package carries its files, its version and its relations; ferrow-cli needs no Qt;
#   - the unpacked programs answer --version with the version, as do the man pages; the unpacked
#     ferrow-cli programs and verifies the sample image on a board of the unpacked ferrow-vboard;
#   - hardening-check passes on every ELF file (but for the allow-list below), whose compile units
#     were all built with the hardening flags; lintian --pedantic finds no errors or warnings; the
#     desktop entry and the AppStream metainfo validate;
#   - as root: dpkg installs the packages into a scratch root over the two packages of the 0.9.0
#     layout, and purges each of them again, leaving nothing behind.
#
#   packaging/check_packages.sh BUILD_DIR
set -euo pipefail
build=${1:?usage: check_packages.sh BUILD_DIR}
source_dir=$(cd "$(dirname "$0")/.." && pwd -P)
sample=$source_dir/resources/samples/demo-app.hex
arch=$(dpkg --print-architecture)

# hardening-check findings that are no fault: "FILE|CHECK|why", FILE a pattern, CHECK as
# hardening-check names it.
allowed=(
    # The linker marks an object as CET-ready only when every input is, and Debian 12's C library
    # start files (Scrt1.o, crti.o, crtn.o) carry no IBT/SHSTK property. Every compile unit of our
    # own is built with -fcf-protection, which the compile-unit check below makes sure of.
    "*|Control flow integrity|the C library's start files are not marked for CET"
)

mkdir -p "$build"
work=$(cd "$build" && pwd -P)/deb
rm -rf "$work"
mkdir -p "$work"
server=""
cleanup() {
    if [ -n "$server" ]; then
        kill "$server" 2> /dev/null || true
        wait "$server" 2> /dev/null || true
    fi
}
trap cleanup EXIT

fail=0
problem() {
    echo "package check: $*" >&2
    fail=1
}

# The copy: what git would commit, with the changes not yet committed; every file of a tree
# without git, but its build folders.
copy=$work/ferrow
mkdir "$copy"
if [ "$(git -C "$source_dir" rev-parse --show-toplevel 2> /dev/null)" = "$source_dir" ]; then
    git -C "$source_dir" ls-files -z --cached --others --exclude-standard |
        (cd "$source_dir" && while IFS= read -r -d '' f; do
            if [ -e "$f" ] || [ -L "$f" ]; then printf '%s\0' "$f"; fi
        done) |
        tar -C "$source_dir" --null -T - -cf - | tar -C "$copy" -xf -
else
    tar -C "$source_dir" --exclude='./build*' --exclude='./out' -cf - . | tar -C "$copy" -xf -
fi
version=$(sh "$source_dir/packaging/version.sh")
sh "$source_dir/packaging/debian_changelog.sh" "$copy/debian/changelog" > /dev/null

jobs=$(nproc 2> /dev/null || echo 2)
started=$SECONDS
if ! (cd "$copy" && DEB_BUILD_OPTIONS="${DEB_BUILD_OPTIONS:-} parallel=$jobs" dpkg-buildpackage -us -uc -b) \
    > "$work/dpkg-buildpackage.log" 2>&1; then
    tail -n 60 "$work/dpkg-buildpackage.log" >&2
    echo "package check: dpkg-buildpackage failed (whole log: $work/dpkg-buildpackage.log)" >&2
    exit 1
fi
echo "packages $version built in $((SECONDS - started)) s with $jobs jobs"

packages=(ferrow-cli ferrow ferrow-vboard)
declare -A deb
for p in "${packages[@]}"; do
    deb[$p]=$work/${p}_${version}_${arch}.deb
    if [ ! -f "${deb[$p]}" ]; then
        echo "package check: dpkg-buildpackage made no $(basename "${deb[$p]}")" >&2
        exit 1
    fi
done
changes=$work/ferrow_${version}_${arch}.changes

# What each package carries.
root=$work/root
listing() { dpkg-deb -c "$1" | awk '{ print $6 }'; }
check_files() { # PACKAGE FILE...
    local p=$1 files
    shift
    files=$(listing "${deb[$p]}")
    for f in "$@"; do
        grep -qx "./$f" <<< "$files" || problem "$p lacks $f"
    done
}
for p in "${packages[@]}"; do
    dpkg-deb -x "${deb[$p]}" "$root"
    [ "$(dpkg-deb -f "${deb[$p]}" Version)" = "$version" ] || problem "$p is not version $version"
    check_files "$p" "usr/share/doc/$p/copyright" "usr/share/doc/$p/changelog.gz"
done
check_files ferrow-cli usr/bin/ferrow-cli usr/lib/ferrow/ferrow-cli usr/lib/ferrow/libkorvaapi.so \
    usr/lib/udev/rules.d/60-ferrow.rules usr/share/man/man1/ferrow-cli.1.gz \
    usr/share/bash-completion/completions/ferrow-cli
check_files ferrow usr/bin/ferrow usr/lib/ferrow/ferrow usr/share/man/man1/ferrow.1.gz \
    usr/share/applications/ferrow.desktop usr/share/icons/hicolor/32x32/apps/ferrow.png \
    usr/share/icons/hicolor/256x256/apps/ferrow.png usr/share/metainfo/org.ferrow.ferrow.metainfo.xml
check_files ferrow-vboard usr/bin/ferrow-vboard usr/lib/ferrow/ferrow-vboard \
    usr/share/man/man1/ferrow-vboard.1.gz usr/share/bash-completion/completions/ferrow-vboard
grep -q 'GROUP="plugdev", MODE="0660"' "$root/usr/lib/udev/rules.d/60-ferrow.rules" ||
    problem "the udev rule gives the plugdev group no access"

# Relations: ferrow-cli needs libusb and the C++ runtime only, so a headless install pulls in no
# Qt; ferrow needs its own version of ferrow-cli and the fonts its window is measured for.
cli_depends=$(dpkg-deb -f "${deb[ferrow-cli]}" Depends)
echo "ferrow-cli Depends: $cli_depends"
for d in $(sed 's/([^)]*)//g; s/[,|]/ /g' <<< "$cli_depends"); do
    case $d in
        libc6 | libgcc-s1 | libstdc++6 | libusb-1.0-0) ;;
        *) problem "ferrow-cli depends on $d" ;;
    esac
done
gui_depends=$(dpkg-deb -f "${deb[ferrow]}" Depends)
for wanted in "ferrow-cli (= $version)" fonts-liberation; do
    grep -qF "$wanted" <<< "$gui_depends" || problem "ferrow does not depend on $wanted: $gui_depends"
done
[ "$(dpkg-deb -f "${deb[ferrow]}" Recommends)" = ferrow-vboard ] || problem "ferrow does not recommend ferrow-vboard"
for field in Breaks Replaces; do
    [ "$(dpkg-deb -f "${deb[ferrow-cli]}" $field)" = "ferrow (<< $version)" ] ||
        problem "ferrow-cli's $field is not 'ferrow (<< $version)'"
done

# The programs, started through their links, and the man pages name the version.
mkdir "$work/man"
for page in "$root"/usr/share/man/man1/*.1.gz; do
    gzip -dc "$page" > "$work/man/$(basename "$page" .gz)"
done
bash "$source_dir/tests/packaging/version_check.sh" "$root/usr/bin" "$version" "$work/man" >&2 ||
    problem "the unpacked programs or man pages do not all name $version"

# Program and verify the sample through the unpacked CLI (which loads the unpacked library from
# beside itself) on a board of the unpacked server.
export KORVAAPI_VIRTUAL=$work/vboard.sock
"$root/usr/bin/ferrow-vboard" serve --socket "$KORVAAPI_VIRTUAL" --boards boot --latency-us 0 \
    2> "$work/vboard.log" &
server=$!
for _ in $(seq 50); do
    [ -S "$KORVAAPI_VIRTUAL" ] && break
    kill -0 "$server" 2> /dev/null || break
    sleep 0.1
done
if [ ! -S "$KORVAAPI_VIRTUAL" ]; then
    cat "$work/vboard.log" >&2
    problem "the unpacked ferrow-vboard did not start"
else
    worked=1
    for command in "program --config file" "verify"; do
        # shellcheck disable=SC2086 # the command's words
        if ! timeout 60 "$root/usr/bin/ferrow-cli" $command -q "$sample" > "$work/cli.log" 2>&1; then
            cat "$work/cli.log" >&2
            problem "the unpacked ferrow-cli $command failed"
            worked=0
        fi
    done
    [ "$worked" -eq 1 ] && echo "unpacked ferrow-cli programmed and verified $(basename "$sample")"
fi
cleanup
server=""

# Hardening of every ELF file the packages carry. hardening-check looks at the binary; the
# compile units, as the debug packages record them, tell how each source file was compiled: with
# the stack protector, stack-clash protection and, on x86, control-flow protection.
debug_root=$work/debug
for d in "$work"/*-dbgsym_"${version}_$arch".deb; do
    dpkg-deb -x "$d" "$debug_root"
done
unit_flags=(-fstack-protector-strong -fstack-clash-protection)
case $arch in amd64 | i386) unit_flags+=(-fcf-protection) ;; esac
check_compile_units() { # ELF_FILE RELATIVE_NAME
    local id debug units producers alt flag
    id=$(readelf -n "$1" | sed -n 's/.*Build ID: \([0-9a-f]*\)$/\1/p')
    debug=$debug_root/usr/lib/debug/.build-id/${id:0:2}/${id:2}.debug
    if [ -z "$id" ] || [ ! -f "$debug" ]; then
        problem "$2 has no debug file to tell how it was compiled"
        return
    fi
    units=$(readelf --debug-dump=info --dwarf-depth=1 "$debug" 2> /dev/null | grep DW_AT_producer || true)
    producers=$(sed -n 's/.*: \(GNU C.*\)/\1/p' <<< "$units")
    # dwz moved the strings that several files share into the package's common debug file: its
    # producers are those of compile units of this package.
    if grep -q 'alt indirect string' <<< "$units"; then
        alt=$debug_root$(readelf -p .gnu_debugaltlink "$debug" 2> /dev/null | sed -n 's/^ *\[ *0\] *//p')
        producers+=$'\n'$(readelf -z -p .debug_str "$alt" 2> /dev/null | sed -n 's/^ *\[ *[0-9a-f]*\] *\(GNU C.*\)/\1/p')
    fi
    producers=$(grep . <<< "$producers" || true)
    if [ -z "$producers" ]; then
        problem "$2: its debug file names no C or C++ compile unit"
        return
    fi
    for flag in "${unit_flags[@]}"; do
        if grep -qv -- " $flag" <<< "$producers"; then
            problem "$2 has compile units built without $flag"
        fi
    done
}
elf_files=0
while IFS= read -r -d '' f; do
    [ "$(head -c 4 "$f" | od -An -tx1 | tr -d ' ')" = 7f454c46 ] || continue
    elf_files=$((elf_files + 1))
    relative=${f#"$root"/}
    check_compile_units "$f" "$relative"
    report=$(hardening-check "$f" 2>&1) && continue
    while IFS= read -r line; do
        check=$(sed 's/^ *\([^:]*\):.*/\1/' <<< "$line")
        excused=0
        for entry in "${allowed[@]}"; do
            pattern=${entry%%|*}
            # shellcheck disable=SC2053 # the entry's file is a pattern
            [[ $relative == $pattern && ${entry#*|} == "$check|"* ]] && excused=1
        done
        [ "$excused" -eq 1 ] || problem "hardening-check: $relative: $line"
    done < <(grep -E ': no(,|$)' <<< "$report" | grep -v '(ignored)')
done < <(find "$root" -type f -print0)
echo "hardening-check looked at $elf_files ELF files"

desktop-file-validate "$root/usr/share/applications/ferrow.desktop" > "$work/desktop.log" 2>&1 || {
    cat "$work/desktop.log" >&2
    problem "desktop-file-validate does not accept the desktop entry"
}
appstreamcli validate --no-net "$root/usr/share/metainfo/org.ferrow.ferrow.metainfo.xml" \
    > "$work/appstream.log" 2>&1 || {
    cat "$work/appstream.log" >&2
    problem "appstreamcli does not accept the metainfo"
}

# Experimental tags too: executable-in-usr-lib is one, overridden with its reason.
if ! lintian --pedantic --display-experimental --display-info --show-overrides --fail-on error,warning \
    "$changes" > "$work/lintian.log" 2>&1; then
    problem "lintian reports errors or warnings"
fi
grep -v '^running with root privileges' "$work/lintian.log" || true

# Install, upgrade and purge with dpkg in a scratch root (it needs root to give files their owners).
if [ "$(id -u)" -eq 0 ]; then
    bash "$source_dir/packaging/check_upgrade.sh" "$work/upgrade" "$version" \
        "${deb[ferrow-cli]}" "${deb[ferrow]}" "${deb[ferrow-vboard]}" || problem "install, upgrade or purge failed"
else
    echo "package check: install, upgrade and purge skipped (needs root)"
fi

if [ "$fail" -eq 0 ]; then
    echo "package check: the three packages passed"
fi
exit "$fail"
