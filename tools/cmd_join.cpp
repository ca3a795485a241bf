// cmd_join.cpp - `fourpeel join`: two clips played one after the other with
// the peel over their overlap, audio cross-faded.
#include "command.h"
#include "join_graph.h"

#include <cstdio>

namespace cli {

namespace {

// Turns the parsed command line into a JoinSettings, has planJoin work out the join from both
// clips, and lets runJoin write it to a temporary file that commit() moves into place. Option
// values are parsed before sniffFile opens either input, and the plan is made before an output
// file is created. The plan then supplies the frame count, size and rate for the progress bar and
// the closing line. A throw before commit() leaves an existing output as it was. joinCommand()
// hands this function out together with its help text and options.
int cmdJoin(const Arguments &args)
{
    const Common common = commonOptions(args);
    expectInputs(args, 2, "clips A and B");
    const std::string out = requireOutput(args);
    const std::string ext = lowerExtension(out);
    if (!isVideoExtension(ext))
        throw usageError(out + ": join writes a video; give a .mp4, .mkv, .mov, .webm or .gif file");
    JoinSettings settings;
    settings.flags = parseDirection(args.value("direction", "forward"), false);
    settings.topDown = common.topDown;
    settings.quiet = common.quiet;
    settings.deinterlace = parseDeinterlace(args);
    const Look look = lookOptions(args);
    // The start bits are OR-ed onto the direction bits, so this has to follow the plain assignment
    // of flags above.
    settings.flags |= look.start;
    settings.fit = look.fit;
    settings.ease = look.ease;
    // A GIF passes isVideoExtension but has no codec: for it encode options are refused,
    // resolveEncoding is skipped, the size is taken as given and the closing line names no codec.
    const bool video = ext != ".gif";
    if (!video && hasEncodeOptions(args))
        throw usageError("--codec, --crf, --preset, --bitrate, --audio-bitrate and --pix-fmt apply to video files, "
                         "not to a GIF");
    settings.encode = encodeOptions(args);
    if (args.has("fps")) {
        settings.rate = parseFrameRate(args.value("fps"));
        if (settings.rate.num <= 0)
            throw usageError("--fps: not a frame rate: '" + args.value("fps") + "' (e.g. 25, 29.97 or 30000/1001)");
    }
    if (args.has("duration")) {
        settings.overlap = parseNumber("--duration", args.value("duration"));
        // 0 and negative lengths are refused; 3600 itself is accepted.
        if (settings.overlap <= 0 || settings.overlap > 3600)
            throw usageError("--duration: must be above 0 seconds and at most an hour");
    }
    checkOverwrite(out, common.overwrite, false);
    // encodableSize below takes settings.encode too, so the encoding is resolved before the size
    // is fitted to it.
    if (video)
        resolveEncoding(out, settings.encode);
    if (look.sizeGiven) {
        const Size size = video ? encodableSize(look.size, settings.encode, common.quiet) : look.size;
        settings.width = size.width;
        settings.height = size.height;
    }
    const std::string &pathA = args.positional[0], &pathB = args.positional[1];
    // The kind comes from the leading bytes, not the name, so a PNG renamed to .mp4 is refused
    // here as well.
    for (const std::string &p : {pathA, pathB})
        if (sniffFile(p) != FileKind::Other)
            throw fileError(p, "is a still picture; join needs video clips (use render for pictures)");

    const JoinPlan plan = planJoin(pathA, pathB, ext, settings);
    // Warnings are printed even with --quiet; notes are dropped by it.
    for (const std::string &warning : plan.warnings)
        std::fprintf(stderr, "fourpeel: warning: %s\n", printable(warning).c_str());
    for (const std::string &note : plan.notes)
        if (!common.quiet)
            std::fprintf(stderr, "fourpeel: note: %s\n", printable(note).c_str());
    OutputFile file(out);
    ProgressBar bar("join", plan.framesOut(), !common.quiet);
    runJoin(plan, settings, out, file.tempPath(), &bar);
    // The rename can still fail, so it comes before the bar is finished and before "wrote" is
    // claimed.
    file.commit();
    bar.finish();
    summary(common, "wrote " + out + " (" + std::to_string(plan.framesOut()) + " frames, " +
                        sizeText(plan.width, plan.height) + " at " + plan.rate.text() + " fps" +
                        (video ? ", " + settings.encode.codec : "") + (plan.audio ? ", with audio" : "") + ")");
    return 0;
}

} // namespace

const CommandSpec &joinCommand()
{
    // Built on the first call, when the helpers that supply option tables can be used whatever the
    // order in which files are initialised. The returned reference stays valid until the program
    // exits.
    static const CommandSpec spec = {
        "join",
        "join two clips with the peel between them, audio cross-faded",
        "A B -o OUT [options]",
        "Plays all of clip A, with the peel from A to B over the last SECONDS of A\n"
        "and the first SECONDS of B, then the rest of B: the output is as long as\n"
        "A + B - SECONDS. Audio is cross-faded over the same span; a clip without\n"
        "audio contributes silence. The output has A's size, shape, frame rate and\n"
        "colours (matrix, primaries, transfer and range, also as tags) unless\n"
        "--size or --fps say otherwise; B (and with --size, A) is fitted into the\n"
        "frame as --fit says, retimed and converted to match. Peel frame k of M\n"
        "has progress (k + 1) / (M + 1). Clips are shown as players show them:\n"
        "turned upright by their display rotation, interlaced ones deinterlaced,\n"
        "every stream in its place on its clip's timeline. OUT is .mp4, .mkv,\n"
        ".mov, .webm or .gif.\n",
        concat({{
            {"duration", 0, true, "SECONDS", "length of the overlap (default 1)"},
            {"fps", 0, true, "RATE",
             "output frame rate, e.g. 30, 29.97 (the NTSC 30000/1001)\nor 12.5 (default: A's; for a variable-rate A the\n"
             "standard rate within 5% of its average)"},
            {"direction", 'd', true, "D", "forward (default) or reverse"},
            deinterlaceOption(),
            {"output", 'o', true, "OUT", "the video to write"},
            overwriteOption("OUT if it exists, even when it is A or B"),
        }, lookOptionSpecs("A", false), encodeOptionSpecs()}),
        "examples:\n"
        "  fourpeel join holiday-1.mp4 holiday-2.mp4 --duration 1.5 -o holiday.mp4\n"
        "  fourpeel join a.mov b.mp4 --size 1280x720 --fps 30 --start top-right -o ab.mp4\n",
        cmdJoin,
    };
    return spec;
}

} // namespace cli
