// join_plan.h - what `fourpeel join` will make, decided before any work:
// the request is the command line's values, the plan everything the run
// needs (the full join's timeline and, when the clips allow it, the splice
// that copies their packets). --dry-run prints the plan.
#ifndef FOURPEEL_CLI_PLAN_JOIN_PLAN_H
#define FOURPEEL_CLI_PLAN_JOIN_PLAN_H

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

struct JoinRequest : SequenceRequest {
    std::vector<std::string> clips;
    Rational rate;     // --fps; {0, 1}: A's (its standard rate)
    std::vector<double> lengths; // of each overlap, in seconds
    std::string reencodeAsked; // the first option that asks for every frame re-encoded, or ""
    bool reencode = false;     // --reencode itself: the full join needs no note then
};

struct JoinPlan {
    Timeline timeline;   // the full join: every frame made and encoded
    SplicePlan splice;   // when splice.smart: the join that copies packets instead
    bool video = true;   // not a GIF
    std::string reencodeNote; // the note the full join prints when a splice was possible in kind but not here
    // The timeline that is made: the splice's when smart.
    const Timeline &made() const { return splice.smart ? splice.timeline : timeline; }
    // What --dry-run prints.
    std::string describe() const;
};

// The output rate when none is asked for: A's, or for a rate that is not a
// standard one but within 5% of one (the average of a variable-rate clip),
// that standard rate. The standard rates and the other NTSC ones are taken
// as they are, and so is a rate far from every standard one (12.5, 15); a
// variable-rate clip's average (29.25 from a phone that dropped frames)
// goes to the nearest standard rate within 5%.
Rational standardRate(Rational rate);

// Probes every clip (a bad one fails at once, before any work) and decides
// the output; the usage and file errors name what they are about.
JoinPlan planJoin(const JoinRequest &request);

} // namespace cli

#endif
