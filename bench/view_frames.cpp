// view_frames.cpp - the native side of the web benchmark (web/bench.mjs):
// the 101 frames at progress 0, 0.01, ..., 1 of one direction drawn by
// fourpeelRender into top-down RGBA pictures, as the WebAssembly module
// draws them for a canvas, timed in-process. The web benchmark runs it once
// per round, between its WebAssembly rounds.
//
// Usage: fourpeel_view_frames WIDTH HEIGHT
// Prints: forward MS reverse MS hash HEX: the mean milliseconds per frame,
// and the 32-bit FNV-1a hash of the frame at progress 0.37 forward, which
// the WebAssembly rounds must reproduce from the same pictures.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "fourpeel_view.h"

namespace {

double meanFrameMs(const std::vector<unsigned char> &a, const std::vector<unsigned char> &b,
                   std::vector<unsigned char> &d, int32_t w, int32_t h, uint32_t flags)
{
    constexpr int FRAMES = 101;
    const auto t0 = std::chrono::steady_clock::now();
    for (int k = 0; k < FRAMES; ++k)
        fourpeelRender(a.data(), b.data(), d.data(), w, h, static_cast<ptrdiff_t>(w) * 4, FOURPEEL_ALPHA_LAST,
                       static_cast<float>(k / 100.0), flags);
    const std::chrono::duration<double, std::milli> elapsed = std::chrono::steady_clock::now() - t0;
    return elapsed.count() / FRAMES;
}

} // namespace

int main(int argc, char **argv)
{
    const int w = argc == 3 ? std::atoi(argv[1]) : 0, h = argc == 3 ? std::atoi(argv[2]) : 0;
    if (w <= 0 || h <= 0 || w > 16384 || h > 16384) {
        std::fprintf(stderr, "usage: fourpeel_view_frames WIDTH HEIGHT (1 to 16384 each)\n");
        return 2;
    }
    const size_t bytes = static_cast<size_t>(w) * h * 4;
    std::vector<unsigned char> a(bytes), b(bytes), d(bytes);
    for (size_t i = 0; i < bytes; ++i) {
        a[i] = static_cast<unsigned char>((i * 2654435761u) >> 24);
        b[i] = static_cast<unsigned char>((i * 40503u + 7) >> 8);
    }
    // One untimed round touches every page first.
    meanFrameMs(a, b, d, w, h, EFF_DIR_FORWARD);
    const double forward = meanFrameMs(a, b, d, w, h, EFF_DIR_FORWARD);
    const double reverse = meanFrameMs(a, b, d, w, h, EFF_DIR_REVERSE);
    fourpeelRender(a.data(), b.data(), d.data(), w, h, static_cast<ptrdiff_t>(w) * 4, FOURPEEL_ALPHA_LAST, 0.37f,
                   EFF_DIR_FORWARD);
    uint32_t hash = 2166136261u;
    for (const unsigned char v : d)
        hash = (hash ^ v) * 16777619u;
    std::printf("forward %.4f reverse %.4f hash %08x\n", forward, reverse, hash);
    return 0;
}
