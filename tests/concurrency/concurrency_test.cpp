// concurrency_test.cpp - frames rendered at the same time from the same two
// clips, as a front end that renders frames in parallel does, each equal to
// the frame rendered alone. Under ThreadSanitizer this also shows that a call
// touches no shared data: it reads the clips and writes only its own region.
#include <cstring>
#include <latch>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fourpeel.h"
#include "fourpeel_view.h"
#include "fourpeel_yuv.h"
#include "test_pictures.h"

using testpic::Picture;

namespace {

constexpr int32_t W = 61, H = 43; // odd, so every quarter has its own size

struct Job {
    float progress;
    uint32_t flags;
    int32_t x, y, w, h; // region
};

// Every phase in both directions, the ends, no direction, and a progress
// outside 0..1; regions of several sizes and places.
std::vector<Job> jobs()
{
    const float progresses[] = {0.0f, 0.07f, 0.125f, 0.25f, 0.31f, 0.375f, 0.5f, 0.55f,
                                0.625f, 0.75f, 0.8f, 0.875f, 0.99f, 1.0f, -0.25f, 1.5f};
    const uint32_t flagSet[] = {EFF_DIR_FORWARD, EFF_DIR_REVERSE, EFF_DIR_MASK, 0};
    struct Region {
        int32_t x, y, w, h;
    };
    const Region regions[] = {{0, 0, W, H}, {3, 2, 41, 37}, {50, 30, 11, 13}};
    std::vector<Job> out;
    for (float p : progresses)
        for (uint32_t f : flagSet)
            for (const Region &g : regions)
                out.push_back({p, f, g.x, g.y, g.w, g.h});
    return out;
}

void render(const Job &job, const PictureHeader &header, const Picture &first, const Picture &second,
            unsigned char *destPixels)
{
    EffFrame f;
    std::memset(&f, 0, sizeof f);
    f.destPixels = destPixels;
    f.header = &header;
    f.firstPixels = first.data();
    f.secondPixels = second.data();
    f.flags = job.flags;
    f.progress = job.progress;
    f.regionX = job.x;
    f.regionY = job.y;
    f.regionWidth = job.w;
    f.regionHeight = job.h;
    kuDLLApplyEffect(1, &f);
}

// How the frames of one run share the destination memory.
enum class Layout {
    OwnPicture,    // every frame in its own destination picture
    ReusedPicture, // each thread renders its frames one after another into one picture
};

struct Case {
    const char *name;
    int threads;
    Layout layout;
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

class ConcurrentFrames : public ::testing::TestWithParam<Case> {};

TEST_P(ConcurrentFrames, EqualTheSerialResult)
{
    const Case c = GetParam();
    testpic::Rng rng(2024);
    Picture first(W, H), second(W, H), background(W, H);
    first.fillRandom(rng);
    second.fillRandom(rng);
    background.fillRandom(rng);
    const Picture firstBefore = first, secondBefore = second;
    const PictureHeader header{0, W};
    const std::vector<Job> all = jobs();

    // Serial reference: each frame alone, into a fresh copy of the background.
    std::vector<Picture> expected;
    for (const Job &job : all) {
        expected.push_back(background);
        render(job, header, first, second, expected.back().data());
    }

    // The same frames at once: thread t takes frames t, t + threads, ... All
    // threads start together so that their calls overlap.
    std::vector<Picture> results(c.layout == Layout::OwnPicture ? all.size() : 0, background);
    std::vector<std::vector<Picture>> perThread(c.threads);
    std::latch start(c.threads);
    std::vector<std::thread> pool;
    for (int t = 0; t < c.threads; ++t)
        pool.emplace_back([&, t] {
            Picture shared = background;
            start.arrive_and_wait();
            for (size_t k = static_cast<size_t>(t); k < all.size(); k += static_cast<size_t>(c.threads)) {
                if (c.layout == Layout::OwnPicture) {
                    render(all[k], header, first, second, results[k].data());
                } else {
                    // Reuse of one destination: reset it, render, keep a copy.
                    shared = background;
                    render(all[k], header, first, second, shared.data());
                    perThread[t].push_back(shared);
                }
            }
        });
    for (std::thread &th : pool)
        th.join();

    for (size_t k = 0; k < all.size(); ++k) {
        const Picture &got = c.layout == Layout::OwnPicture
                                 ? results[k]
                                 : perThread[k % c.threads][k / static_cast<size_t>(c.threads)];
        ASSERT_EQ(got.bytes(), expected[k].bytes())
            << "frame " << k << ": progress " << all[k].progress << " flags " << std::hex << all[k].flags;
    }
    EXPECT_EQ(first.bytes(), firstBefore.bytes());
    EXPECT_EQ(second.bytes(), secondBefore.bytes());
}

INSTANTIATE_TEST_SUITE_P(Threads, ConcurrentFrames,
                         ::testing::Values(Case{"two_own", 2, Layout::OwnPicture},
                                           Case{"eight_own", 8, Layout::OwnPicture},
                                           Case{"eight_reused", 8, Layout::ReusedPicture}),
                         [](const ::testing::TestParamInfo<Case> &info) { return std::string(info.param.name); });

// One frame split into slices of rows drawn by several threads at once, as
// the CLI and the Python binding draw a frame, equals the frame drawn whole:
// the slices share the sources and one destination picture.
TEST(ConcurrentSlices, OneFrameOverThreadsEqualsTheWholeFrame)
{
    constexpr int32_t VW = 173, VH = 131, BYTES = 4;
    const ptrdiff_t step = VW * BYTES;
    testpic::Rng rng(7);
    std::vector<unsigned char> first(static_cast<size_t>(step) * VH), second(first.size()), background(first.size());
    for (auto *v : {&first, &second, &background})
        for (unsigned char &b : *v)
            b = static_cast<unsigned char>(rng.next());
    for (int threads : {2, 3, 8})
        for (float progress : {0.1f, 0.3f, 0.6f, 0.9f})
            for (uint32_t start = 0; start < 4; ++start) {
                const uint32_t flags = EFF_DIR_FORWARD | start;
                std::vector<unsigned char> whole = background, sliced = background;
                ASSERT_EQ(1, fourpeelRender(first.data(), second.data(), whole.data(), VW, VH, step,
                                            FOURPEEL_ALPHA_LAST, progress, flags));
                std::latch go(threads);
                std::vector<std::thread> pool;
                std::vector<int32_t> results(static_cast<size_t>(threads));
                for (int t = 0; t < threads; ++t)
                    pool.emplace_back([&, t] {
                        go.arrive_and_wait();
                        results[static_cast<size_t>(t)] =
                            fourpeelRenderRows(first.data(), second.data(), sliced.data(), VW, VH, step,
                                               FOURPEEL_ALPHA_LAST, progress, flags, VH * t / threads,
                                               VH * (t + 1) / threads);
                    });
                for (std::thread &th : pool)
                    th.join();
                for (int32_t r : results)
                    ASSERT_EQ(1, r);
                ASSERT_TRUE(sliced == whole) << threads << " threads, progress " << progress << ", corner " << start;
            }
}

// The YUV door the same way: 4:2:0 frames of every job's progress and
// direction, at once from eight threads, each into its own planes.
TEST(ConcurrentYuvFrames, EqualTheSerialResult)
{
    testpic::Rng rng(2025);
    const int32_t cw = (W + 1) / 2, ch = (H + 1) / 2;
    auto planes = [&] {
        std::vector<unsigned char> p(static_cast<size_t>(W) * H + 2 * static_cast<size_t>(cw) * ch);
        for (unsigned char &b : p)
            b = static_cast<unsigned char>(rng.next());
        return p;
    };
    auto view = [&](std::vector<unsigned char> &p) {
        unsigned char *y = p.data(), *u = y + static_cast<size_t>(W) * H, *v = u + static_cast<size_t>(cw) * ch;
        return FourpeelYuvPicture{{y, u, v}, {W, cw, cw}};
    };
    std::vector<unsigned char> first = planes(), second = planes();
    const std::vector<unsigned char> firstBefore = first, secondBefore = second, background = planes();
    const FourpeelYuvPicture a = view(first), b = view(second);
    const std::vector<Job> all = jobs();
    auto render = [&](const Job &job, std::vector<unsigned char> &out) {
        const FourpeelYuvPicture d = view(out);
        ASSERT_EQ(1, fourpeelRenderYuv(&a, &b, &d, W, H, FOURPEEL_YUV420P, 8, job.progress, job.flags));
    };
    std::vector<std::vector<unsigned char>> expected(all.size(), background), results(all.size(), background);
    for (size_t k = 0; k < all.size(); ++k)
        render(all[k], expected[k]);
    constexpr int THREADS = 8;
    std::latch start(THREADS);
    std::vector<std::thread> pool;
    for (int t = 0; t < THREADS; ++t)
        pool.emplace_back([&, t] {
            start.arrive_and_wait();
            for (size_t k = static_cast<size_t>(t); k < all.size(); k += THREADS)
                render(all[k], results[k]);
        });
    for (std::thread &th : pool)
        th.join();
    for (size_t k = 0; k < all.size(); ++k)
        ASSERT_EQ(results[k], expected[k]) << "frame " << k << ": progress " << all[k].progress;
    EXPECT_EQ(first, firstBefore);
    EXPECT_EQ(second, secondBefore);
}

// One YUV frame split into slices at odd rows and drawn by threads at once
// equals the frame drawn whole: in 4:2:0 a chroma row belongs to one slice
// only, and in packed 4:2:2 a group to one row.
TEST(ConcurrentYuvSlices, OneFrameOverThreadsEqualsTheWholeFrame)
{
    constexpr int32_t VW = 97, VH = 75;
    testpic::Rng rng(11);
    for (int32_t layout : {FOURPEEL_YUV420P, FOURPEEL_YUYV422}) {
        std::vector<unsigned char> planes[3][3];
        FourpeelYuvPicture pictures[3];
        for (int p = 0; p < 3; ++p)
            for (int k = 0; k < 3; ++k) {
                const int64_t rowBytes = fourpeelYuvRowBytes(layout, 8, VW, k);
                planes[p][k].resize(static_cast<size_t>(rowBytes * fourpeelYuvRows(layout, VH, k)));
                for (unsigned char &b : planes[p][k])
                    b = static_cast<unsigned char>(rng.next());
                pictures[p].plane[k] = planes[p][k].empty() ? nullptr : planes[p][k].data();
                pictures[p].rowStep[k] = static_cast<ptrdiff_t>(rowBytes);
            }
        for (float progress : {0.1f, 0.3f, 0.6f, 0.9f})
            for (uint32_t start = 0; start < 4; ++start) {
                const uint32_t flags = EFF_DIR_FORWARD | start;
                FourpeelYuvPicture whole = pictures[2];
                std::vector<unsigned char> wholePlanes[3];
                for (int k = 0; k < 3; ++k) {
                    wholePlanes[k] = planes[2][k];
                    whole.plane[k] = wholePlanes[k].empty() ? nullptr : wholePlanes[k].data();
                }
                ASSERT_EQ(1, fourpeelRenderYuv(&pictures[0], &pictures[1], &whole, VW, VH, layout, 8, progress, flags));
                constexpr int THREADS = 8;
                std::latch go(THREADS);
                std::vector<std::thread> pool;
                std::vector<int32_t> results(THREADS);
                for (int t = 0; t < THREADS; ++t)
                    pool.emplace_back([&, t] {
                        go.arrive_and_wait();
                        // Slices of 7 rows dealt round robin: odd boundaries.
                        int32_t ok = 1;
                        for (int32_t y = 7 * t; y < VH; y += 7 * THREADS)
                            ok &= fourpeelRenderYuvRows(&pictures[0], &pictures[1], &pictures[2], VW, VH, layout, 8,
                                                        progress, flags, y, y + 7 < VH ? y + 7 : VH);
                        results[static_cast<size_t>(t)] = ok;
                    });
                for (std::thread &th : pool)
                    th.join();
                for (int32_t r : results)
                    ASSERT_EQ(1, r);
                for (int k = 0; k < 3; ++k)
                    ASSERT_TRUE(planes[2][k] == wholePlanes[k])
                        << "layout " << layout << " plane " << k << ", progress " << progress << ", corner " << start;
            }
    }
}

} // namespace
