// seek_times.h - where the children that make a sequence start reading
// each clip: a time that lands only on a verified restart point
// (media/restart_points.h), or 0 for a decode from the start. Chosen while
// the plan is made, so the run starts no probe; the container's key-frame
// table is not trusted (old encoders list frames there that later frames
// refer past).
#ifndef FOURPEEL_CLI_PLAN_SEEK_TIMES_H
#define FOURPEEL_CLI_PLAN_SEEK_TIMES_H

#include "plan/timeline.h"

namespace cli {

// Sets every item's `seek` (a clip whose piece starts late in its file, as
// a splice's span does) and `endSeek` (a clip whose end the peel decodes).
// Each clip whose seek is far enough in to be worth one has its restart
// points scanned once (an ffprobe run), `t.jobs` clips at a time (at most
// 8); an error is that of the first bad clip in the timeline's order.
void planSeekTimes(Timeline &t);

} // namespace cli

#endif
