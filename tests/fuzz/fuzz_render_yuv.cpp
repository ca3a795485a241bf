// fuzz_render_yuv.cpp - fourpeelRenderYuv and fourpeelRenderYuvRows over
// pictures of every width and height up to 256 (at most MAX_PIXELS pixels,
// fuzz_support.h), every YUV layout and depth (and
// unknown ones), row orders and row padding of their own in every plane of
// every picture, every starting corner and range, a destination that is a
// source, any slice of rows (and ones outside), any progress bit pattern and
// any flags.
//
// Each plane is exactly as large as its rows (top-down or bottom-up), with
// guard bytes before and after it and in every row's padding, so that a
// byte written out of place is caught by the guards and a byte read out of
// place by AddressSanitizer. Checked: the return value (0 only for
// arguments that describe no pictures, render in place or give a slice
// outside the picture, and then nothing written), the sources untouched,
// the rows outside a slice untouched, and the frames that show one picture
// whole, sample for sample.
//
// The planes' buffers are kept from one execution to the next, each seen by
// AddressSanitizer as exactly its plane's size (fuzzsupport::ExactBuffer).
//
// Input layout (little-endian, missing bytes are zero):
//   0  u16 width      pick(v, 257)            (pick: fuzz_support.h)
//   2  u16 height     pick(v, 257), shortened to boundedHeight()
//   4  u8  bits 0-2: layout (0 and 7 unknown); bits 3-7: depth 8 + v, so 9..16
//          and, above, depths no layout takes
//   5  u8  bit 0: the destination is the first picture; bit 1: a slice of
//          rows; bit 7: flags raw
//   6  u32 progress bits
//  10  u32 flags      (unless raw: only the direction, corner and range bits kept)
//  14  u8  rounding mode
//  15  u32 seed of the pixel contents, paddings and row orders
//  19  u16 first row of the slice   pick(v, 258)
//  21  u16 end of the slice         pick(v, 258)
#include <cstring>
#include <vector>

#include "fourpeel_yuv.h"
#include "fuzz_support.h"

using fuzzsupport::floatBits;

namespace {

constexpr size_t GUARD_BYTES = 32;

struct Plane {
    int64_t rows = 0, rowBytes = 0;
    ptrdiff_t step = 0, top = 0;
    fuzzsupport::ExactBuffer buf;
    std::vector<bool> rowMask; // which bytes of a row are samples

    unsigned char *row(int64_t r) { return buf.data() + top + r * step; }
    const unsigned char *row(int64_t r) const { return buf.data() + top + r * step; }
    // Row r of a copy of this plane's bytes.
    const unsigned char *rowOf(const std::vector<unsigned char> &copy, int64_t r) const
    {
        return copy.data() + top + r * step;
    }
};

// A copy of a picture's planes' bytes.
using Copy = std::vector<unsigned char>[3];

struct Picture {
    Plane planes[3];
    int count = 0;
    int chromaDown = 0; // chroma rows cover 2^chromaDown rows

    // Whether row r of plane k belongs to shown rows y0 .. y1 - 1.
    bool inRows(int k, int64_t r, int32_t y0, int32_t y1) const
    {
        const int64_t shown = k > 0 ? r << chromaDown : r;
        return shown >= y0 && shown < y1;
    }

    void reset(int32_t layout, int32_t depth, int32_t w, int32_t h, unsigned char guard, testpic::Rng &rng)
    {
        const bool usable = fourpeelYuvDepthValid(layout, depth);
        const int32_t d = usable ? depth : 8, l = usable ? layout : FOURPEEL_YUV420P;
        count = fourpeelYuvPlanes(l);
        chromaDown = l == FOURPEEL_YUV420P || l == FOURPEEL_NV12 ? 1 : 0;
        for (int k = 0; k < count; ++k) {
            Plane &p = planes[k];
            p.rows = fourpeelYuvRows(l, h, k);
            p.rowBytes = fourpeelYuvRowBytes(l, d, w, k);
            const int64_t stride = p.rowBytes + static_cast<int64_t>(rng.next() % 9);
            const bool bottomUp = rng.next() & 1;
            const size_t span = p.rows > 0 ? static_cast<size_t>(stride * (p.rows - 1) + p.rowBytes) : 0;
            p.buf.assign(GUARD_BYTES * 2 + span, guard);
            p.step = bottomUp ? -stride : stride;
            p.top = static_cast<ptrdiff_t>(GUARD_BYTES) + (bottomUp && p.rows > 0 ? stride * (p.rows - 1) : 0);
            p.rowMask.assign(static_cast<size_t>(p.rowBytes), true);
            // A packed row of odd width: the last group's second luma byte is no pixel's.
            if ((l == FOURPEEL_YUYV422 || l == FOURPEEL_UYVY422) && (w & 1))
                p.rowMask[static_cast<size_t>(2 * w + (l == FOURPEEL_YUYV422 ? 0 : 1))] = false;
            for (int64_t r = 0; r < p.rows; ++r)
                fuzzsupport::fillRandom(p.row(r), static_cast<size_t>(p.rowBytes), rng);
        }
    }
    void copyTo(Copy &out) const
    {
        for (int k = 0; k < count; ++k)
            out[k] = planes[k].buf.bytes();
    }
    FourpeelYuvPicture view()
    {
        FourpeelYuvPicture v = {{nullptr, nullptr, nullptr}, {0, 0, 0}};
        for (int k = 0; k < count; ++k) {
            v.plane[k] = planes[k].buf.data() + planes[k].top;
            v.rowStep[k] = planes[k].step;
        }
        return v;
    }
    // The samples of shown rows y0 .. y1 - 1 as in the copy of picture src
    // (whose rows lie where src's do: each picture has strides and row
    // orders of its own).
    bool sameSamples(const Picture &src, const Copy &o, int32_t y0, int32_t y1) const
    {
        for (int k = 0; k < count; ++k)
            for (int64_t r = 0; r < planes[k].rows; ++r) {
                if (!inRows(k, r, y0, y1))
                    continue;
                const unsigned char *a = planes[k].row(r), *b = src.planes[k].rowOf(o[k], r);
                for (int64_t x = 0; x < planes[k].rowBytes; ++x)
                    if (a[x] != b[x] && planes[k].rowMask[static_cast<size_t>(x)])
                        return false;
            }
        return true;
    }
    // Every byte that is not a sample of shown rows y0 .. y1 - 1 as in the
    // copy: each row's samples are skipped in place, every other byte
    // (guards, padding, rows outside) compared.
    bool sameOutside(const Copy &before, int32_t y0, int32_t y1) const
    {
        for (int k = 0; k < count; ++k) {
            const Plane &p = planes[k];
            const unsigned char *a = p.buf.data(), *b = before[k].data();
            const size_t total = p.buf.size();
            // The rows in the order they lie in memory, from the first.
            const int64_t first = p.step < 0 ? p.rows - 1 : 0, dir = p.step < 0 ? -1 : 1;
            size_t from = 0;
            for (int64_t n = 0; n < p.rows; ++n) {
                const int64_t r = first + n * dir;
                if (!inRows(k, r, y0, y1))
                    continue;
                const size_t at = static_cast<size_t>(p.row(r) - a);
                if (std::memcmp(a + from, b + from, at - from) != 0)
                    return false;
                for (int64_t x = 0; x < p.rowBytes; ++x)
                    if (!p.rowMask[static_cast<size_t>(x)] && a[at + x] != b[at + x])
                        return false;
                from = at + static_cast<size_t>(p.rowBytes);
            }
            if (std::memcmp(a + from, b + from, total - from) != 0)
                return false;
        }
        return true;
    }
    bool sameBytes(const Copy &o) const
    {
        for (int k = 0; k < count; ++k)
            if (planes[k].buf.bytes() != o[k])
                return false;
        return true;
    }
};

// Kept from one execution to the next.
Picture first, second, own;
Copy firstBefore, secondBefore, destBefore;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzsupport::Reader in(data, size);
    using fuzzsupport::pick;
    const int32_t width = pick(in.u16(), 257);
    const int32_t height = fuzzsupport::boundedHeight(width, pick(in.u16(), 257));
    const uint8_t format = in.u8();
    const uint8_t shape = in.u8();
    const float progress = in.f32();
    const uint32_t flagsIn = in.u32();
    const uint8_t rounding = in.u8();
    const uint32_t seed = in.u32();
    const int32_t sliceFrom = pick(in.u16(), 258), sliceTo = pick(in.u16(), 258);
    const bool slice = shape & 2;

    const int32_t layout = format & 7;
    const int32_t depth = 8 + (format >> 3);
    const bool inPlace = shape & 1;
    const uint32_t known = EFF_DIR_MASK | FOURPEEL_START_MASK | FOURPEEL_FULL_RANGE;
    const uint32_t flags = (shape & 0x80) ? flagsIn : flagsIn & known;

    testpic::Rng rng(seed);
    first.reset(layout, depth, width, height, 0x3C, rng);
    second.reset(layout, depth, width, height, 0xC3, rng);
    own.reset(layout, depth, width, height, 0xA5, rng);
    Picture &dest = inPlace ? first : own;
    first.copyTo(firstBefore);
    second.copyTo(secondBefore);
    dest.copyTo(destBefore);
    const FourpeelYuvPicture a = first.view(), b = second.view(), d = dest.view();

    int32_t result;
    {
        fuzzsupport::RoundingMode mode(rounding);
        result = slice ? fourpeelRenderYuvRows(&a, &b, &d, width, height, layout, depth, progress, flags, sliceFrom,
                                               sliceTo)
                       : fourpeelRenderYuv(&a, &b, &d, width, height, layout, depth, progress, flags);
    }
    const int32_t y0 = slice ? sliceFrom : 0, y1 = slice ? sliceTo : height;
    const bool rowsValid = y0 >= 0 && y0 <= y1 && y1 <= height;
    const bool empty = width == 0 || height == 0;
    const bool valid =
        fourpeelYuvDepthValid(layout, depth) && (flags & ~known) == 0 && rowsValid && (empty || !inPlace);
    FUZZ_CHECK(result == (valid ? 1 : 0), "returned %d for layout %d depth %d flags %08x%s", result, layout, depth,
               flags, inPlace ? " in place" : "");
    FUZZ_CHECK(dest.sameOutside(destBefore, y0, y1),
               "a byte outside the destination's samples of rows %d to %d changed (%dx%d layout %d)", y0, y1, width,
               height, layout);
    FUZZ_CHECK(inPlace || first.sameBytes(firstBefore), "the first picture changed");
    FUZZ_CHECK(second.sameBytes(secondBefore), "the second picture changed");
    if (!result) {
        FUZZ_CHECK(dest.sameBytes(destBefore), "a refused call wrote the destination");
        return 0;
    }
    const uint32_t bits = floatBits(progress);
    const Copy *whole = nullptr;
    if ((bits & 0x7FFFFFFFu) == 0)
        whole = &firstBefore;
    else if (bits == 0x3F800000u)
        whole = &secondBefore;
    else if ((flags & EFF_DIR_MASK) == 0)
        whole = &firstBefore;
    if (whole)
        FUZZ_CHECK(dest.sameSamples(whole == &firstBefore ? first : second, *whole, y0, y1),
                   "progress %08x flags %08x: the frame is not the %s picture", bits, flags,
                   whole == &firstBefore ? "first" : "second");
    return 0;
}
