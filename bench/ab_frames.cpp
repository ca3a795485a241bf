// ab_frames.cpp - this tree's renderer against another revision's, in one
// process (scripts/bench-ab builds it).
//
// Both renderers are compiled from their own sources with every exported
// name prefixed (ab0 for the other revision, ab1 for this tree), so that
// they link side by side. Each round renders the 202 frames of a transition
// (progress 0, 0.01, ..., 1, forwards and backwards) through each
// renderer's kuDLLApplyEffect, and copies the picture as often, in an order
// that alternates from round to round; a machine that slows down or speeds
// up over seconds then weighs on both alike. Printed: the least time per
// frame of each, frame / copy, and this tree's time over the other's, the
// least and the median of the rounds' ratios.
//
// Usage: ab_frames WIDTH HEIGHT ROUNDS
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fourpeel.h"
#include "test_pictures.h"

extern "C" int32_t ab0ApplyEffect(int32_t apply, const EffFrame *frame);
extern "C" int32_t ab1ApplyEffect(int32_t apply, const EffFrame *frame);

namespace {

using Clock = std::chrono::steady_clock;
using ApplyFn = int32_t (*)(int32_t, const EffFrame *);

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    const int w = argc > 1 ? std::atoi(argv[1]) : 0, h = argc > 2 ? std::atoi(argv[2]) : 0;
    const int rounds = argc > 3 ? std::atoi(argv[3]) : 0;
    if (argc != 4 || w < 2 || h < 2 || w > 16384 || h > 16384 || rounds < 1) {
        std::fprintf(stderr, "usage: ab_frames WIDTH HEIGHT ROUNDS\n");
        return 2;
    }
    const int32_t stride = fourpeelStride(w);
    std::vector<unsigned char> first(static_cast<size_t>(stride) * h), second(first.size()), dest(first.size());
    // Two different, busy pictures, so that no pass meets uniform data.
    uint32_t x = 12345;
    for (size_t k = 0; k < first.size(); ++k) {
        x = x * 1664525u + 1013904223u;
        first[k] = static_cast<unsigned char>(x >> 24);
        second[k] = static_cast<unsigned char>(x >> 16);
    }
    const PictureHeader header{0, w};
    const ApplyFn renderers[2] = {ab0ApplyEffect, ab1ApplyEffect};
    std::vector<double> times[3]; // the other revision, this tree, the copy
    auto frames = [&](ApplyFn apply) {
        for (int d = 0; d < 2; ++d)
            for (int k = 0; k <= 100; ++k) {
                const EffFrame f = testpic::makeFrame(dest.data(), first.data(), second.data(), header,
                                                      static_cast<float>(k) / 100.0f,
                                                      d ? EFF_DIR_REVERSE : EFF_DIR_FORWARD, 0, 0, w, h);
                apply(1, &f);
            }
    };
    auto copies = [&] {
        for (int k = 0; k < 202; ++k)
            for (int y = 0; y < h; ++y)
                std::memcpy(dest.data() + static_cast<size_t>(y) * stride,
                            first.data() + static_cast<size_t>(y) * stride, static_cast<size_t>(w) * 3);
    };
    for (int r = 0; r < rounds; ++r)
        for (int i = 0; i < 3; ++i) {
            const int which = (r & 1) ? 2 - i : i;
            const Clock::time_point t0 = Clock::now();
            if (which == 2)
                copies();
            else
                frames(renderers[which]);
            times[which].push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count() / 202);
        }
    std::vector<double> ratio;
    for (int r = 0; r < rounds; ++r)
        ratio.push_back(times[1][r] / times[0][r]);
    const double least[3] = {*std::min_element(times[0].begin(), times[0].end()),
                             *std::min_element(times[1].begin(), times[1].end()),
                             *std::min_element(times[2].begin(), times[2].end())};
    std::printf("%dx%d, %d rounds: copy %.1f us; other %.1f us (%.2fx copy); this %.1f us (%.2fx copy); "
                "this / other %.3f (least), %.3f (median of rounds)\n",
                w, h, rounds, least[2], least[0], least[0] / least[2], least[1], least[1] / least[2],
                least[1] / least[0], median(ratio));
    return 0;
}
