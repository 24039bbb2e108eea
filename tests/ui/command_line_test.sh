#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The program's --help and --version answer on standard output and end with
# status 0 where no display is to be had; an unknown option is an error.
#   command_line_test.sh PATH-TO-GRIBJOIN
set -euo pipefail
program=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# No display of any kind: starting the window system would fail.
unset DISPLAY WAYLAND_DISPLAY
export QT_QPA_PLATFORM=xcb

expect() { # expect STATUS STDOUT-PATTERN STDERR-PATTERN ARGUMENT...; "-": either may be empty
    local status=0 want=$1 out=$2 err=$3
    shift 3
    "$program" "$@" >"$work/out" 2>"$work/err" || status=$?
    echo "gribjoin $*: status $status"
    [ "$status" -eq "$want" ] || { cat "$work/err" >&2; echo "expected status $want" >&2; exit 1; }
    [ "$out" = - ] || grep -q -e "$out" "$work/out" || { echo "standard output lacks '$out':" >&2; cat "$work/out" >&2; exit 1; }
    [ "$err" = - ] || grep -q -e "$err" "$work/err" || { echo "standard error lacks '$err':" >&2; cat "$work/err" >&2; exit 1; }
}

expect 0 '^Usage: .*gribjoin \[options\] \[FILE\.\.\.\]' - --help
expect 0 '^Usage:' - -h a.grb
# The program's own words for its files and what the window does with them.
expect 0 'The GRIB files to join, in this order\.' - --help
expect 0 'The window opens with the FILEs given as the files to join, in their order\.' - --help
expect 0 '^gribjoin [0-9.]*$' - --version
expect 0 '^gribjoin [0-9.]*$' - -platform offscreen -v
expect 1 - "Unknown option 'bogus'" --bogus
[ ! -s "$work/out" ] || { echo "an error printed to standard output" >&2; exit 1; }
