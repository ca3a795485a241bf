// fuzz_packet_listing.cpp - the restart-point scan's reader of ffprobe's
// compact packet listing on any bytes, cut into lines as the child's output
// is. Whatever the bytes, it keeps within its bounds (packets, line
// length), every time it keeps is finite, a refusal names the file, and the
// same bytes delivered in reads of other sizes give the same scan.
// Layout: listing_support.h's header (packet bound, unused, line length,
// seed of the cuts), then the listing.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "base/errors.h"
#include "fuzz_support.h"
#include "listing_support.h"
#include "media/ffmpeg_child.h"
#include "media/packet_listing.h"

namespace {

const std::string PATH = "clip.mkv";

struct Outcome {
    cli::RestartScan scan;
    std::string refusal; // empty when the listing was taken
};

Outcome read(const fuzzlisting::Layout &in, const std::vector<size_t> &cuts, size_t maxPackets, size_t maxLine)
{
    Outcome o;
    o.refusal = fuzzlisting::feedLines(in, cuts, maxLine, PATH, [&o, maxPackets](const std::string &line) {
        cli::readPacketLine(line, o.scan, PATH, maxPackets);
    });
    return o;
}

bool sameScan(const cli::RestartScan &a, const cli::RestartScan &b)
{
    if (a.codec != b.codec || a.format != b.format || !fuzzlisting::sameBits(a.start, b.start) ||
        a.packets.size() != b.packets.size())
        return false;
    for (size_t k = 0; k < a.packets.size(); ++k) {
        const cli::VideoPacket &p = a.packets[k], &q = b.packets[k];
        if (!fuzzlisting::sameBits(p.pts, q.pts) || !fuzzlisting::sameBits(p.dts, q.dts) || p.hasPts != q.hasPts || p.hasDts != q.hasDts ||
            p.pos != q.pos || p.size != q.size || p.key != q.key)
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const fuzzlisting::Layout in = fuzzlisting::layout(data, size);
    const size_t maxPackets = fuzzlisting::smallBound(in.bound0, cli::MAX_VIDEO_PACKETS);
    const size_t maxLine = in.line == 0 ? size_t(1) << 20 : in.line;

    // The cuts' room, kept from one input to the next.
    static std::vector<size_t> ends;
    fuzzlisting::cuts(ends, in, 0, maxLine);
    const Outcome whole = read(in, ends, maxPackets, maxLine);
    const cli::RestartScan &s = whole.scan;
    FUZZ_CHECK(s.packets.size() <= maxPackets, "%zu packets kept, bound %zu", s.packets.size(), maxPackets);
    FUZZ_CHECK(std::isfinite(s.start), "start %g", s.start);
    for (const cli::VideoPacket &p : s.packets) {
        FUZZ_CHECK(std::isfinite(p.pts) && std::isfinite(p.dts), "packet time not finite: %g %g", p.pts, p.dts);
        FUZZ_CHECK(std::isfinite(p.time()), "packet time %g", p.time());
    }
    // Nothing is verified or counted while the listing is read.
    FUZZ_CHECK(s.points.empty() && s.flaggedKeys == 0 && s.unreadable == 0 && s.continuous && !s.reordered,
               "the reader changed what the scan decides");
    for (const int way : fuzzlisting::ways(in.size)) {
        fuzzlisting::cuts(ends, in, way, maxLine);
        const Outcome cut = read(in, ends, maxPackets, maxLine);
        FUZZ_CHECK(cut.refusal == whole.refusal, "refusal depends on the reads (way %d): '%s' against '%s'", way,
                   cut.refusal.c_str(), whole.refusal.c_str());
        FUZZ_CHECK(sameScan(cut.scan, whole.scan), "scan depends on the reads (way %d)", way);
    }
    return 0;
}
