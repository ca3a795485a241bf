// listing_support.h - what the targets of ffprobe's listings share: the
// input's layout (a few bytes of bounds and a seed for where reads end,
// then the listing itself) and the ways the same listing is fed to a line
// reader in reads of different sizes, as a child's pipe may deliver it.
#ifndef FOURPEEL_FUZZ_LISTING_SUPPORT_H
#define FOURPEEL_FUZZ_LISTING_SUPPORT_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "base/errors.h"
#include "fuzz_support.h"
#include "media/ffmpeg_child.h"

namespace fuzzlisting {

// The first HEADER bytes: two bound selectors (each 0 for the program's own
// bound, else a small one that the fuzzer's short inputs reach), a line
// length selector (0 for the program's own), and the seed of the cuts.
constexpr size_t HEADER = 4;

struct Layout {
    uint8_t bound0 = 0, bound1 = 0, line = 0, seed = 0;
    const char *text = nullptr;
    size_t size = 0;
};

inline Layout layout(const uint8_t *data, size_t size)
{
    Layout l;
    const uint8_t head[HEADER] = {size > 0 ? data[0] : uint8_t(0), size > 1 ? data[1] : uint8_t(0),
                                  size > 2 ? data[2] : uint8_t(0), size > 3 ? data[3] : uint8_t(0)};
    l.bound0 = head[0];
    l.bound1 = head[1];
    l.line = head[2];
    l.seed = head[3];
    l.text = reinterpret_cast<const char *>(data) + (size < HEADER ? size : HEADER);
    l.size = size < HEADER ? 0 : size - HEADER;
    return l;
}

// A small bound from a selector: 1 to 16, or `own` for 0.
inline size_t smallBound(uint8_t selector, size_t own) { return selector == 0 ? own : 1 + selector % 16; }

// The ways cuts() knows beyond all at once (0): a byte at a time (1),
// reads of 1 to 64 bytes drawn from the seed (2 and 3), and reads that
// end at the edges where the splitter decides (4): at and just after
// every newline, and where an unfinished line reaches the line bound and
// passes it. A byte at a time ends a read everywhere, edges included, but
// costs a read per byte (it made these targets the slowest of all): it is
// kept for short inputs, and the edges stand in for it beyond.
constexpr size_t BYTEWISE_UP_TO = 256;

inline std::array<int, 3> ways(size_t n)
{
    if (n <= BYTEWISE_UP_TO)
        return {1, 2, 3};
    return {2, 3, 4};
}

// The ends of the reads that deliver the listing's n bytes, the last one
// n, into `out` (kept from one call to the next, so that its room is).
inline void cuts(std::vector<size_t> &out, const Layout &in, int way, size_t maxLine)
{
    const size_t n = in.size;
    out.clear();
    if (way == 0) {
        out.push_back(n);
        return;
    }
    if (way == 4) {
        const auto cut = [&out, n](size_t at) {
            if (at > 0 && at < n && at > out.back())
                out.push_back(at);
        };
        out.push_back(0);
        for (size_t start = 0; start < n;) {
            const void *found = std::memchr(in.text + start, '\n', n - start);
            const size_t nl = found ? static_cast<size_t>(static_cast<const char *>(found) - in.text) : n;
            if (maxLine < nl - start) {
                cut(start + maxLine);
                cut(start + maxLine + 1);
            }
            cut(nl);
            cut(nl + 1);
            start = nl + 1;
        }
        if (out.back() != n)
            out.push_back(n);
        out.erase(out.begin()); // the 0 that anchored the order
        if (out.empty())
            out.push_back(n);
        return;
    }
    uint32_t state = 0x9E3779B9u ^ (static_cast<uint32_t>(in.seed) * 0x01000193u) ^ static_cast<uint32_t>(way);
    for (size_t at = 0; at < n;) {
        size_t step = 1;
        if (way > 1) {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            step = 1 + state % 64;
        }
        at = at + step < n ? at + step : n;
        out.push_back(at);
    }
    if (out.empty())
        out.push_back(0);
}

// The listing fed to onLine through the program's line splitter in reads
// ending at each of cuts; what refused it ("" when it was taken). A
// refusal from the reader must name the file it reads.
template <class OnLine>
std::string feedLines(const Layout &in, const std::vector<size_t> &cuts, size_t maxLine, const std::string &path,
                      const OnLine &onLine)
{
    // Made once: the splitter takes a std::function, and one made from the
    // lambda at every read would cost an allocation per read.
    const std::function<void(const std::string &)> handler(onLine);
    cli::LineSplitter lines(maxLine);
    try {
        size_t at = 0;
        for (const size_t end : cuts) {
            if (!lines.feed(in.text + at, end - at, handler))
                return "a line too long";
            at = end;
        }
        lines.finish(handler);
    } catch (const cli::Error &e) {
        const std::string refusal = e.what();
        FUZZ_CHECK(e.file == path && refusal.rfind(path + ": ", 0) == 0, "refusal not naming the file: %s",
                   refusal.c_str());
        return refusal;
    }
    return {};
}

// Two times alike to the bit: NaN and signed zeros compared as stored.
inline bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

} // namespace fuzzlisting

#endif
