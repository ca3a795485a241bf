#!/usr/bin/env python3
"""The smart join (packets copied outside the spans around the peel) against
today's full re-encode (`fourpeel join --reencode`) and ffmpeg's own xfade +
acrossfade join of the same two clips, all three at the clips' own encoder
settings (x264 at --preset, crf 20, its default GOP of 250 frames; AAC
192k): wall time and output size, interleaved runs with the order
changing, the least of the runs and the ratios. With --a and --b, two given
clips (real ones) instead of made ones; xfade then encodes at --preset,
crf 20, at the clips' own size and rate. "plan" is the smart join's
--dry-run (reading the clips and planning the spans, no output): the part
of its time that is not the span's encoding or the copy.
"""
import argparse
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench_join import measure  # noqa: E402

def settings(preset):
    return ["-c:v", "libx264", "-preset", preset, "-crf", "20", "-pix_fmt", "yuv420p"]
TAGS = ["-colorspace", "bt709", "-color_primaries", "bt709", "-color_trc", "bt709", "-color_range", "tv"]


def make_clip(path, size, seconds, hue, preset):
    """Detail, motion and grain everywhere, as footage costs to encode."""
    if os.path.exists(path):
        return
    src = f"testsrc2=s={size}:r=30:d={seconds},hue=h={hue},noise=alls=3:allf=t,format=yuv420p"
    subprocess.run(["ffmpeg", "-hide_banner", "-v", "error", "-y", "-f", "lavfi", "-i", src, "-f", "lavfi", "-i",
                    f"sine=f={440 + hue}:d={seconds}:r=48000"] + settings(preset) + TAGS +
                   ["-c:a", "aac", "-b:a", "192k", "-shortest", path + ".part.mp4"], check=True)
    os.rename(path + ".part.mp4", path)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--fourpeel", required=True)
    ap.add_argument("--size", default="1920x1080")
    ap.add_argument("--seconds", type=float, default=60)
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--preset", default="medium")
    ap.add_argument("--work", default=tempfile.gettempdir())
    ap.add_argument("--a", help="a clip to join (with --b) instead of the made ones")
    ap.add_argument("--b")
    ap.add_argument("--only", help="the commands to time, of smart,plan,full,xfade (default: all)")
    args = ap.parse_args()

    os.makedirs(args.work, exist_ok=True)
    if args.a:
        a, b = os.path.abspath(args.a), os.path.abspath(args.b)
        tag = os.path.splitext(os.path.basename(a))[0] + "-" + os.path.splitext(os.path.basename(b))[0]
        probe = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                "stream=width,height:format=duration", "-of", "default=nw=1", a],
                               capture_output=True, text=True, check=True).stdout
        got = dict(line.split("=", 1) for line in probe.split())
        args.size, args.seconds = f"{got['width']}x{got['height']}", float(got["duration"])
    else:
        tag = f"{args.size}-{args.seconds:g}s-{args.preset}"
        a = os.path.join(args.work, f"splice-a-{tag}.mp4")
        b = os.path.join(args.work, f"splice-b-{tag}.mp4")
        print(f"== making two {args.seconds:g} s clips at {args.size} (once; kept in {args.work})", flush=True)
        make_clip(a, args.size, args.seconds, 0, args.preset)
        make_clip(b, args.size, args.seconds, 120, args.preset)

    overlap = 1
    out = {n: os.path.join(args.work, f"splice-out-{n}-{tag}.mp4") for n in ("smart", "full", "xfade")}
    plan = subprocess.run([args.fourpeel, "join", a, b, "--dry-run"], capture_output=True, text=True, check=True)
    print("\n".join(line for line in plan.stdout.splitlines() if "copied" in line or "re-encoded" in line))
    commands = {
        "plan": [args.fourpeel, "join", a, b, "--duration", str(overlap), "--dry-run"],
        "smart": [args.fourpeel, "join", a, b, "--duration", str(overlap), "-q", "-y", "-o", out["smart"]],
        "full": [args.fourpeel, "join", a, b, "--duration", str(overlap), "--reencode", "--preset", args.preset,
                 "--crf", "20", "-q", "-y", "-o", out["full"]],
        "xfade": ["ffmpeg", "-hide_banner", "-nostdin", "-v", "error", "-y", "-i", a, "-i", b, "-filter_complex",
                  f"[0:v][1:v]xfade=transition=fade:duration={overlap}:offset={args.seconds - overlap}[v];"
                  f"[0:a][1:a]acrossfade=d={overlap}:c1=tri:c2=tri[a]",
                  "-map", "[v]", "-map", "[a]"] + settings(args.preset) + TAGS +
                 ["-c:a", "aac", "-b:a", "192k", "-movflags", "+faststart", out["xfade"]],
    }
    if args.only:
        commands = {n: c for n, c in commands.items() if n in args.only.split(",")}
    walls = {n: [] for n in commands}
    for run in range(args.runs):
        names = list(commands)
        names = names[run % len(names):] + names[:run % len(names)]
        for name in names:
            wall, _, _ = measure(commands[name])
            walls[name].append(wall)
            print(f"  run {run + 1} {name:6s} {wall:8.2f} s", flush=True)
    least = {n: min(w) for n, w in walls.items()}
    size = {n: os.path.getsize(out[n]) / 1e6 if n in out else 0 for n in commands}
    what = f"{os.path.basename(a)} + {os.path.basename(b)}" if args.a else f"two {args.seconds:g} s clips"
    print(f"== {args.size}, {what}, x264 {args.preset}, {overlap} s overlap, "
          f"least of {args.runs} runs")
    for n in commands:
        runs = ", ".join(f"{w:.2f}" for w in walls[n])
        print(f"  {n:6s} {least[n]:8.2f} s ({runs})" + (f"  output {size[n]:8.1f} MB" if size[n] else ""))
    ratios = [(x, y) for x, y in (("smart", "xfade"), ("smart", "full"), ("full", "xfade"), ("plan", "smart"))
              if x in least and y in least]
    print("  " + "   ".join(f"{x} / {y}: {least[x] / least[y]:.3f}" for x, y in ratios))


if __name__ == "__main__":
    main()
