// slideshow_plan.h - what `fourpeel slideshow` will make, decided before any
// work: the request is the command line's values, the plan the timeline the
// run makes (and --dry-run prints).
#ifndef FOURPEEL_CLI_PLAN_SLIDESHOW_PLAN_H
#define FOURPEEL_CLI_PLAN_SLIDESHOW_PLAN_H

#include <cstdint>
#include <string>
#include <vector>

#include "base/option_values.h"
#include "media/encoder_settings.h"
#include "media/probe.h"
#include "plan/look.h"
#include "plan/timeline.h"

namespace cli {

struct SlideshowRequest : SequenceRequest {
    std::vector<std::string> items; // pictures and clips, in order
    double hold = 3;     // seconds a picture is shown alone
    double duration = 1; // seconds of each transition
    Rational rate{25, 1};
    bool rateGiven = false; // --fps
    StartCorner start;   // look.start is not used: a gap's corner is this one's
    bool musicGiven = false; // --audio
    std::string music;       // its file
};

struct SlideshowPlan {
    Timeline timeline;
    // What --dry-run prints.
    std::string describe() const { return timeline.describe(); }
};

// The show's size when --size is not given: the shape most items have (as
// they are shown), at the size of the largest of them, at most 1920 pixels
// on its long side, both sides even.
Size showSize(const std::vector<TimelineItem> &items);

// Probes every item (a bad one fails at once, before any work) and lays
// the show out; the errors name what they are about.
SlideshowPlan planSlideshow(const SlideshowRequest &request);

} // namespace cli

#endif
