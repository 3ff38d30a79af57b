#!/bin/sh
# Makes the top entry of debian/changelog name the version of this tree (packaging/version.sh), so
# that dpkg-buildpackage builds packages of that version. A released version has its own
# hand-written entry and nothing changes; a development build gets an entry of its own, which
# replaces the one an earlier run wrote. Run it before dpkg-buildpackage.
#
#   packaging/debian_changelog.sh [CHANGELOG]   (default: debian/changelog of this tree)
set -eu
top=$(cd "$(dirname "$0")/.." && pwd -P)
changelog=${1:-$top/debian/changelog}

version=$(sh "$top/packaging/version.sh")
head=$(sed -n '1s/^ferrow (\([^)]*\)).*/\1/p' "$changelog")
if [ "$head" = "$version" ]; then
    echo "debian/changelog: $version"
    exit 0
fi

case $version in
    *+git*) ;;
    *)
        echo "debian_changelog.sh: $version is a release; write its entry in debian/changelog by hand" >&2
        exit 1
        ;;
esac

# An entry for a development build is dropped (up to the next entry's first line).
history=$(mktemp)
new=$changelog.new
trap 'rm -f "$history" "$new"' EXIT
case $head in
    *+git*) sed -n '2,${/^ferrow (/,$p}' "$changelog" > "$history" ;;
    *) cp "$changelog" "$history" ;;
esac

maintainer=$(sed -n 's/^Maintainer: //p' "$top/debian/control")
commit=$(git -C "$top" rev-parse --short HEAD 2> /dev/null || echo unknown)
# The commit's own time keeps a rebuild of one commit the same; changes on top of it are new.
case $version in
    *.dirty)
        what="commit $commit with uncommitted changes"
        date=$(date -R)
        ;;
    *)
        what="commit $commit"
        date=$(git -C "$top" log -1 --format=%cD 2> /dev/null || date -R)
        ;;
esac

{
    echo "ferrow ($version) unstable; urgency=medium"
    echo
    echo "  * Development build of $what."
    echo
    echo " -- $maintainer  $date"
    echo
    cat "$history"
} > "$new"
# Replaced in one step: an interrupted run leaves the old changelog, never half of one.
chmod 644 "$new"
mv "$new" "$changelog"
echo "debian/changelog: $version"
