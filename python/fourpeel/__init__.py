"""The four-piece page peel on numpy pictures.

    import fourpeel
    frame = fourpeel.frame(first, second, 0.375)   # H x W x 3 or 4, uint8

Pictures are numpy arrays of uint8, H x W x 3 or H x W x 4, rows top-down as
numpy, OpenCV, PyAV and Pillow hold them. The channel order is the caller's
(the peel darkens every colour byte of a pixel alike); a fourth channel is
alpha, carried from the pixel shown and never darkened. Every frame comes
from libfourpeel.so, the renderer behind the effect module, and has the
bytes `fourpeel frame` writes for the same pictures.

Bad arguments raise ValueError; arguments of the wrong type raise
fourpeel.ArgumentTypeError, which is both a ValueError and a TypeError.
The library is loaded on first use (see fourpeel._native for where it is
looked for); when it cannot be, fourpeel.LibraryError (an OSError) says
where it looked.
"""

import concurrent.futures
import ctypes
import locale
import math
import numbers
import threading
import typing

import numpy as np

from . import _native
from ._native import LibraryError

__version__ = "3.0.0"

__all__ = ["frame", "transition", "info", "Info", "LibraryError", "ArgumentTypeError", "STARTS",
           "__version__"]

# fourpeel.h and fourpeel_view.h.
_EFF_DIR_FORWARD = 0x40000
_EFF_DIR_REVERSE = 0x80000
_LAYOUTS = {3: 1, 4: 2}  # channels -> FOURPEEL_COLOR3, FOURPEEL_ALPHA_LAST
_INT32_MAX = 2**31 - 1
_FLOAT32_MAX = float(np.finfo(np.float32).max)

STARTS = {
    "top-left": 0x0,
    "top-right": 0x1,
    "bottom-left": 0x2,
    "bottom-right": 0x3,
}
"""The starting corners and their bits: the quarter that peels first. A
corner other than the top left mirrors the whole transition."""


class ArgumentTypeError(ValueError, TypeError):
    """An argument of the wrong type (a ValueError and a TypeError)."""


def _describe(value):
    if isinstance(value, np.ndarray):
        return f"an array of {value.dtype} with shape {value.shape}"
    text = " ".join(repr(value).split())  # one line, whatever the object prints
    if len(text) > 40:
        text = text[:37] + "..."
    return f"{text} ({type(value).__name__})"


def _picture(name, value):
    """value as an H x W x 3|4 uint8 ndarray (a view, never a copy)."""
    if not isinstance(value, np.ndarray):
        if value is None or isinstance(value, (str, bytes, numbers.Number)):
            raise ArgumentTypeError(f"{name}: expected a numpy array of uint8, H x W x 3 or H x W x 4; "
                                    f"got {_describe(value)}")
        try:
            value = np.asarray(value)
        except Exception as e:  # whatever the object's array conversion raises
            raise ArgumentTypeError(f"{name}: cannot be read as a numpy array ({e})") from None
        if value.dtype == object:
            raise ArgumentTypeError(f"{name}: expected a numpy array of uint8, H x W x 3 or H x W x 4; "
                                    f"got {_describe(value.reshape(-1)[0] if value.ndim == 0 else value)}")
    if value.dtype != np.uint8:
        raise ValueError(f"{name}: pixels are {value.dtype}, expected uint8 (convert with .astype(numpy.uint8) "
                         "after scaling to 0..255)")
    if value.ndim != 3 or value.shape[2] not in _LAYOUTS:
        raise ValueError(f"{name}: has shape {value.shape}, expected (height, width, 3) or (height, width, 4)")
    height, width, channels = value.shape
    if width * channels > _INT32_MAX or height > _INT32_MAX:
        raise ValueError(f"{name}: {width} x {height} is too large for the renderer (a row may hold at most "
                         f"{_INT32_MAX} bytes)")
    return value


def _progress(value):
    """progress as the 32-bit float the renderer reads."""
    if isinstance(value, np.ndarray) and value.ndim == 0:
        value = value[()]
    if isinstance(value, (bool, np.bool_)) or not isinstance(value, numbers.Real):
        raise ArgumentTypeError(f"progress: expected a real number from 0 to 1, got {_describe(value)}")
    try:
        wide = float(value)
    except (OverflowError, ValueError):
        wide = math.inf
    if not math.isfinite(wide):
        raise ValueError(f"progress: must be a finite number, got {_describe(value)}")
    if abs(wide) > _FLOAT32_MAX:
        raise ValueError(f"progress: {wide!r} is beyond the range of a 32-bit float")
    return float(np.float32(wide))


def _flags(reverse, start):
    if isinstance(reverse, np.ndarray) and reverse.ndim == 0:
        reverse = reverse[()]
    if not isinstance(reverse, (bool, np.bool_, numbers.Integral)) or reverse not in (0, 1):
        raise ArgumentTypeError(f"reverse: expected True or False, got {_describe(reverse)}")
    if not isinstance(start, str) or start not in STARTS:
        message = f"start: expected one of {', '.join(STARTS)}; got {_describe(start)}"
        raise (ValueError if isinstance(start, str) else ArgumentTypeError)(message)
    return (_EFF_DIR_REVERSE if reverse else _EFF_DIR_FORWARD) | STARTS[start]


_ANY_STEP = object()

_pool_lock = threading.Lock()
_pool = None


def _helpers(count):
    """A pool of at least `count` threads for the slices of a frame, kept for
    later frames: starting threads for each frame costs more than it saves."""
    global _pool
    with _pool_lock:
        if _pool is None or _pool._max_workers < count:
            _pool = concurrent.futures.ThreadPoolExecutor(max_workers=count, thread_name_prefix="fourpeel")
        return _pool


def _row_step(picture):
    """The picture's row step in bytes when the renderer can read it in place:
    pixels packed within each row (channels adjacent, pixels adjacent) and
    rows that do not overlap; _ANY_STEP for a single row; otherwise None."""
    height, width, channels = picture.shape
    _, column, channel = picture.strides
    if channel != 1 or (width > 1 and column != channels):
        return None
    if height <= 1:
        return _ANY_STEP
    step = picture.strides[0]
    if abs(step) < width * channels or abs(step) > _INT32_MAX:
        return None
    return step


def _render(lib, first, second, dest, progress, flags, threads=1):
    height, width, channels = first.shape
    if height == 0 or width == 0:
        return
    packed = width * channels
    sources = [first, second]
    target = dest
    # Drawn over one of its own pictures, the renderer reads pixels it has
    # already written (the effect module's in-place frame, not the frame of
    # the two pictures), so a destination sharing memory with either one is
    # drawn in a copy.
    if any(np.may_share_memory(dest, s) for s in sources):
        target = np.array(dest, order="C")
    # The three pictures share one row step. They are used where they lie
    # when they agree on one; otherwise the renderer reads packed copies
    # (row step width * channels) and draws into a packed copy.
    steps = [_row_step(p) for p in (*sources, target)]
    known = {s for s in steps if s is not None and s is not _ANY_STEP}
    if any(s is None for s in steps) or len(known) > 1:
        common = packed
        sources = [s if _row_step(s) in (_ANY_STEP, packed) else np.ascontiguousarray(s) for s in sources]
        if _row_step(target) not in (_ANY_STEP, packed):
            target = np.array(dest, order="C")
    else:
        common = known.pop() if known else packed

    def address(a):
        return a.__array_interface__["data"][0]

    args = (address(sources[0]), address(sources[1]), address(target), width, height, common, _LAYOUTS[channels],
            progress, flags)
    # The rows split over threads, each drawing a slice of the frame; ctypes
    # releases the GIL for each call. The target never shares memory with a
    # source here, which slices need.
    # Blocks of rows are dealt round robin, since the rows of the quarter
    # in motion cost several times the others; about four blocks a thread
    # keep the calls few, each of which holds the GIL for a moment.
    threads = min(threads, height) if lib.render_rows is not None else 1
    block = max(16, -(-height // (4 * threads)))
    if threads > 1:
        def draw(k):
            return all(lib.render_rows(*args, y, min(y + block, height)) == 1
                       for y in range(k * block, height, threads * block))

        helpers = [_helpers(threads - 1).submit(draw, k) for k in range(1, threads)]
        mine = draw(0)
        done = 1 if mine and all(f.result() for f in helpers) else 0
    else:
        done = lib.render(*args)
    if done != 1:
        raise RuntimeError(f"fourpeelRender refused a {width} x {height} picture with row step {common}")
    if target is not dest:
        dest[...] = target


def _threads(value):
    if isinstance(value, (bool, np.bool_)) or not isinstance(value, numbers.Integral):
        raise ArgumentTypeError(f"threads: expected a whole number of threads, got {_describe(value)}")
    if value < 1:
        raise ValueError(f"threads: must be at least 1, got {value}")
    return int(value)


def frame(first, second, progress, *, reverse=False, start="top-left", out=None, threads=1):
    """One frame of the peel from `first` (progress 0) to `second` (progress 1).

    first, second: numpy arrays of uint8 of one shape, H x W x 3 or
        H x W x 4 (the fourth channel alpha), rows top-down. Any strides are
        accepted; pictures whose pixels are not packed within their rows are
        copied first.
    progress: a finite real number, rounded to the nearest 32-bit float;
        0 shows `first`, 1 shows `second`. Values beyond 0..1 are read as
        the effect module reads them.
    reverse: False peels `first` away; True curls `second` in over `first`.
    start: the quarter that peels first: "top-left" (as the effect module
        shows it; the others follow clockwise), "top-right", "bottom-left"
        or "bottom-right" (the transition mirrored).
    out: an array of the same shape and dtype to draw into, returned;
        without it a new array is returned. It may be `first` or `second`
        (or overlap them): the frame is then drawn in a copy and copied
        over, so it is still the frame of the two pictures.
    threads: how many threads draw the frame, each a slice of its rows
        (the calling thread among them); the frame is the same for any
        number. More than one pays only for large frames rendered one at a
        time (a 3840 x 2160 frame takes about half the time with 4); at
        1920 x 1080 waking Python's threads costs about what they save.

    The GIL is released while the frame is drawn, so frames may be rendered
    in several threads at once.
    """
    first = _picture("first", first)
    second = _picture("second", second)
    if second.shape != first.shape:
        raise ValueError(f"second: has shape {second.shape}, but first has {first.shape}; "
                         "the pictures must be of one size and layout")
    value = _progress(progress)
    flags = _flags(reverse, start)
    threads = _threads(threads)
    if out is None:
        out = np.zeros(first.shape, dtype=np.uint8)
    else:
        if not isinstance(out, np.ndarray):
            raise ArgumentTypeError(f"out: expected a numpy array, got {_describe(out)}")
        if out.dtype != np.uint8 or out.shape != first.shape:
            raise ValueError(f"out: is {_describe(out)}, expected uint8 with shape {first.shape}")
        if not out.flags.writeable:
            raise ValueError("out: is read-only")
    _render(_native.library(), first, second, out, value, flags, threads)
    return out


def _progress_of(k, frames):
    """Frame k of N shows progress k / (N - 1), as `fourpeel render` spaces
    them: computed in double precision and rounded to a 32-bit float."""
    return 0.0 if frames < 2 else float(np.float32(k / (frames - 1)))


def transition(first, second, frames, *, reverse=False, start="top-left"):
    """The whole transition as `frames` frames, as `fourpeel render` draws it:
    frame k shows progress k / (frames - 1), so the first frame is `first`
    and the last is `second` (a single frame shows `first`).

    Returns an iterator of new arrays; the arguments are checked at once,
    as frame() checks them.
    """
    first = _picture("first", first)
    second = _picture("second", second)
    if second.shape != first.shape:
        raise ValueError(f"second: has shape {second.shape}, but first has {first.shape}; "
                         "the pictures must be of one size and layout")
    if isinstance(frames, (bool, np.bool_)) or not isinstance(frames, numbers.Integral):
        raise ArgumentTypeError(f"frames: expected a whole number of frames, got {_describe(frames)}")
    if frames < 1:
        raise ValueError(f"frames: must be at least 1, got {frames}")
    frames = int(frames)
    _flags(reverse, start)
    lib = _native.library()

    def frames_of():
        for k in range(frames):
            out = np.zeros(first.shape, dtype=np.uint8)
            _render(lib, first, second, out, _progress_of(k, frames), _flags(reverse, start))
            yield out

    return frames_of()


class Info(typing.NamedTuple):
    """What the effect module tells a host about itself, and where it is."""

    name: str
    category: str
    description: str
    version: str
    library: str


def _c_text(raw):
    return raw.split(b"\0", 1)[0]


def _effect_info(lib):
    """kuDLLGetEffInfo's 268 bytes, with its texts in UTF-8 where possible.

    The module writes its texts in the character set of the calling
    thread's locale. Switching only this thread to a UTF-8 locale for the
    call (uselocale) leaves the rest of the process alone."""
    record = ctypes.create_string_buffer(268)
    libc = ctypes.CDLL(None)
    lc_ctype_mask = 1 << locale.LC_CTYPE
    utf8 = None
    try:
        libc.newlocale.restype = ctypes.c_void_p
        libc.newlocale.argtypes = [ctypes.c_int, ctypes.c_char_p, ctypes.c_void_p]
        libc.uselocale.restype = ctypes.c_void_p
        libc.uselocale.argtypes = [ctypes.c_void_p]
        libc.freelocale.argtypes = [ctypes.c_void_p]
        for name in (b"C.UTF-8", b"C.utf8", b"en_US.UTF-8"):
            utf8 = libc.newlocale(lc_ctype_mask, name, None)
            if utf8:
                break
    except AttributeError:
        utf8 = None
    if utf8:
        previous = libc.uselocale(utf8)
        try:
            lib.get_info(record)
        finally:
            libc.uselocale(previous)
            libc.freelocale(utf8)
        encoding = "utf-8"
    else:
        lib.get_info(record)
        encoding = locale.getpreferredencoding(False)
    raw = record.raw
    return [_c_text(raw[a:b]).decode(encoding, errors="replace") for a, b in ((45, 65), (0, 25), (65, 194))]


def info():
    """The effect's name, category and description (from kuDLLGetEffInfo),
    the package's version and the path of the library in use."""
    lib = _native.library()
    name, category, description = _effect_info(lib)
    return Info(name=name, category=category, description=description, version=__version__, library=lib.path)
