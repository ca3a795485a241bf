"""Every bad argument is a ValueError with a message that names it, raised
before anything is drawn."""

import fractions

import numpy as np
import pytest

import fourpeel
from conftest import noise

A = noise(6, 8, 3, seed=1)
B = noise(6, 8, 3, seed=2)
A4 = noise(6, 8, 4, seed=3)

# (case, arguments, keyword arguments, wrong type?, text the message holds)
FRAME_ERRORS = [
    ("first is None", (None, B, 0.5), {}, True, "first: expected a numpy array"),
    ("first is a string", ("a.png", B, 0.5), {}, True, "first: expected a numpy array"),
    ("second is a number", (A, 3, 0.5), {}, True, "second: expected a numpy array"),
    ("first a video frame object", (object(), B, 0.5), {}, True, "first: expected a numpy array"),
    ("pictures in a dict", ({"pixels": A}, B, 0.5), {}, True, "first: expected a numpy array"),
    ("float pixels", (A.astype(np.float32), B, 0.5), {}, False, "first: pixels are float32, expected uint8"),
    ("16-bit pixels", (A, B.astype(np.uint16), 0.5), {}, False, "second: pixels are uint16, expected uint8"),
    ("signed bytes", (A.view(np.int8), B, 0.5), {}, False, "pixels are int8"),
    ("a list of lists", (A.tolist(), B, 0.5), {}, False,
     "first: a list of numbers is read as int64 pixels; give numpy.asarray(first, dtype=numpy.uint8)"),
    ("a tuple of rows", (B, tuple(A.tolist()), 0.5), {}, False, "second: a tuple of numbers is read as int64"),
    ("grey picture", (A[..., 0], B[..., 0], 0.5), {}, False,
     "first: has shape (6, 8), expected (height, width, 3) or (height, width, 4); a grey or palette picture "
     "needs colours first: Pillow's image.convert('RGB'), or numpy.dstack([first[..., 0]] * 3)"),
    ("one channel", (A[..., :1], B[..., :1], 0.5), {}, False, "has shape (6, 8, 1), expected (height, width, 3)"
     " or (height, width, 4); a grey or palette picture needs colours first"),
    ("two channels", (A[..., :2], B[..., :2], 0.5), {}, False, "has shape (6, 8, 2)"),
    ("five channels", (np.dstack([A, A[..., :2]]), B, 0.5), {}, False, "has shape (6, 8, 5)"),
    ("a video, not a picture", (A[None], B[None], 0.5), {}, False, "has shape (1, 6, 8, 3)"),
    ("sizes differ", (A, B[:5], 0.5), {}, False, "second: has shape (5, 8, 3), but first has (6, 8, 3)"),
    ("widths differ", (A, B[:, :7], 0.5), {}, False, "second: has shape (6, 7, 3)"),
    ("layouts differ", (A4, B, 0.5), {}, False, "second: has shape (6, 8, 3), but first has (6, 8, 4)"),
    ("rows too long", (np.broadcast_to(A[:1, :1], (2, 2**30, 3)),) * 2 + (0.5,), {}, False,
     "first: 1073741824 x 2 is too large"),
    ("progress NaN", (A, B, float("nan")), {}, False, "progress: must be a finite number"),
    ("progress infinite", (A, B, float("inf")), {}, False, "progress: must be a finite number"),
    ("progress -infinite", (A, B, -np.inf), {}, False, "progress: must be a finite number"),
    ("progress NaN float32", (A, B, np.float32("nan")), {}, False, "progress: must be a finite number"),
    ("progress beyond float32", (A, B, 1e39), {}, False, "beyond the range of a 32-bit float"),
    ("progress a huge integer", (A, B, 10**400), {}, False, "progress: must be a finite number"),
    ("progress a percentage", (A, B, 50), {}, False,
     "progress: 50.0 is outside 0..1 (0 shows first, 1 second); raw_progress=True passes it on"),
    ("progress overshooting", (A, B, 1.01), {}, False, "progress: 1.01 is outside 0..1"),
    ("progress a hair above 1", (A, B, 1.0000001), {}, False, "progress: 1.0000001 is outside 0..1"),
    ("progress 1.5", (A, B, np.float32(1.5)), {}, False, "progress: 1.5 is outside 0..1"),
    ("progress a hair below 0", (A, B, -1e-9), {}, False, "progress: -1e-09 is outside 0..1"),
    ("progress NaN, raw", (A, B, float("nan")), {"raw_progress": True}, False, "progress: must be a finite number"),
    ("progress a string", (A, B, "0.5"), {}, True, "progress: expected a real number"),
    ("progress None", (A, B, None), {}, True, "progress: expected a real number"),
    ("progress complex", (A, B, 0.5 + 0j), {}, True, "progress: expected a real number"),
    ("progress a bool", (A, B, True), {}, True, "progress: expected a real number"),
    ("progress an array", (A, B, np.array([0.5, 0.6])), {}, True, "progress: expected a real number"),
    ("reverse a string", (A, B, 0.5), {"reverse": "yes"}, True, "reverse: expected True or False"),
    ("reverse None", (A, B, 0.5), {"reverse": None}, True, "reverse: expected True or False"),
    ("reverse 2", (A, B, 0.5), {"reverse": 2}, True, "reverse: expected True or False"),
    ("start unknown", (A, B, 0.5), {"start": "top"}, False,
     "start: expected one of top-left, top-right, bottom-left, bottom-right; got 'top'"),
    ("start in capitals", (A, B, 0.5), {"start": "TOP-LEFT"}, False, "start: expected one of"),
    ("start a number", (A, B, 0.5), {"start": 1}, True, "start: expected one of"),
    ("out a list", (A, B, 0.5), {"out": []}, True, "out: expected a numpy array"),
    ("out of another size", (A, B, 0.5), {"out": np.zeros((6, 9, 3), np.uint8)}, False,
     "out: is an array of uint8 with shape (6, 9, 3), expected uint8 with shape (6, 8, 3)"),
    ("out of another dtype", (A, B, 0.5), {"out": np.zeros((6, 8, 3), np.float64)}, False,
     "out: is an array of float64"),
    ("out read-only", (A, B, 0.5), {"out": np.broadcast_to(np.uint8(0), (6, 8, 3))}, False, "out: is read-only"),
    ("threads 0", (A, B, 0.5), {"threads": 0}, False, "threads: must be at least 1, got 0"),
    ("threads a float", (A, B, 0.5), {"threads": 2.0}, True, "threads: expected a whole number of threads"),
    ("threads a bool", (A, B, 0.5), {"threads": True}, True, "threads: expected a whole number of threads"),
]


@pytest.mark.parametrize("args, kwargs, wrong_type, text", [c[1:] for c in FRAME_ERRORS],
                         ids=[c[0] for c in FRAME_ERRORS])
def test_frame_rejects(args, kwargs, wrong_type, text):
    out = kwargs.get("out")
    before = out.copy() if isinstance(out, np.ndarray) else None
    with pytest.raises(ValueError) as caught:
        fourpeel.frame(*args, **kwargs)
    assert text in str(caught.value)
    assert "\n" not in str(caught.value)
    assert isinstance(caught.value, TypeError) == wrong_type
    if before is not None:
        assert np.array_equal(out, before), "out was written"


def test_an_error_leaves_out_untouched():
    out = np.full((6, 8, 3), 5, dtype=np.uint8)
    for bad in ({"progress": float("nan")}, {"start": "middle"}, {"reverse": "no"}):
        arguments = {"progress": 0.5, **bad}
        with pytest.raises(ValueError):
            fourpeel.frame(A, B, arguments.pop("progress"), out=out, **arguments)
        assert np.all(out == 5)


@pytest.mark.parametrize("progress", [np.float32(0.375), np.float64(0.375), 0, 1, np.int64(1),
                                      fractions.Fraction(3, 8), np.array(0.375)],
                         ids=["float32", "float64", "int 0", "int 1", "int64", "Fraction", "0-d array"])
def test_any_real_number_is_a_progress(progress):
    want = fourpeel.frame(A, B, float(progress))
    assert np.array_equal(fourpeel.frame(A, B, progress), want)


@pytest.mark.parametrize("progress", [1.0000001, 1.01, 1.5, 50, -1e-9, -0.25])
def test_raw_progress_is_the_effect_modules_reading(progress):
    # Beyond 0..1 the effect module shows one picture (or a stripe of the
    # other just below 0); raw_progress=True hands the value over as it is.
    got = fourpeel.frame(A, B, progress, raw_progress=True)
    assert got.shape == A.shape
    if progress > 1:
        assert np.array_equal(got, A)


def test_ends_within_float32_rounding_are_the_ends():
    # 1 + 1e-12 is 1 to the renderer: nothing outside 0..1 is drawn.
    assert np.array_equal(fourpeel.frame(A, B, 1 + 1e-12), B)
    assert np.array_equal(fourpeel.frame(A, B, -1e-50), A)


def pillow_image(mode, **info):
    from PIL import Image
    image = Image.new(mode, (8, 6))
    image.info.update(info)
    return image


# (mode, extra image info, the conversion the message suggests)
PILLOW_HINTS = [
    ("P", {}, "is a Pillow image in mode 'P' (a palette picture); convert it first: first.convert('RGB')"),
    ("P", {"transparency": 0}, "mode 'P' (a palette picture); convert it first: first.convert('RGBA')"),
    ("L", {}, "mode 'L' (a grey picture); convert it first: first.convert('RGB')"),
    ("LA", {}, "first.convert('RGBA')"),
    ("1", {}, "mode '1' (a 1-bit picture)"),
    ("I;16", {}, "mode 'I;16' (a picture)"),
    ("CMYK", {}, "mode 'CMYK' (a CMYK picture); convert it first: first.convert('RGB')"),
    ("YCbCr", {}, "mode 'YCbCr'"),
]


@pytest.mark.parametrize("mode, info, text", PILLOW_HINTS, ids=[f"{m}{' with transparency' if i else ''}"
                                                                for m, i, _ in PILLOW_HINTS])
def test_pillow_images_of_other_modes_get_a_hint(mode, info, text):
    with pytest.raises(ValueError) as caught:
        fourpeel.frame(pillow_image(mode, **info), B, 0.5)
    assert text in str(caught.value) and "\n" not in str(caught.value)


def test_pillow_rgb_images_are_pictures():
    from PIL import Image
    a = Image.fromarray(A)
    assert np.array_equal(fourpeel.frame(a, B, 0.0), A)
    assert np.array_equal(fourpeel.frame(Image.fromarray(A4, "RGBA"), A4, 1.0), A4)


def test_progress_is_rounded_to_float32_as_the_renderer_reads_it():
    p32 = np.float32(0.3)
    assert float(p32) != 0.3
    assert np.array_equal(fourpeel.frame(A, B, 0.3), fourpeel.frame(A, B, float(p32)))


TRANSITION_ERRORS = [
    ("no frames", (A, B, 0), {}, False, "frames: must be at least 1, got 0"),
    ("negative frames", (A, B, -3), {}, False, "frames: must be at least 1, got -3"),
    ("fractional frames", (A, B, 2.5), {}, True, "frames: expected a whole number"),
    ("frames as text", (A, B, "10"), {}, True, "frames: expected a whole number"),
    ("frames a bool", (A, B, True), {}, True, "frames: expected a whole number"),
    ("sizes differ", (A, B[1:], 4), {}, False, "second: has shape (5, 8, 3)"),
    ("float pixels", (A.astype(float), B, 4), {}, False, "first: pixels are float64"),
    ("start unknown", (A, B, 4), {"start": "left"}, False, "start: expected one of"),
    ("reverse a string", (A, B, 4), {"reverse": "true"}, True, "reverse: expected True or False"),
]


@pytest.mark.parametrize("args, kwargs, wrong_type, text", [c[1:] for c in TRANSITION_ERRORS],
                         ids=[c[0] for c in TRANSITION_ERRORS])
def test_transition_rejects_when_called(args, kwargs, wrong_type, text):
    # Checked at the call, not at the first frame.
    with pytest.raises(ValueError) as caught:
        fourpeel.transition(*args, **kwargs)
    assert text in str(caught.value)
    assert isinstance(caught.value, TypeError) == wrong_type
