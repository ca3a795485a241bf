// literal_peel.cpp - see literal_peel.h. Deliberately plain: every pixel of
// the frame is visited and every quantity computed as written, in double
// precision, with truncating conversions that are defined for every input.
#include "literal_peel.h"

#include <cmath>
#include <cstddef>
#include <cstring>

namespace oracle {
namespace {

// pi taken as 3.14159; every constant is its decimal value rounded once.
constexpr double FOLD_ANGLE = 0.8726638888888889;
constexpr double DEG_TO_RAD = 0.01745327777777778;
constexpr double QUARTER_TURN = 1.570795;
constexpr double QUARTER_TURN_LESS_ONE = QUARTER_TURN - 1.0;
constexpr double EDGE_BAND_LIMIT = -1.008;

int32_t trunc32(double v)
{
    // The negated test also sends NaN to INT32_MIN. The lower bound sits one below INT32_MIN
    // because -2147483648.9 still truncates into range.
    if (!(v > -2147483649.0 && v < 2147483648.0))
        return INT32_MIN;
    return static_cast<int32_t>(v);
}

} // namespace

// Runs two passes over a normalised frame: the first copies reveal beyond the fold line, the
// second inverts the roll to find each remaining pixel's source in cover. Pixels that neither pass
// writes keep what dest already held.
int32_t literalPeelQuarter(const unsigned char *cover, const unsigned char *reveal,
                           unsigned char *dest, int32_t width, int32_t height, int32_t x0,
                           int32_t y0, float phasePercent, float curlDegrees, int32_t corner,
                           int32_t stride, Rule *rules)
{
    const double foldCos = std::cos(FOLD_ANGLE);
    const double foldSin = std::sin(FOLD_ANGLE);
    const double foldTan = std::tan(FOLD_ANGLE);
    const double spanPercent = (foldTan + 1.0) * static_cast<double>(phasePercent);
    const int32_t frameRows = trunc32(0.01 * spanPercent * height);
    const int32_t frameCol = trunc32((1.0 - 0.01 * spanPercent) * width);
    // Taken in 64 bits because frameCol can be far below zero; at phasePercent 60 an 80-wide
    // quarter already has frameCol -25 and 105 columns.
    const int64_t frameCols = static_cast<int64_t>(width) - frameCol;
    const double curlRadius =
        2.0 * foldCos / (static_cast<double>(curlDegrees) * DEG_TO_RAD + QUARTER_TURN_LESS_ONE);
    // Places the roll's axis one radius from the fold line, on the covered side.
    const double axisOffset = (curlRadius - foldSin) + foldCos;

    // Cleared before the early return, so a caller's rules are filled even when nothing is drawn.
    if (rules)
        for (int64_t k = 0; k < static_cast<int64_t>(width) * height; ++k)
            rules[k] = Rule::NotVisited;
    if (frameRows < 0 || frameCol == INT32_MIN)
        return 1;

    // Mirroring happens only here; both passes work in local coordinates. At corner 2 of an 80 x
    // 60 quarter at the origin, local (0, 0) is row 59, column 79.
    auto pos = [&](int64_t i, int64_t j) -> ptrdiff_t {
        const int64_t row = (corner == 2 || corner == 4) ? y0 + height - 1 - i : y0 + i;
        const int64_t col = (corner == 2 || corner == 3) ? x0 + width - 1 - j : x0 + j;
        return static_cast<ptrdiff_t>(row) * stride + static_cast<ptrdiff_t>(col) * 3;
    };
    // Rows 0 to frameRows inclusive span -1 to 1, which is why the loops use <=. With no rows the
    // division would be 0 / 0.
    auto normRow = [&](int64_t i) {
        return frameRows == 0 ? -1.0 : static_cast<double>(i) / static_cast<double>(frameRows) * 2.0 - 1.0;
    };
    auto normCol = [&](int64_t j) {
        return frameCols == 1 ? -1.0
                              : static_cast<double>(j - frameCol) / static_cast<double>(frameCols - 1) * 2.0 - 1.0;
    };
    auto copy = [](unsigned char *d, const unsigned char *s) {
        d[0] = s[0];
        d[1] = s[1];
        d[2] = s[2];
    };
    auto mark = [&](int64_t i, int64_t j, Rule r) {
        if (rules)
            rules[i * width + j] = r;
    };

    for (int64_t i = 0; i <= frameRows && i < height; ++i)
        for (int64_t j = 0; j < width; ++j)
            if (foldSin * normCol(j) - foldCos * normRow(i) > foldSin - foldCos) {
                // With 80 x 60 at phasePercent 40, row 0 passes once normCol exceeds about -0.678,
                // so reveal starts at column 21.
                copy(dest + pos(i, j), reveal + pos(i, j));
                mark(i, j, Rule::Uncovered);
            }

    if (frameCol >= width)
        return 1;
    for (int64_t i = 0; i <= frameRows && i < height; ++i) {
        for (int64_t j = frameCol; j < width; ++j) {
            // An overhanging frame starts left of the quarter; its negative columns shape the
            // coordinates but have no pixel.
            if (j < 0)
                continue;
            const double nr = normRow(i), nc = normCol(j);
            // The uncovering test rearranged: positive is the uncovered side, 0 the fold line, -2
            // * curlRadius the roll's far edge. Rounding can differ between the two forms, so a
            // pixel on the line may pass both.
            const double foldDistance = foldSin * nc + (1.0 - nr) * foldCos - foldSin;
            // Serves the report only; the bytes written are the same with null rules.
            const bool uncovered = rules && rules[i * width + j] == Rule::Uncovered;
            if (foldDistance > 0.0 || -2.0 * curlRadius > foldDistance) {
                if (!uncovered)
                    mark(i, j, Rule::BeyondRoll);
                continue;
            }
            auto decide = [&](Rule r) { mark(i, j, uncovered ? Rule::OnFoldTwice : r); };
            // Runs from 1 at the fold through 0 at the axis to -1 at the far edge; the clamps keep
            // rounding from making acos return NaN.
            double rollCosine = 1.0 + foldDistance / curlRadius;
            if (rollCosine < -1.0)
                rollCosine = -1.0;
            if (rollCosine > 1.0)
                rollCosine = 1.0;
            const double rollAngle = std::acos(rollCosine);
            const double alongFold = foldCos * nc + foldSin * nr;
            const double axisCol = alongFold * foldCos - axisOffset * foldSin;
            const double axisRow = alongFold * foldSin + axisOffset * foldCos;
            // Unrolls the page's upper layer: the arc length is laid flat from the axis, at right
            // angles to the fold. For 80 x 60, phasePercent 40 and curlDegrees 80, pixel (24, 33)
            // reads cover (1, 69) with shade 20.
            const double upperArc = (rollAngle + QUARTER_TURN) * curlRadius;
            const double upperCol = axisCol + upperArc * foldSin;
            const double upperRow = axisRow + upperArc * -foldCos;
            if (upperCol >= -1.0 && upperCol <= 1.0 && upperRow >= -1.0 && upperRow <= 1.0) {
                int64_t sc = frameCol + trunc32((1.0 + upperCol) * static_cast<double>(frameCols - 1) * 0.5);
                int64_t sr = trunc32((1.0 + upperRow) * frameRows * 0.5);
                // Only a roll thinner than rounding error steps outside; read the nearest pixel.
                sc = sc < 0 ? 0 : (sc >= width ? width - 1 : sc);
                sr = sr < 0 ? 0 : (sr >= height ? height - 1 : sr);
                const int32_t shade = trunc32(40 * std::fabs(rollCosine));
                for (int k = 0; k < 3; ++k) {
                    const int32_t b = cover[pos(sr, sc) + k];
                    dest[pos(i, j) + k] = static_cast<unsigned char>(b > shade ? b - shade : 0);
                }
                decide(Rule::Upper);
                continue;
            }
            // Past the axis no lower layer is looked up, so dest stays as it was.
            if (-curlRadius > foldDistance) {
                decide(Rule::BeyondAxis);
                continue;
            }
            const double lowerArc = (QUARTER_TURN - rollAngle) * curlRadius;
            const double lowerCol = axisCol + lowerArc * foldSin;
            const double lowerRow = axisRow + lowerArc * -foldCos;
            if (lowerCol >= -1.0 && lowerCol <= 1.0 && lowerRow >= -1.0 && lowerRow <= 1.0) {
                // Scales by frameCols, not frameCols - 1 as above, so lowerCol 1 lands on width
                // and takes the own-position copy below.
                const int64_t sc = frameCol + trunc32((1.0 + lowerCol) * static_cast<double>(frameCols) * 0.5);
                const int64_t sr = trunc32((1.0 + lowerRow) * frameRows * 0.5);
                if (sc < 0 || sc >= width || sr < 0 || sr >= height)
                    copy(dest + pos(i, j), cover + pos(i, j));
                else
                    copy(dest + pos(i, j), cover + pos(sr, sc));
                decide(Rule::Lower);
            } else if (lowerRow < -1.0 && lowerRow > EDGE_BAND_LIMIT) {
                copy(dest + pos(i, j), cover + pos(i, j));
                decide(Rule::ThinBand);
            } else if (lowerRow < EDGE_BAND_LIMIT) {
                copy(dest + pos(i, j), reveal + pos(i, j));
                decide(Rule::EdgeReveal);
            } else {
                // Also reached by a NaN radius, since every comparison before it fails.
                decide(Rule::LowerOutside);
            }
        }
    }
    return 1;
}

int32_t literalPeelQuarterWhole(const unsigned char *cover, const unsigned char *reveal,
                                unsigned char *dest, int32_t width, int32_t height, int32_t x0,
                                int32_t y0, float phasePercent, float curlDegrees, int32_t corner,
                                int32_t stride)
{
    // The copy must come first, because the peel leaves some pixels unwritten and a later copy
    // would erase it. The width test stops a negative width becoming a huge size_t.
    for (int32_t r = 0; width > 0 && r < height; ++r) {
        const ptrdiff_t p = static_cast<ptrdiff_t>(y0 + r) * stride + static_cast<ptrdiff_t>(x0) * 3;
        std::memcpy(dest + p, cover + p, static_cast<size_t>(width) * 3);
    }
    return literalPeelQuarter(cover, reveal, dest, width, height, x0, y0, phasePercent, curlDegrees, corner,
                              stride);
}

} // namespace oracle
