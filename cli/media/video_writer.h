// video_writer.h - rgb24 frames encoded into a video or GIF file by an
// encoding ffmpeg child, and single pictures in formats only ffmpeg writes.
#ifndef FOURPEEL_CLI_MEDIA_VIDEO_WRITER_H
#define FOURPEEL_CLI_MEDIA_VIDEO_WRITER_H

#include <cstdint>
#include <string>
#include <vector>

#include "base/child_process.h"
#include "base/picture.h"
#include "media/encoder_settings.h"
#include "media/probe.h"

namespace cli {

// A GIF's delays are hundredths of a second, and players show a delay of
// 0 or 1 as a tenth: 50 frames a second is the most a GIF plays at its
// rate, with delays that add up to its length.
constexpr int64_t GIF_MOST_FPS = 50;
inline const std::string GIF_RATE_REASON =
    "a GIF shows at most 50 frames a second (its delays are hundredths of a second, and players stretch shorter "
    "ones to a tenth)";

// The audio side of a join: each clip's audio (or silence as long as the
// clip) cross-faded over `overlap` seconds.
struct AudioPlan {
    bool wanted = false;
    std::string first, second; // empty: that clip has no audio
    double firstDuration = 0, secondDuration = 0, overlap = 0;
};

// Encodes rgb24 frames into a video or GIF file, by extension of `target`,
// writing to `tempPath`.
// A tempPath of "-" writes the video to standard output, in Matroska (WebM
// for .webm), the containers that need no seeking back.
class VideoWriter {
public:
    VideoWriter(const std::string &target, const std::string &tempPath, int32_t width, int32_t height,
                const std::string &rate, const EncodeOptions &encode = {}, const AudioPlan &audio = {},
                const Colour &colour = {});
    void write(const Picture &frame);
    void finish();

private:
    std::string reason() const; // ffmpeg's last words, with the output's name
    [[noreturn]] void fail(const std::string &failed) const;
    std::string target_, temp_;
    Process process_;
};

// Writes one picture in a format only ffmpeg knows (JPEG, BMP, ...).
void writePictureWithFfmpeg(const std::string &target, const std::string &tempPath, const Picture &picture);
// Whether an output extension is one of the video/GIF formats.
bool isVideoExtension(const std::string &ext);

} // namespace cli

#endif
