// fuzz_peel_quarter.cpp - PeelQuarter and PeelQuarterWhole on their own,
// over everything their caller may pass: any quarter size (zero and negative
// ones included), any finite phasePercent and curlDegrees of any magnitude,
// corner 1 to 4, and any rounding mode the host left behind.
//
// The quarter lies at x0, y0 in pictures exactly (x0 + width) x (y0 + height)
// pixels large, guarded before, after and in the row padding, so that any
// pixel read or written outside the quarter is caught.
//
// Input layout (little-endian, missing bytes are zero):
//   0  u16 width     pick(v, 261) - 4      (pick: fuzz_support.h)
//   2  u16 height    pick(v, 261) - 4, shortened to boundedHeight() (fuzz_support.h:
//                    at most MAX_PIXELS pixels in a quarter)
//   4  u8  x0        v % 8
//   5  u8  y0        v % 8
//   6  u32 phasePercent bits (inputs that are not finite are rejected)
//  10  u32 curlDegrees bits (likewise)
//  14  u8  corner    1 + v % 4
//  15  u8  rounding mode
//  16  u32 seed of the pixel contents
#include <algorithm>
#include <cmath>

#include "fuzz_support.h"
#include "peel.h"
#include "test_pictures.h"

using testpic::Picture;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzsupport::Reader in(data, size);
    const int32_t width = fuzzsupport::pick(in.u16(), 261) - 4;
    const int32_t height = fuzzsupport::boundedHeight(width, fuzzsupport::pick(in.u16(), 261) - 4);
    const int32_t x0 = in.u8() % 8;
    const int32_t y0 = in.u8() % 8;
    const float phasePercent = in.f32();
    const float curlDegrees = in.f32();
    const int32_t corner = 1 + in.u8() % 4;
    const uint8_t rounding = in.u8();
    const uint32_t seed = in.u32();
    if (!std::isfinite(phasePercent) || !std::isfinite(curlDegrees))
        return -1; // outside the renderer's limits; the driver's fuzz target covers them

    const int32_t pictureW = std::max(1, x0 + std::max(width, 0));
    const int32_t pictureH = y0 + std::max(height, 0);
    testpic::Rng rng(seed);
    Picture cover(pictureW, pictureH), reveal(pictureW, pictureH), dest(pictureW, pictureH);
    fuzzsupport::fillPixels(cover, rng);
    fuzzsupport::fillPixels(reveal, rng);
    fuzzsupport::markSourceGuards(cover, 0x3C);
    fuzzsupport::markSourceGuards(reveal, 0xC3);
    fuzzsupport::fillPixels(dest, rng);
    const Picture coverBefore = cover, revealBefore = reveal, destBefore = dest;

    int32_t result;
    {
        fuzzsupport::RoundingMode mode(rounding);
        result = PeelQuarter(cover.data(), reveal.data(), dest.data(), width, height, x0, y0, phasePercent,
                             curlDegrees, corner, dest.stride());
    }

    FUZZ_CHECK(result == 1, "returned %d", result);
    FUZZ_CHECK(cover.bytes() == coverBefore.bytes(), "the cover picture changed");
    FUZZ_CHECK(reveal.bytes() == revealBefore.bytes(), "the reveal picture changed");
    FUZZ_CHECK(dest.guardsIntact(), "a guard byte changed: quarter %dx%d at %d,%d phase %a curl %a corner %d",
               width, height, x0, y0, phasePercent, curlDegrees, corner);
    using fuzzsupport::samePixels;
    const int32_t qw = std::max(width, 0), qh = std::max(height, 0);
    FUZZ_CHECK(samePixels(dest, destBefore, 0, pictureW, 0, y0) &&
                   samePixels(dest, destBefore, 0, x0, y0, pictureH) &&
                   samePixels(dest, destBefore, x0 + qw, pictureW, y0, pictureH),
               "a pixel outside the quarter %dx%d at %d,%d changed", width, height, x0, y0);
    // At phasePercent 100 the fold has passed the far corner: the whole
    // quarter shows the reveal picture.
    FUZZ_CHECK(phasePercent != 100.0f || samePixels(dest, reveal, x0, x0 + qw, y0, pictureH),
               "phasePercent 100 left a pixel of the quarter without the reveal picture");
    // At 0 or below the frame is empty: at most the quarter's first local row
    // (its first or last picture row, by corner) may show the reveal picture.
    if (phasePercent <= 0.0f && qw > 0 && qh > 0) {
        FUZZ_CHECK(samePixels(dest, destBefore, x0, x0 + qw, y0 + 1, pictureH - 1),
                   "phasePercent %a wrote inside the quarter", phasePercent);
        for (int32_t r : {y0, pictureH - 1})
            FUZZ_CHECK(samePixels(dest, destBefore, x0, x0 + qw, r, r + 1) ||
                           samePixels(dest, reveal, x0, x0 + qw, r, r + 1),
                       "phasePercent %a left row %d neither untouched nor revealed", phasePercent, r);
    }
    // PeelQuarterWhole, on a quarter that holds anything, gives what
    // PeelQuarter gives on the quarter filled with the cover.
    Picture filled = destBefore, whole = destBefore;
    testpic::copyQuarter(cover.data(), filled.data(), width, height, x0, y0, dest.stride());
    {
        fuzzsupport::RoundingMode mode(rounding);
        PeelQuarter(cover.data(), reveal.data(), filled.data(), width, height, x0, y0, phasePercent, curlDegrees,
                    corner, dest.stride());
        result = PeelQuarterWhole(cover.data(), reveal.data(), whole.data(), width, height, x0, y0, phasePercent,
                                  curlDegrees, corner, dest.stride());
    }
    FUZZ_CHECK(result == 1, "PeelQuarterWhole returned %d", result);
    FUZZ_CHECK(whole.bytes() == filled.bytes(),
               "PeelQuarterWhole differs from the filled quarter: %dx%d at %d,%d phase %a curl %a corner %d", width,
               height, x0, y0, phasePercent, curlDegrees, corner);
    return 0;
}
