// splice_run.h - a join that re-encodes only the frames around each peel and
// copies every other packet of the clips as it is.
//
// For each overlap the clip before it is copied up to a cut at or before
// the overlap's start (a decode position whose packets are exactly the
// frames shown before it), and the clip after it is copied from its first
// clean restart point after the overlap (an IDR at which decode and display
// order agree). Between the two cuts, the frames are made as the full join
// makes them (sequence_runner.h) and encoded with the settings the clips'
// encoder wrote into the stream, so the three parts form one stream. The
// sound is copied too, except for a window around each splice, which is
// re-encoded with the cross-fade in it.
//
//   A packets [0, cut) ── copy ──┐
//   A [cut, end), peel, B [0, idr) ── encode (A's settings) ──┼── one output
//   B packets [idr, end) ── copy ──┘
//
// Every check is made while the plan is built: when the clips cannot be
// spliced (another codec, size, pixel format, rate, colours, a variable
// rate, an edit list that drops packets, no restart point in reach,
// settings that cannot be repeated, sound that cannot be copied), the plan
// says why in one line and the join takes the full path.
#ifndef FOURPEEL_CLI_RUN_SPLICE_RUN_H
#define FOURPEEL_CLI_RUN_SPLICE_RUN_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/progress.h"
#include "plan/timeline.h"

namespace cli {

class ProgressBar;
struct ClipPackets; // what a clip's packets say, read once (splice_run.cpp)

// One stretch of the output: clip `item`'s packets [from, to) copied, or
// (item < 0) frames [from, to) of the output re-encoded.
struct SpliceSegment {
    int item = -1;
    int64_t from = 0, to = 0;
};

struct SplicePlan {
    bool smart = false;
    Timeline timeline; // when smart: the timeline with each clip as long as its packets
    std::string why; // when not smart: the reason, one line
    std::vector<SpliceSegment> segments;
    std::vector<std::shared_ptr<const ClipPackets>> clips;
    std::vector<std::string> encoderArgs; // for the re-encoded spans
    bool sound = false;                   // the clips' sound is copied around the splices
    std::string codec;                    // h264 or h265
    int64_t copied = 0;                   // frames copied

    // What --dry-run prints after the timeline.
    std::string describe() const;
};

// The plan for a timeline `join` made. `asked`: the option that asks for
// a re-encode (--reencode, --crf, ...), or empty.
SplicePlan planSplice(const Timeline &t, const std::string &asked);

// Writes the spliced output to tempPath; `target` names it in messages.
void runSplice(const SplicePlan &plan, const std::string &target, const std::string &tempPath, ProgressBar *bar);

// What join does with a smart plan: its warnings and notes, the output made
// under a temporary name beside `out` with a progress bar, then put in place.
void makeSplice(const SplicePlan &plan, const std::string &out, bool quiet);

} // namespace cli

#endif
