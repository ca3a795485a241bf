// child_process.h - decoding and encoding through the ffmpeg program.
//
// ffmpeg and ffprobe are started with an argument vector (no shell) and
// exchange raw rgb24 frames with us over pipes. Every file name reaches them
// as "file:" followed by an absolute path, with only the file and pipe
// protocols allowed, so a name can be neither an option nor a URL.
#ifndef FOURPEEL_CLI_BASE_CHILD_PROCESS_H
#define FOURPEEL_CLI_BASE_CHILD_PROCESS_H

#include <mutex>
#include <string>
#include <vector>

#include <sys/types.h>

#include "media/encoder_settings.h"
#include "base/errors.h"
#include "media/probe.h"

namespace cli {

// A running child with our ends of its pipes. Its standard error is kept in
// memory-backed file so that a failure can be reported with ffmpeg's words.
class Process {
public:
    // what: the file the child works on, for messages.
    // env: "NAME=VALUE" entries that replace or extend our environment.
    // keepOut: the child writes to our own standard output (pipeOut false).
    Process(const std::vector<std::string> &argv, bool pipeIn, bool pipeOut, const std::string &what,
            const std::vector<std::string> &env = {}, bool keepOut = false);
    ~Process(); // terminates a child still running
    Process(const Process &) = delete;
    Process &operator=(const Process &) = delete;

    int in() const { return in_; }
    int out() const { return out_; }
    void closeIn();
    void end(); // kills a child still running, and its process group
    int wait();                    // exit status; -1 after a signal
    int signal() const { return signal_; } // after wait(): the signal that ended it, 0 if none or end()
    std::string errorLine() const; // last line ffmpeg wrote to stderr that says something

private:
    pid_t pid_ = -1;
    int in_ = -1, out_ = -1, err_ = -1;
    int status_ = 0;
    int signal_ = 0;
    bool ended_ = false; // end() was called
    // end() may come from another thread than wait(): the child is
    // reaped under this lock, so its pid is never signalled once reused.
    std::mutex reap_;
    bool waited_ = false;
};

struct MediaInfo {
    int32_t width = 0, height = 0;
    std::string frameRate; // as ffprobe gives it, e.g. "30000/1001"; empty for a still
    double fps = 0;
    double duration = 0;   // seconds of the video stream (of the container if unknown)
    bool hasAudio = false;
    bool hasAlpha = false; // the video's pixel format carries transparency
    bool isStill = false;  // a single picture (JPEG, WebP, ...), not a clip
};

// The one-line error for a child that failed: `name` and `failed` as it is
// said when nothing better is known ("ffmpeg cannot decode it" and its
// last words). Better reasons come first: a full disk (or file size limit,
// or quota) in its words is said against `output` when given; an input
// that changed since the run began, against that input; a child killed
// by a signal that was not ours, with `role` ("decoding its end"), against
// `output` when given and the child makes it (`makesOutput`), else `name`.
Error childFailure(const Process &p, const std::string &name, const std::string &failed, const std::string &role,
                   const std::string &output = "", bool makesOutput = true);
// What a line of ffmpeg's says of the disk: "the disk is full" and the
// like, or "".
std::string storageProblem(const std::string &line);
// Whether a file a child read has changed (size, time, or replaced) since
// the first child read it.
bool inputChanged(const std::string &path);

// The name under which ffmpeg sees a local file.
std::string ffmpegName(const std::string &path);
// The options that go before "-i" and the name of a local file: only the
// file and pipe protocols, and no numbered-sequence pattern for a picture.
std::vector<std::string> inputOptions(const std::string &path);
// Runs a program (ffprobe) and returns what it writes to standard output; a
// failure is a one-line error about `what` in the program's words.
std::string captureOutput(const std::vector<std::string> &argv, const std::string &what);
// Makes a pipe as large as the system allows (fs.pipe-max-size) when it
// holds less than `wanted` bytes, so that whole frames cross in few calls.
void growPipe(int fd, size_t wanted);
// Whether frames of an ffmpeg pixel format may carry transparency.
bool pixFmtHasAlpha(const std::string &pixFmt);
// Positive rate "F" or "N/D"; returns its value, or 0 when it is no rate.
double parseRate(const std::string &rate);

// Reads the first video stream's size, rate and duration with ffprobe.
MediaInfo probeMedia(const std::string &path);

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

// The colour tags of an encoded stream (encoderArguments() in encoder_settings.h
// adds them).
std::vector<std::string> colourTagArgs(const Colour &colour);
// The filters after "[in]" that give an animation one palette.
std::string gifPaletteFilter();

// Writes one picture in a format only ffmpeg knows (JPEG, BMP, ...).
void writePictureWithFfmpeg(const std::string &target, const std::string &tempPath, const Picture &picture);
// The pixel formats an encoder of the installed ffmpeg takes; empty when
// it has no such encoder.
std::vector<std::string> encoderPixelFormats(const std::string &encoder, const std::string &what);
// Whether an output extension is one of the video/GIF formats.
bool isVideoExtension(const std::string &ext);

} // namespace cli

#endif
