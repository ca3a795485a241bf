// frame_plan.h - what one frame of the transition is made of: the ends, the
// direction, the phase, the quarters already peeled and the one in motion.
//
// Both drivers follow it: transition.cpp's, which copies bytes of the record
// and the views, and the YUV door's (yuv.cpp). Rows are counted as the
// record's pictures hold them (memory order of a bottom-up picture: row 0 is
// the bottom row shown) and columns from the left; the quarters peel in this
// order around the region's centre:
//   1: first-half columns, second-half rows   corner 1
//   2: second-half columns, second-half rows  corner 3
//   3: second-half columns, first-half rows   corner 2
//   4: first-half columns, first-half rows    corner 4
// An odd width gives its extra column to quarters 2 and 3, an odd height its
// extra row to quarters 1 and 2.
#ifndef FOURPEEL_FRAME_PLAN_H
#define FOURPEEL_FRAME_PLAN_H

#include <stdint.h>
#include <string.h>

#include "fourpeel.h"

namespace fourpeel {

struct FramePlan {
    // The frame shows one picture whole (the ends, no direction bit): 1 the
    // first, 2 the second; 0 when it is drawn from the rest of the plan.
    int whole;
    // The picture that peels away (the cover) is the second one, the
    // picture underneath (the reveal) the first: the reverse direction.
    bool coverIsSecond;
    // 1 to 4: the phase, and the quarter in motion; 0: no quarter moves and
    // the cover shows everywhere (percent above 100).
    int phase;
    int32_t halfW, halfH; // floor of the halves; the ceilings are w - halfW, h - halfH
    // The quarter in motion, for PeelQuarter and its kin.
    int32_t width, height, x0, y0, corner;
    float phasePercent, curlDegrees;

    // What the columns left and right of halfW show on row r: 0 the cover,
    // 1 the reveal, 2 the quarter in motion (drawn by the quarter renderer).
    int left(int32_t r) const
    {
        const bool secondHalf = r >= halfH;
        return (secondHalf ? phase == 1 : phase == 4) ? 2 : secondHalf && phase >= 2 ? 1 : 0;
    }
    int right(int32_t r) const
    {
        const bool secondHalf = r >= halfH;
        return (secondHalf ? phase == 2 : phase == 3) ? 2 : (secondHalf ? phase >= 3 : phase == 4) ? 1 : 0;
    }
};

// Bit patterns of the phase boundaries; percent is compared as a signed
// 32-bit integer, so every negative value (and a NaN with its sign bit set)
// falls in phase 1 and every pattern above that of 100.0 moves no quarter.
inline constexpr int32_t PATTERN_25 = 0x41C80000;
inline constexpr int32_t PATTERN_50 = 0x42480000;
inline constexpr int32_t PATTERN_75 = 0x42960000;
inline constexpr int32_t PATTERN_100 = 0x42C80000;
inline constexpr uint32_t PATTERN_ONE = 0x3F800000u;

inline FramePlan planFrame(int32_t w, int32_t h, float progress, uint32_t flags)
{
    auto bits = [](float f) {
        uint32_t u;
        memcpy(&u, &f, sizeof u);
        return u;
    };
    FramePlan p{};
    const uint32_t progressBits = bits(progress);
    if ((progressBits & 0x7FFFFFFFu) == 0) {
        p.whole = 1;
        return p;
    }
    if (progressBits == PATTERN_ONE) {
        p.whole = 2;
        return p;
    }
    // Single precision, as the host's progress is: percent and what derives
    // from it are rounded to float where they are stored.
    float percent = progress * 100.0f;
    if (flags & FOURPEEL_DIR_REVERSE) {
        percent = 100.0f - percent;
        p.coverIsSecond = true;
    }
    if ((flags & FOURPEEL_DIR_MASK) == 0) {
        p.whole = 1; // the cover, which is the first picture without a direction bit
        return p;
    }
    p.halfW = w / 2;
    p.halfH = h / 2;
    const int32_t restW = w - p.halfW, restH = h - p.halfH;
    const int32_t pattern = static_cast<int32_t>(bits(percent));
    p.curlDegrees = percent + 70.0f;
    p.phase = pattern <= PATTERN_25 ? 1 : pattern <= PATTERN_50 ? 2 : pattern <= PATTERN_75 ? 3
              : pattern <= PATTERN_100 ? 4 : 0;
    if (p.phase == 1) {
        p.width = p.halfW, p.height = restH, p.x0 = 0, p.y0 = p.halfH, p.corner = 1;
        p.phasePercent = percent * 4.0f;
    } else if (p.phase == 2) {
        p.width = restW, p.height = restH, p.x0 = p.halfW, p.y0 = p.halfH, p.corner = 3;
        p.phasePercent = (percent - 25.0f) * 4.0f;
    } else if (p.phase == 3) {
        p.width = restW, p.height = p.halfH, p.x0 = p.halfW, p.y0 = 0, p.corner = 2;
        p.phasePercent = (percent - 50.0f) * 4.0f;
    } else if (p.phase == 4) {
        p.width = p.halfW, p.height = p.halfH, p.x0 = 0, p.y0 = 0, p.corner = 4;
        p.phasePercent = (percent - 75.0f) * 4.0f;
    }
    return p;
}

} // namespace fourpeel

#endif
