// The frei0r plug-in as a host sees it: fourpeel.so is dlopen'ed and driven
// only through its f0r_* entry points.
//
// Expected frames come from two independent sources: the ends and the
// phase boundaries, where whole quarters show one clip or the other on screen
// (the first quarter to peel is the top-left one, as in the DLL's bottom-up
// host), and frames in mid-peel, rendered here with kuDLLApplyEffect from the
// same pictures laid out bottom-up.
#include <dlfcn.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <frei0r.h>
}

#include "fourpeel.h"

namespace {

struct Plugin {
    void *handle = nullptr;
    int (*init)() = nullptr;
    void (*deinit)() = nullptr;
    void (*getPluginInfo)(f0r_plugin_info_t *) = nullptr;
    void (*getParamInfo)(f0r_param_info_t *, int) = nullptr;
    f0r_instance_t (*construct)(unsigned, unsigned) = nullptr;
    void (*destruct)(f0r_instance_t) = nullptr;
    void (*setParam)(f0r_instance_t, f0r_param_t, int) = nullptr;
    void (*getParam)(f0r_instance_t, f0r_param_t, int) = nullptr;
    void (*update)(f0r_instance_t, double, const uint32_t *, uint32_t *) = nullptr;
    void (*update2)(f0r_instance_t, double, const uint32_t *, const uint32_t *, const uint32_t *,
                    uint32_t *) = nullptr;

    template <typename F> void bind(F &fn, const char *name)
    {
        fn = reinterpret_cast<F>(dlsym(handle, name));
        if (!fn) {
            ADD_FAILURE() << "fourpeel.so does not export " << name;
        }
    }

    Plugin()
    {
        handle = dlopen(FOURPEEL_FREI0R_PLUGIN, RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            ADD_FAILURE() << "dlopen: " << dlerror();
            return;
        }
        bind(init, "f0r_init");
        bind(deinit, "f0r_deinit");
        bind(getPluginInfo, "f0r_get_plugin_info");
        bind(getParamInfo, "f0r_get_param_info");
        bind(construct, "f0r_construct");
        bind(destruct, "f0r_destruct");
        bind(setParam, "f0r_set_param_value");
        bind(getParam, "f0r_get_param_value");
        bind(update, "f0r_update");
        bind(update2, "f0r_update2");
        if (init) {
            EXPECT_EQ(init(), 1);
        }
    }
    ~Plugin()
    {
        if (deinit)
            deinit();
        if (handle)
            dlclose(handle);
    }
    bool ok() const { return handle && construct && destruct && setParam && getParam && update && update2; }
};

Plugin &plugin()
{
    static Plugin p;
    return p;
}

// A BGRA frame, top-down, width * 4 bytes per row, as frei0r lays it out.
using Frame = std::vector<uint32_t>;

Frame makeFrame(int w, int h, uint32_t seed)
{
    Frame f(static_cast<size_t>(w) * h);
    uint32_t s = seed;
    for (auto &px : f) {
        s = s * 1664525u + 1013904223u;
        px = s ^ (s >> 13); // alpha bytes vary too, 0 included
    }
    return f;
}

unsigned char byteAt(const Frame &f, size_t pixel, int k) { return reinterpret_cast<const unsigned char *>(f.data())[pixel * 4 + k]; }

// The renderer's own answer: the frames as bottom-up 3-byte rows.
Frame reference(const Frame &first, const Frame &second, int w, int h, double progress, bool reverse)
{
    const int32_t stride = fourpeelStride(w);
    std::vector<unsigned char> a(static_cast<size_t>(stride) * h), b(a.size()), d(a.size());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int k = 0; k < 3; ++k) {
                const size_t m = static_cast<size_t>(h - 1 - y) * stride + x * 3 + k;
                a[m] = byteAt(first, static_cast<size_t>(y) * w + x, k);
                b[m] = byteAt(second, static_cast<size_t>(y) * w + x, k);
            }
    PictureHeader header{};
    header.pictureWidth = w;
    EffFrame req{};
    req.destPixels = d.data();
    req.header = &header;
    req.firstPixels = a.data();
    req.secondPixels = b.data();
    req.flags = reverse ? EFF_DIR_REVERSE : EFF_DIR_FORWARD;
    req.progress = static_cast<float>(progress);
    req.regionWidth = w;
    req.regionHeight = h;
    kuDLLApplyEffect(1, &req);
    Frame out(static_cast<size_t>(w) * h);
    auto *o = reinterpret_cast<unsigned char *>(out.data());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            unsigned char *p = o + (static_cast<size_t>(y) * w + x) * 4;
            for (int k = 0; k < 3; ++k)
                p[k] = d[static_cast<size_t>(h - 1 - y) * stride + x * 3 + k];
            p[3] = 255;
        }
    return out;
}

struct Instance {
    f0r_instance_t inst;
    Instance(int w, int h) : inst(plugin().construct(static_cast<unsigned>(w), static_cast<unsigned>(h))) {}
    ~Instance()
    {
        if (inst)
            plugin().destruct(inst);
    }
    Instance(const Instance &) = delete;
    Instance &operator=(const Instance &) = delete;
    void set(int index, double v) { plugin().setParam(inst, &v, index); }
    double get(int index)
    {
        double v = -42.0;
        plugin().getParam(inst, &v, index);
        return v;
    }
};

// Runs one frame; the output buffer has guard pixels on both sides.
Frame render(Instance &in, const Frame &first, const Frame &second, double progress, bool reverse)
{
    in.set(0, progress);
    in.set(1, reverse ? 1.0 : 0.0);
    const size_t n = first.size();
    const uint32_t guard = 0xA5C3E1F7u;
    Frame out(n + 8, guard);
    const Frame firstCopy = first, secondCopy = second;
    plugin().update2(in.inst, 0.5, first.data(), second.data(), nullptr, out.data() + 4);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(out[static_cast<size_t>(i)], guard) << "written before the frame";
        EXPECT_EQ(out[n + 4 + static_cast<size_t>(i)], guard) << "written after the frame";
    }
    EXPECT_EQ(first, firstCopy) << "first input changed";
    EXPECT_EQ(second, secondCopy) << "second input changed";
    return Frame(out.begin() + 4, out.begin() + 4 + static_cast<std::ptrdiff_t>(n));
}

TEST(Frei0rPlugin, DescribesAMixer2WithTwoParameters)
{
    ASSERT_TRUE(plugin().ok());
    f0r_plugin_info_t info{};
    plugin().getPluginInfo(&info);
    EXPECT_STREQ(info.name, "fourpeel");
    EXPECT_EQ(info.plugin_type, F0R_PLUGIN_TYPE_MIXER2);
    EXPECT_EQ(info.color_model, F0R_COLOR_MODEL_BGRA8888);
    EXPECT_EQ(info.frei0r_version, FREI0R_MAJOR_VERSION);
    EXPECT_EQ(info.num_params, 2);
    ASSERT_NE(info.explanation, nullptr);
    EXPECT_GT(std::strlen(info.explanation), 0u);

    const struct {
        int index;
        const char *name;
        int type;
    } params[] = {{0, "progress", F0R_PARAM_DOUBLE}, {1, "reverse", F0R_PARAM_BOOL}};
    for (const auto &p : params) {
        f0r_param_info_t pi{};
        plugin().getParamInfo(&pi, p.index);
        EXPECT_STREQ(pi.name, p.name);
        EXPECT_EQ(pi.type, p.type) << p.name;
        EXPECT_NE(pi.explanation, nullptr) << p.name;
    }
}

TEST(Frei0rPlugin, ExportsTheFrei0rEntryPointsOnly)
{
    ASSERT_TRUE(plugin().ok());
    for (const char *name : {"kuDLLApplyEffect", "kuDLLGetEffInfo", "PeelQuarter"})
        EXPECT_EQ(dlsym(plugin().handle, name), nullptr) << name;
}

TEST(Frei0rPlugin, ParametersStartAtTheFirstClipAndStayInRange)
{
    ASSERT_TRUE(plugin().ok());
    Instance in(16, 8);
    ASSERT_NE(in.inst, nullptr);
    EXPECT_EQ(in.get(0), 0.0);
    EXPECT_EQ(in.get(1), 0.0);

    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        int index;
        double set, get;
    } cases[] = {
        {0, 0.3, 0.3},   {0, 1.0, 1.0}, {0, -0.25, 0.0}, {0, 1.5, 1.0},  {0, nan, 0.0},
        {0, inf, 1.0},   {0, -inf, 0.0}, {1, 1.0, 1.0},   {1, 0.49, 0.0}, {1, 0.5, 1.0},
        {1, 0.0, 0.0},   {1, 7.0, 1.0},
    };
    for (const auto &c : cases) {
        in.set(c.index, c.set);
        EXPECT_EQ(in.get(c.index), c.get) << "parameter " << c.index << " set to " << c.set;
    }
}

// An empty frame, or one whose byte offsets would not fit the renderer's
// 32-bit arithmetic, gets no instance rather than a wrong one.
TEST(Frei0rPlugin, RefusesFramesTheRendererCannotAddress)
{
    ASSERT_TRUE(plugin().ok());
    const struct {
        unsigned w, h;
    } sizes[] = {{0, 10}, {10, 0}, {0, 0}, {715827882u, 1}, {1u << 16, 1u << 16}, {1, 536870912u}};
    for (const auto &s : sizes)
        EXPECT_EQ(plugin().construct(s.w, s.h), nullptr) << s.w << "x" << s.h;
}

// Which clip a pixel shows on screen (row 0 = top) at the end of a phase.
enum class Shows { First, Second };
using Layout = Shows (*)(int x, int y, int w, int h);

Shows allFirst(int, int, int, int) { return Shows::First; }
Shows allSecond(int, int, int, int) { return Shows::Second; }
// The top rows carry the odd row (they are the memory rows h/2.. of the
// bottom-up picture); the right columns carry the odd column.
bool top(int y, int h) { return y < (h + 1) / 2; }
bool left(int x, int w) { return x < w / 2; }
Shows topLeftSecond(int x, int y, int w, int h) { return top(y, h) && left(x, w) ? Shows::Second : Shows::First; }
Shows topSecond(int, int y, int, int h) { return top(y, h) ? Shows::Second : Shows::First; }
Shows allButBottomLeftSecond(int x, int y, int w, int h)
{
    return top(y, h) || !left(x, w) ? Shows::Second : Shows::First;
}
Shows topLeftFirst(int x, int y, int w, int h) { return topLeftSecond(x, y, w, h) == Shows::Second ? Shows::First : Shows::Second; }
Shows topFirst(int x, int y, int w, int h) { return topSecond(x, y, w, h) == Shows::Second ? Shows::First : Shows::Second; }
Shows allButBottomLeftFirst(int x, int y, int w, int h)
{
    return allButBottomLeftSecond(x, y, w, h) == Shows::Second ? Shows::First : Shows::Second;
}

TEST(Frei0rPlugin, WholeQuartersAtTheEndsAndPhaseBoundaries)
{
    ASSERT_TRUE(plugin().ok());
    const struct {
        double progress;
        bool reverse;
        Layout layout;
    } phases[] = {
        {0.0, false, allFirst},     {0.25, false, topLeftSecond},  {0.5, false, topSecond},
        {0.75, false, allButBottomLeftSecond}, {1.0, false, allSecond},
        {0.0, true, allFirst},      {0.25, true, allButBottomLeftFirst}, {0.5, true, topFirst},
        {0.75, true, topLeftFirst}, {1.0, true, allSecond},
    };
    const struct {
        int w, h;
    } sizes[] = {{1, 1}, {2, 3}, {7, 5}, {8, 1}, {1, 8}, {64, 48}, {99, 67}};
    for (const auto &s : sizes) {
        const Frame first = makeFrame(s.w, s.h, 11), second = makeFrame(s.w, s.h, 22);
        Instance in(s.w, s.h);
        ASSERT_NE(in.inst, nullptr);
        for (const auto &p : phases) {
            const Frame out = render(in, first, second, p.progress, p.reverse);
            long wrong = 0;
            for (int y = 0; y < s.h; ++y)
                for (int x = 0; x < s.w; ++x) {
                    const size_t i = static_cast<size_t>(y) * s.w + x;
                    const Frame &src = p.layout(x, y, s.w, s.h) == Shows::First ? first : second;
                    bool same = byteAt(out, i, 3) == 255;
                    for (int k = 0; k < 3; ++k)
                        same = same && byteAt(out, i, k) == byteAt(src, i, k);
                    wrong += !same;
                }
            EXPECT_EQ(wrong, 0) << s.w << "x" << s.h << " progress " << p.progress
                                << (p.reverse ? " reversed" : "");
        }
    }
}

TEST(Frei0rPlugin, MidPeelFramesMatchTheRendererOnBottomUpRows)
{
    ASSERT_TRUE(plugin().ok());
    const struct {
        int w, h;
    } sizes[] = {{3, 2}, {7, 5}, {16, 16}, {99, 67}, {160, 90}};
    const double progresses[] = {0.1, 0.375, 0.6, 0.9};
    for (const auto &s : sizes) {
        const Frame first = makeFrame(s.w, s.h, 5), second = makeFrame(s.w, s.h, 6);
        Instance in(s.w, s.h);
        ASSERT_NE(in.inst, nullptr);
        for (bool reverse : {false, true})
            for (double p : progresses) {
                const Frame out = render(in, first, second, p, reverse);
                EXPECT_EQ(out, reference(first, second, s.w, s.h, p, reverse))
                    << s.w << "x" << s.h << " progress " << p << (reverse ? " reversed" : "");
            }
    }
}

// The peel is asymmetric top to bottom; a plug-in that kept frei0r's
// top-down rows would draw it mirrored, and this frame tells the two apart.
TEST(Frei0rPlugin, MidPeelFrameIsNotTheTopDownRendering)
{
    ASSERT_TRUE(plugin().ok());
    const int w = 40, h = 30;
    const Frame first = makeFrame(w, h, 1), second = makeFrame(w, h, 2);
    Instance in(w, h);
    const Frame out = render(in, first, second, 0.1, false);
    // Mirror the inputs top to bottom, render, mirror back: what a plug-in
    // without the flip would produce.
    auto flip = [&](const Frame &f) {
        Frame r(f.size());
        for (int y = 0; y < h; ++y)
            std::memcpy(&r[static_cast<size_t>(y) * w], &f[static_cast<size_t>(h - 1 - y) * w], w * 4);
        return r;
    };
    const Frame unflipped = flip(reference(flip(first), flip(second), w, h, 0.1, false));
    EXPECT_NE(out, unflipped);
    EXPECT_EQ(out, reference(first, second, w, h, 0.1, false));
}

TEST(Frei0rPlugin, SingleInputShowsTheInputOpaque)
{
    ASSERT_TRUE(plugin().ok());
    const int w = 5, h = 3;
    const Frame in = makeFrame(w, h, 9);
    Instance inst(w, h);
    inst.set(0, 0.5);
    Frame out(in.size(), 0);
    plugin().update(inst.inst, 0.0, in.data(), out.data());
    for (size_t i = 0; i < in.size(); ++i)
        EXPECT_EQ(out[i], in[i] | 0xFF000000u) << "pixel " << i;
}

// Instances of different sizes and settings, used in turn: each frame is what
// a fresh instance would give.
TEST(Frei0rPlugin, InstancesKeepTheirOwnSizeAndParameters)
{
    ASSERT_TRUE(plugin().ok());
    const Frame a1 = makeFrame(33, 21, 1), a2 = makeFrame(33, 21, 2);
    const Frame b1 = makeFrame(8, 64, 3), b2 = makeFrame(8, 64, 4);
    Instance a(33, 21), b(8, 64);
    a.set(0, 0.4);
    b.set(0, 0.8);
    b.set(1, 1.0);
    Frame outA(a1.size()), outB(b1.size());
    for (int round = 0; round < 2; ++round) {
        plugin().update2(a.inst, 0.0, a1.data(), a2.data(), nullptr, outA.data());
        plugin().update2(b.inst, 0.0, b1.data(), b2.data(), nullptr, outB.data());
        EXPECT_EQ(outA, reference(a1, a2, 33, 21, 0.4, false)) << "round " << round;
        EXPECT_EQ(outB, reference(b1, b2, 8, 64, 0.8, true)) << "round " << round;
    }
}

// frei0r lets a host run different instances on different threads at once.
TEST(Frei0rPlugin, ConcurrentInstancesShareNothing)
{
    ASSERT_TRUE(plugin().ok());
    struct Job {
        int w, h;
        double progress;
        bool reverse;
        Frame first, second, expected, out;
        bool same = true;
    };
    std::vector<Job> jobs;
    const int sizes[][2] = {{64, 36}, {31, 17}, {48, 48}, {7, 90}};
    for (int i = 0; i < 4; ++i) {
        Job j;
        j.w = sizes[i][0];
        j.h = sizes[i][1];
        j.progress = 0.15 + 0.22 * i;
        j.reverse = i % 2 == 1;
        j.first = makeFrame(j.w, j.h, 100 + i);
        j.second = makeFrame(j.w, j.h, 200 + i);
        j.expected = reference(j.first, j.second, j.w, j.h, j.progress, j.reverse);
        j.out.assign(j.first.size(), 0);
        jobs.push_back(std::move(j));
    }
    std::vector<std::thread> threads;
    for (auto &j : jobs)
        threads.emplace_back([&j] {
            Instance in(j.w, j.h);
            in.set(0, j.progress);
            in.set(1, j.reverse ? 1.0 : 0.0);
            for (int round = 0; round < 20; ++round) {
                plugin().update2(in.inst, 0.0, j.first.data(), j.second.data(), nullptr, j.out.data());
                j.same = j.same && j.out == j.expected;
            }
        });
    for (auto &t : threads)
        t.join();
    for (const auto &j : jobs)
        EXPECT_TRUE(j.same) << j.w << "x" << j.h;
}

} // namespace
