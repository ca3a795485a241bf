/* names.c - what fourpeel.h names in a caller's program, built against an
 * installed libfourpeel both ways:
 *   without FOURPEEL_LEGACY_NAMES, every name the public headers define is
 *   prefixed: this program defines the earlier unprefixed names for its own
 *   use, which would not compile if a header still defined them;
 *   with it, a caller written against the earlier names (PictureHeader,
 *   EffFrame, EffInfo, EFF_DIR_*) builds and runs unchanged.
 * Either way it asks the library for its description and draws a frame
 * through the record, and prints the header's version. */
#include <stdio.h>
#include <string.h>

#include "fourpeel.h"
#include "fourpeel_view.h"
#include "fourpeel_yuv.h"

#ifdef FOURPEEL_LEGACY_NAMES
#define NAMES "legacy"
typedef EffInfo Info;
typedef EffFrame Frame;
typedef struct PictureHeader Header; /* the struct tags too */
#define FORWARD EFF_DIR_FORWARD
#define MASK EFF_DIR_MASK
#else
#define NAMES "prefixed"
struct PictureHeader {
    const char *mine;
};
typedef struct PictureHeader EffFrame;
static const int EffInfo = 196;
enum { EFF_DIR_FORWARD = 1, EFF_DIR_REVERSE = 2, EFF_DIR_MASK = 3 };
typedef FourpeelInfo Info;
typedef FourpeelFrame Frame;
typedef struct FourpeelPictureHeader Header;
#define FORWARD FOURPEEL_DIR_FORWARD
#define MASK FOURPEEL_DIR_MASK
#endif

int main(void)
{
    Info info;
    memset(&info, 0, sizeof info);
    if (!kuDLLGetEffInfo(&info) || info.directionMask != MASK || info.forwardFlag != FORWARD || !info.effectName[0])
        return 1;
    /* A 2x2 frame at progress 0: the first picture, copied. */
    enum { W = 2, H = 2 };
    unsigned char first[H * 8], second[H * 8], dest[H * 8];
    memset(first, 7, sizeof first);
    memset(second, 9, sizeof second);
    memset(dest, 0, sizeof dest);
    Header header = {0, W};
    Frame frame;
    memset(&frame, 0, sizeof frame);
    frame.destPixels = dest;
    frame.header = &header;
    frame.firstPixels = first;
    frame.secondPixels = second;
    frame.flags = FORWARD;
    frame.progress = 0.0f;
    frame.regionWidth = W;
    frame.regionHeight = H;
    if (fourpeelStride(W) != 8 || !kuDLLApplyEffect(1, &frame) || dest[0] != 7 || dest[8 + 5] != 7)
        return 1;
#ifndef FOURPEEL_LEGACY_NAMES
    {
        EffFrame own = {"the program's own"};
        if (!own.mine || EffInfo != 196 || EFF_DIR_MASK != 3)
            return 1;
    }
#endif
    printf("%s %s %d.%d.%d %ld\n", NAMES, FOURPEEL_VERSION_STRING, FOURPEEL_VERSION_MAJOR, FOURPEEL_VERSION_MINOR,
           FOURPEEL_VERSION_PATCH, (long)FOURPEEL_VERSION);
    return 0;
}
