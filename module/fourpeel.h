/* fourpeel.h - the four-piece page peel transition: records and entry points.
 *
 * This is the whole public interface. A host fills a FourpeelFrame and calls
 * kuDLLApplyEffect once per output frame; kuDLLGetEffInfo fills a
 * FourpeelInfo with the effect's name, category, description and direction
 * bits.
 *
 * Every name this header defines starts with fourpeel or FOURPEEL (the two
 * entry points keep the names hosts look them up by). Code written against
 * the header's earlier names (PictureHeader, EffFrame, EffInfo,
 * EFF_DIR_FORWARD, EFF_DIR_REVERSE, EFF_DIR_MASK) builds unchanged with
 * FOURPEEL_LEGACY_NAMES defined before the first include; the records are
 * the same bytes under either name.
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

/* The version of this interface, the project's version: the major number is
 * the shared library's soname (libfourpeel.so.3). */
#define FOURPEEL_VERSION_MAJOR 3
#define FOURPEEL_VERSION_MINOR 0
#define FOURPEEL_VERSION_PATCH 0
#define FOURPEEL_VERSION_STRING "3.0.0"
/* One number to compare: #if FOURPEEL_VERSION >= FOURPEEL_VERSION_OF(3, 1, 0) */
#define FOURPEEL_VERSION_OF(major, minor, patch) ((major) * 10000L + (minor) * 100L + (patch))
#define FOURPEEL_VERSION FOURPEEL_VERSION_OF(FOURPEEL_VERSION_MAJOR, FOURPEEL_VERSION_MINOR, FOURPEEL_VERSION_PATCH)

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

/* Direction bits of FourpeelFrame::flags; the same values are advertised in FourpeelInfo. */
#define FOURPEEL_DIR_FORWARD 0x40000u
#define FOURPEEL_DIR_REVERSE 0x80000u
#define FOURPEEL_DIR_MASK 0xC0000u

/* The host's picture description; only pictureWidth is read. */
typedef struct FourpeelPictureHeader {
    int32_t hostField0;
    int32_t pictureWidth; /* width of all three pictures, in pixels */
} FourpeelPictureHeader;

/* One frame request. Fields named reserved* belong to the host and are never read. */
typedef struct FourpeelFrame {
    int32_t reserved0;
    unsigned char *destPixels;       /* first byte of the destination picture */
    const FourpeelPictureHeader *header; /* width shared by all three pictures */
    const unsigned char *firstPixels;  /* first clip, shown at progress 0 */
    int32_t reserved16;
    const unsigned char *secondPixels; /* second clip, shown at progress 1 */
    int32_t reserved24;
    uint32_t flags;                  /* only FOURPEEL_DIR_MASK is read */
    unsigned char reserved32[20];
    float progress;                  /* 0 .. 1 */
    int32_t regionX;                 /* region, in pixels and memory-order rows */
    int32_t regionY;
    int32_t regionWidth;
    int32_t regionHeight;
} FourpeelFrame;

/* The effect description the host asks for. Fields named unused* are not written. */
typedef struct FourpeelInfo {
    char category[25];
    char unused25[20];
    char effectName[20];
    char description[129];
    char unused194[2];
    int32_t zero196;
    uint32_t directionMask; /* FOURPEEL_DIR_MASK */
    uint32_t forwardFlag;   /* FOURPEEL_DIR_FORWARD */
    uint32_t reverseFlag;   /* FOURPEEL_DIR_REVERSE */
    int32_t zero212;
    int32_t zero216;
    int32_t zero220;
    char unused224[24];
    int32_t zero248;
    char unused252[12];
    int32_t value264; /* always 40 */
} FourpeelInfo;

/* Renders one frame into the region of frame->destPixels. Returns 1.
 * With apply == 0 nothing is read, and frame may be null. */
FOURPEEL_API int32_t FOURPEEL_CALL kuDLLApplyEffect(int32_t apply, const FourpeelFrame *frame);

/* Fills the effect description (268 bytes); null is allowed. Returns 1. */
FOURPEEL_API int32_t FOURPEEL_CALL kuDLLGetEffInfo(FourpeelInfo *info);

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

/* The earlier names, for code written against them (struct tags too). */
#ifdef FOURPEEL_LEGACY_NAMES
#define PictureHeader FourpeelPictureHeader
#define EffFrame FourpeelFrame
#define EffInfo FourpeelInfo
#define EFF_DIR_FORWARD FOURPEEL_DIR_FORWARD
#define EFF_DIR_REVERSE FOURPEEL_DIR_REVERSE
#define EFF_DIR_MASK FOURPEEL_DIR_MASK
#endif

/* The layouts hosts and tools rely on. */
#ifdef __cplusplus
#define FOURPEEL_ASSERT_OFFSET(t, f, o) static_assert(offsetof(t, f) == (o), #t "::" #f)
#define FOURPEEL_ASSERT_SIZE(t, n) static_assert(sizeof(t) == (n), "sizeof " #t)
#else
#define FOURPEEL_ASSERT_OFFSET(t, f, o) _Static_assert(offsetof(t, f) == (o), #t "::" #f)
#define FOURPEEL_ASSERT_SIZE(t, n) _Static_assert(sizeof(t) == (n), "sizeof " #t)
#endif

FOURPEEL_ASSERT_OFFSET(FourpeelPictureHeader, pictureWidth, 4);
FOURPEEL_ASSERT_OFFSET(FourpeelInfo, category, 0);
FOURPEEL_ASSERT_OFFSET(FourpeelInfo, effectName, 45);
FOURPEEL_ASSERT_OFFSET(FourpeelInfo, description, 65);
FOURPEEL_ASSERT_OFFSET(FourpeelInfo, zero196, 196);
FOURPEEL_ASSERT_OFFSET(FourpeelInfo, directionMask, 200);
FOURPEEL_ASSERT_OFFSET(FourpeelInfo, forwardFlag, 204);
FOURPEEL_ASSERT_OFFSET(FourpeelInfo, reverseFlag, 208);
FOURPEEL_ASSERT_OFFSET(FourpeelInfo, zero212, 212);
FOURPEEL_ASSERT_OFFSET(FourpeelInfo, zero216, 216);
FOURPEEL_ASSERT_OFFSET(FourpeelInfo, zero220, 220);
FOURPEEL_ASSERT_OFFSET(FourpeelInfo, zero248, 248);
FOURPEEL_ASSERT_OFFSET(FourpeelInfo, value264, 264);
FOURPEEL_ASSERT_SIZE(FourpeelInfo, 268);

#if UINTPTR_MAX == 0xFFFFFFFFu
FOURPEEL_ASSERT_OFFSET(FourpeelFrame, destPixels, 4);
FOURPEEL_ASSERT_OFFSET(FourpeelFrame, header, 8);
FOURPEEL_ASSERT_OFFSET(FourpeelFrame, firstPixels, 12);
FOURPEEL_ASSERT_OFFSET(FourpeelFrame, secondPixels, 20);
FOURPEEL_ASSERT_OFFSET(FourpeelFrame, flags, 28);
FOURPEEL_ASSERT_OFFSET(FourpeelFrame, progress, 52);
FOURPEEL_ASSERT_OFFSET(FourpeelFrame, regionX, 56);
FOURPEEL_ASSERT_OFFSET(FourpeelFrame, regionY, 60);
FOURPEEL_ASSERT_OFFSET(FourpeelFrame, regionWidth, 64);
FOURPEEL_ASSERT_OFFSET(FourpeelFrame, regionHeight, 68);
FOURPEEL_ASSERT_SIZE(FourpeelFrame, 72);
#elif UINTPTR_MAX == 0xFFFFFFFFFFFFFFFFu
FOURPEEL_ASSERT_OFFSET(FourpeelFrame, destPixels, 8);
FOURPEEL_ASSERT_OFFSET(FourpeelFrame, header, 16);
FOURPEEL_ASSERT_OFFSET(FourpeelFrame, firstPixels, 24);
FOURPEEL_ASSERT_OFFSET(FourpeelFrame, reserved16, 32);
FOURPEEL_ASSERT_OFFSET(FourpeelFrame, secondPixels, 40);
FOURPEEL_ASSERT_OFFSET(FourpeelFrame, reserved24, 48);
FOURPEEL_ASSERT_OFFSET(FourpeelFrame, flags, 52);
FOURPEEL_ASSERT_OFFSET(FourpeelFrame, reserved32, 56);
FOURPEEL_ASSERT_OFFSET(FourpeelFrame, progress, 76);
FOURPEEL_ASSERT_OFFSET(FourpeelFrame, regionX, 80);
FOURPEEL_ASSERT_OFFSET(FourpeelFrame, regionY, 84);
FOURPEEL_ASSERT_OFFSET(FourpeelFrame, regionWidth, 88);
FOURPEEL_ASSERT_OFFSET(FourpeelFrame, regionHeight, 92);
FOURPEEL_ASSERT_SIZE(FourpeelFrame, 96);
#endif

#endif /* FOURPEEL_H */
