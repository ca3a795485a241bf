#!/usr/bin/env python3
"""Runs melt until it has written its output: the one way the tests start it.

usage: melt_run.py OUTPUT [--log FILE] -- MELT_ARGUMENTS...
       (or, from Python, run_melt(args, output, ...))

OUTPUT is the file or folder melt's consumer writes. Debian's melt 7.12 on
a busy machine now and then returns at once, successfully, having written
nothing, or never ends: melt's main thread goes on waiting for a consumer
whose thread has already gone (seen in about one run in five with both cores
loaded; the same project renders in well under a second even then). Such a
run is not the plug-in's doing (no thread of the plug-in is left), so it is repeated:
a run that writes nothing, or lasts longer than STALL seconds (far beyond
what the tests' few small frames take on a loaded machine), is killed and
started again, up to ATTEMPTS times. A run that fails outright fails at once
with melt's own words; every frame a run writes is checked by the caller.
"""
import os
import shutil
import subprocess
import sys
import time

ATTEMPTS = 6
STALL = 30


def wrote(output):
    if os.path.isdir(output):
        return bool(os.listdir(output))
    return os.path.isfile(output) and os.path.getsize(output) > 0


def clear(output):
    if os.path.isdir(output):
        for name in os.listdir(output):
            path = os.path.join(output, name)
            shutil.rmtree(path) if os.path.isdir(path) else os.remove(path)
    elif os.path.exists(output):
        os.remove(output)


def run_melt(args, output, env=None, cwd=None, log=None, attempts=ATTEMPTS, stall=STALL):
    """Runs melt ARGS until OUTPUT exists and is not empty; returns melt's
    output text. Raises SystemExit with melt's words when it fails or never
    writes anything."""
    command = ["melt"] + list(args)
    said = ""
    for attempt in range(1, attempts + 1):
        if attempt > 1:
            clear(output)
            time.sleep(1)
        try:
            r = subprocess.run(command, capture_output=True, text=True, env=env, cwd=cwd, timeout=stall)
        except subprocess.TimeoutExpired:
            print(f"melt stalled for {stall} s (attempt {attempt} of {attempts})", file=sys.stderr)
            continue
        said = r.stdout + r.stderr
        if log is not None:
            with open(log, "w") as f:
                f.write(said)
        if r.returncode != 0:
            raise SystemExit(f"{' '.join(command)} failed with status {r.returncode}:\n{said}")
        if wrote(output):
            return said
        print(f"melt wrote nothing (attempt {attempt} of {attempts})", file=sys.stderr)
    raise SystemExit(f"{' '.join(command)}: nothing written after {attempts} attempts"
                     + (f"; melt said:\n{said.strip()}" if said.strip() else ""))


def main():
    argv = sys.argv[1:]
    if "--" not in argv or argv.index("--") < 1:
        raise SystemExit(__doc__)
    split = argv.index("--")
    head, melt_args = argv[:split], argv[split + 1:]
    output, log = head[0], None
    if len(head) == 3 and head[1] == "--log":
        log = head[2]
    elif len(head) != 1:
        raise SystemExit(__doc__)
    run_melt(melt_args, output, log=log)
    return 0


if __name__ == "__main__":
    sys.exit(main())
