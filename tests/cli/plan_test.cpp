// plan_test.cpp - the planners on small descriptions of pictures and clips,
// without a file or an ffmpeg child: how sizes are rounded for an encoder,
// which rate a join takes, the slideshow's and render's size, where the
// items and transitions fall on the output's frame grid, where a splice
// cuts, its sound windows and the timelines of its spans, and which seeks
// need no scan.
#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "base/errors.h"
#include "media/clip_packets.h"
#include "media/encoder_limits.h"
#include "plan/join_plan.h"
#include "plan/render_plan.h"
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

// --dry-run's table keeps its columns whatever the times: a clip may last
// a day, and such clips joined end to end start hundreds of thousands of
// seconds in. Each row's times and text begin where the header's words do.
TEST(Plan, ThePlanTableKeepsItsColumnsForAnyTime)
{
    const LayoutCase cases[] = {
        {"a show of seconds", {25, 1}, {{true}, {true}}, 3, {1}, false, {}, {}, {}, 0},
        {"clips of five hours", {25, 1}, {{false, 5 * 3600}, {false, 5 * 3600}}, 0, {1}, false, {}, {}, {}, 0},
        {"clips of a day, end to end", {30000, 1001}, {{false, 86400}, {false, 86400}, {false, 86400}}, 0, {1, 1},
         false, {}, {}, {}, 0},
    };
    for (const LayoutCase &c : cases) {
        const cli::Timeline t = layout(c);
        std::istringstream text(t.describe());
        std::string row;
        while (std::getline(text, row) && row.rfind("  start", 0) != 0) {
        }
        const size_t length = row.find("length"), item = row.find("item");
        ASSERT_NE(item, std::string::npos) << c.name << ": no table in\n" << t.describe();
        size_t rows = 0;
        while (std::getline(text, row) && row.rfind("audio:", 0) != 0) {
            ++rows;
            ASSERT_GT(row.size(), item + 6) << c.name << ": " << row;
            EXPECT_EQ(row.substr(0, 2), "  ") << c.name << ": " << row;
            EXPECT_NE(row[2], ' ') << c.name << ": " << row;
            EXPECT_EQ(row[length - 1], ' ') << c.name << ": " << row;
            EXPECT_NE(row[length], ' ') << c.name << ": " << row;
            EXPECT_EQ(row[item - 1], ' ') << c.name << ": " << row;
            EXPECT_TRUE(row.compare(item, 6, "  peel") == 0 || row.compare(item, 4, "item") == 0)
                << c.name << ": " << row;
        }
        EXPECT_EQ(rows, t.items.size() + t.gaps.size()) << c.name;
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
    int64_t held = 0;     // frames its first frame lasts beyond its own
    std::vector<size_t> cras = {}; // HEVC CRAs a copy may start at as BLAs
    // Frames that keep their own times: each one's, in 1/100 s (the grid
    // is 10 fps), and the end of the last.
    std::vector<int64_t> times = {};
    int64_t end = 0;
    int64_t picture = 0;  // a show's picture of this many frames instead (no packets)
};
// Uneven steps: 15, 10, 10, 10, 15, 10, 15, 5, 10 and 10 hundredths.
const std::vector<int64_t> UNEVEN = {0, 15, 25, 35, 45, 60, 70, 85, 90, 100};
// A picture of n frames among the clips.
Packets picture(int64_t n)
{
    Packets p;
    p.picture = n;
    return p;
}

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

// Clips a.mp4, b.mp4, ... of `frames` each, one after the other on the
// output's grid with overlaps of `gaps` frames between them.
cli::Timeline overlapped(const std::vector<int64_t> &frames, const std::vector<int64_t> &gaps)
{
    const char *const names[] = {"a.mp4", "b.mp4", "c.mp4"};
    cli::Timeline t;
    t.rate = {10, 1};
    for (size_t i = 0; i < frames.size(); ++i) {
        cli::TimelineItem item;
        item.path = names[i];
        item.frames = frames[i];
        item.start = i == 0 ? 0 : t.items[i - 1].start + t.items[i - 1].frames - gaps[i - 1];
        t.items.push_back(item);
    }
    for (int64_t g : gaps) {
        cli::TimelineGap gap;
        gap.frames = g;
        t.gaps.push_back(gap);
    }
    return t;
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
        {"a first frame held for two more frames: the cut in packets, the span on the grid",
         {{inOrder(10), {0}, 0, 0, 2}, {inOrder(10), {0, 5}, 0}}, {3},
         {{0, 0, 7}, {-1, 9, 14}, {1, 5, 10}}, ""},
        // Open GOP: the CRA at packet 4 shows frame 6, its leading
        // pictures (packets 5 and 6) frames 4 and 5, inside the span.
        {"no IDR after the overlap but a CRA: copied from it, its leading pictures left out",
         {{inOrder(10), {0}, 0}, {{0, 1, 2, 3, 6, 4, 5, 7, 8, 9}, {0}, 2, 0, 0, {4}}}, {3},
         {{0, 0, 7}, {-1, 7, 13}, {1, 4, 10, "", true, 2}}, ""},
        {"a CRA shown inside the overlap is passed over for the next",
         {{inOrder(10), {0}, 0}, {{0, 2, 1, 3, 4, 7, 5, 6, 8, 9}, {0}, 1, 0, 0, {1, 5}}}, {3},
         {{0, 0, 7}, {-1, 7, 14}, {1, 5, 10, "", true, 2}}, ""},
        {"an IDR after the overlap is taken before a CRA",
         {{inOrder(10), {0}, 0}, {inOrder(10), {0, 6}, 0, 0, 0, {4}}}, {3},
         {{0, 0, 7}, {-1, 7, 13}, {1, 6, 10}}, ""},
        // A's frames before 0.8 s, the last of them up to 0.7 s, its own
        // time (the span from there on the grid); B's from its first IDR
        // shown after 0.3 s, at 0.45 s (the span up to there).
        {"frames at their own times: the cuts by their times, the span between on the grid",
         {{inOrder(10), {0}, 0, 0, 0, {}, UNEVEN, 110}, {inOrder(10), {0, 4, 7}, 0, 0, 0, {}, UNEVEN, 110}}, {3},
         {{0, 0, 6}, {-1, 7, 13}, {1, 4, 10}}, ""},
        {"nothing to copy", {{inOrder(10), {0}, 0, 8}, {inOrder(10), {0}, 0}}, {3}, {},
         "no clip has packets that can be copied (a clean cut before its overlap, an IDR frame after it)"},
        {"deeper reordering than declared", {{reordered, {0}, 0}, {inOrder(10), {0, 5}, 0}}, {3}, {},
         "a.mp4 reorders more frames than its stream declares"},
        {"a picture between two clips is inside the one span",
         {{inOrder(10), {0}, 0}, picture(10), {inOrder(10), {0, 5}, 0}}, {3, 3},
         {{0, 0, 7}, {-1, 7, 19}, {2, 5, 10}}, ""},
        {"a show that starts with a picture starts with a span",
         {picture(10), {inOrder(10), {0, 5}, 0}}, {3}, {{-1, 0, 12}, {1, 5, 10}}, ""},
    };
    const char *const names[] = {"a.mp4", "b.mp4", "c.mp4"};
    for (const CutCase &c : cases) {
        std::vector<std::shared_ptr<const cli::ClipPackets>> clips;
        std::vector<int64_t> frames;
        for (size_t i = 0; i < c.clips.size(); ++i) {
            if (c.clips[i].picture > 0) {
                clips.push_back(nullptr);
                frames.push_back(c.clips[i].picture);
                continue;
            }
            auto packets = std::make_shared<cli::ClipPackets>();
            packets->path = names[i];
            packets->display = c.clips[i].display;
            packets->restart.assign(c.clips[i].display.size(), 0);
            for (size_t k : c.clips[i].idrs)
                packets->restart[k] = 1;
            packets->pictureStore = "320x240, chroma format 1, 8/8 bits, 5 pictures stored";
            packets->cra.assign(c.clips[i].display.size(), 0);
            for (size_t k : c.clips[i].cras)
                packets->cra[k] = 1;
            packets->video = avcodec_parameters_alloc();
            packets->video->video_delay = c.clips[i].delay;
            packets->copyFrom = c.clips[i].copyFrom;
            packets->held = c.clips[i].held;
            packets->own = !c.clips[i].times.empty();
            packets->times = c.clips[i].times;
            packets->end = c.clips[i].end;
            packets->tb = AVRational{1, 100};
            clips.push_back(packets);
            const int64_t count = static_cast<int64_t>(c.clips[i].display.size());
            frames.push_back(packets->own ? packets->gridAt(count, cli::Rational{10, 1}) : packets->grid(count));
        }
        const cli::Timeline t = overlapped(frames, c.gaps);
        std::vector<cli::SpliceSegment> got;
        EXPECT_EQ(cli::placeCuts(t, clips, got), c.why) << c.name;
        if (*c.why)
            continue;
        ASSERT_EQ(got.size(), c.want.size()) << c.name;
        for (size_t k = 0; k < got.size(); ++k) {
            EXPECT_EQ(got[k].item, c.want[k].item) << c.name << ", segment " << k;
            EXPECT_EQ(got[k].from, c.want[k].from) << c.name << ", segment " << k;
            EXPECT_EQ(got[k].to, c.want[k].to) << c.name << ", segment " << k;
            EXPECT_EQ(got[k].cra, c.want[k].cra) << c.name << ", segment " << k;
            EXPECT_EQ(got[k].leading, c.want[k].leading) << c.name << ", segment " << k;
        }
    }
}

// A clip's sound as the splice sees it: AAC frames of 1024 samples at
// 48 kHz from the clip's start, `seconds` long.
std::shared_ptr<cli::ClipPackets> sounding(const char *path, double seconds)
{
    auto c = std::make_shared<cli::ClipPackets>();
    c->path = path;
    c->audio = avcodec_parameters_alloc();
    c->audio->sample_rate = 48000;
    c->audioEnd = static_cast<int64_t>(seconds * 48000);
    for (int64_t s = 0; s + 1024 <= c->audioEnd; s += 1024)
        c->audioStarts.push_back(s);
    return c;
}

struct WindowCase {
    const char *name;
    Rational rate;
    std::vector<double> seconds;  // each clip's, sound as long as its video; below 0, a picture's
    std::vector<int64_t> gaps;    // frames of each overlap
    std::vector<cli::SoundWindow> want;
    const char *why;
};

TEST(Plan, TheSpliceSoundWindowsCoverEachFadeOnWholeFrames)
{
    // At 25 fps a frame is 1920 samples. Gap 0 of the first case: B starts
    // at frame 225 (432000), its fade ends at 250 (480000); A's last packet
    // ending two frames (2048) before 432000 starts at 419 x 1024, B's
    // first starting 2048 after 480000 at 432000 + 49 x 1024; 52 frames
    // come closest to it, so B's sound follows them 128 samples late (its
    // packets and the next window with it). At 29.97 the frames' samples
    // round: B at frame 270 starts at sample 432432, its fade ends at
    // 480480, and its sound comes 304 samples early.
    const WindowCase cases[] = {
        {"two clips", {25, 1}, {10, 10}, {25}, {{0, 429056, 52, 482304, 0, 128, 0, 1}}, ""},
        {"three clips: a window for each overlap", {25, 1}, {10, 10, 10}, {25, 25},
         {{0, 429056, 52, 482304, 0, 128, 0, 1}, {1, 861184, 52, 914432, 128, 256, 1, 2}}, ""},
        {"NTSC: samples of the exact times", {30000, 1001}, {10, 10}, {30}, {{0, 430080, 51, 482304, 0, -304, 0, 1}}, ""},
        {"a clip too short to keep its own sound", {25, 1}, {10, 1.05}, {25}, {},
         "b.mp4 is too short to keep its own sound between the splices"},
        // A show: from its start (the picture's silence) to B's first
        // packet two frames after its fade-in (75 x 1920 + 49 x 1024 =
        // 194176), 190 whole frames, B's sound 384 samples late after
        // them; and from A's to the end (325 frames: 624000 samples, whole
        // frames past it), no clip after it to place.
        {"a picture first: a window from the show's start", {25, 1}, {-4, 10}, {25},
         {{0, 0, 190, 194560, 0, 384, -1, 1}}, ""},
        {"a picture last: a window to the show's end", {25, 1}, {10, -4}, {25},
         {{0, 429056, 191, 624640, 0, 0, 0, -1}}, ""},
    };
    const char *const names[] = {"a.mp4", "b.mp4", "c.mp4"};
    for (const WindowCase &c : cases) {
        std::vector<std::shared_ptr<const cli::ClipPackets>> clips;
        std::vector<int64_t> frames;
        for (size_t i = 0; i < c.seconds.size(); ++i) {
            clips.push_back(c.seconds[i] < 0 ? nullptr : sounding(names[i], c.seconds[i]));
            frames.push_back(std::llround(std::fabs(c.seconds[i]) * c.rate.value()));
        }
        cli::Timeline t = overlapped(frames, c.gaps);
        t.rate = c.rate;
        std::vector<cli::SoundWindow> got;
        std::string why;
        EXPECT_EQ(cli::soundWindows(t, clips, got, why), !*c.why) << c.name;
        EXPECT_EQ(why, c.why) << c.name;
        if (*c.why)
            continue;
        ASSERT_EQ(got.size(), c.want.size()) << c.name;
        for (size_t k = 0; k < got.size(); ++k) {
            EXPECT_EQ(got[k].gap, c.want[k].gap) << c.name << ", window " << k;
            EXPECT_EQ(got[k].from, c.want[k].from) << c.name << ", window " << k;
            EXPECT_EQ(got[k].count, c.want[k].count) << c.name << ", window " << k;
            EXPECT_EQ(got[k].resume, c.want[k].resume) << c.name << ", window " << k;
            EXPECT_EQ(got[k].resume, got[k].from + got[k].count * 1024) << c.name << ", window " << k;
            EXPECT_EQ(got[k].before, c.want[k].before) << c.name << ", window " << k;
            EXPECT_EQ(got[k].after, c.want[k].after) << c.name << ", window " << k;
            EXPECT_EQ(got[k].out, c.want[k].out) << c.name << ", window " << k;
            EXPECT_EQ(got[k].in, c.want[k].in) << c.name << ", window " << k;
        }
    }
}

TEST(Plan, EachClipsSubtitlesReachHalfwayIntoItsPeels)
{
    // Clips of 100, 60 and 100 frames at 25 fps with overlaps of 25 and
    // 10: B starts at frame 75 (3 s), C at 125 (5 s); the output ends at
    // 225 (9 s).
    cli::Timeline t = overlapped({100, 60, 100}, {25, 10});
    t.rate = {25, 1};
    const double want[][2] = {{0, 3.5}, {3.5, 5.2}, {5.2, 9}};
    for (size_t i = 0; i < 3; ++i) {
        double from = -1, to = -1;
        cli::subtitleReach(t, i, from, to);
        EXPECT_DOUBLE_EQ(from, want[i][0]) << "clip " << i;
        EXPECT_DOUBLE_EQ(to, want[i][1]) << "clip " << i;
    }
}

TEST(Plan, ASpanTimelineHoldsTheFramesBetweenTheCutsAndItsPiecesTheirPeels)
{
    // Three clips of 10, 8 and 10 frames with overlaps of 3: B's 8 frames
    // lie inside the span [7, 16), whose pieces are the peel into B, B
    // alone, the peel into C and C up to its IDR.
    cli::Timeline t = overlapped({10, 8, 10}, {3, 3});
    t.rate = {25, 1};
    t.audio = true;
    t.ext = ".mp4";
    for (cli::TimelineItem &item : t.items)
        item.sound = true;
    const char *const names[] = {"a.mp4", "b.mp4", "c.mp4"};
    cli::ClipPackets a;
    a.video = avcodec_parameters_alloc();
    a.video->codec_id = AV_CODEC_ID_HEVC;
    a.video->format = AV_PIX_FMT_YUV420P10LE;
    const cli::Timeline span = cli::spanTimeline(t, {-1, 7, 16}, {"-x265-params", "keyint=250"}, a);
    const struct {
        int64_t skip, frames, start;
    } want[] = {{7, 3, 0}, {0, 8, 0}, {0, 4, 5}};
    ASSERT_EQ(span.items.size(), 3u);
    ASSERT_EQ(span.gaps.size(), 2u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(span.items[i].skip, want[i].skip) << names[i];
        EXPECT_EQ(span.items[i].frames, want[i].frames) << names[i];
        EXPECT_EQ(span.items[i].start, want[i].start) << names[i];
        EXPECT_FALSE(span.items[i].sound) << names[i];
    }
    EXPECT_EQ(span.frames(), 9);
    EXPECT_FALSE(span.audio);
    EXPECT_EQ(span.ext, ".mkv");
    EXPECT_EQ(span.encode.codec, "h265");
    EXPECT_EQ(span.encode.encoder, "libx265");
    EXPECT_EQ(span.pixFmt, "yuv420p10le");
    EXPECT_EQ(span.encode.videoArgs, (std::vector<std::string>{"-x265-params", "keyint=250"}));
    const struct {
        int64_t first, alone, peel;
    } pieces[] = {{0, 0, 3}, {3, 2, 3}, {8, 1, 0}};
    for (size_t i = 0; i < 3; ++i) {
        const cli::Piece p = cli::pieceOf(span, i);
        EXPECT_EQ(p.first, pieces[i].first) << "piece " << i;
        EXPECT_EQ(p.alone, pieces[i].alone) << "piece " << i;
        EXPECT_EQ(p.peel, pieces[i].peel) << "piece " << i;
    }
}

TEST(Plan, SeeksWithinASecondOfTheStartAreNoneAndNeedNoScan)
{
    // The clips do not exist: a seek that asked for a scan would fail.
    const struct {
        const char *name;
        bool still, loops;
        int64_t frames, skip, gap; // a first item, then a picture after a peel of `gap`
    } cases[] = {
        {"the peel starts within a second", false, false, 30, 0, 5},
        {"a span starts within a second of its clip", false, false, 2, 24, 1},
        {"a picture", true, false, 500, 0, 25},
        {"a looped animation", false, true, 500, 0, 25},
    };
    for (const auto &c : cases) {
        cli::Timeline t;
        t.rate = {25, 1};
        cli::TimelineItem first, next;
        first.path = "missing-clip.mp4";
        first.still = c.still;
        first.loops = c.loops;
        first.frames = c.frames;
        first.skip = c.skip;
        next.path = "missing-picture.png";
        next.still = true;
        next.frames = 50;
        next.start = c.frames - c.gap;
        t.items = {first, next};
        cli::TimelineGap gap;
        gap.frames = c.gap;
        t.gaps = {gap};
        EXPECT_NO_THROW(cli::planSeekTimes(t)) << c.name;
        EXPECT_EQ(t.items[0].seek, 0) << c.name;
        EXPECT_EQ(t.items[0].endSeek, 0) << c.name;
    }
}

struct RenderCase {
    const char *name;
    cli::ShownInput first;
    bool video;
    std::string rate; // --fps, or ""
    int64_t frames;   // --frames, or 0
    int32_t width, height, writtenWidth, writtenHeight;
    bool refit;
    const char *wantRate;
    int64_t wantFrames;
    size_t notes;
};

cli::ShownInput clip(int32_t width, int32_t height, Rational rate, Rational sar = {1, 1})
{
    cli::ShownInput s;
    s.width = width;
    s.height = height;
    s.isVideo = true;
    s.info.rate = rate;
    s.info.sampleAspect = sar;
    return s;
}

TEST(Plan, RenderCapsFirstsSizeAndTakesItsRate)
{
    const cli::ShownInput photo{6000, 4000, false, {}};
    const cli::ShownInput small{640, 480, false, {}};
    const RenderCase cases[] = {
        {"a camera's photo: capped at 1920 on its long side", photo, true, "", 0, 1920, 1280, 1920, 1280, true,
         "25", 50, 1},
        {"a picture: 25 fps, 2 s", small, false, "", 0, 640, 480, 640, 480, false, "25", 50, 0},
        {"an NTSC clip: its rate, 2 s of it", clip(1280, 720, {30000, 1001}), true, "", 0, 1280, 720, 1280, 720,
         false, "30000/1001", 60, 0},
        {"an anamorphic clip: capped as it is shown", clip(1920, 1080, {25, 1}, {4, 3}), true, "", 0, 1920, 810,
         1920, 810, true, "25/1", 50, 1},
        {"an odd clip: padded for yuv420p, with a note", clip(301, 201, {25, 1}), true, "", 0, 301, 201, 302, 202,
         false, "25/1", 50, 1},
        {"--fps and --frames", clip(1280, 720, {25, 1}), true, "12/1", 7, 1280, 720, 1280, 720, false, "12/1", 7, 0},
    };
    for (const RenderCase &c : cases) {
        cli::RenderRequest r;
        r.first = "first";
        r.out = c.video ? "out.mp4" : "frames/";
        r.folder = !c.video;
        r.video = c.video;
        r.rate = c.rate;
        r.frames = c.frames;
        cli::RenderOutput o;
        o.encode.pixFmt = "yuv420p";
        cli::planFromFirst(o, r, c.first);
        EXPECT_EQ(o.frame.width, c.width) << c.name;
        EXPECT_EQ(o.frame.height, c.height) << c.name;
        EXPECT_EQ(o.written.width, c.writtenWidth) << c.name;
        EXPECT_EQ(o.written.height, c.writtenHeight) << c.name;
        EXPECT_EQ(o.refit, c.refit) << c.name;
        EXPECT_EQ(o.rate, c.wantRate) << c.name;
        EXPECT_EQ(o.frames, c.wantFrames) << c.name;
        EXPECT_EQ(o.notes.size(), c.notes) << c.name;
        EXPECT_TRUE(o.secondSar == (c.first.isVideo ? c.first.info.sampleAspect : Rational{1, 1})) << c.name;
    }
}

// A seek between two ticks of a coarse time base would be rounded one way
// by ffmpeg and the other way by the decoders' filters: the plan's seeks
// fall on the clip's ticks, at or before the time chosen.
TEST(Plan, SeeksFallOnTheClipsTicks)
{
    cli::ClipInfo c;
    EXPECT_DOUBLE_EQ(cli::seekOnTick(c, 12.46), 12.46) << "no time base told";
    c.timeBase = {1, 25};
    EXPECT_NEAR(cli::seekOnTick(c, 12.46), 12.44, 1e-9);
    EXPECT_NEAR(cli::seekOnTick(c, 12.44), 12.44, 1e-9) << "a tick stays";
    EXPECT_DOUBLE_EQ(cli::seekOnTick(c, 0), 0);
    c.origin = 0.01; // the container starts between two of the video's ticks
    EXPECT_NEAR(cli::seekOnTick(c, 12.46), 12.43, 1e-9);
    c = {};
    c.timeBase = {1001, 30000};
    EXPECT_NEAR(cli::seekOnTick(c, 2.0), 59 * 1001.0 / 30000, 1e-9);
}

// A GIF's delays are hundredths of a second: a 187 fps FIRST gives a GIF
// at 50 fps, 2 s of it, with a note.
TEST(Plan, AGifFromAFastClipPlaysAtFifty)
{
    cli::RenderRequest r;
    r.first = "first";
    r.out = "out.gif";
    cli::RenderOutput o;
    cli::planFromFirst(o, r, clip(320, 240, {78125, 417}));
    EXPECT_EQ(o.rate, "50/1");
    EXPECT_EQ(o.frames, 100);
    ASSERT_EQ(o.notes.size(), 1u);
    EXPECT_NE(o.notes[0].find("the GIF is at 50 fps, not 187.35 fps"), std::string::npos) << o.notes[0];
}

} // namespace
