// peel_bench.cpp - what one frame of the transition costs.
//
// For each region size (the region fills a picture of the same size) and
// direction, one iteration renders the 101 frames at progress 0, 0.01, ...,
// 1; the reported figure is the mean time per frame. Beside it, in the same
// run:
//   copy     the region copied once with one memcpy per row, the least any
//            frame must do;
//   copy2    the same, from the first and the second clip in turn: a frame
//            reads both clips, so three pictures pass through the caches
//            instead of two, which at 1920x1080 (6 MB a picture) is the
//            difference between fitting a 16 MB cache and not;
//   literal  the same frames through the driver with the literal, pixel by
//            pixel quarter renderer behind it (the test oracle);
//   driver   the driver's own copying, with the quarter renderer left out;
//   uncover  the uncovering pass alone, over the same 101 quarter calls;
//   curl     the curl pass alone, also reported per pixel of the roll's band;
//   frame_K, curl_K   the frames and the curl pass with the narrower lane
//            kernel K forced (avx2, sse42, sse2; x86, where the processor
//            runs them), beside the kernel it chooses;
//   slices   the frames of view_rgb (fourpeelRender on top-down 3-byte
//            pictures) drawn by 1, 2, 4 or 8 threads, each a slice of the
//            rows through fourpeelRenderRows: warm, threads waiting in a
//            spin loop for the next frame, or cold, threads started for
//            each frame and joined (wall-clock time); each thread takes
//            blocks of 8 rows dealt round robin (spans: one span each).
//   view_*   the same frames through fourpeelRender (top-down RGB, RGBA) and
//            through the YUV door (packed 4:2:2 as MLT holds it, planar
//            4:2:0 as ffmpeg hands it over, 10-bit planar 4:2:2).
// A summary with the ratios frame / copy and literal / frame follows.
//
// Usage: fourpeel_bench [--quick] [--size WxH]... [Google Benchmark options];
// --quick runs the 1920x1080 cases only, --size (repeatable) the given sizes
// instead. Without --benchmark_repetitions every case runs five times,
// interleaved at random, and the summary takes the least time.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fourpeel.h"
#include "fourpeel_view.h"
#include "fourpeel_yuv.h"
#include "oracle/literal_peel.h"
#include "peel.h"
#include "test_pictures.h"

extern "C" int32_t benchLiteralApplyEffect(int32_t apply, const EffFrame *frame);
extern "C" int32_t benchRecordApplyEffect(int32_t apply, const EffFrame *frame);

#if defined(FOURPEEL_BENCH_KERNELS)
// The renderer again with a narrower kernel forced (see CMakeLists.txt).
#define FOURPEEL_BENCH_KERNEL(k)                                                                                 \
    extern "C" int32_t k##ApplyEffect(int32_t apply, const EffFrame *frame);                                  \
    namespace fourpeel_##k {                                                                                     \
    int64_t peelCurlPass(const unsigned char *, const unsigned char *, unsigned char *, int32_t, int32_t, int32_t, \
                         int32_t, float, float, int32_t, int32_t);                                               \
    }
FOURPEEL_BENCH_KERNEL(avx2)
FOURPEEL_BENCH_KERNEL(sse42)
FOURPEEL_BENCH_KERNEL(sse2)
#endif

namespace {

constexpr int FRAMES = 101;

struct QuarterCall {
    const unsigned char *cover, *reveal;
    unsigned char *dest;
    int32_t width, height, x0, y0;
    float phasePercent, curlDegrees;
    int32_t corner, stride;
};
std::vector<QuarterCall> *recording = nullptr; // where benchRecordQuarter files its calls

} // namespace

extern "C" int32_t benchLiteralQuarter(const unsigned char *cover, const unsigned char *reveal, unsigned char *dest,
                                       int32_t width, int32_t height, int32_t x0, int32_t y0, float phasePercent,
                                       float curlDegrees, int32_t corner, int32_t stride)
{
    return oracle::literalPeelQuarter(cover, reveal, dest, width, height, x0, y0, phasePercent, curlDegrees,
                                      corner, stride);
}

extern "C" int32_t benchLiteralWhole(const unsigned char *cover, const unsigned char *reveal, unsigned char *dest,
                                     int32_t width, int32_t height, int32_t x0, int32_t y0, float phasePercent,
                                     float curlDegrees, int32_t corner, int32_t stride)
{
    return oracle::literalPeelQuarterWhole(cover, reveal, dest, width, height, x0, y0, phasePercent, curlDegrees,
                                           corner, stride);
}

extern "C" int32_t benchRecordQuarter(const unsigned char *cover, const unsigned char *reveal, unsigned char *dest,
                                      int32_t width, int32_t height, int32_t x0, int32_t y0, float phasePercent,
                                      float curlDegrees, int32_t corner, int32_t stride)
{
    if (recording)
        recording->push_back({cover, reveal, dest, width, height, x0, y0, phasePercent, curlDegrees, corner, stride});
    return 1;
}

// The driver's own copying leaves the quarter in motion to this call, so the
// stand-in copies it as PeelQuarterWhole would before drawing.
extern "C" int32_t benchRecordWhole(const unsigned char *cover, const unsigned char *reveal, unsigned char *dest,
                                    int32_t width, int32_t height, int32_t x0, int32_t y0, float phasePercent,
                                    float curlDegrees, int32_t corner, int32_t stride)
{
    testpic::copyQuarter(cover, dest, width, height, x0, y0, stride);
    return benchRecordQuarter(cover, reveal, dest, width, height, x0, y0, phasePercent, curlDegrees, corner,
                              stride);
}

namespace {

// Three pictures of one size, the region covering them whole.
struct Scene {
    int32_t width, height, stride;
    std::vector<unsigned char> first, second, dest;
    PictureHeader header;
    std::vector<QuarterCall> calls[2]; // the quarter calls of the 101 frames, per direction

    Scene(int32_t w, int32_t h)
        : width(w), height(h), stride(fourpeelStride(w)), first(static_cast<size_t>(stride) * h),
          second(first.size()), dest(first.size()), header{0, w}
    {
        // Two different, busy pictures, so that no pass meets uniform data.
        uint32_t x = 12345;
        for (size_t k = 0; k < first.size(); ++k) {
            x = x * 1664525u + 1013904223u;
            first[k] = static_cast<unsigned char>(x >> 24);
            second[k] = static_cast<unsigned char>(x >> 16);
        }
        for (int d = 0; d < 2; ++d) {
            recording = &calls[d];
            for (int k = 0; k < FRAMES; ++k) {
                const EffFrame f = frame(progress(k), d ? EFF_DIR_REVERSE : EFF_DIR_FORWARD);
                benchRecordApplyEffect(1, &f);
            }
            recording = nullptr;
        }
    }
    static float progress(int k) { return static_cast<float>(k) / (FRAMES - 1); }
    EffFrame frame(float p, uint32_t flags)
    {
        return testpic::makeFrame(dest.data(), first.data(), second.data(), header, p, flags, 0, 0, width, height);
    }
};

Scene &scene(int32_t w, int32_t h)
{
    static std::map<std::pair<int32_t, int32_t>, std::unique_ptr<Scene>> scenes;
    auto &s = scenes[{w, h}];
    if (!s)
        s = std::make_unique<Scene>(w, h);
    return *s;
}

void perFrame(benchmark::State &state, double frames)
{
    state.counters["per_frame"] = benchmark::Counter(frames, benchmark::Counter::kIsIterationInvariantRate |
                                                                 benchmark::Counter::kInvert);
}

// alternate: from the first and the second clip in turn, so that three
// pictures pass through the caches as they do in the frames.
void copyRegion(benchmark::State &state, int32_t w, int32_t h, bool alternate)
{
    Scene &s = scene(w, h);
    const size_t bytes = static_cast<size_t>(w) * 3;
    bool second = false;
    for (auto _ : state) {
        const unsigned char *src = second ? s.second.data() : s.first.data();
        second = alternate && !second;
        for (int32_t r = 0; r < h; ++r)
            std::memcpy(s.dest.data() + static_cast<ptrdiff_t>(r) * s.stride,
                        src + static_cast<ptrdiff_t>(r) * s.stride, bytes);
        benchmark::ClobberMemory();
    }
    perFrame(state, 1);
}

using ApplyFn = int32_t (*)(int32_t, const EffFrame *);

void frames(benchmark::State &state, int32_t w, int32_t h, uint32_t flags, ApplyFn apply)
{
    Scene &s = scene(w, h);
    for (auto _ : state) {
        for (int k = 0; k < FRAMES; ++k) {
            const EffFrame f = s.frame(Scene::progress(k), flags);
            apply(1, &f);
        }
        benchmark::ClobberMemory();
    }
    perFrame(state, FRAMES);
}

// The same frames through the picture-view entry, top-down, in 3 or 4
// bytes a pixel, rows packed: what the plug-ins and bindings call.
void viewFrames(benchmark::State &state, int32_t w, int32_t h, uint32_t flags, int32_t layout)
{
    const size_t rowBytes = static_cast<size_t>(w) * fourpeelPixelBytes(layout);
    std::vector<unsigned char> first(rowBytes * h), second(first.size()), dest(first.size());
    uint32_t x = 12345;
    for (size_t k = 0; k < first.size(); ++k) {
        x = x * 1664525u + 1013904223u;
        first[k] = static_cast<unsigned char>(x >> 24);
        second[k] = static_cast<unsigned char>(x >> 16);
    }
    for (auto _ : state) {
        for (int k = 0; k < FRAMES; ++k)
            fourpeelRender(first.data(), second.data(), dest.data(), w, h, static_cast<ptrdiff_t>(rowBytes), layout,
                           Scene::progress(k), flags);
        benchmark::ClobberMemory();
    }
    perFrame(state, FRAMES);
}

constexpr int32_t SLICE_ROWS = 8;

// Three top-down 3-byte pictures, rows packed, as view_rgb draws them.
struct Views {
    int32_t w, h;
    ptrdiff_t step;
    std::vector<unsigned char> first, second, dest;
    Views(int32_t w_, int32_t h_)
        : w(w_), h(h_), step(static_cast<ptrdiff_t>(w_) * 3), first(static_cast<size_t>(step) * h_),
          second(first.size()), dest(first.size())
    {
        uint32_t x = 12345;
        for (size_t k = 0; k < first.size(); ++k) {
            x = x * 1664525u + 1013904223u;
            first[k] = static_cast<unsigned char>(x >> 24);
            second[k] = static_cast<unsigned char>(x >> 16);
        }
    }
    // Thread k's share of a frame: blocks of SLICE_ROWS rows dealt round
    // robin, so that the rows of the quarter in motion, which cost several
    // times what a copied row does, are spread over all threads; or, with
    // contiguous, one span of rows each.
    void slice(int k, int threads, float progress, uint32_t flags, bool contiguous)
    {
        if (contiguous) {
            fourpeelRenderRows(first.data(), second.data(), dest.data(), w, h, step, FOURPEEL_COLOR3, progress, flags,
                               h * k / threads, h * (k + 1) / threads);
            return;
        }
        for (int32_t y = k * SLICE_ROWS; y < h; y += threads * SLICE_ROWS)
            fourpeelRenderRows(first.data(), second.data(), dest.data(), w, h, step, FOURPEEL_COLOR3, progress, flags,
                               y, y + SLICE_ROWS < h ? y + SLICE_ROWS : h);
    }
};

void slices(benchmark::State &state, int32_t w, int32_t h, uint32_t flags, int threads, bool warm, bool contiguous)
{
    Views v(w, h);
    if (!warm) {
        for (auto _ : state) {
            for (int k = 0; k < FRAMES; ++k) {
                std::vector<std::thread> pool;
                for (int t = 1; t < threads; ++t)
                    pool.emplace_back([&, t] { v.slice(t, threads, Scene::progress(k), flags, contiguous); });
                v.slice(0, threads, Scene::progress(k), flags, contiguous);
                for (std::thread &th : pool)
                    th.join();
            }
            benchmark::ClobberMemory();
        }
        perFrame(state, FRAMES);
        return;
    }
    // Warm: the helpers spin on the frame number, draw their slice of each
    // new frame and count themselves done.
    std::atomic<int> frame{-1}, done{0};
    std::atomic<bool> stop{false};
    std::vector<std::thread> pool;
    for (int t = 1; t < threads; ++t)
        pool.emplace_back([&, t] {
            int seen = -1;
            while (!stop.load(std::memory_order_acquire)) {
                const int k = frame.load(std::memory_order_acquire);
                if (k == seen)
                    continue;
                seen = k;
                v.slice(t, threads, Scene::progress(k % FRAMES), flags, contiguous);
                done.fetch_add(1, std::memory_order_acq_rel);
            }
        });
    int serial = 0;
    for (auto _ : state) {
        for (int k = 0; k < FRAMES; ++k, ++serial) {
            done.store(0, std::memory_order_relaxed);
            frame.store(serial, std::memory_order_release);
            v.slice(0, threads, Scene::progress(k), flags, contiguous);
            while (done.load(std::memory_order_acquire) != threads - 1) {
            }
        }
        benchmark::ClobberMemory();
    }
    stop.store(true, std::memory_order_release);
    for (std::thread &th : pool)
        th.join();
    perFrame(state, FRAMES);
}

// The same frames through the YUV door, top-down, rows packed.
void yuvFrames(benchmark::State &state, int32_t w, int32_t h, uint32_t flags, int32_t layout, int32_t depth)
{
    std::vector<unsigned char> planes[3][3];
    FourpeelYuvPicture pictures[3];
    uint32_t x = 12345;
    for (int p = 0; p < 3; ++p)
        for (int k = 0; k < 3; ++k) {
            const int64_t rowBytes = fourpeelYuvRowBytes(layout, depth, w, k);
            planes[p][k].resize(static_cast<size_t>(rowBytes * fourpeelYuvRows(layout, h, k)));
            for (unsigned char &b : planes[p][k]) {
                x = x * 1664525u + 1013904223u;
                b = static_cast<unsigned char>(x >> (p == 0 ? 24 : 16));
            }
            pictures[p].plane[k] = planes[p][k].empty() ? nullptr : planes[p][k].data();
            pictures[p].rowStep[k] = static_cast<ptrdiff_t>(rowBytes);
        }
    for (auto _ : state) {
        for (int k = 0; k < FRAMES; ++k)
            fourpeelRenderYuv(&pictures[0], &pictures[1], &pictures[2], w, h, layout, depth, Scene::progress(k),
                              flags);
        benchmark::ClobberMemory();
    }
    perFrame(state, FRAMES);
}

using PassFn = int64_t (*)(const unsigned char *, const unsigned char *, unsigned char *, int32_t, int32_t, int32_t,
                           int32_t, float, float, int32_t, int32_t);

void pass(benchmark::State &state, int32_t w, int32_t h, uint32_t flags, PassFn fn, bool perBandPixel)
{
    Scene &s = scene(w, h);
    const std::vector<QuarterCall> &calls = s.calls[flags == EFF_DIR_REVERSE];
    int64_t pixels = 0;
    for (auto _ : state) {
        pixels = 0;
        for (const QuarterCall &c : calls)
            pixels += fn(c.cover, c.reveal, c.dest, c.width, c.height, c.x0, c.y0, c.phasePercent, c.curlDegrees,
                         c.corner, c.stride);
        benchmark::ClobberMemory();
    }
    perFrame(state, FRAMES);
    if (perBandPixel)
        state.counters["per_band_px"] = benchmark::Counter(
            static_cast<double>(pixels), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["band_px_per_frame"] = static_cast<double>(pixels) / FRAMES;
}

// Keeps, for the summary, the least per-frame time of each benchmark over its
// repetitions: on a machine shared with other work a run is only ever slowed
// down, and the copy (bound by memory bandwidth) suffers most, so single runs
// of the cases taken one after the other give ratios off by a third either
// way. The repetitions are interleaved at random (see main), so that no
// case, such as the reverse direction that comes later, meets a busier
// stretch of time than the others.
class Summary : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> perFrame, perBandPixel, bandPixels;
    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &r : runs) {
            if (r.run_type != Run::RT_Iteration)
                continue;
            const std::string name = r.run_name.function_name;
            auto get = [&](const char *c, std::map<std::string, double> &into) {
                auto it = r.counters.find(c);
                if (it == r.counters.end())
                    return;
                auto old = into.find(name);
                if (old == into.end() || it->second.value < old->second)
                    into[name] = it->second.value;
            };
            get("per_frame", perFrame);
            get("per_band_px", perBandPixel);
            get("band_px_per_frame", bandPixels);
        }
    }
};

struct Size {
    int32_t w, h;
};

const char *kernelName(fourpeel::CurlKernel k)
{
    switch (k) {
    case fourpeel::CurlKernel::Avx512:
        return "avx512";
    case fourpeel::CurlKernel::Avx2:
        return "avx2";
    case fourpeel::CurlKernel::Sse42:
        return "sse42";
    case fourpeel::CurlKernel::Sse2:
        return "sse2";
    default:
        return "portable";
    }
}

// The kernels a run times: the one this processor chooses (the frame and
// curl cases) and, on x86, the narrower ones forced, where the processor
// runs them (frame_KERNEL, curl_KERNEL).
struct Kernel {
    const char *name;
    int32_t (*apply)(int32_t, const EffFrame *);
    int64_t (*curl)(const unsigned char *, const unsigned char *, unsigned char *, int32_t, int32_t, int32_t, int32_t,
                    float, float, int32_t, int32_t);
};

std::vector<Kernel> forcedKernels()
{
    std::vector<Kernel> k;
#if defined(FOURPEEL_BENCH_KERNELS)
    const fourpeel::CurlKernel chosen = fourpeel::curlKernel();
    if (chosen == fourpeel::CurlKernel::Avx512)
        k.push_back({"avx2", avx2ApplyEffect, fourpeel_avx2::peelCurlPass});
    if (chosen == fourpeel::CurlKernel::Avx512 || chosen == fourpeel::CurlKernel::Avx2)
        k.push_back({"sse42", sse42ApplyEffect, fourpeel_sse42::peelCurlPass});
    if (chosen != fourpeel::CurlKernel::Sse2)
        k.push_back({"sse2", sse2ApplyEffect, fourpeel_sse2::peelCurlPass});
#endif
    return k;
}

std::string label(const char *what, Size s, const char *dir = nullptr)
{
    std::string n = std::string(what) + "/" + std::to_string(s.w) + "x" + std::to_string(s.h);
    return dir ? n + "/" + dir : n;
}

} // namespace

int main(int argc, char **argv)
{
    bool quick = false, repetitionsGiven = false;
    std::vector<char *> args;
    std::vector<Size> sizes;
    for (int k = 0; k < argc; ++k) {
        if (std::strcmp(argv[k], "--quick") == 0) {
            quick = true;
        } else if (std::strcmp(argv[k], "--size") == 0) {
            Size s{};
            char extra;
            if (k + 1 >= argc || std::sscanf(argv[k + 1], "%dx%d%c", &s.w, &s.h, &extra) != 2 || s.w < 2 ||
                s.h < 2 || s.w > 16384 || s.h > 16384) {
                std::fprintf(stderr, "fourpeel_bench: --size takes WIDTHxHEIGHT, each 2 to 16384, not '%s'\n",
                             k + 1 < argc ? argv[k + 1] : "");
                return 2;
            }
            sizes.push_back(s);
            ++k;
        } else {
            args.push_back(argv[k]);
        }
        repetitionsGiven |= std::strncmp(argv[k], "--benchmark_repetitions", 23) == 0;
    }
    // Five repetitions of every case in random order unless told otherwise;
    // the summary takes the least of each.
    static char repetitions[] = "--benchmark_repetitions=5";
    static char interleave[] = "--benchmark_enable_random_interleaving=true";
    if (!repetitionsGiven) {
        args.push_back(repetitions);
        args.push_back(interleave);
    }
    if (sizes.empty()) {
        if (!quick)
            sizes.push_back({1280, 720});
        sizes.push_back({1920, 1080});
        if (!quick)
            sizes.push_back({3840, 2160});
    }
    const struct {
        const char *name;
        uint32_t flags;
    } dirs[] = {{"forward", EFF_DIR_FORWARD}, {"reverse", EFF_DIR_REVERSE}};
    const int threadCounts[] = {1, 2, 4, 8};
    const std::vector<Kernel> kernels = forcedKernels();

    for (Size s : sizes) {
        benchmark::RegisterBenchmark(label("copy", s).c_str(), copyRegion, s.w, s.h, false)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(label("copy_two_clips", s).c_str(), copyRegion, s.w, s.h, true)
            ->Unit(benchmark::kMillisecond);
        for (auto d : dirs) {
            benchmark::RegisterBenchmark(label("frame", s, d.name).c_str(), frames, s.w, s.h, d.flags,
                                         kuDLLApplyEffect)
                ->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark(label("view_rgb", s, d.name).c_str(), viewFrames, s.w, s.h, d.flags,
                                         FOURPEEL_COLOR3)
                ->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark(label("view_rgba", s, d.name).c_str(), viewFrames, s.w, s.h, d.flags,
                                         FOURPEEL_ALPHA_LAST)
                ->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark(label("view_yuyv", s, d.name).c_str(), yuvFrames, s.w, s.h, d.flags,
                                         FOURPEEL_YUYV422, 8)
                ->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark(label("view_yuv420p", s, d.name).c_str(), yuvFrames, s.w, s.h, d.flags,
                                         FOURPEEL_YUV420P, 8)
                ->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark(label("view_yuv422p10", s, d.name).c_str(), yuvFrames, s.w, s.h, d.flags,
                                         FOURPEEL_YUV422P, 10)
                ->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark(label("literal", s, d.name).c_str(), frames, s.w, s.h, d.flags,
                                         benchLiteralApplyEffect)
                ->Unit(benchmark::kMillisecond)
                ->Iterations(1);
            benchmark::RegisterBenchmark(label("driver", s, d.name).c_str(), frames, s.w, s.h, d.flags,
                                         benchRecordApplyEffect)
                ->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark(label("uncover", s, d.name).c_str(), pass, s.w, s.h, d.flags,
                                         fourpeel::peelUncoverPass, false)
                ->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark(label("curl", s, d.name).c_str(), pass, s.w, s.h, d.flags,
                                         fourpeel::peelCurlPass, true)
                ->Unit(benchmark::kMillisecond);
        }
        for (const Kernel &k : kernels)
            for (auto d : dirs) {
                benchmark::RegisterBenchmark(label((std::string("frame_") + k.name).c_str(), s, d.name).c_str(),
                                             frames, s.w, s.h, d.flags, k.apply)
                    ->Unit(benchmark::kMillisecond);
                benchmark::RegisterBenchmark(label((std::string("curl_") + k.name).c_str(), s, d.name).c_str(), pass,
                                             s.w, s.h, d.flags, k.curl, true)
                    ->Unit(benchmark::kMillisecond);
            }
        for (int n : threadCounts)
            for (const char *mode : {"warm", "cold", "spans"})
                benchmark::RegisterBenchmark(
                    (label("slices", s, "forward") + "/" + std::to_string(n) + "/" + mode).c_str(), slices, s.w, s.h,
                    EFF_DIR_FORWARD, n, mode[0] != 'c', mode[0] == 's')
                    ->Unit(benchmark::kMillisecond)
                    ->UseRealTime();
    }

    int n = static_cast<int>(args.size());
    benchmark::Initialize(&n, args.data());
    if (benchmark::ReportUnrecognizedArguments(n, args.data()))
        return 1;
    Summary summary;
    benchmark::RunSpecifiedBenchmarks(&summary);
    benchmark::Shutdown();

    auto ms = [&](const std::string &name) {
        auto it = summary.perFrame.find(name);
        return it == summary.perFrame.end() ? -1.0 : it->second * 1e3;
    };
    std::printf("\nmean time per frame over %d progress values (ms), the least of the repetitions\n", FRAMES);
    std::printf("%-10s %-8s %7s %7s %7s %9s %7s %7s %7s %7s %10s %8s %11s\n", "region", "dir", "copy", "frame",
                "ratio", "literal", "faster", "copy2", "driver", "uncover", "curl", "band px", "ns/band px");
    for (Size s : sizes)
        for (auto d : dirs) {
            const double copy = ms(label("copy", s)), frame = ms(label("frame", s, d.name)),
                         literal = ms(label("literal", s, d.name));
            const std::string curl = label("curl", s, d.name);
            std::printf("%-10s %-8s %7.3f %7.3f %6.2fx %9.3f %6.2fx %7.3f %7.3f %7.3f %10.3f %8.0f %11.2f\n",
                        (std::to_string(s.w) + "x" + std::to_string(s.h)).c_str(), d.name, copy, frame,
                        frame / copy, literal, literal / frame, ms(label("copy_two_clips", s)),
                        ms(label("driver", s, d.name)),
                        ms(label("uncover", s, d.name)), ms(curl), summary.bandPixels[curl],
                        summary.perBandPixel[curl] * 1e9);
        }
    std::printf("ratio = frame / copy (goal: at most 3 at 1920x1080); faster = literal / frame (goal: at least 4)\n"
                "copy2 = the same copy from the two clips in turn, three pictures passing through the caches\n");
    std::printf("\nevery kernel: frame and curl pass (ms), frame / copy, curl pass per band pixel (ns)\n");
    std::printf("%-10s %-8s %-8s %7s %7s %7s %7s %9s\n", "region", "dir", "kernel", "copy", "frame", "ratio", "curl",
                "ns/px");
    for (Size s : sizes)
        for (auto d : dirs) {
            std::vector<std::pair<std::string, std::string>> rows = {
                {kernelName(fourpeel::curlKernel()), ""}};
            for (const Kernel &k : kernels)
                rows.push_back({k.name, std::string("_") + k.name});
            const double copy = ms(label("copy", s));
            for (const auto &r : rows) {
                const double frame = ms(label(("frame" + r.second).c_str(), s, d.name));
                const std::string curl = label(("curl" + r.second).c_str(), s, d.name);
                std::printf("%-10s %-8s %-8s %7.3f %7.3f %6.2fx %7.3f %9.2f\n",
                            (std::to_string(s.w) + "x" + std::to_string(s.h)).c_str(), d.name, r.first.c_str(), copy,
                            frame, frame / copy, ms(curl), summary.perBandPixel[curl] * 1e9);
            }
        }
    std::printf("\nthe same frames through fourpeelRender, top-down (ms, and against the record's frame)\n");
    std::printf("%-10s %-8s %7s %7s %7s %7s %7s\n", "region", "dir", "frame", "rgb", "ratio", "rgba", "ratio");
    for (Size s : sizes)
        for (auto d : dirs) {
            const double frame = ms(label("frame", s, d.name)), rgb = ms(label("view_rgb", s, d.name)),
                         rgba = ms(label("view_rgba", s, d.name));
            std::printf("%-10s %-8s %7.3f %7.3f %6.2fx %7.3f %6.2fx\n",
                        (std::to_string(s.w) + "x" + std::to_string(s.h)).c_str(), d.name, frame, rgb, rgb / frame,
                        rgba, rgba / frame);
        }
    std::printf("\none frame's rows split over threads through fourpeelRenderRows, forward, top-down rgb (ms, and "
                "against view_rgb, the whole frame in one call)\n");
    std::printf("%-10s %-5s %7s %7s %7s %7s %7s %7s %7s\n", "region", "thr", "rgb", "warm", "ratio", "cold", "ratio",
                "spans", "ratio");
    for (Size s : sizes)
        for (int n : threadCounts) {
            const double rgb = ms(label("view_rgb", s, "forward"));
            const std::string base = label("slices", s, "forward") + "/" + std::to_string(n);
            const double warm = ms(base + "/warm"), cold = ms(base + "/cold"), spans = ms(base + "/spans");
            std::printf("%-10s %-5d %7.3f %7.3f %6.2fx %7.3f %6.2fx %7.3f %6.2fx\n",
                        (std::to_string(s.w) + "x" + std::to_string(s.h)).c_str(), n, rgb, warm, warm / rgb, cold,
                        cold / rgb, spans, spans / rgb);
        }
    std::printf("warm: threads waiting for each frame; cold: threads started for each frame; both deal blocks of %d "
                "rows round robin. spans: warm, one span of rows a thread\n",
                SLICE_ROWS);
    std::printf("\nthe same frames through the YUV door, top-down (ms, and against fourpeelRender's RGBA frame)\n");
    std::printf("%-10s %-8s %7s %7s %7s %8s %7s %9s %7s\n", "region", "dir", "rgba", "yuyv", "ratio", "yuv420p",
                "ratio", "422p 10b", "ratio");
    for (Size s : sizes)
        for (auto d : dirs) {
            const double rgba = ms(label("view_rgba", s, d.name)), yuyv = ms(label("view_yuyv", s, d.name)),
                         p420 = ms(label("view_yuv420p", s, d.name)), p422 = ms(label("view_yuv422p10", s, d.name));
            std::printf("%-10s %-8s %7.3f %7.3f %6.2fx %8.3f %6.2fx %9.3f %6.2fx\n",
                        (std::to_string(s.w) + "x" + std::to_string(s.h)).c_str(), d.name, rgba, yuyv, yuyv / rgba,
                        p420, p420 / rgba, p422, p422 / rgba);
        }
    return 0;
}
