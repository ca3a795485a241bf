// literal_peel.h - the quarter renderer written pixel by pixel, exactly as the
// algorithm reads, kept as the oracle that the fast renderer in peel/ must
// match byte for byte. It can also report which rule decided each pixel.
#ifndef FOURPEEL_LITERAL_PEEL_H
#define FOURPEEL_LITERAL_PEEL_H

#include <stdint.h>

namespace oracle {

// What decided a local pixel; the order follows the curl pass's rules.
enum class Rule : int8_t {
    NotVisited = 0, // outside the peel frame (or outside the frame's rows)
    Uncovered,      // uncovering pass: reveal copied
    BeyondRoll,     // curl rule 1 failed on the covered side: not written
    Upper,          // rule 3: darkened upper point
    BeyondAxis,     // rule 4: not written
    Lower,          // rule 5: lower point (or own position when its source is out)
    ThinBand,       // rule 6: cover at own position
    EdgeReveal,     // rule 6: reveal at own position
    LowerOutside,   // rule 6: not written
    OnFoldTwice,    // taken by both passes (fold-line pixel)
};

// rules, if not null, receives height * width entries, local row-major.
int32_t literalPeelQuarter(const unsigned char *cover, const unsigned char *reveal,
                           unsigned char *dest, int32_t width, int32_t height, int32_t x0,
                           int32_t y0, float phasePercent, float curlDegrees, int32_t corner,
                           int32_t stride, Rule *rules = nullptr);

// What the driver's literal form leaves where PeelQuarterWhole draws: the
// quarter copied from the cover, then literalPeelQuarter.
int32_t literalPeelQuarterWhole(const unsigned char *cover, const unsigned char *reveal,
                                unsigned char *dest, int32_t width, int32_t height, int32_t x0,
                                int32_t y0, float phasePercent, float curlDegrees, int32_t corner,
                                int32_t stride);

} // namespace oracle

#endif
