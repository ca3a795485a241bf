// picture.h - a picture in file order, as the parts of the command-line
// program pass it between them.
#ifndef FOURPEEL_CLI_BASE_PICTURE_H
#define FOURPEEL_CLI_BASE_PICTURE_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace cli {

// A picture as files hold it: rows top to bottom, red-green-blue, no padding.
// The layout a host hands the renderer is made from this in render_jobs.cpp.
struct Picture {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<unsigned char> rgb; // width * height * 3 bytes

    Picture() = default;
    Picture(int32_t w, int32_t h) : width(w), height(h), rgb(static_cast<size_t>(w) * h * 3) {}
    size_t bytes() const { return rgb.size(); }
    unsigned char *pixel(int32_t x, int32_t y) { return rgb.data() + (static_cast<size_t>(y) * width + x) * 3; }
    const unsigned char *pixel(int32_t x, int32_t y) const
    {
        return rgb.data() + (static_cast<size_t>(y) * width + x) * 3;
    }
};

} // namespace cli

#endif
