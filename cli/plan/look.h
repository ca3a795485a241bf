// look.h - how a transition between two inputs looks, as render, join and
// slideshow are asked for it: size, fit, easing, starting corner and the
// colour under transparent pixels.
#ifndef FOURPEEL_CLI_PLAN_LOOK_H
#define FOURPEEL_CLI_PLAN_LOOK_H

#include <cstdint>

#include "base/option_values.h"
#include "media/probe.h"

namespace cli {

struct Look {
    Size size;                // 0 x 0: the first input's own
    bool sizeGiven = false;
    Fit fit = Fit::Pad;       // for an input of another shape than the output
    Ease ease = Ease::Linear;
    uint32_t start = 0;       // FOURPEEL_START_*
    uint32_t background = 0;  // 0xRRGGBB under transparent pixels
};

} // namespace cli

#endif
