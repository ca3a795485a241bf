#!/usr/bin/env python3
"""gst_frames.py FILE FPS START TIME...: GStreamer's decode of FILE
(decodebin: qtdemux or matroskademux, the avdec_* decoders) sought to each
TIME (accurate, flushing), counted from START, where the video's
timestamps begin. Prints one line per seek, "frame INDEX MD5 SECONDS" of
the I420 frame shown there (SECONDS its time from START, for frames not
evenly spaced), and "error: ..." for every error or warning on the bus. The exit status is 0 when the pipeline ran."""
import hashlib
import math
import sys

import gi

gi.require_version('Gst', '1.0')
from gi.repository import Gst  # noqa: E402


def main():
    path, fps, start = sys.argv[1], float(sys.argv[2]), float(sys.argv[3])
    times = [float(t) for t in sys.argv[4:]]
    Gst.init(None)
    pipe = Gst.parse_launch('filesrc name=src ! decodebin ! videoconvert ! video/x-raw,format=I420 '
                            '! appsink name=sink sync=false max-buffers=1')
    pipe.get_by_name('src').set_property('location', path)
    sink = pipe.get_by_name('sink')
    bus = pipe.get_bus()

    def settle():
        # Waits (without a clock limit a loaded machine misses: 10 minutes)
        # for the state change or seek to finish; reports what went wrong.
        while True:
            m = bus.timed_pop_filtered(600 * Gst.SECOND, Gst.MessageType.ASYNC_DONE | Gst.MessageType.ERROR |
                                       Gst.MessageType.WARNING)
            if m is None:
                print('error: no answer from the pipeline')
                return False
            if m.type == Gst.MessageType.ASYNC_DONE:
                return True
            err, debug = m.parse_error() if m.type == Gst.MessageType.ERROR else m.parse_warning()
            print(f'error: {err.message} ({debug})'.replace('\n', ' '))
            if m.type == Gst.MessageType.ERROR:
                return False

    pipe.set_state(Gst.State.PAUSED)
    ok = settle()
    for t in times if ok else []:
        pipe.seek_simple(Gst.Format.TIME, Gst.SeekFlags.FLUSH | Gst.SeekFlags.ACCURATE, int(round((start + t) * Gst.SECOND)))
        if not settle():
            ok = False
            break
        sample = sink.emit('pull-preroll')
        if sample is None:
            print(f'error: no frame after a seek to {t}')
            continue
        buf = sample.get_buffer()
        data = buf.extract_dup(0, buf.get_size())
        # The stream's own time (an MP4's edit list shifts the timestamps);
        # the decoder clips a frame that starts before the time sought to,
        # so the frame is the one whose time span holds it.
        at = sample.get_segment().to_stream_time(Gst.Format.TIME, buf.pts)
        index = math.floor((at / Gst.SECOND - start) * fps + 1e-3)
        print(f'frame {index} {hashlib.md5(data).hexdigest()} {at / Gst.SECOND - start:.6f}')
    pipe.set_state(Gst.State.NULL)
    return 0 if ok else 1


if __name__ == '__main__':
    sys.exit(main())
