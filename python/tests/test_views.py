"""Views the renderer reads and writes where they lie: rows, columns and
channels reversed (BGR as RGB, a mirrored picture), each alone and
together. Drawn without a copy, measured by what numpy allocates while
the frame is drawn, and equal to the frame of packed copies."""

import tracemalloc

import numpy as np
import pytest

import fourpeel
from conftest import STARTS, noise

HEIGHT, WIDTH = 120, 160

IN_PLACE = {
    "packed": lambda p: p,
    "channels reversed": lambda p: p[..., ::-1],
    "columns reversed": lambda p: p[:, ::-1],
    "rows reversed": lambda p: p[::-1],
    "rows and columns reversed": lambda p: p[::-1, ::-1],
    "columns and channels reversed": lambda p: p[:, ::-1, ::-1],
    "everything reversed": lambda p: p[::-1, ::-1, ::-1],
    "a padded crop, channels reversed": lambda p: np.pad(p, ((2, 3), (4, 5), (0, 0)))[2:-3, 4:-5, ::-1],
}


def allocated_while(call):
    """The most numpy held at once (bytes) while call() ran, and its result."""
    tracemalloc.start()
    try:
        result = call()
        return tracemalloc.get_traced_memory()[1], result
    finally:
        tracemalloc.stop()


@pytest.mark.parametrize("channels", [3, 4])
@pytest.mark.parametrize("view", IN_PLACE, ids=list(IN_PLACE))
def test_views_are_drawn_in_place(view, channels):
    make = IN_PLACE[view]
    first, second = noise(HEIGHT, WIDTH, channels, seed=21), noise(HEIGHT, WIDTH, channels, seed=22)
    a, b = make(first), make(second)
    frame_bytes = HEIGHT * WIDTH * channels
    for start in STARTS:
        for p, reverse in ((0.3, False), (0.62, True)):
            want = fourpeel.frame(np.ascontiguousarray(a), np.ascontiguousarray(b), p, reverse=reverse, start=start)
            out = make(np.zeros_like(first))
            peak, got = allocated_while(lambda: fourpeel.frame(a, b, p, reverse=reverse, start=start, out=out))
            assert got is out and np.array_equal(out, want), f"{start}, progress {p}"
            assert peak < frame_bytes // 20, f"{start}: {peak} bytes allocated for a frame of {frame_bytes}"
    # Without out, the new frame is laid out as the pictures are (rows
    # packed), so that it too is drawn where it lies when theirs are: one
    # frame allocated, nothing else.
    peak, got = allocated_while(lambda: fourpeel.frame(a, b, 0.45))
    assert np.array_equal(got, fourpeel.frame(np.ascontiguousarray(a), np.ascontiguousarray(b), 0.45))
    assert np.sign(got.strides).tolist() == np.sign(a.strides).tolist()
    if abs(a.strides[0]) == WIDTH * channels:
        assert peak < frame_bytes * 1.05


# Pixels whose bytes are apart cannot be read by the renderer: these are
# copied (and still give the frame of packed copies).
COPIED = {
    "Fortran order": np.asfortranarray,
    "channels of a wider pixel": lambda p: np.concatenate([p, p[..., :1]], axis=2)[..., :p.shape[2]],
    "every other column": lambda p: np.repeat(p, 2, axis=1)[:, ::2],
}


@pytest.mark.parametrize("view", COPIED, ids=list(COPIED))
def test_views_the_renderer_cannot_read_are_copied(view):
    first, second = noise(HEIGHT, WIDTH, 4, seed=23), noise(HEIGHT, WIDTH, 4, seed=24)
    a, b = COPIED[view](first), COPIED[view](second)
    out = COPIED[view](np.zeros_like(first))
    peak, _ = allocated_while(lambda: fourpeel.frame(a, b, 0.3, start="top-right", out=out))
    assert np.array_equal(out, fourpeel.frame(first, second, 0.3, start="top-right"))
    assert peak >= HEIGHT * WIDTH * 4 * 3, "expected packed copies of all three"


def test_mixed_layouts_give_the_frame_of_packed_pictures():
    first, second = noise(HEIGHT, WIDTH, 3, seed=25), noise(HEIGHT, WIDTH, 3, seed=26)
    want = fourpeel.frame(first, second, 0.4, start="bottom-left")
    # The same pictures seen three ways: each one's bytes where they lie.
    a = np.ascontiguousarray(first[:, ::-1])[:, ::-1]
    b = np.ascontiguousarray(second[..., ::-1])[..., ::-1]
    out = np.zeros_like(first)[::-1]
    assert fourpeel.frame(a, b, 0.4, start="bottom-left", out=out) is out
    assert np.array_equal(out, want)
