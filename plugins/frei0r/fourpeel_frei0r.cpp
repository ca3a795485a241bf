// fourpeel_frei0r.cpp - the four-piece peel as a frei0r "mixer2" transition.
//
// frei0r hands over top-down rows of 4-byte BGRA pixels. The renderer works
// on the pictures a Windows host gives the effect DLL: bottom-up rows of
// 3-byte blue-green-red pixels, fourpeelStride(width) bytes apart. So each
// frame is converted into that layout (row 0 of the scratch picture is the
// frame's bottom row, which is what makes the peel start in the top-left
// quarter on screen, as it does in the DLL's host), rendered with the one
// kuDLLApplyEffect, and converted back with opaque alpha.
//
// Each instance owns its three scratch pictures, sized once in f0r_construct
// and released in f0r_destruct; nothing is shared between instances, and no
// frame allocates.
#include <bit>
#include <cmath>
#include <cstring>
#include <cstdint>
#include <exception>
#include <memory>
#include <vector>

// frei0r.h declares its entry points without C linkage of its own.
extern "C" {
#include <frei0r.h>
}

#include "fourpeel.h"

namespace {

enum ParamIndex { PARAM_PROGRESS = 0, PARAM_REVERSE = 1, PARAM_COUNT = 2 };

struct Instance {
    int32_t width = 0;
    int32_t height = 0;
    int32_t stride = 0;
    double progress = 0.0;
    bool reverse = false;
    PictureHeader header{};
    std::vector<unsigned char> first, second, dest; // stride * height bytes each
};

// Top-down BGRA into bottom-up BGR. The padding at the end of each scratch
// row is never written; it stays as f0r_construct zeroed it.
//
// Byte by byte, the conversions would take as long as the peel itself, so on
// little-endian machines every pixel but a row's last moves as one 4-byte
// load and one 4-byte store: the store's fourth byte falls on the next
// pixel's first, which the next store writes properly.
void toRenderer(const Instance &inst, const uint32_t *frame, unsigned char *pic)
{
    const auto *src = reinterpret_cast<const unsigned char *>(frame);
    const size_t rowBytes = static_cast<size_t>(inst.width) * 4;
    for (int32_t r = 0; r < inst.height; ++r) {
        const unsigned char *__restrict s = src + static_cast<size_t>(inst.height - 1 - r) * rowBytes;
        unsigned char *__restrict d = pic + static_cast<size_t>(r) * static_cast<size_t>(inst.stride);
        int32_t c = 0;
        if constexpr (std::endian::native == std::endian::little) {
            for (; c + 1 < inst.width; ++c, s += 4, d += 3) {
                uint32_t px;
                std::memcpy(&px, s, 4);
                std::memcpy(d, &px, 4);
            }
        }
        for (; c < inst.width; ++c, s += 4, d += 3) {
            d[0] = s[0];
            d[1] = s[1];
            d[2] = s[2];
        }
    }
}

// Bottom-up BGR back into top-down BGRA; the peel has no transparency. The
// 4-byte loads read one byte of the next pixel, whose place alpha takes.
void fromRenderer(const Instance &inst, const unsigned char *pic, uint32_t *frame)
{
    auto *dst = reinterpret_cast<unsigned char *>(frame);
    const size_t rowBytes = static_cast<size_t>(inst.width) * 4;
    for (int32_t r = 0; r < inst.height; ++r) {
        const unsigned char *__restrict s = pic + static_cast<size_t>(r) * static_cast<size_t>(inst.stride);
        unsigned char *__restrict d = dst + static_cast<size_t>(inst.height - 1 - r) * rowBytes;
        int32_t c = 0;
        if constexpr (std::endian::native == std::endian::little) {
            for (; c + 1 < inst.width; ++c, s += 3, d += 4) {
                uint32_t px;
                std::memcpy(&px, s, 4);
                px |= 0xFF000000u;
                std::memcpy(d, &px, 4);
            }
        }
        for (; c < inst.width; ++c, s += 3, d += 4) {
            d[0] = s[0];
            d[1] = s[1];
            d[2] = s[2];
            d[3] = 255;
        }
    }
}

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
    info->color_model = F0R_COLOR_MODEL_BGRA8888;
    info->frei0r_version = FREI0R_MAJOR_VERSION;
    info->major_version = 3;
    info->minor_version = 0;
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
        info->explanation = "Progress of the transition: 0 shows the first clip, 1 the second";
        break;
    case PARAM_REVERSE:
        info->name = "reverse";
        info->type = F0R_PARAM_BOOL;
        info->explanation = "Play the peel backwards: the second clip's quarters curl in over the first";
        break;
    default:
        break;
    }
}

f0r_instance_t f0r_construct(unsigned int width, unsigned int height)
{
    // The renderer counts in 32-bit integers; keep every byte offset of a
    // scratch picture inside that range.
    if (width == 0 || height == 0 || width > static_cast<unsigned int>((INT32_MAX - 3) / 3))
        return nullptr;
    const int32_t stride = fourpeelStride(static_cast<int32_t>(width));
    if (height > static_cast<unsigned int>(INT32_MAX / stride))
        return nullptr;
    try {
        auto inst = std::make_unique<Instance>();
        inst->width = static_cast<int32_t>(width);
        inst->height = static_cast<int32_t>(height);
        inst->stride = stride;
        inst->header.pictureWidth = inst->width;
        const size_t bytes = static_cast<size_t>(stride) * height;
        inst->first.assign(bytes, 0);
        inst->second.assign(bytes, 0);
        inst->dest.assign(bytes, 0);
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
    default:
        break;
    }
}

void f0r_update2(f0r_instance_t instance, double /*time: progress is a parameter*/,
                 const uint32_t *inframe1, const uint32_t *inframe2, const uint32_t * /*inframe3*/,
                 uint32_t *outframe)
{
    auto *inst = static_cast<Instance *>(instance);
    toRenderer(*inst, inframe1, inst->first.data());
    toRenderer(*inst, inframe2, inst->second.data());

    EffFrame frame{};
    frame.destPixels = inst->dest.data();
    frame.header = &inst->header;
    frame.firstPixels = inst->first.data();
    frame.secondPixels = inst->second.data();
    frame.flags = inst->reverse ? EFF_DIR_REVERSE : EFF_DIR_FORWARD;
    frame.progress = static_cast<float>(inst->progress);
    frame.regionX = 0;
    frame.regionY = 0;
    frame.regionWidth = inst->width;
    frame.regionHeight = inst->height;
    kuDLLApplyEffect(1, &frame);

    fromRenderer(*inst, inst->dest.data(), outframe);
}

// The one-input entry point exists for hosts that look it up on every
// plug-in. With a single input there is no second clip, so the frame shows
// the first clip as it is.
void f0r_update(f0r_instance_t instance, double /*time*/, const uint32_t *inframe, uint32_t *outframe)
{
    const auto *inst = static_cast<const Instance *>(instance);
    const size_t pixels = static_cast<size_t>(inst->width) * static_cast<size_t>(inst->height);
    const auto *s = reinterpret_cast<const unsigned char *>(inframe);
    auto *d = reinterpret_cast<unsigned char *>(outframe);
    for (size_t i = 0; i < pixels; ++i, s += 4, d += 4) {
        d[0] = s[0];
        d[1] = s[1];
        d[2] = s[2];
        d[3] = 255;
    }
}

} // extern "C"
