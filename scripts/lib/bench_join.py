#!/usr/bin/env python3
"""`fourpeel join` against ffmpeg's own xfade + acrossfade join of the same
two clips at the same encoder settings: wall time and peak memory of the
whole process tree, interleaved runs, the ratio of the medians.

Peak memory is the largest sum, over the command and every process it
started, of the proportional set size (Pss in /proc/PID/smaps_rollup: pages
shared between processes, such as ffmpeg's libraries, are divided among
them, so the sum is what the tree really holds), sampled every 10 ms. A
single process's maximum resident size (what /usr/bin/time -v reports) is
printed beside it: for ffmpeg alone the two agree; for fourpeel, which runs
three ffmpeg children at once, only the sum tells the tree's peak.
"""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

ENCODE = ["-c:v", "libx264", "-preset", "veryfast", "-crf", "18", "-pix_fmt", "yuv420p",
          "-colorspace", "bt709", "-color_primaries", "bt709", "-color_trc", "bt709", "-color_range", "tv",
          "-c:a", "aac", "-b:a", "192k", "-movflags", "+faststart"]


def make_clip(path, size, seconds, hue):
    """A clip with detail and motion everywhere (so that decoding and encoding
    cost what they cost on footage), tagged BT.709, with a tone."""
    if os.path.exists(path):
        return
    src = (f"testsrc2=s={size}:r=25:d={seconds},hue=h={hue},noise=alls=10:allf=t,"
           f"format=yuv420p")
    subprocess.run(["ffmpeg", "-hide_banner", "-v", "error", "-y", "-f", "lavfi", "-i", src, "-f", "lavfi", "-i",
                    f"sine=f={440 + hue}:d={seconds}", "-c:v", "libx264", "-preset", "fast", "-crf", "20",
                    "-g", "50", "-colorspace", "bt709", "-color_primaries", "bt709", "-color_trc", "bt709",
                    "-c:a", "aac", "-shortest", path + ".part.mp4"], check=True)
    os.rename(path + ".part.mp4", path)


def tree(pid):
    """The process and all its descendants."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                ppid = int(f.read().rsplit(")", 1)[1].split()[1])
        except (OSError, IndexError, ValueError):
            continue
        children.setdefault(ppid, []).append(int(entry))
    found, todo = [], [pid]
    while todo:
        p = todo.pop()
        found.append(p)
        todo.extend(children.get(p, []))
    return found


def pss_kib(pid):
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def rss_kib(pid):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def measure(argv):
    """Wall seconds, peak summed Pss (MiB), largest single-process peak RSS (MiB)."""
    start = time.monotonic()
    proc = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    peak_sum, peak_one = 0, 0
    while proc.poll() is None:
        pids = tree(proc.pid)
        peak_sum = max(peak_sum, sum(pss_kib(p) for p in pids))
        peak_one = max([peak_one] + [rss_kib(p) for p in pids])
        time.sleep(0.01)
    wall = time.monotonic() - start
    err = proc.stderr.read().decode(errors="replace")
    if proc.returncode != 0:
        sys.exit(f"bench-join: {' '.join(argv[:2])} failed: {err.strip()}")
    return wall, peak_sum / 1024, peak_one / 1024


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--fourpeel", required=True)
    ap.add_argument("--size", default="1920x1080")
    ap.add_argument("--seconds", type=float, default=10)
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--work", default=tempfile.gettempdir())
    args = ap.parse_args()

    os.makedirs(args.work, exist_ok=True)
    tag = f"{args.size}-{args.seconds:g}s"
    a = os.path.join(args.work, f"bench-a-{tag}.mp4")
    b = os.path.join(args.work, f"bench-b-{tag}.mp4")
    print(f"== making two {args.seconds:g} s clips at {args.size} (once; kept in {args.work})", flush=True)
    make_clip(a, args.size, args.seconds, 0)
    make_clip(b, args.size, args.seconds, 120)

    overlap = 1
    offset = args.seconds - overlap
    out_fourpeel = os.path.join(args.work, f"bench-out-fourpeel-{tag}.mp4")
    out_ffmpeg = os.path.join(args.work, f"bench-out-xfade-{tag}.mp4")
    commands = {
        # The full join, every frame encoded as xfade encodes them (these
        # clips could be spliced; scripts/bench-splice times that).
        "fourpeel join": [args.fourpeel, "join", a, b, "--duration", str(overlap), "--reencode", "-q", "-y", "-o",
                          out_fourpeel],
        "ffmpeg xfade": ["ffmpeg", "-hide_banner", "-nostdin", "-v", "error", "-y", "-i", a, "-i", b,
                         "-filter_complex",
                         f"[0:v][1:v]xfade=transition=fade:duration={overlap}:offset={offset}[v];"
                         f"[0:a][1:a]acrossfade=d={overlap}:c1=tri:c2=tri[a]",
                         "-map", "[v]", "-map", "[a]"] + ENCODE + [out_ffmpeg],
    }
    results = {name: [] for name in commands}
    for run in range(args.runs):
        # Interleaved, the order alternating, so that a busy moment of the
        # machine falls on both.
        names = list(commands) if run % 2 == 0 else list(reversed(commands))
        for name in names:
            wall, pss, one = measure(commands[name])
            results[name].append((wall, pss, one))
            print(f"  run {run + 1} {name:14s} {wall:7.2f} s  peak {pss:7.0f} MiB (tree, Pss)"
                  f"  {one:7.0f} MiB (largest process, RSS)", flush=True)

    med = {n: statistics.median(w for w, _, _ in r) for n, r in results.items()}
    peak = {n: max(p for _, p, _ in r) for n, r in results.items()}
    print(f"== {args.size}, {args.seconds:g} s clips, {overlap} s overlap, {args.runs} runs each")
    for n in commands:
        walls = ", ".join(f"{w:.2f}" for w, _, _ in results[n])
        print(f"  {n:14s} median {med[n]:6.2f} s ({walls})  peak memory {peak[n]:6.0f} MiB")
    print(f"  time ratio fourpeel / xfade: {med['fourpeel join'] / med['ffmpeg xfade']:.2f}")
    print(f"  memory ratio fourpeel / xfade: {peak['fourpeel join'] / peak['ffmpeg xfade']:.2f}")


if __name__ == "__main__":
    main()
