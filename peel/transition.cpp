// transition.cpp - kuDLLApplyEffect, fourpeelRender and fourpeelRenderRows:
// one frame of the four-piece peel, or a slice of its rows.
//
// Both doors lead to one driver. kuDLLApplyEffect hands it the record's
// bottom-up 3-byte pictures as they are; fourpeelRender hands it the
// caller's views turned into the same order (its row 0 the bottom row shown,
// so a top-down view is walked with a negative step), in 3 or 4 bytes a
// pixel, with the columns walked backwards for a mirrored start.
//
// The driver follows the frame's plan (frame_plan.h: the ends of the
// transition, the direction, the phase): it fills the region with the
// picture that peels away (the cover) where the quarters still show it, with
// the picture underneath (the reveal) where they have already peeled, and
// hands the one quarter in motion to the quarter renderer: PeelQuarterWhole
// fills and draws it in one pass; a destination that is one of the pictures
// gets the literal order instead, the cover copied first and then
// PeelQuarter.
#include <cstddef>
#include <cstring>

#include "fourpeel_view.h"
#include "frame_plan.h"
#include "peel.h"

namespace {

using fourpeel::FramePlan;

// The three pictures of a frame, each pointer at the region's first pixel
// (local row 0, column 0), with the rows and columns laid out as px says.
struct Frame {
    const unsigned char *first, *second;
    unsigned char *dest;
    int32_t w, h;
    PeelPixels px;
    bool dll; // the record's own layout, drawn through PeelQuarter and PeelQuarterWhole
    // The rows drawn, rowFrom .. rowTo - 1 (all h of them but for a slice,
    // which is only ever drawn on separate pictures).
    int32_t rowFrom, rowTo;

    // Offset of the lowest byte of columns x .. x + n - 1 of row y, a block.
    ptrdiff_t run(int32_t x, int32_t y, int32_t n) const
    {
        const int32_t lowCol = px.colStep < 0 ? x + n - 1 : x;
        return static_cast<ptrdiff_t>(y) * px.rowStep + static_cast<ptrdiff_t>(lowCol) * px.colStep;
    }
};

// Copies a rectangle of pixels between two pictures of the same layout.
// memmove keeps a host that renders in place (destination == a clip) defined.
void copyRect(const Frame &f, unsigned char *dest, const unsigned char *src, int32_t x, int32_t y, int32_t width,
              int32_t height)
{
    const int32_t from = y > f.rowFrom ? y : f.rowFrom;
    const int32_t to = height > f.rowTo - y ? f.rowTo : y + height;
    if (width <= 0 || from >= to)
        return;
    const size_t bytes = static_cast<size_t>(width) * f.px.bytes;
    for (int32_t r = from; r < to; ++r) {
        const ptrdiff_t at = f.run(x, r, width);
        std::memmove(dest + at, src + at, bytes);
    }
}

// Whether the destination region shares a byte with the source region: their
// spans from the lowest byte to the highest. Compared as addresses, since
// the pictures are the host's separate allocations.
bool overlaps(const Frame &f, const unsigned char *src)
{
    if (f.w <= 0 || f.h <= 0)
        return false;
    const ptrdiff_t rowReach = static_cast<ptrdiff_t>(f.h - 1) * f.px.rowStep;
    const ptrdiff_t colReach = static_cast<ptrdiff_t>(f.w - 1) * f.px.colStep;
    const ptrdiff_t lowest = (rowReach < 0 ? rowReach : 0) + (colReach < 0 ? colReach : 0);
    const ptrdiff_t span = (rowReach < 0 ? -rowReach : rowReach) + (colReach < 0 ? -colReach : colReach) + f.px.bytes;
    const uintptr_t d = reinterpret_cast<uintptr_t>(f.dest) + lowest, s = reinterpret_cast<uintptr_t>(src) + lowest;
    return d < s + static_cast<uintptr_t>(span) && s < d + static_cast<uintptr_t>(span);
}

// One frame: the plan's copies, then the quarter in motion.
void drawFrame(const Frame &f, float progress, uint32_t flags)
{
    unsigned char *dest = f.dest;
    const int32_t w = f.w, h = f.h;
    const FramePlan p = fourpeel::planFrame(w, h, progress, flags);
    if (p.whole) {
        copyRect(f, dest, p.whole == 1 ? f.first : f.second, 0, 0, w, h);
        return;
    }
    const unsigned char *cover = p.coverIsSecond ? f.second : f.first;
    const unsigned char *reveal = p.coverIsSecond ? f.first : f.second;
    const int32_t halfW = p.halfW, halfH = p.halfH;
    const int32_t restW = w - halfW, restH = h - halfH;
    const int phase = p.phase;

    const bool inPlace = overlaps(f, cover) || overlaps(f, reveal);
    if (inPlace) {
        // Rendering in place: the copies in their literal order, each pixel
        // of a source read before anything overwrites it.
        copyRect(f, dest, cover, 0, 0, w, h);
        if (phase == 2)
            copyRect(f, dest, reveal, 0, halfH, halfW, restH);
        if (phase >= 3)
            copyRect(f, dest, reveal, 0, halfH, w, restH);
        if (phase == 4)
            copyRect(f, dest, reveal, halfW, 0, restW, halfH);
    } else {
        // Every pixel copied once, from the picture it shows: the quarters
        // already peeled from the reveal, the others from the cover, except
        // the quarter in motion, which PeelQuarterWhole fills as it draws.
        // A row is one block where it has one source, else two. A region
        // of negative width has no pixels.
        const size_t pixelBytes = static_cast<size_t>(f.px.bytes);
        // Rows in memory order, whichever way the pictures' rows run.
        const bool upwards = f.px.rowStep < 0;
        for (int32_t n = f.rowFrom; w > 0 && n < f.rowTo; ++n) {
            const int32_t r = upwards ? f.rowTo - 1 - (n - f.rowFrom) : n;
            const bool leftPeeled = p.left(r) == 1, rightPeeled = p.right(r) == 1;
            const bool leftMoving = p.left(r) == 2, rightMoving = p.right(r) == 2;
            if (leftPeeled == rightPeeled && !leftMoving && !rightMoving) {
                const ptrdiff_t row = f.run(0, r, w);
                std::memcpy(dest + row, (leftPeeled ? reveal : cover) + row, static_cast<size_t>(w) * pixelBytes);
                continue;
            }
            if (!leftMoving && halfW > 0) {
                const ptrdiff_t left = f.run(0, r, halfW);
                std::memcpy(dest + left, (leftPeeled ? reveal : cover) + left, static_cast<size_t>(halfW) * pixelBytes);
            }
            if (!rightMoving) {
                const ptrdiff_t right = f.run(halfW, r, restW);
                std::memcpy(dest + right, (rightPeeled ? reveal : cover) + right,
                            static_cast<size_t>(restW) * pixelBytes);
            }
        }
    }

    if (phase == 0)
        return;
    const int32_t width = p.width, height = p.height, x0 = p.x0, y0 = p.y0, corner = p.corner;
    const float phasePercent = p.phasePercent, curlDegrees = p.curlDegrees;
    if (f.dll) {
        const int32_t stride = static_cast<int32_t>(f.px.rowStep);
        (inPlace ? PeelQuarter : PeelQuarterWhole)(cover, reveal, dest, width, height, x0, y0, phasePercent,
                                                   curlDegrees, corner, stride);
    }
#if !defined(FOURPEEL_RECORD_ONLY)
    else {
        if (inPlace)
            PeelQuarterPixels(cover, reveal, dest, width, height, x0, y0, phasePercent, curlDegrees, corner, &f.px);
        else
            PeelQuarterWholePixels(cover, reveal, dest, width, height, x0, y0, phasePercent, curlDegrees, corner,
                                   &f.px, f.rowFrom, f.rowTo);
    }
#endif
}

} // namespace

extern "C" FOURPEEL_API int32_t FOURPEEL_CALL kuDLLApplyEffect(int32_t apply, const FourpeelFrame *frame)
{
    if (apply == 0)
        return 1;

    const int32_t stride = fourpeelStride(frame->header->pictureWidth);
    const ptrdiff_t origin = static_cast<ptrdiff_t>(frame->regionY) * stride +
                             static_cast<ptrdiff_t>(frame->regionX) * 3;
    const Frame f{frame->firstPixels + origin, frame->secondPixels + origin, frame->destPixels + origin,
                  frame->regionWidth, frame->regionHeight, dllPixels(stride), true, 0, frame->regionHeight};
    drawFrame(f, frame->progress, frame->flags);
    return 1;
}

// Builds of this driver that the tests and the benchmark put in front of
// stand-in quarter renderers speak the record only.
#if !defined(FOURPEEL_RECORD_ONLY)
namespace {

// The frame of fourpeelRender's arguments, false when they describe no
// pictures.
bool viewFrame(const unsigned char *first, const unsigned char *second, unsigned char *dest, int32_t width,
               int32_t height, ptrdiff_t rowStep, int32_t layout, uint32_t flags, Frame &f)
{
    const int32_t bytes = fourpeelPixelBytes(layout);
    if (bytes == 0 || (flags & ~(FOURPEEL_DIR_MASK | FOURPEEL_START_MASK)) != 0 || width < 0 || height < 0)
        return false;
    if (width == 0 || height == 0) {
        f = Frame{first, second, dest, width, height, PeelPixels{rowStep, bytes, bytes, 0}, false, 0, 0};
        return true;
    }
    if (!first || !second || !dest)
        return false;
    // Rows must not overlap, and every offset the renderer forms must stay a
    // plain integer: a row step within 31 bits, and pictures that fit the
    // address space (width * bytes <= |rowStep| makes the latter follow).
    if (rowStep < -static_cast<ptrdiff_t>(INT32_MAX) || rowStep > INT32_MAX)
        return false;
    const int64_t rowBytes = static_cast<int64_t>(width) * bytes;
    const int64_t magnitude = rowStep < 0 ? -static_cast<int64_t>(rowStep) : rowStep;
    if (rowBytes > INT32_MAX || (height > 1 && magnitude < rowBytes) ||
        static_cast<int64_t>(height - 1) * magnitude + rowBytes > static_cast<int64_t>(PTRDIFF_MAX))
        return false;
    // The renderer counts rows as the DLL's bottom-up pictures hold them:
    // its row 0 is the bottom row shown, unless the rows are mirrored.
    // Mirrored columns start from the last pixel of a row and step back.
    const bool mirrorRows = (flags & FOURPEEL_START_BOTTOM_LEFT) != 0;
    const bool mirrorCols = (flags & FOURPEEL_START_TOP_RIGHT) != 0;
    const ptrdiff_t rowOffset = mirrorRows ? 0 : static_cast<ptrdiff_t>(height - 1) * rowStep;
    const ptrdiff_t colOffset = mirrorCols ? static_cast<ptrdiff_t>(width - 1) * bytes : 0;
    PeelPixels px;
    px.rowStep = mirrorRows ? rowStep : -rowStep;
    px.colStep = mirrorCols ? -bytes : bytes;
    px.bytes = bytes;
    px.colourByte = layout == FOURPEEL_ALPHA_FIRST ? 1 : 0;
    const ptrdiff_t origin = rowOffset + colOffset;
    f = Frame{first + origin, second + origin, dest + origin, width, height, px, false, 0, height};
    return true;
}

} // namespace

extern "C" FOURPEEL_API int32_t FOURPEEL_CALL fourpeelRender(const unsigned char *first, const unsigned char *second,
                                                             unsigned char *dest, int32_t width, int32_t height,
                                                             ptrdiff_t rowStep, int32_t layout, float progress,
                                                             uint32_t flags)
{
    Frame f;
    if (!viewFrame(first, second, dest, width, height, rowStep, layout, flags, f))
        return 0;
    if (width > 0 && height > 0)
        drawFrame(f, progress, flags & FOURPEEL_DIR_MASK);
    return 1;
}

extern "C" FOURPEEL_API int32_t FOURPEEL_CALL fourpeelRenderRows(const unsigned char *first,
                                                                 const unsigned char *second, unsigned char *dest,
                                                                 int32_t width, int32_t height, ptrdiff_t rowStep,
                                                                 int32_t layout, float progress, uint32_t flags,
                                                                 int32_t y0, int32_t y1)
{
    Frame f;
    if (!viewFrame(first, second, dest, width, height, rowStep, layout, flags, f) || y0 < 0 || y0 > y1 ||
        y1 > height)
        return 0;
    if (width == 0 || y0 == y1)
        return 1;
    // Rendering in place reads pixels that other rows' copies overwrite, so
    // its rows depend on the order of the whole frame's writes.
    if (overlaps(f, f.first) || overlaps(f, f.second))
        return 0;
    // Shown rows y0 .. y1 - 1 in the renderer's count (row 0 at the bottom
    // shown, unless the rows are mirrored).
    const bool mirrorRows = (flags & FOURPEEL_START_BOTTOM_LEFT) != 0;
    f.rowFrom = mirrorRows ? y0 : height - y1;
    f.rowTo = mirrorRows ? y1 : height - y0;
    drawFrame(f, progress, flags & FOURPEEL_DIR_MASK);
    return 1;
}
#endif
