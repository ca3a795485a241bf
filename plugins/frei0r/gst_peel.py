#!/usr/bin/python3
"""gst_peel.py: the four-piece peel between two video files in a GStreamer pipeline.

usage: gst_peel.py FIRST SECOND -o OUT [--duration SECONDS] [--reverse] [--backwards]

Plays FIRST and SECOND side by side from their starts through the frei0r
plug-in (GStreamer's frei0r-mixer-fourpeel element, from gst-plugins-bad) and
writes the peel: progress runs from 0 on the first frame to 1 on the last
one, driven over time by a GstController interpolation on the element's
`progress` property. SECOND is scaled to FIRST's size and both are played at
FIRST's frame rate. The result lasts --duration seconds (default: as long as
the shorter clip). Video only.

OUT picks the output: a name with a printf pattern such as frames/%04d.png
writes numbered PNGs; .webm and .mkv write VP8 (gstreamer1.0-plugins-good);
.mp4 writes H.264 when x264enc (gstreamer1.0-plugins-ugly) is installed.

The plug-in must be where the frei0r wrapper looks: FREI0R_PATH, or one of
the folders MLT also searches (~/.frei0r-1/lib, /usr/local/lib/frei0r-1).

Needs Debian's python3-gi, gir1.2-gstreamer-1.0, gir1.2-gst-plugins-base-1.0,
gstreamer1.0-plugins-base, -good and -bad.
"""
import argparse
import os
import sys

import gi

gi.require_version("Gst", "1.0")
gi.require_version("GstController", "1.0")
gi.require_version("GstPbutils", "1.0")
from gi.repository import Gst, GstController, GstPbutils  # noqa: E402

ELEMENT = "frei0r-mixer-fourpeel"


class Failure(Exception):
    pass


def probe(path):
    """Size, frame rate (numerator, denominator) and duration in ns of a file's first video stream."""
    if not os.path.isfile(path):
        raise Failure(f"{path}: no such file")
    try:
        info = GstPbutils.Discoverer.new(30 * Gst.SECOND).discover_uri(Gst.filename_to_uri(path))
    except gi.repository.GLib.Error as e:
        raise Failure(f"{path}: {e.message}")
    videos = info.get_video_streams()
    if not videos:
        raise Failure(f"{path}: no video stream")
    v = videos[0]
    if v.is_image() or not info.get_duration():
        raise Failure(f"{path}: a still picture; give a video clip (or use `fourpeel render` for pictures)")
    num, den = v.get_framerate_num(), v.get_framerate_denom()
    if num <= 0 or den <= 0:
        num, den = 25, 1  # no rate in the container: 25 frames a second
    return v.get_width(), v.get_height(), (num, den), info.get_duration()


def encoder(out, target):
    """The tail of the pipeline after the mixer, for the output name; it
    writes to target (out itself for numbered PNGs)."""
    ext = os.path.splitext(out)[1].lower()
    loc = target.replace("\\", "\\\\").replace('"', '\\"')
    if "%" in os.path.basename(out):
        if ext != ".png":
            raise Failure(f"{out}: a numbered output must end in .png")
        return f'pngenc ! multifilesink location="{loc}"'
    tails = {
        ".webm": ("vp8enc", f'vp8enc deadline=1 ! webmmux ! filesink location="{loc}"'),
        ".mkv": ("vp8enc", f'vp8enc deadline=1 ! matroskamux ! filesink location="{loc}"'),
        ".mp4": ("x264enc", f'x264enc ! video/x-h264,profile=high ! mp4mux ! filesink location="{loc}"'),
    }
    if ext not in tails:
        raise Failure(f"{out}: unknown output type (use .webm, .mkv, .mp4 or a numbered .png pattern)")
    factory, tail = tails[ext]
    if Gst.ElementFactory.find(factory) is None:
        raise Failure(f"{out}: GStreamer has no {factory} element (Debian: "
                      + ("gstreamer1.0-plugins-ugly" if factory == "x264enc" else "gstreamer1.0-plugins-good") + ")")
    return tail


def fix_stream_events(mixer, frames):
    """The frei0r mixer (as of GStreamer 1.22) sends caps and buffers but no
    stream-start or segment event. Sinks that only write files do not mind;
    encoders and muxers then warn and write broken timestamps (a WebM that
    does not play). So the first stream-start arriving on either sink pad is
    repeated on the source pad, and a segment follows the caps. The stream
    also ends here, with an end-of-stream event after `frames` frames."""
    src = mixer.get_static_pad("src")
    state = {"started": False, "segment": False, "frames": 0, "ending": False}

    def on_sink(pad, info):
        if info.get_event().type == Gst.EventType.STREAM_START and not state["started"]:
            state["started"] = True
            src.push_event(Gst.Event.new_stream_start("fourpeel"))
        return Gst.PadProbeReturn.OK

    def on_src(pad, info):
        if info.type & Gst.PadProbeType.BUFFER:
            state["frames"] += 1
            if state["frames"] <= frames:
                return Gst.PadProbeReturn.OK
            if state["frames"] == frames + 1:
                state["ending"] = True  # ours passes this probe too
                pad.push_event(Gst.Event.new_eos())
                state["ending"] = False
            return Gst.PadProbeReturn.DROP
        event = info.get_event()
        if event.type == Gst.EventType.SEGMENT:
            state["segment"] = True
        elif event.type == Gst.EventType.EOS and state["frames"] > frames and not state["ending"]:
            return Gst.PadProbeReturn.DROP  # the mixer's own, after ours
        elif event.type == Gst.EventType.CAPS and not state["segment"]:
            state["segment"] = True
            pad.push_event(Gst.Event.new_caps(event.parse_caps()))
            segment = Gst.Segment()
            segment.init(Gst.Format.TIME)
            pad.push_event(Gst.Event.new_segment(segment))
            return Gst.PadProbeReturn.DROP
        return Gst.PadProbeReturn.OK

    for name in ("sink_0", "sink_1"):
        mixer.get_static_pad(name).add_probe(Gst.PadProbeType.EVENT_DOWNSTREAM, on_sink)
    src.add_probe(Gst.PadProbeType.EVENT_DOWNSTREAM | Gst.PadProbeType.BUFFER, on_src)


def run(args):
    Gst.init(None)
    if Gst.ElementFactory.find(ELEMENT) is None:
        raise Failure(f"GStreamer has no {ELEMENT} element: install gstreamer1.0-plugins-bad and put "
                      "fourpeel.so where FREI0R_PATH or ~/.frei0r-1/lib points")
    # A file is written under a temporary name and renamed when complete,
    # so that a failed run leaves nothing half-written behind.
    numbered = "%" in os.path.basename(args.output)
    folder = os.path.dirname(os.path.abspath(args.output))
    if not os.path.isdir(folder):
        raise Failure(f"{args.output}: no folder {folder}")
    target = args.output if numbered else os.path.join(folder, f".{os.path.basename(args.output)}.{os.getpid()}.part")
    tail = encoder(args.output, target)
    width, height, (num, den), length1 = probe(args.first)
    _, _, _, length2 = probe(args.second)
    longest = min(length1, length2)
    duration = int(args.duration * Gst.SECOND) if args.duration is not None else longest
    frames = duration * num // (den * Gst.SECOND)
    if frames < 2:
        raise Failure(f"the peel needs at least two frames; {duration / Gst.SECOND:g} s at {num}/{den} fps has {frames}")
    if duration > longest:
        raise Failure(f"--duration {args.duration:g} is longer than the shorter clip ({longest / Gst.SECOND:g} s)")

    caps = f"video/x-raw,format=RGBA,width={width},height={height},framerate={num}/{den},pixel-aspect-ratio=1/1"
    branch = "filesrc location=\"{}\" ! decodebin ! videoconvert ! videoscale add-borders=false ! videorate ! " + caps
    description = (f"{ELEMENT} name=peel reverse={str(args.reverse).lower()} "
                   f"backwards={str(args.backwards).lower()} ! videoconvert ! {tail} "
                   + branch.format(args.first.replace('"', '\\"')) + " ! peel.sink_0 "
                   + branch.format(args.second.replace('"', '\\"')) + " ! peel.sink_1")
    pipeline = Gst.parse_launch(description)
    peel = pipeline.get_by_name("peel")
    fix_stream_events(peel, frames)

    # progress 0 at the first frame's time, 1 at the last frame's.
    last = Gst.util_uint64_scale(frames - 1, den * Gst.SECOND, num)
    control = GstController.InterpolationControlSource()
    control.set_property("mode", GstController.InterpolationMode.LINEAR)
    control.set(0, 0.0)
    control.set(last, 1.0)
    peel.add_control_binding(GstController.DirectControlBinding.new_absolute(peel, "progress", control))

    pipeline.set_state(Gst.State.PLAYING)
    message = pipeline.get_bus().timed_pop_filtered(Gst.CLOCK_TIME_NONE, Gst.MessageType.EOS | Gst.MessageType.ERROR)
    failed = message.type == Gst.MessageType.ERROR
    text = message.parse_error()[0].message if failed else ""
    pipeline.set_state(Gst.State.NULL)
    if failed:
        if numbered:
            for k in range(frames + 1):
                try:
                    os.remove(args.output % k)
                except (OSError, TypeError):
                    pass
        elif os.path.exists(target):
            os.remove(target)
        raise Failure(text)
    if not numbered:
        os.replace(target, args.output)
    if not args.quiet:
        print(f"{args.output}: {frames} frames, {width}x{height} at {num}/{den} fps")


def main(argv=None):
    parser = argparse.ArgumentParser(prog="gst_peel.py", description="The four-piece peel between two video files, "
                                     "rendered by GStreamer's frei0r-mixer-fourpeel with progress driven over time.")
    parser.add_argument("first", metavar="FIRST", help="the clip the peel starts from")
    parser.add_argument("second", metavar="SECOND", help="the clip it ends on (scaled to FIRST's size)")
    parser.add_argument("-o", "--output", required=True, metavar="OUT",
                        help="a .webm, .mkv or .mp4 file, or a numbered PNG pattern such as frames/%%04d.png")
    parser.add_argument("--duration", type=float, metavar="SECONDS",
                        help="length of the peel (default: the shorter clip's length)")
    parser.add_argument("--reverse", action="store_true", help="go from SECOND to FIRST (the plug-in's reverse)")
    parser.add_argument("--backwards", action="store_true",
                        help="play the peel backwards: the clip it ends on curls in over the other")
    parser.add_argument("-q", "--quiet", action="store_true", help="no summary line")
    args = parser.parse_args(argv)
    if args.duration is not None and not args.duration > 0:
        parser.error("--duration must be a positive number of seconds")
    try:
        run(args)
    except Failure as e:
        print(f"gst_peel.py: {e}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
