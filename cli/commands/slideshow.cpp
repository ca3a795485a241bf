// slideshow.cpp - `fourpeel slideshow`: pictures held and clips played
// one after the other, the peel between each pair, music under it all.
#include "commands/command.h"
#include "plan/timeline.h"
#include "run/sequence_runner.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "fourpeel.h"

namespace cli {

namespace {

double seconds(const Arguments &args, const char *name, double fallback, double min, bool minIncluded)
{
    if (!args.has(name))
        return fallback;
    const std::string option = std::string("--") + name;
    const double v = parseNumber(option, args.value(name));
    if (v < min || (!minIncluded && v == min) || v > 3600)
        throw usageError(option + ": must be " + (minIncluded ? "at least " : "above ") +
                         (min == 0 ? std::string("0") : std::to_string(min)) + " seconds and at most an hour");
    return v;
}

int cmdSlideshow(const Arguments &args)
{
    const Common common = commonOptions(args);
    if (args.positional.empty())
        throw usageError("expected pictures or clips, got none");
    const bool dryRun = args.has("dry-run");
    std::string out;
    if (!dryRun || args.has("output"))
        out = requireOutput(args);
    toStandardOutput(out, "slideshow", "joins the items' pieces into a file at the end");
    const std::string ext = out.empty() ? ".mp4" : lowerExtension(out);
    if (!isVideoExtension(ext))
        throw usageError(out + ": slideshow writes a video; give a .mp4, .mkv, .mov, .webm or .gif file");
    const double hold = seconds(args, "hold", 3, 0, false);
    const double duration = seconds(args, "duration", 1, 0, false);
    Timeline t;
    t.command = "slideshow";
    t.ext = ext;
    t.rate = {25, 1};
    if (args.has("fps")) {
        t.rate = parseFrameRate(args.value("fps"));
        if (t.rate.num <= 0)
            throw usageError("--fps: not a frame rate: '" + args.value("fps") + "' (e.g. 25, 29.97 or 30000/1001)");
    }
    const bool video = ext != ".gif";
    if (!video && hasEncodeOptions(args))
        throw usageError("--codec, --crf, --preset, --bitrate, --audio-bitrate and --pix-fmt apply to video files, "
                         "not to a GIF");
    EncodeOptions encode = encodeOptions(args);
    // --start takes "cycle" here; the other looks are those of every command.
    Arguments looks = args;
    looks.values.erase("start");
    const Look look = lookOptions(looks);
    t.fit = look.fit;
    t.background = look.background;
    t.ease = look.ease;
    t.easeName = args.value("ease", "linear");
    const StartCorner start = parseStartCorner(args.value("start", "top-left"));
    const uint32_t direction = parseDirection(args.value("direction", "forward"), false);
    t.deinterlace = parseDeinterlace(args);
    t.topDown = common.topDown;
    t.jobs = common.jobs;
    if (!dryRun)
        checkOverwrite(out, common.overwrite, false);
    if (video)
        resolveEncoding(out.empty() ? "output.mp4" : out, encode);
    if (look.sizeGiven) {
        const Size size = video ? encodableSize(look.size, encode, common.quiet) : look.size;
        t.width = size.width;
        t.height = size.height;
    }

    // Every item is probed before any work, so a bad one stops it at once.
    t.items = probeItems(args.positional, common.jobs);
    // The show is SDR BT.709: HDR clips are tone-mapped to it.
    for (TimelineItem &item : t.items)
        if (item.info.colour.hdr()) {
            const std::string transfer = item.info.colour.transfer;
            toneMapToSdr(item.info);
            t.notes.push_back(item.path + ": HDR (" + transfer + "), tone-mapped to SDR BT.709");
        }
    const int64_t span = std::max<int64_t>(1, std::llround(duration * t.rate.value()));
    for (size_t i = 0; i + 1 < t.items.size(); ++i) {
        TimelineGap g;
        g.frames = span;
        g.asked = duration;
        const uint32_t corner = cornerOfGap(start, i);
        g.flags = direction | corner;
        g.corner = cornerName(corner);
        t.gaps.push_back(g);
    }
    if (t.width == 0) {
        // The shape most items have (as they are shown), at the size of the
        // largest of them, no more than 1920 pixels long: the same show
        // whatever order a shell's glob gives the items in. A tie goes to
        // the shape with the largest item.
        struct Shape {
            double aspect;
            int count;
            const ClipInfo *largest;
        };
        std::vector<Shape> shapes;
        for (const TimelineItem &item : t.items) {
            const ClipInfo &c = item.info;
            const double aspect = c.displayAspect();
            auto area = [](const ClipInfo &i) { return i.width * i.sampleAspect.value() * i.height; };
            auto it = std::find_if(shapes.begin(), shapes.end(),
                                   [&](const Shape &sh) { return std::fabs(sh.aspect / aspect - 1) < 0.01; });
            if (it == shapes.end()) {
                shapes.push_back({aspect, 1, &c});
            } else {
                ++it->count;
                if (area(c) > area(*it->largest))
                    it->largest = &c;
            }
        }
        const Shape *best = &shapes[0];
        for (const Shape &sh : shapes) {
            const double a = sh.largest->width * sh.largest->sampleAspect.value() * sh.largest->height;
            const double b = best->largest->width * best->largest->sampleAspect.value() * best->largest->height;
            if (sh.count > best->count || (sh.count == best->count && a > b))
                best = &sh;
        }
        const ClipInfo &first = *best->largest;
        double w = first.width * first.sampleAspect.value(), h = first.height;
        const double scale = std::min(1.0, 1920.0 / std::max(w, h));
        t.width = static_cast<int32_t>(std::max<int64_t>(2, 2 * std::llround(w * scale / 2)));
        t.height = static_cast<int32_t>(std::max<int64_t>(2, 2 * std::llround(h * scale / 2)));
    }
    const bool gif = ext == ".gif";
    t.pixFmt = gif ? "rgb24" : encode.pixFmt;
    t.encode = encode;
    if (args.has("audio")) {
        t.music = args.value("audio");
        t.musicSeconds = musicLength(t.music);
    } else {
        for (TimelineItem &item : t.items)
            item.sound = !item.still && item.info.hasAudio;
    }
    layOut(t, hold, std::vector<double>(t.gaps.size(), duration), true);
    if (video)
        checkEncodable(t.width, t.height, encode, "--size");
    else
        checkGifMemory(t.width, t.height, t.frames(), out.empty() ? "--size" : out);
    bool anySound = !t.music.empty();
    for (const TimelineItem &item : t.items)
        anySound = anySound || item.sound;
    t.audio = anySound && !gif;
    if (gif && anySound) {
        t.notes.push_back("a GIF has no sound: it is left out");
        t.music.clear();
        for (TimelineItem &item : t.items)
            item.sound = false;
    }
    if (!t.music.empty()) {
        t.musicLoops = t.musicSeconds + 1e-3 < t.seconds(t.frames());
        t.fadeSeconds = std::min(2.0, t.seconds(t.frames()) / 4);
    }

    if (!makeTimeline(t, out, "slideshow", dryRun, common.quiet))
        return 0;
    char length[32];
    std::snprintf(length, sizeof length, "%.3f s", t.seconds(t.frames()));
    summary(common, "wrote " + out + " (" + std::to_string(t.items.size()) + (t.items.size() == 1 ? " item, " : " items, ") + length + ", " +
                        std::to_string(t.frames()) + " frames, " + sizeText(t.width, t.height) + " at " +
                        fpsText(t.rate.value()) + (t.audio ? ", with audio" : "") + ")");
    return 0;
}

// The looks of every command, with the slideshow's own default size and
// its cycle of corners.
std::vector<OptionRow> slideshowLooks()
{
    std::vector<OptionRow> looks = lookOptionRows("", true);
    for (OptionRow &o : looks) {
        if (o.name == "size")
            o.help = "the output's size (default: the shape most items have,\nat the size of the largest of them, at most 1920\npixels on its long side); in a video, sides the\npixel format needs even are rounded up";
        else if (o.name == "start") {
            o.help = "where each peel starts: top-left (default), top-right,\nbottom-right, bottom-left, or cycle (each transition\nin the next corner clockwise, from the top left)";
            o.choices.push_back("cycle");
        }
    }
    return looks;
}

} // namespace

const CommandEntry &slideshowCommand()
{
    static const CommandEntry entry = {
        "slideshow",
        "pictures and clips one after another, the peel between each pair",
        "PICTURE_OR_CLIP... -o OUT [options]",
        "Shows each picture alone for --hold seconds, with the peel into the next\n"
        "over --duration seconds between each pair, so N pictures last\n"
        "N x HOLD + (N - 1) x DURATION. A clip in the list plays whole instead of\n"
        "being held (the transitions overlap its first and last DURATION seconds)\n"
        "with its own sound, unless --audio replaces it; a clip shorter than its\n"
        "transitions gets shorter ones beside it (one note says so). An animated\n"
        "GIF is held like a picture, played over and over. Every transition\n"
        "starts and ends on the frame grid of the exact timeline, so the show\n"
        "lasts its formula to within one frame. Pictures are shown upright as\n"
        "viewers show them (JPEG EXIF orientation, a clip's rotation) and\n"
        "fitted into the frame keeping their shape. The output is BT.709\n"
        "(limited range) and tagged so; HDR clips (PQ, HLG) are tone-mapped to\n"
        "it. OUT is .mp4, .mkv, .mov, .webm or .gif (without sound).\n",
        concat({{
            {"hold", 0, true, "SECONDS", "how long each picture is shown alone (default 3)"},
            {"duration", 0, true, "SECONDS", "length of each transition (default 1)"},
            {"fps", 0, true, "RATE", "frame rate, e.g. 30 or 29.97 (default 25)"},
            {"direction", 'd', true, "D", "forward (default) or reverse", {"forward", "reverse"}},
            {"audio", 0, true, "FILE",
             "music under the whole show, replacing the clips' sound:\ncut at the show's end when longer, played again from\nits start when shorter; it fades out over the last\n2 seconds (a quarter of a show under 8 seconds)"},
            deinterlaceOption(),
            {"dry-run", 0, false, "", "print the timeline (each item's start, length and\ntransition) and stop; -o is then optional"},
            {"output", 'o', true, "OUT", "the video to write"},
            overwriteOption("OUT if it exists"),
        }, slideshowLooks(), encodeOptionRows(), {quietOption()}}),
        "examples:\n"
        "  fourpeel slideshow photos/*.jpg --audio song.mp3 -o holiday.mp4\n"
        "  fourpeel slideshow a.jpg b.jpg clip.mp4 c.png --hold 2 --start cycle --size 1280x720 -o show.mkv\n",
        cmdSlideshow,
    };
    return entry;
}

} // namespace cli
