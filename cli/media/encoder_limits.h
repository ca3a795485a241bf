// encoder_limits.h - what size of frame a video output can take.
#ifndef FOURPEEL_CLI_MEDIA_ENCODER_LIMITS_H
#define FOURPEEL_CLI_MEDIA_ENCODER_LIMITS_H

#include <cstdint>
#include <string>

#include "base/option_values.h"
#include "media/encoder_settings.h"

namespace cli {

// The size a video output gets for the wanted one: sides rounded up to what
// the pixel format needs, said once on standard error (unless quiet).
Size encodableSize(Size wanted, const EncodeOptions &encode, bool quiet);
// The same rounding without printing; `why` gets the reason ("yuv420p
// needs even sizes") when the size changes.
Size roundedSize(Size wanted, const EncodeOptions &encode, std::string &why);

// The largest frame a video output takes: the top level of H.264 and H.265
// (6.2), VP9 (6.2) and AV1 (6.3) alike, 35651584 pixels (8192x4352), at
// most 16384 a side, and less on a machine whose memory could not hold the
// encoder. A larger one fails with one line naming the limit (`what` is
// the file or option the size comes from).
int64_t maxVideoPixels();
void checkEncodable(int32_t width, int32_t height, const EncodeOptions &encode, const std::string &what);
// A GIF's frames all in memory at once while ffmpeg makes its palette:
// refused, naming the need, beyond half of the memory we may use
// (memoryBudget).
void checkGifMemory(int32_t width, int32_t height, int64_t frames, const std::string &what);

} // namespace cli

#endif
