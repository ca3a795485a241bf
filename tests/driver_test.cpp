// The frame driver on its own: this test links the driver with recording
// stand-ins for PeelQuarterWhole and PeelQuarter, so that it can check which
// quarter is handed over to which with which arguments, and what the region
// shows at that moment.
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "peel.h"
#include "test_pictures.h"

using testpic::Picture;

namespace {

struct QuarterCall {
    const unsigned char *cover, *reveal;
    unsigned char *dest;
    int32_t width, height, x0, y0;
    float phasePercent, curlDegrees;
    int32_t corner, stride;
    bool whole;                            // PeelQuarterWhole rather than PeelQuarter
    std::vector<unsigned char> destAtCall; // the destination picture when the call was made
    PeelPixels pixels;                     // the layout the call was given
};

std::vector<QuarterCall> calls;
const Picture *watchedDest = nullptr;

} // namespace

namespace {

int32_t record(bool whole, const unsigned char *cover, const unsigned char *reveal, unsigned char *dest,
               int32_t width, int32_t height, int32_t x0, int32_t y0, float phasePercent, float curlDegrees,
               int32_t corner, const PeelPixels &px)
{
    calls.push_back({cover, reveal, dest, width, height, x0, y0, phasePercent, curlDegrees, corner,
                     static_cast<int32_t>(px.rowStep), whole,
                     watchedDest ? watchedDest->bytes() : std::vector<unsigned char>{}, px});
    return 7; // the driver must ignore it
}

} // namespace

extern "C" int32_t PeelQuarter(const unsigned char *cover, const unsigned char *reveal, unsigned char *dest,
                               int32_t width, int32_t height, int32_t x0, int32_t y0, float phasePercent,
                               float curlDegrees, int32_t corner, int32_t stride)
{
    return record(false, cover, reveal, dest, width, height, x0, y0, phasePercent, curlDegrees, corner,
                  dllPixels(stride));
}

extern "C" int32_t PeelQuarterWhole(const unsigned char *cover, const unsigned char *reveal, unsigned char *dest,
                                    int32_t width, int32_t height, int32_t x0, int32_t y0, float phasePercent,
                                    float curlDegrees, int32_t corner, int32_t stride)
{
    return record(true, cover, reveal, dest, width, height, x0, y0, phasePercent, curlDegrees, corner,
                  dllPixels(stride));
}

extern "C" int32_t PeelQuarterPixels(const unsigned char *cover, const unsigned char *reveal, unsigned char *dest,
                                     int32_t width, int32_t height, int32_t x0, int32_t y0, float phasePercent,
                                     float curlDegrees, int32_t corner, const PeelPixels *px)
{
    return record(false, cover, reveal, dest, width, height, x0, y0, phasePercent, curlDegrees, corner, *px);
}

extern "C" int32_t PeelQuarterWholePixels(const unsigned char *cover, const unsigned char *reveal,
                                          unsigned char *dest, int32_t width, int32_t height, int32_t x0,
                                          int32_t y0, float phasePercent, float curlDegrees, int32_t corner,
                                          const PeelPixels *px, int32_t, int32_t)
{
    return record(true, cover, reveal, dest, width, height, x0, y0, phasePercent, curlDegrees, corner, *px);
}

namespace {

// Three pictures whose pixels say which picture they come from.
struct Scene {
    PictureHeader header{};
    Picture dest, first, second;
    Scene(int32_t w, int32_t h) : dest(w, h), first(w, h), second(w, h)
    {
        header.pictureWidth = w;
        dest.fill(0xDD, 0xDD, 0xDD);
        first.fill(0x11, 0x11, 0x11);
        second.fill(0x22, 0x22, 0x22);
        calls.clear();
        watchedDest = &dest;
    }
    int32_t run(float progress, uint32_t flags)
    {
        const EffFrame f = testpic::makeFrame(dest, first, second, header, progress, flags, 0, 0,
                                              dest.width(), dest.height());
        return kuDLLApplyEffect(1, &f);
    }
    // Which picture a pixel of a snapshot of the destination shows.
    char shows(const std::vector<unsigned char> &snapshot, int32_t r, int32_t c) const
    {
        const unsigned char b = snapshot[testpic::GUARD_BYTES + r * dest.stride() + c * 3];
        return b == 0x11 ? '1' : b == 0x22 ? '2' : b == 0xDD ? 'd' : '?';
    }
    // The whole region as a string of '1' / '2', rows in memory order.
    std::string map(const std::vector<unsigned char> &snapshot) const
    {
        std::string s;
        for (int32_t r = 0; r < dest.height(); ++r) {
            for (int32_t c = 0; c < dest.width(); ++c)
                s += shows(snapshot, r, c);
            s += '/';
        }
        return s;
    }
};

uint32_t bitsOf(float f)
{
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}

} // namespace

TEST(Driver, ApplyZeroReadsNothingEvenWithANullRecord)
{
    calls.clear();
    EXPECT_EQ(kuDLLApplyEffect(0, nullptr), 1);
    EXPECT_TRUE(calls.empty());
}

// Which quarter is in motion and with what, across the progress range.
// The 7 x 5 region shows the uneven split: quarters 1 and 4 are 3 wide,
// 2 and 3 are 4 wide; quarters 1 and 2 are 3 high, 3 and 4 are 2 high.
TEST(Driver, PhaseTable)
{
    struct Case {
        float progress;
        uint32_t flags;
        int32_t width, height, x0, y0, corner;
        float phasePercent, curlDegrees;
        bool secondIsCover;
        // Rows in memory order: '1' first clip, '2' second clip, 'd' untouched
        // (the quarter in motion, which PeelQuarterWhole fills itself).
        const char *regionAtCall;
    };
    const uint32_t F = EFF_DIR_FORWARD, R = EFF_DIR_REVERSE;
    const Case cases[] = {
        {0.125f, F, 3, 3, 0, 2, 1, 50, 82.5f, false, "1111111/1111111/ddd1111/ddd1111/ddd1111/"},
        {0.375f, F, 4, 3, 3, 2, 3, 50, 107.5f, false, "1111111/1111111/222dddd/222dddd/222dddd/"},
        {0.625f, F, 4, 2, 3, 0, 2, 50, 132.5f, false, "111dddd/111dddd/2222222/2222222/2222222/"},
        {0.875f, F, 3, 2, 0, 0, 4, 50, 157.5f, false, "ddd2222/ddd2222/2222222/2222222/2222222/"},
        // The ends of the phases belong to the lower phase, fully peeled.
        {0.25f, F, 3, 3, 0, 2, 1, 100, 95, false, "1111111/1111111/ddd1111/ddd1111/ddd1111/"},
        {0.5f, F, 4, 3, 3, 2, 3, 100, 120, false, "1111111/1111111/222dddd/222dddd/222dddd/"},
        {0.75f, F, 4, 2, 3, 0, 2, 100, 145, false, "111dddd/111dddd/2222222/2222222/2222222/"},
        // Backwards: percent 87.5, the second clip peels off the first one.
        {0.125f, R, 3, 2, 0, 0, 4, 50, 157.5f, true, "ddd1111/ddd1111/1111111/1111111/1111111/"},
        {0.875f, R, 3, 3, 0, 2, 1, 50, 82.5f, true, "2222222/2222222/ddd2222/ddd2222/ddd2222/"},
        // Both direction bits play backwards.
        {0.125f, F | R, 3, 2, 0, 0, 4, 50, 157.5f, true, "ddd1111/ddd1111/1111111/1111111/1111111/"},
        // Outside 0..1: a negative percent is phase 1, with a negative phasePercent.
        {-0.25f, F, 3, 3, 0, 2, 1, -100, 45, false, "1111111/1111111/ddd1111/ddd1111/ddd1111/"},
        {1.25f, R, 3, 3, 0, 2, 1, -100, 45, true, "2222222/2222222/ddd2222/ddd2222/ddd2222/"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << "progress " << c.progress << " flags " << std::hex << c.flags);
        Scene s(7, 5);
        EXPECT_EQ(s.run(c.progress, c.flags), 1);
        ASSERT_EQ(calls.size(), 1u);
        const QuarterCall &q = calls[0];
        EXPECT_EQ(q.width, c.width);
        EXPECT_EQ(q.height, c.height);
        EXPECT_EQ(q.x0, c.x0);
        EXPECT_EQ(q.y0, c.y0);
        EXPECT_EQ(q.corner, c.corner);
        EXPECT_EQ(bitsOf(q.phasePercent), bitsOf(c.phasePercent));
        EXPECT_EQ(bitsOf(q.curlDegrees), bitsOf(c.curlDegrees));
        EXPECT_EQ(q.cover, c.secondIsCover ? s.second.data() : s.first.data());
        EXPECT_EQ(q.reveal, c.secondIsCover ? s.first.data() : s.second.data());
        EXPECT_EQ(q.dest, s.dest.data());
        EXPECT_EQ(q.stride, 24);
        EXPECT_TRUE(q.whole);
        EXPECT_EQ(s.map(q.destAtCall), c.regionAtCall);
    }
}

// A destination that is one of the clips: the driver copies the quarter in
// motion from the cover itself, in the literal order, and hands it to
// PeelQuarter.
TEST(Driver, InPlaceDestinationGetsTheLiteralOrder)
{
    struct Case {
        float progress;
        uint32_t flags;
        bool destIsSecond;
        const char *regionAtCall;
    };
    const Case cases[] = {
        {0.375f, EFF_DIR_FORWARD, false, "1111111/1111111/2221111/2221111/2221111/"},
        {0.125f, EFF_DIR_REVERSE, true, "2221111/2221111/1111111/1111111/1111111/"},
        // The destination is the reveal: the cover, copied first, has
        // replaced it by the time the peeled quarters are copied from it.
        {0.625f, EFF_DIR_FORWARD, true, "1111111/1111111/1111111/1111111/1111111/"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << "progress " << c.progress);
        Scene s(7, 5);
        Picture &target = c.destIsSecond ? s.second : s.first;
        watchedDest = &target;
        const EffFrame f = testpic::makeFrame(target, s.first, s.second, s.header, c.progress, c.flags, 0, 0, 7, 5);
        EXPECT_EQ(kuDLLApplyEffect(1, &f), 1);
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_FALSE(calls[0].whole);
        EXPECT_EQ(calls[0].dest, target.data());
        EXPECT_EQ(s.map(calls[0].destAtCall), c.regionAtCall);
    }
}

// Frames the driver settles without the quarter renderer.
TEST(Driver, FlatFrames)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        float progress;
        uint32_t flags;
        char shows;
    };
    const uint32_t F = EFF_DIR_FORWARD, R = EFF_DIR_REVERSE;
    const Case cases[] = {
        {0.0f, F, '1'}, {-0.0f, F, '1'}, {0.0f, R, '1'}, {-0.0f, R, '1'}, {0.0f, 0x1, '1'},
        {1.0f, F, '2'}, {1.0f, R, '2'}, {1.0f, 0, '2'},
        {0.5f, 0x1, '1'}, {0.5f, 0, '1'}, {0.375f, 0xFFF3FFFFu, '1'}, // no direction bit
        {1.5f, F, '1'}, {-0.25f, R, '2'},                               // percent above 100
        {1e30f, F, '1'}, {inf, F, '1'}, {-inf, R, '2'}, {nan, F, '1'},  // huge, infinite, NaN
        {std::nextafter(1.0f, 2.0f), F, '1'},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << "progress " << c.progress << " flags " << std::hex << c.flags);
        Scene s(7, 5);
        EXPECT_EQ(s.run(c.progress, c.flags), 1);
        EXPECT_TRUE(calls.empty());
        const std::string row(7, c.shows);
        EXPECT_EQ(s.map(s.dest.bytes()), row + "/" + row + "/" + row + "/" + row + "/" + row + "/");
        EXPECT_TRUE(s.dest.guardsIntact());
    }
}

// A negative NaN has its sign bit set, so it compares below every phase
// boundary and goes to the renderer in phase 1, which must draw nothing.
TEST(Driver, NegativeNanAndHugeNegativeProgressReachPhaseOne)
{
    for (float p : {-std::numeric_limits<float>::quiet_NaN(), -1e30f, -std::numeric_limits<float>::infinity()}) {
        Scene s(7, 5);
        s.run(p, EFF_DIR_FORWARD);
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].corner, 1);
        EXPECT_FALSE(calls[0].phasePercent > -1e30f); // NaN or hugely negative
    }
}

// Narrow, empty and negative regions still hand over the quarter, with its
// size as the halves give it, and copy nothing outside their pixels.
TEST(Driver, DegenerateRegions)
{
    struct Case {
        int32_t w, h;
        float progress;
        int32_t width, height, x0, y0;
    };
    const Case cases[] = {
        {1, 5, 0.125f, 0, 3, 0, 2}, {1, 5, 0.875f, 0, 2, 0, 0}, {1, 5, 0.375f, 1, 3, 0, 2},
        {0, 4, 0.125f, 0, 2, 0, 2}, {4, 0, 0.625f, 2, 0, 2, 0}, {1, 1, 0.625f, 1, 0, 0, 0},
        {-3, 5, 0.125f, -1, 3, 0, 2}, // a negative width: nothing to copy, nothing drawn
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h << " at " << c.progress);
        PictureHeader header{0, c.w > 0 ? c.w : 1};
        Picture dest(header.pictureWidth, 6), first(header.pictureWidth, 6), second(header.pictureWidth, 6);
        calls.clear();
        watchedDest = nullptr;
        const EffFrame f = testpic::makeFrame(dest, first, second, header, c.progress, EFF_DIR_FORWARD, 0, 0, c.w, c.h);
        EXPECT_EQ(kuDLLApplyEffect(1, &f), 1);
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].width, c.width);
        EXPECT_EQ(calls[0].height, c.height);
        EXPECT_EQ(calls[0].x0, c.x0);
        EXPECT_EQ(calls[0].y0, c.y0);
        EXPECT_TRUE(dest.guardsIntact());
    }
}

// All three region origins sit at regionY * stride + regionX * 3.
TEST(Driver, RegionOriginInALargerPicture)
{
    PictureHeader header{0, 10};
    Picture dest(10, 8), first(10, 8), second(10, 8);
    calls.clear();
    watchedDest = nullptr;
    const EffFrame f = testpic::makeFrame(dest, first, second, header, 0.3f, EFF_DIR_FORWARD, 2, 3, 5, 4);
    kuDLLApplyEffect(1, &f);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].stride, 32);
    EXPECT_EQ(calls[0].dest - dest.data(), 102);
    EXPECT_EQ(calls[0].cover - first.data(), 102);
    EXPECT_EQ(calls[0].reveal - second.data(), 102);
}

TEST(Driver, StrideTable)
{
    const std::pair<int32_t, int32_t> table[] = {{1, 4}, {2, 8}, {3, 12}, {4, 12}, {5, 16}, {640, 1920}, {641, 1924}};
    for (auto [width, stride] : table)
        EXPECT_EQ(fourpeelStride(width), stride) << "width " << width;
}
