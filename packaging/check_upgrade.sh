#!/usr/bin/env bash
# Installs the packages with dpkg into a scratch root over the two packages of the 0.9.0 layout
# (ferrow with the desktop program and everything of the CLI, and ferrow-vboard), as an upgrade
# does, then purges each package and looks for anything left behind. The 0.9.0 packages are made
# here with that layout's paths; their files hold only a marker. Maintainer scripts run outside a
# chroot with DPKG_ROOT set, where ours touch nothing. Needs root (dpkg gives files their owners).
#
#   packaging/check_upgrade.sh WORK_DIR VERSION FERROW_CLI_DEB FERROW_DEB FERROW_VBOARD_DEB
set -euo pipefail
work=${1:?usage: check_upgrade.sh WORK_DIR VERSION FERROW_CLI_DEB FERROW_DEB FERROW_VBOARD_DEB}
version=$2
new_debs=("$3" "$4" "$5")
arch=$(dpkg --print-architecture)

rm -rf "$work"
root=$work/root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
touch "$root/var/lib/dpkg/status"
# The root's database knows none of the packages' dependencies (libc, Qt, ...).
in_root() {
    dpkg --root="$root" --force-script-chrootless --force-depends --log=/dev/null "$@" \
        >> "$work/dpkg.log" 2>&1
}

fail=0
problem() {
    echo "upgrade check: $*" >&2
    fail=1
}

old_package() { # NAME FILE...
    local name=$1 tree=$work/old-$1
    shift
    mkdir -p "$tree/DEBIAN"
    for f in "$@"; do
        mkdir -p "$tree/$(dirname "$f")"
        echo "0.9.0 layout marker of $name" > "$tree/$f"
    done
    cat > "$tree/DEBIAN/control" << EOF
Package: $name
Version: 0.9.0
Architecture: $arch
Maintainer: the ferrow developers <ferrow@example.org>
Description: $name in the 0.9.0 layout
EOF
    dpkg-deb --root-owner-group --build "$tree" "$work/${name}_0.9.0_$arch.deb" > /dev/null
}
old_package ferrow usr/bin/ferrow usr/bin/ferrow-cli usr/lib/ferrow/ferrow usr/lib/ferrow/ferrow-cli \
    usr/lib/ferrow/libkorvaapi.so usr/lib/udev/rules.d/60-ferrow.rules usr/share/man/man1/ferrow.1.gz \
    usr/share/man/man1/ferrow-cli.1.gz usr/share/bash-completion/completions/ferrow-cli \
    usr/share/applications/ferrow.desktop usr/share/icons/hicolor/32x32/apps/ferrow.png \
    usr/share/icons/hicolor/256x256/apps/ferrow.png usr/share/metainfo/org.ferrow.ferrow.metainfo.xml \
    usr/share/doc/ferrow/copyright usr/share/doc/ferrow/changelog.gz
old_package ferrow-vboard usr/bin/ferrow-vboard usr/lib/ferrow/ferrow-vboard \
    usr/share/man/man1/ferrow-vboard.1.gz usr/share/bash-completion/completions/ferrow-vboard \
    usr/share/doc/ferrow-vboard/copyright usr/share/doc/ferrow-vboard/changelog.gz

state() { dpkg-query --admindir="$root/var/lib/dpkg" -W -f='${db:Status-Abbrev}${Version}' "$1" 2> /dev/null || true; }

in_root -i "$work/ferrow_0.9.0_$arch.deb" "$work/ferrow-vboard_0.9.0_$arch.deb" ||
    problem "the 0.9.0 packages do not install"
# ferrow-cli first, so that it takes over the files of the old ferrow, which it breaks and which
# is deconfigured until its own upgrade (apt passes --auto-deconfigure too).
if in_root --auto-deconfigure -i "${new_debs[@]}"; then
    for p in ferrow-cli ferrow ferrow-vboard; do
        [ "$(state "$p")" = "ii $version" ] || problem "$p is '$(state "$p")' after the upgrade, not 'ii $version'"
    done
    owner=$(dpkg-query --admindir="$root/var/lib/dpkg" -S /usr/lib/ferrow/libkorvaapi.so 2> /dev/null || true)
    [ "$owner" = "ferrow-cli: /usr/lib/ferrow/libkorvaapi.so" ] || problem "the library belongs to '$owner'"
    if grep -rqs "0.9.0 layout marker" "$root/usr"; then
        problem "files of the 0.9.0 packages are left: $(grep -rls "0.9.0 layout marker" "$root/usr" | tr '\n' ' ')"
    fi
    echo "upgrade check: $version installed over the 0.9.0 layout"
else
    tail -n 20 "$work/dpkg.log" >&2
    problem "the packages do not install over the 0.9.0 layout"
fi

# ferrow first: it depends on ferrow-cli.
for p in ferrow ferrow-cli ferrow-vboard; do
    in_root --purge "$p" || problem "purging $p failed"
    case $(state "$p") in
        "" | ?n*) ;;
        *) problem "$p is '$(state "$p")' after its purge" ;;
    esac
done
left=$(cd "$root" && find . -mindepth 1 -not -path './var/lib/dpkg*' -not -path ./var/lib -not -path ./var)
[ -z "$left" ] || problem "left after purging: $(tr '\n' ' ' <<< "$left")"
ls "$root/var/lib/dpkg/info" | grep -q ferrow && problem "dpkg still has files of a purged package: $(ls "$root/var/lib/dpkg/info")"
[ "$fail" -eq 0 ] && echo "upgrade check: each package purged without a trace"
exit "$fail"
