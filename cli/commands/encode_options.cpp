// encode_options.cpp - the encoding options of render and join: their table
// rows, and their values read into the choices encoder_settings.h checks.
#include "commands/encode_options.h"

#include <algorithm>
#include <climits>

#include "base/errors.h"
#include "base/option_values.h"
#include "media/encoder_settings.h"

namespace cli {

// Describes the encoding options in one table and turns what the user gave for them into an
// EncodeOptions. The table feeds the command's help and its parser, and hasEncodeOptions walks it
// too, so a row added there at once counts as an encoding option. encodeOptions reads the values
// by name and stops with a usage error at the first bad one; an option that was not given leaves
// its field as EncodeOptions sets it. Nothing is kept between calls. Whether a CRF suits the codec
// is left open here.
std::vector<OptionRow> encodeOptionRows()
{
    return {
        {"codec", 0, true, "NAME",
         "h264, h265, vp9, av1 or prores (default: h264, or vp9\nfor .webm); .mp4 holds all but prores, .mov h264,\nh265 "
         "and prores, .webm vp9 and av1, .mkv all",
         {},
         codecNames()},
        {"crf", 0, true, "N",
         "constant quality, lower is better: 0-51 for h264/h265\n(default 18 and 22), 0-63 for vp9/av1 (default 32\nand "
         "30)"},
        {"preset", 0, true, "NAME",
         "encoder speed: ultrafast ... veryfast (default) ...\nveryslow, placebo, as x264 names them (mapped onto\nvp9's "
         "and av1's own scales); for prores the profile:\nproxy, lt, standard, hq (default), 4444, 4444xq",
         {},
         presetNames()},
        {"bitrate", 0, true, "RATE", "a target video bitrate instead of --crf, e.g. 8M"},
        {"audio-bitrate", 0, true, "RATE", "audio bitrate (default: AAC 192k, Opus 160k in .webm)"},
        {"pix-fmt", 0, true, "FMT",
         "yuv420p (default; prores: yuv422p10le), yuv422p,\nyuv444p, or their 10- and 12-bit forms (yuv420p10le,\n"
         "...) where the codec has them",
         {},
         pixelFormatNames()},
    };
}

bool hasEncodeOptions(const Arguments &args)
{
    for (const OptionRow &o : encodeOptionRows())
        if (args.has(o.name))
            return true;
    return false;
}

EncodeOptions encodeOptions(const Arguments &args)
{
    EncodeOptions o;
    if (args.has("codec")) {
        o.codec = args.value("codec");
        // hevc is folded into h265 before the lookup, so later code meets one name for that codec.
        if (o.codec == "hevc")
            o.codec = "h265";
        const std::vector<std::string> names = codecNames();
        if (std::find(names.begin(), names.end(), o.codec) == names.end())
            throw usageError("--codec: must be h264, h265, vp9, av1 or prores, not '" + o.codec + "'");
    }
    // Refused before either value is parsed, so the conflict is reported even when one of them is
    // malformed.
    if (args.has("crf") && args.has("bitrate"))
        throw usageError("give --crf or --bitrate, not both");
    // The range depends on the codec, known only with the output's name.
    if (args.has("crf")) {
        // The bounds are the whole 32-bit range, so the cast loses nothing and -5 gets the message
        // below instead of a range error.
        o.crf = static_cast<int>(parseCount("--crf", args.value("crf"), INT32_MIN, INT32_MAX));
        if (o.crf < 0)
            throw usageError("--crf: must be 0 or more, not " + args.value("crf"));
    }
    if (args.has("bitrate"))
        o.bitrate = checkedBitrate("--bitrate", args.value("bitrate"));
    if (args.has("audio-bitrate"))
        o.audioBitrate = checkedBitrate("--audio-bitrate", args.value("audio-bitrate"));
    if (args.has("preset")) {
        o.preset = args.value("preset");
        if (!knownPreset(o.preset))
            throw usageError("--preset: not a preset: '" + o.preset +
                             "' (ultrafast, superfast, veryfast, faster, fast, medium, slow, slower, veryslow, "
                             "placebo; for prores proxy, lt, standard, hq, 4444, 4444xq)");
    }
    if (args.has("pix-fmt")) {
        o.pixFmt = args.value("pix-fmt");
        // Lets later code tell a yuv420p the user asked for from one that is only the default.
        o.pixFmtGiven = true;
        if (!knownPixelFormat(o.pixFmt))
            throw usageError("--pix-fmt: not one of yuv420p, yuv422p, yuv444p and their 10- and 12-bit forms "
                             "(yuv420p10le, ...): '" +
                             o.pixFmt + "'");
    }
    return o;
}

} // namespace cli
