#!/usr/bin/env python3
"""A spliced slideshow (its clips' packets copied outside their peels)
against the full show (`fourpeel slideshow --reencode`): three pictures and
two long clips between them, wall time and output size, interleaved runs
with the order changing, the least of the runs and the ratio. The clips are
x264 (--preset, crf 20, a key frame every second, BT.709) with AAC at 25 fps,
the show's default rate, and the pictures the clips' size, so that the show
is spliced without a --size.
"""
import argparse
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench_join import measure  # noqa: E402

TAGS = ["-colorspace", "bt709", "-color_primaries", "bt709", "-color_trc", "bt709", "-color_range", "tv"]


def ffmpeg(args, out):
    if os.path.exists(out):
        return
    subprocess.run(["ffmpeg", "-hide_banner", "-v", "error", "-y"] + args + [out + ".part" + os.path.splitext(out)[1]],
                   check=True)
    os.rename(out + ".part" + os.path.splitext(out)[1], out)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--fourpeel", required=True)
    ap.add_argument("--size", default="1280x720")
    ap.add_argument("--seconds", type=float, default=60)
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--preset", default="medium")
    ap.add_argument("--work", default=tempfile.gettempdir())
    args = ap.parse_args()
    os.makedirs(args.work, exist_ok=True)
    tag = f"{args.size}-{args.seconds:g}s"
    items = []
    for k in range(3):
        pic = os.path.join(args.work, f"show-picture-{k}-{args.size}.png")
        ffmpeg(["-f", "lavfi", "-i", f"mandelbrot=s={args.size}:start_scale={1 + k}", "-frames:v", "1"], pic)
        items.append(pic)
        if k == 2:
            break
        clip = os.path.join(args.work, f"show-clip-{k}-{tag}.mp4")
        src = f"testsrc2=s={args.size}:r=25:d={args.seconds},hue=h={90 * k},noise=alls=3:allf=t,format=yuv420p"
        ffmpeg(["-f", "lavfi", "-i", src, "-f", "lavfi", "-i", f"sine=f={440 + 100 * k}:d={args.seconds}:r=48000",
                "-c:v", "libx264", "-preset", args.preset, "-crf", "20", "-g", "25"] + TAGS +
               ["-c:a", "aac", "-b:a", "192k", "-shortest"], clip)
        items.append(clip)
    out = os.path.join(args.work, "show-out.mp4")
    commands = {
        "spliced": [args.fourpeel, "slideshow"] + items + ["-q", "-y", "-o", out],
        "--reencode": [args.fourpeel, "slideshow"] + items + ["--reencode", "-q", "-y", "-o", out],
    }
    plan = subprocess.run(commands["spliced"][:-4] + ["--dry-run"], capture_output=True, text=True, check=True).stdout
    print(next(line for line in plan.splitlines() if line.startswith("splice:")), flush=True)
    times = {name: [] for name in commands}
    sizes = {}
    names = list(commands)
    for r in range(args.runs):
        for name in names[r % len(names):] + names[:r % len(names)]:
            wall, _, _ = measure(commands[name])
            times[name].append(wall)
            sizes[name] = os.path.getsize(out) / 1e6
            print(f"  round {r + 1}: {name} {wall:.2f} s", flush=True)
    for name in names:
        print(f"{name}: {min(times[name]):.2f} s (" + ", ".join(f"{t:.2f}" for t in times[name]) +
              f"), {sizes[name]:.1f} MB")
    print(f"spliced / --reencode: {min(times['spliced']) / min(times['--reencode']):.3f}")


if __name__ == "__main__":
    main()
