#!/usr/bin/env bash
# deb_package.sh SOURCE WORK: builds the Debian package from a copy of the
# source tree (dpkg-buildpackage writes into the tree and beside it), runs
# lintian on it (no error allowed; its summary is printed), unpacks it into a
# scratch root and runs the checks of check_installed.sh there.
set -euo pipefail
src=$1 work=$2
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$work" && mkdir -p "$work/src"
if git -C "$src" rev-parse --git-dir >/dev/null 2>&1; then
  (cd "$src" && git ls-files -co --exclude-standard -z | xargs -0 cp --parents -t "$work/src")
else
  tar -C "$src" --exclude=./build --exclude=./out -cf - . | tar -C "$work/src" -xf -
fi
# An export missing from debian/fourpeel.symbols (or one listed there and
# gone) fails the build here.
(cd "$work/src" && DEB_BUILD_OPTIONS="parallel=$(nproc) nocheck noddebs" DPKG_GENSYMBOLS_CHECK_LEVEL=4 \
  dpkg-buildpackage -us -uc -b >"$work/build.log" 2>&1) ||
  { tail -30 "$work/build.log" >&2
    if grep -q 'symbols appeared\|symbols have disappeared\|symbols file: see diff' "$work/build.log"; then
      echo "FAIL: the library's exports differ from debian/fourpeel.symbols: list each new one there" \
        "(with the version that adds it), as the diff above shows" >&2
    else
      echo "FAIL: dpkg-buildpackage" >&2
    fi
    exit 1; }
deb=$(ls "$work"/fourpeel_*.deb)
dpkg-deb -c "$deb" >"$work/contents.txt"

# Errors fail the test; the warnings and notes are printed, counted.
lintian --fail-on error --display-info --pedantic "$deb" >"$work/lintian.txt" 2>&1 ||
  { cat "$work/lintian.txt" >&2; echo "FAIL: lintian reports errors" >&2; exit 1; }
echo "lintian: $(grep -c '^E:' "$work/lintian.txt" || true) errors, $(grep -c '^W:' "$work/lintian.txt" || true) warnings," \
  "$(grep -c '^[IP]:' "$work/lintian.txt" || true) notes"
cat "$work/lintian.txt"

dpkg -x "$deb" "$work/root"
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
# The package always has the native MLT transition (libmlt-dev is a build
# dependency), in Debian's MLT module folder.
exec "$here/check_installed.sh" "$work/root" /usr "lib/$multiarch" "$work/check" "lib/$multiarch/mlt-7"
