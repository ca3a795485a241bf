// video_reader.h - the frames of a clip (or of a picture ffmpeg reads) as
// rgb24, from a decoding ffmpeg child over a pipe.
#ifndef FOURPEEL_CLI_MEDIA_VIDEO_READER_H
#define FOURPEEL_CLI_MEDIA_VIDEO_READER_H

#include <cstdint>
#include <string>
#include <vector>

#include "base/child_process.h"
#include "base/picture.h"

namespace cli {

// Frames of a clip (or a picture ffmpeg reads), as rgb24, optionally scaled
// to a size and retimed to a rate.
class VideoReader {
public:
    VideoReader(const std::string &path, int32_t width, int32_t height, bool scale, const std::string &rate);
    // Frames through `filters`, which end in rgb24 frames of width x height
    // or, when background >= 0 (0xRRGGBB), in rgba frames, which are then
    // composited over that colour.
    VideoReader(const std::string &path, int32_t width, int32_t height, const std::string &filters,
                int64_t background = -1);
    bool next(Picture &frame); // false once the clip has ended
    int32_t width() const { return width_; }
    int32_t height() const { return height_; }

private:
    std::string path_;
    int32_t width_, height_;
    int64_t background_;
    std::vector<unsigned char> rgba_;
    Process process_;
    bool ended_ = false;
};

} // namespace cli

#endif
