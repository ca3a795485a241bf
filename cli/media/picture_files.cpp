// picture_files.cpp - PNG through libpng and binary PPM by hand: pictures
// read (every size checked before anything is allocated) and encoded.
#include "media/picture_files.h"

#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/errors.h"
#include "base/memory_budget.h"
#include "base/picture.h"
#include "base/text.h"

namespace cli {

namespace {

// Pictures larger than this are refused before anything is allocated: a
// damaged header must not ask for gigabytes, and stride arithmetic stays in
// 32 bits.
constexpr uint32_t MAX_SIDE = 32768;

// What is wrong with a picture of w x h, or "".
std::string sizeProblem(uint64_t w, uint64_t h)
{
    if (w == 0 || h == 0)
        return "picture has no pixels";
    const std::string size = std::to_string(w) + "x" + std::to_string(h);
    if (w > MAX_SIDE || h > MAX_SIDE)
        return "picture too large (" + size + "; at most " + std::to_string(MAX_SIDE) + " pixels a side)";
    if (w * h > maxPicturePixels())
        return "picture too large (" + size + "; the memory fourpeel may use takes at most " +
               std::to_string(maxPicturePixels() / 1000000) + " million pixels)";
    return "";
}

struct FileCloser {
    void operator()(FILE *f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

FilePtr openForReading(const std::string &path)
{
    FilePtr f(std::fopen(path.c_str(), "rb"));
    if (!f)
        throw errnoError(path, "cannot open");
    struct stat st;
    if (fstat(fileno(f.get()), &st) == 0 && S_ISDIR(st.st_mode))
        throw fileError(path, "is a folder, not a picture");
    return f;
}

} // namespace

void checkPictureSize(const std::string &path, uint64_t w, uint64_t h)
{
    const std::string problem = sizeProblem(w, h);
    // Within the sides a picture may have but beyond this machine's memory:
    // a larger machine can take it.
    const bool memory = w > 0 && h > 0 && w <= MAX_SIDE && h <= MAX_SIDE;
    if (!problem.empty())
        throw fileError(memory ? Reason::Resource : Reason::Input, path, problem);
}

namespace {

// ---- PNG -----------------------------------------------------------------

struct PngError {
    std::jmp_buf jump;
    char message[256] = "";
};

void pngError(png_structp png, png_const_charp message)
{
    auto *err = static_cast<PngError *>(png_get_error_ptr(png));
    std::snprintf(err->message, sizeof err->message, "%s", message);
    std::longjmp(err->jump, 1);
}

void pngWarning(png_structp, png_const_charp) {}

// Reads with all C++ objects owned by the caller, so that a longjmp out of
// libpng skips no destructor.
bool readPngInto(FILE *f, Picture &out, std::vector<png_bytep> &rows, std::vector<unsigned char> &rgba,
                 uint32_t background, PngError &err, std::string &problem)
{
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &err, pngError, pngWarning);
    if (!png) {
        problem = "out of memory";
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (!info || setjmp(err.jump)) {
        png_destroy_read_struct(&png, &info, nullptr);
        problem = std::string("damaged or truncated PNG (") + err.message + ")";
        return false;
    }
    // Sizes are judged here, with the messages every reader gives.
    png_set_user_limits(png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
    png_init_io(png, f);
    png_read_info(png, info);
    const png_uint_32 w = png_get_image_width(png, info);
    const png_uint_32 h = png_get_image_height(png, info);
    problem = sizeProblem(w, h);
    if (!problem.empty()) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    // Everything becomes 8-bit RGB: palettes and grey expanded, 16-bit
    // samples scaled to 8 with rounding; a picture with transparency is read
    // with its alpha and composited over the background (the renderer's
    // pixels are opaque).
    png_set_expand(png);
    png_set_scale_16(png);
    png_set_gray_to_rgb(png);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    const bool alpha = (png_get_color_type(png, info) & PNG_COLOR_MASK_ALPHA) != 0;
    if (png_get_rowbytes(png, info) != static_cast<size_t>(w) * (alpha ? 4 : 3)) {
        png_destroy_read_struct(&png, &info, nullptr);
        problem = "unsupported PNG pixel format";
        return false;
    }
    out.width = static_cast<int32_t>(w);
    out.height = static_cast<int32_t>(h);
    out.rgb.assign(static_cast<size_t>(w) * h * 3, 0);
    rgba.assign(alpha ? static_cast<size_t>(w) * h * 4 : 0, 0);
    unsigned char *pixels = alpha ? rgba.data() : out.rgb.data();
    rows.resize(h);
    for (png_uint_32 y = 0; y < h; ++y)
        rows[y] = pixels + static_cast<size_t>(y) * w * (alpha ? 4 : 3);
    png_read_image(png, rows.data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    if (alpha)
        compositeOver(rgba.data(), background, out);
    return true;
}

Picture readPng(const std::string &path, uint32_t background)
{
    FilePtr f = openForReading(path);
    Picture pic;
    std::vector<png_bytep> rows;
    std::vector<unsigned char> rgba;
    PngError err;
    std::string problem;
    if (!readPngInto(f.get(), pic, rows, rgba, background, err, problem))
        throw fileError(path, problem);
    return pic;
}

void pngWriteBytes(png_structp png, png_bytep data, png_size_t length)
{
    auto *out = static_cast<std::vector<unsigned char> *>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

void pngFlush(png_structp) {}

bool encodePngInto(const Picture &pic, bool compact, std::vector<unsigned char> &out,
                   std::vector<png_const_bytep> &rows, PngError &err)
{
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &err, pngError, pngWarning);
    if (!png)
        return false;
    png_infop info = png_create_info_struct(png);
    if (!info || setjmp(err.jump)) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, &out, pngWriteBytes, pngFlush);
    // Fast compression: frames are written by the hundred. Level 1 with the
    // "sub" filter alone encodes a 1080p frame 2 to 4 times faster than the
    // defaults (level 6, a filter chosen per row) for files a quarter to a
    // half larger.
    if (!compact) {
        png_set_compression_level(png, 1);
        png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
    }
    png_set_IHDR(png, info, static_cast<png_uint_32>(pic.width), static_cast<png_uint_32>(pic.height), 8,
                 PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    rows.resize(static_cast<size_t>(pic.height));
    for (int32_t y = 0; y < pic.height; ++y)
        rows[static_cast<size_t>(y)] = pic.pixel(0, y);
    png_write_image(png, const_cast<png_bytepp>(rows.data()));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

// ---- PPM -----------------------------------------------------------------

// Reads one header number, skipping white space and # comments.
bool ppmNumber(FILE *f, uint64_t &value)
{
    int c = std::fgetc(f);
    for (;;) {
        while (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f')
            c = std::fgetc(f);
        if (c != '#')
            break;
        while (c != '\n' && c != EOF)
            c = std::fgetc(f);
    }
    if (c < '0' || c > '9')
        return false;
    value = 0;
    while (c >= '0' && c <= '9') {
        value = value * 10 + static_cast<uint64_t>(c - '0');
        if (value > 0xFFFFFFFFull)
            return false;
        c = std::fgetc(f);
    }
    // Exactly one white-space byte ends the number (and, after maxval, the header).
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

Picture readPpm(const std::string &path)
{
    FilePtr f = openForReading(path);
    char magic[2];
    uint64_t w = 0, h = 0, maxval = 0;
    if (std::fread(magic, 1, 2, f.get()) != 2 || magic[0] != 'P' || magic[1] != '6')
        throw fileError(path, "not a binary PPM (P6) picture");
    if (!ppmNumber(f.get(), w) || !ppmNumber(f.get(), h) || !ppmNumber(f.get(), maxval))
        throw fileError(path, "damaged PPM header");
    if (maxval == 0 || maxval > 65535)
        throw fileError(path, "damaged PPM header (maximum value " + std::to_string(maxval) + ")");
    checkPictureSize(path, w, h);
    // A short header can announce a huge picture: make sure the file holds
    // the pixels before the picture is allocated (pipes cannot tell; they
    // are read and fail as they run dry).
    const size_t width = maxval < 256 ? 1 : 2;
    const uint64_t samples64 = w * h * 3;
    struct stat st;
    const long here = std::ftell(f.get());
    if (here >= 0 && ::fstat(fileno(f.get()), &st) == 0 && S_ISREG(st.st_mode) &&
        static_cast<uint64_t>(st.st_size) - static_cast<uint64_t>(here) < samples64 * width)
        throw fileError(path, "truncated PPM: fewer pixels than its header announces");
    Picture pic(static_cast<int32_t>(w), static_cast<int32_t>(h));
    const size_t samples = pic.bytes();
    if (maxval == 255) {
        if (std::fread(pic.rgb.data(), 1, samples, f.get()) != samples)
            throw fileError(path, "truncated PPM: fewer pixels than its header announces");
        return pic;
    }
    // Other depths are scaled to 0..255, rounding to nearest, a block at a time.
    unsigned char raw[1 << 16];
    const size_t perBlock = sizeof raw / width;
    for (size_t done = 0; done < samples;) {
        const size_t n = std::min(perBlock, samples - done);
        if (std::fread(raw, width, n, f.get()) != n)
            throw fileError(path, "truncated PPM: fewer pixels than its header announces");
        for (size_t i = 0; i < n; ++i) {
            const uint64_t v = width == 1 ? raw[i] : (static_cast<uint64_t>(raw[2 * i]) << 8 | raw[2 * i + 1]);
            if (v > maxval)
                throw fileError(path, "damaged PPM: a sample exceeds the maximum value");
            pic.rgb[done + i] = static_cast<unsigned char>((v * 255 + maxval / 2) / maxval);
        }
        done += n;
    }
    return pic;
}

} // namespace

uint64_t maxPicturePixels()
{
    // A picture is held as RGB (and RGBA while it is read), fitted, and in
    // the frames in flight: about 24 bytes a pixel at the peak, which must
    // stay within half of the memory we may use (the machine's, or less
    // inside a control group or under RLIMIT_AS: memory_budget.h), and
    // never above 2^28 pixels.
    static const uint64_t limit = [] {
        const uint64_t bytes = memoryBudget();
        return std::clamp<uint64_t>(bytes / 2 / 24, 1ull << 20, 1ull << 28);
    }();
    return limit;
}

FileKind sniffFile(const std::string &path)
{
    FilePtr f = openForReading(path);
    unsigned char head[8] = {};
    const size_t n = std::fread(head, 1, sizeof head, f.get());
    static const unsigned char PNG_SIGNATURE[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (n == 8 && std::memcmp(head, PNG_SIGNATURE, 8) == 0)
        return FileKind::Png;
    if (n >= 2 && head[0] == 'P' && head[1] == '6')
        return FileKind::Ppm;
    if (n == 0)
        throw fileError(path, "file is empty");
    return FileKind::Other;
}

FileKind kindForName(const std::string &path)
{
    const std::string ext = lowerExtension(path);
    if (ext == ".png")
        return FileKind::Png;
    if (ext == ".ppm" || ext == ".pnm")
        return FileKind::Ppm;
    return FileKind::Other;
}

void compositeOver(const unsigned char *rgba, uint32_t background, Picture &picture)
{
    const unsigned bg[3] = {background >> 16 & 0xFF, background >> 8 & 0xFF, background & 0xFF};
    const size_t n = static_cast<size_t>(picture.width) * picture.height;
    unsigned char *out = picture.rgb.data();
    for (size_t i = 0; i < n; ++i, rgba += 4, out += 3) {
        const unsigned a = rgba[3];
        for (int c = 0; c < 3; ++c)
            out[c] = static_cast<unsigned char>((rgba[c] * a + bg[c] * (255 - a) + 127) / 255);
    }
}

Picture readPicture(const std::string &path, uint32_t background)
{
    switch (sniffFile(path)) {
    case FileKind::Png:
        return readPng(path, background);
    case FileKind::Ppm:
        return readPpm(path);
    case FileKind::Other:
        break;
    }
    throw fileError(path, "not a PNG or PPM picture");
}

std::vector<unsigned char> encodePng(const Picture &picture, bool compact)
{
    std::vector<unsigned char> out;
    out.reserve(picture.bytes() / 2 + 1024);
    std::vector<png_const_bytep> rows;
    PngError err;
    if (!encodePngInto(picture, compact, out, rows, err))
        throw failure(std::string("cannot encode PNG: ") + err.message);
    return out;
}

std::vector<unsigned char> encodePpm(const Picture &picture)
{
    const std::string header = "P6\n" + std::to_string(picture.width) + " " + std::to_string(picture.height) + "\n255\n";
    std::vector<unsigned char> out(header.begin(), header.end());
    out.insert(out.end(), picture.rgb.begin(), picture.rgb.end());
    return out;
}

} // namespace cli
