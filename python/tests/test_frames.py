"""fourpeel.frame and fourpeel.transition give the bytes of the fourpeel
program: sizes, progress values, directions, starting corners, alpha,
strided and overlapping arrays."""

import concurrent.futures
import os

import numpy as np
import pytest

import fourpeel
from conftest import STARTS, noise, run_cli

# Odd and even sizes, single rows and columns, up to a small video frame.
SIZES = [(1, 1), (1, 9), (9, 1), (2, 3), (5, 7), (48, 64), (61, 97), (180, 320)]
# Both ends, each phase's start, middle and end, a value just inside each
# end, and values beyond 0..1 (refused unless asked for: the effect module
# defines them).
PROGRESS = [0.0, 1e-6, 0.1, 0.25, 0.3, 0.375, 0.5, 0.6, 0.75, 0.9, 0.999999, 1.0, -0.25, 1.5]


def mismatches(got, want):
    bad = np.argwhere(np.any(got != want, axis=-1))
    return f"{len(bad)} pixels differ, first at (row, column) {tuple(bad[0])}" if len(bad) else ""


@pytest.mark.parametrize("reverse", [False, True], ids=["forward", "reverse"])
@pytest.mark.parametrize("size", SIZES, ids=lambda s: f"{s[1]}x{s[0]}")
def test_frame_equals_program(cli, size, reverse):
    first, second = noise(*size, 3, seed=1), noise(*size, 3, seed=2)
    expected = cli.frames([(first, second, p, reverse) for p in PROGRESS])
    for p, want in zip(PROGRESS, expected):
        got = fourpeel.frame(first, second, p, reverse=reverse, raw_progress=True)
        assert got.dtype == np.uint8 and got.shape == first.shape
        assert not mismatches(got, want), f"progress {p}: {mismatches(got, want)}"


@pytest.mark.parametrize("start", STARTS[1:])
@pytest.mark.parametrize("size", [(5, 7), (61, 97), (180, 320)], ids=lambda s: f"{s[1]}x{s[0]}")
def test_start_corner_is_the_mirrored_transition(cli, size, start):
    first, second = noise(*size, 3, seed=3), noise(*size, 3, seed=4)
    cases = [(first, second, p, reverse, start) for p in (0.1, 0.375, 0.6, 0.9) for reverse in (False, True)]
    for case, want in zip(cases, cli.frames(cases)):
        got = fourpeel.frame(first, second, case[2], reverse=case[3], start=start)
        assert not mismatches(got, want), f"progress {case[2]}, reverse {case[3]}: {mismatches(got, want)}"
    # And the corner is not ignored: its frame differs from the top left's.
    assert not np.array_equal(fourpeel.frame(first, second, 0.1, start=start), fourpeel.frame(first, second, 0.1))


# Alpha: every destination pixel takes the alpha byte of the source pixel
# whose colour it shows. To know which pixel that is, the same transition is
# rendered by the program on pictures whose colours name their pixel: byte
# 0 is 255, so the shade (at most 40) is 255 minus it, and bytes 1 and 2
# hold the pixel's number in base 216, offset by 40 so that the shade never
# clips them.
def identity_pictures(height, width):
    number = np.arange(2 * height * width).reshape(2, height, width)
    ids = np.empty((2, height, width, 3), dtype=np.uint8)
    ids[..., 0] = 255
    ids[..., 1] = 40 + number // 216
    ids[..., 2] = 40 + number % 216
    return ids[0], ids[1]


def shown_pixel(frame):
    """The number of the pixel each frame pixel shows (-1 where none)."""
    shade = 255 - frame[..., 0].astype(np.int64)
    high = frame[..., 1].astype(np.int64) + shade - 40
    low = frame[..., 2].astype(np.int64) + shade - 40
    return np.where(frame[..., 0] == 0, -1, high * 216 + low)


@pytest.mark.parametrize("start", STARTS)
@pytest.mark.parametrize("reverse", [False, True], ids=["forward", "reverse"])
def test_alpha_is_carried_from_the_pixel_shown(cli, reverse, start):
    height, width = 61, 97
    first, second = noise(height, width, 4, seed=5), noise(height, width, 4, seed=6)
    alpha = np.concatenate([first[..., 3].ravel(), second[..., 3].ravel(), [0]])  # [-1]: never drawn
    id_first, id_second = identity_pictures(height, width)
    shaded = 0
    for p in (0.0, 0.2, 0.375, 0.55, 0.8, 1.0):
        colours, ids = cli.frames([(first[..., :3], second[..., :3], p, reverse, start),
                                   (id_first, id_second, p, reverse, start)])
        shown = shown_pixel(ids)
        assert shown.min() >= 0 and shown.max() < 2 * height * width
        got = fourpeel.frame(first, second, p, reverse=reverse, start=start)
        assert not mismatches(got[..., :3], colours), f"progress {p}: colours: {mismatches(got[..., :3], colours)}"
        assert np.array_equal(got[..., 3], alpha[shown]), f"progress {p}: alpha differs"
        shaded += int(np.count_nonzero(ids[..., 0] < 255))
    # The roll's band darkened colours there, and the alpha stayed.
    assert shaded > 100


# Views the renderer can read where they lie (a row step of their own) and
# views that need a packed copy; each must give the frame of packed pictures.
def padded(p):
    wide = np.full((p.shape[0], p.shape[1] + 3, p.shape[2]), 7, dtype=np.uint8)
    wide[:, :p.shape[1]] = p
    return wide[:, :p.shape[1]]


def every_other_row(p):
    tall = np.repeat(p, 2, axis=0)
    return tall[::2]


VIEWS = {
    "rows reversed": lambda p: np.ascontiguousarray(p[::-1])[::-1],
    "padded rows": padded,
    "every other row": every_other_row,
    "columns reversed": lambda p: np.ascontiguousarray(p[:, ::-1])[:, ::-1],
    "channels reversed": lambda p: np.ascontiguousarray(p[..., ::-1])[..., ::-1],
    "rows, columns and channels reversed": lambda p: np.ascontiguousarray(p[::-1, ::-1, ::-1])[::-1, ::-1, ::-1],
    "channels of a wider pixel": lambda p: np.concatenate([p, p[..., :1]], axis=2)[..., :p.shape[2]],
    "Fortran order": np.asfortranarray,
    "read-only": lambda p: np.frombuffer(p.tobytes(), dtype=np.uint8).reshape(p.shape),
    "transposed twice": lambda p: np.ascontiguousarray(p.transpose(1, 0, 2)).transpose(1, 0, 2),
}


@pytest.mark.parametrize("channels", [3, 4])
@pytest.mark.parametrize("view", VIEWS, ids=list(VIEWS))
def test_any_strides_give_the_frame_of_packed_pictures(view, channels):
    first, second = noise(37, 53, channels, seed=7), noise(37, 53, channels, seed=8)
    make = VIEWS[view]
    for p, reverse in ((0.3, False), (0.6, True)):
        want = fourpeel.frame(first, second, p, reverse=reverse)
        a, b = make(first), make(second)
        assert np.array_equal(a, first) and not (a.flags.c_contiguous and view != "read-only")
        assert np.array_equal(fourpeel.frame(a, second, p, reverse=reverse), want)
        assert np.array_equal(fourpeel.frame(first, b, p, reverse=reverse), want)
        assert np.array_equal(fourpeel.frame(a, b, p, reverse=reverse), want)
        if view != "read-only":
            out = make(np.zeros_like(first))
            assert fourpeel.frame(a, b, p, reverse=reverse, out=out) is out
            assert np.array_equal(out, want)


def test_out_is_drawn_in_place_and_nothing_beside_it():
    first, second = noise(40, 60, 3, seed=9), noise(40, 60, 3, seed=10)
    want = fourpeel.frame(first, second, 0.45)
    canvas = np.full((50, 80, 3), 99, dtype=np.uint8)
    out = canvas[5:45, 10:70]
    assert fourpeel.frame(first, second, 0.45, out=out) is out
    assert np.array_equal(out, want)
    outside = canvas.copy()
    outside[5:45, 10:70] = 99
    assert np.all(outside == 99), "pixels around the view were written"


@pytest.mark.parametrize("target", ["first", "second", "first rows reversed", "second shifted"])
@pytest.mark.parametrize("reverse", [False, True], ids=["forward", "reverse"])
def test_rendering_over_an_input_gives_the_same_frame(target, reverse):
    for p in (0.2, 0.375, 0.7):
        first, second = noise(45, 66, 3, seed=11), noise(45, 66, 3, seed=12)
        want = fourpeel.frame(first, second, p, reverse=reverse)
        if target == "first":
            out = first
        elif target == "second":
            out = second
        elif target == "first rows reversed":
            out = first[::-1]
        else:  # a view overlapping second, one pixel to the side
            store = np.zeros((45, 67, 3), dtype=np.uint8)
            store[:, :66] = second
            second = store[:, :66]
            out = store[:, 1:]
        assert fourpeel.frame(first, second, p, reverse=reverse, out=out) is out
        assert np.array_equal(out, want), f"progress {p}"


def read_png(path):
    import av
    with av.open(path) as container:
        return next(container.decode(video=0)).to_ndarray(format="rgb24")


@pytest.mark.parametrize("frames", [1, 2, 9])
@pytest.mark.parametrize("reverse", [False, True], ids=["forward", "reverse"])
def test_transition_equals_program_render(tmp_path, frames, reverse):
    from conftest import write_ppm
    first, second = noise(30, 44, 3, seed=13), noise(30, 44, 3, seed=14)
    write_ppm(tmp_path / "a.ppm", first)
    write_ppm(tmp_path / "b.ppm", second)
    run_cli("render", str(tmp_path / "a.ppm"), str(tmp_path / "b.ppm"), "--frames", str(frames), "-d",
            "reverse" if reverse else "forward", "-q", "-o", str(tmp_path / "out") + os.sep)
    got = list(fourpeel.transition(first, second, frames, reverse=reverse))
    assert len(got) == frames
    for k, frame in enumerate(got):
        assert np.array_equal(frame, read_png(str(tmp_path / "out" / f"frame-{k:04d}.png"))), f"frame {k}"
    assert np.array_equal(got[0], first) and (frames == 1 or np.array_equal(got[-1], second))


def test_transition_frames_are_new_arrays_with_start_and_alpha():
    first, second = noise(20, 30, 4, seed=15), noise(20, 30, 4, seed=16)
    got = list(fourpeel.transition(first, second, 5, reverse=True, start="bottom-right"))
    assert len({id(f) for f in got}) == 5
    for k, frame in enumerate(got):
        assert np.array_equal(frame, fourpeel.frame(first, second, k / 4, reverse=True, start="bottom-right"))


def test_frames_rendered_in_threads_equal_serial_ones():
    first, second = noise(120, 160, 4, seed=17), noise(120, 160, 4, seed=18)
    progress = [k / 31 for k in range(32)]
    serial = [fourpeel.frame(first, second, p) for p in progress]
    with concurrent.futures.ThreadPoolExecutor(max_workers=8) as pool:
        threaded = list(pool.map(lambda p: fourpeel.frame(first, second, p), progress))
    assert all(np.array_equal(a, b) for a, b in zip(serial, threaded))


@pytest.mark.parametrize("channels", [3, 4])
def test_a_frame_drawn_by_several_threads_is_the_same_frame(channels):
    first, second = noise(97, 131, channels, seed=19), noise(97, 131, channels, seed=20)
    for p, reverse, start in ((0.1, False, "top-left"), (0.45, True, "bottom-right"), (0.8, False, "top-right")):
        want = fourpeel.frame(first, second, p, reverse=reverse, start=start)
        for threads in (2, 3, 8, 200):
            got = fourpeel.frame(first, second, p, reverse=reverse, start=start, threads=threads)
            assert np.array_equal(got, want), f"{threads} threads, progress {p}"
        # Over an input, in a strided view, and with rows running upwards.
        out = first.copy()
        assert np.array_equal(fourpeel.frame(out, second, p, reverse=reverse, start=start, out=out, threads=4), want)
        flipped = fourpeel.frame(first[::-1], second[::-1], p, reverse=reverse, start=start, threads=4)
        assert np.array_equal(flipped, fourpeel.frame(first[::-1], second[::-1], p, reverse=reverse, start=start))


def test_empty_pictures_give_empty_frames():
    for shape in ((0, 5, 3), (4, 0, 4), (0, 0, 3)):
        empty = np.zeros(shape, dtype=np.uint8)
        assert fourpeel.frame(empty, empty, 0.5).shape == shape
        assert fourpeel.frame(empty, empty, 0.5, threads=4).shape == shape
