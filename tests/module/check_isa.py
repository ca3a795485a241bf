#!/usr/bin/env python3
"""Checks that the 32-bit renderer runs on any processor with SSE2.

usage: check_isa.py OBJDUMP LIBRARY [KERNEL...]

The DLL picks its curl kernel at run time (AVX-512, AVX2, SSE4.2 or SSE2
lanes), so instructions beyond SSE2 may appear only in the kernel that the
processor check chose: AVX-512 ones (the wide or mask registers) only in
the eight-lane kernel, VEX-encoded ones (AVX, AVX2) only in it or the
four-lane kernel, and those of SSE3 to SSE4.2 only in these or in the
SSE4.2 two-lane kernel. KERNEL (avx512, avx2, sse42) names the kernels the
library must contain; none for a build with the SSE2 kernel forced.
Anywhere else they would stop the DLL on an older processor before any check
could help. The renderer library is disassembled (the DLL itself is
stripped, so its functions have no names); every offending instruction is
listed with its function.
"""
import re
import subprocess
import sys

# Kernels, by the namespace of their bandRun: what each may use.
KERNELS = {"avx512": ("lanes8::", {"AVX-512", "AVX", "SSE4", "SSE3/SSSE3"}),
           "avx2": ("lanes4::", {"AVX", "SSE4", "SSE3/SSSE3"}), "sse42": ("lanes2sse42::", {"SSE4", "SSE3/SSSE3"})}
# SSE4.1 and SSE4.2 instructions the compiler emits for vector code (the
# byte and word forms pminub, pmaxub, pminsw and pmaxsw are SSE2's).
SSE4 = re.compile(r"^(round[ps][sd]|blendv?p[sd]|pblendvb|pblendw|pcmp[eg]tq|pcmp[ei]str[im]|ptest|"
                  r"pmov[sz]x\w+|pmin(?:sb|sd|uw|ud)|pmax(?:sb|sd|uw|ud)|pmulld|pmuldq|dpp[sd]|insertps|extractps|"
                  r"pinsr[bdq]|pextr[bdq]|packusdw|mpsadbw|phminposuw|movntdqa|popcnt|crc32\w*)$")
# SSE3 and SSSE3 too: the SSE2 build must not meet them either.
SSE3 = re.compile(r"^(haddp[sd]|hsubp[sd]|addsubp[sd]|movddup|movs[hl]dup|lddqu|pshufb|palignr|"
                  r"pabs[bdw]|psign[bdw]|phadd\w+|phsub\w+|pmaddubsw|pmulhrsw)$")


def main():
    if len(sys.argv) < 3 or any(k not in KERNELS for k in sys.argv[3:]):
        raise SystemExit(__doc__)
    objdump, library, kernels = sys.argv[1], sys.argv[2], sys.argv[3:]
    found = {k: 0 for k in kernels}
    listing = subprocess.run([objdump, "-d", "-C", "--no-show-raw-insn", library], check=True,
                             capture_output=True, text=True).stdout
    function, failures, counts = "?", [], {}
    for line in listing.splitlines():
        m = re.match(r"^[0-9a-f]+ <(.*)>:$", line)
        if m:
            function = m.group(1).replace("(anonymous namespace)::", "")
            continue
        m = re.match(r"^\s+[0-9a-f]+:\s+(\S+)\s*(.*)$", line)
        if not m:
            continue
        mnemonic, operands = m.groups()
        evex = "%zmm" in operands or re.search(r"%k[0-7]", operands) is not None
        vex = (mnemonic.startswith("v") and "%" in operands and re.search(r"%[xy]mm", operands)) or "%ymm" in operands
        sse4 = SSE4.match(mnemonic) is not None
        sse3 = SSE3.match(mnemonic) is not None
        kind = "AVX-512" if evex else "AVX" if vex else "SSE4" if sse4 else "SSE3/SSSE3" if sse3 else None
        if kind is None:
            continue
        counts[kind] = counts.get(kind, 0) + 1
        owner = [k for k in kernels if function.startswith(KERNELS[k][0]) and kind in KERNELS[k][1]]
        if owner:
            found[owner[0]] += 1
        else:
            failures.append(f"{kind} instruction in {function}: {mnemonic} {operands}")
    for k, n in found.items():
        if n == 0:
            failures.append(f"the {k} kernel has no instructions of its own: is it built?")
    for f in failures[:20]:
        print("FAIL " + f)
    print(f"instructions beyond SSE2: {counts}; {len(failures)} outside their kernels")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
