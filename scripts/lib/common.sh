# Shared by the scripts in scripts/: finding the tree, installing what is
# missing, configuring and building. Source it; it defines functions only.

fourpeel_root() { cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd; }

log() { printf '\n== %s\n' "$*" >&2; }

# ensure_packages PKG...: installs the Debian packages that are missing. As
# root it runs apt-get; otherwise it prints the command to run and fails.
ensure_packages() {
  local missing=() p
  for p in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$p")
    fi
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  local need_i386=0
  for p in "${missing[@]}"; do [[ $p == *:i386 ]] && need_i386=1; done
  if [ "$(id -u)" -ne 0 ]; then
    echo "fourpeel needs these Debian packages: ${missing[*]}" >&2
    [ $need_i386 -eq 1 ] && echo "  sudo dpkg --add-architecture i386" >&2
    echo "  sudo apt-get update && sudo apt-get install -y ${missing[*]}" >&2
    return 1
  fi
  log "installing ${missing[*]}"
  if [ $need_i386 -eq 1 ] && ! dpkg --print-foreign-architectures | grep -qx i386; then
    dpkg --add-architecture i386
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q >/dev/null
  apt-get install -y -q --no-install-recommends "${missing[@]}" >/dev/null
}

# The packages the plain build and its tests need.
BUILD_PACKAGES=(build-essential cmake ninja-build pkg-config libgtest-dev libgmock-dev
  libbenchmark-dev libpng-dev)
# The CLI's smart join reads and writes packets through ffmpeg's libraries.
BUILD_PACKAGES+=(libavformat-dev libavcodec-dev libavutil-dev)
# What the full test command needs on top: video tools, the Windows cross
# toolchain with Wine, the PE checker, clang for the fuzzers, MLT and frei0r.
TEST_PACKAGES=(ffmpeg python3 python3-pefile clang libclang-rt-14-dev g++-mingw-w64-i686
  wine wine32:i386 melt frei0r-plugins-dev locales)
# The DLL's route where the kernel starts no 32-bit program: the test
# programs built as static 32-bit Linux programs (the multilib compilers)
# that load the DLL themselves, run under qemu-i386 (qemu-user).
TEST_PACKAGES+=(gcc-multilib g++-multilib qemu-user)
# The CLI's tests give the program a terminal with script(1).
TEST_PACKAGES+=(bsdutils)
# `fourpeel batch` on a cluster: a one-node Slurm with munge, GNU parallel,
# and an ssh server on 127.0.0.1 for parallel's recipe across machines;
# prlimit (util-linux) sets the file size limit of the out-of-space case.
TEST_PACKAGES+=(slurm-wlm munge parallel openssh-server openssh-client util-linux)
# The install tests: the Debian package built with debhelper and checked
# with lintian, the manual pages read by groff.
TEST_PACKAGES+=(debhelper dpkg-dev lintian groff-base)
# The editors' tests: GStreamer with its frei0r wrapper (gst-plugins-bad),
# the Python bindings that drive progress over time, VP8 for the WebM run.
EDITOR_PACKAGES=(gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-good
  gstreamer1.0-plugins-bad python3-gi gir1.2-gstreamer-1.0 gir1.2-gst-plugins-base-1.0)
# GStreamer's H.264 and HEVC decoders (avdec_*), which decode the spliced joins.
EDITOR_PACKAGES+=(gstreamer1.0-libav)
# Kdenlive itself for the GUI test, on a virtual display, with its D-Bus
# session (dbus-daemon, gdbus) and xdotool for the keys and the mouse.
EDITOR_PACKAGES+=(kdenlive xvfb xdotool dbus libglib2.0-bin)
# It finds Kdenlive's widgets by name through the accessibility bus
# (at-spi2-core, read with gir1.2-atspi-2.0), among the compositions that
# Debian's frei0r plug-ins add to its lists, as on a user's machine.
EDITOR_PACKAGES+=(at-spi2-core gir1.2-atspi-2.0 frei0r-plugins)
# The native MLT transition builds against MLT's framework.
EDITOR_PACKAGES+=(libmlt-dev)

# The Python package's suites (run by ctest in the native tree): Debian's
# interpreter with numpy, pytest and PyAV, venv, pip, setuptools and wheel
# for the wheel and the offline install into a virtual environment, mypy for
# the annotations, Pillow for the hints on its images.
PYTHON_PACKAGES=(python3-numpy python3-pytest python3-av python3-venv python3-pip python3-setuptools
  python3-wheel mypy python3-pil)

# The web page: emscripten for the module, Node for its build and tests,
# ffmpeg for cutting out the demo's pictures; Chromium for the page's test.
WEB_PACKAGES=(emscripten nodejs ffmpeg)
# The page's layout test shows real wallpapers (gnome-backgrounds, 4096x4096
# WebP); the bundler test takes esbuild from the npm registry with the npm
# that comes with nodejs.
WEB_TEST_PACKAGES=(chromium gnome-backgrounds)
# The smart join's output is played and sought in Firefox ESR too
# (tests/cli/players_test.cpp, beside Chromium and GStreamer).
WEB_TEST_PACKAGES+=(firefox-esr)

# Real media for the CLI's tests: clips from old encoders, a phone-sized
# H.264 from an old ffmpeg and a high-speed camera's VP9 (python3-mecavideo's
# examples), camera JPEGs with EXIF orientations (goexif's samples), a
# HandBrake MP4, a QuickTime MOV and an MPEG-4 Matroska (mimetype's
# samples, for the splice's table of real clips), a phone's clip and one
# scene as MP4, AVI, MPEG-2 and Ogg (forensics-samples-files), and more
# writers' clips for that table: an iPhone's MOV (node-opencv), an ffmpeg
# MP4 at a fine time base (hollywood), MP4Box's (janus-demos), VLC's
# (pampi), a 3GP-branded phone MP4 and an x264 4:4:4 one (python3-imageio).
# Only their files are used: the packages are unpacked, not installed (python3-mecavideo would
# bring Qt and OpenCV with it).
MEDIA_PACKAGES=(python3-mecavideo golang-github-rwcarlsen-goexif-dev golang-github-gabriel-vasile-mimetype-dev
  forensics-samples-files node-opencv hollywood janus-demos pampi python3-imageio)

# unpack_packages DIR PKG...: downloads each Debian package with apt-get and
# unpacks its files under DIR, once.
unpack_packages() {
  local dir=$1 p tmp; shift
  mkdir -p "$dir"
  for p in "$@"; do
    [ -e "$dir/.unpacked-$p" ] && continue
    tmp=$(mktemp -d)
    if ! (cd "$tmp" && apt-get download -q "$p" >/dev/null 2>&1); then
      [ "$(id -u)" -eq 0 ] && apt-get update -q >/dev/null
      if ! (cd "$tmp" && apt-get download -q "$p" >/dev/null 2>&1); then
        rm -rf "$tmp"
        echo "fourpeel's tests need the Debian package $p (apt-get download $p)" >&2
        return 1
      fi
    fi
    log "unpacking $p"
    dpkg-deb -x "$tmp"/*.deb "$dir" && touch "$dir/.unpacked-$p"
    rm -rf "$tmp"
  done
}

# configure_build DIR [CMAKE ARGS...]: configures (once) and builds a tree.
configure_build() {
  local dir=$1; shift
  local root; root=$(fourpeel_root)
  cmake -S "$root" -B "$dir" -G Ninja "$@" >/dev/null
  cmake --build "$dir" -j "$(nproc)"
}

# configure_web DIR NATIVE [CMAKE ARGS...]: configures (once) and builds the
# WebAssembly tree with emcmake; NATIVE is a built native tree, whose
# fourpeel program renders the demo's pictures and the tests' frames.
configure_web() {
  local dir=$1 native=$2; shift 2
  local root; root=$(fourpeel_root)
  # emscripten's JavaScript tools load Debian's Node modules (acorn); Debian's
  # node finds them by itself, a node from elsewhere only through NODE_PATH.
  export NODE_PATH=/usr/share/nodejs${NODE_PATH:+:$NODE_PATH}
  emcmake cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DFOURPEEL_NATIVE_BUILD="$native" "$@" >/dev/null
  cmake --build "$dir" -j "$(nproc)"
}
