// transition.cpp - kuDLLApplyEffect: one frame of the four-piece peel.
//
// The driver settles the ends of the transition and the direction, fills the
// region with the picture that peels away (the cover) where the quarters
// still show it, with the picture underneath (the reveal) where they have
// already peeled, and hands the one quarter in motion to the quarter
// renderer: PeelQuarterWhole fills and draws it in one pass; a destination
// that is one of the pictures gets the literal order instead, the cover
// copied first and then PeelQuarter.
//
// The quarters peel in this order around the region's centre, rows counted in
// memory order (bottom-up pictures put memory row 0 at the bottom):
//   1: first-half columns, second-half rows   corner 1
//   2: second-half columns, second-half rows  corner 3
//   3: second-half columns, first-half rows   corner 2
//   4: first-half columns, first-half rows    corner 4
// An odd width gives its extra column to quarters 2 and 3, an odd height its
// extra row to quarters 1 and 2.
#include <cstddef>
#include <cstring>

#include "peel.h"

namespace {

// Bit patterns of the phase boundaries; percent is compared as a signed
// 32-bit integer, so every negative value (and a NaN with its sign bit set)
// falls in phase 1 and every pattern above that of 100.0 draws no peel.
constexpr int32_t PATTERN_25 = 0x41C80000;
constexpr int32_t PATTERN_50 = 0x42480000;
constexpr int32_t PATTERN_75 = 0x42960000;
constexpr int32_t PATTERN_100 = 0x42C80000;
constexpr uint32_t PATTERN_ONE = 0x3F800000u;

uint32_t floatBits(float f)
{
    uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return u;
}

// Copies a rectangle of pixels between two pictures of the same stride.
// memmove keeps a host that renders in place (destination == a clip) defined.
void copyRect(unsigned char *dest, const unsigned char *src, int32_t x, int32_t y, int32_t width,
              int32_t height, ptrdiff_t stride)
{
    if (width <= 0 || height <= 0)
        return;
    const ptrdiff_t offset = static_cast<ptrdiff_t>(y) * stride + static_cast<ptrdiff_t>(x) * 3;
    const size_t bytes = static_cast<size_t>(width) * 3;
    for (int32_t r = 0; r < height; ++r)
        std::memmove(dest + offset + r * stride, src + offset + r * stride, bytes);
}

// Whether the destination region shares a byte with the source region: their
// spans from the first pixel to the last one's end. Compared as addresses,
// since the pictures are the host's separate allocations.
bool overlaps(const unsigned char *dest, const unsigned char *src, int32_t w, int32_t h, ptrdiff_t stride)
{
    if (w <= 0 || h <= 0)
        return false;
    const ptrdiff_t span = static_cast<ptrdiff_t>(h - 1) * stride + static_cast<ptrdiff_t>(w) * 3;
    const uintptr_t d = reinterpret_cast<uintptr_t>(dest), s = reinterpret_cast<uintptr_t>(src);
    return d < s + static_cast<uintptr_t>(span) && s < d + static_cast<uintptr_t>(span);
}

} // namespace

extern "C" FOURPEEL_API int32_t FOURPEEL_CALL kuDLLApplyEffect(int32_t apply, const EffFrame *frame)
{
    if (apply == 0)
        return 1;

    const int32_t stride = fourpeelStride(frame->header->pictureWidth);
    const ptrdiff_t origin = static_cast<ptrdiff_t>(frame->regionY) * stride +
                             static_cast<ptrdiff_t>(frame->regionX) * 3;
    unsigned char *dest = frame->destPixels + origin;
    const unsigned char *first = frame->firstPixels + origin;
    const unsigned char *second = frame->secondPixels + origin;
    const int32_t w = frame->regionWidth;
    const int32_t h = frame->regionHeight;

    const uint32_t progressBits = floatBits(frame->progress);
    if ((progressBits & 0x7FFFFFFFu) == 0) {
        copyRect(dest, first, 0, 0, w, h, stride);
        return 1;
    }
    if (progressBits == PATTERN_ONE) {
        copyRect(dest, second, 0, 0, w, h, stride);
        return 1;
    }

    // Single precision, as the host's progress is: percent and what derives
    // from it are rounded to float where they are stored.
    float percent = frame->progress * 100.0f;
    const unsigned char *cover = first;
    const unsigned char *reveal = second;
    if (frame->flags & EFF_DIR_REVERSE) {
        percent = 100.0f - percent;
        cover = second;
        reveal = first;
    }

    if ((frame->flags & EFF_DIR_MASK) == 0) {
        copyRect(dest, cover, 0, 0, w, h, stride);
        return 1;
    }

    const int32_t halfW = w / 2, halfH = h / 2;           // floor of the halves
    const int32_t restW = w - halfW, restH = h - halfH;   // ceiling of the halves
    const int32_t pattern = static_cast<int32_t>(floatBits(percent));
    const float curlDegrees = percent + 70.0f;
    const int phase = pattern <= PATTERN_25 ? 1 : pattern <= PATTERN_50 ? 2 : pattern <= PATTERN_75 ? 3
              : pattern <= PATTERN_100 ? 4 : 0;

    const bool inPlace = overlaps(dest, cover, w, h, stride) || overlaps(dest, reveal, w, h, stride);
    if (inPlace) {
        // Rendering in place: the copies in their literal order, each pixel
        // of a source read before anything overwrites it.
        copyRect(dest, cover, 0, 0, w, h, stride);
        if (phase == 2)
            copyRect(dest, reveal, 0, halfH, halfW, restH, stride);
        if (phase >= 3)
            copyRect(dest, reveal, 0, halfH, w, restH, stride);
        if (phase == 4)
            copyRect(dest, reveal, halfW, 0, restW, halfH, stride);
    } else {
        // Every pixel copied once, from the picture it shows: the quarters
        // already peeled from the reveal, the others from the cover, except
        // the quarter in motion, which PeelQuarterWhole fills as it draws.
        // A row is one block where it has one source, else two. A region
        // of negative width has no pixels.
        for (int32_t r = 0; w > 0 && r < h; ++r) {
            const bool secondHalf = r >= halfH;
            const bool leftPeeled = secondHalf && phase >= 2;
            const bool rightPeeled = secondHalf ? phase >= 3 : phase == 4;
            const bool leftMoving = secondHalf ? phase == 1 : phase == 4;
            const bool rightMoving = secondHalf ? phase == 2 : phase == 3;
            const ptrdiff_t row = static_cast<ptrdiff_t>(r) * stride;
            const ptrdiff_t right = row + static_cast<ptrdiff_t>(halfW) * 3;
            if (leftPeeled == rightPeeled && !leftMoving && !rightMoving) {
                std::memcpy(dest + row, (leftPeeled ? reveal : cover) + row, static_cast<size_t>(w) * 3);
                continue;
            }
            if (!leftMoving)
                std::memcpy(dest + row, (leftPeeled ? reveal : cover) + row, static_cast<size_t>(halfW) * 3);
            if (!rightMoving)
                std::memcpy(dest + right, (rightPeeled ? reveal : cover) + right, static_cast<size_t>(restW) * 3);
        }
    }

    using QuarterFn = int32_t (*)(const unsigned char *, const unsigned char *, unsigned char *, int32_t, int32_t,
                                  int32_t, int32_t, float, float, int32_t, int32_t);
    const QuarterFn quarter = inPlace ? PeelQuarter : PeelQuarterWhole;
    if (phase == 1) {
        quarter(cover, reveal, dest, halfW, restH, 0, halfH, percent * 4.0f, curlDegrees, 1, stride);
    } else if (phase == 2) {
        quarter(cover, reveal, dest, restW, restH, halfW, halfH, (percent - 25.0f) * 4.0f, curlDegrees, 3, stride);
    } else if (phase == 3) {
        quarter(cover, reveal, dest, restW, halfH, halfW, 0, (percent - 50.0f) * 4.0f, curlDegrees, 2, stride);
    } else if (phase == 4) {
        quarter(cover, reveal, dest, halfW, halfH, 0, 0, (percent - 75.0f) * 4.0f, curlDegrees, 4, stride);
    }
    return 1;
}
