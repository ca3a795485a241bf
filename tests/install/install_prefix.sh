#!/usr/bin/env bash
# install_prefix.sh BUILD LIBDIR WORK [MLTDIR]: `cmake --install BUILD
# --prefix WORK/prefix`, as a user installs without a package, then the
# checks of check_installed.sh on that tree.
set -euo pipefail
build=$1 libdir=$2 work=$3 mltdir=${4:-}
rm -rf "$work" && mkdir -p "$work"
cmake --install "$build" --prefix "$work/prefix" >"$work/install.log"
# MLT does not search a prefix of the user's own: Kdenlive could not load
# the native transition from there, so the frei0r one must stay listed.
xml=$work/prefix/share/kdenlive/transitions/frei0r_fourpeel.xml
grep -q 'id="frei0r.fourpeel" type="videotransition"' "$xml" || { echo "FAIL: $xml is hidden" >&2; exit 1; }
exec "$(dirname "$0")/check_installed.sh" "" "$work/prefix" "$libdir" "$work/check" "$mltdir"
