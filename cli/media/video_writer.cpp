// video_writer.cpp - the encoding ffmpeg child: its arguments, the frames
// piped in, and its failures said against the output's name.
#include "media/video_writer.h"

#include <csignal>
#include <cstring>

#include "base/child_process.h"
#include "base/errors.h"
#include "base/fd_io.h"
#include "base/picture.h"
#include "base/text.h"
#include "media/encoder_settings.h"
#include "media/ffmpeg_child.h"

namespace cli {

// Builds argument lists for an ffmpeg child, pipes raw rgb24 pictures into its standard input and
// turns a bad end of the child into an error about the output. For a video, the constructor gives
// the list from writerArgs to process_, write sends one frame a call, and finish closes the pipe
// and waits. Both hand a failure to fail, which words it from ffmpeg's last line and the signal
// that ended it. writePictureWithFfmpeg goes through the same steps in one call for a single
// picture. The extension test compares exactly, so ".MP4" does not match.
bool isVideoExtension(const std::string &ext)
{
    return ext == ".gif" || ext == ".mp4" || ext == ".webm" || ext == ".mkv" || ext == ".mov";
}

namespace {
// The list follows ffmpeg's rule that options apply to the next file named: the raw picture input
// first, then the audio inputs, the filter graph with its maps, the encoder's options and last the
// output.
std::vector<std::string> writerArgs(const std::string &target, const std::string &tempPath, int32_t w, int32_t h,
                                    const std::string &rate, const EncodeOptions &encode, const AudioPlan &audio,
                                    const Colour &colour)
{
    std::vector<std::string> argv = ffmpegCommand();
    append(argv, localProtocolsOnly());
    // Raw video has no header, so the pixel format, size and rate must be told before the input is
    // named.
    append(argv, {"-f", "rawvideo", "-pix_fmt", "rgb24", "-s", std::to_string(w) + "x" + std::to_string(h), "-r",
                  rate, "-i", "pipe:0"});
    const std::string ext = tempPath == "-" ? ".mkv" : lowerExtension(target);
    const bool withAudio = audio.wanted && ext != ".gif";
    if (withAudio) {
        // Each clip's audio is brought to one format and padded or cut to
        // its clip's length, so the cross-fade lines up with the picture;
        // a clip without audio contributes silence of its length.
        std::string graph;
        // Input 0 is the frame pipe, so audio files count from 1. The number moves on only when a
        // file is added: with first empty, the second clip's audio is [1:a:0].
        int input = 1;
        auto leg = [&](const std::string &file, double duration, const char *label) {
            if (!file.empty()) {
                append(argv, inputOptions(file));
                append(argv, {"-i", ffmpegName(file)});
                graph += '[';
                graph += std::to_string(input++);
                graph += ":a:0]aresample=48000,";
            } else {
                graph += "anullsrc=r=48000:cl=stereo,";
            }
            // apad makes the sound endless and atrim then cuts it, so a short track is filled with
            // silence and a long one loses its tail. Both legs end in the same sample format, rate
            // and layout.
            graph += "aformat=sample_fmts=fltp:sample_rates=48000:channel_layouts=stereo,apad,atrim=0:" +
                     fixedText(duration) + "[" + label + "];";
        };
        leg(audio.first, audio.firstDuration, "a0");
        leg(audio.second, audio.secondDuration, "a1");
        // The fade overlaps the two legs: 5 s and 4 s with an overlap of 1 s give 8 s of sound.
        // With -map given, ffmpeg takes only the streams named, so the picture needs its own map
        // too.
        graph += "[a0][a1]acrossfade=d=" + fixedText(audio.overlap) + ":c1=tri:c2=tri[aout]";
        append(argv, {"-filter_complex", graph, "-map", "0:v", "-map", "[aout]"});
    }
    // Resolved in a copy, as encode is const. An encoder already chosen is left as it is.
    EncodeOptions resolved = encode;
    if (ext != ".gif" && resolved.encoder.empty())
        resolveEncoding(target, resolved);
    append(argv, encoderArguments(ext, resolved, withAudio, colour, false));
    // Above 4K an encoder's memory grows with its threads by hundreds of
    // MiB each (x264 at 8192x4352: 3.6 GiB on one, 6.3 GiB on fifteen).
    if (ext != ".gif" && static_cast<int64_t>(w) * h > 3840 * 2160)
        append(argv, {"-threads", "4"});
    if (tempPath == "-")
        append(argv, {"-f", ext == ".webm" ? "webm" : "matroska", "pipe:1"});
    else
        append(argv, {"-y", ffmpegName(tempPath)});
    return argv;
}
} // namespace

VideoWriter::VideoWriter(const std::string &target, const std::string &tempPath, int32_t width, int32_t height,
                         const std::string &rate, const EncodeOptions &encode, const AudioPlan &audio,
                         const Colour &colour)
    : target_(target), temp_(tempPath),
      process_(writerArgs(target, tempPath, width, height, rate, encode, audio, colour), true, false, target, {},
               tempPath == "-")
{
    // One frame's bytes, 6,220,800 at 1920x1080; the cast comes first so that the whole product is
    // taken in size_t.
    growPipe(process_.in(), static_cast<size_t>(width) * height * 3);
}

// ffmpeg names the file it writes; the user knows it by the output's name.
std::string VideoWriter::reason() const
{
    std::string why = process_.errorLine();
    for (const std::string &name : {ffmpegName(temp_), absolutePath(temp_), temp_}) {
        for (size_t at; !name.empty() && (at = why.find(name)) != std::string::npos;)
            why.replace(at, name.size(), target_);
    }
    // The colon is added only when there are words, so fail can append the result to its sentence
    // as it is.
    return why.empty() ? why : ": " + why;
}

void VideoWriter::write(const Picture &frame)
{
    // ffmpeg cuts the stream every width * height * 3 bytes, so each frame must have the size
    // given to the constructor, or the ones after it shift. On failure the child is waited for
    // first, because fail reads its signal and last line.
    if (!writeFully(process_.in(), frame.rgb.data(), frame.bytes())) {
        process_.closeIn();
        process_.wait();
        fail("ffmpeg stopped encoding");
    }
}

void VideoWriter::finish()
{
    // The closed pipe is ffmpeg's end of input; waiting before closing would hang, each side
    // waiting for the other. Frames that write accepted may still fail to encode, which shows only
    // in this exit status.
    process_.closeIn();
    if (process_.wait() != 0)
        fail("ffmpeg could not encode it");
}

void VideoWriter::fail(const std::string &failed) const
{
    const std::string why = reason();
    const std::string storage = storageProblem(why);
    if (!storage.empty())
        throw fileError(Reason::Space, target_, storage + " (ffmpeg could not write it)");
    // Tested before the general signal case, which would otherwise report a reached size limit as
    // a plain kill.
    if (process_.signal() == SIGXFSZ)
        throw fileError(Reason::Space, target_,
                        "the file size limit is reached (the ffmpeg encoding it could not write)");
    if (process_.signal() != 0)
        throw childKilledError(target_, "the ffmpeg encoding it was killed by a signal (" +
                                            std::string(strsignal(process_.signal())) + ")");
    throw fileError(target_, failed + why);
}

void writePictureWithFfmpeg(const std::string &target, const std::string &tempPath, const Picture &picture)
{
    std::vector<std::string> argv = ffmpegCommand();
    append(argv, localProtocolsOnly());
    // With -update 1 the name is one file to write, not a pattern for a numbered sequence. No
    // encoder is named, so image2 picks one by the ending of the name it writes.
    append(argv, {"-f", "rawvideo", "-pix_fmt", "rgb24", "-s",
                  std::to_string(picture.width) + "x" + std::to_string(picture.height), "-i", "pipe:0",
                  "-frames:v", "1", "-update", "1", "-f", "image2", "-y", ffmpegName(tempPath)});
    Process p(argv, true, false, target);
    // The result is kept, not thrown on, so that the child is closed and waited for before its
    // signal and last line are read.
    const bool ok = writeFully(p.in(), picture.rgb.data(), picture.bytes());
    p.closeIn();
    // Either sign is enough: an exit status of 0 does not count when the picture was not fully
    // written.
    if (p.wait() != 0 || !ok) {
        const std::string why = p.errorLine();
        const std::string storage = storageProblem(why);
        if (!storage.empty())
            throw fileError(Reason::Space, target, storage + " (ffmpeg could not write it)");
        if (p.signal() == SIGXFSZ)
            throw fileError(Reason::Space, target,
                            "the file size limit is reached (the ffmpeg writing it could not write)");
        if (p.signal() != 0)
            throw childKilledError(target, "the ffmpeg writing it was killed by a signal (" +
                                               std::string(strsignal(p.signal())) + ")");
        throw fileError(target, "ffmpeg could not write it" + (why.empty() ? std::string() : ": " + why));
    }
}

} // namespace cli
