// fuzz_flat_listing.cpp - the probe's reader of ffprobe's flat listing on
// any bytes, cut into lines as the child's output is. Whatever the bytes,
// it keeps within its bounds (packets, fields, line length), every packet
// it keeps has times that are finite or unknown and a stream index that is
// one or unknown, a refusal names the file, and the same bytes delivered
// in reads of other sizes give the same fields, packets and refusal.
// Layout: listing_support.h's header (packet bound, field bound, line
// length, seed of the cuts), then the listing.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "base/errors.h"
#include "fuzz_support.h"
#include "listing_support.h"
#include "media/ffmpeg_child.h"
#include "media/flat_listing.h"

namespace {

const std::string PATH = "clip.mp4";

struct Outcome {
    std::map<std::string, std::string> fields;
    std::vector<cli::ProbePacket> packets;
    std::string refusal; // empty when the listing was taken
};

Outcome read(const fuzzlisting::Layout &in, const std::vector<size_t> &cuts, cli::FlatLimits limits, size_t maxLine)
{
    Outcome o;
    cli::FlatReader reader(PATH, o.fields, o.packets, limits);
    o.refusal =
        fuzzlisting::feedLines(in, cuts, maxLine, PATH, [&reader](const std::string &line) { reader.line(line); });
    return o;
}

bool samePackets(const std::vector<cli::ProbePacket> &a, const std::vector<cli::ProbePacket> &b)
{
    if (a.size() != b.size())
        return false;
    for (size_t k = 0; k < a.size(); ++k)
        if (!fuzzlisting::sameBits(a[k].pts, b[k].pts) || !fuzzlisting::sameBits(a[k].dts, b[k].dts) ||
            !fuzzlisting::sameBits(a[k].duration, b[k].duration) || a[k].stream != b[k].stream || a[k].discard != b[k].discard)
            return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const fuzzlisting::Layout in = fuzzlisting::layout(data, size);
    const cli::FlatLimits own;
    cli::FlatLimits limits;
    limits.packets = fuzzlisting::smallBound(in.bound0, own.packets);
    limits.fields = fuzzlisting::smallBound(in.bound1, own.fields);
    const size_t maxLine = in.line == 0 ? size_t(1) << 20 : in.line;

    // The cuts' room, kept from one input to the next.
    static std::vector<size_t> ends;
    fuzzlisting::cuts(ends, in, 0, maxLine);
    const Outcome whole = read(in, ends, limits, maxLine);
    FUZZ_CHECK(whole.packets.size() <= limits.packets, "%zu packets kept, bound %zu", whole.packets.size(),
               limits.packets);
    FUZZ_CHECK(whole.fields.size() <= limits.fields, "%zu fields kept, bound %zu", whole.fields.size(),
               limits.fields);
    for (const cli::ProbePacket &p : whole.packets) {
        FUZZ_CHECK(!std::isinf(p.pts) && !std::isinf(p.dts), "packet time infinite: %g %g", p.pts, p.dts);
        FUZZ_CHECK(std::isfinite(p.duration), "packet duration %g", p.duration);
        FUZZ_CHECK(p.stream >= -1 && p.stream < 1000000, "packet stream %d", static_cast<int>(p.stream));
    }
    for (const int way : fuzzlisting::ways(in.size)) {
        fuzzlisting::cuts(ends, in, way, maxLine);
        const Outcome cut = read(in, ends, limits, maxLine);
        FUZZ_CHECK(cut.refusal == whole.refusal, "refusal depends on the reads (way %d): '%s' against '%s'", way,
                   cut.refusal.c_str(), whole.refusal.c_str());
        FUZZ_CHECK(cut.fields == whole.fields, "fields depend on the reads (way %d)", way);
        FUZZ_CHECK(samePackets(cut.packets, whole.packets), "packets depend on the reads (way %d): %zu against %zu",
                   way, cut.packets.size(), whole.packets.size());
    }
    return 0;
}
