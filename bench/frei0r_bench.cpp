// frei0r_bench - what the frei0r plug-in's frame costs beside the renderer's.
//
//   fourpeel_frei0r_bench [ROUNDS] [WIDTHxHEIGHT]
//
// Cases, each the mean time per frame over the 101 frames at progress 0,
// 0.01, ... 1 (forwards), of one picture size (default 1920x1080):
//   dll      kuDLLApplyEffect on bottom-up 3-byte pictures: the renderer's
//            own frame, as the DLL's host asks for it;
//   view     fourpeelRender on top-down RGBA pictures, as the plug-in calls it;
//   plugin   the plug-in's f0r_update2, dlopen'ed as a host does, on RGBA
//            frames (progress set through f0r_set_param_value, as MLT does
//            before every frame);
//   copy     one memcpy of an RGBA frame, for scale.
// The cases run in turn, in a fresh random order each round (default 7
// rounds), so that a busy machine disturbs them alike; the summary gives the
// least and the median time of each and the ratios of the least times.
#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

extern "C" {
#include <frei0r.h>
}

#include "fourpeel_view.h"

namespace {

using Clock = std::chrono::steady_clock;

std::vector<unsigned char> noise(size_t n, uint32_t seed)
{
    std::vector<unsigned char> v(n);
    uint32_t s = seed;
    for (auto &b : v) {
        s = s * 1664525u + 1013904223u;
        b = static_cast<unsigned char>(s >> 24);
    }
    return v;
}

struct Case {
    std::string name;
    std::function<void(double progress)> frame;
    std::vector<double> ms; // mean per frame, one per round
};

double meanFrameMs(Case &c)
{
    const auto start = Clock::now();
    for (int k = 0; k <= 100; ++k)
        c.frame(k / 100.0);
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count() / 101.0;
}

} // namespace

int main(int argc, char **argv)
{
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 7;
    int w = 1920, h = 1080;
    if (argc > 2 && std::sscanf(argv[2], "%dx%d", &w, &h) != 2) {
        std::fprintf(stderr, "usage: fourpeel_frei0r_bench [ROUNDS] [WIDTHxHEIGHT]\n");
        return 2;
    }
    if (rounds < 1 || w < 1 || h < 1) {
        std::fprintf(stderr, "fourpeel_frei0r_bench: rounds and sizes must be positive\n");
        return 2;
    }

    void *so = dlopen(FOURPEEL_FREI0R_PLUGIN, RTLD_NOW | RTLD_LOCAL);
    if (!so) {
        std::fprintf(stderr, "fourpeel_frei0r_bench: %s\n", dlerror());
        return 1;
    }
    auto construct = reinterpret_cast<f0r_instance_t (*)(unsigned, unsigned)>(dlsym(so, "f0r_construct"));
    auto destruct = reinterpret_cast<void (*)(f0r_instance_t)>(dlsym(so, "f0r_destruct"));
    auto setParam = reinterpret_cast<void (*)(f0r_instance_t, f0r_param_t, int)>(dlsym(so, "f0r_set_param_value"));
    auto update2 = reinterpret_cast<void (*)(f0r_instance_t, double, const uint32_t *, const uint32_t *,
                                             const uint32_t *, uint32_t *)>(dlsym(so, "f0r_update2"));
    if (!construct || !destruct || !setParam || !update2) {
        std::fprintf(stderr, "fourpeel_frei0r_bench: %s lacks the f0r_* entry points\n", FOURPEEL_FREI0R_PLUGIN);
        return 1;
    }
    f0r_instance_t inst = construct(static_cast<unsigned>(w), static_cast<unsigned>(h));
    if (!inst) {
        std::fprintf(stderr, "fourpeel_frei0r_bench: the plug-in refused %dx%d\n", w, h);
        return 1;
    }

    const size_t rgba = static_cast<size_t>(w) * h * 4;
    const int32_t stride = fourpeelStride(w);
    const size_t bgr = static_cast<size_t>(stride) * h;
    // The host's buffers as MLT allocates them: 4-byte aligned, no padding.
    std::vector<uint32_t> a4(rgba / 4), b4(rgba / 4), d4(rgba / 4);
    std::memcpy(a4.data(), noise(rgba, 1).data(), rgba);
    std::memcpy(b4.data(), noise(rgba, 2).data(), rgba);
    std::vector<unsigned char> a3 = noise(bgr, 3), b3 = noise(bgr, 4), d3(bgr);
    PictureHeader header{};
    header.pictureWidth = w;

    std::vector<Case> cases;
    cases.push_back({"dll", [&](double p) {
                         EffFrame f{};
                         f.destPixels = d3.data();
                         f.header = &header;
                         f.firstPixels = a3.data();
                         f.secondPixels = b3.data();
                         f.flags = EFF_DIR_FORWARD;
                         f.progress = static_cast<float>(p);
                         f.regionWidth = w;
                         f.regionHeight = h;
                         kuDLLApplyEffect(1, &f);
                     }, {}});
    cases.push_back({"view", [&](double p) {
                         fourpeelRender(reinterpret_cast<const unsigned char *>(a4.data()),
                                        reinterpret_cast<const unsigned char *>(b4.data()),
                                        reinterpret_cast<unsigned char *>(d4.data()), w, h,
                                        static_cast<ptrdiff_t>(w) * 4, FOURPEEL_ALPHA_LAST, static_cast<float>(p),
                                        EFF_DIR_FORWARD);
                     }, {}});
    cases.push_back({"plugin", [&](double p) {
                         setParam(inst, &p, 0);
                         update2(inst, p, a4.data(), b4.data(), nullptr, d4.data());
                     }, {}});
    cases.push_back({"copy", [&](double) { std::memcpy(d4.data(), a4.data(), rgba); }, {}});

    for (auto &c : cases) // warm the caches and the page tables
        meanFrameMs(c);
    std::mt19937 rng(12345);
    std::vector<size_t> order(cases.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    for (int r = 0; r < rounds; ++r) {
        std::shuffle(order.begin(), order.end(), rng);
        for (size_t i : order)
            cases[i].ms.push_back(meanFrameMs(cases[i]));
    }
    destruct(inst);
    dlclose(so);

    std::printf("%dx%d, %d rounds, mean ms per frame over progress 0..1\n", w, h, rounds);
    std::printf("%-8s %10s %10s\n", "case", "least", "median");
    auto least = [](const Case &c) { return *std::min_element(c.ms.begin(), c.ms.end()); };
    for (auto &c : cases) {
        std::vector<double> s = c.ms;
        std::sort(s.begin(), s.end());
        std::printf("%-8s %10.3f %10.3f\n", c.name.c_str(), s.front(), s[s.size() / 2]);
    }
    std::printf("plugin / dll  %.2fx\nplugin / view %.2fx\nview / dll    %.2fx\n", least(cases[2]) / least(cases[0]),
                least(cases[2]) / least(cases[1]), least(cases[1]) / least(cases[0]));
    return 0;
}
