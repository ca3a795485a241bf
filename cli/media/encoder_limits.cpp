// encoder_limits.cpp - the sizes a video output takes: rounded to its pixel
// format, bounded by the codecs' levels and the machine's memory.
#include "media/encoder_limits.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include <unistd.h>

#include "base/errors.h"
#include "base/memory_budget.h"
#include "base/option_values.h"
#include "base/text.h"
#include "media/encoder_settings.h"

namespace cli {

Size roundedSize(Size wanted, const EncodeOptions &encode, std::string &why)
{
    const int ws = widthStep(encode), hs = heightStep(encode);
    Size s = wanted;
    s.width = (s.width + ws - 1) / ws * ws;
    s.height = (s.height + hs - 1) / hs * hs;
    why = s.width != wanted.width || s.height != wanted.height
              ? encode.pixFmt + (hs == 2 ? " needs even sizes" : " needs an even width")
              : std::string();
    return s;
}

Size encodableSize(Size wanted, const EncodeOptions &encode, bool quiet)
{
    std::string why;
    const Size s = roundedSize(wanted, encode, why);
    if (!quiet && !why.empty())
        std::fprintf(stderr, "fourpeel: --size %dx%d rounded to %dx%d: %s\n", wanted.width, wanted.height, s.width,
                     s.height, why.c_str());
    return s;
}

namespace {
// The machine's memory, or less inside a control group or under RLIMIT_AS.
uint64_t machineMemory() { return memoryBudget(); }
} // namespace

int64_t maxVideoPixels()
{
    // The encoders hold their lookahead and reference frames: x264 at
    // 8192x4352 peaks at 3.6 GiB on one thread and 4.6 GiB on eight, about
    // 130 bytes a pixel, which must stay within half of the memory.
    constexpr int64_t LEVEL_PIXELS = 35651584;
    return std::min<int64_t>(LEVEL_PIXELS, static_cast<int64_t>(machineMemory() / 2 / 130));
}

void checkEncodable(int32_t width, int32_t height, const EncodeOptions &encode, const std::string &what)
{
    constexpr int64_t LEVEL_PIXELS = 35651584, MAX_SIDE = 16384;
    const int64_t limit = maxVideoPixels();
    if (static_cast<int64_t>(width) * height <= limit && width <= MAX_SIDE && height <= MAX_SIDE)
        return;
    const std::string codec = encode.codec.empty() ? std::string("h264") : encode.codec;
    const std::string most = limit < LEVEL_PIXELS ? "the memory fourpeel may use lets " + codec + " encode at most " +
                                                        std::to_string(limit) + " pixels"
                                                  : codec + " encodes at most 35651584 pixels (e.g. 8192x4352) and "
                                                            "16384 a side";
    // Beyond the memory it may fit on a larger machine; beyond the levels nowhere.
    throw fileError(limit < LEVEL_PIXELS ? Reason::Resource : Reason::Refused, what,
                    sizeText(width, height) + " is too large for a video: " + most + "; give a smaller --size");
}

void checkGifMemory(int32_t width, int32_t height, int64_t frames, const std::string &what)
{
    // ffmpeg holds every frame of a GIF (4 bytes a pixel) until it has
    // chosen the palette from all of them, and some 20 bytes a pixel
    // besides (16000x16000, 3 frames: 7.5 GiB): within half the memory.
    const uint64_t bytes =
        static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * (4 * static_cast<uint64_t>(frames) + 20);
    if (bytes <= machineMemory() / 2)
        return;
    throw fileError(Reason::Resource, what, "a GIF of " + std::to_string(frames) + " frames of " + sizeText(width, height) + " needs " +
                              std::to_string(bytes >> 20) + " MiB while ffmpeg chooses its palette, more than half of "
                              "the memory fourpeel may use (" + std::to_string(machineMemory() / 2 >> 20) +
                              " MiB); give fewer frames or a smaller --size");
}

} // namespace cli
