// test_pictures.h - pictures laid out as a host lays them out (3-byte pixels,
// rows padded to 4 bytes), surrounded by guard bytes so that a test can tell
// whether anything outside the picture, or in a row's padding, was written.
#ifndef FOURPEEL_TEST_PICTURES_H
#define FOURPEEL_TEST_PICTURES_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fourpeel.h"

namespace testpic {

inline constexpr unsigned char GUARD = 0xA5;
inline constexpr size_t GUARD_BYTES = 64;

// Small deterministic generator, so that failures reproduce.
struct Rng {
    uint64_t state;
    explicit Rng(uint64_t seed) : state(seed * 0x9E3779B97F4A7C15ull + 1) {}
    uint32_t next()
    {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return static_cast<uint32_t>(state >> 16);
    }
    int32_t below(int32_t n) { return n <= 0 ? 0 : static_cast<int32_t>(next() % static_cast<uint32_t>(n)); }
};

// A frame's rows cut at random into slices, empty ones included: slice k is
// rows cuts[k] .. cuts[k + 1] - 1 (0 = cuts[0] <= ... <= cuts.back() =
// height), and order lists the slices in a shuffled order to draw them in.
struct Slices {
    std::vector<int32_t> cuts;
    std::vector<size_t> order;
};

inline Slices randomSlices(Rng &rng, int32_t height)
{
    Slices s;
    s.cuts = {0, height};
    for (int k = rng.below(6); k > 0; --k)
        s.cuts.push_back(rng.below(height + 1));
    std::sort(s.cuts.begin(), s.cuts.end());
    s.order.resize(s.cuts.size() - 1);
    for (size_t k = 0; k < s.order.size(); ++k)
        s.order[k] = k;
    for (size_t k = s.order.size(); k > 1; --k)
        std::swap(s.order[k - 1], s.order[static_cast<size_t>(rng.below(static_cast<int32_t>(k)))]);
    return s;
}

class Picture {
public:
    // Pictures of one test can take different guard values, so that a copy
    // that carries one picture's padding into another shows too.
    Picture(int32_t width, int32_t height, unsigned char guard = GUARD)
        : width_(width), height_(height), stride_(fourpeelStride(width)), guard_(guard),
          buf_(GUARD_BYTES * 2 + static_cast<size_t>(stride_) * height, guard)
    {
        // Pixels start zeroed; guards and row padding keep the guard value.
        for (int32_t r = 0; r < height; ++r)
            std::memset(row(r), 0, static_cast<size_t>(width) * 3);
    }
    int32_t width() const { return width_; }
    int32_t height() const { return height_; }
    int32_t stride() const { return stride_; }
    unsigned char *data() { return buf_.data() + GUARD_BYTES; }
    const unsigned char *data() const { return buf_.data() + GUARD_BYTES; }
    unsigned char *row(int32_t r) { return data() + static_cast<ptrdiff_t>(r) * stride_; }
    unsigned char *at(int32_t r, int32_t c) { return row(r) + c * 3; }
    const unsigned char *at(int32_t r, int32_t c) const { return data() + static_cast<ptrdiff_t>(r) * stride_ + c * 3; }
    const std::vector<unsigned char> &bytes() const { return buf_; }

    void fillRandom(Rng &rng)
    {
        for (int32_t r = 0; r < height_; ++r)
            for (int32_t c = 0; c < width_ * 3; ++c)
                row(r)[c] = static_cast<unsigned char>(rng.next());
    }
    void fill(unsigned char b0, unsigned char b1, unsigned char b2)
    {
        for (int32_t r = 0; r < height_; ++r)
            for (int32_t c = 0; c < width_; ++c) {
                at(r, c)[0] = b0;
                at(r, c)[1] = b1;
                at(r, c)[2] = b2;
            }
    }
    // True when every guard byte, before, after and in the row padding, is intact.
    bool guardsIntact() const
    {
        for (size_t k = 0; k < GUARD_BYTES; ++k)
            if (buf_[k] != guard_ || buf_[buf_.size() - 1 - k] != guard_)
                return false;
        for (int32_t r = 0; r < height_; ++r)
            for (int32_t c = width_ * 3; c < stride_; ++c)
                if (data()[static_cast<ptrdiff_t>(r) * stride_ + c] != guard_)
                    return false;
        return true;
    }
    bool samePixel(int32_t r, int32_t c, const Picture &o, int32_t orow, int32_t ocol) const
    {
        return std::memcmp(at(r, c), o.at(orow, ocol), 3) == 0;
    }

private:
    int32_t width_, height_, stride_;
    unsigned char guard_;
    std::vector<unsigned char> buf_;
};

// A frame record over three pictures of one width.
inline EffFrame makeFrame(unsigned char *dest, const unsigned char *first, const unsigned char *second,
                          const PictureHeader &header, float progress, uint32_t flags, int32_t x, int32_t y,
                          int32_t w, int32_t h)
{
    EffFrame f;
    std::memset(&f, 0, sizeof f);
    f.destPixels = dest;
    f.header = &header;
    f.firstPixels = first;
    f.secondPixels = second;
    f.flags = flags;
    f.progress = progress;
    f.regionX = x;
    f.regionY = y;
    f.regionWidth = w;
    f.regionHeight = h;
    return f;
}

inline EffFrame makeFrame(Picture &dest, const Picture &first, const Picture &second,
                          const PictureHeader &header, float progress, uint32_t flags,
                          int32_t x, int32_t y, int32_t w, int32_t h)
{
    return makeFrame(dest.data(), first.data(), second.data(), header, progress, flags, x, y, w, h);
}

// The quarter at (x0, y0) of size width x height, counted from the region
// origins, copied from cover: what the driver leaves there for PeelQuarter,
// and so what PeelQuarterWhole must add to it.
inline void copyQuarter(const unsigned char *cover, unsigned char *dest, int32_t width, int32_t height, int32_t x0,
                        int32_t y0, int32_t stride)
{
    for (int32_t r = 0; width > 0 && r < height; ++r) {
        const ptrdiff_t p = static_cast<ptrdiff_t>(y0 + r) * stride + static_cast<ptrdiff_t>(x0) * 3;
        std::memcpy(dest + p, cover + p, static_cast<size_t>(width) * 3);
    }
}

} // namespace testpic

#endif
