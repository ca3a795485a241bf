// cmd_join.cpp - `fourpeel join`: two clips played one after the other with
// the peel over their overlap, audio cross-faded.
#include "command.h"

#include <cmath>
#include <deque>
#include <memory>

namespace cli {

namespace {

// A clip's measured rate, put back on the standard rate it is meant to be
// when it lies within half a percent of one (a variable-rate phone clip
// averages 29.98 for 30000/1001).
std::string standardRate(const std::string &rate)
{
    static const char *const STANDARD[] = {"24000/1001", "24",         "25", "30000/1001", "30",
                                           "48",         "50",         "60000/1001", "60", "120"};
    const double fps = parseRate(rate);
    for (const char *s : STANDARD)
        if (std::fabs(fps / parseRate(s) - 1) < 0.005)
            return s;
    return rate;
}

int cmdJoin(const Arguments &args)
{
    const Common common = commonOptions(args);
    expectInputs(args, 2, "clips A and B");
    const std::string out = requireOutput(args);
    const std::string ext = lowerExtension(out);
    if (!isVideoExtension(ext))
        throw usageError(out + ": join writes a video; give a .mp4, .mkv, .mov, .webm or .gif file");
    const uint32_t flags = parseDirection(args.value("direction", "forward"), false);
    const Look look = lookOptions(args);
    const bool video = ext != ".gif";
    if (!video && hasEncodeOptions(args))
        throw usageError("--codec, --crf, --preset, --bitrate, --audio-bitrate and --pix-fmt apply to video files, "
                         "not to a GIF");
    EncodeOptions encode = encodeOptions(args);
    if (args.has("fps") && parseRate(args.value("fps")) <= 0)
        throw usageError("--fps: not a frame rate: '" + args.value("fps") + "' (e.g. 25, 29.97 or 30000/1001)");
    double overlap = 1;
    if (args.has("duration")) {
        overlap = parseNumber("--duration", args.value("duration"));
        if (overlap <= 0 || overlap > 3600)
            throw usageError("--duration: must be above 0 seconds and at most an hour");
    }
    checkOverwrite(out, common.overwrite, false);
    if (video)
        resolveEncoding(out, encode);
    const std::string &pathA = args.positional[0], &pathB = args.positional[1];
    for (const std::string &p : {pathA, pathB})
        if (sniffFile(p) != FileKind::Other)
            throw fileError(p, "is a still picture; join needs video clips (use render for pictures)");
    const MediaInfo a = probeMedia(pathA);
    const MediaInfo b = probeMedia(pathB);
    for (const auto &[p, info] : {std::pair<const std::string &, const MediaInfo &>{pathA, a}, {pathB, b}})
        if (info.isStill)
            throw fileError(p, "is a still picture; join needs video clips (use render for pictures)");
    if (a.frameRate.empty())
        throw fileError(pathA, "has no frame rate; join needs a video clip");
    const std::string rate = args.has("fps") ? args.value("fps") : standardRate(a.frameRate);
    const double fps = parseRate(rate);
    Size size{a.width, a.height};
    if (look.sizeGiven)
        size = video ? encodableSize(look.size, encode, common.quiet) : look.size;
    const int64_t span = std::max<int64_t>(1, std::llround(overlap * fps));

    AudioPlan audio;
    audio.wanted = a.hasAudio || b.hasAudio;
    audio.first = a.hasAudio ? pathA : "";
    audio.second = b.hasAudio ? pathB : "";
    audio.firstDuration = a.duration;
    audio.secondDuration = b.duration;
    audio.overlap = static_cast<double>(span) / fps;

    const auto background = [&](const MediaInfo &m) { return m.hasAlpha ? static_cast<int64_t>(look.background) : -1; };
    VideoReader readerA(pathA, size.width, size.height, size.width != a.width || size.height != a.height, rate,
                        look.fit, background(a));
    VideoReader readerB(pathB, size.width, size.height, size.width != b.width || size.height != b.height, rate,
                        look.fit, background(b));
    OutputFile file(out);
    VideoWriter writer(out, file.tempPath(), size.width, size.height, rate, encode, audio);
    ProgressBar bar("join", std::max<int64_t>(1, std::llround((a.duration + b.duration) * fps) - span),
                    !common.quiet);

    // A plays through; its last `span` frames wait here for the peel.
    std::deque<std::shared_ptr<const Picture>> tail;
    int64_t framesOut = 0;
    for (;;) {
        auto frame = std::make_shared<Picture>();
        if (!readerA.next(*frame))
            break;
        tail.push_back(std::move(frame));
        if (static_cast<int64_t>(tail.size()) > span) {
            writer.write(*tail.front());
            tail.pop_front();
            ++framesOut;
            bar.advance();
        }
    }
    if (static_cast<int64_t>(tail.size()) < span)
        throw fileError(pathA, "is shorter than the overlap of " + std::to_string(span) + " frames");

    // The peel: strictly between the clips, so no frame of it repeats one
    // of theirs.
    RenderPlan plan;
    plan.frames = span;
    plan.flags = flags | look.start;
    plan.topDown = common.topDown;
    plan.jobs = common.jobs;
    plan.progress = [span, ease = look.ease](int64_t k) {
        return static_cast<float>(eased(ease, static_cast<double>(k + 1) / static_cast<double>(span + 1)));
    };
    auto source = [&](int64_t k) {
        auto frame = std::make_shared<Picture>();
        if (!readerB.next(*frame))
            throw fileError(pathB, "is shorter than the overlap of " + std::to_string(span) + " frames");
        return FramePair{tail[static_cast<size_t>(k)], std::move(frame)};
    };
    VideoSink sink(writer);
    renderFrames(plan, source, sink, &bar);
    framesOut += span;
    tail.clear();

    Picture frame;
    while (readerB.next(frame)) {
        writer.write(frame);
        ++framesOut;
        bar.advance();
    }
    bar.setTotal(framesOut);
    writer.finish();
    file.commit();
    bar.finish();
    summary(common, "wrote " + out + " (" + std::to_string(framesOut) + " frames, " + sizeText(size.width, size.height) +
                        " at " + rate + " fps" + (audio.wanted ? ", with audio" : "") + ")");
    return 0;
}

} // namespace

const CommandSpec &joinCommand()
{
    static const CommandSpec spec = {
        "join",
        "join two clips with the peel between them, audio cross-faded",
        "A B -o OUT [options]",
        "Plays all of clip A, with the peel from A to B over the last SECONDS of A\n"
        "and the first SECONDS of B, then the rest of B: the output is as long as\n"
        "A + B - SECONDS. Audio is cross-faded over the same span; a clip without\n"
        "audio contributes silence. The output has A's size and frame rate unless\n"
        "--size and --fps say otherwise; the clips are scaled (as --fit says) and\n"
        "retimed to match. Peel frame k of M has progress (k + 1) / (M + 1), so\n"
        "no frame repeats one of the clips'. OUT is .mp4, .mkv, .mov, .webm or .gif.\n",
        concat({{
            {"duration", 0, true, "SECONDS", "length of the overlap (default 1)"},
            {"fps", 0, true, "RATE",
             "output frame rate, e.g. 30 or 30000/1001 (default: A's;\na variable-rate A's average, put on the standard\n"
             "rate within 0.5% of it)"},
            {"direction", 'd', true, "D", "forward (default) or reverse"},
            {"output", 'o', true, "OUT", "the video to write"},
            overwriteOption("OUT if it exists (even when it is A or B)"),
        }, lookOptionSpecs("A"), encodeOptionSpecs()}),
        "examples:\n"
        "  fourpeel join holiday-1.mp4 holiday-2.mp4 --duration 1.5 -o holiday.mp4\n"
        "  fourpeel join a.mov b.mp4 --size 1280x720 --fps 30 --start top-right --crf 23 -o ab.mp4\n",
        cmdJoin,
    };
    return spec;
}

} // namespace cli
