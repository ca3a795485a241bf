// hevc_units.cpp - the CRA-to-BLA rewrite of a copied HEVC packet.
#include "media/hevc_units.h"

namespace cli {

namespace {

// Calls `unit(offset, length)` for each NAL unit of a chain with 4-byte
// lengths; false when the lengths do not add up to the chain's end, or a
// unit is too short for its 2-byte header.
template <typename F> bool eachUnit(const uint8_t *data, size_t size, F unit)
{
    size_t at = 0;
    while (at < size) {
        if (size - at < 4)
            return false;
        const size_t length = static_cast<size_t>(data[at]) << 24 | static_cast<size_t>(data[at + 1]) << 16 |
                              static_cast<size_t>(data[at + 2]) << 8 | data[at + 3];
        at += 4;
        if (length < 2 || length > size - at)
            return false;
        unit(at, length);
        at += length;
    }
    return true;
}

int unitType(uint8_t first) { return (first >> 1) & 0x3F; }

} // namespace

bool craSplicePoint(const uint8_t *data, size_t size)
{
    if (!data)
        return false;
    int slices = 0;
    bool every = true;
    const bool whole = eachUnit(data, size, [&](size_t at, size_t length) {
        const int type = unitType(data[at]);
        if (data[at] & 0x80)
            every = false; // the forbidden bit: not HEVC
        if (type > 31)
            return; // parameter sets, SEI and the like
        // The slice header's first byte: first_slice_segment_in_pic_flag,
        // then (an IRAP picture) no_output_of_prior_pics_flag.
        if (type != HEVC_CRA || length < 3 || (data[at + 2] & 0x40))
            every = false;
        ++slices;
    });
    return whole && every && slices > 0;
}

int craToBla(uint8_t *data, size_t size, int type)
{
    if (!craSplicePoint(data, size) || type < HEVC_BLA_W_LP || type > HEVC_BLA_N_LP)
        return 0;
    int rewritten = 0;
    eachUnit(data, size, [&](size_t at, size_t) {
        if (unitType(data[at]) == HEVC_CRA) {
            // forbidden_zero_bit, nal_unit_type (6 bits), the top bit of
            // nuh_layer_id: only the type changes.
            data[at] = static_cast<uint8_t>((data[at] & 0x81) | type << 1);
            ++rewritten;
        }
    });
    return rewritten;
}

} // namespace cli
