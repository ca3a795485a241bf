// demo_pictures.h - the built-in pictures of `fourpeel demo` and the contact
// sheet that lays frames out in a grid.
#ifndef FOURPEEL_CLI_MEDIA_DEMO_PICTURES_H
#define FOURPEEL_CLI_MEDIA_DEMO_PICTURES_H

#include <vector>

#include "base/errors.h"
#include "base/picture.h"

namespace cli {

// Warm picture with the quarters numbered 1 to 4 in the order they peel
// (top left, top right, bottom right, bottom left), so the demo shows it.
Picture demoFirstPicture(int32_t width, int32_t height);
// Cool picture of rings and checks, clearly different from the first.
Picture demoSecondPicture(int32_t width, int32_t height);
// Frames of one size in rows of `columns`, `gap` pixels apart on dark grey.
Picture contactSheet(const std::vector<Picture> &frames, int columns, int gap);

} // namespace cli

#endif
