// fourpeel_frei0r.cpp - the four-piece peel as a frei0r "mixer2" transition.
//
// The plug-in declares RGBA8888, the byte order MLT's images already have:
// MLT swaps red and blue into and out of a plug-in that declares BGRA8888,
// two extra passes over every picture. The renderer darkens the three colour
// bytes of a pixel alike and carries the alpha byte, so the channel order
// does not matter to it, and hosts that hand over BGRA (GStreamer negotiates
// whatever the plug-in declares) get the same frame.
//
// Each frame is drawn by fourpeelRender straight from the host's two input
// buffers into its output buffer: top-down rows, width * 4 bytes apart, the
// top-left pixel first. The renderer peels them as the DLL peels the same
// pictures handed over bottom-up, so on screen the top-left quarter goes
// first, as in the DLL's host. Nothing is converted or allocated per frame,
// and an instance holds only its size and parameters.
//
// Parameters, in MLT's sense of a transition between its A and B frames:
//   progress   0 shows the clip the transition starts from, 1 the one it
//              ends on;
//   reverse    the transition goes from B to A instead of from A to B (what
//              MLT's luma does with it, and what Kdenlive saves for a mix
//              whose earlier clip lies on the second of the track's two
//              sub-tracks);
//   backwards  the peel played backwards: the quarters of the clip the
//              transition ends on curl in over the other one.
// Whatever the two switches say, progress 1 shows the clip the transition
// ends on, so a mix always ends on its later clip.
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>

// frei0r.h declares its entry points without C linkage of its own.
extern "C" {
#include <frei0r.h>
}

#include "fourpeel_view.h"

namespace {

enum ParamIndex { PARAM_PROGRESS = 0, PARAM_REVERSE = 1, PARAM_BACKWARDS = 2, PARAM_COUNT = 3 };

struct Instance {
    int32_t width = 0;
    int32_t height = 0;
    double progress = 0.0;
    bool reverse = false;
    bool backwards = false;
};

// frei0r doubles live in [0, 1]. A host that strays outside gets the nearest
// end, and a value that is not a number counts as the start, so that the
// renderer is only ever given a finite progress.
double clampUnit(double v)
{
    if (!(v >= 0.0))
        return 0.0;
    return v > 1.0 ? 1.0 : v;
}

} // namespace

extern "C" {

int f0r_init() { return 1; }

void f0r_deinit() {}

void f0r_get_plugin_info(f0r_plugin_info_t *info)
{
    info->name = "fourpeel";
    info->author = "fourpeel developers";
    info->plugin_type = F0R_PLUGIN_TYPE_MIXER2;
    info->color_model = F0R_COLOR_MODEL_RGBA8888;
    info->frei0r_version = FREI0R_MAJOR_VERSION;
    info->major_version = 3;
    info->minor_version = 1;
    info->num_params = PARAM_COUNT;
    info->explanation = "Four-piece page peel: the four quarters of the first clip curl away one "
                        "after another, revealing the second clip";
}

void f0r_get_param_info(f0r_param_info_t *info, int index)
{
    switch (index) {
    case PARAM_PROGRESS:
        info->name = "progress";
        info->type = F0R_PARAM_DOUBLE;
        info->explanation = "Progress of the transition: 0 shows the clip it starts from, 1 the clip it ends on";
        break;
    case PARAM_REVERSE:
        info->name = "reverse";
        info->type = F0R_PARAM_BOOL;
        info->explanation = "Go from the second input to the first instead of from the first to the second";
        break;
    case PARAM_BACKWARDS:
        info->name = "backwards";
        info->type = F0R_PARAM_BOOL;
        info->explanation = "Play the peel backwards: the quarters of the clip it ends on curl in over the other";
        break;
    default:
        break;
    }
}

f0r_instance_t f0r_construct(unsigned int width, unsigned int height)
{
    // The renderer takes sizes and the row step as 32-bit integers.
    if (width == 0 || height == 0 || width > static_cast<unsigned int>(INT32_MAX / 4) ||
        height > static_cast<unsigned int>(INT32_MAX))
        return nullptr;
    try {
        auto inst = std::make_unique<Instance>();
        inst->width = static_cast<int32_t>(width);
        inst->height = static_cast<int32_t>(height);
        return inst.release();
    } catch (const std::exception &) { // out of memory: the host is told by the null instance
        return nullptr;
    }
}

void f0r_destruct(f0r_instance_t instance) { delete static_cast<Instance *>(instance); }

void f0r_set_param_value(f0r_instance_t instance, f0r_param_t param, int index)
{
    auto *inst = static_cast<Instance *>(instance);
    const double v = *static_cast<const double *>(param);
    switch (index) {
    case PARAM_PROGRESS:
        inst->progress = clampUnit(v);
        break;
    case PARAM_REVERSE:
        inst->reverse = v >= 0.5;
        break;
    case PARAM_BACKWARDS:
        inst->backwards = v >= 0.5;
        break;
    default:
        break;
    }
}

void f0r_get_param_value(f0r_instance_t instance, f0r_param_t param, int index)
{
    const auto *inst = static_cast<const Instance *>(instance);
    auto *out = static_cast<double *>(param);
    switch (index) {
    case PARAM_PROGRESS:
        *out = inst->progress;
        break;
    case PARAM_REVERSE:
        *out = inst->reverse ? 1.0 : 0.0;
        break;
    case PARAM_BACKWARDS:
        *out = inst->backwards ? 1.0 : 0.0;
        break;
    default:
        break;
    }
}

void f0r_update2(f0r_instance_t instance, double /*time: progress is a parameter*/,
                 const uint32_t *inframe1, const uint32_t *inframe2, const uint32_t * /*inframe3*/,
                 uint32_t *outframe)
{
    const auto *inst = static_cast<const Instance *>(instance);
    const auto *a = reinterpret_cast<const unsigned char *>(inframe1);
    const auto *b = reinterpret_cast<const unsigned char *>(inframe2);
    fourpeelRender(inst->reverse ? b : a, inst->reverse ? a : b, reinterpret_cast<unsigned char *>(outframe),
                   inst->width, inst->height, static_cast<ptrdiff_t>(inst->width) * 4, FOURPEEL_ALPHA_LAST,
                   static_cast<float>(inst->progress), inst->backwards ? FOURPEEL_DIR_REVERSE : FOURPEEL_DIR_FORWARD);
}

// The one-input entry point exists for hosts that look it up on every
// plug-in. With a single input there is no second clip, so the frame shows
// the first clip as it is.
void f0r_update(f0r_instance_t instance, double /*time*/, const uint32_t *inframe, uint32_t *outframe)
{
    const auto *inst = static_cast<const Instance *>(instance);
    std::memmove(outframe, inframe, static_cast<size_t>(inst->width) * static_cast<size_t>(inst->height) * 4);
}

} // extern "C"
