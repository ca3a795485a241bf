#!/usr/bin/env bash
# gst_pipeline.sh PLUGIN_DIR PEEL_CHECK FOURPEEL GST_PEEL WORK_DIR
#
# The GStreamer pipelines docs/editors.md documents, run by GStreamer on two small
# clips through Debian's frei0r wrapper (frei0r-mixer-fourpeel) and the
# freshly built plug-in; their frames must equal `fourpeel frame`'s:
#   - gst-launch-1.0 with a fixed progress;
#   - gst_peel.py, with progress driven over time by GstController, to PNGs
#     (also reversed and backwards) and to WebM (the frei0r mixer's missing
#     stream-start and segment events are supplied: no warnings, and the
#     file holds every frame).
# The clips are 64x48 stills of 9 frames at 25 fps, stored as PNG in
# Matroska, so decoding gives the pictures' bytes back with opaque alpha;
# frame k of the peel has progress k/8, exact in binary.
set -euo pipefail
plugin_dir=$1 peel_check=$2 fourpeel=$3 gst_peel=$4 work=$5
for tool in gst-launch-1.0 ffmpeg; do
  command -v $tool >/dev/null || { echo "$tool is not installed" >&2; exit 1; }
done

rm -rf "$work"
mkdir -p "$work"
cd "$work"
unset DISPLAY WAYLAND_DISPLAY MLT_FREI0R_PLUGIN_PATH
# A registry of its own, so the wrapper scans this FREI0R_PATH afresh.
export HOME=$work FREI0R_PATH=$plugin_dir GST_REGISTRY=$work/registry.bin

status=0
fail() { echo "$*" >&2; status=1; }

# Two pictures and their clips.
"$peel_check" pictures 64 48 a.png b.png
for c in a b; do
  ffmpeg -v error -y -loop 1 -i $c.png -frames:v 9 -r 25 -c:v png -pix_fmt rgb24 $c.mkv
done

rgb() { ffmpeg -v error -i "$1" -f rawvideo -pix_fmt rgb24 -; }
same() { # FRAME FIRST SECOND PROGRESS DIRECTION
  "$fourpeel" frame "$2" "$3" -p "$4" -d "$5" -y -o "expected-$(basename "$1")"
  cmp -s <(rgb "$1") <(rgb "expected-$(basename "$1")") ||
    fail "$1 is not fourpeel frame $2 $3 -p $4 -d $5"
}

# The documented gst-launch-1.0 pipeline: one progress for every frame.
mkdir launch
gst-launch-1.0 -q frei0r-mixer-fourpeel name=peel progress=0.375 ! videoconvert ! pngenc ! \
  multifilesink location=launch/%d.png \
  filesrc location=a.mkv ! decodebin ! videoconvert ! peel.sink_0 \
  filesrc location=b.mkv ! decodebin ! videoconvert ! peel.sink_1 2>launch.log ||
  { cat launch.log >&2; exit 1; }
[ "$(ls launch | wc -l)" = 9 ] || fail "gst-launch-1.0 wrote $(ls launch | wc -l) frames, not 9"
same launch/4.png a.png b.png 0.375 forward

# gst_peel.py: progress 0 .. 1 over the 9 frames.
run() { # OUT [OPTIONS]
  local out=$1; shift
  /usr/bin/python3 "$gst_peel" a.mkv b.mkv -o "$out" -q "$@" 2>>peel.log || { cat peel.log >&2; exit 1; }
}
mkdir forward turned
run forward/%d.png
[ "$(ls forward | wc -l)" = 9 ] || fail "gst_peel.py wrote $(ls forward | wc -l) frames, not 9"
same forward/0.png a.png b.png 0 forward
same forward/3.png a.png b.png 0.375 forward
same forward/4.png a.png b.png 0.5 forward
same forward/8.png a.png b.png 1 forward
# reverse goes from SECOND to FIRST; backwards plays the peel backwards.
run turned/%d.png --reverse --backwards --duration 0.2
[ "$(ls turned | wc -l)" = 5 ] || fail "gst_peel.py --duration 0.2 wrote $(ls turned | wc -l) frames, not 5"
same turned/1.png b.png a.png 0.25 reverse
same turned/2.png b.png a.png 0.5 reverse

run peel.webm
frames=$(ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of csv=p=0 peel.webm)
[ "$frames" = 9 ] || fail "peel.webm holds $frames frames, not 9"
if grep -q WARNING peel.log; then
  cat peel.log >&2
  fail "GStreamer warned"
fi
[ $status -eq 0 ] && echo "GStreamer pipelines: every frame checked is fourpeel frame's"
exit $status
