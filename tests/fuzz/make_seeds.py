#!/usr/bin/env python3
"""Writes the seed corpus of the fuzz targets into corpus/<target>/.

Each seed is one hand-picked case in the input layout that the target's
source file describes; libFuzzer mutates from there. Run it again after
changing a layout, and commit what it writes.
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
FWD, REV, BOTH = 0x40000, 0x80000, 0xC0000


def fbits(x):
    """Bit pattern of a float; integers are taken as patterns already."""
    return x if isinstance(x, int) else struct.unpack('<I', struct.pack('<f', x))[0]


def pick(v):
    """16 input bits that pick() in fuzz_support.h turns back into v."""
    assert 0 <= v < 0x2000
    return v if v < 33 else 0xE000 | v


def write(target, name, data):
    folder = os.path.join(HERE, 'corpus', target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), 'wb') as f:
        f.write(data)


def apply_seed(name, width, x, w, y, h, progress, flags, apply=1, options=0, seed=7, host=0x5A5A5A5A):
    write('apply_effect', name, struct.pack('<HHHHHIIIBII', pick(width - 1), pick(x), pick(w), pick(y),
                                            pick(h), fbits(progress), flags, apply, options, seed, host))


def quarter_seed(name, w, h, x0, y0, phase, curl, corner, rounding=0, seed=3):
    write('peel_quarter', name, struct.pack('<HHBBIIBBI', pick(w + 4), pick(h + 4), x0, y0, fbits(phase),
                                            fbits(curl), corner - 1, rounding, seed))


A = apply_seed
A('phase2-13x11', 13, 2, 9, 3, 7, 0.375, FWD)
A('width1-reverse', 1, 0, 1, 0, 3, 0.125, REV)
A('right-edge', 17, 10, 7, 0, 9, 0.625, FWD)
A('right-edge-column', 9, 8, 1, 2, 6, 0.3, FWD)
A('height1-both', 9, 0, 9, 0, 1, 0.875, BOTH)
A('nan', 12, 1, 10, 2, 8, 0x7FC00000, FWD)
A('nan-negative', 12, 1, 10, 2, 8, 0xFFC00000, FWD)
A('nan-reverse', 12, 1, 10, 2, 8, 0x7FC00001, REV)
A('huge', 21, 0, 21, 0, 19, 1e30, FWD)
A('huge-negative', 21, 0, 21, 0, 19, -1e30, FWD)
A('huge-reverse', 21, 3, 15, 1, 12, 1e30, REV)
A('huge-negative-reverse', 21, 3, 15, 1, 12, -1e30, REV)
A('infinity', 8, 0, 8, 0, 8, 0x7F800000, FWD)
A('infinity-negative', 8, 0, 8, 0, 8, 0xFF800000, REV)
A('zero', 10, 2, 5, 3, 4, 0.0, REV)
A('zero-negative', 10, 2, 5, 3, 4, 0x80000000, FWD)
A('one', 10, 2, 5, 3, 4, 1.0, 0)
A('subnormal', 15, 0, 15, 0, 15, 0x00000001, FWD)
A('subnormal-negative-reverse', 15, 0, 15, 0, 15, 0x80000001, REV)
A('minus-quarter', 16, 0, 16, 0, 12, -0.25, FWD)
A('one-and-half-reverse', 16, 0, 16, 0, 12, 1.5, REV)
A('no-direction', 16, 4, 8, 2, 6, 0.5, 0x1)
A('all-flags', 16, 4, 8, 2, 6, 0.3, 0xFFFFFFFF)
A('apply-zero-null', 4, 0, 4, 0, 4, 0.5, FWD, apply=0, options=1)
A('apply-zero', 4, 0, 4, 0, 4, 0.5, FWD, apply=0)
A('apply-negative', 6, 1, 4, 1, 4, 0.6, FWD, apply=0xFFFFFFFF)
A('empty-width', 9, 9, 0, 2, 5, 0.4, FWD)
A('empty-height', 9, 2, 5, 4, 0, 0.4, FWD)
A('odd-upward', 31, 0, 31, 0, 17, 0.6, FWD, options=4)
A('odd-downward', 33, 1, 31, 3, 15, 0.9, REV, options=2)
A('odd-toward-zero', 7, 0, 7, 0, 5, 0.15, BOTH, options=6)
A('boundary-25', 20, 0, 20, 0, 20, 0.25, FWD)
A('boundary-50', 20, 0, 20, 0, 20, 0.5, FWD)
A('boundary-75', 20, 0, 20, 0, 20, 0.75, REV)
A('large', 256, 0, 256, 0, 256, 0.55, FWD, seed=99)
A('tall-narrow', 2, 1, 1, 0, 256, 0.45, FWD)

def view_seed(name, w, h, layout, padding, bottom_up, dest, progress, flags, raw=False, rounding=0, seed=5,
              rows=(0, 0)):
    """rows: the slice y0, y1 (each stored plus one; -1 is a slice start before the picture)."""
    shape = padding | (bottom_up << 4) | (dest << 5) | (0x80 if raw else 0)
    write('render_view', name, struct.pack('<HHBBIIBIHH', pick(w), pick(h), layout, shape, fbits(progress), flags,
                                           rounding, seed, rows[0] + 1, rows[1] + 1))


V = view_seed
V('rgba-13x11-phase2', 13, 11, 2, 0, 0, 0, 0.375, FWD)
V('argb-bottom-up-padded', 31, 17, 3, 5, 1, 0, 0.6, REV | 1)
V('rgb-odd-corner3', 33, 15, 1, 3, 0, 0, 0.9, FWD | 3, rounding=2)
V('rgba-in-place-first', 20, 20, 2, 0, 0, 1, 0.55, FWD | 2)
V('argb-in-place-second', 19, 21, 3, 2, 1, 2, 0.3, REV)
V('1x1', 1, 1, 2, 0, 0, 0, 0.5, FWD)
V('empty-width', 0, 9, 2, 4, 0, 0, 0.4, FWD)
V('unknown-layout', 8, 8, 4, 0, 0, 0, 0.4, FWD)
V('stray-flag', 8, 8, 1, 0, 0, 0, 0.4, FWD | 0x100, raw=True)
V('one', 10, 7, 3, 1, 1, 0, 1.0, REV | 3)
V('nan', 16, 12, 2, 0, 0, 0, 0x7FC00000, FWD)
V('large', 256, 256, 2, 0, 1, 0, 0.55, FWD | 1, seed=99, rows=(40, 200))
V('rows-rgba-13x11', 13, 11, 2, 0, 0, 0, 0.375, FWD, rows=(3, 9))
V('rows-argb-bottom-up', 31, 17, 3, 5, 1, 0, 0.6, REV | 1, rows=(0, 17))
V('rows-rgb-corner3', 33, 15, 1, 3, 0, 0, 0.9, FWD | 3, rounding=2, rows=(7, 8))
V('rows-bottom-corner', 40, 30, 1, 2, 1, 0, 0.15, FWD | 2, rows=(10, 25))
V('rows-in-place', 20, 20, 2, 0, 0, 1, 0.55, FWD | 2, rows=(5, 15))
V('rows-past-the-end', 20, 20, 2, 0, 0, 0, 0.55, FWD, rows=(5, 21))
V('rows-before-the-start', 20, 20, 2, 0, 0, 0, 0.55, FWD, rows=(-1, 4))

YUV420P, YUV422P, YUV444P, NV12, YUYV, UYVY = 1, 2, 3, 4, 5, 6
FULL = 0x100


def yuv_seed(name, w, h, layout, depth, progress, flags, in_place=False, raw=False, rounding=0, seed=9,
             rows=None):
    shape = (1 if in_place else 0) | (2 if rows else 0) | (0x80 if raw else 0)
    y0, y1 = rows or (0, 0)
    write('render_yuv', name, struct.pack('<HHBBIIBIHH', pick(w), pick(h), layout | (depth - 8) << 3, shape,
                                          fbits(progress), flags, rounding, seed, pick(y0), pick(y1)))


Y = yuv_seed
Y('420p-13x11-phase2', 13, 11, YUV420P, 8, 0.375, FWD)
Y('422p-10bit-odd-corner3', 31, 17, YUV422P, 10, 0.6, REV | 3 | FULL)
Y('444p-16bit', 20, 9, YUV444P, 16, 0.9, FWD | 1, rounding=2)
Y('nv12-odd', 33, 15, NV12, 8, 0.55, FWD | 2)
Y('yuyv-odd-width', 19, 21, YUYV, 8, 0.3, REV | FULL)
Y('uyvy-corner3', 24, 13, UYVY, 8, 0.8, BOTH | 3)
Y('1x1', 1, 1, YUV420P, 8, 0.5, FWD)
Y('empty-width', 0, 9, YUYV, 8, 0.4, FWD)
Y('in-place', 20, 20, YUV420P, 8, 0.55, FWD, in_place=True)
Y('unknown-layout', 8, 8, 7, 8, 0.4, FWD)
Y('packed-10bit', 8, 8, YUYV, 10, 0.4, FWD)
Y('depth-17', 8, 8, YUV420P, 17, 0.4, FWD)
Y('stray-flag', 8, 8, YUV420P, 8, 0.4, FWD | 0x10, raw=True)
Y('one', 10, 7, NV12, 12, 1.0, REV | 3)
Y('nan', 16, 12, YUV422P, 8, 0x7FC00000, FWD)
Y('large', 256, 256, YUYV, 8, 0.55, FWD | 1, seed=99)
Y('large-420p', 255, 255, YUV420P, 9, 0.3, REV | 2 | FULL, seed=98)
Y('slice-420p-odd-rows', 37, 29, YUV420P, 8, 0.45, FWD | 1, rows=(5, 18))
Y('slice-yuyv-corner2', 21, 40, YUYV, 8, 0.7, REV | 2, rows=(0, 23))
Y('slice-nv12-16bit-whole', 18, 11, NV12, 16, 0.2, FWD, rows=(0, 11))
Y('slice-empty', 12, 12, YUV444P, 8, 0.6, FWD, rows=(6, 6))
Y('slice-past-the-end', 12, 12, YUV422P, 8, 0.6, FWD, rows=(6, 13))
Y('slice-backwards', 12, 12, YUV420P, 8, 0.6, FWD, rows=(7, 6))

Q = quarter_seed
Q('80x60-phase40', 80, 60, 0, 0, 40.0, 80.0, 1)
Q('80x60-phase8-corner3', 80, 60, 0, 0, 8.0, 80.0, 3)
Q('80x60-phase100-corner2', 80, 60, 0, 0, 100.0, 170.0, 2)
Q('80x60-phase60-corner4', 80, 60, 0, 0, 60.0, 120.0, 4)
Q('phase-minus100', 80, 60, 0, 0, -100.0, 45.0, 1)
Q('frame-rows-zero', 80, 60, 0, 0, 0.4, 70.5, 1)
Q('empty-frame', 80, 60, 0, 0, 1e-17, 70.0, 3)
Q('1x1', 1, 1, 0, 0, 50.0, 95.0, 1)
Q('width-zero', 0, 5, 2, 1, 50.0, 95.0, 2)
Q('width-negative', -3, 4, 1, 1, 50.0, 95.0, 4)
Q('huge', 40, 30, 0, 0, 1e30, -1e30, 1)
Q('huge-negative', 40, 30, 0, 0, -1e30, 1e30, 2)
Q('tiny-phase-huge-curl', 40, 30, 0, 0, 1e-30, 3e38, 3)
Q('negative-radius', 80, 60, 0, 0, 40.0, -32.7, 1)
Q('vanishing-radius', 80, 60, 0, 0, 40.0, -32.70429, 4)
Q('offset-3x7', 3, 7, 3, 5, 63.0, 132.5, 2)
Q('small-phase100', 7, 5, 1, 2, 100.0, 95.0, 3)
Q('wide-flat', 256, 2, 0, 0, 99.0, 169.0, 1)
Q('tall-thin', 2, 256, 1, 0, 50.0, 107.5, 3)
Q('odd-upward', 37, 23, 2, 1, 49.99, 140.0, 4, rounding=2)
Q('odd-toward-zero', 21, 13, 0, 3, 12.0, 70.5, 2, rounding=3)
Q('max-size', 256, 256, 7, 7, 33.0, 90.0, 1)


def png(width, height, rgb):
    """A minimal 8-bit RGB PNG, as any encoder writes it."""
    import zlib

    def chunk(kind, body):
        return struct.pack('>I', len(body)) + kind + body + struct.pack('>I', zlib.crc32(kind + body) & 0xFFFFFFFF)
    rows = b''.join(b'\0' + rgb[y * width * 3:(y + 1) * width * 3] for y in range(height))
    return (b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', width, height, 8, 2, 0, 0, 0)) +
            chunk(b'IDAT', zlib.compress(rows)) + chunk(b'IEND', b''))


P = lambda name, data: write('read_picture', name, data)
P('ppm-1x1', b'P6 1 1 255\n\x10\x20\x30')
P('ppm-3x2-comments', b'P6\n# made by hand\n3 2\n# depth\n255\n' + bytes(range(18)))
P('ppm-16bit', b'P6\n2 1\n65535\n' + bytes([0, 0, 0xFF, 0xFF, 0x80, 0x00, 0x12, 0x34, 0xAB, 0xCD, 0xFF, 0xFE]))
P('ppm-maxval-1', b'P6 2 2 1\n' + bytes([0, 1, 0, 1, 1, 1, 0, 0, 0, 1, 0, 1]))
P('ppm-maxval-256', b'P6 1 1 256\n' + bytes([0, 1, 1, 0, 0, 0xFF]))
P('ppm-truncated', b'P6 4 4 255\n' + bytes(10))
P('ppm-huge-header', b'P6 16384 16384 65535\n')  # announces 1.5 GB in 21 bytes
P('ppm-sample-too-big', b'P6 1 1 100\n' + bytes([50, 101, 0]))
P('ppm-not-p6', b'P3 1 1 255\n1 2 3\n')
P('png-2x2', png(2, 2, bytes(range(12))))
P('png-1x3', png(1, 3, bytes([255, 0, 0, 0, 255, 0, 0, 0, 255])))
P('empty', b'')

O = lambda name, args: write('cli_options', name, b'\0'.join(args))
O('frame', [b'-p', b'0.375', b'-d', b'reverse', b'--region=2,3,9,7', b'first.png', b'second.png', b'-o', b'out.png'])
O('short-forms', [b'-p-0.25', b'-j4', b'--flags', b'0xC0000', b'--', b'-p'])
O('values', [b'1e30', b'nan', b'-0', b'0x', b'ffffffff', b'1,2,3', b'-1,-2,2147483648,4', b'none', b'forward'])
O('unknown', [b'--nothing', b'-z', b'--progress'])
O('looks', [b'1280x720', b'0x0', b'99999x1', b'#ff8000', b'0xFFFFFF', b'grey', b'top-right', b'in-out',
           b'bottom-left', b'out', b'12x'])


def exif_jpeg(big, value):
    """A JPEG header with an EXIF block whose IFD0 holds a resolution and the orientation."""
    e = '>' if big else '<'
    tiff = (b'MM' if big else b'II') + struct.pack(e + 'HI', 42, 8) + struct.pack(e + 'H', 2)
    tiff += struct.pack(e + 'HHII', 0x011A, 5, 1, 38) + struct.pack(e + 'HHIHH', 0x0112, 3, 1, value, 0)
    tiff += struct.pack(e + 'I', 0) + struct.pack(e + 'II', 72, 1)
    return b'\xff\xd8' + segment(0xE1, b'Exif\0\0' + tiff) + segment(0xDA, bytes(8)) + b'\xff\xd9'


def segment(marker, body):
    return bytes([0xFF, marker]) + struct.pack('>H', len(body) + 2) + body


JFIF = segment(0xE0, b'JFIF\0\x01\x01\0\0\x01\0\x01\0\0')
X = lambda name, data: write('exif', name, data)
X('big-6', exif_jpeg(True, 6)[:2] + JFIF + exif_jpeg(True, 6)[2:])
X('little-8', exif_jpeg(False, 8))
X('no-exif', b'\xff\xd8' + JFIF + segment(0xDA, bytes(8)) + b'\xff\xd9')
X('xmp-app1', b'\xff\xd8' + segment(0xE1, b'http://ns.adobe.com/xap/1.0/\0<x/>') + b'\xff\xd9')
X('cut', exif_jpeg(True, 3)[:20])
X('empty', b'')

# The restart-point scanner: a codec byte (h264, hevc, vp8, vp9, mpeg2video,
# ...), then a packet; the last is two transport-stream packets.
R = lambda name, data: write('restart_packet', name, data)
R('avcc-idr', b'\x00' + b'\x00\x00\x00\x02\x67\x42\x00\x00\x00\x02\x68\xce\x00\x00\x00\x03\x65\x88\x84')
R('annexb-p', b'\x00' + b'\x00\x00\x00\x01\x09\x10\x00\x00\x01\x41\x9a')
R('hevc-cra', b'\x01' + b'\x00\x00\x00\x03\x2a\x01\xaf')
R('vp9-key', b'\x03' + b'\x80\x49\x83\x42')
R('mpeg2-i', b'\x04' + b'\x00\x00\x01\x00\x00\x0f\xff')
_pes = bytes([0x47, 0x41, 0x00, 0x10, 0, 0, 1, 0xe0, 0, 0, 0x80, 0x80, 0, 0, 0, 0, 1, 0x65, 0x88])
R('ts-two', b'\x00' + _pes + bytes(188 - len(_pes)) + bytes([0x47, 0x01, 0x00, 0x10]) + bytes(184))

# The JSON parser: objects and arrays as the batch results and manifests
# hold them, escapes, surrogate pairs, and texts cut short.
J = lambda name, data: write('json', name, data)
J('result', b'{"status":"failed","exit":1,"class":"input","file":"a b.mp4","notes":[],"seconds_spent":0.25}')
J('escapes', b'["\\u00e9\\ud83c\\udfac\\n\\t\\"\\\\\\/", -0.5e-3, 1E+2, true, false, null]')
J('nested', b'[[[[{"a":[{"b":{}}]}]]]]')
J('cut', b'{"args": ["join", "a.mp4"')
J('utf8', '{"caf\u00e9": "\u20ac"}'.encode())
J('empty', b'')

# The batch manifest: command lines with quotes and comments, JSON lines.
M = lambda name, data: write('batch_manifest', name, data)
M('lines', b"# jobs\n\njoin a.mp4 'b c.mp4' -o \"out \\\"1\\\".mp4\"  # note\nfourpeel slideshow *.jpg $X ~ -o s.mp4\n")
M('json', b'{"args": ["render", "a.png", "b.png", "-o", "r.mp4"]}\n["frame", "a", "b", "-p", "0.5", "-o", "f.png"]\n')
M('bad', b"join a\njoin 'open\n")
M('crlf', b'join a.mp4 b.mp4 -o ab.mp4\r\n\\\r\n')
