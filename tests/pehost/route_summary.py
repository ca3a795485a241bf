#!/usr/bin/env python3
"""Names the routes that proved the 32-bit DLL, and what each could not reach.

usage: route_summary.py WINDOWS_TREE

Reads WINDOWS_TREE/dll-routes.txt (cmake/dll_routes.cmake) and runs each
route's kernel-choice programs (the renderer's own choice, and the choices of
the builds with a narrower kernel forced) to see which curl kernels the
frame comparisons went through. Prints one line; fails when no route ran or a
route reached no kernel.
"""
import os
import re
import shutil
import subprocess
import sys

KERNELS = ["eight AVX-512 lanes", "four AVX2 lanes", "two SSE4.2 lanes", "two SSE2 lanes"]
SHORT = {"eight AVX-512 lanes": "AVX-512", "four AVX2 lanes": "AVX2", "two SSE4.2 lanes": "SSE4.2",
         "two SSE2 lanes": "SSE2"}
VARIANTS = ["auto", "sse2", "sse42", "avx2"]
DESCRIPTIONS = {
    "wine": "Wine (a Windows loader)",
    "pe-native": "our PE loader, 32-bit native",
    "pe-qemu": "our PE loader under qemu-i386",
}


def commands(tree, route):
    if route == "wine":
        wine = shutil.which("wine")
        env = dict(os.environ, WINEPREFIX=os.path.join(tree, "tests/module/wineprefix"), WINEDEBUG="-all",
                   WINEDLLOVERRIDES="mscoree,mshtml=", LC_ALL="C")
        env.pop("DISPLAY", None)
        return [([wine, os.path.join(tree, f"tests/module/module_kernel_choice_{v}.exe")], env) for v in VARIANTS]
    runner = [shutil.which("qemu-i386") or "qemu-i386"] if route == "pe-qemu" else []
    return [(runner + [os.path.join(tree, f"tests/pehost/pe_kernel_choice_{v}")], None) for v in VARIANTS]


def reached(tree, route):
    kernels, processor = set(), ""
    for command, env in commands(tree, route):
        result = subprocess.run(command, env=env, capture_output=True, text=True)
        m = re.search(r"processor and system: (.*); the renderer takes (.*) \(", result.stdout)
        if result.returncode != 0 or not m:
            raise SystemExit(f"{route}: {' '.join(command)} failed: {result.stdout.strip()} {result.stderr.strip()}")
        processor = m.group(1)
        kernels.add(m.group(2))
    return kernels, processor


def main():
    if len(sys.argv) != 2:
        raise SystemExit(__doc__)
    tree = sys.argv[1]
    with open(os.path.join(tree, "dll-routes.txt")) as f:
        routes = f.readline().split()
        note = f.readline().strip()
    if not routes:
        raise SystemExit("no route ran the DLL's tests")
    parts = []
    for route in routes:
        kernels, processor = reached(tree, route)
        if not kernels:
            raise SystemExit(f"{route} reached no kernel")
        got = [SHORT[k] for k in KERNELS if k in kernels]
        missing = [SHORT[k] for k in KERNELS if k not in kernels]
        text = f"{DESCRIPTIONS[route]}: {', '.join(got)}"
        if missing:
            whose = "the emulator" if route == "pe-qemu" else "this processor"
            text += f"; not reached: {', '.join(missing)} ({whose}: {processor})"
        parts.append(text)
    print(f"DLL proven by {len(routes)} route{'s' if len(routes) > 1 else ''} ({note}): " + " | ".join(parts))
    return 0


if __name__ == "__main__":
    sys.exit(main())
