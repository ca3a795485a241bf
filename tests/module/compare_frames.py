#!/usr/bin/env python3
"""Renders the frame table natively and through fourpeel.dll, and compares.

usage: compare_frames.py WORKDIR NATIVE_COMMAND... -- WINDOWS_COMMAND...

Each command runs in WORKDIR with an output file name appended and writes the frame table
(see frame_table.cpp). The two files must be identical; for every frame that
is not, the differing pixels are listed, with their position in the picture
and in the region, so that the fault can be traced to the pass that drew them.
"""
import os
import struct
import subprocess
import sys

HEADER = struct.Struct("<12I")
MAGIC = 0x52465046
NAMES = {0x40000: "forward", 0x80000: "reverse", 0xC0000: "both bits", 0x1: "no direction", 0: "no flags"}
MAX_LISTED = 8


def frames(path):
    with open(path, "rb") as f:
        data = f.read()
    pos = 0
    while pos < len(data):
        words = HEADER.unpack_from(data, pos)
        if words[0] != MAGIC:
            raise SystemExit(f"{path}: no frame header at byte {pos}")
        pos += HEADER.size
        size = words[11]
        yield words, data[pos:pos + size]
        pos += size


def describe(words):
    index, width, height, x, y, w, h, progress_bits, flags, result = words[1:11]
    progress = struct.unpack("<f", struct.pack("<I", progress_bits))[0]
    return (f"frame {index}: picture {width}x{height}, region ({x},{y}) {w}x{h}, "
            f"progress {progress!r}, flags 0x{flags:X} ({NAMES.get(flags, '?')}), result {result}")


def report(words, native, windows):
    width, x, y = words[2], words[4], words[5]
    stride = ((width * 3 + 3) // 4) * 4
    print("DIFFERS " + describe(words))
    diffs = [k for k in range(len(native)) if native[k] != windows[k]]
    pixels = sorted({(k // stride, (k % stride) // 3) for k in diffs})
    print(f"  {len(diffs)} bytes in {len(pixels)} pixels differ")
    for row, col in pixels[:MAX_LISTED]:
        off = row * stride + col * 3
        print(f"  picture row {row} column {col} (region row {row - y} column {col - x}): "
              f"native {native[off:off + 3].hex()} windows {windows[off:off + 3].hex()}")


def run(command, workdir, name):
    # A bare file name in the working directory: no Unix path reaches Wine.
    result = subprocess.run(command + [name], cwd=workdir)
    if result.returncode != 0:
        raise SystemExit(f"{' '.join(command)} failed with status {result.returncode}")


def main():
    args = sys.argv[1:]
    if len(args) < 4 or "--" not in args:
        raise SystemExit(__doc__)
    workdir = args[0]
    split = args.index("--")
    native_cmd, windows_cmd = args[1:split], args[split + 1:]
    os.makedirs(workdir, exist_ok=True)
    native_out = os.path.join(workdir, "frames-native.bin")
    windows_out = os.path.join(workdir, "frames-windows.bin")
    run(native_cmd, workdir, os.path.basename(native_out))
    run(windows_cmd, workdir, os.path.basename(windows_out))

    native_frames = list(frames(native_out))
    windows_frames = list(frames(windows_out))
    if len(native_frames) != len(windows_frames):
        raise SystemExit(f"{len(native_frames)} native frames, {len(windows_frames)} from the DLL")
    differing = 0
    for (nw, nd), (ww, wd) in zip(native_frames, windows_frames):
        if nw != ww:
            raise SystemExit(f"frame tables differ: {describe(nw)} / {describe(ww)}")
        if nw[10] != 1:
            print("WRONG RESULT " + describe(nw))
            differing += 1
        elif nd != wd:
            report(nw, nd, wd)
            differing += 1
    print(f"{len(native_frames)} frames compared, {differing} differ")
    return 1 if differing else 0


if __name__ == "__main__":
    sys.exit(main())
