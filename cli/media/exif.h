// exif.h - the orientation tag of a JPEG's EXIF block, which phones write
// instead of turning the pixels and which this ffmpeg's JPEG decoder does
// not report: read here with a small parser that trusts nothing it reads.
#ifndef FOURPEEL_CLI_MEDIA_EXIF_H
#define FOURPEEL_CLI_MEDIA_EXIF_H

#include <cstddef>
#include <string>

namespace cli {

// The EXIF orientation (1 to 8) of a JPEG held in data[0, size), or 0 when
// it is no JPEG, has no EXIF block, no orientation tag, or one out of range.
// Reads only within the buffer, follows no offset backwards and visits a
// bounded number of segments and entries.
int jpegOrientation(const unsigned char *data, size_t size);
// The same for a file: reads at most the first 256 KiB (EXIF lives in the
// first APP1 segment, at most 64 KiB in).
int jpegOrientationOfFile(const std::string &path);

// What a viewer does to show a picture with that orientation upright: an
// ffmpeg filter (empty for 1 and 0), a wording for messages, and whether it
// swaps width and height.
struct Orientation {
    std::string filter;
    std::string wording;
    bool swapsSides = false;
};
Orientation exifOrientation(int tag);

} // namespace cli

#endif
