// The picture-view entry against the record's: for pictures of every layout,
// row order, row padding and starting corner, fourpeelRender must give the
// colour bytes kuDLLApplyEffect gives for the same pictures handed over as
// a bottom-up bitmap (mirrored before and after for another corner), the
// alpha byte of the pixel shown, and nothing written outside the pixels.
//
// Which pixel is shown is read off the record's frame itself: in a second
// render the pictures carry each pixel's index in two colour bytes and 255
// in the third, so that the shade (the same in every colour byte, at most
// 40) is 255 minus the third byte, and the index the first two less it.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fourpeel_view.h"
#include "test_pictures.h"

using testpic::Rng;

// The driver built again in front of the two-lane kernel and of the kernels
// that trust their angle only loosely (see CMakeLists.txt).
#define FOURPEEL_VIEW_VARIANT(name)                                                                           \
    extern "C" int32_t name(const unsigned char *, const unsigned char *, unsigned char *, int32_t, int32_t, \
                            ptrdiff_t, int32_t, float, uint32_t);
FOURPEEL_VIEW_VARIANT(twoLaneRender)
FOURPEEL_VIEW_VARIANT(wideRender)
FOURPEEL_VIEW_VARIANT(wideTwoLaneRender)
#define FOURPEEL_ROWS_VARIANT(name)                                                                           \
    extern "C" int32_t name(const unsigned char *, const unsigned char *, unsigned char *, int32_t, int32_t, \
                            ptrdiff_t, int32_t, float, uint32_t, int32_t, int32_t);
FOURPEEL_ROWS_VARIANT(twoLaneRenderRows)
FOURPEEL_ROWS_VARIANT(wideRenderRows)
FOURPEEL_ROWS_VARIANT(wideTwoLaneRenderRows)
#if defined(FOURPEEL_TEST_AVX2)
FOURPEEL_VIEW_VARIANT(avx2Render)
FOURPEEL_ROWS_VARIANT(avx2RenderRows)
#endif

namespace {

using RenderFn = int32_t (*)(const unsigned char *, const unsigned char *, unsigned char *, int32_t, int32_t,
                             ptrdiff_t, int32_t, float, uint32_t);
using RowsFn = int32_t (*)(const unsigned char *, const unsigned char *, unsigned char *, int32_t, int32_t,
                           ptrdiff_t, int32_t, float, uint32_t, int32_t, int32_t);

constexpr unsigned char GUARD = 0x5A;
constexpr size_t GUARD_BYTES = 64;
constexpr int INDEX_BASE = 40; // index digits start here, so a shade never clips them
constexpr int INDEX_RADIX = 256 - INDEX_BASE;

// A shown picture: top-down, 4 channels (the colour bytes in the record's
// order, then alpha).
struct Shown {
    int32_t w, h;
    std::vector<unsigned char> px;
    Shown(int32_t w_, int32_t h_) : w(w_), h(h_), px(static_cast<size_t>(w_) * h_ * 4) {}
    unsigned char *at(int32_t y, int32_t x) { return px.data() + (static_cast<size_t>(y) * w + x) * 4; }
    const unsigned char *at(int32_t y, int32_t x) const { return px.data() + (static_cast<size_t>(y) * w + x) * 4; }
    Shown mirrored(uint32_t start) const
    {
        Shown m(w, h);
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) {
                const int32_t sy = start & FOURPEEL_START_BOTTOM_LEFT ? h - 1 - y : y;
                const int32_t sx = start & FOURPEEL_START_TOP_RIGHT ? w - 1 - x : x;
                std::memcpy(m.at(y, x), at(sy, sx), 4);
            }
        return m;
    }
};

// The frame the record's entry gives: pictures turned bottom-up, one call,
// turned back. Alpha is left as it is; only colour bytes are compared.
Shown recordFrame(const Shown &a, const Shown &b, float progress, uint32_t flags, int inPlace)
{
    const int32_t w = a.w, h = a.h, stride = fourpeelStride(w);
    std::vector<unsigned char> pa(static_cast<size_t>(stride) * h), pb(pa.size()), pd(pa.size());
    auto put = [&](std::vector<unsigned char> &p, const Shown &s) {
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x)
                std::memcpy(&p[static_cast<size_t>(h - 1 - y) * stride + x * 3], s.at(y, x), 3);
    };
    put(pa, a);
    put(pb, b);
    PictureHeader header{0, w};
    EffFrame f{};
    f.header = &header;
    f.firstPixels = pa.data();
    f.secondPixels = pb.data();
    f.destPixels = inPlace == 1 ? pa.data() : inPlace == 2 ? pb.data() : pd.data();
    f.flags = flags & EFF_DIR_MASK;
    f.progress = progress;
    f.regionWidth = w;
    f.regionHeight = h;
    kuDLLApplyEffect(1, &f);
    Shown out(w, h);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            std::memcpy(out.at(y, x), &f.destPixels[static_cast<size_t>(h - 1 - y) * stride + x * 3], 3);
    return out;
}

// The expected frame for a starting corner: the mirror of the frame of the
// mirrored pictures.
Shown expectedFrame(const Shown &a, const Shown &b, float progress, uint32_t flags, int inPlace)
{
    const uint32_t start = flags & FOURPEEL_START_MASK;
    return recordFrame(a.mirrored(start), b.mirrored(start), progress, flags, inPlace).mirrored(start);
}

// A view's buffer: guards around it and in each row's padding; rowStep may
// be negative (the first shown row last in memory).
struct ViewBuffer {
    int32_t w, h, bytes, colour;
    ptrdiff_t step;
    std::vector<unsigned char> buf;
    ptrdiff_t top; // offset of the top-left pixel in buf

    ViewBuffer(int32_t w_, int32_t h_, int32_t layout, int32_t padding, bool bottomUp, unsigned char guard)
        : w(w_), h(h_), bytes(fourpeelPixelBytes(layout)), colour(layout == FOURPEEL_ALPHA_FIRST ? 1 : 0)
    {
        const ptrdiff_t rowBytes = static_cast<ptrdiff_t>(w) * bytes + padding;
        buf.assign(GUARD_BYTES * 2 + static_cast<size_t>(rowBytes) * h, guard);
        step = bottomUp ? -rowBytes : rowBytes;
        top = static_cast<ptrdiff_t>(GUARD_BYTES) + (bottomUp ? rowBytes * (h - 1) : 0);
    }
    unsigned char *pixel(int32_t y, int32_t x) { return buf.data() + top + y * step + x * bytes; }
    unsigned char *data() { return buf.data() + top; }
    void put(const Shown &s)
    {
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) {
                unsigned char *p = pixel(y, x);
                std::memcpy(p + colour, s.at(y, x), 3);
                if (bytes == 4)
                    p[colour == 1 ? 0 : 3] = s.at(y, x)[3];
            }
    }
    Shown get()
    {
        Shown s(w, h);
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) {
                const unsigned char *p = pixel(y, x);
                std::memcpy(s.at(y, x), p + colour, 3);
                s.at(y, x)[3] = bytes == 4 ? p[colour == 1 ? 0 : 3] : 0;
            }
        return s;
    }
    // Everything but the pixels still holds the guard value.
    bool guardsIntact(unsigned char guard)
    {
        std::vector<bool> pixelByte(buf.size(), false);
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x)
                for (int32_t b = 0; b < bytes; ++b)
                    pixelByte[static_cast<size_t>(pixel(y, x) - buf.data()) + b] = true;
        for (size_t k = 0; k < buf.size(); ++k)
            if (!pixelByte[k] && buf[k] != guard)
                return false;
        return true;
    }
};

struct Case {
    int32_t w, h, layout, padding;
    bool bottomUp;
    float progress;
    uint32_t flags;
    int inPlace; // 0: a destination of its own; 1: the first picture; 2: the second
};

std::string describe(const Case &c)
{
    char text[200];
    std::snprintf(text, sizeof text, "%dx%d layout %d padding %d %s progress %a flags 0x%x in place %d", c.w, c.h,
                  c.layout, c.padding, c.bottomUp ? "bottom-up" : "top-down", static_cast<double>(c.progress),
                  c.flags, c.inPlace);
    return text;
}

// Index-carrying pictures: pixel k (of both pictures together) holds its
// index in bytes 0 and 1 and 255 in byte 2.
void putIndex(Shown &s, int32_t base)
{
    for (int32_t y = 0; y < s.h; ++y)
        for (int32_t x = 0; x < s.w; ++x) {
            const int32_t k = base + y * s.w + x;
            s.at(y, x)[0] = static_cast<unsigned char>(INDEX_BASE + k % INDEX_RADIX);
            s.at(y, x)[1] = static_cast<unsigned char>(INDEX_BASE + k / INDEX_RADIX);
            s.at(y, x)[2] = 255;
        }
}

void fillRandom(Shown &s, Rng &rng)
{
    for (auto &b : s.px)
        b = static_cast<unsigned char>(rng.next());
}

// Renders one case through `render` and checks colour, alpha and guards.
void check(RenderFn render, const Case &c, Rng &rng)
{
    SCOPED_TRACE(describe(c));
    const int32_t w = c.w, h = c.h;
    ASSERT_LE(2 * w * h, INDEX_RADIX * INDEX_RADIX);
    for (int pass = 0; pass < 2; ++pass) {
        // Pass 0: random colours; pass 1: colours that name their pixel.
        Shown a(w, h), b(w, h);
        fillRandom(a, rng);
        fillRandom(b, rng);
        if (pass == 1) {
            putIndex(a, 0);
            putIndex(b, w * h);
        }
        ViewBuffer va(w, h, c.layout, c.padding, c.bottomUp, GUARD), vb(w, h, c.layout, c.padding, c.bottomUp, GUARD + 1),
            vd(w, h, c.layout, c.padding, c.bottomUp, GUARD + 2);
        va.put(a);
        vb.put(b);
        Shown garbage(w, h);
        fillRandom(garbage, rng);
        vd.put(garbage);
        ViewBuffer &dest = c.inPlace == 1 ? va : c.inPlace == 2 ? vb : vd;
        const std::vector<unsigned char> firstBefore = va.buf, secondBefore = vb.buf;
        ASSERT_EQ(1, render(va.data(), vb.data(), dest.data(), w, h, va.step, c.layout, c.progress, c.flags));
        const Shown got = dest.get(), want = expectedFrame(a, b, c.progress, c.flags, c.inPlace);
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) {
                ASSERT_EQ(0, std::memcmp(got.at(y, x), want.at(y, x), 3)) << "colour at row " << y << " column " << x;
                // In place, a pixel may be read back after it was drawn, and
                // a second shade could clip the index: colours only.
                if (pass == 0 || dest.bytes == 3 || c.inPlace)
                    continue;
                // The pixel shown, from its index; its alpha, undarkened.
                const unsigned char *p = want.at(y, x);
                const int shade = 255 - p[2];
                const int32_t k = (p[0] + shade - INDEX_BASE) + (p[1] + shade - INDEX_BASE) * INDEX_RADIX;
                ASSERT_GE(k, 0);
                ASSERT_LT(k, 2 * w * h);
                const Shown &src = k < w * h ? a : b;
                const int32_t sk = k % (w * h);
                ASSERT_EQ(src.at(sk / w, sk % w)[3], got.at(y, x)[3]) << "alpha at row " << y << " column " << x;
            }
        EXPECT_TRUE(va.guardsIntact(GUARD));
        EXPECT_TRUE(vb.guardsIntact(GUARD + 1));
        EXPECT_TRUE(vd.guardsIntact(GUARD + 2));
        EXPECT_TRUE(c.inPlace == 1 || va.buf == firstBefore) << "the first picture changed";
        EXPECT_TRUE(c.inPlace == 2 || vb.buf == secondBefore) << "the second picture changed";
    }
}

constexpr int32_t LAYOUTS[] = {FOURPEEL_COLOR3, FOURPEEL_ALPHA_LAST, FOURPEEL_ALPHA_FIRST};
constexpr uint32_t DIRECTIONS[] = {EFF_DIR_FORWARD, EFF_DIR_REVERSE, 0u, EFF_DIR_MASK};

float randomProgress(Rng &rng)
{
    static const float special[] = {0.0f, -0.0f, 1.0f, 0.25f, 0.5f, 0.75f, 0.001f, 0.999f, -0.25f, 1.25f,
                                    std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()};
    if (rng.below(4) == 0)
        return special[rng.below(sizeof special / sizeof special[0])];
    return static_cast<float>(rng.next() % 100001u) / 100000.0f;
}

void randomCases(RenderFn render, uint64_t seed, int cases)
{
    Rng rng(seed);
    for (int n = 0; n < cases; ++n) {
        Case c;
        const bool tiny = rng.below(4) == 0;
        c.w = tiny ? 1 + rng.below(4) : 1 + rng.below(120);
        c.h = tiny ? 1 + rng.below(4) : 1 + rng.below(90);
        c.layout = LAYOUTS[rng.below(3)];
        c.padding = rng.below(3) == 0 ? 0 : rng.below(9);
        c.bottomUp = rng.below(2) == 1;
        c.progress = randomProgress(rng);
        c.flags = DIRECTIONS[rng.below(4)] | static_cast<uint32_t>(rng.below(4));
        c.inPlace = rng.below(5) == 0 ? 1 + rng.below(2) : 0;
        check(render, c, rng);
        if (::testing::Test::HasFatalFailure())
            return;
    }
}

TEST(Views, EveryLayoutRowOrderAndCornerGivesTheRecordsFrame)
{
    randomCases(fourpeelRender, 1, 1500);
}

TEST(Views, TheSameThroughTheTwoLaneKernelAndLooseAngleBounds)
{
    randomCases(twoLaneRender, 2, 400);
    randomCases(wideRender, 3, 400);
    randomCases(wideTwoLaneRender, 4, 400);
#if defined(FOURPEEL_TEST_AVX2)
    if (__builtin_cpu_supports("avx2"))
        randomCases(avx2Render, 6, 400);
#endif
}

// Every phase of a larger frame, each corner and layout, both row orders.
TEST(Views, AFullTransitionInEachLayoutAndCorner)
{
    Rng rng(5);
    for (int32_t layout : LAYOUTS)
        for (uint32_t start = 0; start < 4; ++start)
            for (int k = 0; k <= 20; ++k) {
                const Case c{150, 97, layout, 4, (k & 1) == 1, static_cast<float>(k) / 20.0f,
                             (k % 3 == 0 ? EFF_DIR_REVERSE : EFF_DIR_FORWARD) | start, 0};
                check(fourpeelRender, c, rng);
                if (HasFatalFailure())
                    return;
            }
}

TEST(Views, ArgumentsThatDescribeNoPicturesDrawNothing)
{
    unsigned char a[64] = {1}, b[64] = {2}, d[64];
    struct Bad {
        const char *what;
        const unsigned char *first, *second;
        unsigned char *dest;
        int32_t w, h;
        ptrdiff_t step;
        int32_t layout;
        uint32_t flags;
    };
    const Bad bad[] = {
        {"unknown layout", a, b, d, 2, 2, 12, 0, EFF_DIR_FORWARD},
        {"layout 4", a, b, d, 2, 2, 12, 4, EFF_DIR_FORWARD},
        {"unknown flag", a, b, d, 2, 2, 12, FOURPEEL_COLOR3, EFF_DIR_FORWARD | 0x10u},
        {"negative width", a, b, d, -1, 2, 12, FOURPEEL_COLOR3, EFF_DIR_FORWARD},
        {"negative height", a, b, d, 2, -1, 12, FOURPEEL_COLOR3, EFF_DIR_FORWARD},
        {"overlapping rows", a, b, d, 4, 2, 11, FOURPEEL_COLOR3, EFF_DIR_FORWARD},
        {"overlapping rows upwards", a + 32, b + 32, d + 32, 4, 2, -15, FOURPEEL_ALPHA_LAST, EFF_DIR_FORWARD},
        {"null first", nullptr, b, d, 2, 2, 12, FOURPEEL_COLOR3, EFF_DIR_FORWARD},
        {"null second", a, nullptr, d, 2, 2, 12, FOURPEEL_COLOR3, EFF_DIR_FORWARD},
        {"null destination", a, b, nullptr, 2, 2, 12, FOURPEEL_COLOR3, EFF_DIR_FORWARD},
        {"row step beyond 31 bits", a, b, d, 2, 2, static_cast<ptrdiff_t>(INT32_MAX) + (sizeof(ptrdiff_t) > 4 ? 1 : 0),
         FOURPEEL_COLOR3, EFF_DIR_FORWARD},
    };
    for (const Bad &c : bad) {
        if (std::string(c.what) == "row step beyond 31 bits" && sizeof(ptrdiff_t) == 4)
            continue;
        std::memset(d, 0x77, sizeof d);
        EXPECT_EQ(0, fourpeelRender(c.first, c.second, c.dest, c.w, c.h, c.step, c.layout, 0.3f, c.flags)) << c.what;
        for (unsigned char byte : d)
            ASSERT_EQ(0x77, byte) << c.what;
    }
    // Empty pictures are pictures: nothing to draw, and null pointers do not matter.
    EXPECT_EQ(1, fourpeelRender(nullptr, nullptr, nullptr, 0, 5, 0, FOURPEEL_COLOR3, 0.3f, EFF_DIR_FORWARD));
    EXPECT_EQ(1, fourpeelRender(nullptr, nullptr, nullptr, 5, 0, 20, FOURPEEL_ALPHA_FIRST, 0.3f, 0));
    // One row needs no row step at all.
    std::memset(d, 0, sizeof d);
    EXPECT_EQ(1, fourpeelRender(a, b, d, 3, 1, 0, FOURPEEL_ALPHA_LAST, 0.0f, EFF_DIR_FORWARD));
    EXPECT_EQ(0, std::memcmp(a, d, 12));
}

// The row-slice entry against the whole frame of the same build: a frame
// cut into slices at random rows, drawn in random order, must leave the
// destination's buffer (pixels, padding and guards) exactly as the whole
// frame does, and one slice alone must draw its rows and no others.
void checkSlices(RenderFn whole, RowsFn rows, const Case &c, Rng &rng)
{
    SCOPED_TRACE(describe(c));
    const int32_t w = c.w, h = c.h;
    Shown a(w, h), b(w, h), garbage(w, h);
    fillRandom(a, rng);
    fillRandom(b, rng);
    fillRandom(garbage, rng);
    ViewBuffer va(w, h, c.layout, c.padding, c.bottomUp, GUARD), vb(w, h, c.layout, c.padding, c.bottomUp, GUARD + 1),
        want(w, h, c.layout, c.padding, c.bottomUp, GUARD + 2);
    va.put(a);
    vb.put(b);
    want.put(garbage);
    ViewBuffer sliced = want, one = want;
    ASSERT_EQ(1, whole(va.data(), vb.data(), want.data(), w, h, va.step, c.layout, c.progress, c.flags));

    // Cut points 0 = y[0] <= y[1] <= ... <= y[n] = h (empty slices included),
    // drawn in a shuffled order.
    const testpic::Slices slices = testpic::randomSlices(rng, h);
    const std::vector<int32_t> &cuts = slices.cuts;
    for (size_t k : slices.order)
        ASSERT_EQ(1, rows(va.data(), vb.data(), sliced.data(), w, h, va.step, c.layout, c.progress, c.flags, cuts[k],
                          cuts[k + 1]))
            << "rows " << cuts[k] << " to " << cuts[k + 1];
    ASSERT_TRUE(sliced.buf == want.buf) << "the slices differ from the whole frame";

    const int32_t y0 = rng.below(h + 1), y1 = y0 + rng.below(h - y0 + 1);
    ASSERT_EQ(1, rows(va.data(), vb.data(), one.data(), w, h, va.step, c.layout, c.progress, c.flags, y0, y1));
    const Shown got = one.get(), drawn = want.get(), before = ViewBuffer(want).get();
    for (int32_t y = 0; y < h; ++y) {
        const Shown &expected = y >= y0 && y < y1 ? drawn : garbage;
        for (int32_t x = 0; x < w; ++x)
            ASSERT_EQ(0, std::memcmp(got.at(y, x), expected.at(y, x), 3))
                << "slice " << y0 << " to " << y1 << ": row " << y << " column " << x;
    }
    EXPECT_TRUE(one.guardsIntact(GUARD + 2));
}

void randomSlices(RenderFn whole, RowsFn rows, uint64_t seed, int cases)
{
    Rng rng(seed);
    for (int n = 0; n < cases; ++n) {
        Case c;
        c.w = 1 + rng.below(rng.below(4) == 0 ? 5 : 130);
        c.h = 1 + rng.below(rng.below(4) == 0 ? 5 : 100);
        c.layout = LAYOUTS[rng.below(3)];
        c.padding = rng.below(3) == 0 ? 0 : rng.below(9);
        c.bottomUp = rng.below(2) == 1;
        c.progress = randomProgress(rng);
        c.flags = DIRECTIONS[rng.below(4)] | static_cast<uint32_t>(rng.below(4));
        c.inPlace = 0;
        checkSlices(whole, rows, c, rng);
        if (::testing::Test::HasFatalFailure())
            return;
    }
}

TEST(Slices, RandomSlicesInAnyOrderGiveTheWholeFrame)
{
    randomSlices(fourpeelRender, fourpeelRenderRows, 11, 1500);
}

TEST(Slices, TheSameThroughTheTwoLaneKernelAndLooseAngleBounds)
{
    randomSlices(twoLaneRender, twoLaneRenderRows, 12, 300);
    randomSlices(wideRender, wideRenderRows, 13, 300);
    randomSlices(wideTwoLaneRender, wideTwoLaneRenderRows, 14, 300);
#if defined(FOURPEEL_TEST_AVX2)
    if (__builtin_cpu_supports("avx2"))
        randomSlices(avx2Render, avx2RenderRows, 16, 300);
#endif
}

// Every phase of a larger frame in each corner and layout, so that slice
// boundaries cut every quarter in motion in both row orders.
TEST(Slices, AFullTransitionInEachLayoutAndCorner)
{
    Rng rng(15);
    for (int32_t layout : LAYOUTS)
        for (uint32_t start = 0; start < 4; ++start)
            for (int k = 0; k <= 20; ++k) {
                const Case c{203, 131, layout, 3, (k & 1) == 1, static_cast<float>(k) / 20.0f,
                             (k % 3 == 0 ? EFF_DIR_REVERSE : EFF_DIR_FORWARD) | start, 0};
                checkSlices(fourpeelRender, fourpeelRenderRows, c, rng);
                if (HasFatalFailure())
                    return;
            }
}

TEST(Slices, RefusedSlicesDrawNothing)
{
    constexpr int32_t W = 6, H = 5, STEP = W * 4;
    unsigned char a[STEP * H], b[STEP * H], d[STEP * H];
    std::memset(a, 1, sizeof a);
    std::memset(b, 2, sizeof b);
    const struct {
        const char *what;
        unsigned char *dest;
        int32_t y0, y1, layout;
        int32_t result;
    } cases[] = {
        {"negative start", d, -1, 3, FOURPEEL_ALPHA_LAST, 0},
        {"end past the picture", d, 2, H + 1, FOURPEEL_ALPHA_LAST, 0},
        {"start after the end", d, 3, 2, FOURPEEL_ALPHA_LAST, 0},
        {"unknown layout", d, 0, H, 7, 0},
        {"in place, first picture", a, 0, H, FOURPEEL_ALPHA_LAST, 0},
        {"in place, second picture", b, 1, 2, FOURPEEL_ALPHA_LAST, 0},
        {"an empty slice", d, 2, 2, FOURPEEL_ALPHA_LAST, 1},
    };
    for (const auto &c : cases) {
        std::memset(d, 0x77, sizeof d);
        unsigned char firstBefore[sizeof a], secondBefore[sizeof b];
        std::memcpy(firstBefore, a, sizeof a);
        std::memcpy(secondBefore, b, sizeof b);
        EXPECT_EQ(c.result, fourpeelRenderRows(a, b, c.dest, W, H, STEP, c.layout, 0.3f, EFF_DIR_FORWARD, c.y0, c.y1))
            << c.what;
        for (unsigned char byte : d)
            ASSERT_EQ(0x77, byte) << c.what;
        EXPECT_EQ(0, std::memcmp(a, firstBefore, sizeof a)) << c.what;
        EXPECT_EQ(0, std::memcmp(b, secondBefore, sizeof b)) << c.what;
    }
    // Empty pictures are pictures, as for the whole frame.
    EXPECT_EQ(1, fourpeelRenderRows(nullptr, nullptr, nullptr, 0, 5, 0, FOURPEEL_COLOR3, 0.3f, 0, 1, 4));
    EXPECT_EQ(0, fourpeelRenderRows(nullptr, nullptr, nullptr, 0, 5, 0, FOURPEEL_COLOR3, 0.3f, 0, 1, 6));
}

} // namespace
