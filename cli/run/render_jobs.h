// render_jobs.h - the renderer as a host drives it, and the frame loop that
// keeps every core busy.
//
// Pictures are handed to kuDLLApplyEffect as a Windows host lays them out:
// blue-green-red, rows padded to 4 bytes and stored bottom-up (memory row 0
// is the picture's bottom row), so that quarter 1 peels at the top left of
// the screen as it does in the host. topDown hands rows over in file order.
#ifndef FOURPEEL_CLI_RUN_RENDER_JOBS_H
#define FOURPEEL_CLI_RUN_RENDER_JOBS_H

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/picture.h"
#include "base/progress.h"

namespace cli {

struct HostPicture {
    int32_t width = 0, height = 0, stride = 0;
    std::vector<unsigned char> bytes; // stride * height
};

void toHost(const Picture &picture, bool topDown, HostPicture &host);
void fromHost(const HostPicture &host, bool topDown, Picture &picture);

// The fields of the frame request a caller chooses; the region is in pixels
// and memory-order rows, as the record counts them.
struct FrameRequest {
    float progress = 0;
    uint32_t flags = 0;
    int32_t regionX = 0, regionY = 0, regionWidth = 0, regionHeight = 0;
};

// One kuDLLApplyEffect call over three pictures of one size.
void applyEffect(const HostPicture &first, const HostPicture &second, HostPicture &dest, const FrameRequest &request);
// The same bytes, the region's rows split over up to `threads` threads
// (fewer for a small region) through the row-slice entry; threads 0 lets
// the region's size choose (one thread per million pixels, at most 8).
void applyEffect(const HostPicture &first, const HostPicture &second, HostPicture &dest, const FrameRequest &request,
                 int threads);

// One whole frame through the view entry, straight from pictures in file
// order: the frame kuDLLApplyEffect draws for them handed over as a
// Windows host does (or in file order with topDown). flags holds the
// direction and the starting corner (fourpeel_view.h).
void renderPicture(const Picture &first, const Picture &second, Picture &dest, float progress, uint32_t flags,
                   bool topDown);

// The inputs of frame k: a picture of each clip (a still returns the same
// pointer every time, so it is laid out for the renderer only once).
struct FramePair {
    std::shared_ptr<const Picture> first, second;
};

// Where finished frames go. prepare() runs on a worker thread, in any order
// (a folder of PNGs encodes and writes there); deliver() runs in frame order.
struct FrameSink {
    virtual ~FrameSink() = default;
    virtual void prepare(int64_t, Picture &) {}
    virtual void deliver(int64_t k, const Picture &frame) = 0;
};

struct RenderPlan {
    int64_t frames = 0;
    std::function<float(int64_t)> progress; // progress of frame k
    uint32_t flags = 0;                     // direction and starting corner
    bool topDown = false;
    int jobs = 1;
    int64_t frameBytes = 0; // of one picture: bounds the frames in flight by memory, not only by count
};

// The memory the frames in flight of renderFrames may hold: an eighth of
// the machine's, between 64 and 512 MiB.
int64_t framesInFlightBudget();

// Renders plan.frames frames on plan.jobs threads. source(k) is called in
// order on the calling thread; every frame is rendered on its own into its
// own buffer, so order and bytes do not depend on the number of threads.
void renderFrames(const RenderPlan &plan, const std::function<FramePair(int64_t)> &source, FrameSink &sink,
                  ProgressBar *bar);

// Threads to use when -j is not given.
int defaultJobs();

} // namespace cli

#endif
