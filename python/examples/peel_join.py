#!/usr/bin/env python3
"""Joins two clips with the four-piece peel over their overlap, with PyAV.

    python3 peel_join.py a.mp4 b.mp4 -o ab.mp4 --duration 1.5

The result plays all of A, with the peel from A's last SECONDS into B's
first SECONDS, then the rest of B, as `fourpeel join` does: it has A's size
(rounded up to even sides for 4:2:0, with a note) and frame rate, B is
fitted as --fit says (pad: whole, on black bars, the default; crop: filling
the frame, the overflow cut; stretch) and retimed to match, and it lasts
A + B - SECONDS. The sound of both clips is carried over and cross-faded
over the overlap (a clip without sound contributes silence). An existing
OUT is replaced only with -y.

OUT is .mp4, .mov or .mkv (H.264 with AAC) or .webm (VP9 with Opus);
--lossless writes .mkv with FFV1 in RGB and FLAC, the exact pixels the
renderer drew. Needs numpy, PyAV (Debian: python3-av) and the fourpeel
package.
"""

import argparse
import fractions
import math
import os
import sys
import tempfile

import av
import numpy as np

import fourpeel

VIDEO_CODECS = {".mp4": ("libx264", "yuv420p"), ".mov": ("libx264", "yuv420p"), ".mkv": ("libx264", "yuv420p"),
                ".webm": ("libvpx-vp9", "yuv420p")}
AUDIO_CODECS = {".mp4": "aac", ".mov": "aac", ".mkv": "aac", ".webm": "libopus"}


class Failure(Exception):
    """A problem with the user's files, reported as one line."""


FITS = ("pad", "crop", "stretch")


def fit_geometry(width, height, sar, out_width, out_height, out_sar, fit):
    """Where a picture of width x height (sample aspect sar) goes in the
    output's frame, as `fourpeel join --fit` places it: (scaled width,
    scaled height, x, y) with x, y the scaled picture's offset (negative
    when cropped). Shapes within 0.2% of the frame's are scaled to it."""
    if (width, height, sar) == (out_width, out_height, out_sar):
        return out_width, out_height, 0, 0
    shown, target = width * sar / height, out_width * out_sar / out_height
    if fit == "stretch" or abs(shown / target - 1) < 0.002:
        return out_width, out_height, 0, 0

    def even(v):
        return max(2, 2 * math.floor(v / 2 + 0.5))

    if (fit == "pad") == (shown > target):
        w, h = out_width, even(out_width * out_sar / shown)
    else:
        w, h = even(out_height * shown / out_sar), out_height
    if fit == "pad":
        w, h = min(w, out_width), min(h, out_height)
    else:
        w, h = max(w, out_width), max(h, out_height)
    # Half the bars (or of what a crop cuts), down to an even number of
    # pixels: where `fourpeel join` places the picture in every format.
    def offset(outer, inner):
        d = abs(outer - inner) // 4 * 2
        return d if outer >= inner else -d

    return w, h, offset(out_width, w), offset(out_height, h)


def placed(picture, size, geometry):
    """picture (already scaled to the geometry's size) in the output frame."""
    out_width, out_height = size
    w, h, x, y = geometry
    if (w, h) == (out_width, out_height):
        return picture
    if x >= 0 and y >= 0:  # padded: on black
        frame = np.zeros((out_height, out_width, 3), np.uint8)
        frame[y:y + h, x:x + w] = picture
        return frame
    return np.ascontiguousarray(picture[-y:-y + out_height, -x:-x + out_width])


def sample_aspect(stream):
    ratio = stream.sample_aspect_ratio or stream.codec_context.sample_aspect_ratio
    return fractions.Fraction(ratio) if ratio and ratio > 0 else fractions.Fraction(1)


def frames_at_rate(path, rate, size, sar, fit):
    """The pictures of path's video as H x W x 3 arrays in the output's
    frame, one every 1 / rate seconds from its first frame, each the
    latest frame shown by then."""
    with av.open(path) as container:
        if not container.streams.video:
            raise Failure(f"{path}: has no video")
        stream = container.streams.video[0]
        stream.thread_type = "AUTO"
        geometry = fit_geometry(stream.codec_context.width, stream.codec_context.height, sample_aspect(stream),
                                size[0], size[1], sar, fit)
        own_rate = stream.average_rate or stream.guessed_rate or rate
        tick, start, held, last_time = 0, None, None, 0.0
        for index, frame in enumerate(container.decode(stream)):
            time = frame.time if frame.time is not None else index / own_rate
            start = time if start is None else start
            last_time = time - start
            # The ticks before this frame's time show the frame before it.
            while held is not None and tick / rate < last_time - 1e-6:
                yield held
                tick += 1
            held = placed(frame.to_ndarray(width=geometry[0], height=geometry[1], format="rgb24",
                                           interpolation="BICUBIC"), size, geometry)
        if held is None:
            raise Failure(f"{path}: no video frames could be decoded")
        end = last_time + 1 / own_rate  # the last frame lasts one frame of its own rate
        while tick == 0 or tick / rate < end - 1e-6:
            yield held
            tick += 1


class AudioOut:
    """Sound written to the output in chunks of planar float samples."""

    def __init__(self, container, codec, rate, layout):
        self.stream = container.add_stream(codec, rate=rate)
        self.stream.codec_context.layout = layout
        self.container, self.rate, self.layout, self.written = container, rate, layout, 0

    def write(self, samples):
        if samples.shape[1] == 0:
            return
        frame = av.AudioFrame.from_ndarray(np.ascontiguousarray(samples, dtype=np.float32), format="fltp",
                                           layout=self.layout)
        frame.sample_rate, frame.pts = self.rate, self.written
        frame.time_base = fractions.Fraction(1, self.rate)
        self.written += samples.shape[1]
        self.container.mux(self.stream.encode(frame))

    def close(self):
        self.container.mux(self.stream.encode(None))


def sound_of(path, rate, layout):
    """path's sound as chunks of planar float samples at rate and layout,
    or None when it has none."""
    container = av.open(path)
    if not container.streams.audio:
        container.close()
        return None

    def chunks():
        with container:
            resampler = av.AudioResampler(format="fltp", layout=layout, rate=rate)
            for frame in container.decode(container.streams.audio[0]):
                for part in resampler.resample(frame):
                    yield part.to_ndarray()
            for part in resampler.resample(None):
                yield part.to_ndarray()

    return chunks()


def write_sound(out, path_a, path_b, offset, overlap, b_rest):
    """A's sound up to `offset` samples, both cross-faded over the next
    `overlap`, then the rest of B's (or `b_rest` samples of silence)."""
    channels = len(av.AudioLayout(out.layout).channels)
    a_part = np.zeros((channels, overlap), np.float32)
    b_part = np.zeros((channels, overlap), np.float32)
    position = 0
    for chunk in sound_of(path_a, out.rate, out.layout) or ():
        n = chunk.shape[1]
        before = max(0, min(n, offset - position))
        out.write(chunk[:, :before])
        lo, hi = max(position, offset), min(position + n, offset + overlap)
        if hi > lo:
            a_part[:, lo - offset:hi - offset] = chunk[:, lo - position:hi - position]
        position += n
    if position < offset:
        out.write(np.zeros((channels, offset - position), np.float32))
    weight = (np.arange(overlap, dtype=np.float64) + 0.5) / max(overlap, 1)
    b_sound = sound_of(path_b, out.rate, out.layout)
    position = 0
    for chunk in b_sound or ():
        n = chunk.shape[1]
        if position < overlap:
            take = min(n, overlap - position)
            b_part[:, position:position + take] = chunk[:, :take]
            if position + take == overlap:
                out.write(a_part * (1 - weight) + b_part * weight)
            out.write(chunk[:, take:])
        else:
            out.write(chunk)
        position += n
    if position < overlap:  # B's sound (if any) ended within the overlap
        out.write(a_part * (1 - weight) + b_part * weight)
    if b_sound is None:
        out.write(np.zeros((channels, b_rest), np.float32))


def join(path_a, path_b, output, duration, reverse=False, start="top-left", lossless=False, quiet=False,
         fit="pad", overwrite=False):
    extension = os.path.splitext(output)[1].lower()
    if os.path.isdir(output):
        raise Failure(f"{output}: is a folder; give a file name")
    if os.path.lexists(output) and not overwrite:
        raise Failure(f"{output}: already exists; give -y to replace it")
    if lossless and extension != ".mkv":
        raise Failure(f"{output}: --lossless writes Matroska; name the output .mkv")
    if not lossless and extension not in VIDEO_CODECS:
        raise Failure(f"{output}: the output must be .mp4, .mov, .mkv or .webm")
    for path in (path_a, path_b):
        if not os.path.isfile(path):
            raise Failure(f"{path}: no such file")
    with av.open(path_a) as probe:
        if not probe.streams.video:
            raise Failure(f"{path_a}: has no video")
        video = probe.streams.video[0]
        rate = video.average_rate or video.guessed_rate
        size = (video.codec_context.width, video.codec_context.height)
        sar = sample_aspect(video)
        sound = probe.streams.audio[0] if probe.streams.audio else None
        audio_format = (sound.codec_context.sample_rate, sound.codec_context.layout.name) if sound else None
    if not rate:
        raise Failure(f"{path_a}: its frame rate is unknown")
    if audio_format is None:
        with av.open(path_b) as probe:
            if probe.streams.audio:
                ctx = probe.streams.audio[0].codec_context
                audio_format = (ctx.sample_rate, ctx.layout.name)
    if audio_format and extension == ".webm":
        audio_format = (48000, audio_format[1])  # Opus runs at 48 kHz
    codec, pixel_format = ("ffv1", "bgr0") if lossless else VIDEO_CODECS[extension]
    if pixel_format == "yuv420p" and (size[0] % 2 or size[1] % 2):
        even = (size[0] + size[0] % 2, size[1] + size[1] % 2)
        print(f"peel_join: note: {size[0]}x{size[1]} rounded up to {even[0]}x{even[1]}: {codec} in 4:2:0 needs "
              "an even width and height (--lossless keeps any size in .mkv)", file=sys.stderr)
        size = even
    span = max(1, round(duration * rate))

    folder = os.path.dirname(os.path.abspath(output))
    handle, temporary = tempfile.mkstemp(prefix=".peel-join-", suffix=extension, dir=folder)
    os.close(handle)
    try:
        with av.open(temporary, "w", format="matroska" if extension == ".mkv" else None) as container:
            stream = container.add_stream(codec, rate=rate)
            stream.width, stream.height, stream.pix_fmt = size[0], size[1], pixel_format
            audio = None
            if audio_format:
                audio = AudioOut(container, "flac" if lossless else AUDIO_CODECS[extension], *audio_format)
            written = 0

            def emit(picture):
                nonlocal written
                frame = av.VideoFrame.from_ndarray(picture, format="rgb24")
                frame.pts = written
                written += 1
                container.mux(stream.encode(frame))

            # A plays through; its last `span` frames wait for the peel.
            tail = []
            for picture in frames_at_rate(path_a, rate, size, sar, fit):
                tail.append(picture)
                if len(tail) > span:
                    emit(tail.pop(0))
            if len(tail) < span:
                raise Failure(f"{path_a}: is shorter than the overlap of {span} frames")
            a_frames = written + span
            # The peel lies strictly between the clips: no frame of it
            # repeats one of theirs, as in `fourpeel join`.
            b_frames = 0
            for k, picture in enumerate(frames_at_rate(path_b, rate, size, sar, fit)):
                if k < span:
                    emit(fourpeel.frame(tail[k], picture, (k + 1) / (span + 1), reverse=reverse, start=start))
                else:
                    emit(picture)
                b_frames += 1
            if b_frames < span:
                raise Failure(f"{path_b}: is shorter than the overlap of {span} frames")
            container.mux(stream.encode(None))
            if audio:
                samples = lambda frames: round(frames / rate * audio.rate)
                write_sound(audio, path_a, path_b, samples(a_frames - span), samples(span),
                            samples(b_frames - span))
                audio.close()
        os.replace(temporary, output)
    except BaseException:
        os.unlink(temporary)
        raise
    if not quiet:
        seconds = written / rate
        print(f"wrote {output} ({written} frames, {size[0]}x{size[1]}, {float(seconds):.2f} s"
              f"{', with sound' if audio_format else ''})")


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("a", metavar="A", help="the first clip")
    parser.add_argument("b", metavar="B", help="the second clip")
    parser.add_argument("-o", "--output", required=True, metavar="OUT", help="the video to write")
    parser.add_argument("--duration", type=float, default=1.0, metavar="SECONDS",
                        help="length of the overlap (default 1)")
    parser.add_argument("--reverse", action="store_true", help="B curls in over A instead of A peeling away")
    parser.add_argument("--start", choices=list(fourpeel.STARTS), default="top-left",
                        help="the quarter that peels first (default top-left)")
    parser.add_argument("--fit", choices=FITS, default="pad",
                        help="how a clip of another shape fills the frame: pad (whole, on black bars; the "
                             "default), crop (filling it, the overflow cut) or stretch")
    parser.add_argument("--lossless", action="store_true", help="FFV1 (RGB) and FLAC in .mkv")
    parser.add_argument("-y", "--overwrite", action="store_true", help="replace OUT if it exists")
    parser.add_argument("-q", "--quiet", action="store_true", help="no summary line")
    args = parser.parse_args(argv)
    if not args.duration > 0 or args.duration == float("inf"):
        parser.error(f"--duration: must be a positive number of seconds, got {args.duration}")
    try:
        join(args.a, args.b, args.output, args.duration, args.reverse, args.start, args.lossless, args.quiet,
             args.fit, args.overwrite)
    except (Failure, av.AVError, fourpeel.LibraryError) as e:
        print(f"peel_join: {e}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
