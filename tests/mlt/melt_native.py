#!/usr/bin/env python3
"""melt_native.py --stage DIR --fourpeel CLI --yuv-check TOOL --peel-check TOOL --work DIR CASE...

The native MLT transition "fourpeel" inside melt, with the consumers'
formats: each CASE renders a two-clip project and checks every frame.

A CASE is NAME:FORMAT:WIDTHxHEIGHT:LAYOUT[:PROPERTY=VALUE...]. FORMAT is the
image format the consumer asks MLT for: rgba, rgb (checked byte for byte
against `fourpeel frame`) or yuv422 (checked byte for byte against the
renderer's YUV door fed with the two clips' own YUV pictures, as MLT hands
them over: so every pixel the peel leaves uncovered is its clip's own).
LAYOUT is "tracks" (the two clips on two tracks, the transition over all
33 frames of them) or "mix-a" / "mix-b" (one clip on each of two
playlists overlapping for 33 frames, as Kdenlive lays out a same-track
mix, the earlier clip on the first or the second playlist, with
earlier_first=1: the frames go from the earlier clip to the later one
whatever reverse says). The transition's progress comes from its in and out
alone: frame k of 33 has progress k/32, exact in binary.

MLT_REPOSITORY and MLT_DATA point at DIR/lib and DIR/data, MLT's own
modules and data with the one under test.
"""
import argparse
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from melt_run import run_melt  # noqa: E402  (tests/melt_run.py)

PEEL = 33  # frames of the transition


def run(cmd, **kw):
    r = subprocess.run(cmd, capture_output=True, text=True, **kw)
    if r.returncode != 0:
        raise SystemExit(f"{' '.join(cmd)} failed:\n{r.stdout}{r.stderr}")
    return r


def project(path, w, h, layout, props, only=None):
    """A melt project: two stills, two playlists and the transition. With
    only="a"/"b", the one clip alone (what MLT hands the transition)."""
    lead = 17 if layout.startswith("mix") else 0
    length = lead + PEEL
    first, second = ("a", "b") if layout != "mix-b" else ("b", "a")
    # first starts at 0 on playlist 0 for mix-a; on playlist 1 for mix-b.
    if layout == "tracks":
        lists = [f'<entry producer="a" in="0" out="{PEEL - 1}"/>', f'<entry producer="b" in="0" out="{PEEL - 1}"/>']
    elif layout == "mix-a":
        lists = [f'<entry producer="a" in="0" out="{length - 1}"/>',
                 f'<blank length="{lead}"/><entry producer="b" in="0" out="{length - 1}"/>']
    else:
        lists = [f'<blank length="{lead}"/><entry producer="a" in="0" out="{length - 1}"/>',
                 f'<entry producer="b" in="0" out="{length - 1}"/>']
    extra = "".join(f'<property name="{k}">{v}</property>' for k, v in props)
    if only:
        body = (f'<playlist id="p0"><entry producer="{only}" in="0" out="0"/></playlist>'
                f'<tractor id="t"><track producer="p0"/></tractor>')
    else:
        body = (f'<playlist id="p0">{lists[0]}</playlist><playlist id="p1">{lists[1]}</playlist>'
                f'<tractor id="t"><track producer="p0"/><track producer="p1"/>'
                f'<transition id="peel" in="{lead}" out="{lead + PEEL - 1}">'
                f'<property name="mlt_service">fourpeel</property><property name="a_track">0</property>'
                f'<property name="b_track">1</property>{extra}</transition></tractor>')
    with open(path, "w") as f:
        f.write(f'''<?xml version="1.0"?>
<mlt>
 <profile width="{w}" height="{h}" frame_rate_num="25" frame_rate_den="1" progressive="1"
  sample_aspect_num="1" sample_aspect_den="1" display_aspect_num="{w}" display_aspect_den="{h}" colorspace="709"/>
 <producer id="a"><property name="resource">a.png</property><property name="mlt_service">pixbuf</property></producer>
 <producer id="b"><property name="resource">b.png</property><property name="mlt_service">pixbuf</property></producer>
 {body}
</mlt>
''')
    return lead


def render(melt_env, proj, fmt, w, h, out):
    """melt's frames in FORMAT: PNGs for RGB, one raw yuyv422 file for YUV."""
    if fmt == "yuv422":
        cons = [f"avformat:{out}", "f=rawvideo", "vcodec=rawvideo", "pix_fmt=yuyv422"]
    else:
        cons = [f"avformat:{out}/%03d.png", "vcodec=png", f"pix_fmt={'rgba' if fmt == 'rgba' else 'rgb24'}"]
    run_melt(["-silent", proj, "-consumer", *cons, "real_time=-1", f"mlt_image_format={fmt}"], out,
             env=melt_env, cwd=os.path.dirname(proj))


def check_case(args, env, case_text):
    name, fmt, size, layout, *rest = case_text.split(":")
    w, h = map(int, size.split("x"))
    props = [tuple(p.split("=", 1)) for p in rest]
    if layout.startswith("mix"):
        props.append(("earlier_first", "1"))
    d = dict(props)
    work = os.path.join(args.work, name)
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(os.path.join(work, "out"))
    run([args.peel_check, "pictures", str(w), str(h), os.path.join(work, "a.png"), os.path.join(work, "b.png")])
    proj = os.path.join(work, "peel.mlt")
    lead = project(proj, w, h, layout, props)
    # Which clip the frames go from: the earlier for a mix (whatever
    # reverse says), else A, or B with reverse=1.
    if layout == "mix-a":
        first, second = "a", "b"
    elif layout == "mix-b":
        first, second = "b", "a"
    else:
        first, second = ("b", "a") if d.get("reverse") == "1" else ("a", "b")
    backwards = d.get("backwards") == "1"
    corner = int(d.get("corner", "0"))
    frames = lead + PEEL + lead  # a mix: the earlier clip alone, the peel, the later clip alone

    def expected(i):
        if i < lead:
            return first, first, 0.0
        if i >= lead + PEEL:
            return second, second, 0.0
        return first, second, (i - lead) / (PEEL - 1)
    bad = []
    if fmt == "yuv422":
        pics = {}
        for clip in "ab":
            alone = os.path.join(work, f"{clip}.mlt")
            project(alone, w, h, layout, [], only=clip)
            render(env, alone, fmt, w, h, os.path.join(work, f"{clip}.yuyv"))
            pics[clip] = os.path.join(work, f"{clip}.yuyv")
        out = os.path.join(work, "out", "frames.yuyv")
        render(env, proj, fmt, w, h, out)
        data = open(out, "rb").read()
        fs = w * h * 2
        if len(data) != frames * fs:
            return [f"{name}: melt wrote {len(data)} bytes, expected {frames} frames of {fs}"]
        for i in range(frames):
            fp = os.path.join(work, "out", f"{i:03d}.yuyv")
            with open(fp, "wb") as f:
                f.write(data[i * fs:(i + 1) * fs])
            one, two, p = expected(i)
            r = subprocess.run([args.yuv_check, pics[one], pics[two], fp, str(w), str(h), repr(p), str(int(backwards)), str(corner)],
                               capture_output=True, text=True)
            if r.returncode != 0:
                bad.append(f"{name} frame {i}: {r.stdout.strip()}{r.stderr.strip()}")
    else:
        render(env, proj, fmt, w, h, os.path.join(work, "out"))
        start = ["top-left", "top-right", "bottom-left", "bottom-right"][corner]
        for i in range(frames):
            got = os.path.join(work, "out", f"{i + 1:03d}.png")
            exp_first, exp_second, p = expected(i)
            exp = os.path.join(work, "out", f"expected{i:03d}.png")
            run([args.fourpeel, "frame", os.path.join(work, f"{exp_first}.png"), os.path.join(work, f"{exp_second}.png"),
                 "-p", repr(p), "-d", "reverse" if backwards else "forward", "--start", start, "-o", exp, "-y", "-j", "1"])
            r = subprocess.run([args.peel_check, "same", exp, got], capture_output=True, text=True)
            if r.returncode != 0:
                bad.append(f"{name} frame {i}: {r.stdout.strip()}{r.stderr.strip()}")
    return bad


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    for opt in ("--stage", "--fourpeel", "--yuv-check", "--peel-check", "--work"):
        ap.add_argument(opt, required=True)
    ap.add_argument("cases", nargs="+")
    args = ap.parse_args()
    for k in ("stage", "fourpeel", "yuv_check", "peel_check", "work"):
        setattr(args, k, os.path.abspath(getattr(args, k)))
    if shutil.which("melt") is None:
        print("melt is not installed (Debian package: melt)", file=sys.stderr)
        return 1
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    env.update(MLT_REPOSITORY=os.path.join(args.stage, "lib"), MLT_DATA=os.path.join(args.stage, "data"),
               HOME=args.work, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy")
    os.makedirs(args.work, exist_ok=True)
    bad = []
    for case in args.cases:
        problems = check_case(args, env, case)
        bad += problems
        print(f"{case}: {'ok' if not problems else f'{len(problems)} frames differ'}")
    for line in bad[:20]:
        print(line, file=sys.stderr)
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
