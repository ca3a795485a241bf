/* fourpeel_yuv.h - the four-piece page peel drawn straight into YUV pictures.
 *
 * The YUV door of the renderer: one call renders the frame fourpeelRender
 * (fourpeel_view.h) would draw, straight into the planar, semi-planar and
 * packed YUV pictures editors and encoders hold, so that nothing converts a
 * picture to RGB and back.
 *
 *     FourpeelYuvPicture a = {{ya, ua, va}, {w, w / 2, w / 2}}, ...;
 *     fourpeelRenderYuv(&a, &b, &out, w, h, FOURPEEL_YUV420P, 8, 0.375f, FOURPEEL_DIR_FORWARD);
 *
 * What a pixel shows is decided exactly as fourpeelRender decides it for
 * pictures of the same size, flags and progress: its own position in the
 * first or the second picture, or, on the roll, a point of the picture
 * peeling away, darkened by a shade of 0 to 40 (RGB levels of 255).
 *
 *  - A pixel that shows its own position of a picture (everything but the
 *    roll's band, and the parts of the band that do too) is copied sample
 *    for sample: its luma, and the chroma that goes with it, are that
 *    picture's own bytes.
 *  - Luma of a shaded pixel: the RGB shade takes the same amount s from R,
 *    G and B, which leaves Cb and Cr as they are and takes s / 255 of the
 *    luma's full scale from Y. So Y' = Y - offset(s), at least 0, with
 *    offset(s) = round(s * L / 255), L = 2^depth - 1 in full range and
 *    219 * 2^(depth - 8) in limited range (16..235 at 8 bits): at 8 bits
 *    offset(s) = s in full range and round(s * 219 / 255) (0..34) in limited
 *    range. Decoded with either matrix (BT.601, BT.709, ...) and each channel
 *    clamped at 0, the result is the RGB shade of the decoded pixel up to
 *    the rounding of offset(s) and of the decoding itself. In limited range
 *    luma may fall below 16 into the footroom, as far as the shade takes it,
 *    because decoding then clamps each channel as the RGB shade does. Only
 *    where Y < offset(s) (the darkest pixels, and in limited range only a
 *    pixel within 34 levels of 0) Y' stops at 0, and a saturated colour
 *    there keeps a little more of its brightest channel than the RGB shade
 *    would leave.
 *  - Chroma follows the co-sited luma pixel: a chroma sample is drawn with
 *    the luma pixel at the top left of the pixels it covers (as shown:
 *    even columns in 4:2:2, even columns of even rows in 4:2:0), and takes
 *    the chroma sample that covers that pixel's source in the picture it
 *    shows, unchanged by the shade. With an odd width or height the last
 *    chroma column or row covers one luma column or row and follows it.
 *
 * Pictures. FourpeelYuvPicture holds the first byte of each plane's top-left
 * sample (as shown) and each plane's row step: the bytes from a shown row
 * to the row below, negative for bottom-up buffers. Each picture has steps
 * of its own, each plane its own; padding between rows is never touched.
 * Samples are 1 byte at depth 8 and 2 bytes (native byte order, the value
 * in the low bits, as ffmpeg's ...le formats on little-endian machines) at
 * depths 9 to 16, planar and semi-planar layouts only; packed layouts are 8
 * bits. A 16-bit P016/P010 picture is FOURPEEL_NV12 at depth 16.
 *
 *   layout            planes (plane[0], plane[1], plane[2])   chroma
 *   FOURPEEL_YUV420P  Y, Cb, Cr                               halved both ways
 *   FOURPEEL_YUV422P  Y, Cb, Cr                               halved across
 *   FOURPEEL_YUV444P  Y, Cb, Cr                               full
 *   FOURPEEL_NV12     Y, Cb Cr interleaved, unused            halved both ways
 *   FOURPEEL_YUYV422  Y0 Cb Y1 Cr, unused, unused             halved across
 *   FOURPEEL_UYVY422  Cb Y0 Cr Y1, unused, unused             halved across
 *
 * A chroma plane of a picture w x h has (w + 1) / 2 samples a row where
 * chroma is halved across and (h + 1) / 2 rows where it is halved down. A
 * packed row holds (w + 1) / 2 groups of 4 bytes; with an odd width the
 * second luma byte of the last group belongs to no pixel and is not
 * written. fourpeelYuvRowBytes and fourpeelYuvRows give each plane's size.
 *
 * `flags` holds the direction bits of fourpeel.h and the starting corner of
 * fourpeel_view.h, which mirror the transition as there, and
 * FOURPEEL_FULL_RANGE for full-range ("jpeg", "pc") pictures; without it the
 * pictures are limited range ("tv", "mpeg"). The range only changes the
 * shade's luma offset. `progress` is read as fourpeelRender reads it.
 *
 * The renderer allocates nothing, starts no thread and keeps no state.
 *
 * Returns 1 when the frame was drawn and 0, drawing nothing, when the
 * arguments do not describe pictures: an unknown layout or flag bit, a
 * depth the layout does not take, a negative size, a null picture or plane
 * with samples, rows of a plane that overlap, a row step beyond 2^31 - 1
 * bytes, pictures of more than about 2^30 pixels (the width rounded up to a
 * power of two, times the height, beyond 2^31 - 1), or a destination plane
 * that shares a byte with a plane of either picture: unlike fourpeelRender,
 * the YUV door does not render in place (a host that has only the first
 * picture to write into copies it first). A size of 0 draws nothing and
 * returns 1.
 */
#ifndef FOURPEEL_YUV_H
#define FOURPEEL_YUV_H

#include <stddef.h>
#include <stdint.h>

#include "fourpeel_view.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Layouts. */
#define FOURPEEL_YUV420P 1
#define FOURPEEL_YUV422P 2
#define FOURPEEL_YUV444P 3
#define FOURPEEL_NV12 4
#define FOURPEEL_YUYV422 5 /* MLT's mlt_image_yuv422, ffmpeg's yuyv422 */
#define FOURPEEL_UYVY422 6 /* ffmpeg's uyvy422 */

/* In flags beside the direction bits and the starting corner. */
#define FOURPEEL_FULL_RANGE 0x100u

typedef struct FourpeelYuvPicture {
    unsigned char *plane[3]; /* first byte of each plane's top-left sample; unused planes are ignored */
    ptrdiff_t rowStep[3];    /* bytes from a shown row to the row below, per plane */
} FourpeelYuvPicture;

FOURPEEL_API int32_t FOURPEEL_CALL fourpeelRenderYuv(const FourpeelYuvPicture *first, const FourpeelYuvPicture *second,
                                                     const FourpeelYuvPicture *dest, int32_t width, int32_t height,
                                                     int32_t layout, int32_t depth, float progress, uint32_t flags);

/* Rows y0 .. y1 - 1 of the frame fourpeelRenderYuv draws (rows counted as
 * shown, 0 the top one; 0 <= y0 <= y1 <= height), byte for byte as the
 * whole frame draws them: the luma of those rows and the chroma samples
 * whose top-left pixel lies in them (in 4:2:0, chroma row c goes with luma
 * row 2c), and nothing else. Slices of one frame may be drawn in any order
 * and at the same time from threads of the caller's own, since the renderer
 * starts none; any split of the rows works, odd boundaries included.
 * Returns 1, or 0 drawing nothing for the arguments fourpeelRenderYuv
 * refuses and a slice outside the picture. */
FOURPEEL_API int32_t FOURPEEL_CALL fourpeelRenderYuvRows(const FourpeelYuvPicture *first,
                                                         const FourpeelYuvPicture *second,
                                                         const FourpeelYuvPicture *dest, int32_t width, int32_t height,
                                                         int32_t layout, int32_t depth, float progress, uint32_t flags,
                                                         int32_t y0, int32_t y1);

/* Planes a layout uses (1 to 3), 0 for an unknown layout. */
static inline int32_t fourpeelYuvPlanes(int32_t layout)
{
    return layout >= FOURPEEL_YUV420P && layout <= FOURPEEL_YUV444P ? 3
           : layout == FOURPEEL_NV12                                 ? 2
           : layout == FOURPEEL_YUYV422 || layout == FOURPEEL_UYVY422 ? 1
                                                                     : 0;
}

/* Whether a layout takes a depth: 8 for every layout, 9 to 16 for the
 * planar and semi-planar ones. */
static inline int32_t fourpeelYuvDepthValid(int32_t layout, int32_t depth)
{
    const int32_t planes = fourpeelYuvPlanes(layout);
    return planes > 1 ? depth >= 8 && depth <= 16 : planes == 1 && depth == 8;
}

/* The bytes of a plane's row that hold samples, for a picture `width`
 * pixels wide; 0 for a plane the layout does not use or an invalid layout,
 * depth or width. */
static inline int64_t fourpeelYuvRowBytes(int32_t layout, int32_t depth, int32_t width, int32_t plane)
{
    if (!fourpeelYuvDepthValid(layout, depth) || width < 0 || plane < 0 || plane >= fourpeelYuvPlanes(layout))
        return 0;
    const int64_t sample = depth > 8 ? 2 : 1, half = ((int64_t)width + 1) / 2;
    if (layout == FOURPEEL_YUYV422 || layout == FOURPEEL_UYVY422)
        return half * 4;
    if (plane == 0 || layout == FOURPEEL_YUV444P)
        return (int64_t)width * sample;
    return layout == FOURPEEL_NV12 ? half * 2 * sample : half * sample;
}

/* The rows of a plane, for a picture `height` rows high (0 as above). */
static inline int64_t fourpeelYuvRows(int32_t layout, int32_t height, int32_t plane)
{
    if (fourpeelYuvPlanes(layout) == 0 || height < 0 || plane < 0 || plane >= fourpeelYuvPlanes(layout))
        return 0;
    const int halvedDown = layout == FOURPEEL_YUV420P || layout == FOURPEEL_NV12;
    return plane > 0 && halvedDown ? ((int64_t)height + 1) / 2 : height;
}

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* FOURPEEL_YUV_H */
