#!/usr/bin/env bash
# The versions packaging/version.sh gives a scratch repository through a life of commits, tags,
# changes and a tarball, and dpkg's order of them: every later state installs over an earlier
# one. Also the changelog entry packaging/debian_changelog.sh writes. Needs git and dpkg (exit 77,
# skipped, without them).
#
#   version_order_check.sh SOURCE_DIR
set -uo pipefail
source_dir=$1
command -v git > /dev/null && command -v dpkg > /dev/null || { echo "needs git and dpkg"; exit 77; }

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export GIT_CONFIG_GLOBAL=/dev/null GIT_CONFIG_NOSYSTEM=1
export GIT_AUTHOR_NAME=tester GIT_AUTHOR_EMAIL=tester@example.org
export GIT_COMMITTER_NAME=tester GIT_COMMITTER_EMAIL=tester@example.org

fail=0
problem() {
    echo "$*"
    fail=1
}

# A tree with the version scripts and the files they read.
make_tree() { # DIR PROJECT_VERSION
    mkdir -p "$1/packaging" "$1/debian"
    cp "$source_dir/packaging/version.sh" "$source_dir/packaging/debian_changelog.sh" "$1/packaging/"
    echo "project(ferrow VERSION $2 LANGUAGES C CXX)" > "$1/CMakeLists.txt"
    grep '^Maintainer:' "$source_dir/debian/control" > "$1/debian/control"
    printf 'ferrow (0.9.0) unstable; urgency=medium\n\n  * First packaged release.\n\n -- %s  %s\n' \
        "the ferrow developers <ferrow@example.org>" "Sun, 20 Dec 2026 09:00:00 +0000" > "$1/debian/changelog"
}
version_of() { sh "$1/packaging/version.sh"; }
commit() { # DIR MESSAGE
    echo "$2" >> "$1/work.txt"
    git -C "$1" add -A && git -C "$1" commit -q -m "$2"
}
expect() { # WHAT GOT WANTED (a glob)
    # shellcheck disable=SC2053 # WANTED is a pattern
    [[ $2 == $3 ]] || problem "$1: version '$2', wanted '$3'"
}

repo=$scratch/repo
make_tree "$repo" 0.9.0
git -C "$repo" init -q -b main
commit "$repo" root
untagged_root=$(version_of "$repo")
expect "root commit, no tag" "$untagged_root" "0.9.0+git1.g[0-9a-f]*[0-9a-f]"
commit "$repo" second
untagged_second=$(version_of "$repo")
expect "second commit, no tag" "$untagged_second" "0.9.0+git2.g*"

git -C "$repo" tag v0.9.0
tagged=$(version_of "$repo")
expect "tagged commit" "$tagged" "0.9.0"
echo changed >> "$repo/work.txt"
tagged_dirty=$(version_of "$repo")
expect "tagged commit with a change" "$tagged_dirty" "0.9.0+git0.g*.dirty"
commit "$repo" third
after_tag=$(version_of "$repo")
expect "a commit after the tag" "$after_tag" "0.9.0+git1.g*"
for n in 2 3 4 5; do commit "$repo" "commit $n after the tag"; done
five_after=$(version_of "$repo")
expect "five commits after the tag" "$five_after" "0.9.0+git5.g*"

# Files git does not track, and the changelog entry written from the version, are no changes.
touch "$repo/untracked.txt"
sh "$repo/packaging/debian_changelog.sh" > /dev/null || problem "debian_changelog.sh failed"
expect "untracked file and a written changelog" "$(version_of "$repo")" "$five_after"
echo changed >> "$repo/work.txt"
five_after_dirty=$(version_of "$repo")
expect "a change to a tracked file" "$five_after_dirty" "$five_after.dirty"
git -C "$repo" checkout -q -- work.txt
git -C "$repo" checkout -q -- debian/changelog
commit "$repo" "sixth after the tag"
six_after=$(version_of "$repo")

# A release: the project version and its tag go in with one commit.
sed -i 's/VERSION 0.9.0/VERSION 0.10.0/' "$repo/CMakeLists.txt"
commit "$repo" "release 0.10.0"
git -C "$repo" tag v0.10.0
release=$(version_of "$repo")
expect "next release" "$release" "0.10.0"
commit "$repo" "after the release"
after_release=$(version_of "$repo")
expect "a commit after the next release" "$after_release" "0.10.0+git1.g*"

# Each state installs over the one before it; the fixed cases are those of the README.
order=(0.9.0 0.9.0+git5.gabc 0.9.0+git5.gabc.dirty 0.9.0+git12.gdef 0.9.0+git12.gdef.dirty 0.10.0)
order+=(--- "$tagged" "$tagged_dirty" "$after_tag" "$five_after" "$five_after_dirty" "$six_after"
    "$release" "$after_release")
order+=(--- "$untagged_root" "$untagged_second")
previous=""
for v in "${order[@]}"; do
    if [ "$v" = --- ]; then
        previous=""
        continue
    fi
    if [ -n "$previous" ] && ! dpkg --compare-versions "$previous" lt "$v"; then
        problem "dpkg does not order $previous before $v"
    fi
    previous=$v
done

# The changelog entry: valid for dpkg, one development entry on top of the history however often
# it is written, and a release needs a hand-written entry.
changelog=$repo/debian/changelog
sh "$repo/packaging/debian_changelog.sh" > /dev/null
commit "$repo" "one more"
sh "$repo/packaging/debian_changelog.sh" > /dev/null
now=$(version_of "$repo")
[ "$(dpkg-parsechangelog -l "$changelog" -S Version)" = "$now" ] ||
    problem "debian/changelog's top entry is not $now: $(head -n 1 "$changelog")"
[ "$(dpkg-parsechangelog -l "$changelog" --format rfc822 --all | sed -n 's/^Version: //p' | tr '\n' ' ')" = "$now 0.9.0 " ] ||
    problem "debian/changelog holds other entries than $now and 0.9.0: $(grep '^ferrow' "$changelog")"
git -C "$repo" checkout -q -- debian/changelog
git -C "$repo" checkout -q v0.10.0
if sh "$repo/packaging/debian_changelog.sh" > "$scratch/release.log" 2>&1; then
    problem "debian_changelog.sh wrote an entry for the release 0.10.0"
fi
git -C "$repo" checkout -q -

# A tarball: without git, the version of the top changelog entry when it is the project's, else
# the project's version alone; a tree inside another checkout does not take that one's history.
sh "$repo/packaging/debian_changelog.sh" > /dev/null
tarball=$scratch/tarball
mkdir "$tarball"
git -C "$repo" ls-files -z | (cd "$repo" && xargs -0 cp --parents -t "$tarball")
expect "tarball with a written changelog" "$(version_of "$tarball")" "$now"
make_tree "$scratch/plain" 0.11.0
expect "tarball of another project version" "$(version_of "$scratch/plain")" "0.11.0"
make_tree "$repo/nested" 0.11.0
expect "tree inside another checkout" "$(version_of "$repo/nested")" "0.11.0"
exit $fail
