// cmd_render.cpp - `fourpeel render`: the transition as numbered PNGs, a GIF
// or a video, from two pictures or clips.
#include "command.h"

#include <cmath>
#include <functional>
#include <memory>

namespace cli {

namespace {

// One input of `render`: a still picture, or a clip read frame by frame
// that holds its last frame once it has ended. Clips (and pictures only
// ffmpeg reads) are shown as players show them: upright, progressive,
// converted to RGB with their own matrix and range; the second is fitted
// into the first's frame keeping its shape.
class Clip {
public:
    // fitTo: the clip whose frame this one is fitted into, or null.
    Clip(const std::string &path, const Clip *fitTo, bool deinterlace) : path_(path)
    {
        const FileKind kind = sniffFile(path);
        if (kind != FileKind::Other) {
            auto pic = std::make_shared<Picture>(readPicture(path));
            if (!fitTo || (pic->width == fitTo->width() && pic->height == fitTo->height())) {
                current_ = pic;
                still_ = true;
                return;
            }
        }
        info_ = probeClip(path);
        isVideo_ = kind == FileKind::Other;
        int32_t w = info_.width, h = info_.height;
        std::string filters = uprightFilters(info_, deinterlace);
        if (!filters.empty())
            filters += ',';
        filters += toRgbFilter(info_.colour);
        if (fitTo) {
            w = fitTo->width();
            h = fitTo->height();
            filters += ',';
            filters += fitFilters(info_, w, h, fitTo->isVideo() ? fitTo->info().sampleAspect : Rational{1, 1}, Fit::Pad);
            filters += ",format=rgb24";
        }
        reader_ = std::make_unique<VideoReader>(path, w, h, filters);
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
                     const std::string &rate, const Colour &colour, const std::function<FramePair(int64_t)> &source,
                     const Common &common)
{
    ProgressBar bar("render", plan.frames, !common.quiet);
    if (outputIsFolder(out)) {
        OutputFolder folder(out);
        FolderSink sink(folder, plan.frames);
        renderFrames(plan, source, sink, &bar);
        folder.commit();
    } else {
        OutputFile file(out);
        VideoWriter writer(out, file.tempPath(), width, height, rate, AudioPlan{}, colour);
        VideoSink sink(writer);
        renderFrames(plan, source, sink, &bar);
        writer.finish();
        file.commit();
    }
    bar.finish();
}

int cmdRender(const Arguments &args)
{
    const Common common = commonOptions(args);
    expectInputs(args, 2, "FIRST and SECOND");
    const std::string out = requireOutput(args);
    if (args.has("frames") && args.has("duration"))
        throw usageError("give --frames or --duration, not both");
    const uint32_t flags = parseDirection(args.value("direction", "forward"), false);
    checkOverwrite(out, common.overwrite, outputIsFolder(out)); // before any input is read
    std::string rate = args.has("fps") ? checkedRate(args.value("fps")) : "";
    double duration = 2;
    if (args.has("duration")) {
        duration = parseNumber("--duration", args.value("duration"));
        if (duration <= 0 || duration > 36000)
            throw usageError("--duration: must be above 0 seconds and at most 10 hours");
    }
    int64_t frames = args.has("frames") ? parseCount("--frames", args.value("frames"), 1, 1000000) : 0;

    const bool deinterlace = parseDeinterlace(args);
    Clip first(args.positional[0], nullptr, deinterlace);
    Clip second(args.positional[1], &first, deinterlace);
    if (rate.empty())
        rate = first.isVideo() && first.info().rate.num > 0 ? first.info().rate.text() : "25";
    if (frames == 0)
        frames = std::max<int64_t>(1, std::llround(duration * parseFrameRate(rate).value()));
    // A video's colours carry over; pictures are taken as BT.709.
    const Colour colour = first.isVideo() ? first.info().colour : Colour{};

    RenderPlan plan;
    plan.frames = frames;
    plan.flags = flags;
    plan.topDown = common.topDown;
    plan.jobs = common.jobs;
    plan.progress = [frames](int64_t k) {
        return frames < 2 ? 0.0f : static_cast<float>(static_cast<double>(k) / static_cast<double>(frames - 1));
    };
    auto source = [&](int64_t) { return FramePair{first.next(), second.next()}; };
    writeTransition(out, plan, first.width(), first.height(), rate, colour, source, common);
    summary(common, "wrote " + out + " (" + std::to_string(frames) + " frames, " +
                        sizeText(first.width(), first.height()) + ")");
    return 0;
}

} // namespace

const CommandSpec &renderCommand()
{
    static const CommandSpec spec = {
        "render",
        "render the transition as numbered PNGs, a GIF or a video",
        "FIRST SECOND -o OUT [options]",
        "Renders the transition as N frames; frame k shows progress k / (N - 1),\n"
        "so the first frame is FIRST and the last is SECOND. FIRST and SECOND are\n"
        "pictures or videos (frame k of each clip is used; a clip that ends holds\n"
        "its last frame). Clips are shown upright and deinterlaced, in their own\n"
        "colours; SECOND is fitted into FIRST's frame keeping its shape (black\n"
        "bars). A video output keeps FIRST's colours and tags (BT.709 for pictures).\n"
        "\n"
        "OUT is a folder (numbered PNGs frame-0000.png, ...) or a file whose\n"
        "extension picks the format: .gif, .mp4, .webm, .mkv, .mov (via ffmpeg).\n",
        {
            {"frames", 0, true, "N", "number of frames"},
            {"duration", 0, true, "SECONDS", "length instead: N = SECONDS x fps (default 2 seconds)"},
            {"fps", 0, true, "F",
             "frame rate, e.g. 30, 29.97 (the NTSC 30000/1001) or\n12.5 (25/2) (default: FIRST's rate when it is a video,\notherwise 25)"},
            {"direction", 'd', true, "D", "forward (default) or reverse"},
            deinterlaceOption(),
            {"output", 'o', true, "OUT", "folder or file to write"},
            overwriteOption("OUT if it exists; a folder is replaced\nwhole and then holds exactly the new frames"),
        },
        "examples:\n"
        "  fourpeel render a.png b.png --frames 60 -o frames/\n"
        "  fourpeel render a.png b.png --duration 1.5 --fps 30 -o peel.mp4\n",
        cmdRender,
    };
    return spec;
}

} // namespace cli
