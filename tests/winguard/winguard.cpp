// winguard.cpp - a 32-bit Windows host that loads fourpeel.dll by name, as a
// video editor does, and renders a table of edge cases into guarded
// pictures under Wine: one pixel wide or high, odd sizes and strides,
// regions at the picture's right and last edges, empty regions, progress at
// every phase and its boundaries and beyond the host limits (NaN, infinities,
// +-1e30, subnormals), every direction setting, and each of them with the
// floating-point unit left by the host in another precision or rounding
// mode.
//
// Every call must return 1, leave the record, the header and both clips
// unchanged, write no guard byte (before and after each picture, and in
// every row's padding) and no destination pixel outside the region, and show
// the whole first or second clip where the transition is at one of its ends.
// Exit status 0 when all checks pass; each failure is printed.
#include <windows.h>

#include <float.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>

#include "fourpeel.h"
#include "fuzz/fuzz_support.h" // guarded pictures shared with the fuzz targets
#include "test_pictures.h"

using fuzzsupport::samePixels;
using testpic::Picture;

namespace {

typedef int32_t(__cdecl *ApplyEffectFn)(int32_t apply, const EffFrame *frame);

int failures = 0;
int calls = 0;

#define CHECK(cond, ...)                                                                           \
    do {                                                                                           \
        if (!(cond)) {                                                                             \
            if (++failures <= 50) {                                                                \
                std::printf("FAIL %s:%d: %s: ", __FILE__, __LINE__, #cond);                        \
                std::printf(__VA_ARGS__);                                                          \
                std::printf("\n");                                                                 \
            }                                                                                      \
        }                                                                                          \
    } while (0)

struct Region {
    int32_t pictureW, pictureH, x, y, w, h;
};

constexpr Region REGIONS[] = {
    {1, 1, 0, 0, 1, 1},       // a single pixel, stride 4
    {1, 9, 0, 0, 1, 9},       // one pixel wide: quarters 1 and 4 have no width
    {9, 1, 0, 0, 9, 1},       // one row high: quarters 3 and 4 have no height
    {2, 2, 0, 0, 2, 2},
    {7, 5, 0, 0, 7, 5},       // odd sizes
    {13, 11, 2, 3, 9, 7},     // odd, inside a larger picture
    {17, 9, 10, 0, 7, 9},     // at the right edge
    {33, 21, 5, 4, 28, 17},   // at the right and last edges, stride with 1 byte of padding
    {16, 12, 15, 11, 1, 1},   // the last pixel of the picture
    {64, 48, 0, 0, 64, 48},   // even, whole picture
    {50, 40, 7, 5, 0, 10},    // empty: no width
    {50, 40, 50, 5, 0, 10},   // empty, at the right edge
    {50, 40, 7, 5, 10, 0},    // empty: no height
};

uint32_t bitsOf(float f)
{
    uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return u;
}

// Progress as bit patterns, so that the NaNs reach the module as they are.
const uint32_t PROGRESS_BITS[] = {
    0x00000000u, 0x80000000u,                                  // +-0: the first clip
    0x3F800000u,                                               // exactly 1: the second clip
    bitsOf(0.125f), bitsOf(0.25f), bitsOf(0.375f), bitsOf(0.5f), bitsOf(0.625f), bitsOf(0.75f),
    bitsOf(0.875f), bitsOf(0.999f), bitsOf(1e-20f),
    0x00000001u, 0x80000001u,                                  // subnormals
    bitsOf(-0.25f), bitsOf(1.5f),                              // outside 0..1, finite
    0x7FC00000u, 0xFFC00000u, 0x7F800001u,                     // NaNs, one signalling
    0x7F800000u, 0xFF800000u,                                  // infinities
    bitsOf(1e30f), bitsOf(-1e30f),
};

const uint32_t FLAGS[] = {EFF_DIR_FORWARD, EFF_DIR_REVERSE, EFF_DIR_MASK, 0x1u, 0xFFFFFFFFu};

// States of the floating-point unit a host may leave behind; _controlfp sets
// the x87 control word and the SSE rounding mode together.
struct FpuState {
    const char *name;
    unsigned int value, mask;
};

const FpuState FPU_STATES[] = {
    {"as loaded", 0, 0},
    {"24-bit, nearest", _PC_24 | _RC_NEAR, _MCW_PC | _MCW_RC},
    {"64-bit, toward zero", _PC_64 | _RC_CHOP, _MCW_PC | _MCW_RC},
    {"53-bit, upward", _PC_53 | _RC_UP, _MCW_PC | _MCW_RC},
    {"53-bit, downward", _PC_53 | _RC_DOWN, _MCW_PC | _MCW_RC},
};

// The picture whose pixels the whole region must show, or null when the
// frame is in motion.
const Picture *wholeClip(uint32_t bits, uint32_t flags, const Picture &first, const Picture &second)
{
    if ((bits & 0x7FFFFFFFu) == 0)
        return &first;
    if (bits == 0x3F800000u)
        return &second;
    if ((flags & EFF_DIR_MASK) == 0)
        return &first;
    if (!(flags & EFF_DIR_REVERSE) && bits > 0x3F800000u && bits < 0x7F800000u)
        return &first; // forwards beyond 1: percent above 100, no peel
    return nullptr;
}

void runCase(ApplyEffectFn apply, const Region &g, uint32_t bits, uint32_t flags, const FpuState &fpu,
             testpic::Rng &rng)
{
    char what[160];
    std::snprintf(what, sizeof what, "picture %dx%d region %d,%d %dx%d progress %08lx flags %08lx fpu %s",
                  g.pictureW, g.pictureH, g.x, g.y, g.w, g.h, static_cast<unsigned long>(bits),
                  static_cast<unsigned long>(flags), fpu.name);
    Picture dest(g.pictureW, g.pictureH), first(g.pictureW, g.pictureH), second(g.pictureW, g.pictureH);
    dest.fillRandom(rng);
    first.fillRandom(rng);
    second.fillRandom(rng);
    fuzzsupport::markSourceGuards(first, 0x3C);
    fuzzsupport::markSourceGuards(second, 0xC3);
    const Picture destBefore = dest, firstBefore = first, secondBefore = second;
    const PictureHeader header{0x5A5A5A5A, g.pictureW};
    float progress;
    std::memcpy(&progress, &bits, sizeof progress);
    EffFrame frame = testpic::makeFrame(dest, first, second, header, progress, flags, g.x, g.y, g.w, g.h);
    frame.reserved0 = 0x11111111;
    frame.reserved16 = 0x22222222;
    frame.reserved24 = 0x33333333;
    std::memset(frame.reserved32, 0xC3, sizeof frame.reserved32);
    EffFrame recordBefore;
    std::memcpy(&recordBefore, &frame, sizeof frame);

    const unsigned int saved = _controlfp(0, 0);
    if (fpu.mask)
        _controlfp(fpu.value, fpu.mask);
    const int32_t result = apply(1, &frame);
    _controlfp(saved, _MCW_PC | _MCW_RC);
    ++calls;

    CHECK(result == 1, "%s: returned %ld", what, static_cast<long>(result));
    CHECK(std::memcmp(&frame, &recordBefore, sizeof frame) == 0, "%s: the record changed", what);
    CHECK(header.hostField0 == 0x5A5A5A5A && header.pictureWidth == g.pictureW, "%s: the header changed", what);
    CHECK(first.bytes() == firstBefore.bytes(), "%s: the first clip changed", what);
    CHECK(second.bytes() == secondBefore.bytes(), "%s: the second clip changed", what);
    CHECK(dest.guardsIntact(), "%s: a guard byte of the destination changed", what);
    CHECK(samePixels(dest, destBefore, 0, g.pictureW, 0, g.y) &&
              samePixels(dest, destBefore, 0, g.pictureW, g.y + g.h, g.pictureH) &&
              samePixels(dest, destBefore, 0, g.x, g.y, g.y + g.h) &&
              samePixels(dest, destBefore, g.x + g.w, g.pictureW, g.y, g.y + g.h),
          "%s: a pixel outside the region changed", what);
    if (const Picture *whole = wholeClip(bits, flags, first, second))
        CHECK(samePixels(dest, *whole, g.x, g.x + g.w, g.y, g.y + g.h), "%s: the region is not the %s clip", what,
              whole == &first ? "first" : "second");
}

} // namespace

int main()
{
    HMODULE module = LoadLibraryA("fourpeel.dll");
    if (module == nullptr) {
        std::printf("FAIL: LoadLibrary(\"fourpeel.dll\") failed, error %lu\n", GetLastError());
        return 1;
    }
    auto apply = reinterpret_cast<ApplyEffectFn>(reinterpret_cast<void *>(GetProcAddress(module, "kuDLLApplyEffect")));
    if (apply == nullptr) {
        std::printf("FAIL: fourpeel.dll has no kuDLLApplyEffect\n");
        return 1;
    }

    // apply 0 reads nothing, not even the record.
    CHECK(apply(0, nullptr) == 1, "apply 0 with a null record");

    testpic::Rng rng(1);
    for (const FpuState &fpu : FPU_STATES)
        for (const Region &g : REGIONS)
            for (uint32_t bits : PROGRESS_BITS)
                for (uint32_t flags : FLAGS)
                    runCase(apply, g, bits, flags, fpu, rng);

    std::printf("winguard: %d calls, %d failures\n", calls, failures);
    return failures == 0 ? 0 : 1;
}
