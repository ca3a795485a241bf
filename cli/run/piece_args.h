// piece_args.h - the argument vectors of a sequence's children: each
// piece's encoder (the item shown alone, then the peel piped in), its sound
// alone, and the decoders of the ends of its items. Each is a function of
// the timeline and the piece: building one starts nothing and probes
// nothing (a seek time comes in as a value).
#ifndef FOURPEEL_CLI_RUN_PIECE_ARGS_H
#define FOURPEEL_CLI_RUN_PIECE_ARGS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "plan/timeline.h"

namespace cli {

// The rate a sequence's sound is made at, whatever its items'.
constexpr int64_t AUDIO_RATE = 48000;
// Every sound to 48 kHz stereo; more channels are downmixed as "-ac 2"
// does, with the matrix normalised so that a 5.1 track is as loud as a
// stereo one (the plain conversion adds the channels: +7.7 dB for 5.1).
inline const std::string DOWNMIX = "aresample=48000:ocl=stereo:rematrix_maxval=1";
// Sound timed by its samples as decoded, from zero.
inline const std::string SAMPLE_TIMES = ",asetpts=N/SR/TB";

// The children that decode the ends of the items wait for the encoder
// most of the time (a pipe holds less than a frame) and then decode while
// it waits for the peel: two threads each are the compromise between speed
// and memory (one thread per core would hold a frame per core for nothing).
inline const std::vector<std::string> DECODER = {"-filter_threads", "1", "-threads", "2", "-noautorotate"};

// The container a piece is written in: one whose time base holds the
// output's frame times exactly when the output's does (the output's own
// for MP4 and MOV: Matroska's millisecond times would reach the output as
// steps of 33 and 34 ms), so that the pieces' packets are copied as they
// are.
struct PieceFormat {
    const char *muxer, *ext;
};
PieceFormat pieceFormat(const std::string &outputExt);

// Samples of the sequence's sound before output frame `frames`.
int64_t samplesFor(int64_t frames, const Rational &rate);

// The encoder's arguments for the output, split into those of the video
// (each piece) and those of the sound and the container (the last step).
struct EncoderParts {
    std::vector<std::string> video, audio, rest;
};

EncoderParts splitEncoder(const Timeline &t);

// What a piece's encoder takes besides the timeline.
struct PieceSetup {
    bool sound = false;                    // the piece carries its own sound, as PCM
    std::vector<std::string> videoEncoder; // the output's video encoder (EncoderParts::video)
    int threads = 1;
};

// The filters that put frames [first, end) of a clip onto the output's
// timeline at `rate`: upright, progressive, on the clip's own timeline (a
// late start filled with the first frame, a short end with the last), in
// its own pixel format. `seek`: the decoding child started that many
// seconds in.
std::string clipFramesChain(const ClipInfo &c, const Rational &rate, bool deinterlace, double seek, int64_t first,
                            int64_t end);

// Item i's sound over samples [from, from + count) of its own time, in
// one format; silence for a picture or a clip without sound.
std::string soundLeg(const Timeline &t, size_t i, int input, int64_t from, int64_t count, const std::string &label);

// The encoder of piece p into `name` (Matroska): its item alone (a picture
// from `stillFile`, or the clip from `seek` seconds in), then the peel's
// frames from standard input, with its sound as PCM when setup.sound.
std::vector<std::string> pieceArgs(const Timeline &t, const Piece &p, const PieceSetup &setup, double seek,
                                   const std::string &stillFile, const std::string &name);
// The sound of piece p alone, as PCM into `output`: the sound leg of
// pieceArgs.
std::vector<std::string> pieceSoundArgs(const Timeline &t, const Piece &p, const std::string &output);
// A child that decodes frames [first, end) of clip i to rgb24 in the
// output's frame, from `seek` seconds in.
std::vector<std::string> decoderArgs(const Timeline &t, size_t i, int64_t first, int64_t end, double seek);

} // namespace cli

#endif
