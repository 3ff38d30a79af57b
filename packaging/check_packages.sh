#!/usr/bin/env bash
# Builds the Debian packages from a build tree and checks them as a user meets them: both are
# unpacked (dpkg-deb -x) into a scratch folder, the unpacked programs answer --version through
# their links in usr/bin, the unpacked ferrow-cli programs and verifies the sample image on a
# board of the unpacked ferrow-vboard, the AppStream metainfo validates, and lintian finds no
# errors in either package.
#
#   packaging/check_packages.sh BUILD_DIR
set -euo pipefail
build=${1:?usage: check_packages.sh BUILD_DIR}
source_dir=$(cd "$(dirname "$0")/.." && pwd)
sample=$source_dir/resources/samples/demo-app.hex

scratch=$(mktemp -d)
server=""
cleanup() {
    if [ -n "$server" ]; then
        kill "$server" 2> /dev/null || true
        wait "$server" 2> /dev/null || true
    fi
    rm -rf "$scratch"
}
trap cleanup EXIT

fail=0
problem() {
    echo "package check: $*" >&2
    fail=1
}

# CPack names the packages it made; older packages in the build tree are not looked at.
cmake --build "$build" --target package > "$scratch/cpack.log" 2>&1 || {
    cat "$scratch/cpack.log" >&2
    echo "package check: building the packages failed" >&2
    exit 1
}
mapfile -t debs < <(sed -n 's/^CPack: - package: \(.*\.deb\) generated\.$/\1/p' "$scratch/cpack.log")
ferrow_deb="" vboard_deb=""
for deb in "${debs[@]}"; do
    case $(basename "$deb") in
        ferrow_*_amd64.deb | ferrow_*_"$(dpkg --print-architecture)".deb) ferrow_deb=$deb ;;
        ferrow-vboard_*.deb) vboard_deb=$deb ;;
    esac
done
if [ -z "$ferrow_deb" ] || [ -z "$vboard_deb" ]; then
    echo "package check: expected ferrow and ferrow-vboard packages, got: ${debs[*]:-none}" >&2
    exit 1
fi
version=$(dpkg-deb -f "$ferrow_deb" Version)
echo "packages: $(basename "$ferrow_deb") $(basename "$vboard_deb")"

root=$scratch/root
dpkg-deb -x "$ferrow_deb" "$root"
dpkg-deb -x "$vboard_deb" "$root"

# What each package carries.
check_files() {
    local deb=$1
    shift
    local listing
    listing=$(dpkg-deb -c "$deb" | awk '{ print $6 }')
    for f in "$@"; do
        grep -qx "./$f" <<< "$listing" || problem "$(basename "$deb") lacks $f"
    done
}
ferrow_files=(usr/bin/ferrow-cli usr/lib/ferrow/ferrow-cli usr/lib/ferrow/libkorvaapi.so
    usr/lib/udev/rules.d/60-ferrow.rules usr/share/man/man1/ferrow-cli.1.gz
    usr/share/bash-completion/completions/ferrow-cli
    usr/share/doc/ferrow/copyright usr/share/doc/ferrow/changelog.gz)
if [ -e "$root/usr/lib/ferrow/ferrow" ]; then
    ferrow_files+=(usr/bin/ferrow usr/share/man/man1/ferrow.1.gz usr/share/applications/ferrow.desktop
        usr/share/icons/hicolor/32x32/apps/ferrow.png usr/share/metainfo/org.ferrow.ferrow.metainfo.xml)
fi
check_files "$ferrow_deb" "${ferrow_files[@]}"
check_files "$vboard_deb" usr/bin/ferrow-vboard usr/lib/ferrow/ferrow-vboard \
    usr/share/man/man1/ferrow-vboard.1.gz usr/share/bash-completion/completions/ferrow-vboard \
    usr/share/doc/ferrow-vboard/copyright usr/share/doc/ferrow-vboard/changelog.gz
grep -q 'GROUP="plugdev", MODE="0660"' "$root/usr/lib/udev/rules.d/60-ferrow.rules" ||
    problem "the udev rule gives the plugdev group no access"

# The programs, started through their links, name the packages' version.
for program in ferrow-cli ferrow-vboard; do
    out=$(timeout 10 "$root/usr/bin/$program" --version) || problem "$program --version failed"
    [[ ${out:-} == "$program $version"* ]] || problem "$program --version said '${out:-}', not $version"
done
if [ -e "$root/usr/bin/ferrow" ]; then
    out=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM timeout 10 "$root/usr/bin/ferrow" --version) ||
        problem "ferrow --version failed without a display"
    [[ ${out:-} == "ferrow $version"* ]] || problem "ferrow --version said '${out:-}', not $version"
fi

# Program and verify the sample through the unpacked CLI (which loads the unpacked library from
# beside itself) on a board of the unpacked server.
export KORVAAPI_VIRTUAL=$scratch/vboard.sock
"$root/usr/bin/ferrow-vboard" serve --socket "$KORVAAPI_VIRTUAL" --boards boot --latency-us 0 \
    2> "$scratch/vboard.log" &
server=$!
for _ in $(seq 50); do
    [ -S "$KORVAAPI_VIRTUAL" ] && break
    kill -0 "$server" 2> /dev/null || break
    sleep 0.1
done
if [ ! -S "$KORVAAPI_VIRTUAL" ]; then
    cat "$scratch/vboard.log" >&2
    problem "the unpacked ferrow-vboard did not start"
else
    worked=1
    for command in "program --config file" "verify"; do
        # shellcheck disable=SC2086 # the command's words
        if ! timeout 60 "$root/usr/bin/ferrow-cli" $command -q "$sample" > "$scratch/cli.log" 2>&1; then
            cat "$scratch/cli.log" >&2
            problem "the unpacked ferrow-cli $command failed"
            worked=0
        fi
    done
    [ "$worked" -eq 1 ] && echo "unpacked ferrow-cli programmed and verified $(basename "$sample")"
fi

metainfo=$root/usr/share/metainfo/org.ferrow.ferrow.metainfo.xml
if [ -e "$metainfo" ]; then
    appstreamcli validate --no-net "$metainfo" > "$scratch/appstream.log" 2>&1 || {
        cat "$scratch/appstream.log" >&2
        problem "appstreamcli does not accept the metainfo"
    }
fi

if ! lintian --fail-on error --display-info "$ferrow_deb" "$vboard_deb" > "$scratch/lintian.log" 2>&1; then
    problem "lintian reports errors"
fi
grep -v '^running with root privileges' "$scratch/lintian.log" || true

if [ "$fail" -eq 0 ]; then
    echo "package check: both packages passed"
fi
exit "$fail"
