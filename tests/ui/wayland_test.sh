#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs a program on Qt's Wayland platform in a headless Wayland compositor
# (weston) of its own, with no X server to fall back on:
#   wayland_test.sh PROGRAM [ARGUMENT...]
# The compositor's socket lives in a runtime folder inside the test's
# temporary folder. Exits 77 (skipped) when weston cannot start, else with
# the program's status.
set -euo pipefail
work=$(mktemp -d)
weston_pid=
finish() {
    [ -n "$weston_pid" ] && kill "$weston_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap finish EXIT

skip() { echo "SKIPPED: $*" >&2; exit 77; }
command -v weston >/dev/null || skip "weston is missing (run tools/install-deps)"

mkdir -m 0700 "$work/runtime"
export XDG_RUNTIME_DIR="$work/runtime"
weston --backend=headless-backend.so --socket=gribjoin-test --no-config --idle-time=0 \
    >"$work/weston.log" 2>&1 &
weston_pid=$!
for _ in $(seq 100); do
    [ -S "$XDG_RUNTIME_DIR/gribjoin-test" ] && break
    kill -0 "$weston_pid" 2>/dev/null || break
    sleep 0.1
done
[ -S "$XDG_RUNTIME_DIR/gribjoin-test" ] || { tail -n 20 "$work/weston.log" >&2; skip "weston cannot start"; }

export WAYLAND_DISPLAY=gribjoin-test QT_QPA_PLATFORM=wayland
# Under AddressSanitizer, allocations are traced through frames without frame
# pointers too: Mesa's EGL (which Qt's Wayland platform starts) keeps memory
# it never frees, and only a whole trace shows it is Mesa's (tests/lsan.supp).
[ -z "${ASAN_OPTIONS:-}" ] || export ASAN_OPTIONS="$ASAN_OPTIONS:fast_unwind_on_malloc=0"
unset DISPLAY
cd "$work"
"$@"
