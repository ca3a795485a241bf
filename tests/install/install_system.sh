#!/usr/bin/env bash
# install_system.sh BUILD WORK: `cmake --install BUILD` with the default
# prefix, /usr/local, into a scratch root (DESTDIR) that stands for /, as
# `sudo cmake --install` installs it. MLT searches one module folder and one
# data folder (pkg-config's moduledir and mltdatadir), none under /usr/local:
# the native module and its metadata must be in those, and then the frei0r
# description is hidden so that Kdenlive lists one peel. MLT itself, given
# the root's copy of its folders beside its own, must find the transition and
# its metadata. (kdenlive.gui.native drives Kdenlive on such an install.)
set -euo pipefail
build=$1 work=$2
fail() { echo "FAIL: $*" >&2; exit 1; }
rm -rf "$work" && mkdir -p "$work"
root=$work/root
DESTDIR=$root cmake --install "$build" --prefix /usr/local >"$work/install.log"

moduledir=$(pkg-config --variable=moduledir mlt-framework-7)
datadir=$(pkg-config --variable=mltdatadir mlt-framework-7)
[ -f "$root$moduledir/libmltfourpeel.so" ] || fail "libmltfourpeel.so is not in MLT's module folder $moduledir"
[ -f "$root$datadir/fourpeel/transition_fourpeel.yml" ] || fail "the metadata is not in MLT's data folder $datadir"
transitions=$root/usr/local/share/kdenlive/transitions
grep -q 'id="fourpeel" type="videotransition"' "$transitions/fourpeel.xml" || fail "no native Kdenlive description"
grep -q 'id="frei0r.fourpeel" type="hidden"' "$transitions/frei0r_fourpeel.xml" ||
  fail "the frei0r description is listed beside the native one"

# MLT's folders as they are on a machine with this install: the root's
# files beside MLT's own.
for kind in lib data; do
  mkdir -p "$work/mlt/$kind"
  [ $kind = lib ] && folder=$moduledir || folder=$datadir
  for f in "$root$folder"/* "$folder"/*; do
    [ -e "$work/mlt/$kind/$(basename "$f")" ] || ln -s "$f" "$work/mlt/$kind/"
  done
done
MLT_REPOSITORY=$work/mlt/lib MLT_DATA=$work/mlt/data melt -query transition=fourpeel >"$work/query.txt" 2>&1 || true
grep -q '^identifier: fourpeel$' "$work/query.txt" || fail "MLT does not find the installed transition: $(tail -3 "$work/query.txt")"
echo "installed into /usr/local under a scratch root: the native transition where MLT finds it, the frei0r description hidden"
