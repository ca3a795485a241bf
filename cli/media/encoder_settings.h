// encoder_settings.h - what the user chooses about an encoded output (codec,
// quality, speed, pixel format), and the one place where those choices
// become ffmpeg's arguments.
#ifndef FOURPEEL_CLI_MEDIA_ENCODER_SETTINGS_H
#define FOURPEEL_CLI_MEDIA_ENCODER_SETTINGS_H

#include <string>
#include <vector>

#include "commands/options.h"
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

// The option table rows of the encoding options, shared by render and join.
std::vector<OptionRow> encodeOptionRows();
// Whether any encoding option was given (they apply only to video files).
bool hasEncodeOptions(const Arguments &args);
// Reads the options; values are checked here (usage errors name the option).
EncodeOptions encodeOptions(const Arguments &args);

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

} // namespace cli

#endif
