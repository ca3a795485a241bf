// slideshow.cpp - `fourpeel slideshow`: pictures held and clips played
// one after the other, the peel between each pair, music under it all.
#include "commands/command.h"

#include "base/errors.h"
#include "base/option_values.h"
#include "base/output_file.h"
#include "base/report.h"
#include "base/text.h"
#include "commands/encode_options.h"
#include "media/probe.h"
#include "media/video_writer.h"
#include "plan/slideshow_plan.h"
#include "plan/timeline.h"
#include "run/splice_run.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "fourpeel.h"

namespace cli {

namespace {

// Gives the number of seconds an option holds, or `fallback` when it is absent; the fallback is
// returned as it is, without the range check. An hour, 3600, is still accepted. Whether `min`
// itself is accepted depends on `minIncluded`: --hold and --duration both pass 0 and false, so 0
// is refused and 0.001 is taken.
double seconds(const Arguments &args, const char *name, double fallback, double min, bool minIncluded)
{
    if (!args.has(name))
        return fallback;
    const std::string option = std::string("--") + name;
    const double v = parseNumber(option, args.value(name));
    // The lower bound in the message is written by hand when it is 0, since std::to_string of a
    // double would print "0.000000".
    if (v < min || (!minIncluded && v == min) || v > 3600)
        throw usageError(option + ": must be " + (minIncluded ? "at least " : "above ") +
                         (min == 0 ? std::string("0") : std::to_string(min)) + " seconds and at most an hour");
    return v;
}

// The command line read into a request: every option's value checked, in
// the order they are reported, the options of every sequence first (and
// those every command takes into `common`).
SlideshowRequest readRequest(const Arguments &args, Common &common)
{
    // The request is filled from top to bottom and the first bad value throws, so moving a line
    // changes which error a user with several mistakes sees.
    SlideshowRequest r;
    if (args.positional.empty())
        throw usageError("expected pictures or clips, got none");
    r.items = args.positional;
    r.dryRun = args.has("dry-run");
    // A dry run may leave the output out, and `r.out` then stays empty. One that is given with
    // --dry-run is still read and checked like that of a real run.
    if (!r.dryRun || args.has("output"))
        r.out = requireOutput(args);
    toStandardOutput(r.out, "slideshow", "joins the items' pieces into a file at the end");
    // Without an output name the show is planned as an .mp4, so the GIF limits below do not apply
    // to it.
    r.ext = r.out.empty() ? ".mp4" : lowerExtension(r.out);
    if (!isVideoExtension(r.ext))
        throw usageError(r.out + ": slideshow writes a video; give a .mp4, .mkv, .mov, .webm or .gif file");
    r.deinterlace = parseDeinterlace(args);
    common = commonOptions(args);
    // --start takes "cycle" here; the other looks are those of every command.
    Arguments looks = args;
    // Only the copy loses the entry: `args` keeps it for parseStartCorner further down.
    looks.values.erase("start");
    r.look = lookOptions(looks);
    r.direction = parseDirection(args.value("direction", "forward"), false);
    // With the defaults, three pictures last 3 x 3 + 2 x 1 = 11 seconds.
    r.hold = seconds(args, "hold", 3, 0, false);
    r.duration = seconds(args, "duration", 1, 0, false);
    if (args.has("fps")) {
        r.rate = parseFrameRate(args.value("fps"));
        // Kept apart from the rate, so that the plan can tell a rate that was asked for from the
        // one a request starts with.
        r.rateGiven = true;
        if (r.rate.num <= 0)
            throw usageError("--fps: not a frame rate: '" + args.value("fps") + "' (e.g. 25, 29.97 or 30000/1001)");
        // Reached only when --fps is given, and after the check for a positive rate, so `value()`
        // is compared for a real rate.
        if (r.ext == ".gif" && r.rate.value() > GIF_MOST_FPS)
            throw usageError("--fps: " + GIF_RATE_REASON);
    }
    // Has to come before encodeOptions, so that a GIF with any of these options is refused for
    // that reason, not for a bad value in one of them.
    if (r.ext == ".gif" && hasEncodeOptions(args))
        throw usageError("--codec, --crf, --preset, --bitrate, --audio-bitrate and --pix-fmt apply to video files, "
                         "not to a GIF");
    r.encode = encodeOptions(args);
    r.easeName = args.value("ease", "linear");
    r.start = parseStartCorner(args.value("start", "top-left"));
    r.topDown = common.topDown;
    r.jobs = common.jobs;
    r.quiet = common.quiet;
    r.musicGiven = args.has("audio");
    r.music = args.value("audio");
    // --size and --fps may well be the clips' own: the plan judges them.
    for (const char *option : {"reencode", "codec", "crf", "preset", "bitrate", "pix-fmt", "audio-bitrate"})
        if (r.reencodeAsked.empty() && args.has(option))
            r.reencodeAsked = std::string("--") + option;
    // True for --reencode alone, while `reencodeAsked` above names the first option present in the
    // order of the loop's list, not of the command line: --crf 20 --codec with a value gives
    // "--codec".
    r.reencode = args.has("reencode");
    return r;
}

} // namespace

// Gets the shape by reading the same options and making the same plan as the command itself, but
// stops there: no overwrite check is made and makeSpliceOrFull is not called. Bad options throw
// here just as they do in cmdSlideshow.
JobShape slideshowShape(const Arguments &args)
{
    Common common;
    SlideshowRequest request = readRequest(args, common);
    // Set after readRequest, which copies the user's own --quiet into the request and would undo
    // an earlier setting.
    request.quiet = true;
    const SlideshowPlan plan = planSlideshow(request);
    const Timeline &t = plan.timeline;
    return {"slideshow", t.width, t.height, t.items.size(), t.jobs};
}

namespace {

// Runs the command in a fixed order: options, overwrite check, plan, then the encoding and the
// reports on the finished file.
int cmdSlideshow(const Arguments &args)
{
    Common common;
    const SlideshowRequest request = readRequest(args, common);
    // Asked before planning, so that a refused overwrite costs no planning. A dry run skips it,
    // since its output name may be empty.
    if (!request.dryRun)
        checkOverwrite(request.out, common.overwrite, false);
    const SlideshowPlan plan = planSlideshow(request);
    // A dry run ends here, before the notes are reported and anything is made.
    if (printedPlan(request.dryRun, plan))
        return 0;
    const Timeline &t = plan.made();
    reportNotes(t.notes, t.warnings);
    makeSpliceOrFull(plan.splice, plan.timeline, plan.reencodeNote, request.out, "slideshow", common.quiet);
    // Reported only once makeSpliceOrFull has returned; if it throws, neither this nor the summary
    // claims a file.
    reportOutput(request.out, t.frames(), t.seconds(t.frames()), t.width, t.height);
    if (plan.splice.smart)
        reportSplice(plan.splice.copied);
    char length[32];
    // Three decimals show lengths that fall between whole seconds: 275 frames at 25 a second read
    // "11.000 s".
    std::snprintf(length, sizeof length, "%.3f s", t.seconds(t.frames()));
    summary(common, "wrote " + request.out + " (" + std::to_string(t.items.size()) +
                        (t.items.size() == 1 ? " item, " : " items, ") + length + ", " + std::to_string(t.frames()) +
                        " frames, " + sizeText(t.width, t.height) + " at " + fpsText(t.rate.value()) +
                        (t.audio ? ", with audio" : "") +
                        (plan.splice.smart ? ", " + std::to_string(plan.splice.copied) + " frames copied" : "") + ")");
    return 0;
}

// The looks of every command, with the slideshow's own default size and
// its cycle of corners.
std::vector<OptionRow> slideshowLooks()
{
    std::vector<OptionRow> looks = lookOptionRows("", true);
    // Taken by reference, so that the changes land in the rows returned. Rows are found by name,
    // not by place, and the others pass unchanged.
    for (OptionRow &o : looks) {
        if (o.name == "size")
            o.help = "the output's size (default: the shape most items have,\nat the size of the largest of them, at most 1920\npixels on its long side); in a video, sides the\npixel format needs even are rounded up";
        else if (o.name == "start") {
            // The help and the choices change together, and only in this command's copy of the
            // rows. With cycle, the third transition starts at the bottom right and the fifth is
            // back at the top left.
            o.help = "where each peel starts: top-left (default), top-right,\nbottom-right, bottom-left, or cycle (each transition\nin the next corner clockwise, from the top left)";
            o.choices.push_back("cycle");
        }
    }
    return looks;
}

} // namespace

const CommandEntry &slideshowCommand()
{
    // Built once, at the first call, and kept until the program ends, so the reference returned
    // stays valid. The values are matched to the entry's fields by position, so their order
    // matters.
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
        "it. OUT is .mp4, .mkv, .mov, .webm or .gif (without sound).\n"
        "\n"
        "A show whose clips allow it (H.264 or HEVC in MP4, MOV or MKV, alike in\n"
        "codec, profile, size, pixel format, rate and colours, each the show's:\n"
        "its --size, --fps, BT.709 and its pixel format) into a .mp4, .mov or\n"
        ".mkv is spliced as join splices: the clips' packets are copied, and\n"
        "only the pictures, the peels and each clip's frames from its peel to\n"
        "its next IDR frame (and from its last clean cut before the next peel)\n"
        "are encoded, with the clip's own encoder settings; the clips' sound is\n"
        "copied too, re-encoded around each peel, silence under the pictures.\n"
        "Otherwise (--audio's music, --reencode or an encoding option among\n"
        "them) every frame is encoded, with one note saying why. --dry-run\n"
        "shows which.\n",
        concat({{
            {"hold", 0, true, "SECONDS", "how long each picture is shown alone (default 3)"},
            {"duration", 0, true, "SECONDS", "length of each transition (default 1)"},
            {"fps", 0, true, "RATE", "frame rate, e.g. 30 or 29.97 (default 25; at most 50\nfor a GIF)"},
            {"direction", 'd', true, "D", "forward (default) or reverse", {"forward", "reverse"}},
            {"audio", 0, true, "FILE",
             "music under the whole show, replacing the clips' sound\n(every frame is then encoded): cut at the show's end\nwhen longer, played again from its start when shorter;\nit fades out over the last 2 seconds (a quarter of a\nshow under 8 seconds)"},
            deinterlaceOption(),
            {"reencode", 0, false, "", "encode every frame, instead of copying the clips'\npackets outside the spans around each peel"},
            {"dry-run", 0, false, "", "print the timeline (each item's start, length and\ntransition) and which frames are copied and which\nencoded, and stop; -o is then optional"},
            {"output", 'o', true, "OUT", "the video to write"},
            overwriteOption("OUT if it exists"),
        }, slideshowLooks(), encodeOptionRows(), {quietOption(), jsonOption(), progressOption()}}),
        "examples:\n"
        "  fourpeel slideshow photos/*.jpg --audio song.mp3 -o holiday.mp4\n"
        "  fourpeel slideshow a.jpg b.jpg clip.mp4 c.png --hold 2 --start cycle --size 1280x720 -o show.mkv\n",
        cmdSlideshow,
    };
    return entry;
}

} // namespace cli
