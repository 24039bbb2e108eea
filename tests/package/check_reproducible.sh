#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Two builds of one commit give the same package, byte for byte:
#   check_reproducible.sh PATH-TO-DEB
# PATH-TO-DEB is the package tools/make-deb built from this tree. The same
# sources are copied into another folder (another path, fresh file times) and
# the package is built there again, under another umask, time zone and
# locale; the two packages must be equal. When they are not, the members and
# files that differ are shown.
set -euo pipefail
deb=$(readlink -f "$1")
source_dir=$(cd "$(dirname "$(readlink -f "$0")")/../.." && pwd)
work=$(mktemp -d /tmp/gribjoin-second-build.XXXXXX)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# The tree as it would be committed: tracked files and new ones not ignored.
mkdir "$work/gribjoin-source"
(
    cd "$source_dir"
    git ls-files -z --cached --others --exclude-standard \
        | while IFS= read -r -d '' file; do [ -e "$file" ] && printf '%s\0' "$file"; done \
        | xargs -0 cp --parents --no-dereference -t "$work/gribjoin-source"
)

second=$(
    cd "$work/gribjoin-source"
    umask 0002
    TZ=Pacific/Kiritimati LC_ALL=C.UTF-8 ./tools/make-deb 2>"$work/build.log"
) || { tail -n 40 "$work/build.log" >&2; fail "the second build failed"; }

if cmp -s "$deb" "$second"; then
    echo "reproducible: a second build in $work gave the same $(stat -c %s "$deb") bytes"
    exit 0
fi

# Show where the two differ: the archive members, their listings, the files.
for which in first second; do
    package=$deb
    [ "$which" = second ] && package=$second
    mkdir "$work/$which"
    (cd "$work/$which" && ar x "$package" && ar tv "$package" >members)
    dpkg-deb --raw-extract "$package" "$work/$which/tree"
    dpkg-deb --fsys-tarfile "$package" | tar -tv --full-time >"$work/$which/data-listing"
    dpkg-deb --ctrl-tarfile "$package" | tar -tv --full-time >"$work/$which/control-listing"
done
diff "$work/first/members" "$work/second/members" >&2 || true
diff "$work/first/control-listing" "$work/second/control-listing" >&2 || true
diff "$work/first/data-listing" "$work/second/data-listing" >&2 || true
diff -r "$work/first/tree" "$work/second/tree" >&2 || true
fail "two builds of one commit gave different packages: $deb and $second"
