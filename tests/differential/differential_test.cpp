// The fast renderer against the literal one: thousands of random quarters
// and whole frames, rendered by both into copies of the same pictures, must
// leave every byte the same, guard bytes and row padding included.
//
// Inputs mix random values with the ones where the arithmetic changes
// behaviour: the ends and the phase boundaries of the progress, values just
// beside them, negatives, values above the range, tiny positives, infinities
// and NaN, every corner code, sizes from empty and 1 x 1 up, odd sizes, and
// quarters and regions placed inside larger pictures. Some cases render in
// place (the destination is one of the source pictures).
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "oracle/literal_peel.h"
#include "peel.h"
#include "test_pictures.h"

using testpic::Picture;
using testpic::Rng;

// The driver built again with the literal quarter renderer behind it.
extern "C" int32_t literalApplyEffect(int32_t apply, const EffFrame *frame);
extern "C" int32_t literalDriverQuarter(const unsigned char *cover, const unsigned char *reveal,
                                        unsigned char *dest, int32_t width, int32_t height, int32_t x0,
                                        int32_t y0, float phasePercent, float curlDegrees, int32_t corner,
                                        int32_t stride)
{
    return oracle::literalPeelQuarter(cover, reveal, dest, width, height, x0, y0, phasePercent, curlDegrees,
                                      corner, stride);
}
// What the driver gives PeelQuarterWhole's place in the literal frames: the
// quarter copied from the cover, then the literal renderer.
extern "C" int32_t literalDriverWhole(const unsigned char *cover, const unsigned char *reveal, unsigned char *dest,
                                      int32_t width, int32_t height, int32_t x0, int32_t y0, float phasePercent,
                                      float curlDegrees, int32_t corner, int32_t stride)
{
    return oracle::literalPeelQuarterWhole(cover, reveal, dest, width, height, x0, y0, phasePercent, curlDegrees,
                                           corner, stride);
}

// The fast quarter renderer built again with a loose angle bound and skewed approximations.
extern "C" int32_t widePeelQuarterWhole(const unsigned char *cover, const unsigned char *reveal, unsigned char *dest,
                                        int32_t width, int32_t height, int32_t x0, int32_t y0, float phasePercent,
                                        float curlDegrees, int32_t corner, int32_t stride);
extern "C" int32_t twoLanePeelQuarterWhole(const unsigned char *cover, const unsigned char *reveal,
                                           unsigned char *dest, int32_t width, int32_t height, int32_t x0,
                                           int32_t y0, float phasePercent, float curlDegrees, int32_t corner,
                                           int32_t stride);
extern "C" int32_t wideTwoLanePeelQuarterWhole(const unsigned char *cover, const unsigned char *reveal,
                                               unsigned char *dest, int32_t width, int32_t height, int32_t x0,
                                               int32_t y0, float phasePercent, float curlDegrees, int32_t corner,
                                               int32_t stride);
extern "C" int32_t widePeelQuarter(const unsigned char *cover, const unsigned char *reveal, unsigned char *dest,
                                   int32_t width, int32_t height, int32_t x0, int32_t y0, float phasePercent,
                                   float curlDegrees, int32_t corner, int32_t stride);

// The same with the two-lane kernel forced, plain and with the loose bound.
extern "C" int32_t twoLanePeelQuarter(const unsigned char *cover, const unsigned char *reveal, unsigned char *dest,
                                      int32_t width, int32_t height, int32_t x0, int32_t y0, float phasePercent,
                                      float curlDegrees, int32_t corner, int32_t stride);
extern "C" int32_t wideTwoLanePeelQuarter(const unsigned char *cover, const unsigned char *reveal,
                                          unsigned char *dest, int32_t width, int32_t height, int32_t x0,
                                          int32_t y0, float phasePercent, float curlDegrees, int32_t corner,
                                          int32_t stride);
namespace fourpeelTwoLane {
int curlLanes();
}

#if defined(FOURPEEL_TEST_SSE42)
// And with the SSE4.2 two-lane kernel forced where the processor has SSE4.2.
extern "C" int32_t sse42PeelQuarter(const unsigned char *cover, const unsigned char *reveal, unsigned char *dest,
                                    int32_t width, int32_t height, int32_t x0, int32_t y0, float phasePercent,
                                    float curlDegrees, int32_t corner, int32_t stride);
extern "C" int32_t sse42PeelQuarterWhole(const unsigned char *cover, const unsigned char *reveal,
                                         unsigned char *dest, int32_t width, int32_t height, int32_t x0,
                                         int32_t y0, float phasePercent, float curlDegrees, int32_t corner,
                                         int32_t stride);
extern "C" int32_t wideSse42PeelQuarter(const unsigned char *cover, const unsigned char *reveal,
                                        unsigned char *dest, int32_t width, int32_t height, int32_t x0,
                                        int32_t y0, float phasePercent, float curlDegrees, int32_t corner,
                                        int32_t stride);
extern "C" int32_t wideSse42PeelQuarterWhole(const unsigned char *cover, const unsigned char *reveal,
                                             unsigned char *dest, int32_t width, int32_t height, int32_t x0,
                                             int32_t y0, float phasePercent, float curlDegrees, int32_t corner,
                                             int32_t stride);
namespace fourpeelSse42 {
enum class CurlKernel { Portable, Sse2, Sse42, Avx2, Avx512 };
CurlKernel curlKernel();
}
#endif

#if defined(FOURPEEL_TEST_AVX2)
// And with the AVX2 four-lane kernel forced where the processor has AVX2.
extern "C" int32_t avx2PeelQuarter(const unsigned char *cover, const unsigned char *reveal, unsigned char *dest,
                                   int32_t width, int32_t height, int32_t x0, int32_t y0, float phasePercent,
                                   float curlDegrees, int32_t corner, int32_t stride);
extern "C" int32_t avx2PeelQuarterWhole(const unsigned char *cover, const unsigned char *reveal, unsigned char *dest,
                                        int32_t width, int32_t height, int32_t x0, int32_t y0, float phasePercent,
                                        float curlDegrees, int32_t corner, int32_t stride);
extern "C" int32_t wideAvx2PeelQuarter(const unsigned char *cover, const unsigned char *reveal, unsigned char *dest,
                                       int32_t width, int32_t height, int32_t x0, int32_t y0, float phasePercent,
                                       float curlDegrees, int32_t corner, int32_t stride);
extern "C" int32_t wideAvx2PeelQuarterWhole(const unsigned char *cover, const unsigned char *reveal,
                                            unsigned char *dest, int32_t width, int32_t height, int32_t x0,
                                            int32_t y0, float phasePercent, float curlDegrees, int32_t corner,
                                            int32_t stride);
namespace fourpeelAvx2 {
int curlLanes();
}
#endif

namespace {

using QuarterFn = int32_t (*)(const unsigned char *, const unsigned char *, unsigned char *, int32_t, int32_t,
                              int32_t, int32_t, float, float, int32_t, int32_t);

constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
constexpr float INF = std::numeric_limits<float>::infinity();

float uniform(Rng &rng, float lo, float hi)
{
    return lo + (hi - lo) * static_cast<float>(rng.next() % 1000001u) / 1000000.0f;
}

template <size_t N> float pick(Rng &rng, const float (&values)[N]) { return values[rng.below(N)]; }

// 100 / (1 + tan 50deg): from here on frameCol is 0 or below.
const float FULL_SPAN = static_cast<float>(100.0 / (std::tan(fourpeel::FOLD_ANGLE) + 1.0));

// Values that keep frameCol within some 10^5 of 0: the literal renderer walks
// every column from frameCol on, so 1e9 would take it seconds per row; 1e12
// and beyond overflow frameRows and draw nothing.
float phasePercent(Rng &rng)
{
    const float specials[] = {0.0f, -0.0f, 100.0f, std::nextafter(100.0f, 0.0f), std::nextafter(100.0f, 200.0f),
                              1e-6f, 1e-20f, 1e-38f, 1e-45f, -1e-20f, -1e-6f, -0.5f, -100.0f, -300.0f,
                              FULL_SPAN, std::nextafter(FULL_SPAN, 0.0f), std::nextafter(FULL_SPAN, 100.0f),
                              0.4f, 8.0f, 40.0f, 60.0f, 150.0f, 219.2f, 1e4f, 1e12f, 3e38f, NaN, INF, -INF};
    switch (rng.below(10)) {
    case 0:
    case 1:
    case 2:
        return pick(rng, specials);
    case 3:
        return uniform(rng, -150.0f, 350.0f);
    case 4:
        return uniform(rng, 0.0f, 2.0f); // thin frames: frameRows 0 or 1
    default:
        return uniform(rng, 0.0f, 100.0f);
    }
}

float curlDegrees(Rng &rng)
{
    // -32.704 is near the pole of curlRadius (curlDegrees * DEG_TO_RAD = -0.5708).
    const float specials[] = {70.0f, 170.0f, 95.0f, 120.0f, 145.0f, 70.000008f, 0.0f, -32.704f, -32.7f,
                              -45.0f, -100.0f, 1000.0f, 1e30f, NaN, INF, -INF};
    switch (rng.below(10)) {
    case 0:
    case 1:
        return pick(rng, specials);
    case 2:
        return uniform(rng, -200.0f, 400.0f);
    default:
        return uniform(rng, 70.0f, 170.0f);
    }
}

int32_t quarterSize(Rng &rng)
{
    switch (rng.below(40)) {
    case 0:
        return -rng.below(4); // empty or negative: nothing is drawn
    case 1:
        return 1;
    case 2:
    case 3:
        return 40 + rng.below(200);
    default:
        return 1 + rng.below(40);
    }
}

std::string describe(int32_t w, int32_t h, int32_t x0, int32_t y0, float phase, float curl, int32_t corner,
                     int alias)
{
    char buf[200];
    std::snprintf(buf, sizeof buf, "quarter %dx%d at (%d,%d) phasePercent %.9g curlDegrees %.9g corner %d alias %d",
                  w, h, x0, y0, phase, curl, corner, alias);
    return buf;
}

// Where the first difference lies, or "" when the pictures are the same.
std::string firstDifference(const Picture &a, const Picture &b)
{
    const auto &x = a.bytes(), &y = b.bytes();
    for (size_t k = 0; k < x.size(); ++k)
        if (x[k] != y[k]) {
            const ptrdiff_t off = static_cast<ptrdiff_t>(k) - static_cast<ptrdiff_t>(testpic::GUARD_BYTES);
            return "first difference at picture byte " + std::to_string(off) + " (row " +
                   std::to_string(off / a.stride()) + ", byte " + std::to_string(off % a.stride()) + "): " +
                   std::to_string(x[k]) + " vs " + std::to_string(y[k]);
        }
    return "";
}

enum Alias { Separate, DestIsCover, DestIsReveal };

// Renders one quarter through fast and through the literal renderer, each
// into its own copy of the same three pictures, and compares everything.
// With separate pictures, whole (fast's PeelQuarterWhole) must also give,
// on a quarter that holds anything, what the literal renderer gives on the
// quarter filled with the cover.
void checkQuarter(QuarterFn fast, QuarterFn whole, Rng &rng, int32_t w, int32_t h, float phase, float curl,
                  int32_t corner, Alias alias)
{
    const int32_t qx = rng.below(4), qy = rng.below(4); // the region's origin in the picture
    const int32_t x0 = rng.below(5), y0 = rng.below(5); // the quarter's place in the region
    const int32_t pw = qx + x0 + (w > 0 ? w : 0) + rng.below(3) + 1;
    const int32_t ph = qy + y0 + (h > 0 ? h : 0) + rng.below(3) + 1;
    Picture cover(pw, ph), reveal(pw, ph), dest(pw, ph);
    cover.fillRandom(rng);
    reveal.fillRandom(rng);
    dest.fillRandom(rng);
    Picture coverL = cover, revealL = reveal, destL = dest;
    const Picture coverIn = cover, revealIn = reveal, destIn = dest;

    auto run = [&](QuarterFn fn, Picture &c, Picture &r, Picture &d) {
        unsigned char *out = alias == DestIsCover ? c.data() : alias == DestIsReveal ? r.data() : d.data();
        const ptrdiff_t origin = static_cast<ptrdiff_t>(qy) * c.stride() + qx * 3;
        EXPECT_EQ(fn(c.data() + origin, r.data() + origin, out + origin, w, h, x0, y0, phase, curl, corner,
                     c.stride()),
                  1);
    };
    run(fast, cover, reveal, dest);
    run(literalDriverQuarter, coverL, revealL, destL);

    const std::string what = describe(w, h, x0, y0, phase, curl, corner, alias);
    ASSERT_EQ(firstDifference(dest, destL), "") << what;
    ASSERT_EQ(firstDifference(cover, coverL), "") << what;
    ASSERT_EQ(firstDifference(reveal, revealL), "") << what;
    ASSERT_TRUE(dest.guardsIntact() && cover.guardsIntact() && reveal.guardsIntact()) << what;
    if (alias != DestIsCover) {
        ASSERT_EQ(firstDifference(cover, coverIn), "") << "cover written: " << what;
    }
    if (alias != DestIsReveal) {
        ASSERT_EQ(firstDifference(reveal, revealIn), "") << "reveal written: " << what;
    }
    if (alias == Separate) {
        Picture destWhole = destIn, destFilled = destIn;
        run(oracle::literalPeelQuarterWhole, coverL, revealL, destFilled);
        run(whole, cover, reveal, destWhole);
        ASSERT_EQ(firstDifference(destWhole, destFilled), "") << "whole quarter: " << what;
        ASSERT_EQ(firstDifference(cover, coverIn), "") << "cover written by the whole quarter: " << what;
        ASSERT_EQ(firstDifference(reveal, revealIn), "") << "reveal written by the whole quarter: " << what;
    }
}

void randomQuarters(QuarterFn fast, QuarterFn whole, uint64_t seed, int cases)
{
    Rng rng(seed);
    for (int n = 0; n < cases; ++n) {
        const int32_t w = quarterSize(rng), h = quarterSize(rng);
        const float phase = phasePercent(rng), curl = curlDegrees(rng);
        // Mostly 1..4; now and then a code outside, which takes the unmirrored mapping.
        const int32_t corner = rng.below(20) == 0 ? (rng.below(2) ? 0 : 5) : 1 + rng.below(4);
        const int a = rng.below(10);
        const Alias alias = a == 0 ? DestIsCover : a == 1 ? DestIsReveal : Separate;
        checkQuarter(fast, whole, rng, w, h, phase, curl, corner, alias);
        if (::testing::Test::HasFatalFailure())
            return;
    }
}

TEST(Differential, RandomQuarters)
{
    randomQuarters(PeelQuarter, PeelQuarterWhole, 1, 4000);
}

// The same with the angle trusted only to 1e-2 (a millionfold looser), the
// approximate angle moved off by half of that and rollCosine by 5e-6: the
// margins then send a large share of the pixels to the library fallback,
// and nothing may depend on the approximations beyond their margins.
TEST(Differential, RandomQuartersWithALooseAngleBound)
{
    randomQuarters(widePeelQuarter, widePeelQuarterWhole, 2, 1500);
}

// The kernel this processor chooses (four lanes where it has AVX2) is the one
// above; here the two-lane kernel, which processors without AVX2 take.
TEST(Differential, RandomQuartersThroughTheTwoLaneKernel)
{
    ASSERT_EQ(fourpeelTwoLane::curlLanes(), 2);
    randomQuarters(twoLanePeelQuarter, twoLanePeelQuarterWhole, 7, 4000);
}

TEST(Differential, RandomQuartersThroughTheTwoLaneKernelWithALooseAngleBound)
{
    randomQuarters(wideTwoLanePeelQuarter, wideTwoLanePeelQuarterWhole, 8, 1500);
}

#if defined(__x86_64__) || defined(__i386__)
bool hasSse42()
{
    return __builtin_cpu_supports("sse3") && __builtin_cpu_supports("ssse3") && __builtin_cpu_supports("sse4.1") &&
           __builtin_cpu_supports("sse4.2");
}
#endif

#if defined(FOURPEEL_TEST_SSE42) && (defined(__x86_64__) || defined(__i386__))
// The two-lane kernel of processors with SSE4.2 but without AVX2.
TEST(Differential, RandomQuartersThroughTheSse42Kernel)
{
    if (!hasSse42())
        GTEST_SKIP() << "this processor has no SSE4.2";
    ASSERT_EQ(fourpeelSse42::curlKernel(), fourpeelSse42::CurlKernel::Sse42);
    randomQuarters(sse42PeelQuarter, sse42PeelQuarterWhole, 9, 4000);
}

TEST(Differential, RandomQuartersThroughTheSse42KernelWithALooseAngleBound)
{
    if (!hasSse42())
        GTEST_SKIP() << "this processor has no SSE4.2";
    randomQuarters(wideSse42PeelQuarter, wideSse42PeelQuarterWhole, 10, 1500);
}
#endif

#if defined(FOURPEEL_TEST_AVX2) && (defined(__x86_64__) || defined(__i386__))
// The four-lane kernel of processors with AVX2 but without AVX-512.
TEST(Differential, RandomQuartersThroughTheAvx2Kernel)
{
    if (!__builtin_cpu_supports("avx2"))
        GTEST_SKIP() << "this processor has no AVX2";
    ASSERT_EQ(fourpeelAvx2::curlLanes(), 4);
    randomQuarters(avx2PeelQuarter, avx2PeelQuarterWhole, 11, 4000);
}

TEST(Differential, RandomQuartersThroughTheAvx2KernelWithALooseAngleBound)
{
    if (!__builtin_cpu_supports("avx2"))
        GTEST_SKIP() << "this processor has no AVX2";
    randomQuarters(wideAvx2PeelQuarter, wideAvx2PeelQuarterWhole, 12, 1500);
}
#endif

// Which kernel the renderer takes: eight AVX-512 lanes exactly where the
// processor has AVX-512F, DQ and VL (and the system saves their registers,
// which the compiler's runtime checks too), else four AVX2 lanes where it
// has AVX2, else two SSE4.2 lanes where it has SSE4.2.
TEST(Differential, KernelChoiceFollowsTheProcessor)
{
#if defined(__x86_64__) || defined(__i386__)
    const bool avx2 = __builtin_cpu_supports("avx2");
    const bool avx512 = avx2 && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
                        __builtin_cpu_supports("avx512vl");
    EXPECT_EQ(fourpeel::curlLanes(), avx512 ? 8 : avx2 ? 4 : 2);
    EXPECT_EQ(fourpeel::curlKernel(), avx512 ? fourpeel::CurlKernel::Avx512
                                      : avx2 ? fourpeel::CurlKernel::Avx2
                                      : hasSse42() ? fourpeel::CurlKernel::Sse42
                                                   : fourpeel::CurlKernel::Sse2);
#else
    EXPECT_EQ(fourpeel::curlLanes(), 2);
#endif
}

// Wide and tall quarters: the runs reach far from their estimates, and
// columns beyond the renderer's stack table of normCol values.
TEST(Differential, LargeQuarters)
{
    struct Size {
        int32_t w, h;
    };
    const Size sizes[] = {{4500, 3}, {4200, 24}, {3, 1500}, {640, 360}};
    const float phases[] = {1e-3f, 20.0f, 45.0f, 60.0f, 99.0f};
    Rng rng(3);
    for (const Size &s : sizes)
        for (float phase : phases) {
            checkQuarter(PeelQuarter, PeelQuarterWhole, rng, s.w, s.h, phase, uniform(rng, 70.0f, 170.0f),
                         1 + rng.below(4), Separate);
            if (HasFatalFailure())
                return;
        }
}

// The pass counts that the benchmark relies on: the uncovering pass counts
// what it copies, the curl pass the pixels of the roll's band.
TEST(Differential, PassCountsMatchTheLiteralRules)
{
    using oracle::Rule;
    Rng rng(4);
    for (int n = 0; n < 300; ++n) {
        const int32_t w = 1 + rng.below(60), h = 1 + rng.below(60), corner = 1 + rng.below(4);
        const float phase = phasePercent(rng), curl = curlDegrees(rng);
        Picture cover(w, h), reveal(w, h), dest(w, h);
        std::vector<Rule> rules(static_cast<size_t>(w) * h);
        oracle::literalPeelQuarter(cover.data(), reveal.data(), dest.data(), w, h, 0, 0, phase, curl, corner,
                                   cover.stride(), rules.data());
        int64_t uncovered = 0, band = 0;
        for (Rule r : rules) {
            uncovered += r == Rule::Uncovered || r == Rule::OnFoldTwice;
            band += r != Rule::NotVisited && r != Rule::Uncovered && r != Rule::BeyondRoll;
        }
        const std::string what = describe(w, h, 0, 0, phase, curl, corner, 0);
        ASSERT_EQ(fourpeel::peelUncoverPass(cover.data(), reveal.data(), dest.data(), w, h, 0, 0, phase, curl,
                                            corner, cover.stride()),
                  uncovered)
            << what;
        ASSERT_EQ(fourpeel::peelCurlPass(cover.data(), reveal.data(), dest.data(), w, h, 0, 0, phase, curl,
                                         corner, cover.stride()),
                  band)
            << what;
    }
}

float progress(Rng &rng)
{
    const float specials[] = {0.0f, -0.0f, 1.0f, 0.25f, 0.5f, 0.75f, std::nextafter(0.25f, 0.0f),
                              std::nextafter(0.25f, 1.0f), std::nextafter(0.5f, 0.0f), std::nextafter(0.5f, 1.0f),
                              std::nextafter(0.75f, 0.0f), std::nextafter(0.75f, 1.0f), std::nextafter(1.0f, 0.0f),
                              std::nextafter(1.0f, 2.0f), std::nextafter(0.0f, 1.0f), 1e-6f, 1e-17f, 1e-20f,
                              -1e-20f, -0.25f, -1.0f, 1.25f, 2.0f, 1e9f, NaN, -NaN, INF, -INF};
    switch (rng.below(4)) {
    case 0:
        return pick(rng, specials);
    case 1:
        return uniform(rng, -0.5f, 1.5f);
    default:
        return uniform(rng, 0.0f, 1.0f);
    }
}

// Whole frames through kuDLLApplyEffect against the driver with the literal
// quarter renderer, random regions inside larger pictures, both directions.
TEST(Differential, RandomFrames)
{
    Rng rng(5);
    const uint32_t flagChoices[] = {EFF_DIR_FORWARD, EFF_DIR_REVERSE, EFF_DIR_MASK, 0u};
    for (int n = 0; n < 1500; ++n) {
        const int32_t pw = 1 + rng.below(rng.below(8) == 0 ? 300 : 70);
        const int32_t ph = 1 + rng.below(rng.below(8) == 0 ? 200 : 60);
        const int32_t rx = rng.below(pw), ry = rng.below(ph);
        const int32_t rw = rng.below(pw - rx + 1), rh = rng.below(ph - ry + 1);
        const float p = progress(rng);
        const uint32_t flags = rng.below(10) == 0 ? rng.next() : flagChoices[rng.below(4)] | (rng.next() & 0x3FFFFu);
        const int a = rng.below(10);
        const int32_t apply = rng.below(50) == 0 ? 0 : 1;

        Picture first(pw, ph), second(pw, ph), dest(pw, ph);
        first.fillRandom(rng);
        second.fillRandom(rng);
        dest.fillRandom(rng);
        Picture firstL = first, secondL = second, destL = dest;
        const PictureHeader header{0, pw};
        auto frameFor = [&](Picture &f, Picture &s, Picture &d) {
            Picture &out = a == 0 ? f : a == 1 ? s : d;
            return testpic::makeFrame(out, f, s, header, p, flags, rx, ry, rw, rh);
        };
        const EffFrame fast = frameFor(first, second, dest);
        const EffFrame literal = frameFor(firstL, secondL, destL);
        EXPECT_EQ(kuDLLApplyEffect(apply, &fast), 1);
        EXPECT_EQ(literalApplyEffect(apply, &literal), 1);

        char what[200];
        std::snprintf(what, sizeof what, "picture %dx%d region %d,%d %dx%d progress %.9g flags %#x alias %d apply %d",
                      pw, ph, rx, ry, rw, rh, p, flags, a, apply);
        ASSERT_EQ(firstDifference(dest, destL), "") << what;
        ASSERT_EQ(firstDifference(first, firstL), "") << what;
        ASSERT_EQ(firstDifference(second, secondL), "") << what;
        ASSERT_TRUE(dest.guardsIntact() && first.guardsIntact() && second.guardsIntact()) << what;
    }
}

// The whole transition of one larger frame, forwards and backwards, at every
// hundredth of the progress, as the benchmark renders it.
TEST(Differential, AFullTransition)
{
    Rng rng(6);
    const int32_t pw = 203, ph = 117;
    Picture first(pw, ph), second(pw, ph);
    first.fillRandom(rng);
    second.fillRandom(rng);
    const PictureHeader header{0, pw};
    for (uint32_t flags : {EFF_DIR_FORWARD, EFF_DIR_REVERSE})
        for (int k = 0; k <= 100; ++k) {
            Picture dest(pw, ph), destL(pw, ph);
            const float p = static_cast<float>(k) / 100.0f;
            const EffFrame fast = testpic::makeFrame(dest, first, second, header, p, flags, 1, 2, pw - 2, ph - 3);
            const EffFrame literal = testpic::makeFrame(destL, first, second, header, p, flags, 1, 2, pw - 2, ph - 3);
            kuDLLApplyEffect(1, &fast);
            literalApplyEffect(1, &literal);
            ASSERT_EQ(firstDifference(dest, destL), "") << "progress " << p << " flags " << flags;
        }
}

// The bound that the margins rest on, checked against this
// platform's library on a dense grid and around the points where the
// approximation changes branch (0.5, -0.5) or the slope is infinite (1, -1).
TEST(Differential, ArccosineApproximationStaysInsideItsBound)
{
    const double limit = fourpeel::ACOS_APPROX_BOUND / 5;
    double worst = 0, worstAt = 0;
    auto check = [&](double x) {
        if (x < -1.0 || x > 1.0)
            return;
        const double e = std::fabs(fourpeel::acosApprox(x) - std::acos(x));
        if (!(e <= worst)) {
            worst = e;
            worstAt = x;
        }
    };
    const int N = 1 << 20;
    for (int k = 0; k <= N; ++k)
        check(-1.0 + 2.0 * k / N);
    for (double c : {-1.0, -0.5, 0.0, 0.5, 1.0}) {
        double up = c, down = c;
        for (int k = 0; k < 2000; ++k) {
            check(up);
            check(down);
            up = std::nextafter(up, 2.0);
            down = std::nextafter(down, -2.0);
        }
        for (double d = 1e-16; d < 0.1; d *= 1.01) {
            check(c + d);
            check(c - d);
        }
    }
    EXPECT_LE(worst, limit) << "at " << worstAt;
}

} // namespace
