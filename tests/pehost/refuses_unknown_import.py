#!/usr/bin/env python3
"""The PE host refuses a DLL that imports what it does not provide.

usage: refuses_unknown_import.py WORKDIR DLL HOST [RUNNER...]

Copies DLL into WORKDIR with one import renamed in place (KERNEL32.dll's
Sleep becomes Sleeq, a function no system has), copies HOST (pe_dll_host)
beside it and runs `RUNNER... HOST loader` there. The load must fail, and the
message must name the import: an import that resolved to nothing would
otherwise surface, if ever, as a crash at its first call.
"""
import os
import shutil
import subprocess
import sys

import pefile


def main():
    if len(sys.argv) < 4:
        raise SystemExit(__doc__)
    workdir, dll, host, runner = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4:]
    os.makedirs(workdir, exist_ok=True)
    pe = pefile.PE(dll)
    data = bytearray(pe.__data__)
    patched = False
    for entry in pe.DIRECTORY_ENTRY_IMPORT:
        if entry.dll.lower() != b"kernel32.dll":
            continue
        for imp in entry.imports:
            if imp.name == b"Sleep":
                offset = imp.name_offset  # in the file, after the hint
                assert data[offset:offset + 6] == b"Sleep\0", "the import name is not where pefile says"
                data[offset:offset + 5] = b"Sleeq"
                patched = True
    if not patched:
        raise SystemExit(f"{dll} imports no KERNEL32.dll!Sleep to rename")
    with open(os.path.join(workdir, "fourpeel.dll"), "wb") as f:
        f.write(data)
    local_host = os.path.join(workdir, os.path.basename(host))
    shutil.copy2(host, local_host)
    result = subprocess.run(runner + [local_host, "loader"], capture_output=True, text=True)
    text = result.stdout + result.stderr
    want = "imports KERNEL32.dll!Sleeq, which this host does not provide"
    if result.returncode == 0 or want not in text:
        print(text)
        raise SystemExit(f"expected a failed load naming the import ({want!r}); status {result.returncode}")
    print(f"refused, status {result.returncode}: {text.strip().splitlines()[0]}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
