// parameter_sets.h - the parameter sets of an H.264 or HEVC stream, read
// from its bytes: those of its MP4/Matroska header (avcC, hvcC) and those in
// force at each point of its packets. The splice repeats them in the frames
// it re-encodes. The bytes come from any file: every read stays inside them.
#ifndef FOURPEEL_CLI_MEDIA_PARAMETER_SETS_H
#define FOURPEEL_CLI_MEDIA_PARAMETER_SETS_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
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

// What of an HEVC SPS lets a decoder drop the pictures it still holds
// when a new sequence starts with it (a BLA after another encoder's span):
// the picture size, chroma format, bit depths and how many pictures are
// stored, as text ("320x240, chroma format 1, 8/8 bits, 5 pictures
// stored"). Where these differ from the sequence's before, a decoder may
// drop them; where they agree, it outputs them. Empty when `nal` is no SPS
// or cannot be read.
std::string hevcPictureStore(const uint8_t *nal, size_t size);
// The same of the first SPS among sets with 4-byte lengths.
std::string hevcPictureStoreOf(const std::vector<uint8_t> &sets);

} // namespace cli

#endif
