// sequence_runner.h - a timeline (timeline.h) made into one video, piece by
// piece, so that memory stays flat however many items it holds.
//
// Piece i is what the two-clip join does for one pair: the stretch of item
// i shown alone, then the peel into item i + 1. One encoding ffmpeg per
// piece reads item i itself (a clip from its file, trimmed on its own
// timeline; a picture once, repeated by the loop filter), so untouched
// frames never leave ffmpeg nor become RGB; only the peel's frames are
// drawn here and piped in. The ends of the two items come from decoding
// children (a picture is decoded once). Each piece opens only its own items
// and is closed before the next begins.
//
//   item i ──────────────────────────────────────► [alone] ┐
//   end of item i ─► rgb24 ─┐                              ├ concat ─► piece i (encoded, sound as PCM)
//                           ├─► fourpeelRender ─► [peel]   ┘
//   start of item i+1 ─► rgb24, fitted ┘
//
// The pieces are then joined by stream copy in one last ffmpeg, with the
// sound encoded once (the pieces' PCM, or the music), so the output has one
// sound track without a seam at every piece. For AAC in MP4 or MOV that
// encoding runs beside the pieces' video, from sound made by sound-only
// children, and the last ffmpeg copies it.
#ifndef FOURPEEL_CLI_RUN_SEQUENCE_RUNNER_H
#define FOURPEEL_CLI_RUN_SEQUENCE_RUNNER_H

#include <cstdint>
#include <string>
#include <vector>

#include "base/progress.h"
#include "plan/timeline.h"

namespace cli {

class ProgressBar;

// Makes the timeline into tempPath; `target` names the output in messages.
void runSequence(const Timeline &t, const std::string &target, const std::string &tempPath, ProgressBar *bar);

// The timeline's warnings on standard error, and its notes unless quiet.
void tellNotes(const Timeline &t, bool quiet);

// Fails, naming the file, when an input is no longer as it was probed
// (saved over, touched, replaced by another of its name): that explains a
// failed run best, and refuses an output made from what was there before.
void checkInputs(const Timeline &t);

// What join and slideshow do with their planned timeline: print its
// warnings (and its notes unless quiet), make the output under a temporary
// name beside it, with a progress bar named after the command, and put it
// in place.
void makeTimeline(const Timeline &t, const std::string &out, const char *command, bool quiet);

} // namespace cli

#endif
