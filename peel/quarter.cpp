// quarter.cpp - PeelQuarter and PeelQuarterWhole: the quarter in motion.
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
//    the same double expressions, wherever their exact bits decide (the runs'
//    ends, rule 4, the library fallback).
//  - The arccosine per band pixel is replaced by an approximation with a
//    bound on its error (see peel.h), and every rule is decided with margins
//    that this bound cannot cross (CurlMargins below), with the library call
//    as the fallback where a value lies within its margin.
//  - The stretch at the start of a row's band that the curl pass leaves
//    alone is found by a search and skipped (CurlPass::leftAloneUpTo).
//  - Band pixels are decided in vector lanes (curl_lanes.inc): four with
//    AVX2 where the processor has it, two (SSE2, or plain code) otherwise.
// PeelQuarter keeps the literal order of writes (all uncovered rows, then
// the band row by row, columns increasing) when the destination shares bytes
// with a source picture, so that it ends up as the literal form leaves it;
// otherwise no write can change what a later one reads, and the band's
// writes go in memory order. PeelQuarterWhole draws row by row and is only
// used on separate pictures.
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "peel.h"

#if (defined(__x86_64__) || defined(__i386__)) &&                                                              \
    (!defined(FOURPEEL_CURL_LANES) || FOURPEEL_CURL_LANES == 4 || defined(FOURPEEL_CURL_SSE42))
#include <cpuid.h>
#endif
#if (defined(__x86_64__) || defined(__i386__)) && !defined(FOURPEEL_CURL_LANES)
#include <immintrin.h>
#endif
#if defined(__wasm_simd128__)
#include <wasm_simd128.h>
#endif

// The bound the margins assume for the approximate angle, and offsets added
// to the approximate angle and to the approximate rollCosine. The
// differential test builds this file again with a much looser bound and
// offsets that use up most of it (the angle's offset plus the cosine's times
// the arccosine's slope at the cosine limit stays inside the bound): the library
// fallback then decides a large share of the pixels, and a rule or a shade
// that leaned on the approximation beyond its margin would show.
#ifndef FOURPEEL_ANGLE_BOUND
#define FOURPEEL_ANGLE_BOUND ACOS_APPROX_BOUND
#endif
#ifndef FOURPEEL_APPROX_SKEW
#define FOURPEEL_APPROX_SKEW 0.0
#else
#define FOURPEEL_SKEWED_APPROX 1
#endif
#ifndef FOURPEEL_COSINE_SKEW
#define FOURPEEL_COSINE_SKEW 0.0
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

} // namespace fourpeel

namespace {

using namespace fourpeel;

// Byte offset of local (row, col) from the region origin, through the corner
// code: 2 mirrors both axes, 3 the columns, 4 the rows. Codes other than
// 1..4 are not defined; they take the unmirrored mapping, which stays inside
// the quarter. The pictures' own steps may be negative (bottom-up rows,
// mirrored columns); the corner code mirrors on top of them.
struct CornerMap {
    ptrdiff_t rowBase, rowStep, colBase, colStep;

    CornerMap(int32_t corner, int32_t width, int32_t height, int32_t x0, int32_t y0, const PeelPixels &px)
    {
        const bool flipRows = corner == 2 || corner == 4;
        const bool flipCols = corner == 2 || corner == 3;
        const ptrdiff_t s = px.rowStep, p = px.colStep;
        rowBase = flipRows ? (static_cast<ptrdiff_t>(y0) + height - 1) * s : static_cast<ptrdiff_t>(y0) * s;
        rowStep = flipRows ? -s : s;
        colBase = flipCols ? (static_cast<ptrdiff_t>(x0) + width - 1) * p : static_cast<ptrdiff_t>(x0) * p;
        colStep = flipCols ? -p : p;
    }
    ptrdiff_t row(int64_t i) const { return rowBase + static_cast<ptrdiff_t>(i) * rowStep; }
    ptrdiff_t col(int64_t j) const { return colBase + static_cast<ptrdiff_t>(j) * colStep; }
    ptrdiff_t operator()(int64_t i, int64_t j) const { return row(i) + col(j); }
    // From local (0, 0) instead of the region origin.
    ptrdiff_t local(int64_t i, int64_t j) const
    {
        return static_cast<ptrdiff_t>(i) * rowStep + static_cast<ptrdiff_t>(j) * colStep;
    }
};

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
    int32_t bytes;      // per pixel: 3, or 4 with an alpha byte
    int32_t colourByte; // the first of the three colour bytes
    QuarterSetup s;
    CornerMap at;
    int64_t lastRow;
    double rowsD;    // frameRows
    double colSpan;  // frameCols - 1
    double colsD;    // frameCols
    // A sink takes the writes (peelQuarterSink); cover and reveal then only
    // tell the two pictures apart and are never read.
    const PeelSink *sink = nullptr;

    Peel(const unsigned char *cover_, const unsigned char *reveal_, unsigned char *dest_, int32_t width_,
         int32_t height_, int32_t x0, int32_t y0, float phasePercent, float curlDegrees, int32_t corner,
         const PeelPixels &px)
        : cover(cover_), reveal(reveal_), dest(dest_), width(width_), height(height_), bytes(px.bytes),
          colourByte(px.colourByte), s(quarterSetup(width_, height_, phasePercent, curlDegrees)),
          at(corner, width_, height_, x0, y0, px)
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

// The uncovered pixels of local row i (at most lastRow): the run of local
// columns first .. end - 1, empty when first >= end.
void uncoveredRun(const Peel &q, int64_t i, int64_t &first, int64_t &end)
{
    const double foldCos = q.s.foldCos, foldSin = q.s.foldSin;
    const double foldLevel = foldSin - foldCos;
    const int64_t width = q.width;
    const double rowTerm = foldCos * q.normRow(i);
    auto uncovered = [&](int64_t j) { return foldSin * q.normCol(j) - rowTerm > foldLevel; };
    first = 0;
    end = width;
    if (q.s.frameCols > 1) {
        // normCol increases with j: the run reaches the last column.
        first = firstTrue(0, width, q.columnNear((foldLevel + rowTerm) / foldSin, 0, width), uncovered);
    } else if (q.s.frameCols == 1) {
        end = uncovered(0) ? width : 0; // normCol is -1 everywhere
    } else {
        // An empty peel frame: normCol decreases with j, the run starts at column 0.
        end = firstTrue(0, width, 0, [&](int64_t j) { return !uncovered(j); });
    }
}

// Copies local columns first .. end - 1 of local row i from src (the same
// offsets as the destination); mirrored columns keep them one block.
void copyColumns(const Peel &q, const unsigned char *src, int64_t i, int64_t first, int64_t end)
{
    if (first >= end)
        return;
    const ptrdiff_t p = q.at(i, q.at.colStep < 0 ? end - 1 : first);
    if (q.sink) {
        q.sink->run(q.sink->context, src == q.reveal, p, end - first);
        return;
    }
    std::memmove(q.dest + p, src + p, static_cast<size_t>(end - first) * q.bytes);
}

int64_t uncover(const Peel &q)
{
    int64_t count = 0;
    for (int64_t i = 0; i <= q.lastRow; ++i) {
        int64_t first, end;
        uncoveredRun(q, i, first, end);
        copyColumns(q, q.reveal, i, first, end);
        count += first < end ? end - first : 0;
    }
    return count;
}

// What a band pixel shows: a pixel of the cover (less shade in every byte,
// 0 for a plain copy), a pixel of the reveal, or what the destination holds
// (the pixel is not written). offset counts from the local origin (local row
// 0, column 0) of that picture.
struct Outcome {
    enum Source : uint8_t { Cover = 0, Reveal = 1, Keep = 2 };
    Source source;
    int32_t shade;
    ptrdiff_t offset;
};

// The values of one band pixel that do not depend on the roll's angle.
struct BandPixel {
    double foldDistance, rollCosine, axisCol, axisRow;
    ptrdiff_t own; // the pixel's offset from the local origin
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
        return {Outcome::Cover, truncToInt32(SHADE_SCALE * std::fabs(px.rollCosine)), q.at.local(srcRow, srcCol)};
    }
    if (-r > px.foldDistance)
        return {Outcome::Keep, 0, px.own};
    const double lowerArc = (QUARTER_TURN - rollAngle) * r;
    const double lowerCol = px.axisCol + lowerArc * foldSin;
    const double lowerRow = px.axisRow + lowerArc * -foldCos;
    if (inside(lowerCol, lowerRow)) {
        const int64_t srcCol = q.s.frameCol + truncToInt32((1.0 + lowerCol) * q.colsD * 0.5);
        const int64_t srcRow = truncToInt32((1.0 + lowerRow) * q.s.frameRows * 0.5);
        if (srcCol < 0 || srcCol >= q.width || srcRow < 0 || srcRow >= q.height)
            return {Outcome::Cover, 0, px.own};
        return {Outcome::Cover, 0, q.at.local(srcRow, srcCol)};
    }
    if (lowerRow < -1.0 && lowerRow > EDGE_BAND_LIMIT)
        return {Outcome::Cover, 0, px.own}; // the thin band past the frame's first row
    if (lowerRow < EDGE_BAND_LIMIT)
        return {Outcome::Reveal, 0, px.own};
    return {Outcome::Keep, 0, px.own};
}

// The margins of the lane kernels. A lane evaluates the arguments that the
// rules truncate or compare with the frame's edges, (1 + upperCol) *
// colSpan / 2 and the like, from the approximate angle and in an order of
// its own:
//   upper column  (colPart + angle * r sin) * colSpan / 2
//   lower column  (colPart - angle * r sin) * frameCols / 2
//   upper row     rowPart - angle * r cos * frameRows / 2
//   lower row     rowPart + angle * r cos * frameRows / 2
// where colPart = foldCos * normCol + (a row's constant) and rowPart =
// foldSin * normCol * frameRows / 2 + (a row's constant), expanding the
// literal expressions. Each such value differs from the one the literal
// form reaches through the library's angle by at most
//   (bound on the angle's error) * (its angle coefficient) + rounding,
// where the rounding of either evaluation, a few dozen operations on values
// below M = 4 + 8r (normCol and normRow lie in -1..1 over the band), is far
// below 2^-40 * M * (scale + 1). A margin is that sum, rounded up. A lane
// decides a test only when its value is further than the margin from the
// test's boundary: an edge of the frame (0 and the scale's span), the edge
// band's limit, or, for a truncation, the integers either side of it.
// Everything else goes to the library's arccosine, so the approximation
// never changes a byte.
struct CurlMargins {
    double rSin, rowScaleSin, rCosRowScale;   // coefficients
    double upperColScale, lowerColScale;      // colSpan / 2, frameCols / 2
    double upperCol, lowerCol, row;           // the margins
    double upperColSpanIn, upperColSpanOut;   // colSpan -+ margin
    double lowerColSpanIn, lowerColSpanOut;   // frameCols -+ margin
    double rowSpanIn, rowSpanOut;             // frameRows -+ margin
    double upperColFracIn, lowerColFracIn, rowFracIn; // 1 - 2 margin
    double edgeBelow, edgeAbove;              // the edge band's limit -+ margin
    // rollCosine is computed as 1 + foldDistance * (1 / r), within 8 units of
    // 2^-53 of the exact value (|foldDistance / r| <= 2 over the band). The
    // shade, SHADE_SCALE * |rollCosine|, then moves by less than 5e-14,
    // against a margin of 2^-36 from the integers; and where |rollCosine|
    // <= cosineLimit the arccosine's slope is below 2^7.5, so the angle moves
    // by less than 2e-13, far inside the bound. Lanes beyond the limit go to
    // the library.
    double inverseR, cosineLimit, shade, shadeFracIn;
    // For the stretch of pixels left alone at the start of a row (see
    // CurlPass::leftAloneUpTo): how far beyond the frame's far column and
    // before its first row a pixel's evaluated upper point must lie.
    double aloneCol, aloneRow;
};

// What the band pixels of one call share, for the lane kernels.
struct CurlFrame {
    const Peel *q;
    // Local (0, 0) of each picture, indexed by Outcome::Source: the pixel at
    // local (i, j) lies i * rowStep + j * colStep bytes from it.
    const unsigned char *bases[3];
    unsigned char *destBase;
    double foldCos, foldSin, r, axisSinTerm, axisCosTerm, colSpan, colsD, rowsD;
    int64_t width, height, frameCol;
    ptrdiff_t rowStep, colStep;
    ptrdiff_t lastPixel;  // offset of the quarter's pixel with the highest address
    bool sharesSource;    // the destination's quarter shares bytes with a source's
    // The pixel layout: bytes per pixel, which of them the shade darkens (1
    // for a colour byte, 0 for alpha) and the same as a little 4-byte word to
    // multiply a shade by.
    int32_t bytes;
    unsigned char shaded[4];
    uint32_t shadeWord;
    CurlMargins margins;
    const PeelSink *sink; // takes the writes instead of destBase (then null, as the bases)
    ptrdiff_t indexBase;  // the sink's position of local (0, 0)
};

// What they share along one local row.
struct CurlRow {
    double rowTerm;  // (1 - normRow) * foldCos
    double rowAlong; // foldSin * normRow
    double colBias, rowBias; // the row's constants of colPart and rowPart
    ptrdiff_t rowOffset; // of the row's column 0 from the local origin
    int64_t index;
};

// Band pixel (row, j) with the library's arccosine, every rule as written.
Outcome decideWithLibrary(const CurlFrame &c, const CurlRow &row, double sinNc, double cosNc, int64_t j)
{
    BandPixel px;
    px.foldDistance = sinNc + row.rowTerm - c.foldSin;
    double rollCosine = 1.0 + px.foldDistance / c.r;
    if (rollCosine < -1.0)
        rollCosine = -1.0;
    if (rollCosine > 1.0)
        rollCosine = 1.0;
    px.rollCosine = rollCosine;
    const double alongFold = cosNc + row.rowAlong;
    px.axisCol = alongFold * c.foldCos - c.axisSinTerm;
    px.axisRow = alongFold * c.foldSin + c.axisCosTerm;
    px.own = row.rowOffset + static_cast<ptrdiff_t>(j) * c.colStep;
    return decideExactly(*c.q, px, std::acos(rollCosine));
}

// Writes a band pixel. A pixel that keeps its value is copied onto itself,
// which leaves it as it is even when the destination is a source picture,
// so that the writes need no branch on what the pixel shows.
inline void writeOutcome(const CurlFrame &c, ptrdiff_t own, const unsigned char *src, int32_t shade)
{
    unsigned char *const d = c.destBase + own;
    for (int b = 0; b < c.bytes; ++b) {
        const int32_t v = src[b], s = shade * c.shaded[b];
        d[b] = static_cast<unsigned char>(v > s ? v - s : 0);
    }
}

// foldSin * normCol and foldCos * normCol of the columns, kept on the stack:
// every band pixel needs both, and normCol costs a division. Columns past the
// table compute them per batch.
constexpr int64_t COL_TABLE = 2048;
// Band pixels handled per batch.
constexpr int CHUNK = 256;
// Entries after the last column, copies of it, for the lanes that a run of
// a length not divisible by the lane count computes in vain.
constexpr int LANE_PAD = 7;

typedef int I4 __attribute__((vector_size(16)));

// Two lanes: SSE2 on x86 (the 32-bit DLL included), WebAssembly SIMD where the
// build enables it, plain per-lane code elsewhere.
namespace lanes2 {
constexpr int N = 2;
typedef double F __attribute__((vector_size(16)));
typedef long long M __attribute__((vector_size(16)));
typedef M B;
typedef I4 IV;
#define LANES_FN inline __attribute__((always_inline))
#define LANES_ENTRY
LANES_FN F splat(double x) { return F{x, x}; }
LANES_FN F select(M m, F a, F b) { return (F)(((M)a & m) | ((M)b & ~m)); }
#if defined(__SSE2__)
LANES_FN F sqrtv(F x) { return __builtin_ia32_sqrtpd(x); }
LANES_FN I4 truncv(F x) { return __builtin_ia32_cvttpd2dq(x); }
LANES_FN unsigned bits(M m) { return static_cast<unsigned>(__builtin_ia32_movmskpd((F)m)); }
// Back to doubles with one conversion of both lanes (cvtdq2pd, exact for any
// int32) rather than lane by lane. Only GCC has a builtin for it; clang
// makes the same instruction from the portable form.
LANES_FN F truncd(F x)
{
    const I4 t = __builtin_ia32_cvttpd2dq(x);
#if defined(__clang__)
    return __builtin_convertvector(__builtin_shufflevector(t, t, 0, 1), F);
#else
    return __builtin_ia32_cvtdq2pd(t);
#endif
}
// Comparisons as cmppd, whose all-ones lanes the masks combine with plain
// pand/por/pandn. Written as operators, GCC 12 folds a mask that combines
// two comparisons into a vector boolean that SSE2, having no 64-bit integer
// comparison, cannot hold in vector registers: it builds each lane in
// general registers and reloads them through the stack, which took about
// two thirds of this kernel's time. The builtins are opaque to that folding.
#define LANES_CMP 1
LANES_FN M lt(F a, F b) { return (M)__builtin_ia32_cmpltpd(a, b); }
LANES_FN M le(F a, F b) { return (M)__builtin_ia32_cmplepd(a, b); }
LANES_FN M gt(F a, F b) { return (M)__builtin_ia32_cmpltpd(b, a); }
LANES_FN M ge(F a, F b) { return (M)__builtin_ia32_cmplepd(b, a); }
#elif defined(__wasm_simd128__)
// WebAssembly SIMD (emscripten with -msimd128). The saturating conversion
// gives NaN 0 and clamps; the lanes outside the range the scalar
// truncToInt32 converts get INT32_MIN, as there. truncd rounds toward zero
// in place, exact for the values it is trusted with, as the AVX2 one does.
LANES_FN F sqrtv(F x) { return (F)wasm_f64x2_sqrt((v128_t)x); }
LANES_FN I4 truncv(F x)
{
    const v128_t t = wasm_i32x4_trunc_sat_f64x2_zero((v128_t)x);
    const v128_t inRange = wasm_v128_and(wasm_f64x2_gt((v128_t)x, wasm_f64x2_splat(-2147483649.0)),
                                         wasm_f64x2_lt((v128_t)x, wasm_f64x2_splat(2147483648.0)));
    const v128_t inRange32 = wasm_i32x4_shuffle(inRange, wasm_i32x4_splat(0), 0, 2, 4, 4);
    return (I4)wasm_v128_bitselect(t, wasm_i32x4_make(INT32_MIN, INT32_MIN, 0, 0), inRange32);
}
LANES_FN unsigned bits(M m) { return static_cast<unsigned>(wasm_i64x2_bitmask((v128_t)m)); }
LANES_FN F truncd(F x) { return (F)wasm_f64x2_trunc((v128_t)x); }
#else
LANES_FN F sqrtv(F x) { return F{std::sqrt(x[0]), std::sqrt(x[1])}; }
LANES_FN I4 truncv(F x) { return I4{truncToInt32(x[0]), truncToInt32(x[1]), 0, 0}; }
LANES_FN unsigned bits(M m) { return (m[0] ? 1u : 0u) | (m[1] ? 2u : 0u); }
LANES_FN F truncd(F x) { return F{static_cast<double>(truncToInt32(x[0])), static_cast<double>(truncToInt32(x[1]))}; }
#endif
LANES_FN F iota() { return F{0.0, 1.0}; }
#include "curl_lanes.inc"
#undef LANES_FN
#undef LANES_ENTRY
#undef LANES_BYTE_SHUFFLE
#undef LANES_POINTER_VECTORS
#undef LANES_CMP
} // namespace lanes2

// Two lanes again, for x86 processors with SSE4.2 but without AVX2, chosen
// at run time (see curlKernel). The comparisons are the operators here: with
// SSE4.1 and up the compiler keeps their combinations in vector registers
// (and selects with pblendvb), and truncd is one roundpd, so this kernel
// stays some 20 % faster than the SSE2 one. FOURPEEL_CURL_SSE42 forces this
// kernel wherever the processor has SSE4.2, for builds that test it.
#if (defined(__x86_64__) || defined(__i386__)) &&                                                              \
    (!defined(FOURPEEL_CURL_LANES) || FOURPEEL_CURL_LANES == 4 || defined(FOURPEEL_CURL_SSE42))
#define FOURPEEL_LANES2_SSE42 1
namespace lanes2sse42 {
constexpr int N = 2;
typedef double F __attribute__((vector_size(16)));
typedef long long M __attribute__((vector_size(16)));
typedef M B;
typedef I4 IV;
#define LANES_FN inline __attribute__((always_inline, target("sse4.2")))
#define LANES_ENTRY __attribute__((target("sse4.2")))
#define LANES_BYTE_SHUFFLE 1
LANES_FN F splat(double x) { return F{x, x}; }
LANES_FN F select(M m, F a, F b) { return (F)(((M)a & m) | ((M)b & ~m)); }
LANES_FN F sqrtv(F x) { return __builtin_ia32_sqrtpd(x); }
LANES_FN I4 truncv(F x) { return __builtin_ia32_cvttpd2dq(x); }
LANES_FN unsigned bits(M m) { return static_cast<unsigned>(__builtin_ia32_movmskpd((F)m)); }
// Rounding toward zero in place (mode 3, exceptions suppressed): one instruction.
LANES_FN F truncd(F x) { return __builtin_ia32_roundpd(x, 0x0B); }
LANES_FN F iota() { return F{0.0, 1.0}; }
#include "curl_lanes.inc"
#undef LANES_FN
#undef LANES_ENTRY
#undef LANES_BYTE_SHUFFLE
#undef LANES_POINTER_VECTORS
} // namespace lanes2sse42
#endif

// Four lanes with AVX2 on x86, 32-bit and 64-bit, chosen at run time (see
// curlKernel). The target enables no fused multiply-add (and -ffp-contract=off
// forbids contraction anyway), so every lane is the plain IEEE operation.
// FOURPEEL_CURL_LANES=2 leaves them out, for builds that test the two-lane
// kernels on a processor that would choose these.
#if (defined(__x86_64__) || defined(__i386__)) && (!defined(FOURPEEL_CURL_LANES) || FOURPEEL_CURL_LANES == 4)
#define FOURPEEL_LANES4 1
namespace lanes4 {
constexpr int N = 4;
typedef double F __attribute__((vector_size(32)));
typedef long long M __attribute__((vector_size(32)));
typedef M B;
typedef I4 IV;
#define LANES_FN inline __attribute__((always_inline, target("avx2")))
#define LANES_ENTRY __attribute__((target("avx2")))
#define LANES_BYTE_SHUFFLE 1
#define LANES_POINTER_VECTORS 1
LANES_FN F splat(double x) { return F{x, x, x, x}; }
LANES_FN F select(M m, F a, F b) { return (F)(((M)a & m) | ((M)b & ~m)); }
LANES_FN F sqrtv(F x) { return __builtin_ia32_sqrtpd256(x); }
LANES_FN I4 truncv(F x) { return __builtin_ia32_cvttpd2dq256(x); }
LANES_FN unsigned bits(M m) { return static_cast<unsigned>(__builtin_ia32_movmskpd256((F)m)); }
// Rounding toward zero in place (mode 3, exceptions suppressed): one instruction.
LANES_FN F truncd(F x) { return __builtin_ia32_roundpd256(x, 0x0B); }
LANES_FN F iota() { return F{0.0, 1.0, 2.0, 3.0}; }
#include "curl_lanes.inc"
#undef LANES_FN
#undef LANES_ENTRY
#undef LANES_BYTE_SHUFFLE
#undef LANES_POINTER_VECTORS
} // namespace lanes4
#endif

// Eight lanes with AVX-512 (F, DQ and VL) on x86, 32-bit and 64-bit, chosen
// at run time after AVX2 (see curlKernel). Lane masks live in the mask
// registers: a comparison writes one, masks combine there, and selections
// are blends under a mask. As with AVX2 the target has no fused
// multiply-add. FOURPEEL_CURL_LANES (4 or 2) leaves this kernel out, for
// builds that test the narrower kernels on a processor that would choose it.
#if (defined(__x86_64__) || defined(__i386__)) && !defined(FOURPEEL_CURL_LANES)
#define FOURPEEL_LANES8 1
namespace lanes8 {
constexpr int N = 8;
typedef double F __attribute__((vector_size(64)));
typedef long long B __attribute__((vector_size(64)));
typedef int IV __attribute__((vector_size(32)));
#define LANES_FN inline __attribute__((always_inline, target("avx512f,avx512dq,avx512vl")))
#define LANES_ENTRY __attribute__((target("avx512f,avx512dq,avx512vl")))
#define LANES_BYTE_SHUFFLE 1
#define LANES_POINTER_VECTORS 1
#define LANES_CMP 1
#define LANES_MASK_REGISTERS 1
struct M {
    __mmask8 k;
};
LANES_FN M operator&(M a, M b) { return M{static_cast<__mmask8>(a.k & b.k)}; }
LANES_FN M operator|(M a, M b) { return M{static_cast<__mmask8>(a.k | b.k)}; }
LANES_FN M operator~(M a) { return M{static_cast<__mmask8>(~a.k)}; }
// Ordered, quiet comparisons: false where either side is NaN, as the
// operators of the other kernels give them.
LANES_FN M lt(F a, F b) { return M{_mm512_cmp_pd_mask((__m512d)a, (__m512d)b, _CMP_LT_OQ)}; }
LANES_FN M le(F a, F b) { return M{_mm512_cmp_pd_mask((__m512d)a, (__m512d)b, _CMP_LE_OQ)}; }
LANES_FN M gt(F a, F b) { return M{_mm512_cmp_pd_mask((__m512d)a, (__m512d)b, _CMP_GT_OQ)}; }
LANES_FN M ge(F a, F b) { return M{_mm512_cmp_pd_mask((__m512d)a, (__m512d)b, _CMP_GE_OQ)}; }
LANES_FN F splat(double x) { return F{x, x, x, x, x, x, x, x}; }
LANES_FN F select(M m, F a, F b) { return (F)_mm512_mask_blend_pd(m.k, (__m512d)b, (__m512d)a); }
LANES_FN F maskedOrZero(M m, F a) { return (F)_mm512_maskz_mov_pd(m.k, (__m512d)a); }
// The merge forms with every lane selected are the plain instructions; the
// plain intrinsics start from an undefined register, which GCC 12 takes
// for an uninitialised variable.
constexpr __mmask8 ALL = 0xFF;
LANES_FN F sqrtv(F x) { return (F)_mm512_mask_sqrt_pd((__m512d)x, ALL, (__m512d)x); }
LANES_FN IV truncv(F x) { return (IV)_mm512_mask_cvttpd_epi32(_mm256_setzero_si256(), ALL, (__m512d)x); }
LANES_FN unsigned bits(M m) { return m.k; }
// Rounding toward zero in place (mode 3, exceptions suppressed): one instruction.
LANES_FN F truncd(F x) { return (F)_mm512_mask_roundscale_pd((__m512d)x, ALL, (__m512d)x, 0x0B); }
LANES_FN F iota() { return F{0.0, 1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0}; }
#include "curl_lanes.inc"
#undef LANES_FN
#undef LANES_ENTRY
#undef LANES_BYTE_SHUFFLE
#undef LANES_POINTER_VECTORS
#undef LANES_CMP
#undef LANES_MASK_REGISTERS
} // namespace lanes8
#endif

using BandRunFn = void (*)(const CurlFrame &, const CurlRow &, const double *, const double *, int64_t, int);

// The lane kernel this processor runs (see curlKernel).
BandRunFn laneBandRun()
{
    switch (curlKernel()) {
#if defined(FOURPEEL_LANES8)
    case CurlKernel::Avx512:
        return lanes8::bandRun;
#endif
#if defined(FOURPEEL_LANES4)
    case CurlKernel::Avx2:
        return lanes4::bandRun;
#endif
#if defined(FOURPEEL_LANES2_SSE42)
    case CurlKernel::Sse42:
        return lanes2sse42::bandRun;
#endif
    default:
        return lanes2::bandRun;
    }
}

// Every band pixel through the library's arccosine.
void bandRunExactly(const CurlFrame &c, const CurlRow &row, const double *sinNc, const double *cosNc, int64_t j0,
                    int n)
{
    if (c.sink) {
        unsigned char sources[CHUNK];
        int32_t offsets[CHUNK], shades[CHUNK];
        for (int k = 0; k < n; ++k) {
            const Outcome o = decideWithLibrary(c, row, sinNc[k], cosNc[k], j0 + k);
            sources[k] = o.source;
            offsets[k] = static_cast<int32_t>(o.offset);
            shades[k] = o.shade;
        }
        c.sink->band(c.sink->context, c.indexBase, row.rowOffset + static_cast<ptrdiff_t>(j0) * c.colStep, c.colStep,
                     sources, offsets, shades, n);
        return;
    }
    for (int k = 0; k < n; ++k) {
        const Outcome o = decideWithLibrary(c, row, sinNc[k], cosNc[k], j0 + k);
        if (o.source != Outcome::Keep)
            writeOutcome(c, row.rowOffset + static_cast<ptrdiff_t>(j0 + k) * c.colStep, c.bases[o.source] + o.offset,
                         o.shade);
    }
}

// Largest frameCols and frameRows for the lane kernels: the truncations they
// take of points inside the frame then stay far inside the 32-bit range.
constexpr double LANE_SPAN_LIMIT = 1073741824.0;

// The margins for a call (see CurlMargins), rounded up generously: each is
// grown by 2^-20 of itself, far more than the rounding of these few lines.
CurlMargins curlMargins(const CurlFrame &c)
{
    CurlMargins m;
    const double r = c.r, bound = FOURPEEL_ANGLE_BOUND;
    const double rowScale = c.rowsD * 0.5;
    m.rSin = r * c.foldSin;
    m.rowScaleSin = c.foldSin * rowScale;
    m.rCosRowScale = r * c.foldCos * rowScale;
    m.upperColScale = c.colSpan * 0.5;
    m.lowerColScale = c.colsD * 0.5;
    const double magnitude = 4.0 + 8.0 * r;
    auto margin = [&](double angleCoefficient, double scale) {
        const double rounding = 0x1p-40 * magnitude * (scale + 1.0);
        return (bound * angleCoefficient + rounding) * (1.0 + 0x1p-20);
    };
    m.upperCol = margin(m.rSin * m.upperColScale, m.upperColScale);
    m.lowerCol = margin(m.rSin * m.lowerColScale, m.lowerColScale);
    m.row = margin(m.rCosRowScale, rowScale);
    m.upperColSpanIn = c.colSpan - m.upperCol;
    m.upperColSpanOut = c.colSpan + m.upperCol;
    m.lowerColSpanIn = c.colsD - m.lowerCol;
    m.lowerColSpanOut = c.colsD + m.lowerCol;
    m.rowSpanIn = c.rowsD - m.row;
    m.rowSpanOut = c.rowsD + m.row;
    m.upperColFracIn = 1.0 - 2.0 * m.upperCol;
    m.lowerColFracIn = 1.0 - 2.0 * m.lowerCol;
    m.rowFracIn = 1.0 - 2.0 * m.row;
    const double edge = (1.0 + EDGE_BAND_LIMIT) * rowScale;
    m.edgeBelow = edge - m.row;
    m.edgeAbove = edge + m.row;
    m.inverseR = 1.0 / r;
    m.cosineLimit = 1.0 - 0x1p-16;
    m.shade = 0x1p-36 + 2.0 * SHADE_SCALE * FOURPEEL_COSINE_SKEW;
    m.shadeFracIn = 1.0 - m.shade;
    // How far the literal rollCosine may lie from the real value of its
    // expression (foldDistance rounded a few times, then divided by r), and
    // what that does to an arccosine, whose steepest case, at -1, moves by
    // about sqrt(2 d) for a step d.
    const double cosineDrift = 16.0 * 0x1p-53 / r + 4.0 * 0x1p-53;
    const double angleDrift = 2.0 * std::sqrt(cosineDrift) + 1e-15;
    m.aloneCol = c.colSpan + 3.0 * m.upperCol + 2.0 * angleDrift * m.rSin * m.upperColScale;
    m.aloneRow = 3.0 * m.row + 2.0 * angleDrift * m.rCosRowScale;
    return m;
}

// The curl pass of one call: its set-up, then its rows one at a time.
class CurlPass {
public:
    explicit CurlPass(const Peel &q);
    // Draws the band of local row i (0 .. lastRow); returns its pixel count.
    int64_t row(int64_t i);

private:
    double sinNormCol(int64_t j) const
    {
        return j < tableEnd ? sinCol[j - firstCol] : c.foldSin * q.normCol(j);
    }

    int64_t leftAloneUpTo(const CurlRow &row, int64_t start, int64_t end);

    const Peel &q;
    bool active, lanes = false;
    int64_t aloneLength = 0; // the last row's stretch of pixels left alone, a guess for the next
    CurlFrame c;
    BandRunFn bandRun;
    int64_t firstCol, tableEnd;
    double sinCol[COL_TABLE + LANE_PAD], cosCol[COL_TABLE + LANE_PAD];
};

CurlPass::CurlPass(const Peel &q_) : q(q_), active(q_.s.frameCol < q_.width)
{
    if (!active)
        return;
    c.q = &q;
    c.sink = q.sink;
    c.indexBase = q.at.rowBase + q.at.colBase;
    if (!q.sink) {
        c.bases[Outcome::Cover] = q.cover + q.at.rowBase + q.at.colBase;
        c.bases[Outcome::Reveal] = q.reveal + q.at.rowBase + q.at.colBase;
        c.destBase = q.dest + q.at.rowBase + q.at.colBase;
    } else {
        c.bases[Outcome::Cover] = c.bases[Outcome::Reveal] = c.destBase = nullptr;
    }
    c.bases[Outcome::Keep] = c.destBase;
    c.foldCos = q.s.foldCos;
    c.foldSin = q.s.foldSin;
    c.r = q.s.curlRadius;
    c.axisSinTerm = q.s.axisOffset * c.foldSin;
    c.axisCosTerm = q.s.axisOffset * c.foldCos;
    c.colSpan = q.colSpan;
    c.colsD = q.colsD;
    c.rowsD = q.rowsD;
    c.width = q.width;
    c.height = q.height;
    c.frameCol = q.s.frameCol;
    c.rowStep = q.at.rowStep;
    c.colStep = q.at.colStep;
    c.bytes = q.bytes;
    for (int b = 0; b < 4; ++b)
        c.shaded[b] = b >= q.colourByte && b < q.colourByte + 3 ? 1 : 0;
    std::memcpy(&c.shadeWord, c.shaded, 4);
    {
        // The quarter's bytes in each picture, from its lowest to its
        // highest pixel; compared as addresses, the pictures being the
        // host's separate allocations.
        const ptrdiff_t rowReach = static_cast<ptrdiff_t>(q.height - 1) * c.rowStep;
        const ptrdiff_t colReach = static_cast<ptrdiff_t>(q.width - 1) * c.colStep;
        const ptrdiff_t lowest = (rowReach < 0 ? rowReach : 0) + (colReach < 0 ? colReach : 0);
        c.lastPixel = (rowReach > 0 ? rowReach : 0) + (colReach > 0 ? colReach : 0);
        const uintptr_t span = static_cast<uintptr_t>(c.lastPixel - lowest + c.bytes);
        auto start = [&](const unsigned char *base) { return reinterpret_cast<uintptr_t>(base) + lowest; };
        const uintptr_t d = start(c.destBase);
        auto shares = [&](const unsigned char *base) {
            const uintptr_t s = start(base);
            return d < s + span && s < d + span;
        };
        c.sharesSource = !q.sink && (shares(c.bases[Outcome::Cover]) || shares(c.bases[Outcome::Reveal]));
    }
    const double r = c.r;

    // The margins rest on a finite positive radius and on a peel frame of at
    // least two columns and one row (its edges then lie apart in the scaled
    // values); other radii (from curlDegrees out of range), the thinnest
    // frames, frames too large for plain conversions and quarters whose byte
    // offsets do not fit 32 bits take the library's arccosine throughout.
    const int64_t quarterBytes = static_cast<int64_t>(q.height) * (c.rowStep < 0 ? -c.rowStep : c.rowStep) +
                                 static_cast<int64_t>(q.width) * q.bytes;
    const bool lanes = r > 0.0 && std::isfinite(r) && q.s.frameCols >= 2 && q.s.frameRows >= 1 &&
                       c.colsD <= LANE_SPAN_LIMIT && c.rowsD <= LANE_SPAN_LIMIT && quarterBytes <= INT32_MAX;
    c.margins = lanes ? curlMargins(c) : CurlMargins{};
    this->lanes = lanes;
    bandRun = !lanes ? bandRunExactly : laneBandRun();
    const int64_t width = q.width;
    firstCol = q.s.frameCol > 0 ? q.s.frameCol : 0;
    tableEnd = width - firstCol > COL_TABLE ? firstCol + COL_TABLE : width;
    for (int64_t j = firstCol; j < tableEnd; ++j) {
        const double nc = q.normCol(j);
        sinCol[j - firstCol] = c.foldSin * nc;
        cosCol[j - firstCol] = c.foldCos * nc;
    }
    for (int p = 0; p < LANE_PAD; ++p) {
        sinCol[tableEnd - firstCol + p] = sinCol[tableEnd - firstCol - 1];
        cosCol[tableEnd - firstCol + p] = cosCol[tableEnd - firstCol - 1];
    }
}

int64_t CurlPass::row(int64_t i)
{
    if (!active)
        return 0;
    const double foldCos = c.foldCos, foldSin = c.foldSin, r = c.r;
    const double minusTwoR = -2.0 * r;
    const int64_t width = q.width;
    const double nr = q.normRow(i);
    CurlRow row;
    row.rowTerm = (1.0 - nr) * foldCos;
    row.rowAlong = foldSin * nr;
    row.colBias = 1.0 + row.rowAlong * foldCos - c.axisSinTerm + QUARTER_TURN * c.margins.rSin;
    row.rowBias = (1.0 + row.rowAlong * foldSin + c.axisCosTerm - QUARTER_TURN * r * foldCos) * c.rowsD * 0.5;
    row.rowOffset = static_cast<ptrdiff_t>(i) * c.rowStep;
    row.index = i;
    const double rowTerm = row.rowTerm;
    auto foldDistance = [&](int64_t j) { return sinNormCol(j) + rowTerm - foldSin; };

    // Rule 1 keeps -2r <= foldDistance <= 0: one run of columns.
    const int64_t end = firstTrue(firstCol, width, q.columnNear((foldSin - rowTerm) / foldSin, firstCol, width),
                                  [&](int64_t j) { return foldDistance(j) > 0.0; });
    const int64_t start =
        firstTrue(firstCol, end, q.columnNear((foldSin - rowTerm + minusTwoR) / foldSin, firstCol, end),
                  [&](int64_t j) { return !(minusTwoR > foldDistance(j)); });

    for (int64_t j0 = leftAloneUpTo(row, start, end); j0 < end; j0 += CHUNK) {
        const int n = static_cast<int>(end - j0 < CHUNK ? end - j0 : CHUNK);
        const double *sinNc = sinCol + (j0 - firstCol), *cosNc = cosCol + (j0 - firstCol);
        double sinBuf[CHUNK + LANE_PAD], cosBuf[CHUNK + LANE_PAD];
        if (j0 + n > tableEnd) {
            for (int k = 0; k < n; ++k) {
                const double nc = q.normCol(j0 + k);
                sinBuf[k] = foldSin * nc;
                cosBuf[k] = foldCos * nc;
            }
            for (int p = 0; p < LANE_PAD; ++p) {
                sinBuf[n + p] = sinBuf[n - 1];
                cosBuf[n + p] = cosBuf[n - 1];
            }
            sinNc = sinBuf;
            cosNc = cosBuf;
        }
        bandRun(c, row, sinNc, cosNc, j0, n);
    }
    return end - start;
}

// Where a row's band starts with pixels that the curl pass leaves alone:
// rule 4, -r > foldDistance with the upper point outside the frame. It
// returns the first column from which pixels must be decided, start if none
// can be skipped.
//
// Along a row, with normCol as the variable and real arithmetic, the upper
// point's scaled column (1 + upperCol) * colSpan / 2 strictly falls (its
// slope is a positive multiple of cos^2 - sin^2 / sqrt(1 - rollCosine^2),
// and sin^2 of the fold angle exceeds cos^2), and its scaled row strictly
// rises (slope a positive multiple of sin cos (1 + 1 / sqrt(1 - rollCosine^2))).
// The lane evaluation lies within one margin of the literal value, and the
// literal value within its rounding plus angleDrift times the angle's
// coefficient of the real one (angleDrift in curlMargins bounds what the
// rounding of rollCosine does to the arccosine, the infinite slope at -1
// included). So when a pixel's evaluated column lies beyond colSpan by three
// margins and twice that drift, or its row as far below 0 (aloneCol,
// aloneRow), every pixel before it in the row has its upper point outside
// the frame. The search below only ever moves the answer to such a pixel,
// whatever the evaluations return, so it is safe without being exact.
int64_t CurlPass::leftAloneUpTo(const CurlRow &row, int64_t start, int64_t end)
{
    if (!lanes || start >= end)
        return start;
    const double foldCos = c.foldCos, foldSin = c.foldSin, r = c.r;
    const CurlMargins &m = c.margins;
    auto foldDistance = [&](int64_t j) { return sinNormCol(j) + row.rowTerm - foldSin; };
    // Rule 4 needs -r > foldDistance: the columns before farEnd.
    const int64_t farEnd = firstTrue(start, end, q.columnNear((foldSin - row.rowTerm - r) / foldSin, start, end),
                                     [&](int64_t j) { return !(-r > foldDistance(j)); });
    auto outside = [&](int64_t j) {
        double rollCosine = 1.0 + foldDistance(j) * m.inverseR + FOURPEEL_COSINE_SKEW;
        rollCosine = rollCosine < -1.0 ? -1.0 : (rollCosine > 1.0 ? 1.0 : rollCosine);
        if (!(std::fabs(rollCosine) <= m.cosineLimit))
            return false;
        const double angle = acosApprox(rollCosine) + FOURPEEL_APPROX_SKEW;
        const double cnc = j < tableEnd ? cosCol[j - firstCol] : foldCos * q.normCol(j);
        const double upperCol = (cnc * foldCos + row.colBias + angle * m.rSin) * m.upperColScale;
        const double upperRow = cnc * m.rowScaleSin + row.rowBias - angle * m.rCosRowScale;
        return upperCol > m.aloneCol || upperRow < -m.aloneRow;
    };
    // firstTrue keeps its lower end at a column whose pixel passed the test
    // (or before start), so everything before its answer is left alone.
    const int64_t from = firstTrue(start, farEnd, start + aloneLength, [&](int64_t j) { return !outside(j); });
    aloneLength = from - start;
    return from;
}

int64_t curl(const Peel &q)
{
    CurlPass pass(q);
    int64_t count = 0;
    for (int64_t i = 0; i <= q.lastRow; ++i)
        count += pass.row(i);
    return count;
}

// The local rows from .. to - 1 of a quarter that lie in region rows
// rowFrom .. rowTo - 1: corners 2 and 4 count local rows from the quarter's
// last region row.
void localRows(int32_t corner, int32_t y0, int32_t height, int32_t rowFrom, int32_t rowTo, int64_t &from,
               int64_t &to)
{
    const bool flipRows = corner == 2 || corner == 4;
    const int64_t first = static_cast<int64_t>(y0), last = first + height; // region rows first .. last - 1
    from = flipRows ? last - rowTo : rowFrom - first;
    to = flipRows ? last - rowFrom : rowTo - first;
    from = from < 0 ? 0 : from;
    to = to > height ? height : to;
}

// The whole quarter row by row: each row from the cover, its uncovered run
// from the reveal, then its band. The literal order is all uncovered rows
// before any band; row by row gives the same bytes when the destination
// shares no byte with the pictures, since no write then changes what a
// later one reads, and a band pixel that is left alone already holds what
// its row's copies put there.
void wholeQuarter(const Peel &q, int64_t rowFrom, int64_t rowTo)
{
    CurlPass pass(q);
    for (int64_t i = rowFrom; i < rowTo; ++i) {
        if (i > q.lastRow) {
            copyColumns(q, q.cover, i, 0, q.width);
            continue;
        }
        int64_t first, end;
        uncoveredRun(q, i, first, end);
        if (first >= end) {
            copyColumns(q, q.cover, i, 0, q.width);
        } else {
            copyColumns(q, q.cover, i, 0, first);
            copyColumns(q, q.reveal, i, first, end);
            copyColumns(q, q.cover, i, end, q.width);
        }
        pass.row(i);
    }
}

} // namespace

namespace fourpeel {

double acosApprox(double x)
{
    return lanes2::approxAcos(lanes2::splat(x))[0];
}

#if defined(FOURPEEL_LANES2_SSE42)
// The kernel this processor and the system run: AVX2 (CPUID leaf 7, EBX bit
// 5) with AVX (leaf 1, ECX bit 28) and the system's saving of the YMM
// registers across context switches, without which their upper halves are
// lost: OSXSAVE (leaf 1, ECX bit 27) says XGETBV may be used, and XCR0 must
// enable both the SSE (bit 1) and the AVX (bit 2) state. Otherwise SSE3,
// SSSE3, SSE4.1 and SSE4.2 (leaf 1, ECX bits 0, 9, 19, 20), whose registers
// are SSE2's. Asked directly rather than through the compiler's runtime, so
// that the 32-bit DLL depends on no initialisation of its own at load.
static CurlKernel processorKernel()
{
    unsigned a, b, c, d;
    if (!__get_cpuid(1, &a, &b, &c, &d))
        return CurlKernel::Sse2;
    const bool sse42 = (c & (bit_SSE3 | bit_SSSE3 | bit_SSE4_1 | bit_SSE4_2)) ==
                       (bit_SSE3 | bit_SSSE3 | bit_SSE4_1 | bit_SSE4_2);
#if defined(FOURPEEL_LANES4)
    if ((c & bit_OSXSAVE) && (c & bit_AVX)) {
        unsigned xcr0Low, xcr0High;
        __asm__("xgetbv" : "=a"(xcr0Low), "=d"(xcr0High) : "c"(0));
        constexpr unsigned XSTATE_SSE = 1u << 1, XSTATE_YMM = 1u << 2;
        // AVX-512 state: the mask registers (bit 5) and both halves of the
        // wider registers (bits 6 and 7); AVX-512F, DQ and VL are leaf 7,
        // EBX bits 16, 17 and 31.
        constexpr unsigned XSTATE_AVX512 = 7u << 5;
        constexpr unsigned AVX512 = bit_AVX512F | bit_AVX512DQ | bit_AVX512VL;
        if ((xcr0Low & (XSTATE_SSE | XSTATE_YMM)) == (XSTATE_SSE | XSTATE_YMM) &&
            __get_cpuid_count(7, 0, &a, &b, &c, &d) && (b & bit_AVX2)) {
#if defined(FOURPEEL_LANES8)
            if ((xcr0Low & XSTATE_AVX512) == XSTATE_AVX512 && (b & AVX512) == AVX512)
                return CurlKernel::Avx512;
#else
            (void)XSTATE_AVX512;
            (void)AVX512;
#endif
            return CurlKernel::Avx2;
        }
    }
#endif
    return sse42 ? CurlKernel::Sse42 : CurlKernel::Sse2;
}
#endif

CurlKernel curlKernel()
{
#if defined(FOURPEEL_LANES2_SSE42)
    // The answer cannot change while the process runs, and CPUID is slow
    // (in a virtual machine each use traps to the hypervisor, microseconds
    // in all), so it is found once; threads racing on the first call store
    // the same value.
    static std::atomic<int> known{-1};
    int kernel = known.load(std::memory_order_relaxed);
    if (kernel < 0) {
        kernel = static_cast<int>(processorKernel());
        known.store(kernel, std::memory_order_relaxed);
    }
    return static_cast<CurlKernel>(kernel);
#elif defined(__SSE2__)
    return CurlKernel::Sse2;
#else
    return CurlKernel::Portable;
#endif
}

int curlLanes()
{
    const CurlKernel k = curlKernel();
    return k == CurlKernel::Avx512 ? 8 : k == CurlKernel::Avx2 ? 4 : 2;
}

int64_t peelUncoverPass(const unsigned char *cover, const unsigned char *reveal, unsigned char *dest,
                        int32_t width, int32_t height, int32_t x0, int32_t y0, float phasePercent,
                        float curlDegrees, int32_t corner, int32_t stride)
{
    const Peel q(cover, reveal, dest, width, height, x0, y0, phasePercent, curlDegrees, corner,
                 dllPixels(stride));
    return q.drawsNothing() ? 0 : uncover(q);
}

int64_t peelCurlPass(const unsigned char *cover, const unsigned char *reveal, unsigned char *dest,
                     int32_t width, int32_t height, int32_t x0, int32_t y0, float phasePercent,
                     float curlDegrees, int32_t corner, int32_t stride)
{
    const Peel q(cover, reveal, dest, width, height, x0, y0, phasePercent, curlDegrees, corner,
                 dllPixels(stride));
    return q.drawsNothing() ? 0 : curl(q);
}

void peelQuarterSink(int32_t width, int32_t height, int32_t x0, int32_t y0, float phasePercent,
                     float curlDegrees, int32_t corner, const PeelPixels &px, const PeelSink &sink, int32_t rowFrom,
                     int32_t rowTo)
{
    // Two bytes whose addresses tell the pictures apart; nothing is read
    // from them or next to them.
    const unsigned char tags[2] = {0, 1};
    Peel q(&tags[0], &tags[1], nullptr, width, height, x0, y0, phasePercent, curlDegrees, corner, px);
    q.sink = &sink;
    int64_t from, to;
    localRows(corner, y0, height, rowFrom, rowTo, from, to);
    if (q.drawsNothing()) {
        for (int64_t i = from; i < to; ++i)
            copyColumns(q, q.cover, i, 0, q.width);
        return;
    }
    if (from < to)
        wholeQuarter(q, from, to);
}

} // namespace fourpeel

extern "C" int32_t PeelQuarterPixels(const unsigned char *cover, const unsigned char *reveal,
                                     unsigned char *dest, int32_t width, int32_t height, int32_t x0,
                                     int32_t y0, float phasePercent, float curlDegrees, int32_t corner,
                                     const PeelPixels *pixels)
{
    const Peel q(cover, reveal, dest, width, height, x0, y0, phasePercent, curlDegrees, corner, *pixels);
    if (q.drawsNothing())
        return 1;
    uncover(q);
    curl(q);
    return 1;
}

extern "C" int32_t PeelQuarterWholePixels(const unsigned char *cover, const unsigned char *reveal,
                                          unsigned char *dest, int32_t width, int32_t height, int32_t x0,
                                          int32_t y0, float phasePercent, float curlDegrees, int32_t corner,
                                          const PeelPixels *pixels, int32_t rowFrom, int32_t rowTo)
{
    const Peel q(cover, reveal, dest, width, height, x0, y0, phasePercent, curlDegrees, corner, *pixels);
    int64_t from, to;
    localRows(corner, y0, height, rowFrom, rowTo, from, to);
    if (q.drawsNothing()) {
        for (int64_t i = from; i < to; ++i)
            copyColumns(q, cover, i, 0, q.width);
        return 1;
    }
    if (from < to)
        wholeQuarter(q, from, to);
    return 1;
}

extern "C" int32_t PeelQuarter(const unsigned char *cover, const unsigned char *reveal,
                               unsigned char *dest, int32_t width, int32_t height, int32_t x0,
                               int32_t y0, float phasePercent, float curlDegrees, int32_t corner,
                               int32_t stride)
{
    const PeelPixels px = dllPixels(stride);
    return PeelQuarterPixels(cover, reveal, dest, width, height, x0, y0, phasePercent, curlDegrees, corner, &px);
}

extern "C" int32_t PeelQuarterWhole(const unsigned char *cover, const unsigned char *reveal,
                                    unsigned char *dest, int32_t width, int32_t height, int32_t x0,
                                    int32_t y0, float phasePercent, float curlDegrees, int32_t corner,
                                    int32_t stride)
{
    const PeelPixels px = dllPixels(stride);
    return PeelQuarterWholePixels(cover, reveal, dest, width, height, x0, y0, phasePercent, curlDegrees, corner,
                                  &px, y0, y0 + height);
}
