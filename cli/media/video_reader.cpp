// video_reader.cpp - a decoding ffmpeg child and the frames it pipes.
#include "media/video_reader.h"

#include "base/child_process.h"
#include "base/errors.h"
#include "base/fd_io.h"
#include "base/picture.h"
#include "media/clip_filters.h"
#include "media/ffmpeg_child.h"
#include "media/picture_files.h"
#include "media/probe.h"

namespace cli {

// ---- VideoReader ---------------------------------------------------------

namespace {
// Turns the size and rate into one ffmpeg command that writes bare rgb24 frames to its standard
// output. Without `scale`, `w` and `h` are not passed on, so they must already be the size ffmpeg
// decodes to: the pipe carries no frame boundaries, and next() cuts it by byte count alone.
std::vector<std::string> readerArgs(const std::string &path, int32_t w, int32_t h, bool scale,
                                    const std::string &rate)
{
    std::vector<std::string> argv = ffmpegCommand();
    append(argv, inputOptions(path));
    // The capital V skips attached pictures such as cover art, which a lower-case v could select.
    append(argv, {"-i", ffmpegName(path), "-map", "0:V:0", "-an", "-sn"});
    std::string filters;
    // Retiming comes before scaling, so frames that fps drops are not scaled. Rate 30 at 640x360
    // gives "fps=30,scale=640:360:flags=bicubic".
    if (!rate.empty())
        filters = "fps=" + rate;
    if (scale) {
        if (!filters.empty())
            filters += ',';
        filters += "scale=";
        filters += std::to_string(w);
        filters += ':';
        filters += std::to_string(h);
        filters += ":flags=bicubic";
    }
    if (!filters.empty())
        append(argv, {"-vf", filters});
    append(argv, {"-f", "rawvideo", "-pix_fmt", "rgb24", "pipe:1"});
    return argv;
}
} // namespace

VideoReader::VideoReader(const std::string &path, int32_t width, int32_t height, bool scale, const std::string &rate)
    : path_(path), width_(width), height_(height), background_(-1),
      process_(readerArgs(path, width, height, scale, rate), false, true, path)
{
    // The cast comes first so that the product is computed in size_t, not int32_t.
    growPipe(process_.out(), static_cast<size_t>(width) * height * 3);
}

VideoReader::VideoReader(const std::string &path, int32_t width, int32_t height, const std::string &filters,
                         int64_t background)
    : path_(path), width_(width), height_(height), background_(background), process_(
          [&] {
              // Orientation is in `filters`: ffmpeg's own turning (which
              // knows no mirroring) stays off.
              std::vector<std::string> argv = ffmpegCommand();
              append(argv, {"-noautorotate"});
              append(argv, steadyInput());
              append(argv, inputOptions(path));
              append(argv, {"-i", ffmpegName(path), "-map", "0:V:0", "-an", "-sn", "-vf", filters, "-f", "rawvideo",
                            "-pix_fmt", background >= 0 ? "rgba" : "rgb24", "pipe:1"});
              return argv;
          }(),
          false, true, path)
{
    growPipe(process_.out(), static_cast<size_t>(width) * height * 3);
}

bool VideoReader::next(Picture &frame)
{
    if (ended_)
        return false;
    // A picture that already has the right size is reused, so a caller passing the same one each
    // time avoids an allocation per frame.
    if (frame.width != width_ || frame.height != height_ || frame.bytes() != static_cast<size_t>(width_) * height_ * 3)
        frame = Picture(width_, height_);
    size_t got = 0;
    // Three bytes per pixel become four for rgba: a 640x360 frame is 691200 bytes as rgb24 and
    // 921600 as rgba.
    const size_t want = background_ >= 0 ? frame.bytes() / 3 * 4 : frame.bytes();
    if (background_ >= 0)
        rgba_.resize(want);
    // A false return is a read error. The pipe's end is not: it shows as `got` below `want`.
    if (!readFully(process_.out(), background_ >= 0 ? rgba_.data() : frame.rgb.data(), want, got))
        throw fileError(path_, std::string("cannot read from ffmpeg: ") + std::strerror(errno));
    if (got == want) {
        if (background_ >= 0)
            compositeOver(rgba_.data(), static_cast<uint32_t>(background_), frame);
        return true;
    }
    // Set before the checks below, so a call after one of them throws returns false and doesn't
    // read or wait again.
    ended_ = true;
    // The exit status is checked before the leftover bytes, so a failed decode is reported as such
    // and not as a partial frame.
    if (process_.wait() != 0)
        throw childFailure(process_, path_, "ffmpeg cannot decode it", "decoding it");
    if (got != 0)
        throw fileError(path_, "ffmpeg delivered a partial frame");
    return false;
}

} // namespace cli
