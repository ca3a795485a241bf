"""Finding and loading libfourpeel.so, and the C signatures of its exports.

The library is looked for in this order, and the first that loads and
exports the picture-view entry is kept for the life of the process:

1. the file named by the FOURPEEL_LIBRARY environment variable (when it is
   set, nothing else is tried, so that a wrong setting is never hidden);
2. libfourpeel.so beside this package (a copy made by the build, or put
   there before installing);
3. the library on the system's library path (LD_LIBRARY_PATH, the
   ld.so cache, /usr/lib ...), as the dynamic loader searches it: by its
   soname, libfourpeel.so.3, the name an installed runtime library always
   has, then by libfourpeel.so, the link for building against it, which
   only a development install has (a build tree on LD_LIBRARY_PATH has
   both).
"""

import ctypes
import os
import threading
from typing import Any, List, Optional, Tuple

LIBRARY_NAME = "libfourpeel.so"
# The soname: its number is the library's major version, the one whose
# records and entry points this package reads.
SONAME = "libfourpeel.so.3"
ENVIRONMENT_VARIABLE = "FOURPEEL_LIBRARY"


class LibraryError(OSError):
    """libfourpeel.so could not be found or is not a usable build."""


LibraryError.__module__ = "fourpeel"  # where users meet it


class Library:
    """The loaded library with the signatures of its entry points."""

    render: Any
    render_rows: Any
    get_info: Any

    def __init__(self, handle: ctypes.CDLL, path: str) -> None:
        self.path = path
        render = handle.fourpeelRender
        render.restype = ctypes.c_int32
        render.argtypes = [
            ctypes.c_void_p,  # first
            ctypes.c_void_p,  # second
            ctypes.c_void_p,  # dest
            ctypes.c_int32,  # width
            ctypes.c_int32,  # height
            ctypes.c_ssize_t,  # rowStep (ptrdiff_t)
            ctypes.c_int32,  # layout
            ctypes.c_float,  # progress
            ctypes.c_uint32,  # flags
        ]
        self.render = render
        # The row-slice entry; None in a library from before it, which then
        # draws every frame in one call.
        render_rows = getattr(handle, "fourpeelRenderRows", None)
        if render_rows is not None:
            render_rows.restype = ctypes.c_int32
            render_rows.argtypes = render.argtypes + [ctypes.c_int32, ctypes.c_int32]  # rows y0 .. y1 - 1
        self.render_rows = render_rows
        get_info = handle.kuDLLGetEffInfo
        get_info.restype = ctypes.c_int32
        get_info.argtypes = [ctypes.c_void_p]
        self.get_info = get_info


_lock = threading.Lock()
_loaded: Optional[Library] = None


def _candidates() -> List[Tuple[str, str]]:
    """(where, what to dlopen) pairs in the order they are tried."""
    named = os.environ.get(ENVIRONMENT_VARIABLE)
    if named is not None:
        return [(f"{ENVIRONMENT_VARIABLE}={named}", named)]
    beside = os.path.join(os.path.dirname(os.path.abspath(__file__)), LIBRARY_NAME)
    # A bare name makes the dynamic loader search the system's library path.
    return [(beside, beside)] + [(f"{n} on the system library path", n) for n in (SONAME, LIBRARY_NAME)]


def _open(target: str) -> Tuple[Optional[Library], str]:
    """The library at target, or the reason it cannot be used."""
    if os.sep in target and not os.path.exists(target):
        return None, "no such file"
    try:
        handle = ctypes.CDLL(target)
    except OSError as e:
        return None, str(e) or "could not be loaded"
    try:
        return Library(handle, getattr(handle, "_name", target)), ""
    except AttributeError:
        return None, "loads, but has no fourpeelRender export (a build from before the picture-view entry?)"


def _resolved_path(library: Library) -> str:
    """The file the dynamic loader actually mapped for a bare name."""
    try:
        address = ctypes.cast(library.render, ctypes.c_void_p).value or 0
        with open("/proc/self/maps", encoding="utf-8", errors="replace") as maps:
            for line in maps:
                fields = line.split(maxsplit=5)
                low, high = (int(x, 16) for x in fields[0].split("-"))
                if low <= address < high and len(fields) == 6:
                    return fields[5].strip()
    except (OSError, ValueError):
        pass
    return library.path


def library() -> Library:
    """The loaded library; loads it on first use. Raises LibraryError."""
    global _loaded
    if _loaded is not None:
        return _loaded
    with _lock:
        if _loaded is None:
            tried = []
            for where, target in _candidates():
                found, reason = _open(target)
                if found is not None:
                    found.path = _resolved_path(found)
                    _loaded = found
                    break
                tried.append(f"{where}: {reason}")
            else:
                hint = ("" if os.environ.get(ENVIRONMENT_VARIABLE) is not None else
                        f"; build it (cmake --build) and set {ENVIRONMENT_VARIABLE} to its path")
                raise LibraryError(f"fourpeel: cannot load {LIBRARY_NAME} (tried "
                                   + "; ".join(tried) + ")" + hint)
    return _loaded
