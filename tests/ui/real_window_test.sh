#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs the built program in a real X server (Xvfb) and drives it from
# outside with the keyboard alone, as a user would.
#   real_window_test.sh PATH-TO-GRIBJOIN close   the window appears with its
#                                                caption, as a normal window
#                                                that task bars list; Esc ends
#                                                the program
#   real_window_test.sh PATH-TO-GRIBJOIN arguments  the files named on the
#                                                command line are the sources:
#                                                type a destination, Combine
#   real_window_test.sh PATH-TO-GRIBJOIN arguments-missing  two of the files
#                                                named are gone: the window
#                                                opens with the others as the
#                                                sources, and one message over
#                                                it names the two
#   real_window_test.sh PATH-TO-GRIBJOIN join    pick three samples (one plain,
#                                                two compressed) and a
#                                                destination, then Combine;
#                                                Enter closes the report of
#                                                the repeated message
#   real_window_test.sh PATH-TO-GRIBJOIN cancel  Combine a compressed source of
#                                                a few hundred megabytes, watch
#                                                the progress window, hold Esc
#                                                down
#   real_window_test.sh PATH-TO-GRIBJOIN centre  under a window manager, the
#                                                whole window, frame included,
#                                                stands centred in the work area,
#                                                and it offers no maximising
#   real_window_test.sh PATH-TO-GRIBJOIN sigterm The same long join as cancel,
#                   ... sighup, sigint           ended by the signal instead of
#                                                Esc: the join is undone and the
#                                                program ends by that signal
#   real_window_test.sh PATH-TO-GRIBJOIN sigterm-idle  SIGTERM with no join
#                                                under way ends the program at
#                                                once, by that signal
#   real_window_test.sh PATH-TO-GRIBJOIN display-lost  the same long join, and
#                                                the X server goes away: the
#                                                join is undone before the
#                                                program ends
set -euo pipefail
program=$(readlink -f "$1")
scenario=${2:-close}
source "$(dirname "$(readlink -f "$0")")/../support/x_session.sh"

if [ "$scenario" = centre ]; then
    # A window manager that draws a title bar and tells the work area.
    command -v openbox >/dev/null || { echo "openbox is missing: run tools/install-deps" >&2; exit 1; }
    openbox --sm-disable >/dev/null 2>&1 &
    wm_pid=$!
    for _ in $(seq 100); do
        xprop -root _NET_WORKAREA 2>/dev/null | grep -q = && break
        sleep 0.1
    done
fi

# Prints the visible windows whose names match $1, one per line, nothing when
# there are none. xdotool dies of an X error when a window it looks at closes
# under it (a dialog going away); such a search tells nothing and is retried.
visible_windows() {
    local found
    for _ in $(seq 50); do
        found=$(xdotool search --onlyvisible --name "$1" 2>"$work/xdotool.err") || true
        if ! grep -q 'X Error' "$work/xdotool.err"; then
            [ -z "$found" ] || echo "$found"
            return 0
        fi
        sleep 0.05
    done
    cat "$work/xdotool.err" >&2
    return 1
}

# Waits up to 20 seconds for a visible window whose name matches $1 and prints
# its id.
wait_for_window() {
    local id
    for _ in $(seq 200); do
        id=$(visible_windows "$1" | head -n 1)
        [ -z "$id" ] || { echo "$id"; return 0; }
        sleep 0.1
    done
    echo "no window named $1 appeared" >&2
    return 1
}

# Waits for a visible window whose name matches $1 and gives it the focus.
focus_window() {
    local id
    id=$(wait_for_window "$1")
    xdotool windowfocus --sync "$id"
    echo "$id"
}

keys() { xdotool key --delay 50 "$@"; }

# Waits up to $2 seconds (30 when not given) for the program to end and checks
# its wait status against $1.
ended_with() {
    timeout "${2:-30}" tail --pid="$program_pid" -f /dev/null || { echo "the program did not end" >&2; exit 1; }
    local status=0
    wait "$program_pid" || status=$?
    program_pid=
    echo "the program ended with status $status"
    [ "$status" -eq "$1" ] || { echo "expected status $1" >&2; exit 1; }
}

finish() { ended_with 0 20; }

# The program keeps no settings: its configuration folder stays empty.
mkdir "$work/data" "$work/config"
export XDG_CONFIG_HOME="$work/config"
cd "$work/data"
samples=/usr/share/eccodes/samples
cp "$samples/GRIB1.tmpl" a.grb
bzip2 -c "$samples/GRIB2.tmpl" >b.grb.bz2
# Two streams in one file, as parallel compressors write them.
{ bzip2 -c "$samples/reduced_gg_pl_32_grib2.tmpl"; bzip2 -c "$samples/GRIB1.tmpl"; } >c.grb.bz2
if [ "$scenario" = arguments ]; then
    # From two folders, one given relative to the current folder.
    mkdir other
    mv a.grb other/
    "$program" c.grb.bz2 "$work/data/other/a.grb" ./b.grb.bz2 &
elif [ "$scenario" = arguments-missing ]; then
    mkdir other
    mv a.grb other/
    "$program" c.grb.bz2 gone.grb "$work/data/other/a.grb" ./b.grb.bz2 other/gone.grb &
else
    "$program" &
fi
program_pid=$!
window=$(focus_window '^GribJoin')
caption=$(xdotool getwindowname "$window")
echo "window $window: $caption"
case "$caption" in
    GribJoin*Copyright*) ;;
    *) echo "unexpected caption: $caption" >&2; exit 1 ;;
esac

# How far the centre of window $1, frame included, lies from the centre of the
# work area, in half pixels: "dx dy".
offset_from_centre() {
    local left right top bottom x y width height area_x area_y area_width area_height
    read -r left right top bottom < <(xprop -id "$1" _NET_FRAME_EXTENTS | sed 's/.*= //; s/,//g')
    x=$(xwininfo -id "$1" | awk '/Absolute upper-left X/ { print $4 }')
    y=$(xwininfo -id "$1" | awk '/Absolute upper-left Y/ { print $4 }')
    width=$(xwininfo -id "$1" | awk '/Width:/ { print $2 }')
    height=$(xwininfo -id "$1" | awk '/Height:/ { print $2 }')
    read -r area_x area_y area_width area_height _ < <(xprop -root _NET_WORKAREA | sed 's/.*= //; s/,//g')
    echo "$((2 * (x - left) + left + width + right - 2 * area_x - area_width))" \
        "$((2 * (y - top) + top + height + bottom - 2 * area_y - area_height))"
}

if [ "$scenario" = centre ]; then
    # The window is placed again once its frame is known: wait for it.
    for _ in $(seq 50); do
        read -r dx dy < <(offset_from_centre "$window")
        [ "${dx#-}" -le 2 ] && [ "${dy#-}" -le 2 ] && break
        sleep 0.1
    done
    echo "the window's centre lies ($dx, $dy) half pixels from the work area's"
    [ "${dx#-}" -le 2 ] && [ "${dy#-}" -le 2 ] || { echo "the window is not centred" >&2; exit 1; }
    # The window is fixed in size: the window manager offers no maximising.
    xprop -id "$window" _NET_WM_ALLOWED_ACTIONS | tee "$work/actions"
    grep -q '_NET_WM_ACTION_CLOSE' "$work/actions" || { echo "no allowed actions listed" >&2; exit 1; }
    grep -q '_NET_WM_ACTION_MAXIMIZE' "$work/actions" && { echo "the window can be maximised" >&2; exit 1; }
    keys Escape
    finish
    exit 0
fi

if [ "$scenario" = close ]; then
    # A normal window of its own: not tied to another (hidden) window, which
    # would keep it off the task bar.
    xprop -id "$window" _NET_WM_WINDOW_TYPE WM_TRANSIENT_FOR | tee "$work/xprop"
    grep -q '_NET_WM_WINDOW_TYPE_NORMAL' "$work/xprop" || { echo "not a normal window" >&2; exit 1; }
    grep -q 'WM_TRANSIENT_FOR(WINDOW)' "$work/xprop" && { echo "the window is transient for another" >&2; exit 1; }
    keys Escape
    finish
    exit 0
fi

if [ "$scenario" = arguments-missing ]; then
    # One message, over the window: its centre lies inside the window.
    box=$(focus_window '^gribjoin$')
    eval "$(xdotool getwindowgeometry --shell "$window")"
    wx=$X wy=$Y ww=$WIDTH wh=$HEIGHT
    eval "$(xdotool getwindowgeometry --shell "$box")"
    bx=$X by=$Y bw=$WIDTH bh=$HEIGHT
    echo "window at $wx,$wy ${ww}x$wh; message at $bx,$by ${bw}x$bh"
    cx=$((bx + bw / 2)); cy=$((by + bh / 2))
    [ "$cx" -ge "$wx" ] && [ "$cx" -lt $((wx + ww)) ] && [ "$cy" -ge "$wy" ] && [ "$cy" -lt $((wy + wh)) ] \
        || { echo "the message is not over the window" >&2; exit 1; }
    keys Return
    sleep 0.5
    [ -z "$(visible_windows '^gribjoin$')" ] || { echo "more than one message" >&2; exit 1; }
    focus_window '^GribJoin' >/dev/null
    scenario=arguments
fi

if [ "$scenario" = arguments ]; then
    # Combine has the focus; four Tabs reach the destination box.
    keys Tab Tab Tab Tab
    xdotool type --delay 20 "$work/data/joined.grb"
    keys Return
    # c.grb.bz2 holds the message of a.grb too: Enter closes the report.
    focus_window '^gribjoin$' >/dev/null
    keys Return
    finish
    cat c.grb other/a.grb b.grb | cmp - joined.grb
    echo "joined.grb holds the three sources, in the order given"
    exit 0
fi

# Picks the sources typed as $1 in the source picker and the destination
# $2, starting with the focus on Combine and ending with it there.
pick() {
    # Combine has the focus; three Tabs reach the sources' "..." button.
    keys Tab Tab Tab Return
    focus_window '^Open' >/dev/null
    xdotool type --delay 20 "$work/data"
    keys Return
    sleep 0.5
    xdotool type --delay 20 "$1"
    keys Return
    sleep 0.5

    # Back on the sources' "..." button: two Tabs reach the destination's.
    focus_window '^GribJoin' >/dev/null
    keys Tab Tab Return
    focus_window '^Save' >/dev/null
    keys ctrl+a
    xdotool type --delay 20 "$2"
    keys Return
    sleep 0.5

    # Back on the destination's "..." button: one Tab wraps round to Combine.
    focus_window '^GribJoin' >/dev/null
    keys Tab
}

# Starts a join of a compressed source of several hundred megabytes and waits
# until its progress window has shown that the join goes on; sets $progress.
start_long_join() {
    # A gigabyte and more of text as one file of many bzip2 streams: one
    # stream made once and repeated, so the file is quick to make. Its
    # expansion takes ten seconds and more on two fast cores, so that the
    # join still goes on while the test watches and stops it.
    head -c 6M /dev/urandom | base64 -w 76 >piece
    bzip2 -9 piece
    for _ in $(seq 160); do cat piece.bz2; done >big.grb.bz2
    rm piece.bz2
    pick '"big.grb.bz2"' "$work/data/joined.grb"
    keys Return

    # The progress window is captioned with the program's name alone.
    progress=$(wait_for_window '^gribjoin$')
    sleep 0.5
    first=$(xwd -silent -id "$progress" | md5sum)
    sleep 1
    second=$(xwd -silent -id "$progress" | md5sum)
    [ "$first" != "$second" ] || { echo "the progress window did not change" >&2; exit 1; }
}

# The join stopped: neither the destination nor any part of the expansion is
# left.
check_join_undone() {
    ls -a
    [ ! -e joined.grb ] || { echo "the destination was left" >&2; exit 1; }
    [ ! -e big.grb ] || { echo "a partial expansion was left" >&2; exit 1; }
    if ls -a | grep -q '\.part$'; then echo "a temporary file was left" >&2; exit 1; fi
}

if [ "$scenario" = cancel ]; then
    start_long_join
    xdotool windowfocus --sync "$progress"
    # Esc held down, as a user leans on it: its first press cancels the join,
    # and its auto-repeats, which go on to the main window once the progress
    # window has gone, belong to that Cancel too and must not close it.
    xdotool keydown Escape
    for _ in $(seq 50); do
        [ -n "$(visible_windows '^gribjoin$')" ] || break
        sleep 0.1
    done
    if [ -n "$(visible_windows '^gribjoin$')" ]; then
        echo "the progress window did not go" >&2
        exit 1
    fi
    xdotool windowfocus "$window"
    sleep 1
    xdotool keyup Escape
    sleep 1
    kill -0 "$program_pid" 2>/dev/null || { echo "the held Esc ended the program" >&2; exit 1; }
    # The run stopped: nothing of it is left, and the main window is still there.
    check_join_undone
    focus_window '^GribJoin' >/dev/null
    keys Escape
    finish
    exit 0
fi

case "$scenario" in
    sigterm-idle)
        kill -TERM "$program_pid"
        ended_with 143
        exit 0
        ;;
    sigterm | sighup | sigint)
        signal=${scenario#sig}
        start_long_join
        kill -"${signal^^}" "$program_pid"
        # A shell reports a process ended by signal N as status 128 + N.
        ended_with $((128 + $(kill -l "${signal^^}")))
        check_join_undone
        exit 0
        ;;
    display-lost)
        start_long_join
        kill "$server_pid"
        wait "$server_pid" 2>/dev/null || true
        server_pid=
        # The window system's library ends the program with status 1.
        ended_with 1
        check_join_undone
        exit 0
        ;;
esac

pick '"c.grb.bz2" "a.grb" "b.grb.bz2"' "$work/data/joined.grb"
keys Return
# c.grb.bz2 holds the message of a.grb too: the report says so, and Enter
# ends the program.
focus_window '^gribjoin$' >/dev/null
keys Return
finish

expected=$(($(grib_count c.grb) + $(grib_count a.grb) + $(grib_count b.grb)))
actual=$(grib_count joined.grb)
echo "joined.grb holds $actual GRIB messages; the sources hold $expected"
[ "$expected" -eq 4 ] && [ "$actual" -eq "$expected" ]
cat c.grb a.grb b.grb | cmp - joined.grb
[ -z "$(ls -A "$work/config")" ] || { echo "settings were written: $(ls -A "$work/config")" >&2; exit 1; }
