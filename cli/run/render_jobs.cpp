// render_jobs.cpp - host layout, the renderer call, and the frame loop.
#include "run/render_jobs.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <exception>
#include <mutex>
#include <thread>

#include <sys/ioctl.h>
#include <unistd.h>

#include "fourpeel.h"
#include "fourpeel_view.h"
#include "base/errors.h"
#include "base/memory_budget.h"
#include "base/picture.h"
#include "base/progress.h"

namespace cli {

// ---- host layout ---------------------------------------------------------

void toHost(const Picture &picture, bool topDown, HostPicture &host)
{
    host.width = picture.width;
    host.height = picture.height;
    host.stride = fourpeelStride(picture.width);
    // Row padding is zero, as a freshly allocated host bitmap would have it.
    host.bytes.assign(static_cast<size_t>(host.stride) * picture.height, 0);
    for (int32_t y = 0; y < picture.height; ++y) {
        const int32_t memoryRow = topDown ? y : picture.height - 1 - y;
        const unsigned char *src = picture.pixel(0, y);
        unsigned char *dst = host.bytes.data() + static_cast<size_t>(memoryRow) * host.stride;
        for (int32_t x = 0; x < picture.width; ++x, src += 3, dst += 3) {
            dst[0] = src[2];
            dst[1] = src[1];
            dst[2] = src[0];
        }
    }
}

void fromHost(const HostPicture &host, bool topDown, Picture &picture)
{
    if (picture.width != host.width || picture.height != host.height)
        picture = Picture(host.width, host.height);
    for (int32_t y = 0; y < host.height; ++y) {
        const int32_t memoryRow = topDown ? y : host.height - 1 - y;
        const unsigned char *src = host.bytes.data() + static_cast<size_t>(memoryRow) * host.stride;
        unsigned char *dst = picture.pixel(0, y);
        for (int32_t x = 0; x < host.width; ++x, src += 3, dst += 3) {
            dst[0] = src[2];
            dst[1] = src[1];
            dst[2] = src[0];
        }
    }
}

void applyEffect(const HostPicture &first, const HostPicture &second, HostPicture &dest, const FrameRequest &request)
{
    FourpeelPictureHeader header{};
    header.pictureWidth = dest.width;
    FourpeelFrame frame{};
    frame.destPixels = dest.bytes.data();
    frame.header = &header;
    frame.firstPixels = first.bytes.data();
    frame.secondPixels = second.bytes.data();
    frame.flags = request.flags;
    frame.progress = request.progress;
    frame.regionX = request.regionX;
    frame.regionY = request.regionY;
    frame.regionWidth = request.regionWidth;
    frame.regionHeight = request.regionHeight;
    kuDLLApplyEffect(1, &frame);
}

void applyEffect(const HostPicture &first, const HostPicture &second, HostPicture &dest, const FrameRequest &request,
                 int threads)
{
    const int64_t rows = request.regionHeight, pixels = rows * request.regionWidth;
    // A thread costs tens of microseconds to start, a frame about a
    // nanosecond a pixel: below some 64K pixels a slice would not repay it.
    // Threads started for one frame also find none of the pictures in their
    // caches: at 1920x1080 two to eight of them took 1.1-1.9 times the one
    // thread's time, at 3840x2160 eight took 0.4 times. Left to choose, a
    // frame gets one thread per million pixels, so the 1080p frame stays on one.
    int64_t perThread = 65536;
    if (threads <= 0) {
        threads = std::min(defaultJobs(), 8);
        perThread = 1 << 20;
    }
    const int64_t useful = std::min<int64_t>({threads, (rows + 7) / 8, std::max<int64_t>(1, pixels / perThread)});
    if (useful <= 1) {
        applyEffect(first, second, dest, request);
        return;
    }
    // The record's region as a view: memory row r of the region is the
    // renderer's row r when the view's top row is the region's last memory
    // row and its rows step down through memory. The view entry then draws
    // the record's very bytes, and its slices split them.
    const ptrdiff_t stride = dest.stride;
    const ptrdiff_t top = (static_cast<ptrdiff_t>(request.regionY) + request.regionHeight - 1) * stride +
                          static_cast<ptrdiff_t>(request.regionX) * 3;
    const uint32_t flags = request.flags & FOURPEEL_DIR_MASK;
    // Blocks of 8 rows dealt round robin: the rows of the quarter in motion
    // cost several times a copied row, and the roll's band lies in a few of
    // them, so one span of rows a thread would leave most threads waiting.
    constexpr int64_t BLOCK = 8;
    auto slice = [&](int64_t k) {
        int32_t drawn = 1;
        for (int64_t y = k * BLOCK; y < rows; y += useful * BLOCK)
            drawn &= fourpeelRenderRows(first.bytes.data() + top, second.bytes.data() + top, dest.bytes.data() + top,
                                        request.regionWidth, request.regionHeight, -stride, FOURPEEL_COLOR3,
                                        request.progress, flags, static_cast<int32_t>(y),
                                        static_cast<int32_t>(std::min(y + BLOCK, rows)));
        return drawn;
    };
    std::vector<std::thread> pool;
    std::vector<int32_t> drawn(static_cast<size_t>(useful), 0);
    for (int64_t k = 1; k < useful; ++k)
        pool.emplace_back([&, k] { drawn[static_cast<size_t>(k)] = slice(k); });
    drawn[0] = slice(0);
    for (std::thread &t : pool)
        t.join();
    if (std::find(drawn.begin(), drawn.end(), 0) != drawn.end())
        throw failure("the renderer refused a slice of a " + std::to_string(request.regionWidth) + "x" +
                      std::to_string(request.regionHeight) + " region");
}

void renderPicture(const Picture &first, const Picture &second, Picture &dest, float progress, uint32_t flags,
                   bool topDown)
{
    // The view entry draws what the DLL draws for the same pictures handed
    // over bottom-up; handing the rows over in file order instead is the
    // same transition with the rows mirrored.
    if (topDown)
        flags ^= FOURPEEL_START_BOTTOM_LEFT;
    if (!fourpeelRender(first.rgb.data(), second.rgb.data(), dest.rgb.data(), dest.width, dest.height,
                        static_cast<ptrdiff_t>(dest.width) * 3, FOURPEEL_COLOR3, progress, flags))
        throw failure("the renderer refused a " + std::to_string(dest.width) + "x" + std::to_string(dest.height) +
                      " frame");
}

// ---- the frame loop ------------------------------------------------------

int64_t framesInFlightBudget()
{
    const int64_t memory = static_cast<int64_t>(std::min<uint64_t>(memoryBudget(), INT64_MAX));
    return std::clamp<int64_t>(memory / 8, 64ll << 20, 512ll << 20);
}

int defaultJobs()
{
    const unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : static_cast<int>(n);
}

namespace {

enum class SlotState { Empty, Loaded, Rendering, Done };

struct Slot {
    SlotState state = SlotState::Empty;
    FramePair inputs;
    Picture output;
};

// Enough frames in flight to keep the workers fed while the writer is
// busy, few enough that large pictures do not exhaust memory: each holds
// its output and, from clips, its two inputs; their bytes stay within the
// budget (two at the least), and a worker without a frame would only wait.
int64_t framesInFlight(const RenderPlan &plan)
{
    const int64_t byCount = std::max(1, plan.jobs) + 4;
    const int64_t byBytes = plan.frameBytes > 0 ? framesInFlightBudget() / (3 * plan.frameBytes) : byCount;
    return std::clamp<int64_t>(byBytes, 2, byCount);
}

} // namespace

void renderFrames(const RenderPlan &plan, const std::function<FramePair(int64_t)> &source, FrameSink &sink,
                  ProgressBar *bar)
{
    if (plan.frames <= 0)
        return;
    const int64_t capacity = framesInFlight(plan);
    const int jobs = static_cast<int>(std::clamp<int64_t>(plan.jobs, 1, capacity));
    std::vector<Slot> slots(static_cast<size_t>(capacity));
    std::mutex m;
    std::condition_variable changed;
    int64_t nextRender = 0, nextWrite = 0;
    bool stop = false;
    std::exception_ptr error;

    auto fail = [&](std::exception_ptr e) {
        std::lock_guard<std::mutex> lock(m);
        if (!error)
            error = e;
        stop = true;
        changed.notify_all();
    };
    auto slot = [&](int64_t k) -> Slot & { return slots[static_cast<size_t>(k % capacity)]; };

    auto worker = [&] {
        for (;;) {
            int64_t k;
            FramePair inputs;
            {
                std::unique_lock<std::mutex> lock(m);
                changed.wait(lock, [&] {
                    return stop || nextRender >= plan.frames || slot(nextRender).state == SlotState::Loaded;
                });
                if (stop || nextRender >= plan.frames)
                    return;
                k = nextRender++;
                slot(k).state = SlotState::Rendering;
                inputs = slot(k).inputs;
            }
            try {
                Slot &s = slot(k); // owned by this worker until marked Done
                const Picture &first = *inputs.first, &second = *inputs.second;
                if (first.width != second.width || first.height != second.height)
                    throw failure("frame " + std::to_string(k) + ": the two pictures differ in size");
                if (s.output.width != first.width || s.output.height != first.height)
                    s.output = Picture(first.width, first.height);
                renderPicture(first, second, s.output, plan.progress(k), plan.flags, plan.topDown);
                sink.prepare(k, s.output);
            } catch (...) {
                fail(std::current_exception());
                return;
            }
            std::lock_guard<std::mutex> lock(m);
            slot(k).state = SlotState::Done;
            slot(k).inputs = {};
            changed.notify_all();
        }
    };

    auto writer = [&] {
        while (nextWrite < plan.frames) {
            const int64_t k = nextWrite;
            {
                std::unique_lock<std::mutex> lock(m);
                changed.wait(lock, [&] { return stop || slot(k).state == SlotState::Done; });
                if (stop)
                    return;
            }
            try {
                sink.deliver(k, slot(k).output);
                if (bar)
                    bar->advance();
            } catch (...) {
                fail(std::current_exception());
                return;
            }
            std::lock_guard<std::mutex> lock(m);
            slot(k).state = SlotState::Empty;
            ++nextWrite;
            changed.notify_all();
        }
    };

    std::vector<std::thread> threads;
    try {
        for (int i = 0; i < jobs; ++i)
            threads.emplace_back(worker);
        threads.emplace_back(writer);
    } catch (...) {
        fail(std::current_exception());
    }

    for (int64_t k = 0; k < plan.frames; ++k) {
        {
            std::unique_lock<std::mutex> lock(m);
            changed.wait(lock, [&] { return stop || k - nextWrite < capacity; });
            if (stop)
                break;
        }
        try {
            FramePair inputs = source(k);
            std::lock_guard<std::mutex> lock(m);
            slot(k).inputs = std::move(inputs);
            slot(k).state = SlotState::Loaded;
            changed.notify_all();
        } catch (...) {
            fail(std::current_exception());
            break;
        }
    }
    for (std::thread &t : threads)
        t.join();
    if (error)
        std::rethrow_exception(error);
}

} // namespace cli
