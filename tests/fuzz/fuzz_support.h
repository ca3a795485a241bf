// fuzz_support.h - what the fuzz targets share: a reader that turns the
// fuzzer's bytes into fields (missing bytes read as zero, so every input is
// valid), a check that aborts with a message (libFuzzer then keeps the input
// as a crash), and the host's floating-point rounding mode, which a host may
// leave in any state when it calls the module.
#ifndef FOURPEEL_FUZZ_SUPPORT_H
#define FOURPEEL_FUZZ_SUPPORT_H

#include <cfenv>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

// The poisoning calls are no-ops without AddressSanitizer; a compiler
// that ships no sanitizer headers (the Windows cross-compiler, which
// builds the replays of these harnesses) gets empty ones.
#if __has_include(<sanitizer/asan_interface.h>)
#include <sanitizer/asan_interface.h>
#endif
#ifndef ASAN_POISON_MEMORY_REGION
#define ASAN_POISON_MEMORY_REGION(addr, size) ((void)(addr), (void)(size))
#define ASAN_UNPOISON_MEMORY_REGION(addr, size) ((void)(addr), (void)(size))
#endif

#include "test_pictures.h"

#define FUZZ_CHECK(cond, ...)                                                                      \
    do {                                                                                           \
        if (!(cond)) {                                                                             \
            std::fprintf(stderr, "fuzz check failed at %s:%d: %s\n  ", __FILE__, __LINE__, #cond);  \
            std::fprintf(stderr, __VA_ARGS__);                                                     \
            std::fprintf(stderr, "\n");                                                            \
            std::abort();                                                                          \
        }                                                                                          \
    } while (0)

namespace fuzzsupport {

class Reader {
public:
    Reader(const uint8_t *data, size_t size) : data_(data), size_(size) {}
    uint8_t u8() { return pos_ < size_ ? data_[pos_++] : 0; }
    uint16_t u16()
    {
        const uint16_t lo = u8();
        return static_cast<uint16_t>(lo | (u8() << 8));
    }
    uint32_t u32()
    {
        const uint32_t lo = u16();
        return lo | (static_cast<uint32_t>(u16()) << 16);
    }
    float f32()
    {
        const uint32_t bits = u32();
        float f;
        std::memcpy(&f, &bits, sizeof f);
        return f;
    }

private:
    const uint8_t *data_;
    size_t size_;
    size_t pos_ = 0;
};

// A size or position below n from 16 input bits. Most inputs give small
// values (below 33), which run fast and hit the odd sizes and edges; when
// the top three bits are all set the whole range is open.
inline int32_t pick(uint16_t v, int32_t n)
{
    const int32_t range = (v >> 13) == 7 || n < 33 ? n : 33;
    return static_cast<int32_t>(v & 0x1FFF) % range;
}

// The renderer's targets keep their frames small: at most this many pixels,
// whatever the width and height drawn (up to 256 each), so an execution takes
// tens of microseconds, not milliseconds, even under the sanitizers. What the
// targets look for lies in the geometry and the arguments (odd sizes, edges,
// one-pixel and empty frames, every layout, progress and flag), which small
// frames reach; long rows and tall columns stay possible, not both at once.
constexpr int32_t MAX_PIXELS = 4096;

// Shortens the height so that width x height stays within MAX_PIXELS.
inline int32_t boundedHeight(int32_t width, int32_t height)
{
    return width > 0 && height > MAX_PIXELS / width ? MAX_PIXELS / width : height;
}

// A byte buffer kept from one execution to the next (no allocation per
// execution) that AddressSanitizer still sees as exactly as large as its
// contents: the spare capacity behind them is poisoned, so a read past the
// end is caught as it would be in an allocation of its own size.
class ExactBuffer {
public:
    ExactBuffer() = default;
    ExactBuffer(const ExactBuffer &) = delete;
    ExactBuffer &operator=(const ExactBuffer &) = delete;
    ~ExactBuffer() { unpoison(); }
    void assign(size_t n, unsigned char value)
    {
        unpoison();
        bytes_.assign(n, value);
        if (bytes_.capacity() > n)
            ASAN_POISON_MEMORY_REGION(bytes_.data() + n, bytes_.capacity() - n);
    }
    unsigned char *data() { return bytes_.data(); }
    const unsigned char *data() const { return bytes_.data(); }
    size_t size() const { return bytes_.size(); }
    const std::vector<unsigned char> &bytes() const { return bytes_; }

private:
    void unpoison()
    {
        if (bytes_.capacity())
            ASAN_UNPOISON_MEMORY_REGION(bytes_.data(), bytes_.capacity());
    }
    std::vector<unsigned char> bytes_;
};

// Fills n bytes with random ones, four per draw of the generator.
inline void fillRandom(unsigned char *p, size_t n, testpic::Rng &rng)
{
    for (size_t k = 0; k < n; k += 4) {
        const uint32_t v = rng.next();
        std::memcpy(p + k, &v, n - k < 4 ? n - k : 4);
    }
}

// Random pixel bytes, four per draw of the generator and a row at a time,
// so that filling the pictures does not dominate an execution.
inline void fillPixels(testpic::Picture &pic, testpic::Rng &rng)
{
    const size_t rowBytes = static_cast<size_t>(pic.width()) * 3;
    for (int32_t r = 0; r < pic.height(); ++r) {
        unsigned char *p = pic.row(r);
        for (size_t k = 0; k < rowBytes; k += 4) {
            const uint32_t v = rng.next();
            std::memcpy(p + k, &v, rowBytes - k < 4 ? rowBytes - k : 4);
        }
    }
}

// Gives every byte of a source picture that is not a pixel (its guards and
// row padding) a value of its own, unlike the destination's guard value, so
// that a copy that spills from a clip's padding into the destination's
// padding or guards changes them. Sources are then checked against a copy
// taken before the call, not with guardsIntact().
inline void markSourceGuards(testpic::Picture &pic, unsigned char value)
{
    unsigned char *base = pic.data() - testpic::GUARD_BYTES;
    const size_t total = pic.bytes().size();
    const size_t rowBytes = static_cast<size_t>(pic.width()) * 3;
    const size_t stride = static_cast<size_t>(pic.stride());
    for (size_t k = 0; k < total; ++k) {
        const bool inPicture = k >= testpic::GUARD_BYTES && k < total - testpic::GUARD_BYTES;
        if (!inPicture || (k - testpic::GUARD_BYTES) % stride >= rowBytes)
            base[k] = value;
    }
}

// True when columns [c0, c1) of rows [r0, r1) hold the same pixels in both.
inline bool samePixels(const testpic::Picture &a, const testpic::Picture &b, int32_t c0, int32_t c1, int32_t r0,
                       int32_t r1)
{
    for (int32_t r = r0; r < r1; ++r)
        if (c1 > c0 && std::memcmp(a.at(r, c0), b.at(r, c0), static_cast<size_t>(c1 - c0) * 3) != 0)
            return false;
    return true;
}

inline uint32_t floatBits(float f)
{
    uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return u;
}

// Sets one of the four rounding modes for the lifetime of the object.
class RoundingMode {
public:
    explicit RoundingMode(uint8_t choice) : saved_(std::fegetround())
    {
        static const int modes[] = {FE_TONEAREST, FE_DOWNWARD, FE_UPWARD, FE_TOWARDZERO};
        std::fesetround(modes[choice % 4]);
    }
    ~RoundingMode() { std::fesetround(saved_); }
    RoundingMode(const RoundingMode &) = delete;
    RoundingMode &operator=(const RoundingMode &) = delete;

private:
    int saved_;
};

} // namespace fuzzsupport

#endif
