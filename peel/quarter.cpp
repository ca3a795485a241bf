// quarter.cpp - PeelQuarter: the quarter in motion.
//
// All geometry lives in a local frame where the peel starts at local row 0,
// last local column; the corner code mirrors that frame onto the pictures.
// The peel frame (local rows 0..frameRows, columns frameCol..width-1) is
// mapped onto the square -1..1 in both directions, and the fold is a straight
// line at 50 degrees through its corner (1, 1).
//
// Two passes, in this order:
//  - uncovering: every pixel on the start corner's side of the fold shows the
//    reveal picture;
//  - curl: over the band -2r <= foldDistance <= 0 beside the fold the page is
//    rolled onto a cylinder of radius r; each band pixel shows the page point
//    seen on the roll's upper half (darkened towards the roll's edges) or, in
//    the half nearer the fold, on its lower half.
// Pixels neither pass writes keep the cover the driver copied.
#include <cmath>
#include <cstddef>

#include "peel.h"

namespace fourpeel {

QuarterSetup quarterSetup(int32_t width, int32_t height, float phasePercent, float curlDegrees)
{
    QuarterSetup s;
    s.foldCos = std::cos(FOLD_ANGLE);
    s.foldSin = std::sin(FOLD_ANGLE);
    s.foldTan = std::tan(FOLD_ANGLE);
    s.spanPercent = (s.foldTan + 1.0) * static_cast<double>(phasePercent);
    s.frameRows = truncToInt32(0.01 * s.spanPercent * height);
    s.frameCol = truncToInt32((1.0 - 0.01 * s.spanPercent) * width);
    s.frameCols = static_cast<int64_t>(width) - s.frameCol;
    s.curlRadius =
        2.0 * s.foldCos / (static_cast<double>(curlDegrees) * DEG_TO_RAD + QUARTER_TURN_LESS_ONE);
    s.axisOffset = (s.curlRadius - s.foldSin) + s.foldCos;
    return s;
}

} // namespace fourpeel

namespace {

using namespace fourpeel;

// Byte offset of local (row, col) from the region origin, through the corner
// code: 2 mirrors both axes, 3 the columns, 4 the rows. Codes other than
// 1..4 are not defined; they take the unmirrored mapping, which stays inside
// the quarter.
struct CornerMap {
    ptrdiff_t rowBase, rowStep, colBase, colStep;

    CornerMap(int32_t corner, int32_t width, int32_t height, int32_t x0, int32_t y0, int32_t stride)
    {
        const bool flipRows = corner == 2 || corner == 4;
        const bool flipCols = corner == 2 || corner == 3;
        const ptrdiff_t s = stride;
        rowBase = flipRows ? (static_cast<ptrdiff_t>(y0) + height - 1) * s : static_cast<ptrdiff_t>(y0) * s;
        rowStep = flipRows ? -s : s;
        colBase = flipCols ? (static_cast<ptrdiff_t>(x0) + width - 1) * 3 : static_cast<ptrdiff_t>(x0) * 3;
        colStep = flipCols ? -3 : 3;
    }
    ptrdiff_t operator()(int64_t row, int64_t col) const
    {
        return rowBase + static_cast<ptrdiff_t>(row) * rowStep + colBase +
               static_cast<ptrdiff_t>(col) * colStep;
    }
};

inline void copyPixel(unsigned char *dest, const unsigned char *src)
{
    dest[0] = src[0];
    dest[1] = src[1];
    dest[2] = src[2];
}

} // namespace

extern "C" int32_t PeelQuarter(const unsigned char *cover, const unsigned char *reveal,
                               unsigned char *dest, int32_t width, int32_t height, int32_t x0,
                               int32_t y0, float phasePercent, float curlDegrees, int32_t corner,
                               int32_t stride)
{
    const QuarterSetup s = quarterSetup(width, height, phasePercent, curlDegrees);
    // A conversion that left the 32-bit range (a NaN or a huge progress) gives
    // INT32_MIN; such a frame draws nothing, as any negative frameRows does.
    if (s.frameRows < 0 || s.frameCol == INT32_MIN || width <= 0 || height <= 0)
        return 1;

    const CornerMap at(corner, width, height, x0, y0, stride);
    const double foldCos = s.foldCos, foldSin = s.foldSin;
    const int64_t lastRow = s.frameRows < height ? s.frameRows : height - 1;
    auto normRow = [&](int64_t i) {
        return s.frameRows == 0 ? -1.0
                                : static_cast<double>(i) / static_cast<double>(s.frameRows) * 2.0 - 1.0;
    };
    auto normCol = [&](int64_t j) {
        return s.frameCols == 1 ? -1.0
                                : static_cast<double>(j - s.frameCol) /
                                          static_cast<double>(s.frameCols - 1) * 2.0 - 1.0;
    };

    // Uncovering pass.
    const double foldLevel = foldSin - foldCos;
    for (int64_t i = 0; i <= lastRow; ++i) {
        const double nr = normRow(i);
        for (int64_t j = 0; j < width; ++j) {
            const double nc = normCol(j);
            if (foldSin * nc - foldCos * nr > foldLevel) {
                const ptrdiff_t p = at(i, j);
                copyPixel(dest + p, reveal + p);
            }
        }
    }

    // Curl pass.
    if (s.frameCol >= width)
        return 1;
    const double r = s.curlRadius;
    const double axisOffset = s.axisOffset;
    const int64_t firstCol = s.frameCol > 0 ? s.frameCol : 0;
    auto inside = [](double c, double rr) { return c >= -1.0 && c <= 1.0 && rr >= -1.0 && rr <= 1.0; };
    for (int64_t i = 0; i <= lastRow; ++i) {
        const double nr = normRow(i);
        for (int64_t j = firstCol; j < width; ++j) {
            const double nc = normCol(j);
            const double foldDistance = foldSin * nc + (1.0 - nr) * foldCos - foldSin;
            if (foldDistance > 0.0 || -2.0 * r > foldDistance)
                continue;
            double rollCosine = 1.0 + foldDistance / r;
            if (rollCosine < -1.0)
                rollCosine = -1.0;
            if (rollCosine > 1.0)
                rollCosine = 1.0;
            const double rollAngle = std::acos(rollCosine);
            const double alongFold = foldCos * nc + foldSin * nr;
            const double axisCol = alongFold * foldCos - axisOffset * foldSin;
            const double axisRow = alongFold * foldSin + axisOffset * foldCos;
            const double upperArc = (rollAngle + QUARTER_TURN) * r;
            const double upperCol = axisCol + upperArc * foldSin;
            const double upperRow = axisRow + upperArc * -foldCos;
            const ptrdiff_t p = at(i, j);

            if (inside(upperCol, upperRow)) {
                int64_t srcCol = s.frameCol + truncToInt32((1.0 + upperCol) * static_cast<double>(s.frameCols - 1) * 0.5);
                int64_t srcRow = truncToInt32((1.0 + upperRow) * s.frameRows * 0.5);
                // The geometry keeps this source inside the quarter; only a
                // roll thinner than rounding error could step one pixel out,
                // and then the nearest pixel of the quarter is read instead.
                srcCol = srcCol < 0 ? 0 : (srcCol >= width ? width - 1 : srcCol);
                srcRow = srcRow < 0 ? 0 : (srcRow >= height ? height - 1 : srcRow);
                const int32_t shade = truncToInt32(SHADE_SCALE * std::fabs(rollCosine));
                const unsigned char *src = cover + at(srcRow, srcCol);
                for (int k = 0; k < 3; ++k) {
                    const int32_t b = src[k];
                    dest[p + k] = static_cast<unsigned char>(b > shade ? b - shade : 0);
                }
                continue;
            }
            if (-r > foldDistance)
                continue;

            const double lowerArc = (QUARTER_TURN - rollAngle) * r;
            const double lowerCol = axisCol + lowerArc * foldSin;
            const double lowerRow = axisRow + lowerArc * -foldCos;
            if (inside(lowerCol, lowerRow)) {
                const int64_t srcCol = s.frameCol + truncToInt32((1.0 + lowerCol) * static_cast<double>(s.frameCols) * 0.5);
                const int64_t srcRow = truncToInt32((1.0 + lowerRow) * s.frameRows * 0.5);
                if (srcCol < 0 || srcCol >= width || srcRow < 0 || srcRow >= height)
                    copyPixel(dest + p, cover + p);
                else
                    copyPixel(dest + p, cover + at(srcRow, srcCol));
            } else if (lowerRow < -1.0 && lowerRow > EDGE_BAND_LIMIT) {
                copyPixel(dest + p, cover + p);
            } else if (lowerRow < EDGE_BAND_LIMIT) {
                copyPixel(dest + p, reveal + p);
            }
        }
    }
    return 1;
}
