// fuzz_apply_effect.cpp - kuDLLApplyEffect over every record a host may send
// within its limits, and every progress bit pattern beyond them.
//
// The input chooses the picture width, the region, the progress (any 32-bit
// pattern: NaN, infinities, subnormals, huge values), the flags, apply and
// the host's rounding mode. The three pictures are exactly as large as the
// record requires (pictureWidth wide, regionY + regionHeight rows), with
// guard bytes before and after each and in every row's padding, so that a
// single byte written or read out of place is caught (writes by the guards,
// reads by AddressSanitizer, which sees the pictures' true ends).
//
// Input layout (little-endian, missing bytes are zero):
//   0  u16 width      1 + pick(v, 256)       (pick: fuzz_support.h)
//   2  u16 regionX    pick(v, width + 1)
//   4  u16 regionW    pick(v, width - regionX + 1)
//   6  u16 regionY    pick(v, rows)           rows: min(256, MAX_PIXELS / width)
//   8  u16 regionH    pick(v, rows + 1 - regionY)
//  10  u32 progress bits
//  14  u32 flags
//  18  u32 apply
//  22  u8  bit 0: null record when apply is 0; bits 1-2: rounding mode
//  23  u32 seed of the pixel contents
//  27  u32 host bytes (header field, unread bytes of the record)
#include <algorithm>
#include <cmath>
#include <cstring>

#include "fourpeel.h"
#include "fuzz_support.h"
#include "test_pictures.h"

using fuzzsupport::floatBits;
using fuzzsupport::samePixels;
using testpic::Picture;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzsupport::Reader in(data, size);
    using fuzzsupport::pick;
    const int32_t width = 1 + pick(in.u16(), 256);
    const int32_t regionX = pick(in.u16(), width + 1);
    const int32_t regionW = pick(in.u16(), width - regionX + 1);
    // At most MAX_PIXELS pixels (fuzz_support.h) in the pictures' rows.
    const int32_t maxRows = std::min(256, fuzzsupport::MAX_PIXELS / width);
    const int32_t regionY = pick(in.u16(), maxRows);
    const int32_t regionH = pick(in.u16(), maxRows + 1 - regionY);
    const float progress = in.f32();
    const uint32_t flags = in.u32();
    const int32_t apply = static_cast<int32_t>(in.u32());
    const uint8_t options = in.u8();
    const uint32_t seed = in.u32();
    const uint32_t hostBytes = in.u32();
    const int32_t rows = regionY + regionH;

    testpic::Rng rng(seed);
    Picture dest(width, rows), first(width, rows), second(width, rows);
    fuzzsupport::fillPixels(dest, rng);
    fuzzsupport::fillPixels(first, rng);
    fuzzsupport::fillPixels(second, rng);
    fuzzsupport::markSourceGuards(first, 0x3C);
    fuzzsupport::markSourceGuards(second, 0xC3);
    const Picture destBefore = dest, firstBefore = first, secondBefore = second;

    const PictureHeader header{static_cast<int32_t>(hostBytes), width};
    EffFrame frame = testpic::makeFrame(dest, first, second, header, progress, flags, regionX, regionY,
                                        regionW, regionH);
    frame.reserved0 = static_cast<int32_t>(hostBytes);
    frame.reserved16 = static_cast<int32_t>(~hostBytes);
    frame.reserved24 = static_cast<int32_t>(hostBytes ^ 0x5A5A5A5Au);
    std::memset(frame.reserved32, static_cast<int>(hostBytes & 0xFF), sizeof frame.reserved32);
    EffFrame recordBefore;
    std::memcpy(&recordBefore, &frame, sizeof frame);

    const bool nullRecord = apply == 0 && (options & 1);
    int32_t result;
    {
        fuzzsupport::RoundingMode mode(static_cast<uint8_t>(options >> 1));
        result = kuDLLApplyEffect(apply, nullRecord ? nullptr : &frame);
    }

    FUZZ_CHECK(result == 1, "returned %d", result);
    FUZZ_CHECK(std::memcmp(&frame, &recordBefore, sizeof frame) == 0, "the record changed");
    FUZZ_CHECK(header.hostField0 == static_cast<int32_t>(hostBytes) && header.pictureWidth == width,
               "the picture header changed");
    FUZZ_CHECK(first.bytes() == firstBefore.bytes(), "the first clip changed");
    FUZZ_CHECK(second.bytes() == secondBefore.bytes(), "the second clip changed");
    FUZZ_CHECK(dest.guardsIntact(), "a guard byte of the destination changed (width %d, region %d,%d %dx%d)",
               width, regionX, regionY, regionW, regionH);
    if (apply == 0) {
        FUZZ_CHECK(dest.bytes() == destBefore.bytes(), "apply 0 wrote the destination");
        return 0;
    }
    // Outside the region: the rows above it, and left and right of it.
    FUZZ_CHECK(samePixels(dest, destBefore, 0, width, 0, regionY) &&
                   samePixels(dest, destBefore, 0, regionX, regionY, rows) &&
                   samePixels(dest, destBefore, regionX + regionW, width, regionY, rows),
               "a pixel outside the region %d,%d %dx%d (width %d) changed", regionX, regionY, regionW, regionH,
               width);

    // The frames whose whole region is one clip, whatever the rounding mode.
    const uint32_t bits = floatBits(progress);
    const Picture *whole = nullptr;
    if ((bits & 0x7FFFFFFFu) == 0)
        whole = &first; // progress zero of either sign
    else if (bits == 0x3F800000u)
        whole = &second; // exactly 1.0
    else if ((flags & EFF_DIR_MASK) == 0)
        whole = &first; // no direction: the cover, no peel
    else if (!(flags & EFF_DIR_REVERSE) && bits > 0x3F800000u && bits < 0x7F800000u)
        whole = &first; // forwards, finite and beyond 1: percent above 100 in every rounding mode
    if (whole)
        FUZZ_CHECK(samePixels(dest, *whole, regionX, regionX + regionW, regionY, rows),
                   "progress %08x flags %08x: the region is not the %s clip", bits, flags,
                   whole == &first ? "first" : "second");
    return 0;
}
