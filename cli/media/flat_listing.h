// flat_listing.h - the reader of ffprobe's "flat" listing of a clip (its
// format, its streams and every packet), which the probe reads a line at a
// time as ffprobe writes it. What ffprobe writes comes from the file, so
// the reader keeps to bounds of its own: a packet's fields in a small
// record, at most so many packets and so many other fields.
#ifndef FOURPEEL_CLI_MEDIA_FLAT_LISTING_H
#define FOURPEEL_CLI_MEDIA_FLAT_LISTING_H

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace cli {

// One packet as ffprobe lists it, kept small: a long clip has hundreds of
// thousands of them. Times are seconds, NAN when not known; never infinite.
struct ProbePacket {
    double pts = NAN, dts = NAN, duration = 0;
    int32_t stream = -1; // -1 when not told
    bool discard = false;
};

// What the probe keeps of a clip: the packets any real clip has (3 hours
// of 60 fps video and its AAC sound are 1.2 million) and the fields of its
// format and streams. Beyond either bound the file is refused while
// ffprobe still reads it.
struct FlatLimits {
    size_t packets = size_t(1) << 21;
    size_t fields = 100000;
};

// key=value, strings quoted with C escapes. Packets
// ("packets.packet.N.field") go to a compact list of their own, a new
// record whenever N changes; everything else to `fields`. A line beyond a
// bound throws the error that refuses `path`.
class FlatReader {
public:
    FlatReader(const std::string &path, std::map<std::string, std::string> &fields, std::vector<ProbePacket> &packets,
               FlatLimits limits = {})
        : path_(path), fields_(fields), packets_(packets), limits_(limits)
    {
    }
    void line(const std::string &line);

private:
    const std::string &path_;
    std::map<std::string, std::string> &fields_;
    std::vector<ProbePacket> &packets_;
    FlatLimits limits_;
    long long current_ = -1;
};

} // namespace cli

#endif
