// The quarter renderer and whole frames: set-up values, the uncovered area,
// the roll's rules and example pixels, the corner mirrors, and a guard test
// showing that a frame writes nothing outside its region.
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <vector>

#include <gtest/gtest.h>

#include "oracle/literal_peel.h"
#include "peel.h"
#include "test_pictures.h"

using oracle::Rule;
using testpic::Picture;
using testpic::Rng;

namespace {

// The local frame of the renderer, through a corner code, as picture (row, col).
std::pair<int32_t, int32_t> picturePos(int32_t corner, int32_t w, int32_t h, int32_t i, int32_t j)
{
    const bool flipRows = corner == 2 || corner == 4, flipCols = corner == 2 || corner == 3;
    return {flipRows ? h - 1 - i : i, flipCols ? w - 1 - j : j};
}

// A quarter of its own (x0 = y0 = 0) in three pictures: the cover encodes each
// local position, the reveal is one marker colour, the destination starts at
// a colour no pass writes, so every written pixel can be traced to its source.
struct Quarter {
    int32_t w, h, corner;
    Picture cover, reveal, dest;
    Quarter(int32_t w_, int32_t h_, int32_t corner_ = 1)
        : w(w_), h(h_), corner(corner_), cover(w_, h_), reveal(w_, h_), dest(w_, h_)
    {
        for (int32_t i = 0; i < h; ++i)
            for (int32_t j = 0; j < w; ++j) {
                auto [r, c] = picturePos(corner, w, h, i, j);
                unsigned char *p = cover.at(r, c);
                p[0] = static_cast<unsigned char>(100 + i % 150);
                p[1] = static_cast<unsigned char>(60 + j % 190);
                p[2] = 250;
            }
        reveal.fill(7, 7, 7);
        dest.fill(1, 2, 3);
    }
    void peel(float phasePercent, float curlDegrees)
    {
        PeelQuarter(cover.data(), reveal.data(), dest.data(), w, h, 0, 0, phasePercent, curlDegrees,
                    corner, cover.stride());
    }
    std::vector<Rule> oracleRules(float phasePercent, float curlDegrees)
    {
        Picture scratch = dest;
        std::vector<Rule> rules(static_cast<size_t>(w) * h);
        oracle::literalPeelQuarter(cover.data(), reveal.data(), scratch.data(), w, h, 0, 0, phasePercent,
                                   curlDegrees, corner, cover.stride(), rules.data());
        return rules;
    }
    // dest pixel at local (i, j)
    const unsigned char *out(int32_t i, int32_t j)
    {
        auto [r, c] = picturePos(corner, w, h, i, j);
        return dest.at(r, c);
    }
    const unsigned char *coverAt(int32_t i, int32_t j)
    {
        auto [r, c] = picturePos(corner, w, h, i, j);
        return cover.at(r, c);
    }
};

std::array<unsigned char, 3> bytes(const unsigned char *p) { return {p[0], p[1], p[2]}; }
std::array<unsigned char, 3> darkened(const unsigned char *p, int shade)
{
    std::array<unsigned char, 3> b{};
    for (int k = 0; k < 3; ++k)
        b[k] = static_cast<unsigned char>(p[k] > shade ? p[k] - shade : 0);
    return b;
}

} // namespace

TEST(QuarterSetup, ValuesOfThe80By60Quarter)
{
    const fourpeel::QuarterSetup s = fourpeel::quarterSetup(80, 60, 40.0f, 80.0f);
    EXPECT_EQ(s.foldCos, 0.6427881743440634);
    EXPECT_EQ(s.foldSin, 0.7660439693147032);
    EXPECT_EQ(s.foldTan, 1.1917518085898466);
    EXPECT_EQ(s.spanPercent, 87.67007234359386);
    EXPECT_EQ(s.frameRows, 52);
    EXPECT_EQ(s.frameCol, 9);
    EXPECT_EQ(s.frameCols, 71);
    EXPECT_EQ(s.curlRadius, 0.6535531016407273);
    EXPECT_EQ(s.axisOffset, 0.5302973066700876);

    struct Case {
        float phasePercent;
        int32_t frameRows, frameCol;
    };
    for (const Case c : {Case{8, 10, 65}, Case{60, 78, -25}, Case{0.4f, 0, 79}, Case{-100, -131, 255}}) {
        const fourpeel::QuarterSetup t = fourpeel::quarterSetup(80, 60, c.phasePercent, 80);
        EXPECT_EQ(t.frameRows, c.frameRows) << c.phasePercent;
        EXPECT_EQ(t.frameCol, c.frameCol) << c.phasePercent;
        EXPECT_EQ(t.frameCols, 80 - c.frameCol) << c.phasePercent;
    }
    EXPECT_NEAR(fourpeel::quarterSetup(80, 60, 100, 70).spanPercent, 219.175, 1e-3);
    EXPECT_NEAR(fourpeel::quarterSetup(80, 60, 50, 70).curlRadius, 0.7172, 1e-4);
    EXPECT_NEAR(fourpeel::quarterSetup(80, 60, 50, 170).curlRadius, 0.3634, 1e-4);
}

// Conversions that leave the 32-bit range behave as the x86 instruction does.
TEST(QuarterSetup, OutOfRangeConversionsGiveIntMin)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    for (float p : {nan, -nan, inf, -inf, 1e30f, -1e30f}) {
        const fourpeel::QuarterSetup s = fourpeel::quarterSetup(80, 60, p, 80);
        EXPECT_EQ(s.frameRows, INT32_MIN) << p;
        EXPECT_EQ(s.frameCol, INT32_MIN) << p;
    }
    EXPECT_EQ(fourpeel::truncToInt32(-94.6), -94);
    EXPECT_EQ(fourpeel::truncToInt32(2147483647.9), 2147483647);
    EXPECT_EQ(fourpeel::truncToInt32(-2147483648.9), INT32_MIN);
    EXPECT_EQ(fourpeel::truncToInt32(2147483648.0), INT32_MIN);
}

// The uncovered area of the 80 x 60 quarter at several stages of its peel.
TEST(UncoveringPass, UncoveredPixels)
{
    struct Case {
        float phasePercent;
        int count;           // pixels the uncovering pass copies
        int lastRow;         // last local row with an uncovered pixel
        int firstColOfRow0;  // first uncovered column of local row 0
    };
    for (const Case c : {Case{40, 1583, 51, 21}, Case{8, 70, 9, 68}}) {
        SCOPED_TRACE(c.phasePercent);
        Quarter q(80, 60);
        const std::vector<Rule> rules = q.oracleRules(c.phasePercent, 80);
        int count = 0, lastRow = -1, firstCol = -1;
        for (int32_t i = 0; i < 60; ++i)
            for (int32_t j = 0; j < 80; ++j)
                if (rules[i * 80 + j] == Rule::Uncovered) {
                    ++count;
                    lastRow = i;
                    if (i == 0 && firstCol < 0)
                        firstCol = j;
                }
        EXPECT_EQ(count, c.count);
        EXPECT_EQ(lastRow, c.lastRow);
        EXPECT_EQ(firstCol, c.firstColOfRow0);
        for (int32_t j = c.firstColOfRow0; j < 80; ++j)
            EXPECT_EQ(rules[j], Rule::Uncovered) << "column " << j;
    }
    // Past the middle of the peel the frame overhangs the quarter: row 0 is uncovered throughout.
    Quarter q(80, 60);
    const std::vector<Rule> rules = q.oracleRules(60, 80);
    for (int32_t j = 0; j < 80; ++j)
        EXPECT_EQ(rules[j], Rule::Uncovered) << "column " << j;
    // A frame of no rows and one column: the only visited row is not uncovered.
    const std::vector<Rule> tiny = q.oracleRules(0.4f, 70.1f);
    for (Rule r : tiny)
        EXPECT_NE(r, Rule::Uncovered);
}

// What the curl pass does over the whole 80 x 60 quarter at phasePercent 40.
TEST(CurlPass, RuleCountsOfThe80By60Quarter)
{
    for (int32_t corner = 1; corner <= 4; ++corner) {
        SCOPED_TRACE(corner);
        Quarter q(80, 60, corner);
        std::map<Rule, int> counts;
        for (Rule r : q.oracleRules(40, 80))
            ++counts[r];
        EXPECT_EQ(counts[Rule::Upper], 326);
        EXPECT_EQ(counts[Rule::Lower], 1061);
        EXPECT_EQ(counts[Rule::EdgeReveal], 23);
        EXPECT_EQ(counts[Rule::ThinBand], 4);
        EXPECT_EQ(counts[Rule::BeyondAxis], 693);
        EXPECT_EQ(counts[Rule::LowerOutside], 15);
        EXPECT_EQ(counts[Rule::BeyondRoll], 58);
        EXPECT_EQ(counts[Rule::Uncovered], 1583);
        EXPECT_EQ(counts[Rule::OnFoldTwice], 0);
        EXPECT_EQ(counts[Rule::NotVisited], 4800 - 53 * 71);

        // The renderer writes what the rules say: darkened pixels, cover
        // copies, reveal pixels and untouched ones, in those numbers.
        q.peel(40, 80);
        int darkenedCount = 0, coverCopies = 0, revealCount = 0, untouched = 0;
        for (int32_t i = 0; i < 60; ++i)
            for (int32_t j = 0; j < 80; ++j) {
                const unsigned char *p = q.out(i, j);
                if (p[2] == 250)
                    ++coverCopies;
                else if (p[2] > 200)
                    ++darkenedCount;
                else if (p[2] == 7)
                    ++revealCount;
                else if (p[2] == 3)
                    ++untouched;
            }
        EXPECT_EQ(darkenedCount, 326);
        EXPECT_EQ(coverCopies, 1061 + 4);
        EXPECT_EQ(revealCount, 1583 + 23);
        EXPECT_EQ(untouched, 693 + 15 + 58 + 4800 - 53 * 71);
    }
}

// Example pixels of the same quarter, in local (row, column).
TEST(CurlPass, ExamplePixels)
{
    enum Kind { Darkened, CoverAt, RevealOwn, CoverOwn, NotWritten };
    struct Case {
        int32_t i, j;
        Kind kind;
        int32_t srcI, srcJ, shade;
    };
    const Case cases[] = {
        {24, 33, Darkened, 1, 69, 20}, {8, 29, Darkened, 0, 41, 39}, {40, 54, CoverAt, 39, 55, 0},
        {0, 9, RevealOwn, 0, 0, 0},    {1, 14, CoverOwn, 0, 0, 0},   {51, 77, NotWritten, 0, 0, 0},
        {17, 9, NotWritten, 0, 0, 0},  {43, 9, NotWritten, 0, 0, 0},
    };
    for (int32_t corner = 1; corner <= 4; ++corner) {
        Quarter q(80, 60, corner);
        q.peel(40, 80);
        for (const Case &c : cases) {
            SCOPED_TRACE(::testing::Message() << "corner " << corner << " pixel (" << c.i << ", " << c.j << ")");
            const auto got = bytes(q.out(c.i, c.j));
            switch (c.kind) {
            case Darkened: EXPECT_EQ(got, darkened(q.coverAt(c.srcI, c.srcJ), c.shade)); break;
            case CoverAt: EXPECT_EQ(got, bytes(q.coverAt(c.srcI, c.srcJ))); break;
            case RevealOwn: EXPECT_EQ(got, (std::array<unsigned char, 3>{7, 7, 7})); break;
            case CoverOwn: EXPECT_EQ(got, bytes(q.coverAt(c.i, c.j))); break;
            case NotWritten: EXPECT_EQ(got, (std::array<unsigned char, 3>{1, 2, 3})); break;
            }
        }
    }
}

// With every other parameter equal, the four corner codes draw mirror images.
TEST(Corners, MirrorImagesOfOneAnother)
{
    const std::pair<int32_t, int32_t> sizes[] = {{80, 60}, {7, 5}, {33, 2}, {1, 9}};
    for (auto [w, h] : sizes)
        for (float phase : {3.0f, 40.0f, 77.7f, 100.0f}) {
            SCOPED_TRACE(::testing::Message() << w << "x" << h << " phase " << phase);
            Quarter reference(w, h, 1);
            reference.peel(phase, 110);
            for (int32_t corner = 2; corner <= 4; ++corner) {
                Quarter q(w, h, corner);
                q.peel(phase, 110);
                for (int32_t i = 0; i < h; ++i)
                    for (int32_t j = 0; j < w; ++j)
                        ASSERT_EQ(bytes(q.out(i, j)), bytes(reference.out(i, j)))
                            << "corner " << corner << " local (" << i << ", " << j << ")";
                EXPECT_TRUE(q.dest.guardsIntact());
            }
        }
    // Where the peel starts: corner 3 at the quarter's first column of its
    // first row, corner 2 at its first column of its last row.
    Quarter c3(80, 60, 3), c2(80, 60, 2);
    c3.peel(8, 80);
    c2.peel(8, 80);
    EXPECT_EQ(c3.dest.at(0, 0)[0], 7);
    EXPECT_EQ(c2.dest.at(59, 0)[0], 7);
    EXPECT_NE(c3.dest.at(0, 79)[0], 7);
}

TEST(PeelQuarter, EndsOfThePeel)
{
    // phasePercent 100: every pixel of a quarter of any size shows the reveal picture.
    for (auto [w, h] : {std::pair{80, 60}, {1, 1}, {3, 7}, {101, 2}, {2, 101}})
        for (int32_t corner = 1; corner <= 4; ++corner) {
            Quarter q(w, h, corner);
            q.peel(100, 170);
            for (int32_t i = 0; i < h; ++i)
                for (int32_t j = 0; j < w; ++j)
                    ASSERT_EQ(q.out(i, j)[2], 7) << w << "x" << h << " corner " << corner;
        }
    // phasePercent -100 (a progress of -0.25): nothing drawn. Non-finite and
    // huge values, which a sloppy host may send, draw nothing too.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const std::pair<float, float> nothing[] = {{-100, 45}, {nan, 80}, {-nan, 80}, {inf, 80}, {-inf, 80},
                                               {1e30f, 80}, {-1e30f, 80}, {-1e30f, -1e30f}};
    for (auto [phase, curl] : nothing) {
        Quarter q(80, 60);
        const Picture before = q.dest;
        q.peel(phase, curl);
        EXPECT_EQ(q.dest.bytes(), before.bytes()) << phase << " " << curl;
    }
    // A roll of NaN, infinite or vanishing radius stays inside the quarter.
    for (float curl : {nan, inf, -inf, 1e30f, -32.7f, 3e38f}) {
        Quarter q(80, 60);
        q.peel(40, curl);
        EXPECT_TRUE(q.dest.guardsIntact()) << curl;
        Quarter ref(80, 60);
        oracle::literalPeelQuarter(ref.cover.data(), ref.reveal.data(), ref.dest.data(), 80, 60, 0, 0, 40, curl, 1,
                                   ref.cover.stride());
        EXPECT_EQ(q.dest.bytes(), ref.dest.bytes()) << curl;
    }
}

// Whole frames inside a larger picture: nothing outside the region changes,
// not the guard bytes around the pictures, not any row's padding, not the
// clips and not the record.
TEST(Frame, WritesOnlyItsRegion)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const float progresses[] = {0,    -0.0f, 1,     0.1f,  0.25f, 0.3f, 0.5f, 0.6f, 0.75f, 0.9f,
                                0.99f, 1e-20f, -0.25f, -1,   1.5f,  2,    1e30f, -1e30f, nan, -nan, inf, -inf};
    const uint32_t flagSet[] = {EFF_DIR_FORWARD, EFF_DIR_REVERSE, EFF_DIR_MASK, 0x1, 0xFFFFFFFFu};
    struct Region {
        int32_t pictureW, pictureH, x, y, w, h;
    };
    const Region regions[] = {{13, 11, 2, 3, 9, 7}, {13, 11, 4, 0, 9, 11}, {5, 4, 0, 0, 5, 4},
                              {1, 3, 0, 0, 1, 3},   {6, 6, 5, 5, 1, 1},   {9, 9, 3, 3, 0, 4}};
    Rng rng(42);
    for (const Region &g : regions)
        for (float p : progresses)
            for (uint32_t flags : flagSet) {
                SCOPED_TRACE(::testing::Message() << "picture " << g.pictureW << "x" << g.pictureH << " region "
                                                  << g.x << "," << g.y << " " << g.w << "x" << g.h << " progress "
                                                  << p << " flags " << std::hex << flags);
                PictureHeader header{0x5A5A5A5A, g.pictureW};
                Picture dest(g.pictureW, g.pictureH), first(g.pictureW, g.pictureH, 0x5C), second(g.pictureW, g.pictureH, 0x3E);
                dest.fillRandom(rng);
                first.fillRandom(rng);
                second.fillRandom(rng);
                const Picture destBefore = dest, firstBefore = first, secondBefore = second;
                EffFrame f = testpic::makeFrame(dest, first, second, header, p, flags, g.x, g.y, g.w, g.h);
                std::memset(f.reserved32, 0xC3, sizeof f.reserved32);
                const EffFrame recordBefore = f;
                ASSERT_EQ(kuDLLApplyEffect(1, &f), 1);
                EXPECT_EQ(std::memcmp(&f, &recordBefore, sizeof f), 0);
                EXPECT_EQ(first.bytes(), firstBefore.bytes());
                EXPECT_EQ(second.bytes(), secondBefore.bytes());
                EXPECT_TRUE(dest.guardsIntact());
                for (int32_t r = 0; r < g.pictureH; ++r)
                    for (int32_t c = 0; c < g.pictureW; ++c) {
                        const bool inRegion = c >= g.x && c < g.x + g.w && r >= g.y && r < g.y + g.h;
                        // Outside the region nothing changes; at the ends the region shows one clip.
                        const Picture &expected = !inRegion ? destBefore : p == 0 ? first : second;
                        if (!inRegion || p == 0 || p == 1) {
                            ASSERT_TRUE(dest.samePixel(r, c, expected, r, c)) << "pixel " << r << "," << c;
                        }
                    }
            }
}

// The renderer agrees with the literal oracle on frames of every phase.
TEST(Frame, MatchesTheLiteralRendererQuarterByQuarter)
{
    Rng rng(7);
    for (int32_t corner = 1; corner <= 4; ++corner)
        for (float phase : {0.5f, 12.0f, 40.0f, 49.99f, 63.0f, 99.0f})
            for (float curl : {70.5f, 95.0f, 140.0f, 170.0f}) {
                Picture cover(37, 23), reveal(37, 23), a(37, 23), b(37, 23);
                cover.fillRandom(rng);
                reveal.fillRandom(rng);
                a.fillRandom(rng);
                b = a;
                PeelQuarter(cover.data(), reveal.data(), a.data(), 31, 19, 3, 2, phase, curl, corner, cover.stride());
                oracle::literalPeelQuarter(cover.data(), reveal.data(), b.data(), 31, 19, 3, 2, phase, curl, corner,
                                           cover.stride());
                ASSERT_EQ(a.bytes(), b.bytes()) << "corner " << corner << " phase " << phase << " curl " << curl;
            }
}
