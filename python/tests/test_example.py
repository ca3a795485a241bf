"""The PyAV join example on two small clips made with ffmpeg: the frames of
a lossless join are A's, the program's peel frames and B's, and the sound
of each clip is where it belongs."""

import os
import subprocess
import sys

import av
import numpy as np
import pytest

from conftest import Cli

EXAMPLE = os.path.join(os.environ["FOURPEEL_SOURCE_PYTHON"], "examples", "peel_join.py")


def make_clip(path, source, size, rate, seconds, tone, video=("ffv1", "bgr0"), audio="flac"):
    arguments = ["ffmpeg", "-v", "error", "-nostdin", "-y", "-f", "lavfi",
                 "-i", f"{source}=size={size}:rate={rate}:duration={seconds}"]
    if tone:
        arguments += ["-f", "lavfi", "-i", f"sine=frequency={tone}:duration={seconds}:sample_rate=48000",
                      "-ac", "2", "-c:a", audio]
    arguments += ["-c:v", video[0], "-pix_fmt", video[1], path]
    subprocess.run(arguments, check=True)
    return path


def pictures(path):
    with av.open(path) as container:
        return [f.to_ndarray(format="rgb24") for f in container.decode(video=0)]


def sound(path):
    """(samples of the first channel, sample rate), or None without sound."""
    with av.open(path) as container:
        if not container.streams.audio:
            return None
        rate = container.streams.audio[0].codec_context.sample_rate
        resampler = av.AudioResampler(format="fltp", layout="stereo", rate=rate)
        parts = [p.to_ndarray()[0] for f in container.decode(audio=0) for p in resampler.resample(f)]
        return np.concatenate(parts), rate


def tone_of(samples, rate):
    """The loudest frequency of a stretch of sound, in Hz."""
    spectrum = np.abs(np.fft.rfft(samples * np.hanning(len(samples))))
    return np.argmax(spectrum) * rate / len(samples)


def join(*arguments):
    return subprocess.run([sys.executable, EXAMPLE, *map(str, arguments)], capture_output=True, text=True)


@pytest.mark.parametrize("reverse, start", [(False, "top-left"), (True, "bottom-right")],
                         ids=["forward", "reverse from the bottom right"])
def test_lossless_join_is_a_then_the_peel_then_b(tmp_path, reverse, start):
    a = make_clip(str(tmp_path / "a.mkv"), "testsrc", "96x64", 25, 2, 440)
    b = make_clip(str(tmp_path / "b.mkv"), "testsrc2", "96x64", 25, 1.2, 1000)
    out = tmp_path / "ab.mkv"
    options = ["--reverse"] if reverse else []
    result = join(a, b, "-o", out, "--duration", 0.4, "--lossless", "--start", start, *options)
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == f"wrote {out} (70 frames, 96x64, 2.80 s, with sound)"
    frames_a, frames_b, joined = pictures(a), pictures(b), pictures(str(out))
    span = 10
    assert (len(frames_a), len(frames_b), len(joined)) == (50, 30, 70)
    for k in range(40):
        assert np.array_equal(joined[k], frames_a[k]), f"frame {k} is not A's"
    cli = Cli(str(tmp_path))
    for k in range(span):
        want = cli.frame(frames_a[40 + k], frames_b[k], (k + 1) / (span + 1), reverse, start)
        assert np.array_equal(joined[40 + k], want), f"peel frame {k} differs from the program's"
        assert not np.array_equal(want, frames_a[40 + k]) and not np.array_equal(want, frames_b[k])
    for k in range(span, 30):
        assert np.array_equal(joined[40 + k], frames_b[k]), f"frame {40 + k} is not B's"

    samples, rate = sound(str(out))
    assert rate == 48000 and abs(len(samples) - 2.8 * rate) < 0.03 * rate
    assert round(tone_of(samples[:int(1.5 * rate)], rate)) == 440
    assert round(tone_of(samples[int(1.7 * rate):int(2.7 * rate)], rate)) == 1000
    middle = samples[int(1.65 * rate):int(1.75 * rate)]  # half way through the cross-fade
    spectrum = np.abs(np.fft.rfft(middle * np.hanning(len(middle))))
    bins = len(middle) / rate
    assert min(spectrum[round(440 * bins)], spectrum[round(1000 * bins)]) > 0.25 * spectrum.max()


def test_compressed_join_retimes_and_scales_b(tmp_path):
    a = make_clip(str(tmp_path / "a.mp4"), "testsrc", "96x64", 25, 2, 440, ("libx264", "yuv420p"), "aac")
    b = make_clip(str(tmp_path / "b.mov"), "smptebars", "128x96", 30, 1.5, None, ("libx264", "yuv420p"))
    for name in ("ab.mp4", "ab.webm"):
        out = tmp_path / name
        result = join(a, b, "-o", out, "--duration", 0.4, "-q")
        assert result.returncode == 0 and result.stdout == "", result.stderr
        with av.open(str(out)) as container:
            video = container.streams.video[0]
            assert (video.codec_context.width, video.codec_context.height) == (96, 64)
            assert video.average_rate == 25
        # 50 frames of A and 1.5 s of B at 25 frames a second, 10 shared.
        assert len(pictures(str(out))) == 78
        samples, rate = sound(str(out))
        assert abs(len(samples) / rate - 3.12) < 0.05
        # B has no sound: silence after A's fades out.
        assert np.abs(samples[int(2.0 * rate):int(3.0 * rate)]).max() < 1e-3
        assert round(tone_of(samples[int(0.2 * rate):int(1.2 * rate)], rate)) == 440
    assert sorted(os.listdir(tmp_path)) == ["a.mp4", "ab.mp4", "ab.webm", "b.mov"]


@pytest.mark.parametrize("arguments, message", [
    (["{a}", "{tmp}/none.mkv", "-o", "{tmp}/x.mkv"], "peel_join: {tmp}/none.mkv: no such file"),
    (["{a}", "{a}", "-o", "{tmp}/x.mkv", "--duration", "5"], "peel_join: {a}: is shorter than the overlap of 125 frames"),
    (["{a}", "{a}", "-o", "{tmp}/x.avi"], "peel_join: {tmp}/x.avi: the output must be .mp4, .mov, .mkv or .webm"),
    (["{a}", "{a}", "-o", "{tmp}/x.mp4", "--lossless"], "peel_join: {tmp}/x.mp4: --lossless writes Matroska"),
    (["{a}", "{a}", "-o", "{a}"], "peel_join: {a}: already exists; give -y to replace it"),
    (["{a}", "{a}", "-o", "{tmp}"], "peel_join: {tmp}: is a folder; give a file name"),
    (["{a}", "{a}", "-o", "{tmp}/x.mkv", "--duration", "0"], "--duration: must be a positive number of seconds"),
    (["{a}", "{a}", "-o", "{tmp}/x.mkv", "--start", "middle"], "argument --start: invalid choice: 'middle'"),
    (["{a}", "{a}", "-o", "{tmp}/x.mkv", "--fit", "fill"], "argument --fit: invalid choice: 'fill'"),
], ids=["missing clip", "clip too short", "unknown format", "lossless not mkv", "output exists",
        "output a folder", "no overlap", "bad corner", "bad fit"])
def test_join_errors_are_one_line_and_leave_nothing(tmp_path, arguments, message):
    names = {"a": make_clip(str(tmp_path / "a.mkv"), "testsrc", "96x64", 25, 1, None), "tmp": tmp_path}
    before = sorted(os.listdir(tmp_path))
    with open(names["a"], "rb") as f:
        a_bytes = f.read()
    result = join(*(a.format(**names) for a in arguments))
    assert result.returncode != 0
    # One line (after argparse's usage for a usage error).
    assert message.format(**names) in result.stderr.strip().splitlines()[-1]
    assert "Traceback" not in result.stderr
    assert sorted(os.listdir(tmp_path)) == before
    with open(names["a"], "rb") as f:
        assert f.read() == a_bytes


def make_picture_clip(path, size, draw, seconds=1.2):
    """A still clip of a colour field with boxes drawn on it (ffmpeg's drawbox)."""
    subprocess.run(["ffmpeg", "-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                    f"color=c=blue:size={size}:rate=25:duration={seconds}{draw}",
                    "-c:v", "ffv1", "-pix_fmt", "bgr0", path], check=True)
    return path


def bright_columns(picture):
    return [bool(v) for v in picture.mean(axis=(0, 2)) > 60]


def red_rows(picture):
    return [bool(v) for v in (picture[..., 0].astype(int) - picture[..., 2]).mean(axis=1) > 60]


@pytest.mark.parametrize("fit", ["pad", "crop", "stretch"])
def test_b_is_fitted_as_fourpeel_join_fits_it(tmp_path, fit):
    # A is 16:9, B square: a white square with a red band along its top.
    a = make_picture_clip(str(tmp_path / "a.mkv"), "96x54", "")
    b = make_picture_clip(str(tmp_path / "b.mkv"), "48x48",
                          ",drawbox=x=0:y=0:w=48:h=48:color=white:t=fill,drawbox=x=0:y=0:w=48:h=12:color=red:t=fill")
    ours, theirs = tmp_path / "ours.mkv", tmp_path / "theirs.mkv"
    options = [] if fit == "pad" else ["--fit", fit]  # pad is the default of both
    result = join(a, b, "-o", ours, "--duration", 0.4, "--lossless", "-q", *options)
    assert result.returncode == 0, result.stderr
    cli = subprocess.run([os.environ["FOURPEEL_CLI"], "join", a, b, "-o", str(theirs), "--duration", "0.4",
                          "--crf", "0", "-q", *options], capture_output=True, text=True)
    assert cli.returncode == 0, cli.stderr
    last, reference = pictures(str(ours))[-1], pictures(str(theirs))[-1]
    assert last.shape == reference.shape == (54, 96, 3)
    # 42 black columns: half, down to an even number, on the left.
    left, right = {"pad": (20, 22), "crop": (0, 0), "stretch": (0, 0)}[fit]
    assert bright_columns(last) == [False] * left + [True] * (96 - left - right) + [False] * right
    # The red band: a quarter of B's height, scaled, less what a crop cuts off.
    band = {"pad": 14, "crop": 4, "stretch": 14}[fit]
    assert red_rows(last) == [True] * band + [False] * (54 - band)
    # The program's frame agrees (its encoding is lossy in chroma).
    assert bright_columns(reference) == bright_columns(last)
    assert sum(x != y for x, y in zip(red_rows(reference), red_rows(last))) <= 1
    assert np.abs(reference.astype(int) - last).mean() < 4


def test_odd_sizes_are_rounded_up_with_a_note_and_existing_output_needs_y(tmp_path):
    a = make_clip(str(tmp_path / "a.mkv"), "testsrc", "95x63", 25, 1, None)
    out = tmp_path / "ab.mp4"
    result = join(a, a, "-o", out, "--duration", 0.2, "-q")
    assert result.returncode == 0, result.stderr
    assert result.stderr.strip() == ("peel_join: note: 95x63 rounded up to 96x64: libx264 in 4:2:0 needs an even "
                                     "width and height (--lossless keeps any size in .mkv)")
    with av.open(str(out)) as container:
        assert (container.streams.video[0].codec_context.width, container.streams.video[0].codec_context.height) \
            == (96, 64)
    written = out.read_bytes()
    refused = join(a, a, "-o", out, "--duration", 0.4, "-q")
    assert refused.returncode == 1 and out.read_bytes() == written
    replaced = join(a, a, "-o", out, "--duration", 0.4, "-q", "-y")
    assert replaced.returncode == 0 and out.read_bytes() != written
