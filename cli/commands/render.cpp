// render.cpp - `fourpeel render`: the transition as numbered PNGs, a GIF
// or a video, from two pictures or clips.
#include "commands/command.h"

#include "base/errors.h"
#include "base/option_values.h"
#include "base/output_file.h"
#include "base/picture.h"
#include "base/progress.h"
#include "base/report.h"
#include "base/text.h"
#include "commands/encode_options.h"
#include "media/clip_filters.h"
#include "media/encoder_settings.h"
#include "media/media_info.h"
#include "media/picture_files.h"
#include "media/probe.h"
#include "media/video_reader.h"
#include "media/video_writer.h"
#include "plan/render_plan.h"
#include "plan/timeline.h"
#include "run/frame_sinks.h"
#include "run/render_jobs.h"

#include <functional>
#include <memory>

namespace cli {

namespace {

// One input of `render`: a still picture, or a clip read frame by frame
// that holds its last frame once it has ended. Clips (and pictures only
// ffmpeg reads) are shown as players show them: upright, progressive,
// converted to RGB with their own matrix and range; the second is fitted
// into the output's frame as --fit says, and so is the first with --size.
// Transparent pixels are composited over the background colour.
class Clip {
public:
    // width x height with sample aspect sar: the frame to fit into, or 0 x 0
    // for the clip's own.
    Clip(const std::string &path, int32_t width, int32_t height, Rational sar, const Look &look, bool deinterlace)
        : path_(path)
    {
        const FileKind kind = sniffFile(path);
        if (kind != FileKind::Other) {
            auto pic = std::make_shared<Picture>(readPicture(path, look.background));
            if (width == 0 || (pic->width == width && pic->height == height)) {
                current_ = pic;
                still_ = true;
                return;
            }
        }
        // As slideshow sees it: a JPEG turned upright as its EXIF says, a
        // file of one frame a picture.
        info_ = probeItem(path).info;
        checkPictureSize(path, static_cast<uint64_t>(info_.width), static_cast<uint64_t>(info_.height));
        isVideo_ = kind == FileKind::Other && info_.readableFrames > 1;
        int32_t w = info_.width, h = info_.height;
        std::string filters = uprightFilters(info_, deinterlace);
        if (!filters.empty())
            filters += ',';
        // With transparency the frames stay RGBA up to here and are
        // composited over the background as they are read.
        std::string rgb = toRgbFilter(info_.colour);
        const std::string rgb24 = "format=rgb24";
        const bool alpha = pixFmtHasAlpha(info_.pixFmt) && rgb.size() > rgb24.size() &&
                           rgb.compare(rgb.size() - rgb24.size(), rgb24.size(), rgb24) == 0;
        if (alpha)
            rgb.replace(rgb.size() - rgb24.size(), rgb24.size(), "format=rgba");
        filters += rgb;
        if (width != 0) {
            w = width;
            h = height;
            filters += ',';
            filters += fitFilters(info_, w, h, sar, look.fit);
            filters += alpha ? ",format=rgba" : ",format=rgb24";
        }
        reader_ = std::make_unique<VideoReader>(path, w, h, filters, alpha ? static_cast<int64_t>(look.background) : -1);
    }
    bool isVideo() const { return isVideo_; }
    const ClipInfo &info() const { return info_; }
    int32_t width() const { return current_ && !reader_ ? current_->width : reader_->width(); }
    int32_t height() const { return current_ && !reader_ ? current_->height : reader_->height(); }

    // Frame after frame, in order.
    std::shared_ptr<const Picture> next()
    {
        if (still_)
            return current_;
        auto frame = std::make_shared<Picture>();
        if (reader_->next(*frame)) {
            current_ = frame;
        } else {
            if (!current_)
                throw fileError(path_, "ffmpeg found no frames in it");
            still_ = true; // ended: hold the last frame
        }
        return current_;
    }

private:
    std::string path_;
    ClipInfo info_;
    bool isVideo_ = false;
    bool still_ = false;
    std::shared_ptr<const Picture> current_;
    std::unique_ptr<VideoReader> reader_;
};

// Where a transition goes: a folder of PNGs, or a GIF or video file.
bool outputIsFolder(const std::string &out)
{
    if (out.back() == '/' || isFolder(out) || lowerExtension(out).empty())
        return true;
    if (isVideoExtension(lowerExtension(out)))
        return false;
    throw usageError(out + ": cannot tell the output format; give a folder or a .gif, .mp4, .webm, .mkv or .mov file");
}

// 29.97 and the like are the NTSC rates (30000/1001); other decimals are
// taken exactly (12.5 is 25/2).
std::string checkedRate(const std::string &text)
{
    const Rational rate = parseFrameRate(text);
    if (rate.num <= 0)
        throw usageError("--fps: not a frame rate: '" + text + "' (e.g. 25, 29.97 or 30000/1001)");
    return rate.text();
}

// Writes the frames of plan to a folder or a video file.
void writeTransition(const std::string &out, const RenderPlan &plan, int32_t width, int32_t height,
                     const std::string &rate, const EncodeOptions &encode, const Colour &colour,
                     const std::function<FramePair(int64_t)> &source, const Common &common,
                     const std::function<void()> &beforeCommit)
{
    ProgressBar bar("render", plan.frames, !common.quiet);
    if (out == "-") {
        VideoWriter writer("standard output", "-", width, height, rate, encode, AudioPlan{}, colour);
        VideoSink sink(writer);
        renderFrames(plan, source, sink, &bar);
        writer.finish();
        beforeCommit(); // nothing to hold back, but a changed input is still an error
    } else if (outputIsFolder(out)) {
        OutputFolder folder(out);
        FolderSink sink(folder, plan.frames);
        renderFrames(plan, source, sink, &bar);
        beforeCommit();
        folder.commit();
    } else {
        OutputFile file(out);
        VideoWriter writer(out, file.tempPath(), width, height, rate, encode, AudioPlan{}, colour);
        VideoSink sink(writer);
        renderFrames(plan, source, sink, &bar);
        writer.finish();
        beforeCommit();
        file.commit();
    }
    bar.finish();
}

// The command line read into a request: every option's value checked, in
// the order they are reported.
RenderRequest readRequest(const Arguments &args, const Common &common)
{
    RenderRequest r;
    expectInputs(args, 2, "FIRST and SECOND");
    r.first = args.positional[0];
    r.second = args.positional[1];
    r.out = requireOutput(args);
    // Standard output takes Matroska, which needs no seeking back.
    r.toStdout = toStandardOutput(r.out, "render");
    const std::string named = r.toStdout ? "-.mkv" : r.out; // what the format is chosen by
    if (args.has("frames") && args.has("duration"))
        throw usageError("give --frames or --duration, not both");
    r.direction = parseDirection(args.value("direction", "forward"), false);
    r.look = lookOptions(args);
    r.folder = !r.toStdout && outputIsFolder(r.out);
    r.video = !r.folder && lowerExtension(named) != ".gif";
    if (!r.video && hasEncodeOptions(args))
        throw usageError(std::string("--codec, --crf, --preset, --bitrate, --audio-bitrate and --pix-fmt apply to "
                                     "video files, not to ") +
                         (r.folder ? "a folder of PNGs" : "a GIF"));
    r.encode = encodeOptions(args);
    if (args.has("fps")) {
        r.rate = checkedRate(args.value("fps"));
        if (!r.video && !r.folder && parseFrameRate(r.rate).value() > GIF_MOST_FPS)
            throw usageError("--fps: " + GIF_RATE_REASON);
    }
    if (args.has("duration")) {
        r.duration = parseNumber("--duration", args.value("duration"));
        if (r.duration <= 0 || r.duration > 36000)
            throw usageError("--duration: must be above 0 seconds and at most 10 hours");
    }
    r.frames = args.has("frames") ? parseCount("--frames", args.value("frames"), 1, 1000000) : 0;
    r.deinterlace = parseDeinterlace(args);
    r.quiet = common.quiet;
    return r;
}

// FIRST as the plan sees it.
ShownInput shown(const Clip &c) { return {c.width(), c.height(), c.isVideo(), c.info()}; }

int cmdRender(const Arguments &args)
{
    const Common common = commonOptions(args);
    const RenderRequest request = readRequest(args, common);
    if (request.folder)
        for (const std::string &input : args.positional)
            if (isInsideFolder(input, request.out))
                throw failure(request.out + ": holds the input " + input +
                              ", which replacing the folder would delete; write the frames elsewhere");
    if (!request.toStdout)
        checkOverwrite(request.out, common.overwrite, request.folder); // before any input is read
    RenderOutput plan = planRender(request);
    const Look &look = request.look;
    auto firstClip = std::make_unique<Clip>(request.first, plan.frame.width, plan.frame.height, Rational{1, 1}, look,
                                            request.deinterlace);
    planFromFirst(plan, request, shown(*firstClip));
    if (plan.refit) {
        firstClip.reset(); // a 16000x16000 picture is 768 MiB: not twice
        firstClip = std::make_unique<Clip>(request.first, plan.frame.width, plan.frame.height, Rational{1, 1}, look,
                                           request.deinterlace);
    }
    Clip &first = *firstClip;
    reportNotes(plan.notes, {});
    for (const std::string &note : plan.notes)
        if (!common.quiet)
            std::fprintf(stderr, "fourpeel: note: %s\n", note.c_str());
    Clip second(request.second, first.width(), first.height(), plan.secondSar, look, request.deinterlace);

    RenderPlan frames;
    frames.frames = plan.frames;
    frames.flags = plan.flags;
    frames.topDown = common.topDown;
    frames.jobs = common.jobs;
    frames.frameBytes = static_cast<int64_t>(first.width()) * first.height() * 3;
    // Frame k is at t = k / (N - 1), eased in double and then rounded to
    // the renderer's float progress.
    frames.progress = [n = plan.frames, ease = look.ease](int64_t k) {
        const double t = n < 2 ? 0.0 : static_cast<double>(k) / static_cast<double>(n - 1);
        return static_cast<float>(eased(ease, t));
    };
    auto source = [&](int64_t) { return FramePair{first.next(), second.next()}; };
    writeTransition(request.out, frames, first.width(), first.height(), plan.rate, plan.encode, plan.colour, source,
                    common, [&] {
                        for (const Clip *c : {&first, &second})
                            if (!c->info().path.empty())
                                checkUnchanged(c->info());
                    });
    // render takes each clip's frames one after the other, whatever its
    // rate: said where a clip's rate is not the output's.
    const Rational outRate = parseFrameRate(plan.rate);
    reportOutput(request.toStdout ? std::string() : request.out, plan.frames,
                 outRate.num > 0 ? static_cast<double>(plan.frames) * outRate.den / outRate.num : -1.0,
                 plan.written.width, plan.written.height);
    std::string taken;
    for (const Clip *c : {&first, &second})
        if (c->isVideo() && c->info().rate.num > 0 && !(c->info().rate == outRate))
            taken += "; " + printable(c->info().path) + " not retimed: its " + fpsText(c->info().rate.value()) +
                     " frames shown one a frame at " + fpsText(outRate.value());
    summary(common, "wrote " + (request.toStdout ? std::string("standard output (Matroska, ") : request.out + " (") +
                        std::to_string(plan.frames) + " frames, " + sizeText(plan.written.width, plan.written.height) +
                        (request.video ? ", " + plan.encode.codec : "") + ")" + taken);
    return 0;
}

} // namespace

const CommandEntry &renderCommand()
{
    static const CommandEntry entry = {
        "render",
        "render the transition as numbered PNGs, a GIF or a video",
        "FIRST SECOND -o OUT [options]",
        "Renders the transition as N frames; frame k shows progress k / (N - 1),\n"
        "so the first frame is FIRST and the last is SECOND. FIRST and SECOND are\n"
        "pictures or videos (frame k of each clip is used, whatever its rate: a\n"
        "clip is not retimed, and the summary line names one whose rate is not\n"
        "the output's; a clip that ends holds its last frame). Clips are shown upright and deinterlaced, in their own\n"
        "colours; SECOND is fitted into FIRST's frame (and both into --size) as\n"
        "--fit says; FIRST's own size is capped at 1920 pixels on its long side\n"
        "(--size for more) and JPEGs are turned upright as their EXIF says. A\n"
        "video output keeps FIRST's colours and tags (BT.709, limited range, for\n"
        "pictures). The encoding options apply to video files.\n"
        "\n"
        "OUT is a folder (numbered PNGs frame-0000.png, ...) or a file whose\n"
        "extension picks the format: .gif, .mp4, .webm, .mkv, .mov (via ffmpeg).\n"
        "A GIF plays at most 50 frames a second (its delays are hundredths of a\n"
        "second): a faster FIRST gives a GIF at 50, with a note.\n",
        concat({{
            {"frames", 0, true, "N", "number of frames (default: SECONDS x RATE, 50 for 2 s\nat 25 fps)"},
            {"duration", 0, true, "SECONDS", "length instead of --frames (default 2)"},
            {"fps", 0, true, "RATE",
             "frame rate, e.g. 30, 29.97 (the NTSC 30000/1001) or\n12.5 (25/2) (default: FIRST's rate when it is a video,\notherwise 25; at most 50 for a GIF)"},
            {"direction", 'd', true, "D", "forward (default) or reverse", {"forward", "reverse"}},
            deinterlaceOption(),
            {"output", 'o', true, "OUT", "folder or file to write; - writes Matroska to standard\noutput"},
            overwriteOption("OUT if it exists; a folder is replaced whole and\nthen holds exactly the new frames (only a folder\nof frames-NNNN.png: one holding anything else is\nnever replaced)"),
        }, lookOptionRows("FIRST", true), encodeOptionRows(), {
            jobsOption("frames rendered at once (default: all cores); the\nframes are the same for every N"),
            topDownOption(), quietOption(), jsonOption(), progressOption(),
        }}),
        "examples:\n"
        "  fourpeel render a.png b.png --frames 60 -o frames/\n"
        "  fourpeel render a.png b.png --duration 1.5 --fps 30 --ease in-out -o peel.mp4\n"
        "  fourpeel render a.jpg b.jpg --size 1920x1080 --fit crop --codec h265 -o p.mkv\n",
        cmdRender,
    };
    return entry;
}

} // namespace cli
