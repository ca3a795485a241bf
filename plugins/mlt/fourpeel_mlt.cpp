// fourpeel_mlt.cpp - the four-piece peel as a native MLT transition, "fourpeel".
//
// Unlike a frei0r plug-in, which MLT feeds RGBA only, a native transition
// is asked for the image format its consumer wants and may render in it.
// This one draws YUV straight from the two clips' YUV pictures through the
// renderer's YUV door (fourpeelRenderYuv), and RGB(A) through its picture
// views (fourpeelRender), so MLT converts nothing for it: a pixel the peel
// leaves uncovered is its clip's own bytes.
//
//   format asked for          drawn as
//   yuv422 (packed)           FOURPEEL_YUYV422, 8 bits
//   yuv420p                   FOURPEEL_YUV420P, 8 bits
//   yuv422p16                 FOURPEEL_YUV422P, 16 bits
//   rgb                       FOURPEEL_COLOR3
//   rgba, and anything else   FOURPEEL_ALPHA_LAST
//
// YUV needs an even width (and for 4:2:0 an even height): MLT's own YUV
// buffers have no room for the last chroma column or row of an odd size,
// so such frames are drawn in RGBA. So are frames whose clips carry an alpha
// mask, which the RGBA views carry pixel for pixel.
//
// Properties (all read on every frame):
//   in, out        the transition's span: progress runs from 0 on its first
//                  frame to 1 on its last (MLT's luma stops one frame short
//                  of 1, which would cut from the last peel frame to the
//                  clip); with out=0, the span of the frame's producer;
//   reverse        as luma reads it: go from the B frame to the A frame;
//   earlier_first  1: when both inputs are clips of playlists that overlap
//                  at this frame (a same-track mix, as Kdenlive lays out a
//                  track: two playlists, the clips alternating between
//                  them), go from the clip that started first to the
//                  other, whatever reverse says; when the order cannot be
//                  told (other layouts), reverse decides;
//   backwards      play the peel backwards: the quarters of the clip it
//                  ends on curl in over the other;
//   corner         where the peel starts: 0 top left (the default), 1 top
//                  right, 2 bottom left, 3 bottom right;
//   threads        how many of MLT's slice threads draw one frame's rows:
//                  0 (the default) as many as MLT's pool has (at most 8;
//                  MLT_SLICES_COUNT sets the pool), for frames of half a
//                  million pixels and more; 1 the calling thread alone; N
//                  that many slices, whatever the size.
//
// A frame's rows are dealt to the slices in blocks of 8, round robin (the
// quarter in motion costs several times the copied rows, and early in its
// phase the roll lies in a few of them); the renderer draws each block
// through its row-slice entries, byte for byte as the whole frame. MLT's
// slice pool is the one its own filters share, so the threads are started
// once per process and a frame only wakes them.
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include <framework/mlt.h>

#include "fourpeel_view.h"
#include "fourpeel_yuv.h"

namespace {

// Which input started first, when the transition sits between two
// playlists of a multitrack: -1 cannot tell, 0 the A frame's clip, 1 the B
// frame's. Called while the frames are fetched (transition_process), when
// the playlists are not being edited.
int earlierInput(mlt_transition transition, mlt_position position)
{
    mlt_service service = mlt_service_producer(MLT_TRANSITION_SERVICE(transition));
    // Up the chain of services planted in the tractor's field (filters and
    // the transitions before this one) to the multitrack itself.
    for (int hops = 0; service && hops < 1000; ++hops) {
        if (mlt_service_identify(service) == mlt_service_multitrack_type)
            break;
        service = mlt_service_producer(service);
    }
    if (!service || mlt_service_identify(service) != mlt_service_multitrack_type)
        return -1;
    auto multitrack = reinterpret_cast<mlt_multitrack>(service);
    mlt_properties props = MLT_TRANSITION_PROPERTIES(transition);
    int tracks[2] = {mlt_properties_get_int(props, "a_track"), mlt_properties_get_int(props, "b_track")};
    mlt_position start[2] = {0, 0};
    for (int i = 0; i < 2; ++i) {
        if (tracks[i] < 0 || tracks[i] >= mlt_multitrack_count(multitrack))
            return -1;
        mlt_producer track = mlt_multitrack_track(multitrack, tracks[i]);
        if (!track || mlt_service_identify(MLT_PRODUCER_SERVICE(track)) != mlt_service_playlist_type)
            return -1;
        auto playlist = reinterpret_cast<mlt_playlist>(track);
        int clip = mlt_playlist_get_clip_index_at(playlist, position);
        mlt_playlist_clip_info info;
        if (clip < 0 || clip >= mlt_playlist_count(playlist) || mlt_playlist_is_blank(playlist, clip) ||
            mlt_playlist_get_clip_info(playlist, &info, clip) != 0 || position < info.start ||
            position >= info.start + info.frame_count)
            return -1;
        start[i] = info.start;
    }
    if (start[0] == start[1])
        return -1;
    return start[0] < start[1] ? 0 : 1;
}

// 0 on the transition's first frame to 1 on its last.
double transitionProgress(mlt_transition transition, mlt_frame frame)
{
    mlt_position in = mlt_transition_get_in(transition);
    mlt_position out = mlt_transition_get_out(transition);
    if (out == 0) {
        // Always active: the span of the frame's own producer, as luma.
        if (mlt_producer producer = mlt_frame_get_original_producer(frame)) {
            in = mlt_producer_get_in(producer);
            out = mlt_producer_get_out(producer);
        }
    }
    if (out <= in)
        return out == in && out != 0 ? 0.5 : 0.0;
    const double p = static_cast<double>(mlt_frame_get_position(frame) - in) / static_cast<double>(out - in);
    return p < 0.0 ? 0.0 : p > 1.0 ? 1.0 : p;
}

struct Door {
    mlt_image_format format; // what both clips are fetched in and the frame is drawn in
    int32_t yuvLayout;       // 0: a picture-view layout instead
    int32_t depth;
    int32_t viewLayout;
};

Door doorFor(mlt_image_format wanted, int width, int height)
{
    const bool evenWidth = width % 2 == 0, evenHeight = height % 2 == 0;
    switch (wanted) {
    case mlt_image_yuv422:
        if (evenWidth)
            return {mlt_image_yuv422, FOURPEEL_YUYV422, 8, 0};
        break;
    case mlt_image_yuv420p:
        if (evenWidth && evenHeight)
            return {mlt_image_yuv420p, FOURPEEL_YUV420P, 8, 0};
        break;
    case mlt_image_yuv422p16:
        if (evenWidth)
            return {mlt_image_yuv422p16, FOURPEEL_YUV422P, 16, 0};
        break;
    case mlt_image_rgb:
        return {mlt_image_rgb, 0, 0, FOURPEEL_COLOR3};
    default:
        break;
    }
    return {mlt_image_rgba, 0, 0, FOURPEEL_ALPHA_LAST};
}

// The planes of an MLT image of the door's format, top-down. (MLT's own
// mlt_image_format_planes misplaces the 4:2:0 Cr plane in 7.12.)
FourpeelYuvPicture yuvPlanes(const Door &door, uint8_t *data, int width, int height)
{
    FourpeelYuvPicture pic{};
    const ptrdiff_t w = width, h = height;
    switch (door.yuvLayout) {
    case FOURPEEL_YUYV422:
        pic.plane[0] = data;
        pic.rowStep[0] = w * 2;
        break;
    case FOURPEEL_YUV420P:
        pic.plane[0] = data;
        pic.plane[1] = data + w * h;
        pic.plane[2] = pic.plane[1] + (w / 2) * (h / 2);
        pic.rowStep[0] = w;
        pic.rowStep[1] = pic.rowStep[2] = w / 2;
        break;
    case FOURPEEL_YUV422P: // 16-bit samples
        pic.plane[0] = data;
        pic.plane[1] = data + w * h * 2;
        pic.plane[2] = pic.plane[1] + w * h;
        pic.rowStep[0] = w * 2;
        pic.rowStep[1] = pic.rowStep[2] = w;
        break;
    default:
        break;
    }
    return pic;
}

// One frame's drawing, shared by its slices.
struct Drawing {
    const Door *door;
    FourpeelYuvPicture p1, p2, po; // YUV
    const uint8_t *first, *second; // views
    uint8_t *out;
    int32_t width, height;
    float progress;
    uint32_t flags;
    int slices;
    int failed; // set by a slice that drew nothing
};

constexpr int32_t BLOCK = 8;

int32_t drawRows(const Drawing &d, int32_t y0, int32_t y1)
{
    if (d.door->yuvLayout)
        return fourpeelRenderYuvRows(&d.p1, &d.p2, &d.po, d.width, d.height, d.door->yuvLayout, d.door->depth,
                                     d.progress, d.flags, y0, y1);
    return fourpeelRenderRows(d.first, d.second, d.out, d.width, d.height,
                              static_cast<ptrdiff_t>(d.width) * fourpeelPixelBytes(d.door->viewLayout),
                              d.door->viewLayout, d.progress, d.flags, y0, y1);
}

// Slice index of jobs: blocks index, index + jobs, ... of the frame's rows.
int drawSlice(int, int index, int jobs, void *cookie)
{
    auto *d = static_cast<Drawing *>(cookie);
    for (int32_t y = index * BLOCK; y < d->height; y += jobs * BLOCK)
        if (!drawRows(*d, y, y + BLOCK < d->height ? y + BLOCK : d->height))
            __atomic_store_n(&d->failed, 1, __ATOMIC_RELAXED);
    return 0;
}

// Slices for a frame: below some half a million pixels waking the pool
// costs about what it saves.
int slicesFor(int threads, int32_t width, int32_t height)
{
    if (threads == 1 || threads < 0)
        return 1;
    const int32_t blocks = (height + BLOCK - 1) / BLOCK;
    int slices = threads;
    if (threads == 0) {
        if (static_cast<int64_t>(width) * height < 512 * 1024)
            return 1;
        // Eight slices took a 1080p frame to about a quarter of its time;
        // more add wake-ups for little.
        slices = mlt_slices_count_normal();
        slices = slices < 8 ? slices : 8;
    }
    return slices < blocks ? (slices > 1 ? slices : 1) : blocks;
}

int getImage(mlt_frame aFrame, uint8_t **image, mlt_image_format *format, int *width, int *height, int writable)
{
    mlt_frame bFrame = mlt_frame_pop_frame(aFrame);
    auto transition = static_cast<mlt_transition>(mlt_frame_pop_service(aFrame));
    mlt_properties props = MLT_TRANSITION_PROPERTIES(transition);
    mlt_properties aProps = MLT_FRAME_PROPERTIES(aFrame);

    const double progress = transitionProgress(transition, aFrame);
    int swap = mlt_properties_get_int(props, "reverse") != 0;
    if (mlt_properties_get_int(props, "earlier_first")) {
        const int earlier = mlt_properties_get_int(aProps, "fourpeel.earlier");
        if (earlier == 1 || earlier == 2)
            swap = earlier == 2;
    }
    uint32_t flags = mlt_properties_get_int(props, "backwards") ? FOURPEEL_DIR_REVERSE : FOURPEEL_DIR_FORWARD;
    const int corner = mlt_properties_get_int(props, "corner");
    flags |= static_cast<uint32_t>(corner >= 0 && corner <= 3 ? corner : 0);

    Door door = doorFor(*format, *width, *height);
    for (int attempt = 0; attempt < 2; ++attempt) {
        mlt_image_format aFormat = door.format, bFormat = door.format;
        int aw = *width, ah = *height, bw = *width, bh = *height;
        uint8_t *a = nullptr, *b = nullptr;
        int error = mlt_frame_get_image(aFrame, &a, &aFormat, &aw, &ah, 0);
        if (!error)
            error = mlt_frame_get_image(bFrame, &b, &bFormat, &bw, &bh, 0);
        if (error)
            return error;
        if (aFormat != door.format || bFormat != door.format || aw != bw || ah != bh || aw <= 0 || ah <= 0) {
            // A clip that cannot be had in the format, or two sizes: the A
            // frame as it came (MLT's scaler normally brings both to the
            // consumer's size).
            mlt_log_warning(MLT_TRANSITION_SERVICE(transition), "inputs %dx%d (format %d) and %dx%d (%d) do not match\n",
                            aw, ah, aFormat, bw, bh, bFormat);
            *image = a;
            *format = aFormat;
            *width = aw;
            *height = ah;
            return 0;
        }
        int alphaSize = 0;
        const bool alpha = mlt_frame_get_alpha_size(aFrame, &alphaSize) || mlt_frame_get_alpha_size(bFrame, &alphaSize);
        if (door.yuvLayout && alpha && attempt == 0) {
            // A mask beside YUV: the RGBA views carry it pixel for pixel.
            door = doorFor(mlt_image_rgba, aw, ah);
            continue;
        }
        const int size = mlt_image_format_size(door.format, aw, ah, nullptr);
        auto *out = static_cast<uint8_t *>(mlt_pool_alloc(size));
        if (!out)
            return 1;
        Drawing d{};
        d.door = &door;
        d.first = swap ? b : a;
        d.second = swap ? a : b;
        d.out = out;
        d.width = aw;
        d.height = ah;
        d.progress = static_cast<float>(progress);
        if (door.yuvLayout) {
            if (mlt_properties_get_int(aProps, "full_range") || mlt_properties_get_int(aProps, "force_full_luma"))
                flags |= FOURPEEL_FULL_RANGE;
            d.p1 = yuvPlanes(door, const_cast<uint8_t *>(d.first), aw, ah);
            d.p2 = yuvPlanes(door, const_cast<uint8_t *>(d.second), aw, ah);
            d.po = yuvPlanes(door, out, aw, ah);
        }
        d.flags = flags;
        d.slices = slicesFor(mlt_properties_get_int(props, "threads"), aw, ah);
        if (d.slices > 1)
            mlt_slices_run_normal(d.slices, drawSlice, &d);
        else
            d.failed = !drawRows(d, 0, ah);
        if (d.failed) {
            mlt_pool_release(out);
            mlt_log_error(MLT_TRANSITION_SERVICE(transition), "cannot draw a %dx%d frame\n", aw, ah);
            return 1;
        }
        mlt_frame_set_image(aFrame, out, size, mlt_pool_release);
        // The frame's pixels now come from both clips: the A clip's mask no
        // longer belongs to them (RGBA carries its own alpha).
        mlt_frame_set_alpha(aFrame, nullptr, 0, nullptr);
        *image = out;
        *format = door.format;
        *width = aw;
        *height = ah;
        (void)writable;
        return 0;
    }
    return 1;
}

mlt_frame process(mlt_transition transition, mlt_frame aFrame, mlt_frame bFrame)
{
    mlt_properties props = MLT_TRANSITION_PROPERTIES(transition);
    if (mlt_properties_get_int(props, "earlier_first")) {
        const int earlier = earlierInput(transition, mlt_frame_get_position(aFrame));
        mlt_properties_set_int(MLT_FRAME_PROPERTIES(aFrame), "fourpeel.earlier", earlier + 1);
    }
    mlt_frame_push_service(aFrame, transition);
    mlt_frame_push_frame(aFrame, bFrame);
    mlt_frame_push_get_image(aFrame, getImage);
    return aFrame;
}

mlt_properties metadata(mlt_service_type, const char *, void *data)
{
    char file[PATH_MAX];
    std::snprintf(file, sizeof file, "%s/fourpeel/%s", mlt_environment("MLT_DATA"), static_cast<const char *>(data));
    return mlt_properties_parse_yaml(file);
}

} // namespace

extern "C" {

void *transitionFourpeelInit(mlt_profile, mlt_service_type, const char *, const void *)
{
    mlt_transition transition = mlt_transition_new();
    if (!transition)
        return nullptr;
    transition->process = process;
    mlt_properties props = MLT_TRANSITION_PROPERTIES(transition);
    // Video only, as luma.
    mlt_properties_set_int(props, "_transition_type", 1);
    return transition;
}

MLT_REPOSITORY
{
    MLT_REGISTER(mlt_service_transition_type, "fourpeel", transitionFourpeelInit);
    MLT_REGISTER_METADATA(mlt_service_transition_type, "fourpeel", metadata, const_cast<char *>("transition_fourpeel.yml"));
}

} // extern "C"
