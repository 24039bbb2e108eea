# SPDX-License-Identifier: MIT
# Sourced by the tests that run the real program in a real X server (Xvfb).
# Makes the test's folder $work, starts the server on a free display and
# exports DISPLAY; on exit it ends the program ($program_pid, when set), the
# window manager ($wm_pid, when set) and the server, and removes $work.
work=$(mktemp -d)
server_pid=
wm_pid=
program_pid=
end_x_session() {
    [ -n "$program_pid" ] && kill "$program_pid" 2>/dev/null || true
    [ -n "$wm_pid" ] && kill "$wm_pid" 2>/dev/null || true
    [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap end_x_session EXIT

# Xvfb picks a free display number and writes it to fd 3.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
server_pid=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=":$(cat "$work/display")"
unset QT_QPA_PLATFORM WAYLAND_DISPLAY
