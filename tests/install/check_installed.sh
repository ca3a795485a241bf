#!/usr/bin/env bash
# check_installed.sh ROOT PREFIX LIBDIR WORK [MLTDIR]
#
# Checks an installed fourpeel as a user meets it: the files of PREFIX (as
# installed under ROOT: "" for `cmake --install --prefix`, the unpacked
# package for the .deb) each in its folder; the program's `info`, `render`
# and `frame`; a C program built with `pkg-config --cflags --libs fourpeel`
# and a CMake project with find_package(fourpeel), whose frames must equal
# the program's; the manual pages (every option --help lists, no groff
# warning) and the bash completion.
set -euo pipefail
root=$1 prefix=$2 libdir=$3 work=$4 mltdir=${5:-}
here=$(cd "$(dirname "$0")" && pwd)
top=$root$prefix
fail() { echo "FAIL: $*" >&2; exit 1; }

# Every file in the folder Debian gives its kind.
expected=(
  bin/fourpeel
  include/fourpeel/fourpeel.h include/fourpeel/fourpeel_view.h include/fourpeel/fourpeel_yuv.h
  "$libdir/libfourpeel.so" "$libdir/libfourpeel.so.3"
  "$libdir/pkgconfig/fourpeel.pc"
  "$libdir/cmake/fourpeel/fourpeelConfig.cmake" "$libdir/cmake/fourpeel/fourpeelConfigVersion.cmake"
  "$libdir/cmake/fourpeel/fourpeelTargets.cmake"
  lib/frei0r-1/fourpeel.so
  share/kdenlive/transitions/frei0r_fourpeel.xml share/kdenlive/transitions/previews/frei0r.fourpeel.webp
  share/bash-completion/completions/fourpeel
)
# The native MLT transition, where it is built: MLTDIR is MLT's module folder
# under the prefix (pkg-config --variable=moduledir mlt-framework-7).
if [ -n "$mltdir" ]; then
  expected+=("$mltdir/libmltfourpeel.so" share/mlt-7/fourpeel/transition_fourpeel.yml
    share/kdenlive/transitions/fourpeel.xml)
fi
commands=$("$top/bin/fourpeel" --help | sed -n '/^commands:/,/^$/p' | awk 'NF > 1 {print $1}')
[ -n "$commands" ] || fail "fourpeel --help lists no commands"
manpage() { local f=$top/share/man/man1/$1.1; [ -f "$f" ] && echo "$f" || echo "$f.gz"; }
expected+=("$(manpage fourpeel | sed "s|^$top/||")")
for c in $commands; do expected+=("$(manpage "fourpeel-$c" | sed "s|^$top/||")"); done
for f in "${expected[@]}"; do
  [ -e "$top/$f" ] || fail "not installed: $prefix/$f"
done
[ "$(readlink "$top/$libdir/libfourpeel.so")" = libfourpeel.so.3 ] || fail "libfourpeel.so does not link to the soname"
readelf -d "$top/$libdir/libfourpeel.so.3" | grep -q 'SONAME.*\[libfourpeel\.so\.3\]' || fail "no soname libfourpeel.so.3"

rm -rf "$work" && mkdir -p "$work"
cd "$work"
ffmpeg -v error -f lavfi -i testsrc=size=96x64 -frames:v 1 a.ppm
ffmpeg -v error -f lavfi -i smptebars=size=96x64 -frames:v 1 b.ppm

# The installed program.
"$top/bin/fourpeel" info | grep -q '^effect: *a four-piece page peel' || fail "fourpeel info"
"$top/bin/fourpeel" render a.ppm b.ppm --frames 5 -q -o frames
[ "$(ls frames | wc -l)" -eq 5 ] || fail "fourpeel render did not write 5 frames"
"$top/bin/fourpeel" frame a.ppm b.ppm -p 0.375 -q -o expected.ppm

# A C program through pkg-config.
export PKG_CONFIG_LIBDIR=$top/$libdir/pkgconfig PKG_CONFIG_SYSROOT_DIR=$root
export LD_LIBRARY_PATH=$top/$libdir
cc -Wall -Werror -o pkgconfig-consumer "$here/consumer.c" $(pkg-config --cflags --libs fourpeel)
./pkgconfig-consumer a.ppm b.ppm 0.375 pkgconfig.ppm
cmp expected.ppm pkgconfig.ppm || fail "the pkg-config program's frame differs from fourpeel frame's"

# The header's names: prefixed only, and the earlier ones with
# FOURPEEL_LEGACY_NAMES; its version is the package's.
version=$(pkg-config --modversion fourpeel)
major=${version%%.*} rest=${version#*.}
number=$((major * 10000 + ${rest%%.*} * 100 + ${version##*.}))
for names in prefixed legacy; do
  flag=; [ $names = legacy ] && flag=-DFOURPEEL_LEGACY_NAMES
  cc -std=c11 -Wall -Wextra -Werror $flag -o names-$names "$here/names.c" $(pkg-config --cflags --libs fourpeel) ||
    fail "a C program with the $names names does not build"
  got=$(./names-$names) || fail "the C program with the $names names failed"
  [ "$got" = "$names $version $version $number" ] ||
    fail "the C program with the $names names says '$got', not '$names $version $version $number'"
done

# A CMake project through find_package.
mkdir cmake-consumer
cp "$here/consumer.c" cmake-consumer/
cp "$here/CMakeLists.consumer.txt" cmake-consumer/CMakeLists.txt
cmake -S cmake-consumer -B cmake-consumer/build -G Ninja -DCMAKE_PREFIX_PATH="$top" >/dev/null
cmake --build cmake-consumer/build >/dev/null
cmake-consumer/build/consumer a.ppm b.ppm 0.375 cmake.ppm
cmp expected.ppm cmake.ppm || fail "the CMake project's frame differs from fourpeel frame's"

# The manual pages: no groff warning, and every option a command's --help
# lists is on its page.
for c in "" $commands; do
  page=$(manpage "fourpeel${c:+-$c}")
  text=$(zcat -f "$page" | groff -man -Tutf8 -ww -P-cbou 2>groff.err)
  [ ! -s groff.err ] || fail "$page: $(head -1 groff.err)"
  help=$("$top/bin/fourpeel" ${c:+$c} --help)
  for o in $(grep -oE '^  (-[a-zA-Z], )?--[a-z-]+' <<<"$help" | grep -oE -- '--[a-z-]+'); do
    grep -q -- "$o" <<<"$text" || fail "$page lacks $o"
  done
done

# The completion: commands, then a command's options.
complete_words() {
  bash -c '. "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _fourpeel; printf "%s\n" "${COMPREPLY[@]}"' \
    _ "$top/share/bash-completion/completions/fourpeel" "$@"
}
complete_words fourpeel jo | grep -qx join || fail "completion of 'fourpeel jo'"
complete_words fourpeel join a.mp4 --dur | grep -qx -- --duration || fail "completion of 'fourpeel join --dur'"
echo "installed tree under $prefix: ok"
