#!/usr/bin/env bash
# install_prefix.sh BUILD LIBDIR WORK [MLTDIR]: `cmake --install BUILD
# --prefix WORK/prefix`, as a user installs without a package, then the
# checks of check_installed.sh on that tree.
set -euo pipefail
build=$1 libdir=$2 work=$3 mltdir=${4:-}
rm -rf "$work" && mkdir -p "$work"
cmake --install "$build" --prefix "$work/prefix" >"$work/install.log"
exec "$(dirname "$0")/check_installed.sh" "" "$work/prefix" "$libdir" "$work/check" "$mltdir"
