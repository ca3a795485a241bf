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
from typing import Any, Iterator, Literal, NamedTuple, Optional, SupportsFloat, Tuple, Union

import numpy as np
import numpy.typing as npt

from . import _native
from ._native import LibraryError

__version__ = "3.0.0"

__all__ = ["frame", "transition", "info", "Info", "LibraryError", "ArgumentTypeError", "STARTS", "Picture",
           "Start", "__version__"]

Picture = npt.NDArray[np.uint8]
"""An H x W x 3 or H x W x 4 array of uint8, rows top-down."""

Start = Literal["top-left", "top-right", "bottom-left", "bottom-right"]
"""The quarter that peels first."""

# fourpeel.h and fourpeel_view.h.
_EFF_DIR_FORWARD = 0x40000
_EFF_DIR_REVERSE = 0x80000
_COLOR3, _ALPHA_LAST, _ALPHA_FIRST = 1, 2, 3
_START_TOP_RIGHT = 0x1  # the columns mirrored
_INT32_MAX = 2**31 - 1
_FLOAT32_MAX = float(np.finfo(np.float32).max)

STARTS: typing.Mapping[str, int] = {
    "top-left": 0x0,
    "top-right": 0x1,
    "bottom-left": 0x2,
    "bottom-right": 0x3,
}
"""The starting corners and their bits: the quarter that peels first. A
corner other than the top left mirrors the whole transition."""

# Pillow modes whose pixels are what the renderer reads; others get a hint.
_PILLOW_READY = ("RGB", "RGBA", "RGBX")
_PILLOW_ALPHA = ("LA", "La", "PA", "RGBa")


class ArgumentTypeError(ValueError, TypeError):
    """An argument of the wrong type (a ValueError and a TypeError)."""


def _describe(value: object) -> str:
    if isinstance(value, np.ndarray):
        return f"an array of {value.dtype} with shape {value.shape}"
    text = " ".join(repr(value).split())  # one line, whatever the object prints
    if len(text) > 40:
        text = text[:37] + "..."
    return f"{text} ({type(value).__name__})"


def _pillow_hint(name: str, value: object) -> None:
    """Pillow images in modes other than RGB(A) would be read as the wrong
    pixels or refused for their shape; say how to convert them instead."""
    if not type(value).__module__.startswith("PIL."):
        return
    mode = getattr(value, "mode", None)
    if not isinstance(mode, str) or mode in _PILLOW_READY:
        return
    info = getattr(value, "info", None)
    alpha = mode in _PILLOW_ALPHA or (mode == "P" and isinstance(info, dict) and "transparency" in info)
    what = {"P": "a palette picture", "L": "a grey picture", "1": "a 1-bit picture", "I": "a 32-bit grey picture",
            "F": "a floating-point grey picture", "CMYK": "a CMYK picture", "YCbCr": "a YCbCr picture",
            "LAB": "a Lab picture", "HSV": "an HSV picture"}.get(mode, "a picture")
    target = "RGBA" if alpha else "RGB"
    raise ValueError(f"{name}: is a Pillow image in mode {mode!r} ({what}); convert it first: "
                     f"{name}.convert({target!r})")


def _picture(name: str, value: object) -> Picture:
    """value as an H x W x 3|4 uint8 ndarray (a view, never a copy)."""
    converted = False
    if not isinstance(value, np.ndarray):
        if value is None or isinstance(value, (str, bytes, numbers.Number)):
            raise ArgumentTypeError(f"{name}: expected a numpy array of uint8, H x W x 3 or H x W x 4; "
                                    f"got {_describe(value)}")
        _pillow_hint(name, value)
        try:
            array = np.asarray(value)
        except Exception as e:  # whatever the object's array conversion raises
            raise ArgumentTypeError(f"{name}: cannot be read as a numpy array ({e})") from None
        if array.dtype == object:
            raise ArgumentTypeError(f"{name}: expected a numpy array of uint8, H x W x 3 or H x W x 4; "
                                    f"got {_describe(array.reshape(-1)[0] if array.ndim == 0 else array)}")
        converted = True
    else:
        array = value
    if array.dtype != np.uint8:
        if converted and isinstance(value, (list, tuple)):
            raise ValueError(f"{name}: a {type(value).__name__} of numbers is read as {array.dtype} pixels; "
                             f"give numpy.asarray({name}, dtype=numpy.uint8)")
        raise ValueError(f"{name}: pixels are {array.dtype}, expected uint8 (convert with .astype(numpy.uint8) "
                         "after scaling to 0..255)")
    if array.ndim == 2 or (array.ndim == 3 and array.shape[2] in (1, 2)):
        raise ValueError(f"{name}: has shape {array.shape}, expected (height, width, 3) or (height, width, 4); "
                         "a grey or palette picture needs colours first: Pillow's "
                         f"image.convert('RGB'), or numpy.dstack([{name}[..., 0]] * 3) for grey values")
    if array.ndim != 3 or array.shape[2] not in (3, 4):
        raise ValueError(f"{name}: has shape {array.shape}, expected (height, width, 3) or (height, width, 4)")
    height, width, channels = array.shape
    if width * channels > _INT32_MAX or height > _INT32_MAX:
        raise ValueError(f"{name}: {width} x {height} is too large for the renderer (a row may hold at most "
                         f"{_INT32_MAX} bytes)")
    return typing.cast(Picture, array)


def _progress(value: object, raw: bool) -> float:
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
    narrow = float(np.float32(wide))
    # Beyond 0..1 the effect module shows one picture: a percentage or an
    # easing that overshoots would flash back to the first picture.
    if not raw and not 0.0 <= narrow <= 1.0:
        raise ValueError(f"progress: {wide!r} is outside 0..1 (0 shows first, 1 second); "
                         "raw_progress=True passes it on as the effect module reads it")
    return narrow


def _flags(reverse: object, start: object) -> int:
    if isinstance(reverse, np.ndarray) and reverse.ndim == 0:
        reverse = reverse[()]
    if not isinstance(reverse, (bool, np.bool_, numbers.Integral)) or reverse not in (0, 1):
        raise ArgumentTypeError(f"reverse: expected True or False, got {_describe(reverse)}")
    if not isinstance(start, str) or start not in STARTS:
        message = f"start: expected one of {', '.join(STARTS)}; got {_describe(start)}"
        raise (ValueError if isinstance(start, str) else ArgumentTypeError)(message)
    return (_EFF_DIR_REVERSE if reverse else _EFF_DIR_FORWARD) | STARTS[start]


class _Layout(NamedTuple):
    """How a picture lies in memory, as the renderer can read it in place.

    The renderer reads pixels whose bytes are adjacent, in rows of adjacent
    pixels, at any row step. A view with its columns reversed is the mirror
    image of the pixels in memory order, and the mirrored transition is a
    starting corner away; a view with its channels reversed is another
    channel order of the same bytes (for 4 bytes, alpha first). None stands
    for "either": a single row has no row step, a single column no order."""

    address: int  # the first byte of the shown top row's leftmost pixel in memory
    row_step: Optional[int]
    mirrored: Optional[bool]
    channels_reversed: bool

    def agrees(self, other: "_Layout") -> bool:
        return (self.channels_reversed == other.channels_reversed
                and (self.row_step is None or other.row_step is None or self.row_step == other.row_step)
                and (self.mirrored is None or other.mirrored is None or self.mirrored == other.mirrored))


def _layout(picture: Picture) -> Optional[_Layout]:
    """The picture's layout, or None when the renderer cannot read it where
    it lies (pixels apart or planar, as in Fortran order; a broadcast)."""
    height, width, channels = picture.shape
    row, column, channel = picture.strides
    if abs(channel) != 1:
        return None
    address = picture.ctypes.data
    if channel < 0:
        address -= channels - 1
    mirrored: Optional[bool] = None
    if width > 1:
        if abs(column) != channels:
            return None
        mirrored = column < 0
        if mirrored:
            address += (width - 1) * column
    step: Optional[int] = None
    if height > 1:
        if abs(row) < width * channels or abs(row) > _INT32_MAX:
            return None
        step = row
    return _Layout(address, step, mirrored, channel < 0)


def _new_like(picture: Picture) -> Picture:
    """A new array for the frame of `picture`, its rows packed but running,
    as its columns and channels do, in the picture's directions, so that
    the frame of pictures with packed rows is drawn straight into it."""
    fresh: Picture = np.empty(picture.shape, dtype=np.uint8)
    found = _layout(picture)
    if found is None:
        return fresh
    return fresh[::-1 if found.row_step is not None and found.row_step < 0 else 1,
                 ::-1 if found.mirrored else 1,
                 ::-1 if found.channels_reversed else 1]


class _Plan(NamedTuple):
    """One call of the renderer: the three pictures' first bytes and the
    layout they share, with what to copy back when it drew into a copy."""

    first: int
    second: int
    dest: int
    width: int
    height: int
    row_step: int
    layout: int
    flags: int
    drawn: Picture  # the array the renderer draws into
    sources: Tuple[Picture, Picture]  # what it reads: copies must live until it has drawn


def _plan(first: Picture, second: Picture, dest: Picture, flags: int) -> _Plan:
    height, width, channels = first.shape
    sources = [first, second]
    target = dest
    # Drawn over one of its own pictures, the renderer reads pixels it has
    # already written (the effect module's in-place frame, not the frame of
    # the two pictures), so a destination sharing memory with either one is
    # drawn in a copy.
    if any(np.may_share_memory(dest, s) for s in sources):
        target = np.array(dest, order="C")
    packed = width * channels
    layout = _COLOR3 if channels == 3 else _ALPHA_LAST
    if first.flags.c_contiguous and second.flags.c_contiguous and target.flags.c_contiguous:
        # The common case, packed arrays, without the general bookkeeping.
        return _Plan(first.ctypes.data, second.ctypes.data, target.ctypes.data, width, height, packed, layout,
                     flags, target, (first, second))
    layouts = [_layout(p) for p in (*sources, target)]
    if not all(x is not None and y is not None and x.agrees(y) for x in layouts for y in layouts):
        # No layout in common: the renderer reads packed copies and draws
        # into one.
        def plain(x: Optional[_Layout]) -> bool:
            return x is not None and not x.channels_reversed and not x.mirrored and x.row_step in (None, packed)

        sources = [s if plain(x) else np.ascontiguousarray(s) for s, x in zip(sources, layouts)]
        if not plain(layouts[2]):
            target = np.empty(dest.shape, dtype=np.uint8)
        layouts = [_layout(p) for p in (*sources, target)]
    found = typing.cast(Tuple[_Layout, _Layout, _Layout], tuple(layouts))
    steps = [x.row_step for x in found if x.row_step is not None]
    mirrored = any(x.mirrored for x in found)
    if channels == 4 and found[0].channels_reversed:
        layout = _ALPHA_FIRST
    return _Plan(found[0].address, found[1].address, found[2].address, width, height,
                 steps[0] if steps else width * channels, layout,
                 flags ^ _START_TOP_RIGHT if mirrored else flags, target, (sources[0], sources[1]))


_pool_lock = threading.Lock()
_pool: Optional[concurrent.futures.ThreadPoolExecutor] = None


def _helpers(count: int) -> concurrent.futures.ThreadPoolExecutor:
    """A pool of at least `count` threads for the slices of a frame, kept for
    later frames: starting threads for each frame costs more than it saves."""
    global _pool
    with _pool_lock:
        if _pool is None or _pool._max_workers < count:
            _pool = concurrent.futures.ThreadPoolExecutor(max_workers=count, thread_name_prefix="fourpeel")
        return _pool


def _render(lib: "_native.Library", first: Picture, second: Picture, dest: Picture, progress: float,
            flags: int, threads: int = 1) -> None:
    height, width, _ = first.shape
    if height == 0 or width == 0:
        return
    plan = _plan(first, second, dest, flags)
    args = (plan.first, plan.second, plan.dest, plan.width, plan.height, plan.row_step, plan.layout, progress,
            plan.flags)
    # The rows split over threads, each drawing slices of the frame; ctypes
    # releases the GIL for each call. The plan never draws over a source,
    # which slices need. Blocks of rows are dealt round robin, since the
    # rows of the quarter in motion cost several times the others; about
    # four blocks a thread keep the calls few, each holding the GIL a moment.
    threads = min(threads, height) if lib.render_rows is not None else 1
    if threads > 1:
        block = max(16, -(-height // (4 * threads)))

        def draw(k: int) -> bool:
            return all(lib.render_rows(*args, y, min(y + block, height)) == 1
                       for y in range(k * block, height, threads * block))

        helpers = [_helpers(threads - 1).submit(draw, k) for k in range(1, threads)]
        mine = draw(0)
        done = 1 if all([mine] + [f.result() for f in helpers]) else 0
    else:
        done = lib.render(*args)
    if done != 1:
        raise RuntimeError(f"fourpeelRender refused a {width} x {height} picture with row step {plan.row_step}")
    if plan.drawn is not dest:
        dest[...] = plan.drawn


def _pair(first: object, second: object) -> Tuple[Picture, Picture]:
    a = _picture("first", first)
    b = _picture("second", second)
    if b.shape != a.shape:
        raise ValueError(f"second: has shape {b.shape}, but first has {a.shape}; "
                         "the pictures must be of one size and layout")
    return a, b


def _threads(value: object) -> int:
    if isinstance(value, (bool, np.bool_)) or not isinstance(value, numbers.Integral):
        raise ArgumentTypeError(f"threads: expected a whole number of threads, got {_describe(value)}")
    if value < 1:
        raise ValueError(f"threads: must be at least 1, got {value}")
    return int(value)


def frame(first: Picture, second: Picture, progress: SupportsFloat, *, reverse: bool = False,
          start: Start = "top-left", out: Optional[Picture] = None, raw_progress: bool = False,
          threads: int = 1) -> Picture:
    """One frame of the peel from `first` (progress 0) to `second` (progress 1).

    first, second: numpy arrays of uint8 of one shape, H x W x 3 or
        H x W x 4 (the fourth channel alpha), rows top-down. Views with
        their rows, columns or channels reversed are drawn where they lie,
        as are rows at any step; pictures whose pixels are not packed
        within their rows (Fortran order, a broadcast) are copied first.
    progress: a real number from 0 to 1, rounded to the nearest 32-bit
        float; 0 shows `first`, 1 shows `second`. Values beyond 0..1 raise
        ValueError unless raw_progress=True, which hands them to the
        renderer as the effect module reads them (one picture, or no peel).
    reverse: False peels `first` away; True curls `second` in over `first`.
    start: the quarter that peels first: "top-left" (as the effect module
        shows it; the others follow clockwise), "top-right", "bottom-left"
        or "bottom-right" (the transition mirrored).
    out: an array of the same shape and dtype to draw into, returned;
        without it a new array is returned, laid out as `first` (reversed
        views give reversed views). It may be `first` or `second` (or
        overlap them): the frame is then drawn in a copy and copied over, so
        it is still the frame of the two pictures.
    threads: how many threads draw the frame, each a share of its rows
        (the calling thread among them, the others from a pool kept for
        later frames): a whole number, at least 1 (the default). The frame
        is the same for any number. More than one pays only for large frames rendered one at a
        time (a 3840 x 2160 frame takes about half the time with 4); at
        1920 x 1080 waking Python's threads costs about what they save.

    The GIL is released while the frame is drawn, so frames may be rendered
    in several threads at once.
    """
    a, b = _pair(first, second)
    value = _progress(progress, raw_progress)
    flags = _flags(reverse, start)
    count = _threads(threads)
    if out is None:
        if a.flags.c_contiguous and b.flags.c_contiguous:
            out = np.empty(a.shape, np.uint8)
        else:
            la, lb = _layout(a), _layout(b)
            out = _new_like(a) if la is not None and lb is not None and la.agrees(lb) else np.empty(a.shape, np.uint8)
    else:
        if not isinstance(out, np.ndarray):
            raise ArgumentTypeError(f"out: expected a numpy array, got {_describe(out)}")
        if out.dtype != np.uint8 or out.shape != a.shape:
            raise ValueError(f"out: is {_describe(out)}, expected uint8 with shape {a.shape}")
        if not out.flags.writeable:
            raise ValueError("out: is read-only")
    _render(_native.library(), a, b, out, value, flags, count)
    return out


def _progress_of(k: int, frames: int) -> float:
    """Frame k of N shows progress k / (N - 1), as `fourpeel render` spaces
    them: computed in double precision and rounded to a 32-bit float."""
    return 0.0 if frames < 2 else float(np.float32(k / (frames - 1)))


def transition(first: Picture, second: Picture, frames: int, *, reverse: bool = False,
               start: Start = "top-left") -> Iterator[Picture]:
    """The whole transition as `frames` frames, as `fourpeel render` draws it:
    frame k shows progress k / (frames - 1), so the first frame is `first`
    and the last is `second` (a single frame shows `first`).

    Returns an iterator of new arrays; the arguments are checked at once,
    as frame() checks them.
    """
    a, b = _pair(first, second)
    if isinstance(frames, (bool, np.bool_)) or not isinstance(frames, numbers.Integral):
        raise ArgumentTypeError(f"frames: expected a whole number of frames, got {_describe(frames)}")
    if frames < 1:
        raise ValueError(f"frames: must be at least 1, got {frames}")
    count = int(frames)
    flags = _flags(reverse, start)
    lib = _native.library()

    def frames_of() -> Iterator[Picture]:
        for k in range(count):
            out: Picture = np.empty(a.shape, dtype=np.uint8)
            _render(lib, a, b, out, _progress_of(k, count), flags)
            yield out

    return frames_of()


class Info(NamedTuple):
    """What the effect module tells a host about itself, and where it is."""

    name: str
    category: str
    description: str
    version: str
    library: str


def _c_text(raw: bytes) -> bytes:
    return raw.split(b"\0", 1)[0]


def _effect_info(lib: "_native.Library") -> Tuple[str, str, str]:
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
        for locale_name in (b"C.UTF-8", b"C.utf8", b"en_US.UTF-8"):
            utf8 = libc.newlocale(lc_ctype_mask, locale_name, None)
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
    name, category, description = (_c_text(raw[a:b]).decode(encoding, errors="replace")
                                   for a, b in ((45, 65), (0, 25), (65, 194)))
    return name, category, description


def info() -> Info:
    """The effect's name, category and description (from kuDLLGetEffInfo),
    the package's version and the path of the library in use."""
    lib = _native.library()
    name, category, description = _effect_info(lib)
    return Info(name=name, category=category, description=description, version=__version__, library=lib.path)
