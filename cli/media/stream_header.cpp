// stream_header.cpp - HDR10's static metadata, read from a stream's SEI
// messages and written out as the encoder's parameters.
#include "media/stream_header.h"

#include <vector>

namespace cli {

namespace {

// A NAL unit's payload without its emulation-prevention bytes.
std::vector<uint8_t> unescaped(const uint8_t *data, size_t size)
{
    std::vector<uint8_t> out;
    out.reserve(size);
    int zeros = 0;
    for (size_t i = 0; i < size; ++i) {
        if (zeros >= 2 && data[i] == 3) {
            zeros = 0;
            continue;
        }
        zeros = data[i] == 0 ? zeros + 1 : 0;
        out.push_back(data[i]);
    }
    return out;
}

uint32_t bigEndian(const std::vector<uint8_t> &b, size_t at, int bytes)
{
    uint32_t v = 0;
    for (int k = 0; k < bytes; ++k)
        v = (v << 8) | b[at + static_cast<size_t>(k)];
    return v;
}

// The SEI messages of one SEI NAL unit's payload (after its header).
void readSei(const std::vector<uint8_t> &b, size_t at, HdrMetadata &m)
{
    while (at < b.size()) {
        // The payload's type and size, each a run of 0xFF bytes and a last one.
        uint32_t type = 0, length = 0;
        while (at < b.size() && b[at] == 0xFF && type < 0x10000) {
            type += 255;
            ++at;
        }
        if (at >= b.size())
            return;
        type += b[at++];
        while (at < b.size() && b[at] == 0xFF && length < 0x10000) {
            length += 255;
            ++at;
        }
        if (at >= b.size())
            return;
        length += b[at++];
        if (length > b.size() - at)
            return;
        if (type == 137 && length >= 24) { // mastering display colour volume
            for (int c = 0; c < 3; ++c)
                for (int k = 0; k < 2; ++k)
                    m.primaries[c][k] = static_cast<uint16_t>(bigEndian(b, at + static_cast<size_t>(4 * c + 2 * k), 2));
            m.white[0] = static_cast<uint16_t>(bigEndian(b, at + 12, 2));
            m.white[1] = static_cast<uint16_t>(bigEndian(b, at + 14, 2));
            m.maxLuminance = bigEndian(b, at + 16, 4);
            m.minLuminance = bigEndian(b, at + 20, 4);
            m.mastering = true;
        } else if (type == 144 && length >= 4) { // content light level
            m.maxCll = static_cast<uint16_t>(bigEndian(b, at, 2));
            m.maxFall = static_cast<uint16_t>(bigEndian(b, at + 2, 2));
            m.lightLevel = true;
        }
        at += length;
        // The rest is the trailing bits (0x80) once no message is left.
        if (at + 1 >= b.size())
            return;
    }
}

} // namespace

HdrMetadata hdrMetadata(bool h264, const uint8_t *data, size_t size)
{
    HdrMetadata m;
    if (!data)
        return m;
    size_t at = 0;
    while (size - at >= 4) {
        const size_t n = (static_cast<size_t>(data[at]) << 24) | (static_cast<size_t>(data[at + 1]) << 16) |
                         (static_cast<size_t>(data[at + 2]) << 8) | data[at + 3];
        at += 4;
        if (n > size - at || n < 2)
            break;
        const uint8_t *nal = data + at;
        at += n;
        // H.264: type 6 after a 1-byte header; HEVC: a prefix SEI (39)
        // after a 2-byte one.
        const bool sei = h264 ? (nal[0] & 0x1F) == 6 : ((nal[0] >> 1) & 0x3F) == 39;
        if (sei)
            readSei(unescaped(nal, n), h264 ? 1 : 2, m);
    }
    return m;
}

std::string hdrParams(bool h264, const HdrMetadata &m)
{
    std::string p;
    if (m.mastering) {
        const char *names[3] = {"G", "B", "R"};
        p += h264 ? "mastering-display=" : "master-display=";
        for (int c = 0; c < 3; ++c)
            p += std::string(names[c]) + "(" + std::to_string(m.primaries[c][0]) + "," +
                 std::to_string(m.primaries[c][1]) + ")";
        p += "WP(" + std::to_string(m.white[0]) + "," + std::to_string(m.white[1]) + ")L(" +
             std::to_string(m.maxLuminance) + "," + std::to_string(m.minLuminance) + ")";
    }
    if (m.lightLevel) {
        if (!p.empty())
            p += ":";
        p += (h264 ? "cll=" : "max-cll=") + std::to_string(m.maxCll) + "," + std::to_string(m.maxFall);
    }
    return p;
}
} // namespace cli
