#!/usr/bin/env bash
# kdenlive_mixes.sh PLUGIN_DIR PEEL_CHECK WORK_DIR
#
# Two same-track mixes with the peel, in a project laid out as Kdenlive 22.12
# writes it, rendered by melt: every frame must be the one the renderer
# draws, so each mix goes from its earlier clip to its later one and neither
# end has a hard cut.
#
# Kdenlive keeps each timeline track as a tractor of two playlists (its
# sub-tracks) and puts a same-track mix there as a transition between them,
# a_track 0 and b_track 1 whichever sub-track holds the earlier clip. Clips
# alternate between the sub-tracks, so the first mix has its earlier clip on
# sub-track 0 (saved with reverse=0) and the second has it on sub-track 1
# (saved with reverse=1: "go from b to a").
#
#   frames   0..66  A            sub-track 0: A 0..99, C 134..233
#           67..99  mix A -> B   sub-track 1: B 67..166
#          100..133 B
#          134..166 mix B -> C
#          167..233 C
#
# Each mix lasts 33 frames with progress "0=0;-1=1", so its frame k has the
# progress k/32, exact in binary. The pictures are PNG stills of the
# profile's size, read by the pixbuf producer, so no scaler runs and the
# comparison is exact (see melt_transition.sh). Without a display melt
# leaves out the qtblend composite Kdenlive puts between the black
# background and the track (MLT's Qt module needs X11), so the frames are
# the track's own.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
plugin_dir=$1 peel_check=$2 work=$3

command -v melt >/dev/null || { echo "melt is not installed (Debian package: melt)" >&2; exit 1; }

rm -rf "$work"
mkdir -p "$work/out"
cd "$work"
unset DISPLAY WAYLAND_DISPLAY MLT_FREI0R_PLUGIN_PATH
export HOME=$work SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy
export FREI0R_PATH=$plugin_dir

width=64 height=48
"$peel_check" pictures $width $height a.png b.png c.png

# One still as Kdenlive writes an image clip cut to 100 frames (in/out in
# frames; Kdenlive writes clock times, which MLT reads alike).
clip() { # ID FILE
  cat <<CLIP
 <producer id="$1" in="0" out="99">
  <property name="length">100</property>
  <property name="eof">pause</property>
  <property name="resource">$2</property>
  <property name="ttl">25</property>
  <property name="aspect_ratio">1</property>
  <property name="mlt_service">pixbuf</property>
  <property name="kdenlive:duration">100</property>
  <property name="kdenlive:clipname">$2</property>
  <property name="kdenlive:id">${1#producer}</property>
 </producer>
CLIP
}
mix() { # ID IN OUT REVERSE
  cat <<MIX
  <transition id="$1" in="$2" out="$3">
   <property name="a_track">0</property>
   <property name="b_track">1</property>
   <property name="mlt_service">frei0r.fourpeel</property>
   <property name="kdenlive_id">frei0r.fourpeel</property>
   <property name="progress">0=0;-1=1</property>
   <property name="reverse">$4</property>
   <property name="backwards">0</property>
   <property name="threads">1</property>
   <property name="kdenlive:mixcut">16</property>
  </transition>
MIX
}

{
  cat <<HEAD
<?xml version='1.0' encoding='utf-8'?>
<mlt LC_NUMERIC="C" producer="main_bin" version="7.12.0" root="$work">
 <profile frame_rate_num="25" frame_rate_den="1" width="$width" height="$height" progressive="1"
  sample_aspect_num="1" sample_aspect_den="1" display_aspect_num="$width" display_aspect_den="$height"
  colorspace="709" description="fourpeel mixes"/>
HEAD
  clip producer1 a.png
  clip producer2 b.png
  clip producer3 c.png
  cat <<BODY
 <playlist id="main_bin">
  <property name="kdenlive:docproperties.kdenliveversion">22.12.3</property>
  <property name="kdenlive:docproperties.version">1.04</property>
  <property name="xml_retain">1</property>
  <entry producer="producer1" in="0" out="99"/>
  <entry producer="producer2" in="0" out="99"/>
  <entry producer="producer3" in="0" out="99"/>
 </playlist>
 <producer id="black_track" in="0" out="233">
  <property name="length">2147483647</property>
  <property name="eof">continue</property>
  <property name="resource">black</property>
  <property name="aspect_ratio">1</property>
  <property name="mlt_service">color</property>
  <property name="mlt_image_format">rgba</property>
  <property name="set.test_audio">0</property>
 </producer>
 <playlist id="playlist0">
  <entry producer="producer1" in="0" out="99"><property name="kdenlive:id">1</property></entry>
  <blank length="34"/>
  <entry producer="producer3" in="0" out="99"><property name="kdenlive:id">3</property></entry>
 </playlist>
 <playlist id="playlist1">
  <blank length="67"/>
  <entry producer="producer2" in="0" out="99"><property name="kdenlive:id">2</property></entry>
 </playlist>
 <tractor id="tractor0" in="0" out="233">
  <property name="kdenlive:trackheight">74</property>
  <property name="kdenlive:timeline_active">1</property>
  <property name="kdenlive:collapsed">0</property>
  <track hide="audio" producer="playlist0"/>
  <track hide="audio" producer="playlist1"/>
BODY
  mix transition1 67 99 0
  mix transition2 134 166 1
  cat <<TAIL
 </tractor>
 <tractor id="tractor1" in="0" out="233">
  <track producer="black_track"/>
  <track producer="tractor0"/>
  <transition id="transition0">
   <property name="a_track">0</property>
   <property name="b_track">1</property>
   <property name="compositing">0</property>
   <property name="distort">0</property>
   <property name="rotate_center">0</property>
   <property name="mlt_service">qtblend</property>
   <property name="always_active">1</property>
   <property name="internal_added">237</property>
  </transition>
 </tractor>
</mlt>
TAIL
} >project.kdenlive

# melt_run.py repeats a run that a busy machine leaves empty or stalled.
python3 "$here/../melt_run.py" out --log melt.log -- -silent project.kdenlive \
  -consumer avformat:out/frame%03d.png vcodec=png pix_fmt=rgb24 real_time=-1

# The expected picture of a frame: FROM TO PROGRESS (a still is its own
# peel at progress 0).
expect() {
  local f=$1
  if ((f < 67)); then echo a.png a.png 0
  elif ((f <= 99)); then echo a.png b.png "$(awk -v k=$((f - 67)) 'BEGIN { printf "%.17g", k / 32 }')"
  elif ((f < 134)); then echo b.png b.png 0
  elif ((f <= 166)); then echo b.png c.png "$(awk -v k=$((f - 134)) 'BEGIN { printf "%.17g", k / 32 }')"
  else echo c.png c.png 0
  fi
}
status=0
for ((i = 0; i < 234; i++)); do
  file=$(printf 'out/frame%03d.png' $((i + 1)))
  [ -f "$file" ] || { cat melt.log >&2; echo "melt wrote no $file" >&2; exit 1; }
  read -r from to progress < <(expect $i)
  "$peel_check" compare "$from" "$to" "$file" "$progress" 0 >>compare.log || { status=1; tail -1 compare.log >&2; }
done
[ $status -eq 0 ] && echo "both mixes go from the earlier clip to the later one, 234 frames exact"
exit $status
