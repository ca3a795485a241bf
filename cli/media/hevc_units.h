// hevc_units.h - the HEVC packet edits a splice makes where it copies a
// clip from a CRA picture rather than an IDR.
//
// A CRA's leading pictures come after it in decode order and are shown
// before it; those that refer to pictures before it (RASL) cannot be
// decoded once the frames before the cut are another encoder's. HEVC's own
// answer is the BLA picture: the same slice header syntax as a CRA, only
// its NAL unit type differs, and a decoder meeting one discards its RASL
// pictures, starts its picture order anew and outputs every picture it
// still holds first. So the copied CRA's NAL headers are rewritten (two
// bytes per slice) and its leading pictures left out; the span before it
// covers their times.
//
// Packets are NAL units with 4-byte lengths (the only form a splice
// copies: parameter_sets.h); every read stays inside the packet.
#ifndef FOURPEEL_CLI_MEDIA_HEVC_UNITS_H
#define FOURPEEL_CLI_MEDIA_HEVC_UNITS_H

#include <cstddef>
#include <cstdint>

namespace cli {

constexpr int HEVC_BLA_W_LP = 16, HEVC_BLA_N_LP = 18, HEVC_CRA = 21;

// Whether a packet is a CRA picture a copy may start at as a BLA: its
// lengths add up to its end, it has a picture NAL unit and every one is a
// CRA slice whose header lets the pictures before it be output
// (no_output_of_prior_pics_flag 0: with 1, a decoder would drop the span's
// last frames still waiting to be shown).
bool craSplicePoint(const uint8_t *data, size_t size);

// Rewrites the NAL unit type of every CRA slice of such a packet into
// `type` (a BLA's), nothing else; returns how many it rewrote.
int craToBla(uint8_t *data, size_t size, int type);

} // namespace cli

#endif
