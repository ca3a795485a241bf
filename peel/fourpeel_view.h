/* fourpeel_view.h - the four-piece page peel drawn straight into a caller's pictures.
 *
 * One call renders one frame of the transition from `first` (shown at
 * progress 0) to `second` (shown at progress 1) into `dest`. The three
 * pictures share one size, one pixel layout and one row step; each pointer
 * is the first byte of the picture's top-left pixel as it is shown, and
 * `rowStep` is the distance in bytes from a shown row to the row below it:
 * positive for top-down buffers (numpy, canvas ImageData, MLT, ffmpeg),
 * negative for bottom-up ones (a Windows DIB: point at the last row in
 * memory). Any padding between rows is the caller's and is never touched.
 *
 *     fourpeelRender(a, b, out, width, height, width * 4, FOURPEEL_ALPHA_LAST,
 *                    0.375f, FOURPEEL_DIR_FORWARD);
 *
 * The frame is the one kuDLLApplyEffect (fourpeel.h) draws for the same
 * pictures handed over as a bottom-up bitmap: the peel starts at the top
 * left of the screen and the quarters follow clockwise. The colour bytes are
 * exactly those kuDLLApplyEffect gives; the roll darkens all colour bytes of
 * a pixel alike, so the order of the channels does not matter (RGB and BGR
 * are one layout). In 4-byte layouts the alpha byte is carried from the
 * pixel shown and never darkened.
 *
 * `flags` holds the direction bits of fourpeel.h (FOURPEEL_DIR_FORWARD: the first
 * picture peels away; FOURPEEL_DIR_REVERSE: the second one curls in over the
 * first; neither: the first picture is shown until progress 1) and the
 * starting corner. A corner other than the top left mirrors the whole
 * transition: the frame is the mirror image of the frame of the mirrored
 * pictures, so for the top right and the bottom left the quarters also
 * follow each other anticlockwise.
 *
 * `progress` is read as kuDLLApplyEffect reads it (0 and exactly 1 show one
 * picture; values outside 0..1, NaN and infinities are defined and draw a
 * frame of one picture or an empty peel).
 *
 * The renderer allocates nothing, starts no thread and keeps no state:
 * frames may be rendered concurrently into different destinations. A
 * destination that is one of the pictures (rendering in place) is allowed.
 *
 * Returns 1 when the frame was drawn and 0, drawing nothing, when the
 * arguments do not describe pictures: an unknown layout or flag bit, a
 * negative size, a null picture with pixels, rows that overlap (|rowStep|
 * smaller than a row's pixels) or a row step beyond 2^31 - 1 bytes.
 */
#ifndef FOURPEEL_VIEW_H
#define FOURPEEL_VIEW_H

#include <stddef.h>
#include <stdint.h>

#include "fourpeel.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Pixel layouts. */
#define FOURPEEL_COLOR3 1      /* 3 bytes a pixel: blue-green-red or red-green-blue */
#define FOURPEEL_ALPHA_LAST 2  /* 4 bytes, alpha last: RGBA, BGRA (or an unused fourth byte) */
#define FOURPEEL_ALPHA_FIRST 3 /* 4 bytes, alpha first: ARGB, ABGR */

/* Starting corners, in flags beside the direction bits. */
#define FOURPEEL_START_TOP_LEFT 0x0u
#define FOURPEEL_START_TOP_RIGHT 0x1u    /* columns mirrored */
#define FOURPEEL_START_BOTTOM_LEFT 0x2u  /* rows mirrored */
#define FOURPEEL_START_BOTTOM_RIGHT 0x3u /* both mirrored */
#define FOURPEEL_START_MASK 0x3u

FOURPEEL_API int32_t FOURPEEL_CALL fourpeelRender(const unsigned char *first, const unsigned char *second,
                                                  unsigned char *dest, int32_t width, int32_t height,
                                                  ptrdiff_t rowStep, int32_t layout, float progress,
                                                  uint32_t flags);

/* Rows y0 .. y1 - 1 of the frame fourpeelRender draws (rows counted as
 * shown, 0 the top one; 0 <= y0 <= y1 <= height), byte for byte as the whole
 * frame draws them, and nothing else: a caller that wants one frame soon
 * splits its rows between threads of its own, each drawing a slice, since
 * the renderer itself starts none. Slices of one frame may be drawn in any
 * order and at the same time.
 *
 *     fourpeelRenderRows(a, b, out, width, height, width * 4, FOURPEEL_ALPHA_LAST,
 *                        0.375f, FOURPEEL_DIR_FORWARD, 0, height / 2);
 *
 * Returns 1 when the rows were drawn, and 0, drawing nothing, for the
 * arguments fourpeelRender refuses, a slice outside the picture, and a
 * destination that shares bytes with either picture: in place, a row of the
 * frame depends on what other rows' writes leave in the sources, so such a
 * frame is drawn whole by fourpeelRender. */
FOURPEEL_API int32_t FOURPEEL_CALL fourpeelRenderRows(const unsigned char *first, const unsigned char *second,
                                                      unsigned char *dest, int32_t width, int32_t height,
                                                      ptrdiff_t rowStep, int32_t layout, float progress,
                                                      uint32_t flags, int32_t y0, int32_t y1);

/* Bytes a pixel takes in a layout, 0 for an unknown one. */
static inline int32_t fourpeelPixelBytes(int32_t layout)
{
    return layout == FOURPEEL_COLOR3 ? 3 : (layout == FOURPEEL_ALPHA_LAST || layout == FOURPEEL_ALPHA_FIRST) ? 4 : 0;
}

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* FOURPEEL_VIEW_H */
