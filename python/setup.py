"""How the fourpeel wheel is tagged (the rest of the project is in pyproject.toml).

With libfourpeel.so beside the package (the build tree stages one there), the
wheel carries the library and is a platform wheel: its tag names the
processor the library was built for and the oldest manylinux policy its
glibc symbol versions and libraries allow, so pip installs it only where it
can run. Without one, the wheel is pure Python and uses the system's
library; it is built only when that library can be found, since a package
that cannot draw a frame is no use to anyone.
"""

import ctypes
import os
import struct
import sys

from setuptools import setup

HERE = os.path.dirname(os.path.abspath(__file__))
LIBRARY = os.path.join(HERE, "fourpeel", "libfourpeel.so")

# The manylinux policies (PEP 600 names, with their older aliases) and the
# libraries each one lets a wheel need; the glibc version is the policy's.
POLICIES = [((2, 17), "manylinux2014"), ((2, 24), None), ((2, 28), None), ((2, 31), None), ((2, 34), None),
            ((2, 35), None), ((2, 36), None), ((2, 39), None)]
ALLOWED_LIBRARIES = {"libc.so.6", "libm.so.6", "libpthread.so.0", "libdl.so.2", "librt.so.1", "libgcc_s.so.1",
                     "libstdc++.so.6", "ld-linux-x86-64.so.2", "ld-linux-aarch64.so.1", "ld-linux.so.2"}
# e_machine, and for 64-bit PowerPC the byte order, to the processor names of wheel tags.
MACHINES = {(62, "<"): "x86_64", (3, "<"): "i686", (183, "<"): "aarch64", (21, "<"): "ppc64le",
            (22, ">"): "s390x"}


def elf_needs(path):
    """(processor, versions of glibc symbols, libraries) a shared object needs."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] != b"\x7fELF":
        raise SystemExit(f"{path}: not an ELF shared object")
    wide, order = data[4] == 2, "<" if data[5] == 1 else ">"
    machine = struct.unpack_from(order + "H", data, 18)[0]
    if wide:
        shoff, = struct.unpack_from(order + "Q", data, 40)
        shentsize, shnum = struct.unpack_from(order + "HH", data, 58)
        section = lambda i: struct.unpack_from(order + "IIQQQQIIQQ", data, shoff + i * shentsize)
    else:
        shoff, = struct.unpack_from(order + "I", data, 32)
        shentsize, shnum = struct.unpack_from(order + "HH", data, 46)
        section = lambda i: struct.unpack_from(order + "IIIIIIIIII", data, shoff + i * shentsize)
    sections = [section(i) for i in range(shnum)]

    def text(table, at):
        start = sections[table][4] + at
        return data[start:data.index(b"\0", start)].decode("ascii", "replace")

    versions, libraries = set(), set()
    for kind, link, offset, size in ((s[1], s[6], s[4], s[5]) for s in sections):
        if kind == 0x6FFFFFFE:  # SHT_GNU_verneed: the versions wanted of each library
            at = offset
            while True:
                _, count, _, aux, following = struct.unpack_from(order + "HHIII", data, at)
                entry = at + aux
                for _ in range(count):
                    _, _, _, name, step = struct.unpack_from(order + "IHHII", data, entry)
                    versions.add(text(link, name))
                    entry += step
                if not following:
                    break
                at += following
        elif kind == 6:  # SHT_DYNAMIC: DT_NEEDED entries
            entry_size = 16 if wide else 8
            for at in range(offset, offset + size, entry_size):
                tag, value = struct.unpack_from(order + ("qQ" if wide else "iI"), data, at)
                if tag == 0:
                    break
                if tag == 1:
                    libraries.add(text(link, value))
    glibc = {tuple(int(p) for p in v[6:].split(".")) for v in versions if v.startswith("GLIBC_")}
    return MACHINES.get((machine, order)), glibc, libraries


def platform_tag(path):
    processor, glibc, libraries = elf_needs(path)
    if processor is None:
        raise SystemExit(f"{path}: built for a processor no wheel tag names")
    needed = max(glibc, default=(2, 17))
    if not libraries <= ALLOWED_LIBRARIES:
        # Libraries outside every policy: the wheel runs on this kind of system only.
        return f"linux_{processor}"
    for version, alias in POLICIES:
        if version >= needed[:2]:
            tag = f"manylinux_{version[0]}_{version[1]}_{processor}"
            return f"{tag}.{alias}_{processor}" if alias else tag
    return f"linux_{processor}"


def system_library_found():
    named = os.environ.get("FOURPEEL_LIBRARY")
    # The soname first: a system with the runtime library alone has no
    # libfourpeel.so link.
    for name in [named] if named else ["libfourpeel.so.3", "libfourpeel.so"]:
        try:
            ctypes.CDLL(name).fourpeelRender
            return True
        except (OSError, AttributeError):
            pass
    return False


options = {}
if os.path.exists(LIBRARY):
    from setuptools.dist import Distribution
    from wheel.bdist_wheel import bdist_wheel

    tag = platform_tag(LIBRARY)

    class PlatformWheel(bdist_wheel):
        """py3-none-<platform>: any Python 3 (the package calls the library
        through ctypes), no Python ABI, the library's platform."""

        def finalize_options(self):
            super().finalize_options()
            self.root_is_pure = False

        def get_tag(self):
            return "py3", "none", tag

    class BinaryDistribution(Distribution):
        def has_ext_modules(self):
            return True

    options = {"cmdclass": {"bdist_wheel": PlatformWheel}, "distclass": BinaryDistribution}
elif not system_library_found() and "egg_info" not in sys.argv and "dist_info" not in sys.argv:
    raise SystemExit("fourpeel: no libfourpeel.so beside the package (fourpeel/libfourpeel.so) and none on the "
                     "system library path: build the project (cmake --build) and install its staged copy, "
                     "build/release/python, or `cmake --install` the library first")

setup(**options)
