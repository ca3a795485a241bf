// encoder_settings.cpp - codec, quality, speed and pixel format: checked once, then
// turned into ffmpeg's arguments in one function.
#include "media/encoder_settings.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "base/child_process.h"
#include "base/errors.h"
#include "base/text.h"
#include "media/clip_filters.h"

namespace cli {

namespace {

// x264's and x265's speed names, fastest first; the other encoders get the
// setting at the same place on their own scale.
const char *const PRESETS[] = {"ultrafast", "superfast", "veryfast", "faster", "fast",
                               "medium",    "slow",      "slower",   "veryslow", "placebo"};
// An index into PRESETS and into the per-encoder tables in encoderArguments(), which must keep the
// same ten places.
constexpr int DEFAULT_PRESET = 2; // veryfast: the encoder is what limits a render to video

// ProRes has no speed settings; its "presets" are its profiles.
const char *const PRORES_PROFILES[] = {"proxy", "lt", "standard", "hq", "4444", "4444xq"};

// The names --pix-fmt accepts. resolveEncoding() also filters an encoder's own list through it, so
// that errors suggest only names the user can give.
const char *const PIXEL_FORMATS[] = {"yuv420p",     "yuv422p",     "yuv444p",    "yuv420p10le",
                                     "yuv422p10le", "yuv444p10le", "yuv420p12le", "yuv422p12le",
                                     "yuv444p12le"};

// Returns the place in PRESETS, used to look up the other encoders' scales, or -1 for an empty
// name or a ProRes profile. The bound must follow the length of PRESETS.
int presetIndex(const std::string &name)
{
    for (int i = 0; i < 10; ++i)
        if (name == PRESETS[i])
            return i;
    return -1;
}

// The index is also the number handed to prores_ks as -profile:v, so the order of the table
// matters. Values of 4 and up are the 4444 profiles; an empty name gives -1.
int proresProfile(const std::string &name)
{
    for (int i = 0; i < 6; ++i)
        if (name == PRORES_PROFILES[i])
            return i;
    return -1;
}

// Compares only the start of the name, so "yuv420" also matches yuv420p10le and yuv420p12le.
bool isChroma(const std::string &pixFmt, const char *subsampling)
{
    return pixFmt.compare(0, std::strlen(subsampling), subsampling) == 0;
}

// Which codecs each container holds.
bool containerHolds(const std::string &ext, const std::string &codec)
{
    if (ext == ".mkv")
        return true;
    if (ext == ".mp4")
        return codec == "h264" || codec == "h265" || codec == "vp9" || codec == "av1";
    if (ext == ".mov")
        return codec == "h264" || codec == "h265" || codec == "prores";
    if (ext == ".webm")
        return codec == "vp9" || codec == "av1";
    // An extension not listed above holds nothing here, so resolveEncoding() refuses it. That
    // includes .gif, which encoderArguments() handles without a resolved encoder.
    return false;
}

} // namespace

// Scans the text once, then lets strtod judge the value. A dot needs a digit before it and a unit
// must be the last character, so "1.5M" passes while ".5M" and "8Mk" fail.
std::string checkedBitrate(const std::string &option, const std::string &text)
{
    size_t digits = 0, dots = 0;
    // A character out of place clears digits and jumps to the end, so the one test after the loop
    // covers malformed text as well as text without a digit.
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c >= '0' && c <= '9')
            ++digits;
        else if (c == '.' && dots == 0 && digits > 0)
            ++dots;
        else if ((c == 'k' || c == 'K' || c == 'M') && i + 1 == text.size() && digits > 0)
            ;
        else
            digits = 0, i = text.size();
    }
    // strtod stops at the unit, so "0k" reads as 0 and is refused too.
    if (digits == 0 || std::strtod(text.c_str(), nullptr) <= 0)
        throw usageError(option + ": not a bitrate: '" + text + "' (e.g. 8M, 2500k or 192k)");
    return text;
}

// Accepts either family because the codec may not be settled yet; resolveEncoding() later checks
// that the name suits the codec.
bool knownPreset(const std::string &name) { return presetIndex(name) >= 0 || proresProfile(name) >= 0; }

std::vector<std::string> codecNames() { return {"h264", "h265", "vp9", "av1", "prores"}; }

std::vector<std::string> presetNames()
{
    std::vector<std::string> names(std::begin(PRESETS), std::end(PRESETS));
    names.insert(names.end(), std::begin(PRORES_PROFILES), std::end(PRORES_PROFILES));
    return names;
}

std::vector<std::string> pixelFormatNames() { return {std::begin(PIXEL_FORMATS), std::end(PIXEL_FORMATS)}; }

bool knownPixelFormat(const std::string &name)
{
    return std::find_if(std::begin(PIXEL_FORMATS), std::end(PIXEL_FORMATS),
                        [&](const char *f) { return name == f; }) != std::end(PIXEL_FORMATS);
}

// Works in a fixed order: the codec default comes first because the container check needs it, then
// the pixel format default, then the checks on the options, and last the encoder search, which
// runs ffmpeg. codec and pixFmt may already be filled in when a later step throws.
void resolveEncoding(const std::string &target, EncodeOptions &o)
{
    const std::string ext = lowerExtension(target);
    if (o.codec.empty())
        o.codec = ext == ".webm" ? "vp9" : "h264";
    if (!containerHolds(ext, o.codec))
        throw usageError(target + ": a " + ext + " file cannot hold " + o.codec +
                         (ext == ".webm" ? " (.webm holds vp9 and av1)"
                          : ext == ".mov" ? " (.mov holds h264, h265 and prores)"
                                          : " (.mp4 holds h264, h265, vp9 and av1; .mov or .mkv hold prores)"));
    const bool prores = o.codec == "prores";
    // The default follows the profile, so "4444" alone gets yuv444p10le and passes the pairing
    // checks below. Without a preset the index is -1, which gives yuv422p10le.
    if (o.pixFmt.empty())
        o.pixFmt = prores ? (proresProfile(o.preset) >= 4 ? "yuv444p10le" : "yuv422p10le") : "yuv420p";
    if (prores) {
        // A crf of 0 or more counts as given, since -1 stands for unset.
        if (o.crf >= 0 || !o.bitrate.empty())
            throw usageError(std::string(o.crf >= 0 ? "--crf" : "--bitrate") +
                             ": prores has no quality or bitrate setting; choose its profile with --preset "
                             "(proxy, lt, standard, hq, 4444, 4444xq)");
        if (!o.preset.empty() && proresProfile(o.preset) < 0)
            throw usageError("--preset: prores takes a profile (proxy, lt, standard, hq, 4444, 4444xq), not '" +
                             o.preset + "'");
        if (o.pixFmt != "yuv422p10le" && o.pixFmt != "yuv444p10le")
            throw usageError("--pix-fmt: prores takes yuv422p10le or yuv444p10le, not " + o.pixFmt);
        if (proresProfile(o.preset) >= 4 && o.pixFmt != "yuv444p10le")
            throw usageError("--preset " + o.preset + ": a 4444 profile needs --pix-fmt yuv444p10le");
        if (proresProfile(o.preset) >= 0 && proresProfile(o.preset) < 4 && o.pixFmt == "yuv444p10le")
            throw usageError("--pix-fmt yuv444p10le: needs the prores profile 4444 or 4444xq (--preset)");
    } else {
        if (!o.preset.empty() && presetIndex(o.preset) < 0)
            throw usageError("--preset: " + o.preset + " is a prores profile; " + o.codec +
                             " takes ultrafast ... placebo");
        // The encoders' scales differ: x264 and x265 stop at 51, the VP9 and AV1 encoders at 63. A
        // crf of 55 is thus refused for h264 but accepted for vp9.
        const int maxCrf = o.codec == "h264" || o.codec == "h265" ? 51 : 63;
        if (o.crf > maxCrf)
            throw usageError("--crf: " + std::to_string(o.crf) + " is out of range for " + o.codec + " (0 to " +
                             std::to_string(maxCrf) + ")");
    }

    // The encoder: the one Debian's ffmpeg has for the codec; AV1 prefers
    // SVT-AV1 (fast), which encodes only 4:2:0, and otherwise uses libaom.
    std::vector<std::string> candidates;
    if (o.codec == "h264")
        candidates = {"libx264"};
    else if (o.codec == "h265")
        candidates = {"libx265"};
    else if (o.codec == "vp9")
        candidates = {"libvpx-vp9"};
    else if (o.codec == "av1")
        candidates = {"libsvtav1", "libaom-av1"};
    else
        candidates = {"prores_ks"};
    std::string missing;
    // Takes the first candidate that is installed and encodes the pixel format. An encoder ffmpeg
    // does not have is noted for the final error and the search goes on.
    for (const std::string &encoder : candidates) {
        const std::vector<std::string> formats = encoderPixelFormats(encoder, target);
        if (formats.empty()) {
            missing += (missing.empty() ? "" : " or ") + encoder;
            continue;
        }
        if (std::find(formats.begin(), formats.end(), o.pixFmt) == formats.end()) {
            // Comparing addresses works because the loop variable refers to the vector's own
            // element. Only the last candidate reports an unsupported format: yuv444p with av1
            // passes over SVT-AV1 and is left to libaom.
            if (&encoder != &candidates.back())
                continue;
            std::string list;
            for (const std::string &f : formats)
                if (std::find_if(std::begin(PIXEL_FORMATS), std::end(PIXEL_FORMATS),
                                 [&](const char *p) { return f == p; }) != std::end(PIXEL_FORMATS))
                    list += (list.empty() ? "" : ", ") + f;
            throw usageError("--pix-fmt: " + encoder + " cannot encode " + o.pixFmt + " (it takes " + list + ")");
        }
        o.encoder = encoder;
        return;
    }
    // Reached when the last candidate is not installed, as every other outcome for it returns or
    // throws.
    throw failure(target + ": this ffmpeg has no " + o.codec + " encoder (" + missing +
                  "); install a build of ffmpeg that has it, or choose another --codec");
}

// Both steps read the resolved format. An empty pixFmt would give 2 by 1, not the 2 by 2 of the
// yuv420p default, so resolveEncoding() has to run first.
int widthStep(const EncodeOptions &o) { return isChroma(o.pixFmt, "yuv444") ? 1 : 2; }
int heightStep(const EncodeOptions &o) { return isChroma(o.pixFmt, "yuv420") ? 2 : 1; }

// Builds the list in order: video encoder and settings, conversion filter, pixel format and tags,
// audio, container. Except for .gif it relies on resolveEncoding() having filled in the encoder
// and checked the preset; an unchecked preset could index the tables with -1.
std::vector<std::string> encoderArguments(const std::string &ext, const EncodeOptions &o, bool audio,
                                          const Colour &colour, bool filtered)
{
    std::vector<std::string> a;
    auto add = [&a](std::initializer_list<std::string> more) { a.insert(a.end(), more); };
    if (ext == ".gif") {
        // One palette for the whole animation, so colours do not flicker.
        if (!filtered)
            add({"-filter_complex", "[0:v]" + gifPaletteFilter() + "[gif]", "-map", "[gif]"});
        add({"-loop", "0", "-f", "gif"});
        return a;
    }
    // For a ProRes profile this is -1, which does no harm because the prores_ks branch works out
    // its own profile and never reads it.
    const int preset = o.preset.empty() ? DEFAULT_PRESET : presetIndex(o.preset);
    add({"-c:v", o.encoder});
    // Ready-made arguments replace the settings and also switch off the filter, pixel format and
    // tags further down, so they have to carry those themselves. Audio and container arguments are
    // still added.
    if (!o.videoArgs.empty()) {
        a.insert(a.end(), o.videoArgs.begin(), o.videoArgs.end());
    } else if (o.encoder == "libx264" || o.encoder == "libx265") {
        add({"-preset", PRESETS[preset]});
        // Bitrate and constant quality exclude each other, and a given bitrate wins over crf. The
        // defaults differ because the two encoders' crf scales do not match in quality.
        if (o.bitrate.empty())
            add({"-crf", std::to_string(o.crf >= 0 ? o.crf : o.encoder == "libx264" ? 18 : 22)});
        else
            add({"-b:v", o.bitrate});
        if (o.encoder == "libx265") {
            // x265 writes its own log, so its level is set through its own parameters.
            add({"-x265-params", "log-level=error"});
            if (ext == ".mp4" || ext == ".mov")
                add({"-tag:v", "hvc1"}); // the tag players on every platform accept
        }
    } else if (o.encoder == "libvpx-vp9") {
        // deadline and cpu-used: realtime for the two fastest names, then
        // good from 4 (the default, veryfast) down to 0, then best.
        static const char *const DEADLINE[] = {"realtime", "realtime", "good", "good", "good",
                                               "good",     "good",     "good", "best", "best"};
        // Read together with DEADLINE by the same index: veryfast, at 2, gives "good" with
        // cpu-used 4.
        static const char *const CPU[] = {"8", "6", "4", "3", "2", "1", "0", "0", "0", "0"};
        // The zero bitrate puts libvpx in pure constant quality mode; with a nonzero one, crf
        // would only limit the quality of a rate-bound encode.
        if (o.bitrate.empty())
            add({"-crf", std::to_string(o.crf >= 0 ? o.crf : 32), "-b:v", "0"});
        else
            add({"-b:v", o.bitrate});
        add({"-row-mt", "1", "-deadline", DEADLINE[preset], "-cpu-used", CPU[preset]});
    } else if (o.encoder == "libsvtav1") {
        // SVT-AV1 counts the other way from the names, with higher numbers faster: veryfast
        // becomes 10 and placebo 0.
        static const char *const SVT[] = {"12", "11", "10", "9", "8", "6", "5", "4", "2", "0"};
        add({"-preset", SVT[preset]});
        if (o.bitrate.empty())
            add({"-crf", std::to_string(o.crf >= 0 ? o.crf : 30)});
        else
            add({"-b:v", o.bitrate});
    } else if (o.encoder == "libaom-av1") {
        // libaom's scale is shorter, so the two slowest names share 0.
        static const char *const AOM[] = {"8", "7", "6", "5", "4", "3", "2", "1", "0", "0"};
        add({"-cpu-used", AOM[preset], "-row-mt", "1"});
        if (o.bitrate.empty())
            add({"-crf", std::to_string(o.crf >= 0 ? o.crf : 30), "-b:v", "0"});
        else
            add({"-b:v", o.bitrate});
    } else if (o.encoder == "prores_ks") {
        // No preset means profile 3, "hq".
        const int profile = o.preset.empty() ? 3 : proresProfile(o.preset);
        add({"-profile:v", std::to_string(profile), "-vendor", "apl0"});
    }
    // Sizes the pixel format cannot hold (odd, for 4:2:0) are padded by a
    // row or column rather than cut. RGB becomes YUV with the matrix and
    // range the output is tagged with, never swscale's untagged default.
    if (!filtered && o.videoArgs.empty()) {
        // Rounds up to even: a width of 1919 becomes 1920. For 4:2:2 only the width is rounded,
        // and for 4:4:4 the pad leaves the size as it is.
        const std::string w = widthStep(o) == 2 ? "ceil(iw/2)*2" : "iw",
                          h = heightStep(o) == 2 ? "ceil(ih/2)*2" : "ih";
        // Padding comes before the conversion, so the frame already has a size the subsampled
        // format can hold.
        add({"-vf", "pad=" + w + ":" + h + "," + toOutputFilter(o.pixFmt, true, colour, colour)});
    }
    if (o.videoArgs.empty()) {
        add({"-pix_fmt", o.pixFmt});
        const std::vector<std::string> tags = colourTagArgs(colour);
        a.insert(a.end(), tags.begin(), tags.end());
    }
    if (audio) {
        // WebM does not take AAC, so its sound is Opus; the other containers get AAC.
        if (ext == ".webm")
            add({"-c:a", "libopus", "-b:a", audioBitrate(o, true)});
        else
            add({"-c:a", "aac", "-b:a", audioBitrate(o, false)});
    }
    // The format is always named, so ffmpeg does not have to infer it from the output's file name.
    // For MP4 and MOV, faststart moves the index to the front so that playback can begin before
    // the whole file has arrived.
    if (ext == ".mkv")
        add({"-f", "matroska"});
    else if (ext == ".webm")
        add({"-f", "webm"});
    else
        add({"-movflags", "+faststart", "-f", ext == ".mp4" ? "mp4" : "mov"});
    return a;
}

std::string audioBitrate(const EncodeOptions &o, bool opus)
{
    return !o.audioBitrate.empty() ? o.audioBitrate : opus ? "160k" : "192k";
}

// atof stops at the unit, which then picks the factor: "1.5M" gives 1500000 and "192k" gives
// 192000. Empty text gives 0.
int bitsPerSecond(const std::string &rate)
{
    const char unit = rate.empty() ? 0 : rate.back();
    return static_cast<int>(std::atof(rate.c_str()) * (unit == 'k' || unit == 'K' ? 1000 : unit == 'M' ? 1000000 : 1));
}

// palettegen emits its palette only after the last frame, so split keeps a second copy of the
// frames for paletteuse. The labels must not be used elsewhere in a graph that includes this text.
std::string gifPaletteFilter()
{
    return "split[gif_a][gif_b];[gif_a]palettegen=stats_mode=full[gif_p];[gif_b][gif_p]paletteuse=dither=bayer";
}

// Tags only describe the stream and convert no pixels, so the frames must already be in this
// matrix and range.
std::vector<std::string> colourTagArgs(const Colour &c)
{
    return {"-colorspace", c.matrix, "-color_primaries", c.primaries, "-color_trc", c.transfer,
            "-color_range", c.rangeName()};
}

// Asks ffmpeg for the encoder's help text and takes the words on its pixel format line.
// resolveEncoding() reads an empty result as a missing encoder.
std::vector<std::string> encoderPixelFormats(const std::string &encoder, const std::string &what)
{
    Process p({"ffmpeg", "-hide_banner", "-nostdin", "-h", "encoder=" + encoder}, false, true, what);
    // All output is read before waiting; a child blocked on a full pipe would never exit.
    const std::string text = readToEnd(p);
    p.wait();
    std::vector<std::string> formats;
    const std::string key = "Supported pixel formats:";
    const size_t at = text.find(key);
    if (at == std::string::npos)
        return formats;
    const size_t end = text.find('\n', at);
    std::string list = text.substr(at + key.size(), end == std::string::npos ? std::string::npos : end - at - key.size());
    size_t start = 0;
    while (start < list.size()) {
        const size_t space = list.find(' ', start);
        const std::string word = list.substr(start, space == std::string::npos ? std::string::npos : space - start);
        // Leading or doubled spaces produce empty words, which are skipped.
        if (!word.empty())
            formats.push_back(word);
        if (space == std::string::npos)
            break;
        start = space + 1;
    }
    return formats;
}

} // namespace cli
