#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The GRIB file types as a desktop sees them once the MIME package is
# installed:
#   check_mime_types.sh PATH-TO-MIME_TYPE_PROBE PATH-TO-MIME-PACKAGE
# The package goes into a database of its own in a temporary folder, which
# update-mime-database must accept without a word; that database comes before
# the system's, and files named and filled in various ways must be given the
# right type by their content, by their name, and by both.
set -euo pipefail
probe=$(readlink -f "$1")
package=$(readlink -f "$2")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

mkdir -p "$work/data/mime/packages" "$work/home" "$work/files"
cp "$package" "$work/data/mime/packages/"
export XDG_DATA_HOME="$work/home" XDG_DATA_DIRS="$work/data:/usr/share"
update-mime-database "$work/data/mime" >"$work/update.log" 2>&1 || { cat "$work/update.log" >&2; fail "update-mime-database"; }
[ ! -s "$work/update.log" ] || { cat "$work/update.log" >&2; fail "update-mime-database complained"; }

samples=/usr/share/eccodes/samples
cd "$work/files"
# name | content (grib1, grib2, bzip2/gzip/xz/zstd of grib2, text, empty) | by content | by name
# | by both | compressed type it is a kind of
# "*" means any answer: what the system's own database says there is not ours to fix.
failures=0
while IFS='|' read -r name content by_content by_name by_both kind; do
    case "$content" in
        grib1) cp "$samples/GRIB1.tmpl" "$name" ;;
        grib2) cp "$samples/GRIB2.tmpl" "$name" ;;
        bzip2) bzip2 -c "$samples/GRIB2.tmpl" >"$name" ;;
        gzip) gzip -c "$samples/GRIB2.tmpl" >"$name" ;;
        xz) xz -c "$samples/GRIB2.tmpl" >"$name" ;;
        zstd) zstd -q -c "$samples/GRIB2.tmpl" >"$name" ;;
        text) echo "forecast notes" >"$name" ;;
        empty) : >"$name" ;;
    esac
    read -r got_content got_name got_both got_kind < <("$probe" file "$name")
    for column in content name both kind; do
        expected_var="by_$column"; got_var="got_$column"
        [ "$column" = kind ] && expected_var=kind
        expected=${!expected_var}
        if [ "$expected" != "*" ] && [ "$expected" != "${!got_var}" ]; then
            echo "$name ($content): by $column $expected expected, got ${!got_var}" >&2
            failures=$((failures + 1))
        fi
    done
    echo "$name ($content): $got_content, $got_name, $got_both, $got_kind"
done <<'TABLE'
forecast.dat|grib1|application/grib|*|application/grib|-
forecast|grib2|application/grib|*|application/grib|-
gfs.t00z.f003.grb|grib1|application/grib|application/grib|application/grib|-
gfs.t00z.f003.grib2|grib2|application/grib|application/grib|application/grib|-
GFS.T00Z.F006.GRB2|grib2|application/grib|application/grib|application/grib|-
announced.grib|empty|*|application/grib|application/grib|-
notes.grb|text|*|application/grib|application/grib|-
gfs.t00z.f003.grb.bz2|bzip2|*|application/x-grib-bzip2|application/x-grib-bzip2|bzip2
gfs.t00z.f003.grib.bz2|bzip2|*|application/x-grib-bzip2|application/x-grib-bzip2|bzip2
gfs.t00z.f003.grb2.bz2|bzip2|*|application/x-grib-bzip2|application/x-grib-bzip2|bzip2
GFS.T00Z.F003.GRIB2.BZ2|bzip2|*|application/x-grib-bzip2|application/x-grib-bzip2|bzip2
archive.bz2|bzip2|*|*|*|bzip2
gfs.t00z.f003.grb.gz|gzip|*|application/x-grib-gzip|application/x-grib-gzip|gzip
gfs.t00z.f003.grib.gz|gzip|*|application/x-grib-gzip|application/x-grib-gzip|gzip
gfs.t00z.f003.grb2.gz|gzip|*|application/x-grib-gzip|application/x-grib-gzip|gzip
GFS.T00Z.F003.GRIB2.GZ|gzip|*|application/x-grib-gzip|application/x-grib-gzip|gzip
archive.gz|gzip|*|*|*|gzip
gfs.t00z.f003.grb.xz|xz|*|application/x-grib-xz|application/x-grib-xz|xz
gfs.t00z.f003.grib.xz|xz|*|application/x-grib-xz|application/x-grib-xz|xz
gfs.t00z.f003.grb2.xz|xz|*|application/x-grib-xz|application/x-grib-xz|xz
GFS.T00Z.F003.GRIB2.XZ|xz|*|application/x-grib-xz|application/x-grib-xz|xz
archive.xz|xz|*|*|*|xz
gfs.t00z.f003.grb.zst|zstd|*|application/x-grib-zstd|application/x-grib-zstd|zstd
gfs.t00z.f003.grib.zst|zstd|*|application/x-grib-zstd|application/x-grib-zstd|zstd
gfs.t00z.f003.grb2.zst|zstd|*|application/x-grib-zstd|application/x-grib-zstd|zstd
GFS.T00Z.F003.GRIB2.ZST|zstd|*|application/x-grib-zstd|application/x-grib-zstd|zstd
archive.zst|zstd|*|*|*|zstd
TABLE
# A plain compressed file is not taken for compressed GRIB.
for archive in archive.bz2 archive.gz archive.xz archive.zst; do
    case "$("$probe" file "$archive" | cut -d' ' -f3)" in
        application/x-grib-*)
            echo "$archive is taken for compressed GRIB" >&2
            failures=$((failures + 1)) ;;
    esac
done

# The names other programs use stand for the GRIB type.
for alias in application/grib application/x-grib application/x-grib2; do
    got=$("$probe" type "$alias")
    echo "$alias: $got"
    [ "$got" = application/grib ] || { echo "$alias stands for $got" >&2; failures=$((failures + 1)); }
done
[ "$failures" -eq 0 ] || fail "$failures answers were wrong"
