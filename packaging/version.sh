#!/bin/sh
# Prints the version of the ferrow source tree this script lies in. The programs' --version, the
# man pages and the Debian packages all carry it, and a later commit always gets a later version
# in dpkg's order:
#
#   0.9.0                        a commit tagged v0.9.0 (the project version in CMakeLists.txt)
#   0.9.0+git12.g1a2b3c4         12 commits after the tag v0.9.0, or 12 commits in all when
#                                there is no such tag
#   0.9.0+git12.g1a2b3c4.dirty   the same with uncommitted changes to tracked files; on the tagged
#                                commit itself that is 0.9.0+git0.g<hash>.dirty, which sorts below
#                                the commit after it (0.9.0.dirty would sort above)
#
# debian/changelog is left out of the look for changes: packaging/debian_changelog.sh writes its
# top entry from this version. A tree that is not its own git checkout (a tarball) takes the
# version of debian/changelog's top entry when it belongs to the project version, else the
# project version alone.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd -P)

project=$(sed -n 's/^project(ferrow VERSION \([0-9][0-9.]*\)[ )].*/\1/p' "$top/CMakeLists.txt" | head -n 1)
if [ -z "$project" ]; then
    echo "version.sh: no 'project(ferrow VERSION ...)' line in $top/CMakeLists.txt" >&2
    exit 1
fi

# Succeeds, printing the version, when $top is the top of a git checkout with a commit.
from_git() {
    command -v git > /dev/null 2>&1 || return 1
    checkout=$(git -C "$top" rev-parse --show-toplevel 2> /dev/null) || return 1
    # A tree unpacked inside another project's checkout must not take that checkout's history.
    [ "$(cd "$checkout" && pwd -P)" = "$top" ] || return 1
    hash=$(git -C "$top" rev-parse --short HEAD 2> /dev/null) || return 1
    if tag=$(git -C "$top" rev-parse -q --verify "refs/tags/v$project^{commit}"); then
        count=$(git -C "$top" rev-list --count HEAD "^$tag")
    else
        count=$(git -C "$top" rev-list --count HEAD)
    fi
    dirty=""
    if [ -n "$(git -C "$top" status --porcelain --untracked-files=no -- . ':(exclude)debian/changelog')" ]; then
        dirty=.dirty
    fi
    if [ "$count" -eq 0 ] && [ -z "$dirty" ]; then
        echo "$project"
    else
        echo "$project+git$count.g$hash$dirty"
    fi
}

from_changelog() {
    [ -r "$top/debian/changelog" ] || return 1
    entry=$(sed -n '1s/^ferrow (\([^)]*\)).*/\1/p' "$top/debian/changelog")
    case $entry in
        "$project" | "$project"+git*) echo "$entry" ;;
        *) return 1 ;;
    esac
}

from_git || from_changelog || echo "$project"
