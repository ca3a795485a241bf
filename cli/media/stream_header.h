// stream_header.h - HDR10's static metadata as an H.264 or HEVC stream
// carries it, read from its SEI messages, and the encoder's parameters that
// write it again in the frames the splice re-encodes. The bytes come from
// any file: every read stays inside them.
#ifndef FOURPEEL_CLI_MEDIA_STREAM_HEADER_H
#define FOURPEEL_CLI_MEDIA_STREAM_HEADER_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace cli {

// HDR10's static metadata as an H.264 or HEVC stream carries it in SEI
// messages: the mastering display (chromaticities in 0.00002, luminances
// in 0.0001 cd/m2, the order the message has: green, blue, red) and the
// content light levels (cd/m2).
struct HdrMetadata {
    bool mastering = false;
    uint16_t primaries[3][2] = {}, white[2] = {};
    uint32_t maxLuminance = 0, minLuminance = 0;
    bool lightLevel = false;
    uint16_t maxCll = 0, maxFall = 0;
};
// Read from a packet whose NAL units have 4-byte lengths (the form of
// every MP4 and Matroska packet); what is missing or malformed is left out.
HdrMetadata hdrMetadata(bool h264, const uint8_t *data, size_t size);
// The metadata as x264's mastering-display and cll or x265's
// master-display and max-cll parameters ("" when there is none).
std::string hdrParams(bool h264, const HdrMetadata &m);

} // namespace cli

#endif
