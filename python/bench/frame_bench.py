#!/usr/bin/env python3
"""The cost of fourpeel.frame at 1920 x 1080 beside the renderer's own.

    PYTHONPATH=build/release/python python3 python/bench/frame_bench.py

For 3- and 4-byte pictures it renders the 101 frames at progress 0, 0.01,
... 1 (forward) three ways, interleaved at random and repeated:

  renderer   fourpeelRender called through ctypes with the pointers ready
             (no checks, no allocation): the native renderer's time plus
             one foreign call, about a microsecond
  frame out  fourpeel.frame(first, second, p, out=out): the checks and the
             row-step choice on every call
  frame      fourpeel.frame(first, second, p): also allocates the result

and prints the least mean time per frame of each, with its ratio to the
renderer's. With --views it times fourpeel.frame(..., out=out) instead on
views of the same pictures (channels reversed, columns reversed, both,
Fortran order), the three arrays alike, against packed ones. The machine's other work shows up as noise: compare the ratios
of one run, not times across runs.
"""

import argparse
import random
import time

import numpy as np

import fourpeel
from fourpeel import _native

WIDTH, HEIGHT = 1920, 1080
PROGRESS = [k / 100 for k in range(101)]


def cases(channels):
    rng = np.random.default_rng(channels)
    first = rng.integers(0, 256, (HEIGHT, WIDTH, channels), dtype=np.uint8)
    second = rng.integers(0, 256, (HEIGHT, WIDTH, channels), dtype=np.uint8)
    out = np.zeros_like(first)
    lib = _native.library()
    pointers = [a.__array_interface__["data"][0] for a in (first, second, out)]
    layout = {3: 1, 4: 2}[channels]
    progress = [float(np.float32(p)) for p in PROGRESS]

    def renderer():
        for p in progress:
            lib.render(*pointers, WIDTH, HEIGHT, WIDTH * channels, layout, p, 0x40000)

    def frame_out():
        for p in PROGRESS:
            fourpeel.frame(first, second, p, out=out)

    def frame_new():
        for p in PROGRESS:
            fourpeel.frame(first, second, p)

    return {"renderer": renderer, "frame out": frame_out, "frame": frame_new}


VIEWS = {
    "packed": lambda p: p,
    "a[..., ::-1]": lambda p: p[..., ::-1],
    "a[:, ::-1]": lambda p: p[:, ::-1],
    "a[::-1, ::-1, ::-1]": lambda p: p[::-1, ::-1, ::-1],
    "Fortran order": np.asfortranarray,
}


def view_cases(channels):
    rng = np.random.default_rng(channels)
    first = rng.integers(0, 256, (HEIGHT, WIDTH, channels), dtype=np.uint8)
    second = rng.integers(0, 256, (HEIGHT, WIDTH, channels), dtype=np.uint8)
    runs = {}
    for name, make in VIEWS.items():
        a, b, out = make(first), make(second), make(np.zeros_like(first))

        def run(a=a, b=b, out=out):
            for p in PROGRESS:
                fourpeel.frame(a, b, p, out=out)

        runs[name] = run
    return runs


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--rounds", type=int, default=5, help="repetitions of every case (default 5)")
    parser.add_argument("--views", action="store_true", help="time views against packed pictures")
    args = parser.parse_args()
    if args.views:
        runs = {(c, name): run for c in (3, 4) for name, run in view_cases(c).items()}
        best = {key: float("inf") for key in runs}
        order = [key for key in runs for _ in range(args.rounds)]
        random.Random(1).shuffle(order)
        for run in runs.values():
            run()
        for key in order:
            start = time.perf_counter()
            runs[key]()
            best[key] = min(best[key], (time.perf_counter() - start) / len(PROGRESS))
        print(f"{WIDTH}x{HEIGHT}, frame(..., out=out), mean of {len(PROGRESS)} frames, least of {args.rounds} "
              "interleaved runs")
        print("| view | 3 bytes | / packed | 4 bytes | / packed |")
        print("|---|---|---|---|---|")
        for name in VIEWS:
            t3, t4 = best[(3, name)], best[(4, name)]
            print(f"| {name} | {t3 * 1e3:.2f} ms | {t3 / best[(3, 'packed')]:.2f}x | {t4 * 1e3:.2f} ms | "
                  f"{t4 / best[(4, 'packed')]:.2f}x |")
        return
    runs = {(c, name): run for c in (3, 4) for name, run in cases(c).items()}
    best = {key: float("inf") for key in runs}
    order = [key for key in runs for _ in range(args.rounds)]
    random.Random(1).shuffle(order)
    for run in runs.values():  # warm up: pages touched, library loaded
        run()
    for key in order:
        start = time.perf_counter()
        runs[key]()
        best[key] = min(best[key], (time.perf_counter() - start) / len(PROGRESS))
    print(f"fourpeel {fourpeel.__version__}, {fourpeel.info().library}")
    print(f"{WIDTH}x{HEIGHT}, forward, mean of {len(PROGRESS)} frames, least of {args.rounds} interleaved runs")
    print(f"| bytes a pixel | renderer | frame out | frame out / renderer | frame | frame / renderer |")
    print("|---|---|---|---|---|---|")
    for c in (3, 4):
        r, o, n = best[(c, "renderer")], best[(c, "frame out")], best[(c, "frame")]
        print(f"| {c} | {r * 1e3:.2f} ms | {o * 1e3:.2f} ms | {o / r:.3f}x | {n * 1e3:.2f} ms | {n / r:.3f}x |")


if __name__ == "__main__":
    main()
