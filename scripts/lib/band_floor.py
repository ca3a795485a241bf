#!/usr/bin/env python3
"""The compute floor of the band pass, per lane kernel, from the compiled code.

For each kernel's bandRun (peel/curl_lanes.inc, one copy per lane width in
peel/quarter.cpp) this disassembles the function, builds its control-flow
graph, finds the natural loops (an edge u -> h where h dominates u closes a
loop headed by h) and keeps the innermost ones. The three stage loops are
told apart by what they contain, not by where they lie:
  angles     the loop with a square root (sqrtpd / vsqrtpd);
  decisions  the loop with a truncating conversion to int32 (cvttpd2dq),
             no square root and no call (the library fallback calls out);
  writes     the loops with a byte subtraction (psubb / psubusb / pminub)
             and no call; the 3-byte copies pack their pixels with a byte
             shuffle (pshufb) or store them a word at a time, and one of
             them assembles a pixel from single bytes (a shift by 16: the
             last pixel of a 3-byte quarter); the 4-byte copy stores each
             group as one 16-byte block.
Every path once around a loop (header back to header, inner blocks taken or
not) is fed to llvm-mca as straight-line code, its branches kept (they take
issue slots) but pointed at the top. The cycles per iteration are llvm-mca's
simulated Total Cycles / Iterations over many iterations (dependency chains
across iterations included; its Block RThroughput, the bound from port
pressure alone, is printed beside). A path of the angles or decisions loop
handles one group of N pixels (the angles path is checked to hold one
square root per group); a path of the writes loop handles as many pixels
as it loads 64-bit pointers from a table (each pixel's source address), and
only the paths with the most of them (the full groups of four, not the
run's short last group) count.

The decisions loop has blocks that run only when some lane needs them (the
upper point inside the frame, the lower point needed, inside, outside).
Two figures are given for it: "lean", its cheapest path, which skips every
optional block and so is a lower bound that few real groups reach (most
band pixels need one of the two points), and "full", its dearest path, with
every block. The writes figure is the cheapest full group (the directions
differ by a shuffle). The floor is the sum of the three stages in cycles
per band pixel; it leaves out the searches and set-up per row and per call,
the final block copy of each run and the rare library fallback, all of
which the measured curl pass includes.

LLVM 14 has no model of this machine's core: the 2- and 4-lane kernels are
modelled as Zen 3, the 8-lane AVX-512 one as Ice Lake server. So a few
instructions are timed on this core too (eight independent copies in a
row, throughput) beside the model's figure for them; the square root, far
dearer in the Ice Lake model than here, is then put at this core's cost
(floor*: the angles loop simulated with each square root a move of the same
operands, and the larger of that and the square roots' own cost here). The
clock comes from a chain of dependent adds (one cycle each). With --perf,
perf's cpu-clock samples of each kernel's curl case split the measured time
by stage loop (a sample's address within bandRun against the loops'
blocks), so that each stage can be held to its own floor.
"""
import argparse
import bisect
import concurrent.futures
import glob
import json
import os
import re
import subprocess
import sys
import tempfile

# kernel name (as fourpeel_bench prints it), namespace, lanes, the object's
# CMake target (the code the benchmark times), llvm-mca model.
KERNELS = [
    ("avx512", "lanes8", 8, "fourpeel_renderer", "icelake-server"),
    ("avx2", "lanes4", 4, "bench_quarter_avx2", "znver3"),
    ("sse42", "lanes2sse42", 2, "bench_quarter_sse42", "znver3"),
    ("sse2", "lanes2", 2, "bench_quarter_sse2", "znver3"),
]
MODEL_NOTES = {
    "znver3": "Zen 3 (LLVM 14 has no Zen 4 or Zen 5 model)",
    "icelake-server": "Ice Lake server (LLVM 14 has no AMD model with AVX-512)",
}
MAX_PATHS = 1 << 16
SIMULATED = 32

INSN = re.compile(r"^\s*([0-9a-f]+):\s+(.*)$")
FUNC = re.compile(r"^([0-9a-f]+) <(.*)>:$")
PREFIXES = {"cs", "ds", "ss", "es", "fs", "gs", "data16", "notrack", "bnd", "addr32"}


class Insn:
    def __init__(self, addr, text):
        self.addr = addr
        text = text.split("#", 1)[0]
        text = re.sub(r"<[^>]*>", "", text).strip()
        words = text.split()
        while len(words) > 1 and words[0] in PREFIXES:
            words.pop(0)
        self.op = words[0] if words else ""
        self.args = " ".join(words[1:])
        self.target = None
        self.branch = self.op.startswith("j")
        if self.branch:
            m = re.match(r"^([0-9a-f]+)$", self.args)
            self.target = int(m.group(1), 16) if m else None
        self.ends = self.branch or self.op.startswith("ret") or self.op == "ud2"
        self.conditional = self.branch and self.op != "jmp"

    def text(self):
        return f"{self.op} {self.args}".strip()


def disassemble(obj, namespace):
    """The instructions of (anonymous namespace)::NAMESPACE::bandRun in OBJ."""
    out = subprocess.run(["objdump", "-d", "-C", "--no-show-raw-insn", obj], check=True,
                         capture_output=True, text=True).stdout
    want = f"(anonymous namespace)::{namespace}::bandRun("
    insns, inside = [], False
    for line in out.splitlines():
        f = FUNC.match(line)
        if f:
            if inside:
                break
            inside = f.group(2).startswith(want)
            continue
        if inside:
            m = INSN.match(line)
            if m and m.group(2).strip() and not m.group(2).strip().startswith("("):
                insns.append(Insn(int(m.group(1), 16), m.group(2)))
    if not insns:
        raise SystemExit(f"band-floor: no {namespace}::bandRun in {obj}")
    return insns


def blocks_of(insns):
    """Basic blocks (start address -> instructions) and their successors."""
    addrs = {i.addr for i in insns}
    leaders = {insns[0].addr}
    for k, i in enumerate(insns):
        if i.target in addrs:
            leaders.add(i.target)
        if i.ends and k + 1 < len(insns):
            leaders.add(insns[k + 1].addr)
    blocks, order, cur = {}, [], None
    for i in insns:
        if i.addr in leaders:
            cur = i.addr
            blocks[cur] = []
            order.append(cur)
        blocks[cur].append(i)
    succ = {}
    for n, b in enumerate(order):
        last = blocks[b][-1]
        s = []
        if last.target in blocks:
            s.append(last.target)
        if (not last.ends or last.conditional) and n + 1 < len(order):
            s.append(order[n + 1])
        succ[b] = s
    return blocks, order, succ


def dominators(order, succ):
    pred = {b: [] for b in order}
    for b in order:
        for s in succ[b]:
            pred[s].append(b)
    entry = order[0]
    reach, stack = {entry}, [entry]
    while stack:
        for s in succ[stack.pop()]:
            if s not in reach:
                reach.add(s)
                stack.append(s)
    nodes = [b for b in order if b in reach]
    dom = {b: set(nodes) for b in nodes}
    dom[entry] = {entry}
    changed = True
    while changed:
        changed = False
        for b in nodes[1:]:
            ps = [dom[p] for p in pred[b] if p in reach]
            new = set.intersection(*ps) | {b} if ps else {b}
            if new != dom[b]:
                dom[b], changed = new, True
    return dom, pred


def natural_loops(order, succ):
    """Header -> set of blocks, for every natural loop."""
    dom, pred = dominators(order, succ)
    loops = {}
    for u in dom:
        for h in succ[u]:
            if h in dom and h in dom[u]:
                body, stack = {h, u}, [u]
                while stack:
                    x = stack.pop()
                    if x == h:
                        continue
                    for p in pred[x]:
                        if p in dom and p not in body:
                            body.add(p)
                            stack.append(p)
                loops.setdefault(h, set()).update(body)
    return loops


def innermost(loops):
    return {h: b for h, b in loops.items() if not any(o != h and o in b for o in loops)}


def paths(h, body, succ):
    """Every path from the header back to it inside the loop, as block lists."""
    found, stack = [], [(h, [h])]
    while stack:
        b, path = stack.pop()
        for s in succ[b]:
            if s == h:
                found.append(path)
            elif s in body and s not in path:
                stack.append((s, path + [s]))
        if len(found) > MAX_PATHS:
            raise SystemExit("band-floor: too many paths through a loop")
    return found


# Registers by their 64-bit name, for the path check below.
def canonical(reg):
    reg = reg.lstrip("%")
    m = re.fullmatch(r"r(\d+)[dwb]?", reg)
    if m:
        return "r" + m.group(1)
    m = re.fullmatch(r"[re]?([abcd])[xlh]", reg)
    if m:
        return "r" + m.group(1) + "x"
    m = re.fullmatch(r"[re]?(si|di|bp|sp)l?", reg)
    if m:
        return "r" + m.group(1)
    return reg


FLAG_SETTERS = re.compile(r"(cmp|test|add|sub|and|andn|or|xor|inc|dec|neg|sh[lr]d?|sa[lr]|ro[lr]|rc[lr]|adc|sbb|bt[crs]?|"
                          r"imul|mul|div|idiv|bsf|bsr|popcnt|tzcnt|lzcnt|bls[a-z]*|bextr|bzhi|v?u?comis[sd]|v?ptest|"
                          r"vtestp[sd]|kortest[bwdq]|ktest[bwdq])[bwlq]?")
READ_ONLY = re.compile(r"(cmp|test|bt|v?u?comis[sd]|v?ptest|vtestp[sd]|kortest[bwdq]|ktest[bwdq])[bwlq]?")
NEGATE = {"e": "ne", "ne": "e", "l": "ge", "ge": "l", "le": "g", "g": "le"}


def feasible(seq, taken):
    """False when the branches a path takes contradict each other: compares
    of one register against constants (a run's short last group tests the
    count of pixels left several times), each register's possible values
    kept as an interval until something writes it. Other conditions
    (unsigned, register against register, memory) are taken as possible."""
    known, flags = {}, None
    for n, i in enumerate(seq):
        if i.branch:
            if i.conditional and flags is not None and n in taken:
                reg, imm = flags
                lo, hi = known.get(reg, (-(1 << 63), 1 << 63))
                cond = i.op[1:] if taken[n] else NEGATE.get(i.op[1:], "")
                if cond == "e":
                    lo, hi = max(lo, imm), min(hi, imm)
                elif cond == "ne":
                    lo, hi = lo + (lo == imm), hi - (hi == imm)
                elif cond == "l":
                    hi = min(hi, imm - 1)
                elif cond == "le":
                    hi = min(hi, imm)
                elif cond == "g":
                    lo = max(lo, imm + 1)
                elif cond == "ge":
                    lo = max(lo, imm)
                if lo > hi:
                    return False
                known[reg] = (lo, hi)
            continue
        imm = re.fullmatch(r"\$(-?0x[0-9a-f]+|-?\d+),(%\w+)", i.args)
        same = re.fullmatch(r"(%\w+),(%\w+)", i.args)
        if re.fullmatch(r"cmp[bwlq]?", i.op) and imm:
            flags = (canonical(imm.group(2)), int(imm.group(1), 0))
        elif re.fullmatch(r"test[bwlq]?", i.op) and same and same.group(1) == same.group(2):
            flags = (canonical(same.group(1)), 0)
        elif FLAG_SETTERS.fullmatch(i.op):
            flags = None
        if READ_ONLY.fullmatch(i.op):
            continue
        # What the instruction writes: its last operand when that is a
        # register, both operands of an exchange, rax and rdx for the
        # implicit forms. A write ends what is known of the register, and
        # of a comparison of it still in the flags.
        written = []
        last = i.args.rsplit(",", 1)[-1].strip()
        if re.fullmatch(r"%\w+", last):
            written.append(canonical(last))
        if i.op.startswith(("xchg", "xadd")):
            written += [canonical(x) for x in re.findall(r"%\w+", i.args)]
        if i.op in ("cltq", "cwtl", "cqto", "cltd", "cwtd") or re.fullmatch(r"i?(mul|div)[bwlq]?", i.op):
            written += ["rax", "rdx"]
        for w in written:
            known.pop(w, None)
            if flags and flags[0] == w:
                flags = None
    return True


def ops(insns):
    return [i.op for i in insns]


def classify(blocks, loop_body):
    insns = [i for b in loop_body for i in blocks[b]]
    o = ops(insns)
    if any(x.startswith("call") for x in o):
        return None
    if any(re.fullmatch(r"v?sqrtpd", x) for x in o):
        return "angles"
    if any(re.fullmatch(r"v?cvttpd2dq[xy]?", x) for x in o) and any("cmp" in x and x.endswith("pd") for x in o):
        return "decisions"
    if any(re.fullmatch(r"v?p(subu?s?b|minub)", x) for x in o):
        # 3-byte pixels: packed by a byte shuffle, stored a word at a time
        # (no 16-byte store of the group), or the quarter's last pixel
        # assembled from single bytes (a shift by 16). 4-byte pixels: the
        # group stored as one 16-byte block, nothing packed.
        assembled = any(i.op.startswith("sh") and i.args.startswith("$0x10,") for i in insns)
        packed = any(re.fullmatch(r"v?pshufb", x) for x in o)
        block = any(re.fullmatch(r"v?mov(dq[au]|[au]ps)", i.op) and re.match(r"%xmm\d+,.*\)$", i.args)
                    for i in insns)
        return "writes3" if assembled or packed or not block else "writes4"
    return None


def base_loads(insns):
    """Loads of a pixel's source address: a 64-bit register from a table indexed by 8."""
    return sum(1 for i in insns if i.op in ("mov", "movq") and re.search(r"\(%\w+,%\w+,8\),%r\w+$", i.args))


SQRT = re.compile(r"v?sqrtpd")


def width(i):
    """The vector width of an instruction: xmm, ymm or zmm."""
    regs = re.findall(r"%([xyz]mm)\d+", i.args)
    return max(regs, key=lambda r: "xyz".index(r[0])) if regs else "xmm"


def without_sqrt(seq):
    """The instructions with each square root a move of its operands."""
    out = []
    for i in seq:
        if SQRT.fullmatch(i.op):
            j = Insn(i.addr, "")
            j.op, j.args = ("vmovupd" if i.op.startswith("v") else "movupd"), i.args
            j.branch = j.conditional = j.ends = False
            out.append(j)
        else:
            out.append(i)
    return out


def mca_input(insns):
    lines = [".Ltop:"]
    for i in insns:
        if i.op.startswith("nop") or (i.op == "xchg" and i.args == "%ax,%ax"):
            continue
        lines.append(f"{i.op} .Ltop" if i.branch else i.text())
    return lines


def run_mca(lines, cpu):
    """(cycles per iteration, block reciprocal throughput, dropped lines)."""
    dropped = []
    for _ in range(20):
        with tempfile.NamedTemporaryFile("w", suffix=".s", delete=False) as f:
            f.write("\n".join(lines) + "\n")
            name = f.name
        try:
            r = subprocess.run([MCA, "-mtriple=x86_64-unknown-linux-gnu", f"-mcpu={cpu}", "-iterations=500",
                                "-summary-view", "-resource-pressure=false", "-instruction-info=false", name],
                               capture_output=True, text=True)
        finally:
            os.unlink(name)
        bad = sorted({int(m.group(1)) for m in re.finditer(r":(\d+):\d+: error", r.stderr)}, reverse=True)
        if r.returncode == 0 and not bad:
            it = int(re.search(r"Iterations:\s+(\d+)", r.stdout).group(1))
            total = int(re.search(r"Total Cycles:\s+(\d+)", r.stdout).group(1))
            rt = float(re.search(r"Block RThroughput:\s+([\d.]+)", r.stdout).group(1))
            return total / it, rt, dropped
        if not bad:
            raise SystemExit(f"band-floor: llvm-mca failed: {r.stderr.strip()}")
        for n in bad:
            dropped.append(lines[n - 1])
            del lines[n - 1]
    raise SystemExit("band-floor: llvm-mca keeps failing on the input")


def analyse(kernel, namespace, lanes, obj, cpu, verbose):
    insns = disassemble(obj, namespace)
    blocks, order, succ = blocks_of(insns)
    loops = innermost(natural_loops(order, succ))
    found = {}
    for h, body in sorted(loops.items()):
        kind = classify(blocks, body)
        if kind:
            size = sum(len(blocks[b]) for b in body)
            # The largest loop of a kind, but of the 3-byte writes the
            # smallest: the other copy serves only a run that holds the
            # quarter's last pixel, read in bytes.
            if kind not in found or (size < found[kind][2] if kind == "writes3" else size > found[kind][2]):
                found[kind] = (h, body, size)
    missing = [k for k in ("angles", "decisions") if k not in found]
    if missing or not any(k.startswith("writes") for k in found):
        raise SystemExit(f"band-floor: {kernel}: could not find the loops {missing or ['writes']}"
                         f" (found {sorted(found)})")
    jobs = {}
    for kind, (h, body, _) in found.items():
        for p in paths(h, body, succ):
            seq, taken = [], {}
            for n, b in enumerate(p):
                seq += blocks[b]
                last = blocks[b][-1]
                if last.conditional:
                    taken[len(seq) - 1] = last.target == (p[n + 1] if n + 1 < len(p) else h)
            if not feasible(seq, taken):
                continue
            if kind == "angles":
                groups = sum(1 for i in seq if SQRT.fullmatch(i.op))
                pixels = lanes * max(groups, 1)
            elif kind == "decisions":
                pixels = lanes
            else:
                pixels = base_loads(seq)
            jobs.setdefault(kind, []).append((p, seq, pixels))
    for kind in list(jobs):
        if kind.startswith("writes"):
            most = max(px for _, _, px in jobs[kind])
            jobs[kind] = [j for j in jobs[kind] if j[2] == most and most > 0]
        # Only the cheapest and the dearest path count, so a loop with many
        # simulates only the shortest and the longest ones.
        if len(jobs[kind]) > 2 * SIMULATED:
            by_length = sorted(jobs[kind], key=lambda j: len(j[1]))
            jobs[kind] = by_length[:SIMULATED] + by_length[-SIMULATED:]
    with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
        futures = {(kind, n): pool.submit(run_mca, mca_input(seq), cpu)
                   for kind, js in jobs.items() for n, (_, seq, _) in enumerate(js)}
        # The angles once more with each square root a move of the same
        # operands (the dependency kept), for the floor with the square
        # root at its cost on this core.
        for n, (_, seq, _) in enumerate(jobs["angles"]):
            futures[("angles-nosqrt", n)] = pool.submit(run_mca, mca_input(without_sqrt(seq)), cpu)
        results = {key: f.result() for key, f in futures.items()}
    stages, dropped = {}, set()
    for kind, js in jobs.items():
        per = []
        for n, (p, seq, pixels) in enumerate(js):
            cyc, rt, drop = results[(kind, n)]
            dropped.update(drop)
            per.append({"blocks": [hex(b) for b in p], "instructions": len(seq), "pixels": pixels,
                        "cycles": cyc, "rthroughput": rt, "per_px": cyc / pixels, "rt_per_px": rt / pixels})
            if kind == "angles":
                sq = [i for i in seq if SQRT.fullmatch(i.op)]
                per[-1].update(sqrt=len(sq), sqrt_width=width(sq[0]) if sq else None,
                               cycles_without_sqrt=results[("angles-nosqrt", n)][0],
                               rthroughput_without_sqrt=results[("angles-nosqrt", n)][1])
        per.sort(key=lambda x: x["per_px"])
        stages[kind] = {"header": hex(found[kind][0]), "paths": per}
        if verbose:
            print(f"{kernel} {kind} loop at {hex(found[kind][0])}: {len(per)} path(s)", file=sys.stderr)
            for x in per:
                print(f"  {x['instructions']:4d} insns {x['pixels']} px  {x['cycles']:6.2f} cycles"
                      f" (RThroughput {x['rthroughput']:5.2f})  {x['per_px']:5.2f} c/px  "
                      f"via {' '.join(x['blocks'])}", file=sys.stderr)
    # Where each block lies, for the samples of the split (see perf_split):
    # its start from the function's start, and its stage loop or None.
    kind_of = {b: kind for kind, (_, body, _) in found.items() for b in body}
    layout = [(b - insns[0].addr, kind_of.get(b)) for b in order]
    return {"kernel": kernel, "namespace": namespace, "lanes": lanes, "model": cpu,
            "object": os.path.basename(os.path.dirname(obj)), "stages": stages, "dropped": sorted(dropped),
            "layout": layout}


CLOCK_C = r"""
#include <stdio.h>
#include <time.h>
static double now(void) { struct timespec t; clock_gettime(CLOCK_MONOTONIC, &t); return t.tv_sec + 1e-9 * t.tv_nsec; }
int main(void) {
    double best = 1e30;
    for (int round = 0; round < 7; ++round) {
        unsigned long x = 0, n = 400000;   /* 400000 x 500 dependent adds */
        double t0 = now();
        for (unsigned long k = 0; k < n; ++k)
            __asm__ volatile(".rept 500\n\tadd $1, %0\n\t.endr" : "+r"(x));
        double t = (now() - t0) / (n * 500.0);
        if (t < best) best = t;
    }
    printf("%.4f\n", 1e-9 / best);
    return 0;
}
"""


def measure_clock(cc):
    """This core's clock in GHz: a chain of dependent adds (one cycle each),
    the least time of seven rounds of 0.2 billion adds."""
    with tempfile.TemporaryDirectory() as d:
        src, exe = os.path.join(d, "clock.c"), os.path.join(d, "clock")
        with open(src, "w") as f:
            f.write(CLOCK_C)
        subprocess.run([cc, "-O2", "-o", exe, src], check=True)
        return float(subprocess.run([exe], check=True, capture_output=True, text=True).stdout)


# Instructions whose cost on this core the models may well get wrong (the
# square root above all), timed here and in llvm-mca: each line written to
# eight independent destinations from one source, so that throughput and
# not latency decides. (model, lines, needs AVX-512).
PROBES = [
    ("sqrtpd xmm", "znver3", ["sqrtpd %xmm0,%xmm{d}"], False),
    ("vsqrtpd ymm", "znver3", ["vsqrtpd %ymm0,%ymm{d}"], False),
    ("vsqrtpd zmm", "icelake-server", ["vsqrtpd %zmm0,%zmm{d}"], True),
    ("vmulpd ymm", "znver3", ["vmulpd %ymm0,%ymm0,%ymm{d}"], False),
    ("vmulpd zmm", "icelake-server", ["vmulpd %zmm0,%zmm0,%zmm{d}"], True),
    ("vmulpd+vaddpd ymm", "znver3", ["vmulpd %ymm0,%ymm0,%ymm{d}", "vaddpd %ymm0,%ymm9,%ymm{d}"], False),
    ("vmulpd+vaddpd zmm", "icelake-server", ["vmulpd %zmm0,%zmm0,%zmm{d}", "vaddpd %zmm0,%zmm9,%zmm{d}"], True),
    ("vcmppd zmm -> k", "icelake-server", ["vcmpltpd %zmm0,%zmm9,%k{k}"], True),
    ("kmovb k -> r32", "icelake-server", ["kmovb %k1,%r{r}d"], True),
]


def probe_lines(lines):
    out = []
    for n in range(8):
        for line in lines:
            out.append(line.format(d=n + 1, k=n % 7 + 1, r=n + 8))
    return out


def measure_probes(cc, ghz, avx512):
    """Cycles per instruction of each probe on this core and in its model."""
    todo = [p for p in PROBES if avx512 or not p[3]]
    clobbers = ", ".join([f'"xmm{n}"' for n in range(10)] + [f'"r{n}"' for n in range(8, 16)])
    parts = ["#include <stdio.h>", "#include <time.h>",
             "static double now(void) { struct timespec t; clock_gettime(CLOCK_MONOTONIC, &t);"
             " return t.tv_sec + 1e-9 * t.tv_nsec; }",
             "static const double two[8] = {2, 2, 2, 2, 2, 2, 2, 2};", "int main(void) {"]
    for name, _, lines, wide in todo:
        reg = "zmm" if wide else "ymm"
        body = probe_lines(lines)
        asm = "\n\t".join([f"vbroadcastsd %[x], %%{reg}0", f"vmovapd %%{reg}0, %%{reg}9", ".rept 8"]
                           + [x.replace("%", "%%") for x in body] + [".endr", "vzeroupper"])
        parts.append("{ double best = 1e30; for (int round = 0; round < 5; ++round) { double t0 = now();"
                     f" for (int k = 0; k < 20000; ++k) __asm__ volatile({json.dumps(asm)}"
                     f' :: [x] "m"(two[0]) : {clobbers}, "memory");'
                     f" double t = (now() - t0) / (20000.0 * 8 * {len(body)});"
                     ' if (t < best) best = t; } printf("%g\\n", best); }')
    parts.append("return 0; }")
    with tempfile.TemporaryDirectory() as d:
        src, exe = os.path.join(d, "probe.c"), os.path.join(d, "probe")
        with open(src, "w") as f:
            f.write("\n".join(parts) + "\n")
        subprocess.run([cc, "-O2", "-o", exe, src], check=True)
        times = [float(x) for x in subprocess.run([exe], check=True, capture_output=True, text=True).stdout.split()]
    rows = []
    for (name, cpu, lines, _), t in zip(todo, times):
        body = probe_lines(lines)
        cyc, _, _ = run_mca(list(body), cpu)
        rows.append({"probe": name, "model": cpu, "here": t * ghz * 1e9, "model_cycles": cyc / len(body)})
    return rows


SAMPLE = re.compile(r"^\s*[0-9a-f]+ (.*)\+0x([0-9a-f]+) \((.*)\)$")


def perf_split(bench, size, r):
    """The measured pass split by where its time goes, from perf's cpu-clock
    samples of the kernel's curl case alone: the share of each stage loop,
    of the rest of bandRun, of the run's block copies (memcpy) and of the
    rest of the pass (row searches, per-call set-up, the library fallback).
    None when perf cannot sample here."""
    case = "curl" if r["kernel"] == "avx512" else f"curl_{r['kernel']}"
    with tempfile.TemporaryDirectory() as d:
        data = os.path.join(d, "perf.data")
        rec = subprocess.run(["perf", "record", "-q", "-e", "cpu-clock", "-F", "10000", "-o", data, "--", bench,
                              "--size", size, f"--benchmark_filter=^{case}/{size}/forward$",
                              "--benchmark_repetitions=1", "--benchmark_min_time=1"],
                             capture_output=True, text=True)
        if rec.returncode != 0:
            return None
        out = subprocess.run(["perf", "script", "-i", data, "-F", "ip,sym,symoff,dso"], capture_output=True,
                             text=True).stdout
    starts = [o for o, _ in r["layout"]]
    counts = {}
    want = f"(anonymous namespace)::{r['namespace']}::bandRun"
    for line in out.splitlines():
        m = SAMPLE.match(line)
        if not m:
            continue
        sym, off, dso = m.group(1), int(m.group(2), 16), m.group(3)
        if sym == want or sym.startswith(want + "("):
            k = max(0, bisect.bisect_right(starts, off) - 1)
            part = r["layout"][k][1] or "bandRun, other"
            part = "writes" if part.startswith("writes") else part
        elif re.match(r"__mem(move|cpy)", sym) or sym.startswith("memcpy"):
            part = "block copies"
        elif "curl" in sym.lower() or "acos" in sym.lower() or "quarter" in sym.lower():
            part = "pass, other"
        else:
            continue
        counts[part] = counts.get(part, 0) + 1
    total = sum(counts.values())
    return {k: v / total for k, v in counts.items()} if total else None


def parse_bench(path, size):
    """ns per band pixel per kernel from fourpeel_bench's summary table."""
    measured = {}
    kernel_table = False
    for line in open(path):
        if line.startswith("every kernel"):
            kernel_table = True
            continue
        if kernel_table:
            w = line.split()
            if len(w) == 8 and w[0] == size and w[1] == "forward":
                try:
                    measured[w[2]] = float(w[7])
                except ValueError:
                    pass
            elif measured and not w:
                break
    return measured


def find_object(build, target):
    hits = glob.glob(os.path.join(build, "**", f"{target}.dir", "**", "quarter.cpp.o"), recursive=True)
    return hits[0] if hits else None


def main():
    global MCA
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--build", required=True, help="the release tree")
    ap.add_argument("--mca", default="llvm-mca-14")
    ap.add_argument("--cc", default="cc")
    ap.add_argument("--bench-output", help="fourpeel_bench's output, for the measured ns per band pixel")
    ap.add_argument("--size", default="1920x1080")
    ap.add_argument("--measured", action="append", default=[], metavar="KERNEL=NS")
    ap.add_argument("--ghz", type=float, help="the clock instead of measuring it")
    ap.add_argument("--json", help="also write the figures here")
    ap.add_argument("--verbose", action="store_true", help="every path of every loop")
    ap.add_argument("--perf", metavar="BENCH", help="split the measured pass by stage with perf samples of BENCH")
    a = ap.parse_args()
    MCA = a.mca

    results = []
    for kernel, namespace, lanes, target, cpu in KERNELS:
        obj = find_object(a.build, target) or find_object(a.build, "fourpeel_renderer")
        if not obj:
            raise SystemExit(f"band-floor: no quarter.cpp object in {a.build}")
        results.append(analyse(kernel, namespace, lanes, obj, cpu, a.verbose))

    ghz = a.ghz or measure_clock(a.cc)
    clock_at_start = ghz
    flags = cpu_flags()
    probes = measure_probes(a.cc, ghz, {"avx512f", "avx512dq"} <= flags)
    sqrt_here = {p["probe"].split()[-1]: p["here"] for p in probes if "sqrt" in p["probe"]}
    measured = parse_bench(a.bench_output, a.size) if a.bench_output else {}
    for m in a.measured:
        k, _, v = m.partition("=")
        measured[k] = float(v)

    print(f"\nthe models against this core ({cpu_name()}, {ghz:.2f} GHz measured by a chain of dependent adds):"
          "\ncycles per instruction, eight independent instructions in a row (throughput)")
    print(f"{'instruction':<18} {'model':<15} {'model':>7} {'here':>7}")
    for p in probes:
        print(f"{p['probe']:<18} {p['model']:<15} {p['model_cycles']:7.2f} {p['here']:7.2f}")

    print("\ncompute floor of the band pass: cycles per band pixel of each stage loop (llvm-mca), their sum in ns")
    head = ("kernel", "model", "angles", "angles*", "decide", "writes", "floor ns/px", "floor* ns/px",
            "ports*", "measured", "measured / floor*")
    sub = ("", "", "", "", "lean..full", "", "lean..full", "lean..full", "lean", "ns/px", "full..lean ports*")
    fmt = "{:<7} {:<15} {:>6} {:>7} {:>12} {:>6} {:>12} {:>12} {:>6} {:>8} {:>17}"
    print(fmt.format(*head))
    print(fmt.format(*sub))
    for r in results:
        s = r["stages"]
        wkind = "writes3" if "writes3" in s else "writes4"
        ang_path = s["angles"]["paths"][0]
        lean_path, full_path = s["decisions"]["paths"][0], s["decisions"]["paths"][-1]
        wr_path = s[wkind]["paths"][0]
        ang, wr = ang_path["per_px"], wr_path["per_px"]
        dlean, dfull = lean_path["per_px"], full_path["per_px"]
        here = sqrt_here.get(ang_path["sqrt_width"])
        adj = adj_rt = None
        if here is not None:
            adj = max(ang_path["cycles_without_sqrt"], ang_path["sqrt"] * here) / ang_path["pixels"]
            adj_rt = max(ang_path["rthroughput_without_sqrt"], ang_path["sqrt"] * here) / ang_path["pixels"]
        r.update(angles=ang, angles_sqrt_here=adj, decisions_lean=dlean, decisions_full=dfull, writes=wr,
                 writes_loop=wkind, floor_lean_ns=(ang + dlean + wr) / ghz, floor_full_ns=(ang + dfull + wr) / ghz,
                 ports_lean_ns=(ang_path["rt_per_px"] + lean_path["rt_per_px"] + wr_path["rt_per_px"]) / ghz,
                 ports_full_ns=(ang_path["rt_per_px"] + full_path["rt_per_px"] + wr_path["rt_per_px"]) / ghz)
        star = ports = "-"
        if adj is not None:
            r.update(floor_here_lean_ns=(adj + dlean + wr) / ghz, floor_here_full_ns=(adj + dfull + wr) / ghz,
                     ports_here_lean_ns=(adj_rt + lean_path["rt_per_px"] + wr_path["rt_per_px"]) / ghz)
            star = f"{r['floor_here_lean_ns']:.2f}..{r['floor_here_full_ns']:.2f}"
            ports = f"{r['ports_here_lean_ns']:.2f}"
        meas = measured.get(r["kernel"])
        ratio = ""
        if meas and adj is not None:
            r["measured_ns"] = meas
            r["ratio_full"], r["ratio_lean"] = meas / r["floor_here_full_ns"], meas / r["floor_here_lean_ns"]
            r["ratio_ports"] = meas / r["ports_here_lean_ns"]
            ratio = f"{r['ratio_full']:.2f}..{r['ratio_lean']:.2f}  {r['ratio_ports']:.2f}"
        print(fmt.format(r["kernel"], r["model"], f"{ang:.2f}", f"{adj:.2f}" if adj is not None else "-",
                         f"{dlean:.2f}..{dfull:.2f}", f"{wr:.2f}",
                         f"{r['floor_lean_ns']:.2f}..{r['floor_full_ns']:.2f}", star, ports,
                         f"{meas:.2f}" if meas else "-", ratio))
    pixels = "3-byte pixels, as the benchmark draws them" if any(
        "writes3" in r["stages"] for r in results) else "4-byte pixels"
    print(f"""angles, decide, writes: cycles per band pixel of each stage loop as llvm-mca simulates it (500 iterations);
  angles*: the same with the square root at its cost on this core (above) instead of the model's;
  decide: its cheapest path (no optional block) .. its dearest (both points, every outcome);
  writes: the cheapest full group of four ({pixels}).
floor: angles + decide + writes, in ns at this core's clock; floor*: with angles*; ports*: the lean
  floor* from llvm-mca's Block RThroughput (port pressure alone, no dependency chains).
measured: the curl pass per band pixel (row searches, set-up and each run's block copy included),
  the least of the repetitions; measured / floor*: against the full and the lean floor*, and ports*.""")
    for cpu in sorted({r["model"] for r in results}):
        print(f"model {cpu}: {MODEL_NOTES.get(cpu, cpu)}")
    if a.perf:
        split_table(results, a.perf, a.size, ghz)
    if not a.ghz:
        again = measure_clock(a.cc)
        if abs(again - clock_at_start) > 0.03 * clock_at_start:
            print(f"\nthe clock moved: {clock_at_start:.2f} GHz at the start, {again:.2f} GHz at the end"
                  " (a busy machine, or a changing boost); the ns figures used the first")
    for r in results:
        if r["dropped"]:
            print(f"{r['kernel']}: llvm-mca could not read, and left out: {', '.join(sorted(set(r['dropped'])))}")
    if a.json:
        with open(a.json, "w") as f:
            json.dump({"ghz": ghz, "probes": probes, "kernels": results}, f, indent=1)


def split_table(results, bench, size, ghz):
    rows = []
    for r in results:
        meas = r.get("measured_ns")
        if not meas:
            continue
        shares = perf_split(bench, size, r)
        if shares is None:
            print("\n(perf cannot sample here: no split of the measured pass by stage)")
            return
        r["shares"] = shares
        rows.append((r, {k: v * meas for k, v in shares.items()}))
    if not rows:
        return
    print(f"\nthe measured pass split by perf's cpu-clock samples ({size} forward, the kernel's curl case alone):"
          "\nns per band pixel, and measured / floor* for each stage loop")
    fmt = "{:<7} {:>8} {:>15} {:>21} {:>15} {:>7} {:>8} {:>7}"
    print(fmt.format("kernel", "measured", "angles", "decide", "writes", "copies", "bandRun", "pass"))
    print(fmt.format("", "", "ns  /floor*", "ns  /full..lean", "ns  /floor", "", "other", "other"))
    for r, ns in rows:
        ang, dec, wr = ns.get("angles", 0), ns.get("decisions", 0), ns.get("writes", 0)
        angf = r["angles_sqrt_here"] / ghz
        dl, df, wf = r["decisions_lean"] / ghz, r["decisions_full"] / ghz, r["writes"] / ghz
        print(fmt.format(r["kernel"], f"{r['measured_ns']:.2f}", f"{ang:.2f} {ang / angf:5.2f}",
                         f"{dec:.2f} {dec / df:5.2f}..{dec / dl:.2f}", f"{wr:.2f} {wr / wf:5.2f}",
                         f"{ns.get('block copies', 0):.2f}", f"{ns.get('bandRun, other', 0):.2f}",
                         f"{ns.get('pass, other', 0):.2f}"))
    print("copies: the memcpy of each assembled run into the picture; bandRun other: its set-up, the trimming of"
          "\nkept pixels and the library fallback; pass other: the row searches and per-call set-up. The samples"
          "\ncome from a separate run; their shares scale the measured figure above.")


def cpu_flags():
    try:
        return set(re.search(r"^flags\s*:\s*(.*)$", open("/proc/cpuinfo").read(), re.M).group(1).split())
    except (OSError, AttributeError):
        return set()


def cpu_name():
    try:
        info = open("/proc/cpuinfo").read()
        name = re.search(r"model name\s*:\s*(.*)", info).group(1).strip()
        family = re.search(r"cpu family\s*:\s*(\d+)", info).group(1)
        return f"{name}, family {family}"
    except (OSError, AttributeError):
        return "unknown"


if __name__ == "__main__":
    main()
