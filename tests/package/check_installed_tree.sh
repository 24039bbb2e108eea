#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Checks GribJoin as installed for the desktop, under the prefix /usr of a
# folder that stands for the root of a system:
#   check_installed_tree.sh ROOT [APP-ID]      a tree already there (an
#                                              unpacked package)
#   check_installed_tree.sh --install BUILD-DIR [APP-ID]
#                                              `cmake --install` of a build
#                                              into a temporary root first
# It checks the desktop entry and the icon it names at every size, the GRIB
# file types it opens, the AppStream metadata, that a software centre's
# catalogue lists the program with its icon, the help page and its doc-base
# entry, that the installed program's window is a normal top-level window of
# the class the desktop entry names, and that F1 in it opens the installed
# help page at the main window's section.
set -euo pipefail
here=$(dirname "$(readlink -f "$0")")
source "$here/../support/x_session.sh"

if [ "$1" = --install ]; then
    root="$work/root"
    DESTDIR="$root" cmake --install "$2" --prefix /usr >"$work/install.log"
    shift 2
else
    root=$(readlink -f "$1")
    shift
fi
app_id=${1:-org.gribjoin.GribJoin}
share="$root/usr/share"
fail() { echo "FAIL: $*" >&2; exit 1; }

# ---- Desktop entry -----------------------------------------------------------
entry="$share/applications/$app_id.desktop"
desktop-file-validate "$entry"
icon=$(sed -n 's/^Icon=//p' "$entry")
read -r program exec_arguments < <(sed -n 's/^Exec=//p' "$entry")
[ "$icon" = "$app_id" ] || fail "the desktop entry names the icon '$icon', not $app_id"
[ -x "$root/usr/bin/$program" ] || fail "the desktop entry starts '$program', which is not installed"
# A file manager hands the program any number of files (%F).
[ "$exec_arguments" = %F ] || fail "the desktop entry starts '$program $exec_arguments', not '$program %F'"
window_class=$(sed -n 's/^StartupWMClass=//p' "$entry")
[ "$window_class" = "$app_id" ] || fail "the desktop entry names the window class '$window_class', not $app_id"
echo "desktop entry: starts $program %F, icon $icon, window class $window_class"

# ---- File types --------------------------------------------------------------
# The installed MIME package, alone in a database of its own, is accepted
# without a word, and declares every type the desktop entry says it opens.
mime_package="$share/mime/packages/$app_id.xml"
[ -f "$mime_package" ] || fail "no MIME package $mime_package"
mkdir -p "$work/mime/packages"
cp "$mime_package" "$work/mime/packages/"
XDG_DATA_DIRS="$work" update-mime-database "$work/mime" >"$work/mime.log" 2>&1 || { cat "$work/mime.log" >&2; fail "update-mime-database"; }
[ ! -s "$work/mime.log" ] || { cat "$work/mime.log" >&2; fail "update-mime-database complained"; }
declared=$(cut -d' ' -f1 "$work/mime/types"; cut -d' ' -f1 "$work/mime/aliases")
for type in $(sed -n 's/^MimeType=//p' "$entry" | tr ';' ' '); do
    grep -qx "$type" <<<"$declared" || fail "the desktop entry opens $type, which the MIME package does not declare"
done
echo "file types: $(tr '\n' ' ' <"$work/mime/types")"

# ---- Icons -------------------------------------------------------------------
# A PNG's width and height are the two numbers after its IHDR tag.
png_size() { od -An -tu1 -j16 -N8 "$1" | awk '{print $3*256+$4 "x" $7*256+$8}'; }
themes="$share/icons/hicolor"
grep -q '<svg' "$themes/scalable/apps/$icon.svg" || fail "no scalable icon"
for size in 16 32 48 64 128 256; do
    png="$themes/${size}x${size}/apps/$icon.png"
    [ -f "$png" ] || fail "no ${size}x${size} icon"
    [ "$(png_size "$png")" = "${size}x${size}" ] || fail "$png is $(png_size "$png")"
done
echo "icons: scalable and 16 to 256 pixels"

# ---- AppStream ---------------------------------------------------------------
metainfo="$share/metainfo/$app_id.metainfo.xml"
appstreamcli validate --pedantic --no-net "$metainfo"
grep -q "<icon type=\"stock\">$icon</icon>" "$metainfo" || fail "the metainfo does not name the icon"
appstreamcli compose --no-net --origin=gribjoin --result-root="$work/catalogue" \
    --hints-dir="$work/hints" "$root" >"$work/compose.log" 2>&1 \
    || { cat "$work/compose.log" >&2; fail "appstreamcli compose"; }
catalogue="$work/catalogue/usr/share/swcatalog"
entries=$(zcat "$catalogue/xml/gribjoin.xml.gz" 2>/dev/null || true)
grep -q "<id>$app_id</id>" <<<"$entries" || { cat "$work/compose.log" "$work"/hints/* >&2 || true; fail "the catalogue does not list $app_id"; }
grep -q "<icon type=\"cached\" width=\"64\" height=\"64\">$icon.png</icon>" <<<"$entries" \
    || fail "the catalogue entry has no 64x64 icon"
[ -f "$catalogue/icons/gribjoin/64x64/$icon.png" ] || fail "the catalogue holds no 64x64 icon"
echo "catalogue: $app_id listed with its icon"

# ---- Help page ---------------------------------------------------------------
help_page="$share/doc/$program/$program.html"
grep -q 'id="context-0x20066"' "$help_page" || fail "the help page has no main window section"
version=$(sed -n 's:.*<release version="\([^"]*\)".*:\1:p' "$metainfo" | head -n 1)
grep -q "Version $version<" "$help_page" || fail "the help page does not name version $version"
# doc-base lists the page under the path it is installed at.
doc_base="$share/doc-base/$program"
[ -f "$doc_base" ] || fail "no doc-base entry"
for listed in $(sed -n 's/^\(Index\|Files\): //p' "$doc_base"); do
    [ "$listed" = "/usr/share/doc/$program/$program.html" ] || fail "doc-base lists $listed"
done
echo "help page: version $version, listed by doc-base"

# ---- The installed program ---------------------------------------------------

# The desktop's opener, replaced by one that writes down what it is asked to open.
mkdir "$work/bin"
cat >"$work/bin/xdg-open" <<OPENER
#!/bin/sh
printf '%s\n' "\$*" >>"$work/opened"
OPENER
chmod +x "$work/bin/xdg-open"

(cd "$work" && PATH="$work/bin:$PATH" exec "$root/usr/bin/$program") &
program_pid=$!
window=$(timeout 20 xdotool search --sync --onlyvisible --name '^GribJoin' | head -n 1)
# A normal top-level window, of the class the desktop entry names, standing
# over no other window: task bars list it and match it to the entry.
properties=$(xprop -id "$window" WM_CLASS WM_TRANSIENT_FOR _NET_WM_WINDOW_TYPE _NET_WM_STATE)
grep -q "^WM_CLASS(STRING) = \"$program\", \"$window_class\"$" <<<"$properties" \
    || fail "the window's class is not $window_class: $properties"
grep -q "^_NET_WM_WINDOW_TYPE(ATOM) = _NET_WM_WINDOW_TYPE_NORMAL$" <<<"$properties" \
    || fail "not a normal window: $properties"
grep -q "^WM_TRANSIENT_FOR:  not found" <<<"$properties" || fail "the window stands over another: $properties"
if grep -q "_NET_WM_STATE_MODAL\|_NET_WM_STATE_SKIP_TASKBAR" <<<"$properties"; then
    fail "the window is marked modal or kept off the task bar: $properties"
fi
echo "window: a normal top-level window of class $window_class"
xdotool windowfocus --sync "$window"
xdotool key F1
for _ in $(seq 100); do [ -s "$work/opened" ] && break; sleep 0.1; done
xdotool key Escape
timeout 20 tail --pid="$program_pid" -f /dev/null || fail "the program did not end"
program_pid=
expected="file://$help_page#context-0x20066"
[ "$(cat "$work/opened" 2>/dev/null)" = "$expected" ] \
    || fail "F1 opened '$(cat "$work/opened" 2>/dev/null)', not $expected"
echo "F1: opened $expected"
