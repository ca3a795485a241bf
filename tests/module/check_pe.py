#!/usr/bin/env python3
"""Checks fourpeel.dll from the outside, as a host's loader sees it.

usage: check_pe.py fourpeel.dll

Machine i386; exactly two exports, kuDLLApplyEffect at ordinal 1 and
kuDLLGetEffInfo at ordinal 2, undecorated; imports from system DLLs only;
the string table (language 0x0404, block 7 holding ids 96 to 111, the three
texts); the version resource field by field.
"""
import sys

import pefile

LANG_ZH_TW = 0x0404
EXPORTS = [(1, b"kuDLLApplyEffect"), (2, b"kuDLLGetEffInfo")]
SYSTEM_DLLS = {"kernel32.dll", "user32.dll", "msvcrt.dll"}
STRINGS = {
    101: "拍打 B-底片",
    102: "底片",
    103: "四片兩個一組地被剝開，露出 Vb。",
}
FIXED_INFO = {
    "Signature": 0xFEEF04BD,
    "FileVersionMS": 0x00030000,
    "FileVersionLS": 0x00000000,
    "ProductVersionMS": 0x00030000,
    "ProductVersionLS": 0x00000000,
    "FileFlagsMask": 0x3F,
    "FileFlags": 0,
    "FileOS": 0x10001,
    "FileType": 2,
    "FileSubtype": 0,
    "FileDateMS": 0,
    "FileDateLS": 0,
}
STRING_FILE_INFO_KEY = "080404E4"
# Names in this order; None for the values that are ours to choose.
STRING_FILE_INFO = [
    ("CompanyName", None),
    ("FileDescription", "效果外掛式 DLL"),
    ("FileVersion", "3.0"),
    ("InternalName", None),
    ("OriginalFilename", "fourpeel.dll"),
    ("ProductName", None),
    ("ProductVersion", "3.0"),
]

failures = []


def check(cond, message):
    if not cond:
        failures.append(message)


def resource_type(pe, type_id):
    for entry in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        if entry.id == type_id:
            return entry
    return None


def leaves(type_entry):
    """(name id, language id, data entry) for every resource of a type."""
    for name in type_entry.directory.entries:
        for lang in name.directory.entries:
            yield name.id, lang.id, lang.data.struct


def string_block(data):
    """The 16 counted UTF-16 strings of a string table block."""
    strings, pos = [], 0
    for _ in range(16):
        length = int.from_bytes(data[pos:pos + 2], "little")
        strings.append(data[pos + 2:pos + 2 + 2 * length].decode("utf-16-le"))
        pos += 2 + 2 * length
    check(pos == len(data) or data[pos:].strip(b"\0") == b"", "string block has trailing data")
    return strings


def check_strings(pe):
    table = resource_type(pe, pefile.RESOURCE_TYPE["RT_STRING"])
    check(table is not None, "no string table")
    if table is None:
        return
    found = list(leaves(table))
    check([(n, l) for n, l, _ in found] == [(7, LANG_ZH_TW)],
          f"string blocks (id, language) are {[(n, hex(l)) for n, l, _ in found]}, expected block 7 in 0x0404")
    for block, _, data in found:
        strings = string_block(pe.get_data(data.OffsetToData, data.Size))
        for k, text in enumerate(strings):
            ident = (block - 1) * 16 + k
            want = STRINGS.get(ident, "")
            check(text == want, f"string {ident} is {text!r}, expected {want!r}")


def check_version(pe):
    table = resource_type(pe, pefile.RESOURCE_TYPE["RT_VERSION"])
    check(table is not None, "no version resource")
    if table is None:
        return
    found = [(n, l) for n, l, _ in leaves(table)]
    check(found == [(1, LANG_ZH_TW)], f"version resources (id, language) are {found}")

    fixed = pe.VS_FIXEDFILEINFO[0]
    for field, want in FIXED_INFO.items():
        got = getattr(fixed, field)
        check(got == want, f"VS_FIXEDFILEINFO.{field} is {got:#x}, expected {want:#x}")

    string_tables, translations = [], []
    for info in pe.FileInfo[0]:
        if info.Key == b"StringFileInfo":
            string_tables.extend(info.StringTable)
        elif info.Key == b"VarFileInfo":
            for var in info.Var:
                translations.append(var.entry)
    check(len(string_tables) == 1, f"{len(string_tables)} string tables in StringFileInfo")
    if string_tables:
        st = string_tables[0]
        check(st.LangID.decode() == STRING_FILE_INFO_KEY, f"string table key {st.LangID!r}")
        entries = [(k.decode(), v.decode("utf-8")) for k, v in st.entries.items()]
        names = [k for k, _ in entries]
        check(names == [k for k, _ in STRING_FILE_INFO], f"StringFileInfo entries are {names}")
        for (name, value), (_, want) in zip(entries, STRING_FILE_INFO):
            check(value != "" and (want is None or value == want),
                  f"{name} is {value!r}, expected {want!r}")
    check(translations == [{b"Translation": "0x0804 0x04e4"}], f"VarFileInfo is {translations}")


def main():
    if len(sys.argv) != 2:
        raise SystemExit(__doc__)
    pe = pefile.PE(sys.argv[1])

    check(pe.FILE_HEADER.Machine == pefile.MACHINE_TYPE["IMAGE_FILE_MACHINE_I386"],
          f"machine {pe.FILE_HEADER.Machine:#x}, expected i386")
    check(pe.FILE_HEADER.Characteristics & pefile.IMAGE_CHARACTERISTICS["IMAGE_FILE_DLL"],
          "not a DLL")
    check(pe.OPTIONAL_HEADER.Magic == pefile.OPTIONAL_HEADER_MAGIC_PE, "not PE32")

    exports = [(s.ordinal, s.name) for s in pe.DIRECTORY_ENTRY_EXPORT.symbols]
    check(exports == EXPORTS, f"exports are {exports}")
    check(pe.DIRECTORY_ENTRY_EXPORT.struct.Base == 1, "ordinal base is not 1")
    check(all(s.forwarder is None for s in pe.DIRECTORY_ENTRY_EXPORT.symbols), "forwarded export")

    imports = {d.dll.decode().lower(): [i.name.decode() if i.name else f"#{i.ordinal}" for i in d.imports]
               for d in pe.DIRECTORY_ENTRY_IMPORT}
    check(set(imports) <= SYSTEM_DLLS, f"imports from {sorted(set(imports) - SYSTEM_DLLS)}")
    check("LoadStringA" in imports.get("user32.dll", []), "LoadStringA is not imported")
    check(not hasattr(pe, "DIRECTORY_ENTRY_DELAY_IMPORT"), "delay-loaded imports")

    check_strings(pe)
    check_version(pe)

    for name, functions in sorted(imports.items()):
        print(f"imports {name}: {' '.join(functions)}")
    for f in failures:
        print("FAIL " + f)
    print("all checks passed" if not failures else f"{len(failures)} checks failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
