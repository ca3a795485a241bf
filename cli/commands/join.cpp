// join.cpp - `fourpeel join`: two or more clips played one after the
// other with the peel over each overlap, audio cross-faded. The options are
// read here, every decision is plan/join_plan's, the work run/'s.
#include "commands/command.h"

#include "base/errors.h"
#include "base/option_values.h"
#include "base/output_file.h"
#include "base/report.h"
#include "base/text.h"
#include "commands/encode_options.h"
#include "media/probe.h"
#include "media/video_writer.h"
#include "plan/join_plan.h"
#include "plan/timeline.h"
#include "run/splice_run.h"

namespace cli {

namespace {

// --duration: one length for every overlap, or one per overlap, by commas.
std::vector<double> overlaps(const Arguments &args, size_t gaps)
{
    // gaps is the number of clips less one, at least 1 because readRequest has already refused
    // fewer than two clips. The result holds exactly that many lengths.
    std::vector<double> values;
    const std::string text = args.value("duration", "1");
    size_t start = 0;
    for (;;) {
        const size_t comma = text.find(',', start);
        // For the last piece comma is npos, which substr takes as "to the end". The text 1,0.5,2
        // is cut at 0 for 1 character, at 2 for 3, and from 6 on, giving 1, 0.5 and 2.
        const double v = parseNumber("--duration", text.substr(start, comma == std::string::npos ? comma : comma - start));
        // 0 is refused and 3600 is accepted. Whether the clips are long enough for the overlap is
        // not known here.
        if (v <= 0 || v > 3600)
            throw usageError("--duration: must be above 0 seconds and at most an hour");
        values.push_back(v);
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    // One length serves every overlap: four clips with 1.5 get three lengths of 1.5. Two or more
    // lengths are never stretched, so 1,2 for three overlaps is an error below.
    if (values.size() == 1)
        values.resize(gaps, values[0]);
    if (values.size() != gaps)
        throw usageError("--duration: " + std::to_string(values.size()) + " lengths for " + std::to_string(gaps) +
                         (gaps == 1 ? " overlap" : " overlaps") + "; give one, or one per overlap");
    return values;
}

// The command line read into a request (and the options every command
// takes into `common`): every option's value checked, in the order they are
// reported, the options of every sequence first.
JoinRequest readRequest(const Arguments &args, Common &common)
{
    JoinRequest r;
    // Comes first because the number of overlaps is computed as size() - 1 further down, which
    // would wrap around for no clips.
    if (args.positional.size() < 2)
        throw usageError("expected two or more clips, got " + std::to_string(args.positional.size()));
    r.clips = args.positional;
    // A dry run writes nothing, so its output name may be missing and r.out may stay empty. If a
    // name is given it is still checked, since its extension affects the plan.
    r.dryRun = args.has("dry-run");
    if (!r.dryRun || args.has("output"))
        r.out = requireOutput(args);
    // The result is not used, because join has no path that writes to standard output; the last
    // argument is the reason to give for that.
    toStandardOutput(r.out, "join", "joins the clips' pieces into a file at the end");
    // Without a name the plan is made as for an .mp4.
    r.ext = r.out.empty() ? ".mp4" : lowerExtension(r.out);
    if (!isVideoExtension(r.ext))
        throw usageError(r.out + ": join writes a video; give a .mp4, .mkv, .mov, .webm or .gif file");
    r.deinterlace = parseDeinterlace(args);
    // Filled in for the caller, which needs the overwrite and quiet settings after the request is
    // read.
    common = commonOptions(args);
    r.look = lookOptions(args);
    r.direction = parseDirection(args.value("direction", "forward"), false);
    // Asked before the values are read, so a GIF with a bad --crf is told that the option does not
    // apply, not that its value is wrong. The names in the message are written by hand and must
    // follow the table in encodeOptionRows.
    if (r.ext == ".gif" && hasEncodeOptions(args))
        throw usageError("--codec, --crf, --preset, --bitrate, --audio-bitrate and --pix-fmt apply to video files, "
                         "not to a GIF");
    r.encode = encodeOptions(args);
    if (args.has("fps")) {
        // A numerator of 0 or less marks text that is no usable rate. Without --fps r.rate keeps
        // its initial value, and the plan takes the rate from the clips.
        r.rate = parseFrameRate(args.value("fps"));
        if (r.rate.num <= 0)
            throw usageError("--fps: not a frame rate: '" + args.value("fps") + "' (e.g. 25, 29.97 or 30000/1001)");
        if (r.ext == ".gif" && r.rate.value() > GIF_MOST_FPS)
            throw usageError("--fps: " + GIF_RATE_REASON);
    }
    r.lengths = overlaps(args, args.positional.size() - 1);
    r.easeName = args.value("ease", "linear");
    // Copied into the request so that planJoin needs nothing besides it.
    r.topDown = common.topDown;
    r.jobs = common.jobs;
    r.quiet = common.quiet;
    // Keeps the first match in this list's order, not the command line's: --size with --codec
    // records --codec. The list is separate from encodeOptionRows, so a new encoding option has to
    // be added here too. --fps is left out because it does not always force a re-encode.
    for (const char *option : {"reencode", "codec", "crf", "preset", "bitrate", "pix-fmt", "size", "audio-bitrate"})
        if (r.reencodeAsked.empty() && args.has(option))
            r.reencodeAsked = std::string("--") + option;
    // Kept apart from reencodeAsked, which is also set by options that only imply re-encoding.
    r.reencode = args.has("reencode");
    return r;
}

} // namespace

// Reads and plans exactly as cmdJoin does but stops there, with no overwrite check and no output
// written. It throws the same errors for bad options, and the size, item count and jobs come from
// the finished timeline, not from the raw options.
JobShape joinShape(const Arguments &args)
{
    Common common;
    JoinRequest request = readRequest(args, common);
    // Set whatever the command line says, since the caller only wants the numbers.
    request.quiet = true;
    const JoinPlan plan = planJoin(request);
    const Timeline &t = plan.timeline;
    return {"join", t.width, t.height, t.items.size(), t.jobs};
}

namespace {

int cmdJoin(const Arguments &args)
{
    Common common;
    const JoinRequest request = readRequest(args, common);
    // Skipped for a dry run, which replaces no file and may have no name to check. For a real run
    // it comes before planning, so a refusal comes early.
    if (!request.dryRun)
        checkOverwrite(request.out, common.overwrite, false);
    const JoinPlan plan = planJoin(request);
    // Nothing below may run for a dry run: request.out can be empty there.
    if (printedPlan(request.dryRun, plan))
        return 0;
    const Timeline &t = plan.timeline;
    // Printed before the long work starts, so the user can stop it on reading a warning.
    reportNotes(plan.made().notes, plan.made().warnings);
    // The plan is const, so the report below describes the same decisions this call was given.
    makeSpliceOrFull(plan.splice, plan.timeline, plan.reencodeNote, request.out, "join", common.quiet);
    // Frames that keep their own times are counted one a packet.
    const int64_t frames = plan.splice.smart && plan.splice.own ? plan.splice.outputFrames : plan.made().frames();
    // The length is worked out from the timeline's own frame count, not from frames, which may
    // count packets that are not evenly spaced.
    reportOutput(request.out, frames, plan.made().seconds(plan.made().frames()), t.width, t.height);
    // Copied frames exist only in a spliced output; a full re-encode has none to report.
    if (plan.splice.smart)
        reportSplice(plan.splice.copied);
    // The last part has three forms: a splice names its codec and how many frames were copied, a
    // full video encode names only the codec, and anything else adds nothing.
    summary(common, "wrote " + request.out + " (" + std::to_string(frames) + " frames, " +
                        sizeText(t.width, t.height) + " at " + fpsText(t.rate.value()) + (t.audio ? ", with audio" : "") +
                        (plan.splice.smart ? ", " + plan.splice.codec + ", " + std::to_string(plan.splice.copied) + " copied"
                         : plan.video      ? ", " + t.encode.codec
                                           : "") +
                        ")");
    return 0;
}

} // namespace

const CommandEntry &joinCommand()
{
    // The option rows are joined from four groups: join's own, the look rows, the encoding rows
    // shared with render, and the general ones. main parses with these same rows, so an option
    // missing here is unknown to join even if readRequest asks for it.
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
        "average, a nominal rate within 0.1% of a standard one is that one, and\n"
        "a GIF plays at most 50 frames a second; --dry-run says which rate and\n"
        "why); HDR clips (PQ, HLG) beside SDR ones are tone-mapped to SDR\n"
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
        "before each peel to the next clip's first IDR frame after it (for HEVC\n"
        "without one, its first CRA, made a BLA, its leading pictures dropped)\n"
        "are re-encoded, with the clips' own encoder settings, and so is the sound\n"
        "around each splice; every other packet is copied as it is. Other AAC\n"
        "sound tracks are spliced the same way and text subtitles (mov_text,\n"
        "SubRip, ASS) are retimed, where every clip has them alike. A clip\n"
        "whose frames are not evenly spaced on the output's grid (a variable\n"
        "rate, a phone's own step) is copied at its frames' own times, only\n"
        "the re-encoded frames on the grid. Otherwise, or with --reencode,\n"
        "--size, another --fps (for an evenly spaced clip) or an encoding\n"
        "option, every frame is re-encoded, with one note saying why.\n"
        "--dry-run shows which. Tracks not kept (timecode and data tracks;\n"
        "the others unless alike; all but the first sound track in a full\n"
        "re-encode) are named in one note with the reason.\n",
        concat({{
            {"duration", 0, true, "SECONDS",
             "length of each overlap (default 1), or one length per\noverlap: 1,0.5,2"},
            {"fps", 0, true, "RATE",
             "output frame rate, e.g. 30, 29.97 (the NTSC 30000/1001)\nor 12.5 (default: A's; for a variable-rate A the\n"
             "standard rate within 5% of its average; at most 50\nfor a GIF)"},
            {"direction", 'd', true, "D", "forward (default) or reverse", {"forward", "reverse"}},
            deinterlaceOption(),
            {"reencode", 0, false, "", "re-encode every frame, instead of copying the clips'\npackets outside the spans around each peel"},
            {"dry-run", 0, false, "", "print the timeline (each clip's start, length and\ntransition) and which frames are copied and which\nre-encoded, and stop; -o is then optional"},
            {"output", 'o', true, "OUT", "the video to write"},
            overwriteOption("OUT if it exists, even when it is one of the clips"),
        }, lookOptionRows("A", false), encodeOptionRows(), {quietOption(), jsonOption(), progressOption()}}),
        "examples:\n"
        "  fourpeel join holiday-1.mp4 holiday-2.mp4 --duration 1.5 -o holiday.mp4\n"
        "  fourpeel join a.mov b.mp4 --size 1280x720 --fps 30 --start top-right -o ab.mp4\n"
        "  fourpeel join a.mp4 b.mp4 c.mp4 d.mp4 --duration 1,0.5,2 -o abcd.mp4\n",
        cmdJoin,
    };
    return entry;
}

} // namespace cli
