#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Checks a GribJoin Debian package as Debian and a desktop would see it:
#   check_package.sh PATH-TO-DEB
# lintian finds no error or warning; the dependencies hold the libraries
# (computed by dpkg-shlibdeps) and the dialog's font, the recommendations Qt's
# Wayland platform and the desktop's opener; the program carries the
# distribution's hardening and no compiler notes; then the package, unpacked
# into a temporary root, passes check_installed_tree.sh.
set -euo pipefail
deb=$(readlink -f "$1")
here=$(dirname "$(readlink -f "$0")")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# CI runs as root; lintian then warns about that alone.
lintian --allow-root --fail-on error,warning --display-info "$deb"
echo "lintian: no errors or warnings"

depends=$(dpkg-deb --field "$deb" Depends)
echo "Depends: $depends"
for needed in libqt6widgets6 libbz2-1.0 libc6 fonts-liberation; do
    grep -Eq "(^|, )$needed( |,|$)" <<<"$depends" || fail "the package does not depend on $needed"
done

recommends=$(dpkg-deb --field "$deb" Recommends)
echo "Recommends: $recommends"
for wanted in qt6-wayland xdg-utils; do
    grep -Eq "(^|, )$wanted( |,|$)" <<<"$recommends" || fail "the package does not recommend $wanted"
done

# apt can meet every dependency on this system (a simulation: nothing is installed).
apt-get install --simulate "$deb" >"$work/apt.log" || { cat "$work/apt.log" >&2; fail "apt cannot install it"; }

dpkg-deb --extract "$deb" "$work/root"
program="$work/root/usr/bin/gribjoin"
# Position-independent, relocations read-only and bound at start-up,
# fortified functions and the stack protector in use.
readelf --file-header "$program" | grep -q 'DYN (Position-Independent' || fail "not PIE"
readelf --program-headers "$program" | grep -q GNU_RELRO || fail "no RELRO"
readelf --dynamic "$program" | grep -q 'BIND_NOW' || fail "not bound at start-up"
symbols=$(readelf --dyn-syms --wide "$program")
grep -q '__stack_chk_fail' <<<"$symbols" || fail "no stack protector"
grep -Eq '__[a-z]+_chk@' <<<"$symbols" || fail "no fortified functions"
echo "hardening: PIE, RELRO, BIND_NOW, stack protector, fortified functions"
# The compiler's notes (.comment) name its exact build and serve nothing.
if readelf --section-headers --wide "$program" | grep -q '\.comment'; then fail "the program keeps its .comment section"; fi

"$here/check_installed_tree.sh" "$work/root"
