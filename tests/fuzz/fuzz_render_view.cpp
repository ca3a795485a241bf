// fuzz_render_view.cpp - fourpeelRender over pictures of every width and
// height up to 256 (at most MAX_PIXELS pixels, fuzz_support.h), every layout (and unknown ones), both row orders, row padding,
// every starting corner, in place, any progress bit pattern and any flags.
//
// Each picture is exactly as large as its view (the rows it spans, top-down
// or bottom-up), with guard bytes before and after it and in every row's
// padding, so that a byte written out of place is caught by the guards and
// a byte read out of place by AddressSanitizer. Checked: the return value
// (0 only for arguments that describe no picture, and then nothing written),
// the sources untouched, and the frames that show one picture whole. Then
// fourpeelRenderRows draws a slice of the same frame into a destination of
// its own: its rows must be the whole frame's, every other byte (guards,
// padding, rows outside the slice) untouched; a slice outside the picture
// or in place must be refused.
//
// The pictures' buffers are kept from one execution to the next, each seen
// by AddressSanitizer as exactly its picture's size (fuzzsupport::ExactBuffer).
//
// Input layout (little-endian, missing bytes are zero):
//   0  u16 width      pick(v, 257)            (pick: fuzz_support.h)
//   2  u16 height     pick(v, 257), shortened to boundedHeight()
//   4  u8  layout     bits 0-1: 1..3 a layout; 0: the unknown layout (v >> 2) * 4
//   5  u8  bits 0-3: row padding; bit 4: bottom-up; bits 5-6: destination
//          (1: the first picture, 2: the second, else its own); bit 7: flags raw
//   6  u32 progress bits
//  10  u32 flags      (unless raw: only the direction and corner bits kept)
//  14  u8  rounding mode
//  15  u32 seed of the pixel contents
//  19  u16 slice start   (v % (height + 2)) - 1, so one below 0 is tried
//  21  u16 slice end     likewise, up to height + 1
#include <cstring>
#include <vector>

#include "fourpeel_view.h"
#include "fuzz_support.h"

using fuzzsupport::floatBits;

namespace {

constexpr size_t GUARD_BYTES = 32;

struct View {
    int32_t w = 0, h = 0, bytes = 0;
    ptrdiff_t rowBytes = 0, step = 0, top = 0;
    fuzzsupport::ExactBuffer buf;

    void reset(int32_t w_, int32_t h_, int32_t bytes_, int32_t padding, bool bottomUp, unsigned char guard,
               testpic::Rng &rng)
    {
        w = w_, h = h_, bytes = bytes_;
        rowBytes = static_cast<ptrdiff_t>(w) * bytes + padding;
        const size_t span = w > 0 && h > 0 ? static_cast<size_t>(rowBytes) * (h - 1) + w * bytes : 0;
        buf.assign(GUARD_BYTES * 2 + span, guard);
        step = bottomUp ? -rowBytes : rowBytes;
        top = static_cast<ptrdiff_t>(GUARD_BYTES) + (bottomUp && h > 0 ? rowBytes * (h - 1) : 0);
        for (int32_t y = 0; y < h; ++y)
            fuzzsupport::fillRandom(row(y), static_cast<size_t>(w) * bytes, rng);
    }
    unsigned char *row(int32_t y) { return buf.data() + top + y * step; }
    const unsigned char *row(int32_t y) const { return buf.data() + top + y * step; }
    unsigned char *data() { return buf.data() + top; }
    // Row y of a copy of this view's bytes.
    const unsigned char *rowOf(const std::vector<unsigned char> &copy, int32_t y) const
    {
        return copy.data() + top + y * step;
    }
    bool samePixels(const std::vector<unsigned char> &copy) const
    {
        for (int32_t y = 0; y < h; ++y)
            if (std::memcmp(row(y), rowOf(copy, y), static_cast<size_t>(w) * bytes) != 0)
                return false;
        return true;
    }
    // Every byte outside the pixels as in the copy: the guards, and the
    // padding between the rows (which lie rowBytes apart in memory, the first
    // GUARD_BYTES in, whatever their order).
    bool sameOutside(const std::vector<unsigned char> &copy) const
    {
        const unsigned char *a = buf.data(), *b = copy.data();
        const size_t pixels = static_cast<size_t>(w) * bytes, total = buf.size();
        if (w == 0 || h == 0)
            return std::memcmp(a, b, total) == 0;
        size_t from = 0;
        for (int32_t k = 0; k < h; ++k) {
            const size_t rowAt = GUARD_BYTES + static_cast<size_t>(rowBytes) * k;
            if (std::memcmp(a + from, b + from, rowAt - from) != 0)
                return false;
            from = rowAt + pixels;
        }
        return std::memcmp(a + from, b + from, total - from) == 0;
    }
};

// Kept from one execution to the next.
View first, second, own;
std::vector<unsigned char> firstBefore, secondBefore, destBefore, frame;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzsupport::Reader in(data, size);
    using fuzzsupport::pick;
    const int32_t width = pick(in.u16(), 257);
    const int32_t height = fuzzsupport::boundedHeight(width, pick(in.u16(), 257));
    const uint8_t layoutByte = in.u8();
    const uint8_t shape = in.u8();
    const float progress = in.f32();
    const uint32_t flagsIn = in.u32();
    const uint8_t rounding = in.u8();
    const uint32_t seed = in.u32();
    const int32_t sliceFrom = static_cast<int32_t>(in.u16() % static_cast<uint32_t>(height + 2)) - 1;
    const int32_t sliceTo = static_cast<int32_t>(in.u16() % static_cast<uint32_t>(height + 2)) - 1;

    const int32_t layout = (layoutByte & 3) ? (layoutByte & 3) : (layoutByte >> 2) * 4;
    const int32_t bytes = fourpeelPixelBytes(layout) ? fourpeelPixelBytes(layout) : 3;
    const int32_t padding = shape & 15;
    const bool bottomUp = (shape >> 4) & 1;
    const int destChoice = (shape >> 5) & 3;
    const uint32_t flags = (shape & 0x80) ? flagsIn : flagsIn & (EFF_DIR_MASK | FOURPEEL_START_MASK);

    testpic::Rng rng(seed);
    first.reset(width, height, bytes, padding, bottomUp, 0x3C, rng);
    second.reset(width, height, bytes, padding, bottomUp, 0xC3, rng);
    own.reset(width, height, bytes, padding, bottomUp, 0xA5, rng);
    View &dest = destChoice == 1 ? first : destChoice == 2 ? second : own;
    firstBefore = first.buf.bytes();
    secondBefore = second.buf.bytes();
    destBefore = dest.buf.bytes();

    int32_t result;
    {
        fuzzsupport::RoundingMode mode(rounding);
        result = fourpeelRender(first.data(), second.data(), dest.data(), width, height, first.step, layout,
                                progress, flags);
    }
    const bool valid = fourpeelPixelBytes(layout) != 0 && (flags & ~(EFF_DIR_MASK | FOURPEEL_START_MASK)) == 0;
    FUZZ_CHECK(result == (valid ? 1 : 0), "returned %d for layout %d flags %08x", result, layout, flags);
    FUZZ_CHECK(dest.sameOutside(destBefore), "a byte outside the destination's pixels changed (%dx%d layout %d)",
               width, height, layout);
    FUZZ_CHECK(destChoice == 1 || first.buf.bytes() == firstBefore, "the first picture changed");
    FUZZ_CHECK(destChoice == 2 || second.buf.bytes() == secondBefore, "the second picture changed");
    if (!result) {
        FUZZ_CHECK(dest.buf.bytes() == destBefore, "a refused call wrote the destination");
        return 0;
    }
    const uint32_t bits = floatBits(progress);
    const std::vector<unsigned char> *whole = nullptr;
    if ((bits & 0x7FFFFFFFu) == 0)
        whole = &firstBefore;
    else if (bits == 0x3F800000u)
        whole = &secondBefore;
    else if ((flags & EFF_DIR_MASK) == 0)
        whole = &firstBefore;
    if (whole)
        FUZZ_CHECK(dest.samePixels(*whole), "progress %08x flags %08x: the frame is not the %s picture", bits, flags,
                   whole == &firstBefore ? "first" : "second");

    // The slice, from the untouched pictures: the frame is kept aside and the
    // destination (which may be one of the pictures) made as it was before.
    frame = dest.buf.bytes();
    std::memcpy(dest.buf.data(), destBefore.data(), destBefore.size());
    int32_t sliced;
    {
        fuzzsupport::RoundingMode mode(rounding);
        sliced = fourpeelRenderRows(first.data(), second.data(), dest.data(), width, height, first.step, layout,
                                    progress, flags, sliceFrom, sliceTo);
    }
    const bool inside = sliceFrom >= 0 && sliceFrom <= sliceTo && sliceTo <= height;
    const bool ownDest = destChoice != 1 && destChoice != 2;
    const bool drawable = inside && (ownDest || width == 0 || sliceFrom == sliceTo);
    FUZZ_CHECK(sliced == (drawable ? 1 : 0), "slice %d..%d of %dx%d (destination %d) returned %d", sliceFrom, sliceTo,
               width, height, destChoice, sliced);
    FUZZ_CHECK(first.buf.bytes() == firstBefore && second.buf.bytes() == secondBefore,
               "a slice changed a source picture");
    if (!ownDest)
        return 0;
    FUZZ_CHECK(own.sameOutside(destBefore), "a slice wrote a byte outside the destination's pixels");
    for (int32_t y = 0; y < height; ++y) {
        const bool in = sliced && y >= sliceFrom && y < sliceTo;
        FUZZ_CHECK(std::memcmp(own.row(y), own.rowOf(in ? frame : destBefore, y), static_cast<size_t>(width) * bytes) ==
                       0,
                   "slice %d..%d: row %d is not the %s (progress %08x flags %08x)", sliceFrom, sliceTo, y,
                   in ? "frame's" : "untouched one", bits, flags);
    }
    return 0;
}
