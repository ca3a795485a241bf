// encoder_settings.h - what the user chooses about an encoded output (codec,
// quality, speed, pixel format), and the one place where those choices
// become ffmpeg's arguments.
#ifndef FOURPEEL_CLI_MEDIA_ENCODER_SETTINGS_H
#define FOURPEEL_CLI_MEDIA_ENCODER_SETTINGS_H

#include <string>
#include <vector>

#include "media/probe.h"

namespace cli {

struct EncodeOptions {
    std::string codec;        // h264, h265, vp9, av1, prores; "" for the container's own (h264, or vp9 in .webm)
    int crf = -1;             // constant quality; -1 for the codec's default
    std::string preset;       // x264/x265 speed names (prores: its profiles); "" for the default
    std::string bitrate;      // a target bitrate instead of constant quality, e.g. "8M"
    std::string audioBitrate; // "" for the default (AAC 192k, Opus 160k)
    std::string pixFmt;       // "" for yuv420p (prores: yuv422p10le)
    bool pixFmtGiven = false; // --pix-fmt was given (else a 10-bit clip may raise the default)
    // Filled by resolveEncoding(): the encoder ffmpeg runs.
    std::string encoder;
    // When not empty, the encoder's own arguments in full (settings, pixel
    // format, colour tags), instead of those made from the choices above:
    // a splice's re-encoded span repeats its source encoder's settings.
    std::vector<std::string> videoArgs;
};

// The values of the encoding options, checked on their own (the codec's
// range and the container are checked by resolveEncoding). A bit rate as
// ffmpeg writes them (2500000, 2500k, 8M, 1.5M), else a usage error naming
// `option`.
std::string checkedBitrate(const std::string &option, const std::string &text);
// An x264/x265 speed name or a ProRes profile.
bool knownPreset(const std::string &name);
// yuv420p, yuv422p, yuv444p or their 10- and 12-bit forms.
bool knownPixelFormat(const std::string &name);
// Every name each of the three accepts, in the order help lists them (for
// the completion of --codec, --preset and --pix-fmt; "hevc", an alias, is
// left out).
std::vector<std::string> codecNames();
std::vector<std::string> presetNames();
std::vector<std::string> pixelFormatNames();

// Checks the choices against the container of `target` (by its extension)
// and against the encoders of the installed ffmpeg, and fills in the
// encoder and the defaults. Errors name the output. Call before any work.
void resolveEncoding(const std::string &target, EncodeOptions &options);

// How many pixels the chosen pixel format needs each side to be a multiple
// of (2 for 4:2:0 sizes, 1 for 4:4:4).
int widthStep(const EncodeOptions &options);
int heightStep(const EncodeOptions &options);

// The encoder and container arguments for a resolved choice, ext being the
// output's lower-case extension (".mp4"): codec and its settings, pixel
// format, the colour tags of `colour`, and for audio (whether an audio
// stream is encoded too) its codec and bitrate. Unless `filtered` (the
// caller's filter graph already delivers frames in the pixel format and
// `colour`), rgb24 frames from input 0 are converted here.
std::vector<std::string> encoderArguments(const std::string &ext, const EncodeOptions &options, bool audio,
                                          const Colour &colour, bool filtered);

// The sound's bit rate as given, or the default: AAC 192k, Opus 160k.
std::string audioBitrate(const EncodeOptions &options, bool opus);
// A bit rate checked by checkedBitrate ("192k", "8M", "2500000") in bits a second.
int bitsPerSecond(const std::string &rate);
// The filters after "[in]" that give an animation one palette.
std::string gifPaletteFilter();

// The colour tags of an encoded stream (encoderArguments()
// adds them).
std::vector<std::string> colourTagArgs(const Colour &colour);
// The pixel formats an encoder of the installed ffmpeg takes; empty when
// it has no such encoder.
std::vector<std::string> encoderPixelFormats(const std::string &encoder, const std::string &what);
} // namespace cli

#endif
