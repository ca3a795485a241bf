// The YUV door against the picture-view entry: for every YUV layout, depth,
// range, row order, row padding and starting corner, fourpeelRenderYuv must
// show in each pixel what fourpeelRender shows there for pictures of the
// same size: that source pixel's luma less the shade's offset, and in each
// chroma sample the chroma of the source of its top-left pixel, with
// nothing written outside the samples.
//
// What fourpeelRender shows is read off its own frame: the RGBA pictures
// carry each pixel's index in two colour bytes and the alpha byte (carried
// undarkened from the pixel shown) and 255 in the third colour byte, so that
// the shade is 255 minus that byte and the index the rest, less the shade.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "fourpeel_yuv.h"
#include "test_pictures.h"

using testpic::Rng;

// The door built again in front of the two-lane kernel, of the kernels that
// trust their angle only loosely and, where it is forced, of the AVX2 one
// (see CMakeLists.txt).
#define FOURPEEL_YUV_VARIANT(name)                                                                              \
    extern "C" int32_t name(const FourpeelYuvPicture *, const FourpeelYuvPicture *, const FourpeelYuvPicture *, \
                            int32_t, int32_t, int32_t, int32_t, float, uint32_t);
// All variants share the signature of RenderYuvFn, so check can be given any of them; the one that
// needs AVX2 is declared only where the build defines FOURPEEL_TEST_AVX2.
FOURPEEL_YUV_VARIANT(twoLaneRenderYuv)
FOURPEEL_YUV_VARIANT(wideRenderYuv)
FOURPEEL_YUV_VARIANT(wideTwoLaneRenderYuv)
#if defined(FOURPEEL_TEST_AVX2)
FOURPEEL_YUV_VARIANT(avx2RenderYuv)
#endif

namespace {

using RenderYuvFn = int32_t (*)(const FourpeelYuvPicture *, const FourpeelYuvPicture *, const FourpeelYuvPicture *,
                                int32_t, int32_t, int32_t, int32_t, float, uint32_t);

// With the lowest digit at 40, a shade of up to 40 still leaves the byte at 0 or above, and the
// digit can be recovered by adding the shade back.
constexpr int INDEX_BASE = 40; // digits start here, so a shade never clips them
// Digits run from 40 to 255, which gives 216 values: two colour bytes count 46656 indices, and the
// alpha byte counts how many times that was passed.
constexpr int RADIX = 256 - INDEX_BASE;
// Guard bytes on each side of a plane, so a write shortly before its first row or after its last
// lands in the buffer and is seen by comparison.
constexpr size_t GUARD_BYTES = 48;

// What a shown pixel of fourpeelRender's frame shows.
struct Shown {
    int picture; // 0 the first, 1 the second
    int32_t x, y;
    // What the renderer took off each colour byte of the source pixel, on the 0 to 255 scale.
    int shade;
};

// Numbers the pixels of both pictures in one sequence, the second picture's from n on, renders
// them and decodes each shown pixel. At 150x96, n is 14400, and the second picture's first pixel
// has index 14400 = 66 * 216 + 144, stored as 184, 106, 255. If it is shown as 179, 101, 250 the
// shade is 5, the digits are 144 and 66 again, and the index is at least n: picture 1, pixel 0.
std::vector<Shown> rgbDecisions(int32_t w, int32_t h, float progress, uint32_t flags)
{
    const size_t n = static_cast<size_t>(w) * h;
    std::vector<unsigned char> a(n * 4), b(n * 4), d(n * 4);
    for (size_t k = 0; k < 2 * n; ++k) {
        unsigned char *p = k < n ? &a[k * 4] : &b[(k - n) * 4];
        p[0] = static_cast<unsigned char>(INDEX_BASE + k % RADIX);
        p[1] = static_cast<unsigned char>(INDEX_BASE + k / RADIX % RADIX);
        p[2] = 255;
        // The third digit must stay below 256 to fit in the byte. The largest frame used here,
        // 4401x24, has 211248 indices in both pictures, so it reaches 4.
        p[3] = static_cast<unsigned char>(k / (RADIX * RADIX));
    }
    // The full-range flag concerns only YUV codes and is masked out. EXPECT is used because an
    // ASSERT returns without a value, which does not compile in a function that returns a vector.
    EXPECT_EQ(1, fourpeelRender(a.data(), b.data(), d.data(), w, h, static_cast<ptrdiff_t>(w) * 4,
                                FOURPEEL_ALPHA_LAST, progress, flags & (EFF_DIR_MASK | FOURPEEL_START_MASK)));
    std::vector<Shown> shown(n);
    for (size_t k = 0; k < n; ++k) {
        const unsigned char *p = &d[k * 4];
        const int shade = 255 - p[2];
        // The shade is added back to each colour digit before the base is taken off; alpha is not
        // darkened, so it needs no correction.
        const size_t index = static_cast<size_t>(p[0] + shade - INDEX_BASE) +
                             static_cast<size_t>(p[1] + shade - INDEX_BASE) * RADIX +
                             static_cast<size_t>(p[3]) * RADIX * RADIX;
        // A failure here does not stop the decoding, but the modulo below keeps the position
        // inside the picture, so later reads of the source stay in bounds.
        EXPECT_LT(index, 2 * n);
        const size_t at = index % n;
        shown[k] = {index < n ? 0 : 1, static_cast<int32_t>(at % w), static_cast<int32_t>(at / w), shade};
    }
    return shown;
}

bool packed(int32_t layout) { return layout == FOURPEEL_YUYV422 || layout == FOURPEEL_UYVY422; }
// How far a luma column is shifted right to find its chroma column; only 4:4:4 has one chroma
// sample for each column.
int chromaShiftX(int32_t layout) { return layout == FOURPEEL_YUV444P ? 0 : 1; }
int chromaShiftY(int32_t layout) { return layout == FOURPEEL_YUV420P || layout == FOURPEEL_NV12 ? 1 : 0; }

// Where a sample lies: its plane, its byte in the row and its row.
struct Where {
    int plane;
    int64_t byte, row;
};
enum Component { LUMA, CB, CR };
// The coordinates are in the component's own units: pixels for LUMA, chroma samples for CB and CR.
// In YUYV, luma 3 lies at byte 6, Cb 1 at byte 5 and Cr 1 at byte 7; in UYVY the same samples lie
// at bytes 7, 4 and 6.
Where sampleAt(int32_t layout, int sample, Component c, int32_t x, int32_t y)
{
    const bool yuyv = layout == FOURPEEL_YUYV422;
    if (packed(layout)) {
        // One group of four bytes carries two luma samples and one Cb and Cr pair.
        const int64_t group = static_cast<int64_t>(x) * 4; // x counts chroma samples for CB and CR
        if (c == LUMA)
            return {0, static_cast<int64_t>(x) * 2 + (yuyv ? 0 : 1), y};
        return {0, group + (c == CB ? (yuyv ? 1 : 0) : (yuyv ? 3 : 2)), y};
    }
    if (c == LUMA)
        return {0, static_cast<int64_t>(x) * sample, y};
    // Cb and Cr alternate in one plane. With two-byte samples, chroma column 3 has its Cb at byte
    // 12 and its Cr at byte 14.
    if (layout == FOURPEEL_NV12)
        return {1, static_cast<int64_t>(x) * 2 * sample + (c == CR ? sample : 0), y};
    return {c == CB ? 1 : 2, static_cast<int64_t>(x) * sample, y};
}

// A YUV picture: each plane with guards around it and in each row's padding,
// rows top-down or bottom-up.
struct YuvBuffer {
    // The member sample is the number of bytes in a sample: 2 for depths above 8, otherwise 1.
    int32_t layout, depth, w, h, sample;
    std::vector<unsigned char> buf[3];
    // top is the offset in buf of the picture's top row and step the signed distance to the row
    // below. Being offsets and not pointers, they stay right when a YuvBuffer is copied.
    ptrdiff_t top[3], step[3];
    int64_t rows[3], rowBytes[3];

    YuvBuffer(int32_t layout_, int32_t depth_, int32_t w_, int32_t h_, Rng &rng, unsigned char guard)
        : layout(layout_), depth(depth_), w(w_), h(h_), sample(depth_ > 8 ? 2 : 1)
    {
        for (int k = 0; k < 3; ++k) {
            rows[k] = fourpeelYuvRows(layout, h, k);
            rowBytes[k] = fourpeelYuvRowBytes(layout, depth, w, k);
            // Padding of 0 to 8 bytes. An odd amount puts every other row of two-byte samples on
            // an odd offset, so the renderer also meets unaligned samples.
            const int64_t padding = rng.below(3) == 0 ? 0 : rng.below(9);
            const int64_t stride = rowBytes[k] + padding;
            buf[k].assign(GUARD_BYTES * 2 + static_cast<size_t>(stride * rows[k]), guard);
            const bool bottomUp = rng.below(2) == 1;
            step[k] = bottomUp ? -stride : stride;
            // Bottom-up rows start at the last row in memory. With a stride of 10 and 4 rows, top
            // is 48 + 30 = 78 and step is -10, so row 3 lies at 48, just after the guard.
            top[k] = static_cast<ptrdiff_t>(GUARD_BYTES) + (bottomUp && rows[k] > 0 ? stride * (rows[k] - 1) : 0);
            // Both bytes of a two-byte sample are random, so at depths 9 to 12 values go beyond
            // the depth's highest code; check expects those bits to be carried through as they
            // are. Padding keeps the guard value.
            for (int64_t r = 0; r < rows[k]; ++r)
                for (int64_t x = 0; x < rowBytes[k]; ++x)
                    buf[k][static_cast<size_t>(top[k] + r * step[k] + x)] = static_cast<unsigned char>(rng.next());
        }
    }
    // The pointers lead into this object's own buffers, so a copy needs a picture() of its own,
    // and the object must outlive the result.
    FourpeelYuvPicture picture()
    {
        FourpeelYuvPicture p;
        for (int k = 0; k < 3; ++k) {
            // A plane without rows is passed as null, which also shows that the renderer accepts
            // null for it.
            p.plane[k] = rows[k] > 0 ? buf[k].data() + top[k] : nullptr;
            p.rowStep[k] = step[k];
        }
        return p;
    }
    unsigned get(Component c, int32_t x, int32_t y) const
    {
        const Where at = sampleAt(layout, sample, c, x, y);
        const unsigned char *p = buf[at.plane].data() + top[at.plane] + at.row * step[at.plane] + at.byte;
        // Two-byte samples are read low byte first, whatever the byte order or alignment of the
        // machine.
        return sample == 2 ? static_cast<unsigned>(p[0] | p[1] << 8) : p[0];
    }
    // The bytes that hold samples (a packed row's unused luma byte excluded).
    std::vector<bool> sampleBytes(int k) const
    {
        // The flags cover the whole buffer, guards and padding included, and whatever is left
        // false must survive a render unchanged.
        std::vector<bool> is(buf[k].size(), false);
        auto mark = [&](Component c, int32_t x, int32_t y) {
            const Where at = sampleAt(layout, sample, c, x, y);
            if (at.plane == k)
                for (int b = 0; b < sample; ++b)
                    is[static_cast<size_t>(top[k] + at.row * step[k] + at.byte + b)] = true;
        };
        // Chroma sizes round up: a width of 5 with a shift of 1 gives (5 + 1) >> 1 = 3 samples,
        // the last of them serving one column.
        const int32_t cw = (w + (1 << chromaShiftX(layout)) - 1) >> chromaShiftX(layout);
        const int32_t ch = (h + (1 << chromaShiftY(layout)) - 1) >> chromaShiftY(layout);
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x)
                mark(LUMA, x, y);
        // Chroma is marked apart from luma because a packed row of odd width ends in half a pair:
        // at width 5 in YUYV, bytes 8, 9 and 11 are samples and byte 10 is not.
        for (int32_t y = 0; y < ch; ++y)
            for (int32_t x = 0; x < cw; ++x) {
                mark(CB, x, y);
                mark(CR, x, y);
            }
        return is;
    }
};

struct Case {
    int32_t w, h, layout, depth;
    float progress;
    uint32_t flags;
};

std::string describe(const Case &c)
{
    char text[200];
    // The %a format prints the float exactly, so a failing progress can be put back into a test
    // bit for bit.
    std::snprintf(text, sizeof text, "%dx%d layout %d depth %d progress %a flags 0x%x", c.w, c.h, c.layout, c.depth,
                  static_cast<double>(c.progress), c.flags);
    return text;
}

// Scales a shade from 0..255 to luma codes, where the range spans 219 steps at 8 bits if limited,
// or every code if full. A shade of 40 becomes 34 at limited 8 bits, 137 at limited 10 bits and
// 160 at full 10 bits.
unsigned lumaOffset(int shade, int32_t depth, bool full)
{
    const double scale = full ? std::ldexp(1.0, depth) - 1.0 : 219.0 * std::ldexp(1.0, depth - 8);
    return static_cast<unsigned>(std::lround(shade * scale / 255.0));
}

// Renders one case and compares every sample with what rgbDecisions says is shown. The ASSERTs
// leave only this function, so callers must look at HasFatalFailure before going on.
void check(RenderYuvFn render, const Case &c, Rng &rng)
{
    SCOPED_TRACE(describe(c));
    const int32_t w = c.w, h = c.h;
    YuvBuffer a(c.layout, c.depth, w, h, rng, 0x5A), b(c.layout, c.depth, w, h, rng, 0x5B),
        d(c.layout, c.depth, w, h, rng, 0x5C);
    // Copied before the render: expected values come from these copies, so a render that altered
    // its sources could not alter the expectation with them.
    const YuvBuffer aBefore = a, bBefore = b, dBefore = d;
    const FourpeelYuvPicture pa = a.picture(), pb = b.picture(), pd = d.picture();
    ASSERT_EQ(1, render(&pa, &pb, &pd, w, h, c.layout, c.depth, c.progress, c.flags));
    const std::vector<Shown> shown = rgbDecisions(w, h, c.progress, c.flags);
    const bool full = (c.flags & FOURPEEL_FULL_RANGE) != 0;
    const int sx = chromaShiftX(c.layout), sy = chromaShiftY(c.layout);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            const Shown &s = shown[static_cast<size_t>(y) * w + x];
            const YuvBuffer &src = s.picture == 0 ? aBefore : bBefore;
            // The subtraction stops at 0, since the codes are unsigned: luma 12 with an offset of
            // 20 must give 0 and not wrap round.
            const unsigned v = src.get(LUMA, s.x, s.y), off = lumaOffset(s.shade, c.depth, full);
            ASSERT_EQ(v > off ? v - off : 0, d.get(LUMA, x, y))
                << "luma at row " << y << " column " << x << " (source " << s.picture << " at " << s.x << ","
                << s.y << " shade " << s.shade << ")";
            // Only the top-left pixel of a chroma sample decides its value. In 4:2:0 that means
            // even rows and columns; the other pixels may show a different source and are compared
            // in luma alone.
            if ((x & ((1 << sx) - 1)) || (y & ((1 << sy) - 1)))
                continue;
            // Chroma is expected unshaded. The source pixel may have an odd column: column 7 with
            // a shift of 1 takes chroma sample 3.
            for (Component comp : {CB, CR})
                ASSERT_EQ(src.get(comp, s.x >> sx, s.y >> sy), d.get(comp, x >> sx, y >> sy))
                    << (comp == CB ? "Cb" : "Cr") << " of the pixel at row " << y << " column " << x;
        }
    for (int k = 0; k < 3; ++k) {
        // Whole buffers are compared, so a write to a source's guards or padding counts as a
        // change too.
        EXPECT_TRUE(a.buf[k] == aBefore.buf[k]) << "the first picture's plane " << k << " changed";
        EXPECT_TRUE(b.buf[k] == bBefore.buf[k]) << "the second picture's plane " << k << " changed";
        const std::vector<bool> is = d.sampleBytes(k);
        for (size_t i = 0; i < is.size(); ++i) {
            if (!is[i]) {
                ASSERT_EQ(dBefore.buf[k][i], d.buf[k][i]) << "byte " << i << " of plane " << k << ", not a sample";
            }
        }
    }
}

constexpr int32_t LAYOUTS[] = {FOURPEEL_YUV420P, FOURPEEL_YUV422P, FOURPEEL_YUV444P,
                               FOURPEEL_NV12,    FOURPEEL_YUYV422, FOURPEEL_UYVY422};
// Neither direction bit and both of them set are cases as well, and must match what fourpeelRender
// does with the same bits.
constexpr uint32_t DIRECTIONS[] = {EFF_DIR_FORWARD, EFF_DIR_REVERSE, 0u, EFF_DIR_MASK};

int32_t randomDepth(int32_t layout, Rng &rng)
{
    // Depth 8 is listed twice, so it is drawn for a third of the planar cases; the packed layouts
    // exist at 8 bits only.
    static const int32_t depths[] = {8, 8, 9, 10, 12, 16};
    return packed(layout) ? 8 : depths[rng.below(6)];
}

float randomProgress(Rng &rng)
{
    // The ends and the quarter points, values just inside and outside the range, negative zero,
    // NaN and infinity: the places where choosing a phase could go differently in the two entries.
    static const float special[] = {0.0f, -0.0f, 1.0f, 0.25f, 0.5f, 0.75f, 0.001f, 0.999f, -0.25f, 1.25f,
                                    std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()};
    if (rng.below(4) == 0)
        return special[rng.below(sizeof special / sizeof special[0])];
    // Steps of one hundred-thousandth from 0 to 1, both ends included.
    return static_cast<float>(rng.next() % 100001u) / 100000.0f;
}

// The pictures are filled from the same generator as the cases, so a case can be repeated only by
// running its seed from the start.
void randomCases(RenderYuvFn render, uint64_t seed, int cases)
{
    Rng rng(seed);
    for (int n = 0; n < cases; ++n) {
        Case c;
        // A quarter of the cases are 1 to 5 pixels on a side, where quarters can have no width or
        // height and chroma samples are cut by the edge.
        const bool tiny = rng.below(4) == 0;
        c.w = tiny ? 1 + rng.below(5) : 1 + rng.below(120);
        c.h = tiny ? 1 + rng.below(5) : 1 + rng.below(90);
        c.layout = LAYOUTS[rng.below(6)];
        c.depth = randomDepth(c.layout, rng);
        c.progress = randomProgress(rng);
        // The two low bits choose the starting corner.
        c.flags = DIRECTIONS[rng.below(4)] | static_cast<uint32_t>(rng.below(4)) |
                  (rng.below(2) ? FOURPEEL_FULL_RANGE : 0u);
        check(render, c, rng);
        if (::testing::Test::HasFatalFailure())
            return;
    }
}

TEST(Yuv, EveryLayoutDepthRangeAndCornerShowsWhatTheRgbFrameShows)
{
    randomCases(fourpeelRenderYuv, 11, 1500);
}

TEST(Yuv, TheSameThroughTheNarrowerKernelsAndLooseAngleBounds)
{
    randomCases(twoLaneRenderYuv, 12, 300);
    randomCases(wideRenderYuv, 13, 300);
    randomCases(wideTwoLaneRenderYuv, 14, 300);
#if defined(FOURPEEL_TEST_AVX2)
    // Without this test the AVX2 build would stop with an illegal instruction on a processor that
    // lacks it.
    if (__builtin_cpu_supports("avx2"))
        randomCases(avx2RenderYuv, 18, 300);
#endif
}

// Every phase of larger frames of odd and even sizes, each layout and
// corner, both ranges; and a frame whose quarter is wider than the
// renderer's column table.
TEST(Yuv, FullTransitionsInEachLayoutAndCorner)
{
    Rng rng(15);
    for (int32_t layout : LAYOUTS)
        for (uint32_t start = 0; start < 4; ++start)
            for (int k = 0; k <= 20; ++k) {
                // The remainders of k vary the case. For k = 9 the frame is 151 by 96, at depth 10
                // unless packed, progress 0.45, reversed, and full range since 9 % 4 is 1.
                const Case c{k & 1 ? 151 : 150, k & 2 ? 97 : 96, layout, packed(layout) ? 8 : (k % 3 ? 8 : 10),
                             static_cast<float>(k) / 20.0f,
                             (k % 3 == 0 ? EFF_DIR_REVERSE : EFF_DIR_FORWARD) | start |
                                 (k % 4 == 1 ? FOURPEEL_FULL_RANGE : 0u)};
                check(fourpeelRenderYuv, c, rng);
                if (HasFatalFailure())
                    return;
            }
    for (int32_t layout : {FOURPEEL_YUV420P, FOURPEEL_YUYV422})
        for (float progress : {0.1f, 0.4f, 0.6f, 0.85f}) {
            // One progress value falls in each quarter of the transition, so each quarter of the
            // wide frame is in motion once.
            check(fourpeelRenderYuv, Case{4401, 24, layout, 8, progress, EFF_DIR_FORWARD}, rng);
            if (HasFatalFailure())
                return;
        }
}

// The claim of the header: decoded to RGB (any matrix) with each channel
// clamped at 0, a shaded pixel is the RGB shade of the decoded pixel, up to
// rounding, wherever luma stays above the offset.
TEST(Yuv, TheLumaOffsetIsTheRgbShadeDecoded)
{
    // The weights of red and blue in luma; green has what is left of 1. The two pairs used below
    // are those of BT.601 and BT.709.
    struct Matrix {
        double kr, kb;
    };
    Rng rng(16);
    for (Matrix m : {Matrix{0.299, 0.114}, Matrix{0.2126, 0.0722}})
        for (bool full : {false, true})
            for (int32_t depth : {8, 10}) {
                const double maxCode = std::ldexp(1.0, depth) - 1.0, unit = std::ldexp(1.0, depth - 8);
                // At 10 bits unit is 4, so limited luma starts at 64 and spans 876 codes, while
                // chroma is centred on 512 in both ranges.
                const double lumaScale = full ? maxCode : 219.0 * unit, lumaBlack = full ? 0.0 : 16.0 * unit;
                const double chromaScale = full ? maxCode : 224.0 * unit, chromaZero = 128.0 * unit;
                const double kg = 1.0 - m.kr - m.kb;
                // Decodes to the 0..255 scale without clamping. Green is solved from the luma sum
                // after red and blue. Luma enters each channel with weight 1, so lowering it alone
                // lowers all three by the same amount, which is what the test relies on.
                auto decode = [&](double y, double cb, double cr, double rgb[3]) {
                    const double l = (y - lumaBlack) / lumaScale * 255.0;
                    const double pb = (cb - chromaZero) / chromaScale * 255.0;
                    const double pr = (cr - chromaZero) / chromaScale * 255.0;
                    rgb[0] = l + 2.0 * (1.0 - m.kr) * pr;
                    rgb[2] = l + 2.0 * (1.0 - m.kb) * pb;
                    rgb[1] = (l - m.kr * rgb[0] - m.kb * rgb[2]) / kg;
                };
                for (int n = 0; n < 20000; ++n) {
                    const double r = rng.below(256), g = rng.below(256), b = rng.below(256);
                    const int shade = rng.below(41);
                    const double l = m.kr * r + kg * g + m.kb * b;
                    // Codes are rounded to whole numbers, as in a stored picture; both decodes
                    // below start from the same codes, so this rounding cancels out of the
                    // comparison.
                    const double y = std::round(lumaBlack + l / 255.0 * lumaScale);
                    const double cb = std::round(chromaZero + (b - l) / (2.0 * (1.0 - m.kb)) / 255.0 * chromaScale);
                    const double cr = std::round(chromaZero + (r - l) / (2.0 * (1.0 - m.kr)) / 255.0 * chromaScale);
                    const double off = lumaOffset(shade, depth, full);
                    if (y < off)
                        continue; // luma stops at 0 there, as the header says
                    double before[3], after[3];
                    decode(y, cb, cr, before);
                    decode(y - off, cb, cr, after);
                    // The RGB pixel rounded, and the offset rounded to a code.
                    const double tolerance = 0.5 + 0.5 * 255.0 / lumaScale + 1e-9;
                    // The allowed difference is about 1.08 at limited 8 bits, where half a luma
                    // code is worth 0.58 on the RGB scale, and about 0.62 at full 10 bits.
                    for (int ch = 0; ch < 3; ++ch) {
                        // The decoded pixel is rounded before the shade comes off, as an 8-bit RGB
                        // picture would hold it, and both sides are clamped at 0.
                        const double want = std::max(std::round(before[ch]) - shade, 0.0);
                        const double got = std::max(after[ch], 0.0);
                        ASSERT_NEAR(want, got, tolerance) << "rgb " << r << " " << g << " " << b << " shade " << shade
                                                    << " depth " << depth << (full ? " full" : " limited");
                    }
                }
            }
}

// Any split of the rows into slices, drawn in any order, gives the whole
// frame's bytes; a slice drawn alone writes its rows (luma rows, and the
// chroma rows that go with them) and nothing else.
TEST(Yuv, SlicesInAnyOrderDrawTheWholeFrame)
{
    Rng rng(17);
    for (int n = 0; n < 400; ++n) {
        const int32_t w = 1 + rng.below(90), h = 1 + rng.below(70), layout = LAYOUTS[rng.below(6)];
        const int32_t depth = randomDepth(layout, rng);
        const float progress = randomProgress(rng);
        const uint32_t flags = DIRECTIONS[rng.below(4)] | static_cast<uint32_t>(rng.below(4)) |
                               (rng.below(2) ? FOURPEEL_FULL_RANGE : 0u);
        SCOPED_TRACE(describe(Case{w, h, layout, depth, progress, flags}));
        YuvBuffer a(layout, depth, w, h, rng, 0x5A), b(layout, depth, w, h, rng, 0x5B),
            whole(layout, depth, w, h, rng, 0x5C);
        // The copies are made before anything is drawn, so all the destinations start with the
        // same bytes and can be compared whole, guards and padding included.
        YuvBuffer sliced = whole, alone = whole;
        const YuvBuffer initial = whole;
        const FourpeelYuvPicture pa = a.picture(), pb = b.picture(), pw = whole.picture(), ps = sliced.picture();
        ASSERT_EQ(1, fourpeelRenderYuv(&pa, &pb, &pw, w, h, layout, depth, progress, flags));
        // Cut points, then the slices in a shuffled order.
        const testpic::Slices slices = testpic::randomSlices(rng, h);
        // Slice k covers the rows from cuts[k] up to but not including cuts[k + 1].
        const std::vector<int32_t> &cuts = slices.cuts;
        for (size_t k : slices.order)
            ASSERT_EQ(1, fourpeelRenderYuvRows(&pa, &pb, &ps, w, h, layout, depth, progress, flags, cuts[k],
                                               cuts[k + 1]));
        for (int k = 0; k < 3; ++k)
            ASSERT_TRUE(sliced.buf[k] == whole.buf[k]) << "plane " << k;
        const size_t j = slices.order[0];
        const FourpeelYuvPicture pl = alone.picture();
        ASSERT_EQ(1, fourpeelRenderYuvRows(&pa, &pb, &pl, w, h, layout, depth, progress, flags, cuts[j], cuts[j + 1]));
        // Built from the untouched destination plus only the rows this slice owns, so a write to
        // another slice's rows shows as a difference.
        YuvBuffer expected = initial;
        for (int k = 0; k < 3; ++k)
            for (int64_t r = 0; r < expected.rows[k]; ++r) {
                // A chroma row goes with the slice that holds its first luma row. In 4:2:0 chroma
                // row 3 belongs to luma row 6, so a slice that starts at row 7 must leave it
                // alone.
                const int64_t shownRow = k > 0 ? r << chromaShiftY(layout) : r;
                if (shownRow < cuts[j] || shownRow >= cuts[j + 1])
                    continue;
                const size_t at = static_cast<size_t>(expected.top[k] + r * expected.step[k]);
                std::memcpy(expected.buf[k].data() + at, whole.buf[k].data() + at,
                            static_cast<size_t>(expected.rowBytes[k]));
            }
        for (int k = 0; k < 3; ++k)
            ASSERT_TRUE(alone.buf[k] == expected.buf[k])
                << "plane " << k << " after rows " << cuts[j] << " to " << cuts[j + 1] << " alone";
    }
}

TEST(Yuv, ArgumentsThatDescribeNoPicturesDrawNothing)
{
    unsigned char a[3][64], b[3][64], d[3][64];
    std::memset(a, 1, sizeof a);
    std::memset(b, 2, sizeof b);
    // These steps fit an 8x4 picture in 4:2:0 at depth 8 exactly, so most entries below depart
    // from a valid call in one respect. Others keep the steps and change layout, depth or width
    // until the rows overlap.
    const FourpeelYuvPicture pa = {{a[0], a[1], a[2]}, {8, 4, 4}}, pb = {{b[0], b[1], b[2]}, {8, 4, 4}};
    const FourpeelYuvPicture pd = {{d[0], d[1], d[2]}, {8, 4, 4}};
    struct Bad {
        const char *what;
        FourpeelYuvPicture first, second, dest;
        int32_t w, h, layout, depth;
        uint32_t flags;
    };
    // Takes the picture by value and returns the altered copy, so the shared pa, pb and pd stay
    // valid for the other entries.
    auto with = [](FourpeelYuvPicture p, int plane, unsigned char *data, ptrdiff_t step) {
        p.plane[plane] = data;
        p.rowStep[plane] = step;
        return p;
    };
    const Bad bad[] = {
        {"unknown layout", pa, pb, pd, 8, 4, 0, 8, EFF_DIR_FORWARD},
        {"layout 7", pa, pb, pd, 8, 4, 7, 8, EFF_DIR_FORWARD},
        {"depth 7", pa, pb, pd, 8, 4, FOURPEEL_YUV420P, 7, EFF_DIR_FORWARD},
        {"depth 17", pa, pb, pd, 4, 4, FOURPEEL_YUV420P, 17, EFF_DIR_FORWARD},
        {"packed at depth 10", pa, pb, pd, 2, 4, FOURPEEL_YUYV422, 10, EFF_DIR_FORWARD},
        {"unknown flag", pa, pb, pd, 8, 4, FOURPEEL_YUV420P, 8, EFF_DIR_FORWARD | 0x10u},
        {"negative width", pa, pb, pd, -1, 4, FOURPEEL_YUV420P, 8, EFF_DIR_FORWARD},
        {"negative height", pa, pb, pd, 8, -1, FOURPEEL_YUV420P, 8, EFF_DIR_FORWARD},
        {"null luma", with(pa, 0, nullptr, 8), pb, pd, 8, 4, FOURPEEL_YUV420P, 8, EFF_DIR_FORWARD},
        {"null Cr", pa, with(pb, 2, nullptr, 4), pd, 8, 4, FOURPEEL_YUV420P, 8, EFF_DIR_FORWARD},
        {"null NV12 chroma", pa, pb, with(pd, 1, nullptr, 8), 8, 4, FOURPEEL_NV12, 8, EFF_DIR_FORWARD},
        {"overlapping luma rows", with(pa, 0, a[0], 7), pb, pd, 8, 4, FOURPEEL_YUV420P, 8, EFF_DIR_FORWARD},
        {"overlapping chroma rows upwards", pa, pb, with(pd, 1, d[1] + 32, -3), 8, 4, FOURPEEL_YUV420P, 8,
         EFF_DIR_FORWARD},
        {"overlapping 16-bit rows", pa, pb, pd, 8, 4, FOURPEEL_YUV420P, 16, EFF_DIR_FORWARD},
        {"overlapping NV12 chroma rows", pa, pb, pd, 8, 4, FOURPEEL_NV12, 8, EFF_DIR_FORWARD},
        {"overlapping packed rows", pa, pb, pd, 5, 4, FOURPEEL_YUYV422, 8, EFF_DIR_FORWARD},
        {"row step beyond 31 bits", with(pa, 0, a[0], static_cast<ptrdiff_t>(INT32_MAX) + (sizeof(ptrdiff_t) > 4)),
         pb, pd, 8, 4, FOURPEEL_YUV420P, 8, EFF_DIR_FORWARD},
        {"rendering in place", pa, pb, pa, 8, 4, FOURPEEL_YUV420P, 8, EFF_DIR_FORWARD},
        {"a destination plane inside a source plane", pa, pb, with(pd, 2, b[1], 4), 8, 4, FOURPEEL_YUV420P, 8,
         EFF_DIR_FORWARD},
        {"a destination chroma plane over a source's luma", pa, pb, with(pd, 1, a[0] + 30, 4), 8, 4,
         FOURPEEL_YUV420P, 8, EFF_DIR_FORWARD},
    };
    for (const Bad &c : bad) {
        // A 32-bit ptrdiff_t cannot hold a step past INT32_MAX; the entry then adds 0 and would no
        // longer describe the case.
        if (std::string(c.what) == "row step beyond 31 bits" && sizeof(ptrdiff_t) == 4)
            continue;
        // 0x77 differs from the 1 and 2 that fill the sources, so a copied sample would be
        // noticed.
        std::memset(d, 0x77, sizeof d);
        const unsigned char aBefore = a[0][0];
        EXPECT_EQ(0, fourpeelRenderYuv(&c.first, &c.second, &c.dest, c.w, c.h, c.layout, c.depth, 0.3f, c.flags))
            << c.what;
        for (const auto &plane : d)
            for (unsigned char byte : plane)
                ASSERT_EQ(0x77, byte) << c.what;
        // Some entries point the destination into the first picture, where a write would not show
        // in d.
        ASSERT_EQ(aBefore, a[0][0]) << c.what;
    }
    // A slice outside the picture, or backwards; an empty one draws nothing.
    for (auto [y0, y1, want] : {std::tuple{-1, 2, 0}, std::tuple{3, 2, 0}, std::tuple{0, 5, 0}, std::tuple{2, 2, 1}}) {
        std::memset(d, 0x77, sizeof d);
        EXPECT_EQ(want, fourpeelRenderYuvRows(&pa, &pb, &pd, 8, 4, FOURPEEL_YUV420P, 8, 0.3f, EFF_DIR_FORWARD, y0, y1))
            << "rows " << y0 << " to " << y1;
        for (const auto &plane : d)
            for (unsigned char byte : plane)
                ASSERT_EQ(0x77, byte) << "rows " << y0 << " to " << y1;
    }
    // Empty pictures are pictures: nothing to draw, and null pointers do not matter.
    EXPECT_EQ(1, fourpeelRenderYuv(nullptr, nullptr, nullptr, 0, 5, FOURPEEL_YUV420P, 8, 0.3f, EFF_DIR_FORWARD));
    EXPECT_EQ(1, fourpeelRenderYuv(nullptr, nullptr, nullptr, 5, 0, FOURPEEL_UYVY422, 8, 0.3f, 0));
    // Planes a layout does not use are not looked at, and one row needs no row step.
    const FourpeelYuvPicture qa = {{a[0], nullptr, nullptr}, {0, 0, 0}}, qd = {{d[0], nullptr, nullptr}, {0, 0, 0}};
    // Cleared so that the comparison below can succeed only if the row was really drawn: a[0]
    // still holds ones.
    std::memset(d, 0, sizeof d);
    EXPECT_EQ(1, fourpeelRenderYuv(&qa, &pb, &qd, 6, 1, FOURPEEL_YUYV422, 8, 0.0f, EFF_DIR_FORWARD));
    // Six packed pixels take 12 bytes, and at progress 0 they are the first picture's, unchanged.
    EXPECT_EQ(0, std::memcmp(a[0], d[0], 12));
}

} // namespace
