// peel_check - the expected side of the melt end-to-end test.
//
//   peel_check pictures WIDTH HEIGHT FIRST.png SECOND.png [THIRD.png]
//       writes two (or three) deterministic test pictures;
//   peel_check same EXPECTED.png FRAME.png
//       exit status 0 when the two pictures' colour bytes are identical;
//   peel_check compare FIRST.png SECOND.png FRAME.png PROGRESS BACKWARDS [TOLERANCE]
//       renders the frame the plug-in should have produced at PROGRESS
//       (BACKWARDS 1: the peel played backwards, EFF_DIR_REVERSE) from the two pictures, and compares it with FRAME.
//       Exit status 0 when every channel of every pixel is within TOLERANCE
//       (default 0, i.e. identical).
//
// The expected frame is rendered with the renderer itself, laid out as every
// front end lays pictures out for it: bottom-up rows of blue-green-red
// pixels, fourpeelStride(width) bytes apart.
#include <png.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fourpeel.h"

namespace {

struct Rgb {
    int width = 0, height = 0;
    std::vector<unsigned char> px; // top-down, 3 bytes per pixel, no padding
};

bool readPng(const char *path, Rgb &out)
{
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&img, path)) {
        std::fprintf(stderr, "peel_check: %s: %s\n", path, img.message);
        return false;
    }
    img.format = PNG_FORMAT_RGB;
    out.width = static_cast<int>(img.width);
    out.height = static_cast<int>(img.height);
    out.px.assign(PNG_IMAGE_SIZE(img), 0);
    if (!png_image_finish_read(&img, nullptr, out.px.data(), 0, nullptr)) {
        std::fprintf(stderr, "peel_check: %s: %s\n", path, img.message);
        return false;
    }
    return true;
}

bool writePng(const char *path, const Rgb &pic)
{
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    img.width = static_cast<png_uint_32>(pic.width);
    img.height = static_cast<png_uint_32>(pic.height);
    img.format = PNG_FORMAT_RGB;
    if (!png_image_write_to_file(&img, path, 0, pic.px.data(), 0, nullptr)) {
        std::fprintf(stderr, "peel_check: %s: %s\n", path, img.message);
        return false;
    }
    return true;
}

// Busy but deterministic content: gradients that differ per channel, so that
// a swapped channel, a flipped row order or a shifted column shows, and a
// hash term, so that no two neighbouring pixels are alike.
Rgb makePicture(int width, int height, uint32_t seed)
{
    Rgb pic;
    pic.width = width;
    pic.height = height;
    pic.px.resize(static_cast<size_t>(width) * height * 3);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            uint32_t h = seed ^ (static_cast<uint32_t>(x) * 0x9E3779B1u) ^ (static_cast<uint32_t>(y) * 0x85EBCA77u);
            h ^= h >> 15;
            h *= 0x2C1B3C6Du;
            h ^= h >> 12;
            unsigned char *p = &pic.px[(static_cast<size_t>(y) * width + x) * 3];
            p[0] = static_cast<unsigned char>(x * 255 / (width > 1 ? width - 1 : 1) / 2 + (h & 0x7F));
            p[1] = static_cast<unsigned char>(y * 255 / (height > 1 ? height - 1 : 1) / 2 + ((h >> 8) & 0x7F));
            p[2] = static_cast<unsigned char>(((x + y) * 7 + seed) & 0x80 ? (h >> 16) : 255 - ((h >> 16) & 0x3F));
        }
    }
    return pic;
}

// Top-down RGB into the renderer's bottom-up BGR, and back.
std::vector<unsigned char> toRenderer(const Rgb &pic, int32_t stride)
{
    std::vector<unsigned char> out(static_cast<size_t>(stride) * pic.height, 0);
    for (int y = 0; y < pic.height; ++y) {
        const unsigned char *s = &pic.px[static_cast<size_t>(y) * pic.width * 3];
        unsigned char *d = &out[static_cast<size_t>(pic.height - 1 - y) * stride];
        for (int x = 0; x < pic.width; ++x, s += 3, d += 3) {
            d[0] = s[2];
            d[1] = s[1];
            d[2] = s[0];
        }
    }
    return out;
}

Rgb fromRenderer(const std::vector<unsigned char> &buf, int width, int height, int32_t stride)
{
    Rgb pic;
    pic.width = width;
    pic.height = height;
    pic.px.resize(static_cast<size_t>(width) * height * 3);
    for (int y = 0; y < height; ++y) {
        const unsigned char *s = &buf[static_cast<size_t>(height - 1 - y) * stride];
        unsigned char *d = &pic.px[static_cast<size_t>(y) * width * 3];
        for (int x = 0; x < width; ++x, s += 3, d += 3) {
            d[0] = s[2];
            d[1] = s[1];
            d[2] = s[0];
        }
    }
    return pic;
}

int compare(const char *firstPath, const char *secondPath, const char *framePath, double progress,
            bool reverse, int tolerance)
{
    Rgb first, second, frame;
    if (!readPng(firstPath, first) || !readPng(secondPath, second) || !readPng(framePath, frame))
        return 2;
    if (first.width != second.width || first.height != second.height || first.width != frame.width ||
        first.height != frame.height) {
        std::fprintf(stderr, "peel_check: %s is %dx%d, the clips %dx%d and %dx%d\n", framePath, frame.width,
                     frame.height, first.width, first.height, second.width, second.height);
        return 1;
    }
    const int32_t stride = fourpeelStride(first.width);
    std::vector<unsigned char> a = toRenderer(first, stride), b = toRenderer(second, stride);
    std::vector<unsigned char> dest(a.size(), 0);
    PictureHeader header{};
    header.pictureWidth = first.width;
    EffFrame req{};
    req.destPixels = dest.data();
    req.header = &header;
    req.firstPixels = a.data();
    req.secondPixels = b.data();
    req.flags = reverse ? EFF_DIR_REVERSE : EFF_DIR_FORWARD;
    req.progress = static_cast<float>(progress);
    req.regionWidth = first.width;
    req.regionHeight = first.height;
    kuDLLApplyEffect(1, &req);
    const Rgb expected = fromRenderer(dest, first.width, first.height, stride);

    long differing = 0;
    int worst = 0, worstX = -1, worstY = -1;
    for (int y = 0; y < frame.height; ++y) {
        for (int x = 0; x < frame.width; ++x) {
            const size_t i = (static_cast<size_t>(y) * frame.width + x) * 3;
            int d = 0;
            for (int k = 0; k < 3; ++k)
                d = std::max(d, std::abs(frame.px[i + k] - expected.px[i + k]));
            if (d > 0)
                ++differing;
            if (d > worst) {
                worst = d;
                worstX = x;
                worstY = y;
            }
        }
    }
    // The frame must show the peel in motion, not either clip unchanged,
    // unless the progress asks for an end.
    long fromFirst = 0, fromSecond = 0;
    for (size_t i = 0; i < expected.px.size(); i += 3) {
        fromFirst += expected.px[i] == first.px[i] && expected.px[i + 1] == first.px[i + 1] &&
                     expected.px[i + 2] == first.px[i + 2];
        fromSecond += expected.px[i] == second.px[i] && expected.px[i + 1] == second.px[i + 1] &&
                      expected.px[i + 2] == second.px[i + 2];
    }
    std::printf("%s: progress %.6f%s: %ld of %d pixels differ, largest difference %d", framePath, progress,
                reverse ? " backwards" : "", differing, frame.width * frame.height, worst);
    if (worst > 0)
        std::printf(" at column %d, row %d", worstX, worstY);
    std::printf(" (expected frame: %ld pixels of the first clip, %ld of the second)\n", fromFirst, fromSecond);
    return worst <= tolerance ? 0 : 1;
}

// Two pictures, colour bytes alike (alpha is left out: a 4-byte frame is
// read as its colour bytes).
int same(const char *expectedPath, const char *framePath)
{
    Rgb expected, frame;
    if (!readPng(expectedPath, expected) || !readPng(framePath, frame))
        return 2;
    if (expected.width != frame.width || expected.height != frame.height) {
        std::printf("%s: %dx%d, expected %dx%d\n", framePath, frame.width, frame.height, expected.width,
                    expected.height);
        return 1;
    }
    long differing = 0, firstAt = -1;
    for (size_t i = 0; i < frame.px.size(); i += 3)
        if (frame.px[i] != expected.px[i] || frame.px[i + 1] != expected.px[i + 1] || frame.px[i + 2] != expected.px[i + 2]) {
            if (firstAt < 0)
                firstAt = static_cast<long>(i / 3);
            ++differing;
        }
    if (differing)
        std::printf("%s: %ld of %d pixels differ from %s, the first at column %ld, row %ld\n", framePath, differing,
                    frame.width * frame.height, expectedPath, firstAt % frame.width, firstAt / frame.width);
    return differing ? 1 : 0;
}

int usage()
{
    std::fprintf(stderr, "usage: peel_check pictures WIDTH HEIGHT FIRST.png SECOND.png [THIRD.png]\n"
                         "       peel_check compare FIRST.png SECOND.png FRAME.png PROGRESS BACKWARDS [TOLERANCE]\n"
                         "       peel_check same EXPECTED.png FRAME.png\n");
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "pictures" && (argc == 6 || argc == 7)) {
        const int w = std::atoi(argv[2]), h = std::atoi(argv[3]);
        if (w <= 0 || h <= 0)
            return usage();
        const uint32_t seeds[] = {0x1234567u, 0xBADC0DEu, 0x5EED0C3u};
        for (int i = 4; i < argc; ++i)
            if (!writePng(argv[i], makePicture(w, h, seeds[i - 4])))
                return 2;
        return 0;
    }
    if (mode == "compare" && (argc == 7 || argc == 8)) {
        const double progress = std::strtod(argv[5], nullptr);
        const bool reverse = std::atoi(argv[6]) != 0;
        const int tolerance = argc == 8 ? std::atoi(argv[7]) : 0;
        return compare(argv[2], argv[3], argv[4], progress, reverse, tolerance);
    }
    if (mode == "same" && argc == 4)
        return same(argv[2], argv[3]);
    return usage();
}
