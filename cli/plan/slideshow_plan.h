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
#include "plan/splice_plan.h"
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
    std::string reencodeAsked; // the first option that asks for every frame re-encoded, or ""
    bool reencode = false;     // --reencode itself: the full show needs no note then
};

// A show with clips in it is spliced as join splices (plan/splice_plan.h):
// its clips' packets copied outside their peels, the pictures, the peels
// and each clip's frames from its peel to its next IDR frame encoded with
// the clip's own settings. That needs the show's frame, rate, colours and
// pixel format to be the clips' (the pictures are fitted into it), and
// the clips' own sound (silence under the pictures), not --audio's music.
struct SlideshowPlan {
    Timeline timeline;   // the full show: every frame made and encoded
    SplicePlan splice;   // when splice.smart: the show that copies its clips' packets
    bool clips = false;  // a clip is among the items (else no splice is tried, nor told)
    std::string reencodeNote; // the note the full show prints when it has clips it could not copy
    // The timeline that is made: the splice's when smart.
    const Timeline &made() const { return splice.smart ? splice.timeline : timeline; }
    // What --dry-run prints.
    std::string describe() const;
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
