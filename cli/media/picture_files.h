// picture_files.h - pictures on disk: PNG (libpng) and binary PPM, read and
// encoded here; what a file holds and what an output name asks for.
#ifndef FOURPEEL_CLI_MEDIA_PICTURE_FILES_H
#define FOURPEEL_CLI_MEDIA_PICTURE_FILES_H

#include <cstdint>
#include <string>
#include <vector>

#include "base/errors.h"
#include "base/picture.h"

namespace cli {

enum class FileKind { Png, Ppm, Other };

// What a file holds, judged by its first bytes; fails when it cannot be read.
FileKind sniffFile(const std::string &path);
// What an output name asks for, judged by its extension.
FileKind kindForName(const std::string &path);

// The most pixels a picture may have: from the memory we may use
// (memoryBudget), at most 2^28. Larger ones are refused by every reader, before any is allocated.
uint64_t maxPicturePixels();
// Fails with a one-line reason (no pixels, too large) naming path.
void checkPictureSize(const std::string &path, uint64_t width, uint64_t height);

// Reads a PNG or PPM; any other content is reported as not a picture. A
// PNG's transparent pixels are composited over background (0xRRGGBB).
Picture readPicture(const std::string &path, uint32_t background = 0);

// Composites width x height RGBA pixels over a 0xRRGGBB colour into picture
// (already of that size): each colour byte c over b with alpha a becomes
// (c * a + b * (255 - a)) / 255, rounded.
void compositeOver(const unsigned char *rgba, uint32_t background, Picture &picture);

// PNG for frames, fast; compact takes the time to make a smaller file for
// pictures written once (the contact sheet).
std::vector<unsigned char> encodePng(const Picture &picture, bool compact = false);
std::vector<unsigned char> encodePpm(const Picture &picture);

} // namespace cli

#endif
