#!/usr/bin/env bash
# melt_transition.sh PLUGIN_DIR PEEL_CHECK WORK_DIR LAYOUT WIDTH HEIGHT REVERSE BACKWARDS [PROPERTY=VALUE...]
#
# Renders a two-clip transition with MLT's melt and the freshly built
# plug-in, and checks every frame written against the renderer. Further
# arguments are set on the transition (threads=1, as the Kdenlive
# description pins it).
#
# LAYOUT "tracks": the two clips on two tracks of a multitrack, 33 frames
#   each, and the transition over all of them between a_track 0 and b_track 1.
# LAYOUT "mix": the two clips of 50 frames in one playlist, joined by melt's
#   -mix over 33 frames with frei0r.fourpeel as the mixer, as the README
#   shows; 17 frames of the first clip, the 33 of the peel, 17 of the second.
#
# Either way the transition lasts 33 frames with progress keyframed
# "0=0;-1=1" (the Kdenlive default), so its frame k has progress k/32, exact
# in binary and the same double in melt and in peel_check. The chain keeps
# RGB intact: the PNGs are read by the gdk-pixbuf producer into RGBA, the
# profile has the pictures' size and square pixels (no scaler runs), the
# frei0r transition works in RGBA, and the avformat consumer writes RGB24
# PNGs (its RGBA to RGB24 step only drops alpha). So the comparison is
# exact. (MLT itself renders nothing but white for pictures smaller than 6
# pixels in either direction, so the sizes here stay above that; smaller
# frames are covered by the plug-in's own tests.)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
plugin_dir=$1 peel_check=$2 work=$3 layout=$4 width=$5 height=$6 reverse=$7 backwards=$8
shift 8
peel=33 last=32

command -v melt >/dev/null || { echo "melt is not installed (Debian package: melt)" >&2; exit 1; }

rm -rf "$work"
mkdir -p "$work/out"
cd "$work"

# Headless: no display, no sound card, no user configuration; MLT finds only
# the plug-in under test among the frei0r plug-ins.
unset DISPLAY WAYLAND_DISPLAY MLT_FREI0R_PLUGIN_PATH
export HOME=$work SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy
export FREI0R_PATH=$plugin_dir

"$peel_check" pictures "$width" "$height" first.png second.png

cat > profile <<PROFILE
description=fourpeel test ${width}x${height}
frame_rate_num=25
frame_rate_den=1
width=$width
height=$height
progressive=1
sample_aspect_num=1
sample_aspect_den=1
display_aspect_num=$width
display_aspect_den=$height
colorspace=709
PROFILE

props=(progress="0=0;-1=1" reverse="$reverse" backwards="$backwards" "$@")
case $layout in
  tracks)
    before=0 after=0
    clips=(pixbuf:first.png in=0 out=$last -track pixbuf:second.png in=0 out=$last
      -transition frei0r.fourpeel in=0 out=$last a_track=0 b_track=1 "${props[@]}")
    ;;
  mix)
    before=17 after=17
    clips=(pixbuf:first.png out=$((before + last)) pixbuf:second.png out=$((after + last))
      -mix $peel -mixer frei0r.fourpeel "${props[@]}")
    ;;
  *) echo "unknown layout $layout" >&2; exit 2 ;;
esac
frames=$((before + peel + after))

# melt_run.py repeats a run that a busy machine leaves empty or stalled.
python3 "$here/../melt_run.py" out --log melt.log -- -silent -profile profile "${clips[@]}" \
  -consumer avformat:out/frame%03d.png vcodec=png pix_fmt=rgb24 real_time=-1

status=0
for ((i = 0; i < frames; i++)); do
  file=$(printf 'out/frame%03d.png' $((i + 1))) # the image muxer counts from 1
  [ -f "$file" ] || { cat melt.log >&2; echo "melt wrote no $file" >&2; exit 1; }
  k=$((i - before))
  ((k < 0)) && k=0
  ((k > last)) && k=$last
  progress=$(awk -v k=$k -v n=$last 'BEGIN { printf "%.17g", k / n }')
  # reverse: the transition goes from the B clip (second.png) to the A clip.
  if ((reverse)); then from=second.png to=first.png; else from=first.png to=second.png; fi
  "$peel_check" compare "$from" "$to" "$file" "$progress" "$backwards" || status=1
done
if [ -f "$(printf 'out/frame%03d.png' $((frames + 1)))" ]; then
  echo "melt wrote more than $frames frames" >&2
  status=1
fi
exit $status
