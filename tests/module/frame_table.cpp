// frame_table.cpp - renders a fixed table of frames and writes them to a file.
//
// Built twice: natively, calling the renderer directly, and for 32-bit
// Windows, calling kuDLLApplyEffect in fourpeel.dll (loaded by name, as a
// host does) under Wine. compare_frames.py runs both and requires the two
// files to be identical byte for byte. The table covers every phase and its
// boundaries, all direction settings, progress outside 0..1, odd, tiny and
// empty regions, and regions inside a larger picture; the pictures are
// pseudo-random and identical in both builds.
//
// File: per frame a header of 12 little-endian 32-bit words (see Header),
// then the destination picture, stride * height bytes including row padding.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "fourpeel.h"

#if defined(_WIN32) || defined(FOURPEEL_PE_HOST)
#include <windows.h>
#endif

namespace {

struct Region {
    int32_t pictureWidth, pictureHeight, x, y, w, h;
};

constexpr Region REGIONS[] = {
    {64, 48, 0, 0, 64, 48},    // even, whole picture
    {37, 23, 0, 0, 37, 23},    // odd width and height
    {1, 1, 0, 0, 1, 1},        // a single pixel
    {2, 3, 0, 0, 2, 3},        // tiny
    {3, 2, 0, 0, 3, 2},
    {5, 4, 0, 0, 5, 4},
    {101, 77, 13, 9, 61, 45},  // inside a larger picture, odd stride
    {102, 60, 2, 2, 100, 57},  // inside, touching the right edge
    {9, 120, 0, 0, 9, 120},    // tall and narrow
    {150, 7, 0, 0, 150, 7},    // wide and short
    {50, 40, 7, 5, 0, 10},     // empty: no width
    {50, 40, 7, 5, 10, 0},     // empty: no height
};

constexpr float PROGRESSES[] = {
    0.0f,    -0.0f,  1e-6f, 0.01f,  0.1f,   0.2f, 0.2499f, 0.25f, 0.2501f, 0.3f,    0.375f,
    0.4999f, 0.5f,   0.6f,  0.7f,   0.75f,  0.8f, 0.875f,  0.9f,  0.99f,   0.9999f, 1.0f,
    -0.25f,  1.25f,
};

constexpr uint32_t FLAGS[] = {EFF_DIR_FORWARD, EFF_DIR_REVERSE, EFF_DIR_MASK, 0x1u, 0x0u};

// Larger pictures at finer steps of progress, forwards and backwards.
constexpr Region LARGE = {320, 240, 0, 0, 320, 240};
constexpr Region LARGE_INSIDE = {333, 250, 11, 6, 317, 239};
constexpr int LARGE_STEPS = 24;

struct Case {
    Region region;
    float progress;
    uint32_t flags;
};

std::vector<Case> caseTable()
{
    std::vector<Case> cases;
    for (const Region &r : REGIONS)
        for (float p : PROGRESSES)
            for (uint32_t f : FLAGS)
                cases.push_back({r, p, f});
    for (const Region &r : {LARGE, LARGE_INSIDE})
        for (int k = 1; k < LARGE_STEPS; ++k)
            for (uint32_t f : {EFF_DIR_FORWARD, EFF_DIR_REVERSE})
                cases.push_back({r, static_cast<float>(k) / LARGE_STEPS, f});
    return cases;
}

// xorshift32: the same bytes on every platform.
struct Rng {
    uint32_t state;
    unsigned char next()
    {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return static_cast<unsigned char>(state >> 24);
    }
};

std::vector<unsigned char> randomPicture(int32_t stride, int32_t height, uint32_t seed)
{
    std::vector<unsigned char> p(static_cast<size_t>(stride) * height);
    Rng rng{seed * 2654435761u + 1};
    for (unsigned char &b : p)
        b = rng.next();
    return p;
}

enum Header { MAGIC, INDEX, WIDTH, HEIGHT, X, Y, W, H, PROGRESS, FLAGS_WORD, RESULT, BYTES, WORDS };

void put32(std::vector<unsigned char> &out, uint32_t v)
{
    for (int k = 0; k < 4; ++k)
        out.push_back(static_cast<unsigned char>(v >> (8 * k)));
}

using ApplyEffect = int32_t(FOURPEEL_CALL *)(int32_t, const EffFrame *);

int render(ApplyEffect apply, const char *path)
{
    std::FILE *out = std::fopen(path, "wb");
    if (out == nullptr) {
        std::perror(path);
        return 1;
    }
    const std::vector<Case> cases = caseTable();
    for (size_t index = 0; index < cases.size(); ++index) {
        const Case &c = cases[index];
        const Region &r = c.region;
        const int32_t stride = fourpeelStride(r.pictureWidth);
        const uint32_t seed = static_cast<uint32_t>(index) * 3;
        std::vector<unsigned char> first = randomPicture(stride, r.pictureHeight, seed);
        std::vector<unsigned char> second = randomPicture(stride, r.pictureHeight, seed + 1);
        std::vector<unsigned char> dest = randomPicture(stride, r.pictureHeight, seed + 2);

        PictureHeader header{};
        header.pictureWidth = r.pictureWidth;
        EffFrame frame;
        std::memset(&frame, 0, sizeof frame);
        frame.destPixels = dest.data();
        frame.header = &header;
        frame.firstPixels = first.data();
        frame.secondPixels = second.data();
        frame.flags = c.flags;
        frame.progress = c.progress;
        frame.regionX = r.x;
        frame.regionY = r.y;
        frame.regionWidth = r.w;
        frame.regionHeight = r.h;
        const int32_t result = apply(1, &frame);

        uint32_t progressBits;
        std::memcpy(&progressBits, &c.progress, sizeof progressBits);
        std::vector<unsigned char> block;
        const uint32_t words[WORDS] = {
            0x52465046u, static_cast<uint32_t>(index), static_cast<uint32_t>(r.pictureWidth),
            static_cast<uint32_t>(r.pictureHeight), static_cast<uint32_t>(r.x),
            static_cast<uint32_t>(r.y), static_cast<uint32_t>(r.w), static_cast<uint32_t>(r.h),
            progressBits, c.flags, static_cast<uint32_t>(result),
            static_cast<uint32_t>(dest.size()),
        };
        for (uint32_t w : words)
            put32(block, w);
        block.insert(block.end(), dest.begin(), dest.end());
        if (std::fwrite(block.data(), 1, block.size(), out) != block.size()) {
            std::perror(path);
            std::fclose(out);
            return 1;
        }
    }
    if (std::fclose(out) != 0) {
        std::perror(path);
        return 1;
    }
    std::printf("%zu frames written to %s\n", cases.size(), path);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT\n", argv[0]);
        return 2;
    }
#if defined(_WIN32) || defined(FOURPEEL_PE_HOST)
    HMODULE module = LoadLibraryA("fourpeel.dll");
    if (module == nullptr) {
        std::fprintf(stderr, "cannot load fourpeel.dll (error %lu)\n", GetLastError());
        return 1;
    }
    auto apply = reinterpret_cast<ApplyEffect>(
        reinterpret_cast<void *>(GetProcAddress(module, "kuDLLApplyEffect")));
    if (apply == nullptr) {
        std::fprintf(stderr, "fourpeel.dll has no kuDLLApplyEffect\n");
        return 1;
    }
    return render(apply, argv[1]);
#else
    return render(kuDLLApplyEffect, argv[1]);
#endif
}
