// join.cpp - `fourpeel join`: two or more clips played one after the
// other with the peel over each overlap, audio cross-faded.
#include "commands/command.h"
#include "plan/timeline.h"
#include "run/sequence_runner.h"
#include "run/splice_run.h"

#include <cmath>
#include <cstdio>

namespace cli {

namespace {

// The output rate when none is asked for: A's, or for a rate that is not a
// standard one but within 5% of one (the average of a variable-rate clip),
// that standard rate. The standard rates and the other NTSC ones are taken
// as they are, and so is a rate far from every standard one (12.5, 15); a
// variable-rate clip's average (29.25 from a phone that dropped frames)
// goes to the nearest standard rate within 5%.
Rational standardRate(Rational rate)
{
    static const Rational STANDARD[] = {{24000, 1001}, {24, 1}, {25, 1},  {30000, 1001}, {30, 1},
                                        {48, 1},       {50, 1}, {60000, 1001}, {60, 1},   {120, 1}};
    if (rate.den == 1001)
        return rate;
    for (const Rational &s : STANDARD)
        if (s == rate)
            return rate;
    Rational best = rate;
    double bestOff = 0.05;
    for (const Rational &s : STANDARD) {
        const double off = std::fabs(rate.value() / s.value() - 1);
        if (off < bestOff) {
            bestOff = off;
            best = s;
        }
    }
    return best;
}

// --duration: one length for every overlap, or one per overlap, by commas.
std::vector<double> overlaps(const Arguments &args, size_t gaps)
{
    std::vector<double> values;
    const std::string text = args.value("duration", "1");
    size_t start = 0;
    for (;;) {
        const size_t comma = text.find(',', start);
        const double v = parseNumber("--duration", text.substr(start, comma == std::string::npos ? comma : comma - start));
        if (v <= 0 || v > 3600)
            throw usageError("--duration: must be above 0 seconds and at most an hour");
        values.push_back(v);
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    if (values.size() == 1)
        values.resize(gaps, values[0]);
    if (values.size() != gaps)
        throw usageError("--duration: " + std::to_string(values.size()) + " lengths for " + std::to_string(gaps) +
                         (gaps == 1 ? " overlap" : " overlaps") + "; give one, or one per overlap");
    return values;
}

int cmdJoin(const Arguments &args)
{
    const Common common = commonOptions(args);
    if (args.positional.size() < 2)
        throw usageError("expected two or more clips, got " + std::to_string(args.positional.size()));
    const bool dryRun = args.has("dry-run");
    std::string out;
    if (!dryRun || args.has("output"))
        out = requireOutput(args);
    toStandardOutput(out, "join", "joins the clips' pieces into a file at the end");
    const std::string ext = out.empty() ? ".mp4" : lowerExtension(out);
    if (!isVideoExtension(ext))
        throw usageError(out + ": join writes a video; give a .mp4, .mkv, .mov, .webm or .gif file");
    const uint32_t direction = parseDirection(args.value("direction", "forward"), false);
    const Look look = lookOptions(args);
    const bool video = ext != ".gif";
    if (!video && hasEncodeOptions(args))
        throw usageError("--codec, --crf, --preset, --bitrate, --audio-bitrate and --pix-fmt apply to video files, "
                         "not to a GIF");
    EncodeOptions encode = encodeOptions(args);
    Rational rate;
    if (args.has("fps")) {
        rate = parseFrameRate(args.value("fps"));
        if (rate.num <= 0)
            throw usageError("--fps: not a frame rate: '" + args.value("fps") + "' (e.g. 25, 29.97 or 30000/1001)");
    }
    const std::vector<double> lengths = overlaps(args, args.positional.size() - 1);
    Timeline t;
    t.command = "join";
    t.ext = ext;
    t.fit = look.fit;
    t.background = look.background;
    t.ease = look.ease;
    t.easeName = args.value("ease", "linear");
    t.deinterlace = parseDeinterlace(args);
    t.topDown = common.topDown;
    t.jobs = common.jobs;
    if (!dryRun)
        checkOverwrite(out, common.overwrite, false);
    if (video)
        resolveEncoding(out.empty() ? "output.mp4" : out, encode);

    // Every clip is probed before any work, so a bad one stops it at once.
    for (const std::string &path : args.positional)
        if (sniffFile(path) != FileKind::Other)
            throw fileError(path, "is a still picture; join needs video clips (use slideshow for pictures)");
    t.items = probeItems(args.positional, common.jobs);
    for (TimelineItem &item : t.items) {
        if (item.still)
            throw fileError(item.path, "is a still picture; join needs video clips (use slideshow for pictures)");
        item.sound = item.info.hasAudio;
    }
    const ClipInfo &a = t.items[0].info;
    if (a.rate.num <= 0)
        throw fileError(a.path, "has no frame rate; join needs a video clip");
    if (rate.num <= 0)
        rate = standardRate(a.rate);
    t.rate = rate;
    // A's frame, shape and colours, unless --size says otherwise.
    t.width = a.width;
    t.height = a.height;
    t.sar = a.sampleAspect;
    if (look.sizeGiven) {
        const Size size = video ? encodableSize(look.size, encode, common.quiet) : look.size;
        t.width = size.width;
        t.height = size.height;
        t.sar = {1, 1};
    }
    t.colour = a.colour;
    // HDR is kept when every clip is HDR; otherwise the HDR clips are
    // tone-mapped to SDR BT.709, which the output is then (never an HDR
    // clip's frames re-tagged as SDR, nor an SDR clip's as HDR).
    bool allHdr = true;
    for (const TimelineItem &item : t.items)
        allHdr = allHdr && item.info.colour.hdr();
    if (!allHdr) {
        for (TimelineItem &item : t.items)
            if (item.info.colour.hdr()) {
                const std::string transfer = item.info.colour.transfer;
                toneMapToSdr(item.info);
                t.notes.push_back(item.path + ": HDR (" + transfer + "), tone-mapped to SDR BT.709 beside the SDR clips");
            }
        if (a.toneMapped)
            t.colour = a.colour;
    }
    // A deeper clip raises the default 4:2:0 to 10 bits; --pix-fmt decides.
    t.pixFmt = !video                                            ? "rgb24"
               : encode.pixFmtGiven || encode.codec == "prores" ? encode.pixFmt
               : a.bitDepth > 8                                 ? "yuv420p10le"
                                                                : "yuv420p";
    if (video)
        encode.pixFmt = t.pixFmt;
    t.encode = encode;
    if (video && !look.sizeGiven) {
        // A's own size, rounded up as --size would be: A is fitted into
        // the rounded frame like any other clip.
        std::string why;
        const Size even = roundedSize({t.width, t.height}, encode, why);
        if (!why.empty()) {
            t.notes.push_back(a.path + ": its size " + sizeText(t.width, t.height) + " rounded to " +
                              sizeText(even.width, even.height) + ": " + why);
            t.width = even.width;
            t.height = even.height;
        }
    }
    for (size_t i = 0; i + 1 < t.items.size(); ++i) {
        TimelineGap g;
        g.frames = std::max<int64_t>(1, std::llround(lengths[i] * t.rate.value()));
        g.asked = lengths[i];
        g.flags = direction | look.start;
        g.corner = cornerName(look.start);
        t.gaps.push_back(g);
    }
    layOut(t, 0, lengths, false);
    if (video)
        checkEncodable(t.width, t.height, encode, look.sizeGiven ? "--size" : a.path);
    else
        checkGifMemory(t.width, t.height, t.frames(), out.empty() ? a.path : out);
    bool sound = false;
    for (const TimelineItem &item : t.items)
        sound = sound || item.sound;
    t.audio = sound && video;
    if (!video)
        t.notes.push_back(std::string("a GIF keeps no colour tags") + (a.bitDepth > 8 ? ", no more than 8 bits" : "") +
                          (sound ? " and no sound" : "") + ": they are left out");

    // Copying every packet outside the re-encoded spans, unless a choice
    // asks for every frame encoded again or the clips cannot be spliced.
    std::string asked;
    for (const char *option : {"reencode", "codec", "crf", "preset", "bitrate", "pix-fmt", "size", "audio-bitrate"})
        if (asked.empty() && args.has(option))
            asked = std::string("--") + option;
    const SplicePlan plan = video ? planSplice(t, asked) : SplicePlan{};
    if (dryRun) {
        std::fputs((plan.smart ? plan.timeline.describe() + plan.describe() : t.describe() + (video ? plan.describe() : std::string())).c_str(), stdout);
        return 0;
    }
    if (plan.smart) {
        makeSplice(plan, out, common.quiet);
    } else {
        if (video && !args.has("reencode"))
            t.notes.push_back("every frame is re-encoded: " + plan.why);
        makeTimeline(t, out, "join", false, common.quiet);
    }
    summary(common, "wrote " + out + " (" + std::to_string((plan.smart ? plan.timeline : t).frames()) + " frames, " + sizeText(t.width, t.height) +
                        " at " + fpsText(t.rate.value()) + (t.audio ? ", with audio" : "") +
                        (plan.smart ? ", " + plan.codec + ", " + std::to_string(plan.copied) + " copied"
                         : video    ? ", " + encode.codec
                                    : "") +
                        ")");
    return 0;
}

} // namespace

const CommandEntry &joinCommand()
{
    static const CommandEntry entry = {
        "join",
        "join two or more clips with the peel between each pair, audio cross-faded",
        "A B [C ...] -o OUT [options]",
        "Plays each clip whole, one after the other, with the peel from each clip\n"
        "to the next over the last SECONDS of the one and the first SECONDS of the\n"
        "other: the output is as long as the clips together less the overlaps.\n"
        "Audio is cross-faded over the same spans; a clip without audio\n"
        "contributes silence. The output has A's size, shape, frame rate and\n"
        "colours (matrix, primaries, transfer and range, also as tags) unless\n"
        "--size and --fps say otherwise (an odd size is rounded up to even, A's\n"
        "rate is its stream's nominal one when a long first frame skews the\n"
        "average); HDR clips (PQ, HLG) beside SDR ones are tone-mapped to SDR\n"
        "BT.709, and the output is SDR unless every clip is HDR. The other clips\n"
        "are fitted into its frame as --fit says, retimed and converted to match.\n"
        "Clips are shown as players show them: turned upright by their display\n"
        "rotation, interlaced ones deinterlaced, every stream in its place on its\n"
        "clip's timeline, every frame as a decode from the start gives it. Peel\n"
        "frame k of M has progress (k + 1) / (M + 1), so no frame repeats one of\n"
        "the clips'. Each clip is opened when it is reached and closed after it,\n"
        "so memory does not grow with their number. OUT is .mp4, .mkv, .mov,\n"
        ".webm or .gif.\n"
        "\n"
        "Clips that allow it (H.264 or HEVC from x264 or x265 in MP4, MOV or MKV,\n"
        "alike in codec, profile, size, pixel format, rate, colours and sound,\n"
        "into a .mp4, .mov or .mkv) are spliced: only the frames from a cut\n"
        "before each peel to the next clip's first IDR frame after it are\n"
        "re-encoded, with the clips' own encoder settings, and so is the sound\n"
        "around each splice; every other packet is copied as it is. Otherwise,\n"
        "or with --reencode, --size, another --fps or an encoding option, every\n"
        "frame is re-encoded, with one note saying why. --dry-run shows which.\n",
        concat({{
            {"duration", 0, true, "SECONDS",
             "length of each overlap (default 1), or one length per\noverlap: 1,0.5,2"},
            {"fps", 0, true, "RATE",
             "output frame rate, e.g. 30, 29.97 (the NTSC 30000/1001)\nor 12.5 (default: A's; for a variable-rate A the\n"
             "standard rate within 5% of its average)"},
            {"direction", 'd', true, "D", "forward (default) or reverse", {"forward", "reverse"}},
            deinterlaceOption(),
            {"reencode", 0, false, "", "re-encode every frame, instead of copying the clips'\npackets outside the spans around each peel"},
            {"dry-run", 0, false, "", "print the timeline (each clip's start, length and\ntransition) and which frames are copied and which\nre-encoded, and stop; -o is then optional"},
            {"output", 'o', true, "OUT", "the video to write"},
            overwriteOption("OUT if it exists, even when it is one of the clips"),
        }, lookOptionRows("A", false), encodeOptionRows(), {quietOption()}}),
        "examples:\n"
        "  fourpeel join holiday-1.mp4 holiday-2.mp4 --duration 1.5 -o holiday.mp4\n"
        "  fourpeel join a.mov b.mp4 --size 1280x720 --fps 30 --start top-right -o ab.mp4\n"
        "  fourpeel join a.mp4 b.mp4 c.mp4 d.mp4 --duration 1,0.5,2 -o abcd.mp4\n",
        cmdJoin,
    };
    return entry;
}

} // namespace cli
