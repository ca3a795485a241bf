// stream_header.h - what an H.264 or HEVC stream says about itself, read
// from its bytes: the parameter sets of its MP4/Matroska header (avcC,
// hvcC), and the options x264 or x265 wrote into it as text, turned back
// into options that encoder takes. The splice repeats both in the frames it
// re-encodes. The bytes come from any file: every read stays inside them.
#ifndef FOURPEEL_CLI_MEDIA_STREAM_HEADER_H
#define FOURPEEL_CLI_MEDIA_STREAM_HEADER_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace cli {

// The parameter sets of an avcC (h264) or hvcC header as NAL units with
// 4-byte lengths, the form every packet uses; empty, with `problem` said,
// when the header is not in that form or its packets use other lengths.
std::vector<uint8_t> parameterSets(bool h264, const uint8_t *header, size_t size, std::string &problem);

// The parameter sets a stream decodes with at a point of its decode order:
// those of its header, each replaced by the set of the same kind and id met
// since in its packets (a stream may carry sets of its own before a key
// frame, and a spliced file carries each part's). Sets are NAL units with
// 4-byte lengths, as packets hold them; anything else in a packet is
// skipped, and a packet whose lengths do not add up changes nothing.
class ParameterSets {
public:
    explicit ParameterSets(bool h264) : h264_(h264) {}
    // Takes every parameter set of a chain of length-prefixed NAL units
    // (a header's sets, as parameterSets gives them, or a packet); true when
    // one of them is new or differs from the set of its kind and id before.
    bool take(const uint8_t *data, size_t size);
    // The sets in force, in the order a decoder needs them (for HEVC video,
    // sequence, then picture sets), with 4-byte lengths.
    std::vector<uint8_t> bytes() const;
    bool empty() const { return sets_.empty(); }

private:
    bool h264_;
    // (order of kind, id) -> the NAL unit
    std::map<std::pair<int, long>, std::vector<uint8_t>> sets_;
};

// Which parameter set a NAL unit is (0 for H.264 SPS or HEVC VPS, 1 for the
// next kind, 2 for HEVC PPS) and its id; false when it is no parameter set.
// An id that cannot be read is -1.
bool parameterSetId(bool h264, const uint8_t *nal, size_t size, int &kind, long &id);

// The encoder's own record of its options ("x264 - core ... options:
// cabac=1 ref=3 ..." or "x265 (build ...) ... options: ..."), found in a
// packet's or a header's bytes; empty when there is none.
std::string encoderRecord(const uint8_t *data, size_t size);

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

// The record's options by name ("ref" -> "3"; a bare flag -> "").
std::map<std::string, std::string> recordOptions(const std::string &record);

// The options as -x264-params / -x265-params take them, with open GOPs off
// (and for x265 the parameter sets in every part); false, with `why`, when
// they cannot be repeated (interlaced, intra refresh, an unknown rate
// control).
bool x264Params(const std::map<std::string, std::string> &options, std::string &params, std::string &why);
bool x265Params(const std::map<std::string, std::string> &options, std::string &params, std::string &why);

} // namespace cli

#endif
