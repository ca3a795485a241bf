// peel.h - the quarter renderer behind kuDLLApplyEffect.
//
// The transition driver (transition.cpp) fills the region, each pixel once,
// from the reveal picture in the quarters already peeled and from the cover
// picture elsewhere, and hands the one quarter in motion to the quarter
// renderer (quarter.cpp), which copies the area the fold has uncovered and
// draws the roll: to PeelQuarterWhole, which also fills the rest of the
// quarter with the cover, or, when the destination is one of the pictures,
// to PeelQuarter after copying the cover there itself. Neither allocates,
// starts threads or keeps state, so frames may be rendered concurrently into
// different destinations.
#ifndef FOURPEEL_PEEL_H
#define FOURPEEL_PEEL_H

#include <stddef.h>
#include <stdint.h>

#include "fourpeel.h"

extern "C" {

// How the pixels of the three pictures of a call lie in memory: rowStep
// bytes from a row to the next and colStep from a column to the next (both
// signed: rows bottom-up or top-down, columns mirrored or not), bytes per
// pixel (3, or 4 with an alpha byte) and the first of the three colour bytes
// (1 when alpha comes first). The pictures of the DLL's record are
// dllPixels(stride).
typedef struct PeelPixels {
    ptrdiff_t rowStep;
    int32_t colStep;
    int32_t bytes;
    int32_t colourByte;
} PeelPixels;

static inline PeelPixels dllPixels(int32_t stride)
{
    PeelPixels px = {stride, 3, 3, 0};
    return px;
}

// Draws the quarter at column x0, row y0 (counted from the region origins
// cover, reveal and dest) of size width x height. corner 1..4 says which
// local axes are mirrored. Returns 1.
int32_t PeelQuarter(const unsigned char *cover, const unsigned char *reveal, unsigned char *dest,
                    int32_t width, int32_t height, int32_t x0, int32_t y0, float phasePercent,
                    float curlDegrees, int32_t corner, int32_t stride);

// PeelQuarter for a quarter that does not yet show the cover: every pixel of
// the quarter is written, from the cover wherever PeelQuarter would leave
// what the driver copied, so the driver need not copy the quarter first.
// The quarter is drawn row by row, which gives PeelQuarter's bytes only when
// the destination shares no byte with cover or reveal. Returns 1.
int32_t PeelQuarterWhole(const unsigned char *cover, const unsigned char *reveal, unsigned char *dest,
                         int32_t width, int32_t height, int32_t x0, int32_t y0, float phasePercent,
                         float curlDegrees, int32_t corner, int32_t stride);

// PeelQuarter and PeelQuarterWhole for pictures of any PeelPixels layout;
// the colour bytes are those the 3-byte forms give for the same pixels, and
// an alpha byte is copied from the pixel shown. PeelQuarterWholePixels
// draws only the quarter's rows that lie in rows rowFrom .. rowTo - 1
// (counted as y0 is): each row of a quarter on separate pictures is written
// from the sources alone, so the rows of one quarter may be drawn in any
// order, by different calls or threads, and give the quarter's bytes.
int32_t PeelQuarterPixels(const unsigned char *cover, const unsigned char *reveal, unsigned char *dest,
                          int32_t width, int32_t height, int32_t x0, int32_t y0, float phasePercent,
                          float curlDegrees, int32_t corner, const PeelPixels *pixels);
int32_t PeelQuarterWholePixels(const unsigned char *cover, const unsigned char *reveal, unsigned char *dest,
                               int32_t width, int32_t height, int32_t x0, int32_t y0, float phasePercent,
                               float curlDegrees, int32_t corner, const PeelPixels *pixels, int32_t rowFrom,
                               int32_t rowTo);

} // extern "C"

namespace fourpeel {

// Angles derive from pi taken as 3.14159: the look of the roll depends on it.
// Each constant is the decimal value rounded once to double; 3.14159 / 180
// evaluated in double would be one unit in the last place lower.
inline constexpr double PEEL_PI = 3.14159;
inline constexpr double FOLD_ANGLE = 0.8726638888888889; // 50 degrees
inline constexpr double DEG_TO_RAD = 0.01745327777777778;
inline constexpr double QUARTER_TURN = 1.570795;
inline constexpr double QUARTER_TURN_LESS_ONE = QUARTER_TURN - 1.0;
inline constexpr int32_t SHADE_SCALE = 40;
inline constexpr double EDGE_BAND_LIMIT = -1.008;

// Conversion of a double to a 32-bit integer by truncation toward zero, as
// the x86 instruction does it: NaN and values outside the range give
// INT32_MIN instead of undefined behaviour.
inline int32_t truncToInt32(double v)
{
    if (!(v > -2147483649.0 && v < 2147483648.0))
        return INT32_MIN;
    return static_cast<int32_t>(v);
}

// The set-up quantities of one PeelQuarter call, exposed for tests and tools.
struct QuarterSetup {
    double foldCos, foldSin, foldTan;
    double spanPercent;
    int32_t frameRows;
    int32_t frameCol;
    int64_t frameCols; // width - frameCol, kept wide so that it never overflows
    double curlRadius;
    double axisOffset;
};

QuarterSetup quarterSetup(int32_t width, int32_t height, float phasePercent, float curlDegrees);

// Internals of PeelQuarter, exposed for the benchmark and the tests; no host
// calls them.
//
// The curl pass does not use the library's arccosine value directly for most
// band pixels: it takes acosApprox(x), trusted to lie within
// ACOS_APPROX_BOUND of the library's value, and decides a rule only where
// the values that rule compares or truncates are further from the boundary
// than that bound can move them (the margins in quarter.cpp). Otherwise the
// pixel is decided again with std::acos. The approximation's error is below
// 1.1e-9 (Chebyshev bound plus rounding), nine times inside the bound; a
// library arccosine is within a few units in the last place (1e-15) of the
// true value.
inline constexpr double ACOS_APPROX_BOUND = 1e-8;
double acosApprox(double x);

// The kernel the curl pass decides band pixels in, chosen at run time on x86
// (32-bit and 64-bit): eight AVX-512 lanes where the processor has
// AVX-512F, DQ and VL and the system saves their registers; else four AVX2
// lanes where the processor has AVX2 and the system saves the YMM
// registers; otherwise two lanes, with SSE4.2 where the processor has it,
// else SSE2 (on other processors WebAssembly SIMD where the build enables
// it, else per-lane code: CurlKernel::Portable). All give the same bytes.
enum class CurlKernel { Portable, Sse2, Sse42, Avx2, Avx512 };
CurlKernel curlKernel();
// The lanes of that kernel: 8, 4 or 2.
int curlLanes();

// The two passes of PeelQuarter on their own, with its parameters and its
// early return. They return the number of pixels the uncovering pass copies,
// and the number of pixels of the roll's band (-2r <= foldDistance <= 0) that
// the curl pass decides.
int64_t peelUncoverPass(const unsigned char *cover, const unsigned char *reveal, unsigned char *dest,
                        int32_t width, int32_t height, int32_t x0, int32_t y0, float phasePercent,
                        float curlDegrees, int32_t corner, int32_t stride);
int64_t peelCurlPass(const unsigned char *cover, const unsigned char *reveal, unsigned char *dest,
                     int32_t width, int32_t height, int32_t x0, int32_t y0, float phasePercent,
                     float curlDegrees, int32_t corner, int32_t stride);

// The quarter drawn into a destination that is not a picture of PeelPixels
// pixels (the YUV door's planes): every write of PeelQuarterWholePixels is
// handed to the sink instead, as positions in a picture of the layout px
// (region index row * px.rowStep + column * px.colStep; px.bytes and
// px.colourByte are not used), and no picture is read or written here.
// A position is not an address: the sink maps it to its own planes.
struct PeelSink {
    void *context;
    // Pixels index .. index + count - 1 (px.colStep apart) show their own
    // positions in the cover (reveal false) or the reveal.
    void (*run)(void *context, bool reveal, ptrdiff_t index, int64_t count);
    // n pixels of the roll's band: pixel k, at base + own + k * ownStep,
    // shows the cover (sources[k] 0) or the reveal (1) at base + offsets[k],
    // less shades[k], or keeps what a run put there (2).
    void (*band)(void *context, ptrdiff_t base, ptrdiff_t own, ptrdiff_t ownStep, const unsigned char *sources,
                 const int32_t *offsets, const int32_t *shades, int n);
};

// PeelQuarterWholePixels into a sink, rows rowFrom .. rowTo - 1 as there.
// The positions must fit 31 bits: (height + y0) * |px.rowStep| + (width +
// x0) * |px.colStep| <= INT32_MAX.
void peelQuarterSink(int32_t width, int32_t height, int32_t x0, int32_t y0, float phasePercent,
                     float curlDegrees, int32_t corner, const PeelPixels &px, const PeelSink &sink, int32_t rowFrom,
                     int32_t rowTo);

} // namespace fourpeel

#endif
