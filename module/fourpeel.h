/* fourpeel.h - the four-piece page peel transition: records and entry points.
 *
 * This is the whole public interface. A host fills an EffFrame and calls
 * kuDLLApplyEffect once per output frame; kuDLLGetEffInfo fills an EffInfo
 * with the effect's name, category, description and direction bits.
 *
 * The records are laid out as a 32-bit host lays them out. On 64-bit builds
 * the address fields are 8 bytes wide and every field takes its natural
 * alignment; the offsets of both layouts are pinned below.
 *
 * Pictures are rows of 3-byte pixels, `stride` = ((width * 3 + 3) / 4) * 4
 * bytes apart, counted in memory order. Every front end of this project hands
 * pictures over bottom-up and blue-green-red, as a Windows bottom-up bitmap.
 */
#ifndef FOURPEEL_H
#define FOURPEEL_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32) && !defined(_WIN64)
#define FOURPEEL_CALL __cdecl
#else
#define FOURPEEL_CALL
#endif

#if defined(_WIN32)
#define FOURPEEL_API /* exports are listed in the module definition file */
#elif defined(__GNUC__)
#define FOURPEEL_API __attribute__((visibility("default")))
#else
#define FOURPEEL_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Direction bits of EffFrame::flags; the same values are advertised in EffInfo. */
#define EFF_DIR_FORWARD 0x40000u
#define EFF_DIR_REVERSE 0x80000u
#define EFF_DIR_MASK 0xC0000u

/* The host's picture description; only pictureWidth is read. */
typedef struct PictureHeader {
    int32_t hostField0;
    int32_t pictureWidth; /* width of all three pictures, in pixels */
} PictureHeader;

/* One frame request. Fields named reserved* belong to the host and are never read. */
typedef struct EffFrame {
    int32_t reserved0;
    unsigned char *destPixels;       /* first byte of the destination picture */
    const PictureHeader *header;     /* width shared by all three pictures */
    const unsigned char *firstPixels;  /* first clip, shown at progress 0 */
    int32_t reserved16;
    const unsigned char *secondPixels; /* second clip, shown at progress 1 */
    int32_t reserved24;
    uint32_t flags;                  /* only EFF_DIR_MASK is read */
    unsigned char reserved32[20];
    float progress;                  /* 0 .. 1 */
    int32_t regionX;                 /* region, in pixels and memory-order rows */
    int32_t regionY;
    int32_t regionWidth;
    int32_t regionHeight;
} EffFrame;

/* The effect description the host asks for. Fields named unused* are not written. */
typedef struct EffInfo {
    char category[25];
    char unused25[20];
    char effectName[20];
    char description[129];
    char unused194[2];
    int32_t zero196;
    uint32_t directionMask; /* EFF_DIR_MASK */
    uint32_t forwardFlag;   /* EFF_DIR_FORWARD */
    uint32_t reverseFlag;   /* EFF_DIR_REVERSE */
    int32_t zero212;
    int32_t zero216;
    int32_t zero220;
    char unused224[24];
    int32_t zero248;
    char unused252[12];
    int32_t value264; /* always 40 */
} EffInfo;

/* Renders one frame into the region of frame->destPixels. Returns 1.
 * With apply == 0 nothing is read, and frame may be null. */
FOURPEEL_API int32_t FOURPEEL_CALL kuDLLApplyEffect(int32_t apply, const EffFrame *frame);

/* Fills the effect description (268 bytes); null is allowed. Returns 1. */
FOURPEEL_API int32_t FOURPEEL_CALL kuDLLGetEffInfo(EffInfo *info);

/* Row stride in bytes of a picture `width` pixels wide. */
static inline int32_t fourpeelStride(int32_t width)
{
    /* Wrapping arithmetic as a 32-bit host computes it, so that no width is undefined. */
    uint32_t bytes = (uint32_t)width * 3u + 3u;
    int32_t s = (int32_t)bytes;
    return (int32_t)((uint32_t)(s / 4) * 4u);
}

#ifdef __cplusplus
} /* extern "C" */
#endif

/* The layouts hosts and tools rely on. */
#ifdef __cplusplus
#define FOURPEEL_ASSERT_OFFSET(t, f, o) static_assert(offsetof(t, f) == (o), #t "::" #f)
#define FOURPEEL_ASSERT_SIZE(t, n) static_assert(sizeof(t) == (n), "sizeof " #t)
#else
#define FOURPEEL_ASSERT_OFFSET(t, f, o) _Static_assert(offsetof(t, f) == (o), #t "::" #f)
#define FOURPEEL_ASSERT_SIZE(t, n) _Static_assert(sizeof(t) == (n), "sizeof " #t)
#endif

FOURPEEL_ASSERT_OFFSET(PictureHeader, pictureWidth, 4);
FOURPEEL_ASSERT_OFFSET(EffInfo, category, 0);
FOURPEEL_ASSERT_OFFSET(EffInfo, effectName, 45);
FOURPEEL_ASSERT_OFFSET(EffInfo, description, 65);
FOURPEEL_ASSERT_OFFSET(EffInfo, zero196, 196);
FOURPEEL_ASSERT_OFFSET(EffInfo, directionMask, 200);
FOURPEEL_ASSERT_OFFSET(EffInfo, forwardFlag, 204);
FOURPEEL_ASSERT_OFFSET(EffInfo, reverseFlag, 208);
FOURPEEL_ASSERT_OFFSET(EffInfo, zero212, 212);
FOURPEEL_ASSERT_OFFSET(EffInfo, zero216, 216);
FOURPEEL_ASSERT_OFFSET(EffInfo, zero220, 220);
FOURPEEL_ASSERT_OFFSET(EffInfo, zero248, 248);
FOURPEEL_ASSERT_OFFSET(EffInfo, value264, 264);
FOURPEEL_ASSERT_SIZE(EffInfo, 268);

#if UINTPTR_MAX == 0xFFFFFFFFu
FOURPEEL_ASSERT_OFFSET(EffFrame, destPixels, 4);
FOURPEEL_ASSERT_OFFSET(EffFrame, header, 8);
FOURPEEL_ASSERT_OFFSET(EffFrame, firstPixels, 12);
FOURPEEL_ASSERT_OFFSET(EffFrame, secondPixels, 20);
FOURPEEL_ASSERT_OFFSET(EffFrame, flags, 28);
FOURPEEL_ASSERT_OFFSET(EffFrame, progress, 52);
FOURPEEL_ASSERT_OFFSET(EffFrame, regionX, 56);
FOURPEEL_ASSERT_OFFSET(EffFrame, regionY, 60);
FOURPEEL_ASSERT_OFFSET(EffFrame, regionWidth, 64);
FOURPEEL_ASSERT_OFFSET(EffFrame, regionHeight, 68);
FOURPEEL_ASSERT_SIZE(EffFrame, 72);
#elif UINTPTR_MAX == 0xFFFFFFFFFFFFFFFFu
FOURPEEL_ASSERT_OFFSET(EffFrame, destPixels, 8);
FOURPEEL_ASSERT_OFFSET(EffFrame, header, 16);
FOURPEEL_ASSERT_OFFSET(EffFrame, firstPixels, 24);
FOURPEEL_ASSERT_OFFSET(EffFrame, reserved16, 32);
FOURPEEL_ASSERT_OFFSET(EffFrame, secondPixels, 40);
FOURPEEL_ASSERT_OFFSET(EffFrame, reserved24, 48);
FOURPEEL_ASSERT_OFFSET(EffFrame, flags, 52);
FOURPEEL_ASSERT_OFFSET(EffFrame, reserved32, 56);
FOURPEEL_ASSERT_OFFSET(EffFrame, progress, 76);
FOURPEEL_ASSERT_OFFSET(EffFrame, regionX, 80);
FOURPEEL_ASSERT_OFFSET(EffFrame, regionY, 84);
FOURPEEL_ASSERT_OFFSET(EffFrame, regionWidth, 88);
FOURPEEL_ASSERT_OFFSET(EffFrame, regionHeight, 92);
FOURPEEL_ASSERT_SIZE(EffFrame, 96);
#endif

#endif /* FOURPEEL_H */
