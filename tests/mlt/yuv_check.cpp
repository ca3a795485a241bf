// yuv_check - the expected side of the native transition's YUV runs in melt.
//
//   yuv_check FIRST SECOND FRAME WIDTH HEIGHT PROGRESS BACKWARDS CORNER [FULL]
//
// FIRST, SECOND and FRAME are raw packed 4:2:2 pictures (Y0 Cb Y1 Cr, MLT's
// yuv422 and ffmpeg's yuyv422), each WIDTH * HEIGHT * 2 bytes: the two
// clips as MLT hands them to the transition and the frame melt wrote. The
// frame must be exactly what the renderer's YUV door draws from the two at
// PROGRESS (BACKWARDS 1: the peel played backwards, EFF_DIR_REVERSE;
// CORNER 0 to 3: the starting corner of fourpeel_view.h; FULL 1: full-range
// pictures): the door copies every pixel the peel
// leaves uncovered from its picture byte for byte and defines the band.
// Exit status 0 when the frame is that one; otherwise a line says where it
// differs.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "fourpeel_yuv.h"

namespace {

bool readAll(const char *path, std::vector<unsigned char> &out, size_t size)
{
    std::FILE *f = std::fopen(path, "rb");
    if (!f) {
        std::perror(path);
        return false;
    }
    out.assign(size, 0);
    const size_t got = std::fread(out.data(), 1, size, f);
    std::fclose(f);
    if (got != size) {
        std::fprintf(stderr, "yuv_check: %s: %zu bytes, expected %zu\n", path, got, size);
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 9) {
        std::fprintf(stderr, "usage: yuv_check FIRST SECOND FRAME WIDTH HEIGHT PROGRESS BACKWARDS CORNER [FULL]\n");
        return 2;
    }
    const int w = std::atoi(argv[4]), h = std::atoi(argv[5]);
    const float progress = std::strtof(argv[6], nullptr);
    uint32_t flags = (std::atoi(argv[7]) ? EFF_DIR_REVERSE : EFF_DIR_FORWARD) |
                     (static_cast<uint32_t>(std::atoi(argv[8])) & FOURPEEL_START_MASK);
    if (argc > 9 && std::atoi(argv[9]))
        flags |= FOURPEEL_FULL_RANGE;
    const size_t size = static_cast<size_t>(w) * h * 2;
    std::vector<unsigned char> a, b, frame, expected(size, 0);
    if (!readAll(argv[1], a, size) || !readAll(argv[2], b, size) || !readAll(argv[3], frame, size))
        return 2;
    const ptrdiff_t step = static_cast<ptrdiff_t>(w) * 2;
    const FourpeelYuvPicture pa{{a.data(), nullptr, nullptr}, {step, 0, 0}};
    const FourpeelYuvPicture pb{{b.data(), nullptr, nullptr}, {step, 0, 0}};
    const FourpeelYuvPicture pe{{expected.data(), nullptr, nullptr}, {step, 0, 0}};
    if (!fourpeelRenderYuv(&pa, &pb, &pe, w, h, FOURPEEL_YUYV422, 8, progress, flags)) {
        std::fprintf(stderr, "yuv_check: the door refused %dx%d\n", w, h);
        return 2;
    }
    size_t differ = 0, first = size, own = 0;
    for (size_t i = 0; i < size; ++i) {
        if (frame[i] != expected[i]) {
            if (!differ)
                first = i;
            ++differ;
        }
        if (frame[i] == a[i] || frame[i] == b[i])
            ++own;
    }
    if (differ) {
        const size_t px = first / 2;
        std::printf("%s: progress %g: %zu of %zu bytes differ from the YUV door's frame, the first at column %zu, row %zu "
                    "(byte %u, expected %u)\n",
                    argv[3], progress, differ, size, px % w, px / w, frame[first], expected[first]);
        return 1;
    }
    std::printf("%s: progress %g: the YUV door's frame, %zu of %zu bytes a clip's own\n", argv[3], progress, own, size);
    return 0;
}
