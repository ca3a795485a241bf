// splice_run.h - the smart join made as its plan (plan/splice_plan.h) says:
// the clips' packets copied, the spans between the cuts re-encoded by the
// sequence runner with the clips' own encoder settings, the sound windows
// made by ffmpeg children, and everything written into one file.
#ifndef FOURPEEL_CLI_RUN_SPLICE_RUN_H
#define FOURPEEL_CLI_RUN_SPLICE_RUN_H

#include <string>

#include "base/progress.h"
#include "plan/splice_plan.h"

namespace cli {

// Writes the spliced output to tempPath; `target` names it in messages.
void runSplice(const SplicePlan &plan, const std::string &target, const std::string &tempPath, ProgressBar *bar);

// What join does with a smart plan: its warnings and notes, the output made
// under a temporary name beside `out` with a progress bar, then put in place.
void makeSplice(const SplicePlan &plan, const std::string &out, bool quiet);

// What join and slideshow do with their plans: the splice where it is
// smart, otherwise every frame of `full` made by the sequence runner, with
// `reencodeNote` (why the splice was not taken, "" for none) said first and
// kept among the full timeline's notes.
void makeSpliceOrFull(const SplicePlan &splice, const Timeline &full, const std::string &reencodeNote,
                      const std::string &out, const char *command, bool quiet);

} // namespace cli

#endif
