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
//
// The result is defined pixel by pixel (tests/oracle holds that literal
// form); this file reaches the same bytes with less work:
//  - Along a local row, normCol never decreases (a correctly rounded division
//    by a positive constant is monotone), and so neither do the uncovering
//    test's left side and foldDistance. The uncovered pixels of a row are
//    therefore one run ending at the last column, and the band one run of
//    columns. Each run's ends are searched with the very expressions the
//    per-pixel rules evaluate, starting from an analytic estimate, so they
//    are exact; the uncovered run is copied as one block (mirrored columns
//    keep it contiguous in memory).
//  - Quantities of a row, of a column or of the call are computed once, as
//    the same double expressions, so every value that a comparison or a
//    truncation sees has the same bits as in the literal form.
//  - The arccosine per band pixel is replaced by an enclosure (see peel.h),
//    with the library call as the fallback when the enclosure is not enough.
// The passes keep the literal order of writes (all uncovered rows, then the
// band row by row, columns increasing), so even a destination that is one of
// the source pictures ends up as the literal form leaves it.
#include <cmath>
#include <cstddef>
#include <cstring>

#include "peel.h"

// The half-width of the interval around acosApprox, and an offset added to
// the approximation. The differential test builds this file a second time
// with a much wider interval and an offset of half its width: the fallback
// and the two-ended rules then decide a large share of the pixels, and a rule
// that used the approximation itself instead of the interval would show.
#ifndef FOURPEEL_ENCLOSURE_WIDTH
#define FOURPEEL_ENCLOSURE_WIDTH ACOS_APPROX_BOUND
#endif
#ifndef FOURPEEL_APPROX_SKEW
#define FOURPEEL_APPROX_SKEW 0.0
#endif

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

namespace {

// Two doubles at a time, in the compiler's vector extension: every lane is
// the same IEEE operation as the scalar expression, so nothing changes but
// the number of instructions.
typedef double F2 __attribute__((vector_size(16)));
typedef long long M2 __attribute__((vector_size(16))); // lanes of all ones or all zeros

inline F2 splat(double x) { return F2{x, x}; }
inline F2 select(M2 m, F2 a, F2 b) { return (F2)(((M2)a & m) | ((M2)b & ~m)); }
inline F2 sqrt2(F2 x)
{
#if defined(__SSE2__)
    return __builtin_ia32_sqrtpd(x);
#else
    return F2{std::sqrt(x[0]), std::sqrt(x[1])};
#endif
}

// arccos through arcsin: asin(t) = t + t^3 g(t^2) on 0 <= t <= 0.5, where g is
// a degree-5 Chebyshev fit with |error| < 4.2e-9 on 0..0.25. Outside -0.5..0.5
// it uses acos(|x|) = 2 asin(sqrt((1 - |x|) / 2)), whose argument is exact
// (Sterbenz), and acos(-y) = pi - acos(y); so the error is at most
// 2 * 0.125 * 4.2e-9 = 1.05e-9 plus a few rounding units. Without branches:
// acos(x) = B - C asin(t) with B, C chosen per lane.
inline F2 approxAcos(F2 x)
{
    const M2 signBit = {static_cast<long long>(0x8000000000000000ull), static_cast<long long>(0x8000000000000000ull)};
    const F2 ax = (F2)((M2)x & ~signBit);
    const M2 outer = ax > 0.5;
    const F2 u = select(outer, (1.0 - ax) * 0.5, ax * ax);
    const F2 t = select(outer, sqrt2(u), ax);
    F2 g = splat(0.03369084720283012);
    g = g * u + 0.017149238357677253;
    g = g * u + 0.03110066273549457;
    g = g * u + 0.04459940152851218;
    g = g * u + 0.07500094543497424;
    g = g * u + 0.16666666337430908;
    const F2 asinT = t + t * u * g;
    constexpr double PI = 3.141592653589793;
    constexpr double HALF_PI = 1.5707963267948966;
    // outer: 2 asin(t) for x > 0, pi - 2 asin(t) for x < 0; inner: pi/2 -+ asin(t).
    const F2 c = (F2)((M2)select(outer, splat(-2.0), splat(1.0)) ^ ((M2)x & signBit));
    const F2 base = select(outer, (F2)((M2)splat(PI) & (x < 0.0)), splat(HALF_PI));
    return base - c * asinT;
}

} // namespace

double acosApprox(double x)
{
    return approxAcos(splat(x))[0];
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
    bool flipCols;

    CornerMap(int32_t corner, int32_t width, int32_t height, int32_t x0, int32_t y0, int32_t stride)
    {
        const bool flipRows = corner == 2 || corner == 4;
        flipCols = corner == 2 || corner == 3;
        const ptrdiff_t s = stride;
        rowBase = flipRows ? (static_cast<ptrdiff_t>(y0) + height - 1) * s : static_cast<ptrdiff_t>(y0) * s;
        rowStep = flipRows ? -s : s;
        colBase = flipCols ? (static_cast<ptrdiff_t>(x0) + width - 1) * 3 : static_cast<ptrdiff_t>(x0) * 3;
        colStep = flipCols ? -3 : 3;
    }
    ptrdiff_t row(int64_t i) const { return rowBase + static_cast<ptrdiff_t>(i) * rowStep; }
    ptrdiff_t col(int64_t j) const { return colBase + static_cast<ptrdiff_t>(j) * colStep; }
    ptrdiff_t operator()(int64_t i, int64_t j) const { return row(i) + col(j); }
};

inline void copyPixel(unsigned char *dest, const unsigned char *src)
{
    dest[0] = src[0];
    dest[1] = src[1];
    dest[2] = src[2];
}

// Smallest j in lo..hi-1 for which pred holds, or hi when none does, for a
// pred that is false up to some column and true from there on. The search
// gallops out from guess and then bisects, so a good guess costs a few calls.
template <class Pred> int64_t firstTrue(int64_t lo, int64_t hi, int64_t guess, Pred pred)
{
    if (lo >= hi)
        return hi;
    guess = guess < lo ? lo : (guess >= hi ? hi - 1 : guess);
    // Invariant: below == lo - 1 or pred(below) is false; above == hi or pred(above) is true.
    int64_t below, above;
    if (pred(guess)) {
        below = lo - 1;
        above = guess;
        for (int64_t step = 1; above - step >= lo; step *= 2) {
            if (!pred(above - step)) {
                below = above - step;
                break;
            }
            above -= step;
        }
    } else {
        below = guess;
        above = hi;
        for (int64_t step = 1; below + step < hi; step *= 2) {
            if (pred(below + step)) {
                above = below + step;
                break;
            }
            below += step;
        }
    }
    while (above - below > 1) {
        const int64_t mid = below + (above - below) / 2;
        if (pred(mid))
            above = mid;
        else
            below = mid;
    }
    return above;
}

// Everything one call needs, computed once.
struct Peel {
    const unsigned char *cover, *reveal;
    unsigned char *dest;
    int32_t width, height;
    QuarterSetup s;
    CornerMap at;
    int64_t lastRow;
    double rowsD;    // frameRows
    double colSpan;  // frameCols - 1
    double colsD;    // frameCols

    Peel(const unsigned char *cover_, const unsigned char *reveal_, unsigned char *dest_, int32_t width_,
         int32_t height_, int32_t x0, int32_t y0, float phasePercent, float curlDegrees, int32_t corner,
         int32_t stride)
        : cover(cover_), reveal(reveal_), dest(dest_), width(width_), height(height_),
          s(quarterSetup(width_, height_, phasePercent, curlDegrees)),
          at(corner, width_, height_, x0, y0, stride)
    {
        lastRow = s.frameRows < height ? s.frameRows : height - 1;
        rowsD = static_cast<double>(s.frameRows);
        colSpan = static_cast<double>(s.frameCols - 1);
        colsD = static_cast<double>(s.frameCols);
    }
    // A conversion that left the 32-bit range (a NaN or a huge progress) gives
    // INT32_MIN; such a frame draws nothing, as any negative frameRows does.
    bool drawsNothing() const
    {
        return s.frameRows < 0 || s.frameCol == INT32_MIN || width <= 0 || height <= 0;
    }
    double normRow(int64_t i) const
    {
        return s.frameRows == 0 ? -1.0 : static_cast<double>(i) / rowsD * 2.0 - 1.0;
    }
    double normCol(int64_t j) const
    {
        return s.frameCols == 1 ? -1.0 : static_cast<double>(j - s.frameCol) / colSpan * 2.0 - 1.0;
    }
    // A column near which normCol reaches nc; only a starting point for a search.
    int64_t columnNear(double nc, int64_t lo, int64_t hi) const
    {
        const double j = static_cast<double>(s.frameCol) + (nc + 1.0) * 0.5 * colSpan;
        if (!(j > static_cast<double>(lo)))
            return lo;
        if (!(j < static_cast<double>(hi)))
            return hi;
        return static_cast<int64_t>(j);
    }
};

int64_t uncover(const Peel &q)
{
    const double foldCos = q.s.foldCos, foldSin = q.s.foldSin;
    const double foldLevel = foldSin - foldCos;
    const int64_t width = q.width;
    int64_t count = 0;
    for (int64_t i = 0; i <= q.lastRow; ++i) {
        const double rowTerm = foldCos * q.normRow(i);
        auto uncovered = [&](int64_t j) { return foldSin * q.normCol(j) - rowTerm > foldLevel; };
        int64_t first = 0, end = width; // the run first..end-1
        if (q.s.frameCols > 1) {
            // normCol increases with j: the run reaches the last column.
            first = firstTrue(0, width, q.columnNear((foldLevel + rowTerm) / foldSin, 0, width), uncovered);
        } else if (q.s.frameCols == 1) {
            end = uncovered(0) ? width : 0; // normCol is -1 everywhere
        } else {
            // An empty peel frame: normCol decreases with j, the run starts at column 0.
            end = firstTrue(0, width, 0, [&](int64_t j) { return !uncovered(j); });
        }
        if (first >= end)
            continue;
        const ptrdiff_t p = q.at(i, q.at.flipCols ? end - 1 : first);
        std::memmove(q.dest + p, q.reveal + p, static_cast<size_t>(end - first) * 3);
        count += end - first;
    }
    return count;
}

// What a band pixel shows.
struct Outcome {
    enum Kind { Nothing, Darkened, Copied } kind;
    const unsigned char *src;
    int32_t shade;
};

// The values of one band pixel that do not depend on the roll's angle.
struct BandPixel {
    double foldDistance, rollCosine, axisCol, axisRow;
    ptrdiff_t own; // the pixel's offset
};

// Rules 3 to 6 for a band pixel with the library's angle, every quantity as
// the literal form evaluates it.
inline Outcome decideExactly(const Peel &q, const BandPixel &px, double rollAngle)
{
    const double foldCos = q.s.foldCos, foldSin = q.s.foldSin, r = q.s.curlRadius;
    auto inside = [](double c, double rr) { return c >= -1.0 && c <= 1.0 && rr >= -1.0 && rr <= 1.0; };
    const double upperArc = (rollAngle + QUARTER_TURN) * r;
    const double upperCol = px.axisCol + upperArc * foldSin;
    const double upperRow = px.axisRow + upperArc * -foldCos;
    if (inside(upperCol, upperRow)) {
        int64_t srcCol = q.s.frameCol + truncToInt32((1.0 + upperCol) * q.colSpan * 0.5);
        int64_t srcRow = truncToInt32((1.0 + upperRow) * q.s.frameRows * 0.5);
        // The geometry keeps this source inside the quarter; only a roll
        // thinner than rounding error could step one pixel out, and then the
        // nearest pixel of the quarter is read instead.
        srcCol = srcCol < 0 ? 0 : (srcCol >= q.width ? q.width - 1 : srcCol);
        srcRow = srcRow < 0 ? 0 : (srcRow >= q.height ? q.height - 1 : srcRow);
        return {Outcome::Darkened, q.cover + q.at(srcRow, srcCol),
                truncToInt32(SHADE_SCALE * std::fabs(px.rollCosine))};
    }
    if (-r > px.foldDistance)
        return {Outcome::Nothing, nullptr, 0};
    const double lowerArc = (QUARTER_TURN - rollAngle) * r;
    const double lowerCol = px.axisCol + lowerArc * foldSin;
    const double lowerRow = px.axisRow + lowerArc * -foldCos;
    if (inside(lowerCol, lowerRow)) {
        const int64_t srcCol = q.s.frameCol + truncToInt32((1.0 + lowerCol) * q.colsD * 0.5);
        const int64_t srcRow = truncToInt32((1.0 + lowerRow) * q.s.frameRows * 0.5);
        if (srcCol < 0 || srcCol >= q.width || srcRow < 0 || srcRow >= q.height)
            return {Outcome::Copied, q.cover + px.own, 0};
        return {Outcome::Copied, q.cover + q.at(srcRow, srcCol), 0};
    }
    if (lowerRow < -1.0 && lowerRow > EDGE_BAND_LIMIT)
        return {Outcome::Copied, q.cover + px.own, 0}; // the thin band past the frame's first row
    if (lowerRow < EDGE_BAND_LIMIT)
        return {Outcome::Copied, q.reveal + px.own, 0};
    return {Outcome::Nothing, nullptr, 0};
}

// foldSin * normCol and foldCos * normCol of the columns, kept on the stack:
// every band pixel needs both, and normCol costs a division. Columns past the
// table compute them directly.
constexpr int64_t COL_TABLE = 2048;
// Band pixels handled per batch.
constexpr int CHUNK = 64;

// Largest frameCols and frameRows for the interval path: the truncations it
// takes of points inside the frame then stay far inside the 32-bit range.
constexpr double INTERVAL_SPAN_LIMIT = 1073741824.0;

int64_t curl(const Peel &q)
{
    if (q.s.frameCol >= q.width)
        return 0;
    const double foldCos = q.s.foldCos, foldSin = q.s.foldSin, negFoldCos = -foldCos;
    const double r = q.s.curlRadius;
    const double minusR = -r, minusTwoR = -2.0 * r;
    const double axisSinTerm = q.s.axisOffset * foldSin;
    const double axisCosTerm = q.s.axisOffset * foldCos;
    const double colSpan = q.colSpan, colsD = q.colsD, rowsD = q.rowsD;
    // The interval needs the angle chains to be monotone, which holds for any
    // finite positive radius; other radii (from curlDegrees out of range),
    // and frames too large for plain conversions, take the library's
    // arccosine throughout.
    const bool enclose = r > 0.0 && std::isfinite(r) && colsD <= INTERVAL_SPAN_LIMIT &&
                         rowsD <= INTERVAL_SPAN_LIMIT;
    const int64_t width = q.width, height = q.height;
    const int64_t firstCol = q.s.frameCol > 0 ? q.s.frameCol : 0;
    const int64_t tableEnd = width - firstCol > COL_TABLE ? firstCol + COL_TABLE : width;

    // One entry more than the columns, a copy of the last, for the lane that
    // a run of odd length computes in vain.
    double sinCol[COL_TABLE + 1], cosCol[COL_TABLE + 1];
    for (int64_t j = firstCol; j < tableEnd; ++j) {
        const double nc = q.normCol(j);
        sinCol[j - firstCol] = foldSin * nc;
        cosCol[j - firstCol] = foldCos * nc;
    }
    sinCol[tableEnd - firstCol] = sinCol[tableEnd - firstCol - 1];
    cosCol[tableEnd - firstCol] = cosCol[tableEnd - firstCol - 1];
    auto sinNormCol = [&](int64_t j) { return j < tableEnd ? sinCol[j - firstCol] : foldSin * q.normCol(j); };
    const int64_t frameCol = q.s.frameCol;
    const ptrdiff_t rowStep = q.at.rowStep, colStep = q.at.colStep;
    const unsigned char *const coverBase = q.cover + q.at.rowBase + q.at.colBase;

    int64_t count = 0;
    for (int64_t i = 0; i <= q.lastRow; ++i) {
        const double nr = q.normRow(i);
        const double rowTerm = (1.0 - nr) * foldCos;
        const double rowAlong = foldSin * nr;
        auto foldDistance = [&](int64_t j) { return sinNormCol(j) + rowTerm - foldSin; };

        // Rule 1 keeps -2r <= foldDistance <= 0: one run of columns. Rule 4
        // (beyond the axis) holds on the part of it up to -r.
        const int64_t end = firstTrue(firstCol, width, q.columnNear((foldSin - rowTerm) / foldSin, firstCol, width),
                                      [&](int64_t j) { return foldDistance(j) > 0.0; });
        const int64_t start =
            firstTrue(firstCol, end, q.columnNear((foldSin - rowTerm + minusTwoR) / foldSin, firstCol, end),
                      [&](int64_t j) { return !(minusTwoR > foldDistance(j)); });
        const int64_t axis =
            firstTrue(start, end, q.columnNear((foldSin - rowTerm + minusR) / foldSin, start, end),
                      [&](int64_t j) { return !(minusR > foldDistance(j)); });
        count += end - start;

        const ptrdiff_t rowOffset = q.at.row(i);
        for (int64_t j0 = start; j0 < end; j0 += CHUNK) {
            const int n = static_cast<int>(end - j0 < CHUNK ? end - j0 : CHUNK);
            const double *sinNc = sinCol + (j0 - firstCol), *cosNc = cosCol + (j0 - firstCol);
            double sinBuf[CHUNK + 1], cosBuf[CHUNK + 1];
            if (j0 + n > tableEnd) {
                for (int k = 0; k < n; ++k) {
                    const double nc = q.normCol(j0 + k);
                    sinBuf[k] = foldSin * nc;
                    cosBuf[k] = foldCos * nc;
                }
                sinBuf[n] = sinBuf[n - 1];
                cosBuf[n] = cosBuf[n - 1];
                sinNc = sinBuf;
                cosNc = cosBuf;
            }

            // The run's pixels two at a time, without branches: rollCosine and
            // both ends of the upper and the lower point. The loop may run one
            // lane past n; that lane reads the padding entry and is not used.
            double rc[CHUNK + 1], uCLo[CHUNK + 1], uCHi[CHUNK + 1], uRLo[CHUNK + 1], uRHi[CHUNK + 1];
            double lCLo[CHUNK + 1], lCHi[CHUNK + 1], lRLo[CHUNK + 1], lRHi[CHUNK + 1];
            if (enclose)
                for (int k = 0; k < n; k += 2) {
                    F2 sn, cn;
                    std::memcpy(&sn, sinNc + k, sizeof sn);
                    std::memcpy(&cn, cosNc + k, sizeof cn);
                    const F2 fd = sn + rowTerm - foldSin;
                    F2 rollCosine = 1.0 + fd / r;
                    rollCosine = select(rollCosine < -1.0, splat(-1.0), rollCosine);
                    rollCosine = select(rollCosine > 1.0, splat(1.0), rollCosine);
                    const F2 alongFold = cn + rowAlong;
                    const F2 axisCol = alongFold * foldCos - axisSinTerm;
                    const F2 axisRow = alongFold * foldSin + axisCosTerm;
                    const F2 angle = approxAcos(rollCosine) + FOURPEEL_APPROX_SKEW;
                    const F2 lo = angle - FOURPEEL_ENCLOSURE_WIDTH, hi = angle + FOURPEEL_ENCLOSURE_WIDTH;
                    const F2 upperArcLo = (lo + QUARTER_TURN) * r, upperArcHi = (hi + QUARTER_TURN) * r;
                    const F2 lowerArcLo = (QUARTER_TURN - lo) * r, lowerArcHi = (QUARTER_TURN - hi) * r;
                    const F2 v[9] = {rollCosine,
                                     axisCol + upperArcLo * foldSin, axisCol + upperArcHi * foldSin,
                                     axisRow + upperArcLo * negFoldCos, axisRow + upperArcHi * negFoldCos,
                                     axisCol + lowerArcLo * foldSin, axisCol + lowerArcHi * foldSin,
                                     axisRow + lowerArcLo * negFoldCos, axisRow + lowerArcHi * negFoldCos};
                    double *const out[9] = {rc, uCLo, uCHi, uRLo, uRHi, lCLo, lCHi, lRLo, lRHi};
                    for (int m = 0; m < 9; ++m)
                        std::memcpy(out[m] + k, &v[m], sizeof v[m]);
                }

            for (int k = 0; k < n; ++k) {
                const int64_t j = j0 + k;
                const ptrdiff_t own = rowOffset + q.at.col(j);
                unsigned char *const d = q.dest + own;
                if (enclose) {
                    // Both ends of the interval through the rules. upperCol
                    // grows with the angle and upperRow falls, so the low end
                    // gives the least column and the greatest row; the lower
                    // point the other way round.
                    const double upperColLo = uCLo[k], upperColHi = uCHi[k];
                    const double upperRowLo = uRLo[k], upperRowHi = uRHi[k];
                    if (upperColLo >= -1.0 && upperColHi <= 1.0 && upperRowHi >= -1.0 && upperRowLo <= 1.0) {
                        // Inside at both ends, so inside. Points inside the
                        // frame truncate to 0 .. frameCols - 1 and 0 .. frameRows.
                        const int32_t c0 = static_cast<int32_t>((1.0 + upperColLo) * colSpan * 0.5);
                        const int32_t c1 = static_cast<int32_t>((1.0 + upperColHi) * colSpan * 0.5);
                        const int32_t r0 = static_cast<int32_t>((1.0 + upperRowHi) * rowsD * 0.5);
                        const int32_t r1 = static_cast<int32_t>((1.0 + upperRowLo) * rowsD * 0.5);
                        if (c0 == c1 && r0 == r1) {
                            // As in decideExactly; the row is not negative here.
                            int64_t srcCol = frameCol + c0;
                            int64_t srcRow = r0;
                            srcCol = srcCol < 0 ? 0 : (srcCol >= width ? width - 1 : srcCol);
                            srcRow = srcRow < height ? srcRow : height - 1;
                            const int32_t shade = static_cast<int32_t>(SHADE_SCALE * std::fabs(rc[k]));
                            const unsigned char *src = coverBase + static_cast<ptrdiff_t>(srcRow) * rowStep +
                                                       static_cast<ptrdiff_t>(srcCol) * colStep;
                            for (int c = 0; c < 3; ++c) {
                                const int32_t b = src[c];
                                d[c] = static_cast<unsigned char>(b > shade ? b - shade : 0);
                            }
                            continue;
                        }
                    } else if (upperColHi < -1.0 || upperColLo > 1.0 || upperRowLo < -1.0 || upperRowHi > 1.0) {
                        // Outside at both ends through one and the same test.
                        if (j < axis)
                            continue; // rule 4
                        const double lowerColLo = lCLo[k], lowerColHi = lCHi[k];
                        const double lowerRowLo = lRLo[k], lowerRowHi = lRHi[k];
                        if (lowerColHi >= -1.0 && lowerColLo <= 1.0 && lowerRowLo >= -1.0 && lowerRowHi <= 1.0) {
                            const int32_t c0 = static_cast<int32_t>((1.0 + lowerColHi) * colsD * 0.5);
                            const int32_t c1 = static_cast<int32_t>((1.0 + lowerColLo) * colsD * 0.5);
                            const int32_t r0 = static_cast<int32_t>((1.0 + lowerRowLo) * rowsD * 0.5);
                            const int32_t r1 = static_cast<int32_t>((1.0 + lowerRowHi) * rowsD * 0.5);
                            if (c0 == c1 && r0 == r1) {
                                const int64_t srcCol = frameCol + c0;
                                const int64_t srcRow = r0; // not negative: the point is inside
                                if (srcCol < 0 || srcCol >= width || srcRow >= height)
                                    copyPixel(d, q.cover + own);
                                else
                                    copyPixel(d, coverBase + static_cast<ptrdiff_t>(srcRow) * rowStep +
                                                     static_cast<ptrdiff_t>(srcCol) * colStep);
                                continue;
                            }
                        } else if (lowerColLo < -1.0 || lowerColHi > 1.0 || lowerRowHi < -1.0 || lowerRowLo > 1.0) {
                            // Outside; then only the row decides.
                            if (lowerRowHi < EDGE_BAND_LIMIT) {
                                copyPixel(d, q.reveal + own);
                                continue;
                            }
                            if (lowerRowLo > EDGE_BAND_LIMIT && lowerRowHi < -1.0) {
                                copyPixel(d, q.cover + own); // the thin band past the frame's first row
                                continue;
                            }
                            if (lowerRowLo >= -1.0)
                                continue;
                        }
                    }
                }

                // The library's arccosine, every rule as written.
                BandPixel px;
                px.foldDistance = sinNc[k] + rowTerm - foldSin;
                double rollCosine = 1.0 + px.foldDistance / r;
                if (rollCosine < -1.0)
                    rollCosine = -1.0;
                if (rollCosine > 1.0)
                    rollCosine = 1.0;
                px.rollCosine = rollCosine;
                const double alongFold = cosNc[k] + rowAlong;
                px.axisCol = alongFold * foldCos - axisSinTerm;
                px.axisRow = alongFold * foldSin + axisCosTerm;
                px.own = own;
                const Outcome out = decideExactly(q, px, std::acos(rollCosine));
                if (out.kind == Outcome::Darkened) {
                    for (int c = 0; c < 3; ++c) {
                        const int32_t b = out.src[c];
                        d[c] = static_cast<unsigned char>(b > out.shade ? b - out.shade : 0);
                    }
                } else if (out.kind == Outcome::Copied) {
                    copyPixel(d, out.src);
                }
            }
        }
    }
    return count;
}

} // namespace

namespace fourpeel {

int64_t peelUncoverPass(const unsigned char *cover, const unsigned char *reveal, unsigned char *dest,
                        int32_t width, int32_t height, int32_t x0, int32_t y0, float phasePercent,
                        float curlDegrees, int32_t corner, int32_t stride)
{
    const Peel q(cover, reveal, dest, width, height, x0, y0, phasePercent, curlDegrees, corner, stride);
    return q.drawsNothing() ? 0 : uncover(q);
}

int64_t peelCurlPass(const unsigned char *cover, const unsigned char *reveal, unsigned char *dest,
                     int32_t width, int32_t height, int32_t x0, int32_t y0, float phasePercent,
                     float curlDegrees, int32_t corner, int32_t stride)
{
    const Peel q(cover, reveal, dest, width, height, x0, y0, phasePercent, curlDegrees, corner, stride);
    return q.drawsNothing() ? 0 : curl(q);
}

} // namespace fourpeel

extern "C" int32_t PeelQuarter(const unsigned char *cover, const unsigned char *reveal,
                               unsigned char *dest, int32_t width, int32_t height, int32_t x0,
                               int32_t y0, float phasePercent, float curlDegrees, int32_t corner,
                               int32_t stride)
{
    const Peel q(cover, reveal, dest, width, height, x0, y0, phasePercent, curlDegrees, corner, stride);
    if (q.drawsNothing())
        return 1;
    uncover(q);
    curl(q);
    return 1;
}
