// The frei0r plug-in as a host sees it: fourpeel.so is dlopen'ed and driven
// only through its f0r_* entry points, on RGBA frames laid out as MLT and
// GStreamer lay them out (top-down rows, width * 4 bytes each).
//
// Expected frames come from two independent sources: the ends and the
// phase boundaries, where whole quarters show one clip or the other on screen
// (the first quarter to peel is the top-left one, as in the DLL's bottom-up
// host), and frames in mid-peel, whose colour bytes are rendered here with
// kuDLLApplyEffect from the same pictures laid out bottom-up in 3 bytes a
// pixel. The alpha byte of a mid-peel pixel is that of the clip the DLL
// shows there, found by rendering a white clip over a black one.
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

// The DLL's frame for two frames handed over as bottom-up 3-byte rows: the
// colour bytes of frei0r's top-down 4-byte frames, row h - 1 first.
std::vector<unsigned char> dllFrame(const Frame &first, const Frame &second, int w, int h, double progress,
                                    bool backwards)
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
    req.flags = backwards ? EFF_DIR_REVERSE : EFF_DIR_FORWARD;
    req.progress = static_cast<float>(progress);
    req.regionWidth = w;
    req.regionHeight = h;
    kuDLLApplyEffect(1, &req);
    return d;
}

// What the plug-in must give for a transition from `from` to `to`: the DLL's
// colour bytes, and the alpha byte of the pixel each one shows (in the roll,
// a pixel of the curled page from elsewhere in its clip). The DLL tells
// which pixel that is: a white `from` over a black `to` leaves black exactly
// the pixels that show `to`, and one frame per bit of the pixel index, the
// bit set as 255 and clear as 128, marks that bit of the index each pixel
// is taken from (darkened by the roll's shade, which two white clips show;
// the roll never darkens a pixel by 128 or more, which is checked).
Frame reference(const Frame &from, const Frame &to, int w, int h, double progress, bool backwards)
{
    const int32_t stride = fourpeelStride(w);
    const size_t n = from.size();
    auto frameOf = [n](auto colour) {
        Frame f(n);
        for (size_t i = 0; i < n; ++i)
            f[i] = colour(i);
        return f;
    };
    const Frame white = frameOf([](size_t) { return 0xFFFFFFFFu; });
    const Frame black = frameOf([](size_t) { return 0xFF000000u; });
    const std::vector<unsigned char> colour = dllFrame(from, to, w, h, progress, backwards);
    const std::vector<unsigned char> shade = dllFrame(white, white, w, h, progress, backwards);
    const std::vector<unsigned char> which = dllFrame(white, black, w, h, progress, backwards);
    std::vector<size_t> source(n, 0);
    for (size_t bit = 1; bit < n; bit <<= 1) {
        const Frame marks = frameOf([bit](size_t i) { return (i & bit) ? 0xFFFFFFFFu : 0xFF808080u; });
        const std::vector<unsigned char> got = dllFrame(marks, marks, w, h, progress, backwards);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const size_t m = static_cast<size_t>(h - 1 - y) * stride + x * 3;
                if (got[m] == shade[m])
                    source[static_cast<size_t>(y) * w + x] |= bit;
            }
    }
    Frame out(n);
    auto *o = reinterpret_cast<unsigned char *>(out.data());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const size_t m = static_cast<size_t>(h - 1 - y) * stride + x * 3;
            const size_t i = static_cast<size_t>(y) * w + x;
            EXPECT_GE(shade[m], 128) << "a shade this dark hides which pixel is shown";
            const bool showsTo = which[m] == 0;
            unsigned char *p = o + i * 4;
            for (int k = 0; k < 3; ++k)
                p[k] = colour[m + k];
            p[3] = byteAt(showsTo ? to : from, source[i], 3);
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

enum { PROGRESS = 0, REVERSE = 1, BACKWARDS = 2 };

struct Settings {
    double progress;
    bool reverse, backwards;
};

std::string describe(int w, int h, const Settings &s)
{
    return std::to_string(w) + "x" + std::to_string(h) + " progress " + std::to_string(s.progress) +
           (s.reverse ? " reverse" : "") + (s.backwards ? " backwards" : "");
}

// Runs one frame; the output buffer has guard pixels on both sides.
Frame render(Instance &in, const Frame &first, const Frame &second, const Settings &s)
{
    in.set(PROGRESS, s.progress);
    in.set(REVERSE, s.reverse ? 1.0 : 0.0);
    in.set(BACKWARDS, s.backwards ? 1.0 : 0.0);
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

// The plug-in's frame from the DLL: reverse swaps the inputs, backwards
// plays the peel backwards.
Frame expected(const Frame &first, const Frame &second, int w, int h, const Settings &s)
{
    return s.reverse ? reference(second, first, w, h, s.progress, s.backwards)
                     : reference(first, second, w, h, s.progress, s.backwards);
}

TEST(Frei0rPlugin, DescribesAnRgbaMixer2WithThreeParameters)
{
    ASSERT_TRUE(plugin().ok());
    f0r_plugin_info_t info{};
    plugin().getPluginInfo(&info);
    EXPECT_STREQ(info.name, "fourpeel");
    EXPECT_EQ(info.plugin_type, F0R_PLUGIN_TYPE_MIXER2);
    // MLT's own byte order: MLT swaps red and blue around any other model.
    EXPECT_EQ(info.color_model, F0R_COLOR_MODEL_RGBA8888);
    EXPECT_EQ(info.frei0r_version, FREI0R_MAJOR_VERSION);
    EXPECT_EQ(info.num_params, 3);
    ASSERT_NE(info.explanation, nullptr);
    EXPECT_GT(std::strlen(info.explanation), 0u);

    const struct {
        int index;
        const char *name;
        int type;
    } params[] = {{PROGRESS, "progress", F0R_PARAM_DOUBLE},
                  {REVERSE, "reverse", F0R_PARAM_BOOL},
                  {BACKWARDS, "backwards", F0R_PARAM_BOOL}};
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
    for (const char *name : {"kuDLLApplyEffect", "kuDLLGetEffInfo", "fourpeelRender", "PeelQuarter"})
        EXPECT_EQ(dlsym(plugin().handle, name), nullptr) << name;
}

TEST(Frei0rPlugin, ParametersStartAtTheFirstClipAndStayInRange)
{
    ASSERT_TRUE(plugin().ok());
    Instance in(16, 8);
    ASSERT_NE(in.inst, nullptr);
    for (int index : {PROGRESS, REVERSE, BACKWARDS})
        EXPECT_EQ(in.get(index), 0.0) << "parameter " << index;

    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        int index;
        double set, get;
    } cases[] = {
        {PROGRESS, 0.3, 0.3},    {PROGRESS, 1.0, 1.0},     {PROGRESS, -0.25, 0.0},  {PROGRESS, 1.5, 1.0},
        {PROGRESS, nan, 0.0},    {PROGRESS, inf, 1.0},     {PROGRESS, -inf, 0.0},   {REVERSE, 1.0, 1.0},
        {REVERSE, 0.49, 0.0},    {REVERSE, 0.5, 1.0},      {REVERSE, 0.0, 0.0},     {BACKWARDS, 7.0, 1.0},
        {BACKWARDS, 0.49, 0.0},  {BACKWARDS, 0.5, 1.0},    {REVERSE, nan, 0.0},
    };
    for (const auto &c : cases) {
        in.set(c.index, c.set);
        EXPECT_EQ(in.get(c.index), c.get) << "parameter " << c.index << " set to " << c.set;
    }
}

// An empty frame, or one whose row step would not fit the renderer's 32-bit
// sizes, gets no instance rather than a wrong one.
TEST(Frei0rPlugin, RefusesFramesTheRendererCannotAddress)
{
    ASSERT_TRUE(plugin().ok());
    const struct {
        unsigned w, h;
    } sizes[] = {{0, 10}, {10, 0}, {0, 0}, {536870912u, 1}, {1, 2147483648u}};
    for (const auto &s : sizes)
        EXPECT_EQ(plugin().construct(s.w, s.h), nullptr) << s.w << "x" << s.h;
    f0r_instance_t widest = plugin().construct(536870911u, 1);
    EXPECT_NE(widest, nullptr) << "the widest row the renderer takes";
    if (widest)
        plugin().destruct(widest);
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

// Whole pixels, alpha included, at the ends and the phase boundaries. "First"
// and "Second" are the clips the transition goes from and to: the first and
// second inputs, swapped by reverse. Whatever the switches, progress 0 shows
// the clip the transition goes from and progress 1 the one it goes to.
TEST(Frei0rPlugin, WholeQuartersAtTheEndsAndPhaseBoundaries)
{
    ASSERT_TRUE(plugin().ok());
    const struct {
        double progress;
        bool backwards;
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
        const Frame a = makeFrame(s.w, s.h, 11), b = makeFrame(s.w, s.h, 22);
        Instance in(s.w, s.h);
        ASSERT_NE(in.inst, nullptr);
        for (bool reverse : {false, true})
            for (const auto &p : phases) {
                const Settings set{p.progress, reverse, p.backwards};
                const Frame out = render(in, a, b, set);
                const Frame &from = reverse ? b : a, &to = reverse ? a : b;
                long wrong = 0;
                for (int y = 0; y < s.h; ++y)
                    for (int x = 0; x < s.w; ++x) {
                        const size_t i = static_cast<size_t>(y) * s.w + x;
                        wrong += out[i] != (p.layout(x, y, s.w, s.h) == Shows::First ? from : to)[i];
                    }
                EXPECT_EQ(wrong, 0) << describe(s.w, s.h, set);
            }
    }
}

// Colour bytes equal to the DLL's for the same pictures bottom-up, alpha
// carried from the clip shown, for both switches and odd sizes.
TEST(Frei0rPlugin, MidPeelFramesMatchTheDllOnBottomUpRows)
{
    ASSERT_TRUE(plugin().ok());
    const struct {
        int w, h;
    } sizes[] = {{1, 1}, {3, 2}, {2, 7}, {7, 5}, {16, 16}, {99, 67}, {160, 90}};
    const double progresses[] = {0.1, 0.375, 0.6, 0.9};
    for (const auto &s : sizes) {
        const Frame a = makeFrame(s.w, s.h, 5), b = makeFrame(s.w, s.h, 6);
        Instance in(s.w, s.h);
        ASSERT_NE(in.inst, nullptr);
        for (bool reverse : {false, true})
            for (bool backwards : {false, true})
                for (double p : progresses) {
                    const Settings set{p, reverse, backwards};
                    EXPECT_EQ(render(in, a, b, set), expected(a, b, s.w, s.h, set)) << describe(s.w, s.h, set);
                }
    }
}

// The plug-in declares RGBA, but the roll treats the three colour bytes
// alike, so a host that hands over BGRA gets the same frame with red and
// blue in its own places.
TEST(Frei0rPlugin, ChannelOrderOfTheColourBytesDoesNotMatter)
{
    ASSERT_TRUE(plugin().ok());
    const int w = 45, h = 31;
    auto swapRedBlue = [](const Frame &f) {
        Frame r(f.size());
        for (size_t i = 0; i < f.size(); ++i)
            r[i] = (f[i] & 0xFF00FF00u) | ((f[i] & 0xFFu) << 16) | ((f[i] >> 16) & 0xFFu);
        return r;
    };
    const Frame a = makeFrame(w, h, 31), b = makeFrame(w, h, 32);
    Instance in(w, h);
    for (const Settings &set : {Settings{0.2, false, false}, Settings{0.55, true, true}, Settings{0.8, false, true}})
        EXPECT_EQ(swapRedBlue(render(in, swapRedBlue(a), swapRedBlue(b), set)), render(in, a, b, set))
            << describe(w, h, set);
}

// The peel is asymmetric top to bottom; a plug-in that handed the renderer
// frei0r's top-down rows as bottom-up ones would draw it mirrored, and this
// frame tells the two apart.
TEST(Frei0rPlugin, MidPeelFrameIsNotTheTopDownRendering)
{
    ASSERT_TRUE(plugin().ok());
    const int w = 40, h = 30;
    const Frame first = makeFrame(w, h, 1), second = makeFrame(w, h, 2);
    Instance in(w, h);
    const Settings set{0.1, false, false};
    const Frame out = render(in, first, second, set);
    auto flip = [&](const Frame &f) {
        Frame r(f.size());
        for (int y = 0; y < h; ++y)
            std::memcpy(&r[static_cast<size_t>(y) * w], &f[static_cast<size_t>(h - 1 - y) * w], w * 4);
        return r;
    };
    EXPECT_NE(out, flip(expected(flip(first), flip(second), w, h, set)));
    EXPECT_EQ(out, expected(first, second, w, h, set));
}

TEST(Frei0rPlugin, SingleInputShowsTheInputAsItIs)
{
    ASSERT_TRUE(plugin().ok());
    const int w = 5, h = 3;
    const Frame in = makeFrame(w, h, 9);
    Instance inst(w, h);
    inst.set(PROGRESS, 0.5);
    Frame out(in.size(), 0);
    plugin().update(inst.inst, 0.0, in.data(), out.data());
    EXPECT_EQ(out, in);
}

// Instances of different sizes and settings, used in turn: each frame is what
// a fresh instance would give.
TEST(Frei0rPlugin, InstancesKeepTheirOwnSizeAndParameters)
{
    ASSERT_TRUE(plugin().ok());
    const Frame a1 = makeFrame(33, 21, 1), a2 = makeFrame(33, 21, 2);
    const Frame b1 = makeFrame(8, 64, 3), b2 = makeFrame(8, 64, 4);
    Instance a(33, 21), b(8, 64);
    a.set(PROGRESS, 0.4);
    b.set(PROGRESS, 0.8);
    b.set(REVERSE, 1.0);
    b.set(BACKWARDS, 1.0);
    const Frame expectA = expected(a1, a2, 33, 21, {0.4, false, false});
    const Frame expectB = expected(b1, b2, 8, 64, {0.8, true, true});
    Frame outA(a1.size()), outB(b1.size());
    for (int round = 0; round < 2; ++round) {
        plugin().update2(a.inst, 0.0, a1.data(), a2.data(), nullptr, outA.data());
        plugin().update2(b.inst, 0.0, b1.data(), b2.data(), nullptr, outB.data());
        EXPECT_EQ(outA, expectA) << "round " << round;
        EXPECT_EQ(outB, expectB) << "round " << round;
    }
}

// frei0r lets a host run different instances on different threads at once.
TEST(Frei0rPlugin, ConcurrentInstancesShareNothing)
{
    ASSERT_TRUE(plugin().ok());
    struct Job {
        int w, h;
        Settings set;
        Frame first, second, expected, out;
        bool same = true;
    };
    std::vector<Job> jobs;
    const int sizes[][2] = {{64, 36}, {31, 17}, {48, 48}, {7, 90}};
    for (int i = 0; i < 4; ++i) {
        Job j;
        j.w = sizes[i][0];
        j.h = sizes[i][1];
        j.set = {0.15 + 0.22 * i, i % 2 == 1, i >= 2};
        j.first = makeFrame(j.w, j.h, 100 + i);
        j.second = makeFrame(j.w, j.h, 200 + i);
        j.expected = expected(j.first, j.second, j.w, j.h, j.set);
        j.out.assign(j.first.size(), 0);
        jobs.push_back(std::move(j));
    }
    std::vector<std::thread> threads;
    for (auto &j : jobs)
        threads.emplace_back([&j] {
            Instance in(j.w, j.h);
            in.set(PROGRESS, j.set.progress);
            in.set(REVERSE, j.set.reverse ? 1.0 : 0.0);
            in.set(BACKWARDS, j.set.backwards ? 1.0 : 0.0);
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
