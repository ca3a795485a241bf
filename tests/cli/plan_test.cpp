// plan_test.cpp - the planners on small descriptions of pictures and clips,
// without a file or an ffmpeg child: how sizes are rounded for an encoder,
// which rate a join takes, the slideshow's size, where the items and
// transitions fall on the output's frame grid, and where a splice cuts.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/errors.h"
#include "media/clip_packets.h"
#include "media/encoder_limits.h"
#include "plan/join_plan.h"
#include "plan/slideshow_plan.h"
#include "plan/splice_plan.h"
#include "plan/timeline.h"

namespace {

using cli::Rational;

struct RoundCase {
    const char *pixFmt;
    int32_t width, height;
    int32_t wantWidth, wantHeight;
    const char *why;
};

TEST(Plan, SizesAreRoundedToWhatThePixelFormatNeeds)
{
    const RoundCase cases[] = {
        {"yuv420p", 301, 201, 302, 202, "yuv420p needs even sizes"},
        {"yuv420p10le", 300, 200, 300, 200, ""},
        {"yuv422p", 301, 201, 302, 201, "yuv422p needs an even width"},
        {"yuv444p", 301, 201, 301, 201, ""},
        {"yuv420p", 1, 1, 2, 2, "yuv420p needs even sizes"},
    };
    for (const RoundCase &c : cases) {
        cli::EncodeOptions encode;
        encode.pixFmt = c.pixFmt;
        std::string why;
        const cli::Size got = cli::roundedSize({c.width, c.height}, encode, why);
        EXPECT_EQ(got.width, c.wantWidth) << c.pixFmt << " " << c.width << "x" << c.height;
        EXPECT_EQ(got.height, c.wantHeight) << c.pixFmt << " " << c.width << "x" << c.height;
        EXPECT_EQ(why, c.why) << c.pixFmt << " " << c.width << "x" << c.height;
    }
}

TEST(Plan, AJoinTakesTheStandardRateNearA)
{
    const struct {
        Rational clip, want;
    } cases[] = {
        {{25, 1}, {25, 1}},
        {{24000, 1001}, {24000, 1001}},
        {{120000, 1001}, {120000, 1001}}, // an NTSC rate is taken as it is
        {{15, 1}, {15, 1}},               // far from every standard rate
        {{25, 2}, {25, 2}},
        {{117, 4}, {30000, 1001}},        // 29.25: a phone that dropped frames
        {{2997, 100}, {30000, 1001}},     // 29.97 written as a decimal
        {{31, 1}, {30, 1}},
    };
    for (const auto &c : cases) {
        const Rational got = cli::standardRate(c.clip);
        EXPECT_TRUE(got == c.want) << c.clip.text() << " became " << got.text() << ", not " << c.want.text();
    }
}

cli::TimelineItem shown(int32_t width, int32_t height, Rational sar = {1, 1})
{
    cli::TimelineItem item;
    item.still = true;
    item.info.width = width;
    item.info.height = height;
    item.info.sampleAspect = sar;
    return item;
}

TEST(Plan, TheSlideshowTakesTheShapeMostItemsHave)
{
    const struct {
        const char *name;
        std::vector<cli::TimelineItem> items;
        int32_t width, height;
    } cases[] = {
        {"two 4:3 beat one 16:9, at the larger's size", {shown(640, 480), shown(800, 600), shown(1920, 1080)}, 800, 600},
        {"in any order", {shown(1920, 1080), shown(800, 600), shown(640, 480)}, 800, 600},
        {"a tie goes to the larger", {shown(800, 600), shown(1280, 720)}, 1280, 720},
        {"portrait", {shown(1080, 1920)}, 1080, 1920},
        {"at most 1920 long", {shown(4000, 3000)}, 1920, 1440},
        {"odd sides made even", {shown(333, 333)}, 334, 334},
        {"anamorphic pixels made square", {shown(720, 576, {16, 15})}, 768, 576},
    };
    for (const auto &c : cases) {
        const cli::Size got = cli::showSize(c.items);
        EXPECT_EQ(got.width, c.width) << c.name;
        EXPECT_EQ(got.height, c.height) << c.name;
    }
}

// An item of a layout: a picture (held) or a clip of `seconds`.
struct Item {
    bool still;
    double seconds = 0;
};

struct LayoutCase {
    const char *name;
    Rational rate;
    std::vector<Item> items;
    double hold;
    std::vector<double> gaps; // seconds of each transition
    bool shorten;
    std::vector<int64_t> starts, frames, gapFrames;
    size_t notes;
};

cli::Timeline layout(const LayoutCase &c)
{
    cli::Timeline t;
    t.rate = c.rate;
    for (size_t i = 0; i < c.items.size(); ++i) {
        cli::TimelineItem item;
        item.path = "item" + std::to_string(i);
        item.still = c.items[i].still;
        item.info.path = item.path;
        item.info.videoEnd = c.items[i].seconds;
        t.items.push_back(item);
    }
    t.gaps.resize(c.items.size() - 1);
    cli::layOut(t, c.hold, c.gaps, c.shorten);
    return t;
}

TEST(Plan, ItemsAndTransitionsFallOnTheFrameGrid)
{
    const LayoutCase cases[] = {
        {"pictures: each held, the peels between", {25, 1}, {{true}, {true}, {true}}, 3, {1, 1}, false,
         {0, 75, 175}, {100, 125, 100}, {25, 25}, 0},
        // 4 s at 29.97 is 119.88 frames: the grid follows the exact
        // timeline, not the rounding of each item one by one.
        {"NTSC: placed from the exact times", {30000, 1001}, {{true}, {true}, {true}}, 1, {0.5, 0.5}, false,
         {0, 30, 75}, {45, 60, 45}, {15, 15}, 0},
        {"clips: played whole, overlapped", {25, 1}, {{false, 3}, {false, 2}}, 0, {1}, false,
         {0, 50}, {75, 50}, {25}, 0},
        {"a short clip shortens its transitions", {25, 1}, {{true}, {false, 0.8}, {true}}, 2, {1, 1}, true,
         {0, 50, 60}, {60, 20, 60}, {10, 10}, 1},
    };
    for (const LayoutCase &c : cases) {
        const cli::Timeline t = layout(c);
        std::vector<int64_t> starts, frames, gaps;
        for (const cli::TimelineItem &item : t.items) {
            starts.push_back(item.start);
            frames.push_back(item.frames);
        }
        for (const cli::TimelineGap &g : t.gaps)
            gaps.push_back(g.frames);
        EXPECT_EQ(starts, c.starts) << c.name;
        EXPECT_EQ(frames, c.frames) << c.name;
        EXPECT_EQ(gaps, c.gapFrames) << c.name;
        EXPECT_EQ(t.notes.size(), c.notes) << c.name;
    }
}

TEST(Plan, AClipShorterThanItsTransitionsIsRefusedWhenNotShortened)
{
    const LayoutCase c = {"", {25, 1}, {{true}, {false, 0.8}, {true}}, 2, {1, 1}, false, {}, {}, {}, 0};
    try {
        layout(c);
        FAIL() << "a 0.8 s clip between two 1 s transitions was laid out";
    } catch (const cli::Error &e) {
        EXPECT_EQ(e.status, cli::STATUS_FAILURE);
        EXPECT_EQ(std::string(e.what()).rfind("item1: ", 0), 0u) << e.what();
    }
}

// A clip's packets as the splice sees them: each packet's display index in
// decode order, the packets that are verified IDRs, the reorder depth its
// stream declares.
struct Packets {
    std::vector<int32_t> display;
    std::vector<size_t> idrs;
    int delay = 0;
    int64_t copyFrom = 0; // past the packets an edit list hides
};

struct CutCase {
    const char *name;
    std::vector<Packets> clips;
    std::vector<int64_t> gaps; // frames of each overlap
    std::vector<cli::SpliceSegment> want;
    const char *why; // "" when the clips can be cut
};

std::vector<int32_t> inOrder(int32_t n)
{
    std::vector<int32_t> d;
    for (int32_t k = 0; k < n; ++k)
        d.push_back(k);
    return d;
}

TEST(Plan, ASpliceCutsWhereThePacketsAreTheFramesShown)
{
    const std::vector<int32_t> reordered = {0, 2, 1, 3, 5, 4, 6, 8, 7, 9}; // B frames: I P B P P B ...
    const CutCase cases[] = {
        {"out at the overlap, in at the first IDR after it",
         {{inOrder(10), {0}, 0}, {inOrder(10), {0, 5}, 0}}, {3},
         {{0, 0, 7}, {-1, 7, 12}, {1, 5, 10}}, ""},
        {"out steps back to where no frame shown later was decoded",
         {{reordered, {0}, 1}, {inOrder(10), {0, 4}, 0}}, {2},
         {{0, 0, 7}, {-1, 7, 12}, {1, 4, 10}}, ""},
        {"an IDR shown out of its decode place is passed over",
         {{inOrder(10), {0}, 0}, {reordered, {0, 4, 6}, 1}}, {3},
         {{0, 0, 7}, {-1, 7, 13}, {1, 6, 10}}, ""},
        {"a middle clip with nothing to copy is inside the span",
         {{inOrder(10), {0}, 0}, {inOrder(8), {0, 6}, 0}, {inOrder(10), {0, 4}, 0}}, {3, 3},
         {{0, 0, 7}, {-1, 7, 16}, {2, 4, 10}}, ""},
        {"no IDR after the overlap: the span runs to the end",
         {{inOrder(10), {0}, 0}, {inOrder(10), {0}, 0}}, {3}, {{0, 0, 7}, {-1, 7, 17}}, ""},
        {"hidden leading packets: the first clip is copied from its first IDR past them",
         {{inOrder(10), {0, 4}, 0, 2}, {inOrder(10), {0, 5}, 0}}, {3},
         {{-1, 0, 4}, {0, 4, 7}, {-1, 7, 12}, {1, 5, 10}}, ""},
        {"hidden packets in the second clip move its cut past them",
         {{inOrder(10), {0}, 0}, {inOrder(10), {0, 4, 6}, 0, 5}}, {3},
         {{0, 0, 7}, {-1, 7, 13}, {1, 6, 10}}, ""},
        {"nothing to copy", {{inOrder(10), {0}, 0, 8}, {inOrder(10), {0}, 0}}, {3}, {},
         "no clip has packets that can be copied (a clean cut before its overlap, an IDR frame after it)"},
        {"deeper reordering than declared", {{reordered, {0}, 0}, {inOrder(10), {0, 5}, 0}}, {3}, {},
         "a.mp4 reorders more frames than its stream declares"},
    };
    const char *const names[] = {"a.mp4", "b.mp4", "c.mp4"};
    for (const CutCase &c : cases) {
        cli::Timeline t;
        std::vector<std::shared_ptr<const cli::ClipPackets>> clips;
        for (size_t i = 0; i < c.clips.size(); ++i) {
            auto packets = std::make_shared<cli::ClipPackets>();
            packets->path = names[i];
            packets->display = c.clips[i].display;
            packets->restart.assign(c.clips[i].display.size(), 0);
            for (size_t k : c.clips[i].idrs)
                packets->restart[k] = 1;
            packets->video = avcodec_parameters_alloc();
            packets->video->video_delay = c.clips[i].delay;
            packets->copyFrom = c.clips[i].copyFrom;
            clips.push_back(packets);
            cli::TimelineItem item;
            item.path = names[i];
            item.frames = static_cast<int64_t>(c.clips[i].display.size());
            item.start = i == 0 ? 0 : t.items[i - 1].start + t.items[i - 1].frames - c.gaps[i - 1];
            t.items.push_back(item);
        }
        for (int64_t g : c.gaps) {
            cli::TimelineGap gap;
            gap.frames = g;
            t.gaps.push_back(gap);
        }
        std::vector<cli::SpliceSegment> got;
        EXPECT_EQ(cli::placeCuts(t, clips, got), c.why) << c.name;
        if (*c.why)
            continue;
        ASSERT_EQ(got.size(), c.want.size()) << c.name;
        for (size_t k = 0; k < got.size(); ++k) {
            EXPECT_EQ(got[k].item, c.want[k].item) << c.name << ", segment " << k;
            EXPECT_EQ(got[k].from, c.want[k].from) << c.name << ", segment " << k;
            EXPECT_EQ(got[k].to, c.want[k].to) << c.name << ", segment " << k;
        }
    }
}

} // namespace
