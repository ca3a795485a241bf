// exif.cpp - JPEG markers, then the TIFF structure of the EXIF APP1 segment,
// as far as IFD0's orientation entry.
#include "media/exif.h"

#include <cstdint>
#include <cstdio>
#include <vector>

namespace cli {

namespace {

// Reads p[0] and p[1] without a check, so the caller must have made sure they exist. The bytes 01
// 12 are 0x0112 when big is set and 0x1201 when it is not.
uint16_t read16(const unsigned char *p, bool big) { return big ? uint16_t(p[0] << 8 | p[1]) : uint16_t(p[1] << 8 | p[0]); }

uint32_t read32(const unsigned char *p, bool big)
{
    // Each byte is widened before the shift: as a plain int, a byte of 0x80 or more shifted by 24
    // would not fit.
    return big ? uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]
               : uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
}

// The orientation entry of IFD0 in a TIFF block ("II*\0" or "MM\0*").
int tiffOrientation(const unsigned char *t, size_t size)
{
    // Eight bytes are the whole TIFF header: byte order (2), the number 42 (2) and the offset of
    // IFD0 (4).
    if (size < 8)
        return 0;
    bool big;
    if (t[0] == 'I' && t[1] == 'I')
        big = false;
    else if (t[0] == 'M' && t[1] == 'M')
        big = true;
    else
        return 0;
    if (read16(t + 2, big) != 42)
        return 0;
    const uint32_t ifd = read32(t + 4, big);
    // The offset counts from t. It must lie past the header and leave two bytes for the entry
    // count; size is at least 8 here, so size - 2 cannot wrap.
    if (ifd < 8 || ifd > size - 2)
        return 0;
    const uint32_t count = read16(t + ifd, big);
    for (uint32_t i = 0; i < count && i < 512; ++i) {
        // Entries of 12 bytes follow the two-byte count: with ifd at 8, the first is at 10 and the
        // second at 22.
        const size_t entry = size_t(ifd) + 2 + size_t(i) * 12;
        if (entry + 12 > size)
            return 0;
        if (read16(t + entry, big) != 0x0112)
            continue;
        // A SHORT (type 3), one of them, stored in the entry itself.
        if (read16(t + entry + 2, big) != 3 || read32(t + entry + 4, big) != 1)
            return 0;
        // The value follows the tag (2), the type (2) and the count (4), hence offset 8.
        const uint16_t v = read16(t + entry + 8, big);
        return v >= 1 && v <= 8 ? v : 0;
    }
    return 0;
}

} // namespace

int jpegOrientation(const unsigned char *data, size_t size)
{
    if (size < 4 || data[0] != 0xFF || data[1] != 0xD8)
        return 0;
    size_t at = 2;
    for (int segments = 0; segments < 64; ++segments) {
        // Markers may be preceded by fill bytes 0xFF.
        while (at < size && data[at] == 0xFF && at + 1 < size && data[at + 1] == 0xFF)
            ++at;
        // Checks for the marker's two bytes and the two of its length, which are read next.
        if (at + 4 > size || data[at] != 0xFF)
            return 0;
        const unsigned char marker = data[at + 1];
        // Start of scan or end of image: no EXIF before the pictures.
        if (marker == 0xDA || marker == 0xD9)
            return 0;
        // Markers without a length.
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            at += 2;
            continue;
        }
        // The length is big-endian whatever the TIFF block uses. It counts its own two bytes but
        // not the marker: 16 means a body of 14 and the next marker 18 bytes on.
        const size_t length = read16(data + at + 2, true);
        // A length below 2 would make bodySize wrap around.
        if (length < 2 || at + 2 + length > size)
            return 0;
        const unsigned char *body = data + at + 4;
        const size_t bodySize = length - 2;
        // APP1 also carries other data, such as XMP, so the signature is checked too. The first
        // segment that has it decides the result, even when that is 0.
        if (marker == 0xE1 && bodySize >= 6 && body[0] == 'E' && body[1] == 'x' && body[2] == 'i' &&
            body[3] == 'f' && body[4] == 0 && body[5] == 0)
            return tiffOrientation(body + 6, bodySize - 6);
        at += 2 + length;
    }
    return 0;
}

int jpegOrientationOfFile(const std::string &path)
{
    std::FILE *f = std::fopen(path.c_str(), "rb");
    if (!f)
        return 0;
    std::vector<unsigned char> head(256 * 1024);
    const size_t got = std::fread(head.data(), 1, head.size(), f);
    std::fclose(f);
    // Only the got bytes are passed on, so a segment cut off by the end of the buffer gives 0.
    return jpegOrientation(head.data(), got);
}

Orientation exifOrientation(int tag)
{
    switch (tag) {
    case 2:
        return {"hflip", "mirrored left to right (EXIF)", false};
    case 3:
        return {"hflip,vflip", "rotated 180 degrees (EXIF)", false};
    case 4:
        return {"vflip", "mirrored top to bottom (EXIF)", false};
    case 5:
        return {"transpose=cclock_flip", "transposed (EXIF)", true};
    case 6:
        return {"transpose=clock", "rotated 90 degrees clockwise (EXIF)", true};
    case 7:
        return {"transpose=clock_flip", "transposed across the other diagonal (EXIF)", true};
    case 8:
        return {"transpose=cclock", "rotated 90 degrees anticlockwise (EXIF)", true};
    default:
        // 0, 1 and anything beyond 8 get empty strings and no swap.
        return {};
    }
}

} // namespace cli
