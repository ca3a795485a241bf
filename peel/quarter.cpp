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

// arccos through arcsin: asin(t) = t + t^3 g(t^2) on 0 <= t <= 0.5, where g is
// a degree-7 Chebyshev fit with |error| < 1.5e-11 on 0..0.25. The outer thirds
// of -1..1 use acos(x) = 2 asin(sqrt((1 - x) / 2)) and its mirror, whose
// arguments are exact (Sterbenz), so the error is at most 2 * 0.125 * 1.5e-11
// plus a few rounding units.
double acosApprox(double x)
{
    auto g = [](double u) {
        double p = 0.02930523970533579;
        p = p * u + 0.0054431851027481075;
        p = p * u + 0.019306260869368045;
        p = p * u + 0.022132443623426794;
        p = p * u + 0.030397634130580702;
        p = p * u + 0.044642358484883196;
        p = p * u + 0.07500000598829049;
        p = p * u + 0.16666666665495086;
        return p;
    };
    constexpr double PI = 3.141592653589793;
    constexpr double HALF_PI = 1.5707963267948966;
    if (x > 0.5) {
        const double u = (1.0 - x) * 0.5;
        const double t = std::sqrt(u);
        return 2.0 * (t + t * u * g(u));
    }
    if (x < -0.5) {
        const double u = (1.0 + x) * 0.5;
        const double t = std::sqrt(u);
        return PI - 2.0 * (t + t * u * g(u));
    }
    const double u = x * x;
    return HALF_PI - (x + x * u * g(u));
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

// Truncation at both ends of the interval. INT32_MIN stands for a value out
// of range, where the conversion is not monotone, so it settles nothing
// unless both ends are the same angle.
template <bool Exact> inline bool truncSame(double a, double b, int32_t &v)
{
    v = truncToInt32(a);
    return Exact || (v != INT32_MIN && v == truncToInt32(b));
}

// Rules 3 to 6 for a pixel whose angle lies in lo..hi. Every quantity below
// is the literal expression evaluated at lo and at hi; each is monotone in
// the angle, so when the two ends agree on every comparison and truncation,
// the angle in between gives the same outcome. Returns false when they do not
// agree. Exact (lo == hi, the library's angle) always decides, exactly as the
// literal form does.
template <bool Exact>
inline bool settle(const Peel &q, const BandPixel &px, double lo, double hi, Outcome &out)
{
    const double foldCos = q.s.foldCos, foldSin = q.s.foldSin, r = q.s.curlRadius;
    auto box = [](double c, double rr) {
        return (c >= -1.0 ? 1 : 0) | (c <= 1.0 ? 2 : 0) | (rr >= -1.0 ? 4 : 0) | (rr <= 1.0 ? 8 : 0);
    };

    const double upperArcLo = (lo + QUARTER_TURN) * r, upperArcHi = (hi + QUARTER_TURN) * r;
    const double upperColLo = px.axisCol + upperArcLo * foldSin, upperColHi = px.axisCol + upperArcHi * foldSin;
    const double upperRowLo = px.axisRow + upperArcLo * -foldCos, upperRowHi = px.axisRow + upperArcHi * -foldCos;
    const int upperBox = box(upperColLo, upperRowLo);
    if (!Exact && upperBox != box(upperColHi, upperRowHi))
        return false;
    if (upperBox == 15) {
        int32_t tc, tr;
        if (!truncSame<Exact>((1.0 + upperColLo) * q.colSpan * 0.5, (1.0 + upperColHi) * q.colSpan * 0.5, tc) ||
            !truncSame<Exact>((1.0 + upperRowLo) * q.s.frameRows * 0.5, (1.0 + upperRowHi) * q.s.frameRows * 0.5, tr))
            return false;
        int64_t srcCol = q.s.frameCol + static_cast<int64_t>(tc);
        int64_t srcRow = tr;
        // The geometry keeps this source inside the quarter; only a roll
        // thinner than rounding error could step one pixel out, and then the
        // nearest pixel of the quarter is read instead.
        srcCol = srcCol < 0 ? 0 : (srcCol >= q.width ? q.width - 1 : srcCol);
        srcRow = srcRow < 0 ? 0 : (srcRow >= q.height ? q.height - 1 : srcRow);
        out.kind = Outcome::Darkened;
        out.src = q.cover + q.at(srcRow, srcCol);
        out.shade = truncToInt32(SHADE_SCALE * std::fabs(px.rollCosine));
        return true;
    }
    if (-r > px.foldDistance) {
        out.kind = Outcome::Nothing;
        return true;
    }

    const double lowerArcLo = (QUARTER_TURN - lo) * r, lowerArcHi = (QUARTER_TURN - hi) * r;
    const double lowerColLo = px.axisCol + lowerArcLo * foldSin, lowerColHi = px.axisCol + lowerArcHi * foldSin;
    const double lowerRowLo = px.axisRow + lowerArcLo * -foldCos, lowerRowHi = px.axisRow + lowerArcHi * -foldCos;
    auto lowerBox = [&](double c, double rr) {
        return box(c, rr) | (rr < -1.0 ? 16 : 0) | (rr > EDGE_BAND_LIMIT ? 32 : 0) | (rr < EDGE_BAND_LIMIT ? 64 : 0);
    };
    const int lb = lowerBox(lowerColLo, lowerRowLo);
    if (!Exact && lb != lowerBox(lowerColHi, lowerRowHi))
        return false;
    if ((lb & 15) == 15) {
        int32_t tc, tr;
        if (!truncSame<Exact>((1.0 + lowerColLo) * q.colsD * 0.5, (1.0 + lowerColHi) * q.colsD * 0.5, tc) ||
            !truncSame<Exact>((1.0 + lowerRowLo) * q.s.frameRows * 0.5, (1.0 + lowerRowHi) * q.s.frameRows * 0.5, tr))
            return false;
        const int64_t srcCol = q.s.frameCol + static_cast<int64_t>(tc);
        const int64_t srcRow = tr;
        out.kind = Outcome::Copied;
        if (srcCol < 0 || srcCol >= q.width || srcRow < 0 || srcRow >= q.height)
            out.src = q.cover + px.own;
        else
            out.src = q.cover + q.at(srcRow, srcCol);
    } else if ((lb & 16) && (lb & 32)) {
        out.kind = Outcome::Copied; // the thin band past the frame's first row
        out.src = q.cover + px.own;
    } else if (lb & 64) {
        out.kind = Outcome::Copied;
        out.src = q.reveal + px.own;
    } else {
        out.kind = Outcome::Nothing;
    }
    return true;
}

// normCol of a run of columns, kept on the stack: the curl pass reads it for
// every band pixel, and the division it takes is as dear as the arccosine
// enclosure. Columns past the table compute it directly.
constexpr int64_t COL_TABLE = 4096;

int64_t curl(const Peel &q)
{
    if (q.s.frameCol >= q.width)
        return 0;
    const double foldCos = q.s.foldCos, foldSin = q.s.foldSin;
    const double r = q.s.curlRadius;
    const double minusTwoR = -2.0 * r;
    const double axisSinTerm = q.s.axisOffset * foldSin;
    const double axisCosTerm = q.s.axisOffset * foldCos;
    // The enclosure needs the angle chains to be monotone, which holds for any
    // finite positive radius; other radii (from curlDegrees out of range)
    // take the library's arccosine throughout.
    const bool enclose = r > 0.0 && std::isfinite(r);
    const int64_t width = q.width;
    const int64_t firstCol = q.s.frameCol > 0 ? q.s.frameCol : 0;
    const int64_t tableEnd = width - firstCol > COL_TABLE ? firstCol + COL_TABLE : width;

    double table[COL_TABLE];
    for (int64_t j = firstCol; j < tableEnd; ++j)
        table[j - firstCol] = q.normCol(j);
    auto normCol = [&](int64_t j) { return j < tableEnd ? table[j - firstCol] : q.normCol(j); };

    int64_t count = 0;
    for (int64_t i = 0; i <= q.lastRow; ++i) {
        const double nr = q.normRow(i);
        const double rowTerm = (1.0 - nr) * foldCos;
        const double rowAlong = foldSin * nr;
        auto foldDistance = [&](int64_t j) { return foldSin * normCol(j) + rowTerm - foldSin; };

        // Rule 1 keeps -2r <= foldDistance <= 0: one run of columns.
        const int64_t end = firstTrue(firstCol, width, q.columnNear((foldSin - rowTerm) / foldSin, firstCol, width),
                                      [&](int64_t j) { return foldDistance(j) > 0.0; });
        const int64_t start =
            firstTrue(firstCol, end, q.columnNear((foldSin - rowTerm + minusTwoR) / foldSin, firstCol, end),
                      [&](int64_t j) { return !(minusTwoR > foldDistance(j)); });
        count += end - start;

        const ptrdiff_t rowOffset = q.at.row(i);
        for (int64_t j = start; j < end; ++j) {
            const double nc = normCol(j);
            BandPixel px;
            px.foldDistance = foldSin * nc + rowTerm - foldSin;
            double rollCosine = 1.0 + px.foldDistance / r;
            if (rollCosine < -1.0)
                rollCosine = -1.0;
            if (rollCosine > 1.0)
                rollCosine = 1.0;
            px.rollCosine = rollCosine;
            const double alongFold = foldCos * nc + rowAlong;
            px.axisCol = alongFold * foldCos - axisSinTerm;
            px.axisRow = alongFold * foldSin + axisCosTerm;
            px.own = rowOffset + q.at.col(j);

            Outcome out{Outcome::Nothing, nullptr, 0};
            bool settled = false;
            if (enclose) {
                const double a = acosApprox(rollCosine) + FOURPEEL_APPROX_SKEW;
                settled = settle<false>(q, px, a - FOURPEEL_ENCLOSURE_WIDTH, a + FOURPEEL_ENCLOSURE_WIDTH, out);
            }
            if (!settled) {
                const double rollAngle = std::acos(rollCosine);
                settle<true>(q, px, rollAngle, rollAngle, out);
            }

            unsigned char *d = q.dest + px.own;
            if (out.kind == Outcome::Darkened) {
                for (int k = 0; k < 3; ++k) {
                    const int32_t b = out.src[k];
                    d[k] = static_cast<unsigned char>(b > out.shade ? b - out.shade : 0);
                }
            } else if (out.kind == Outcome::Copied) {
                copyPixel(d, out.src);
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
