// main.cpp - the fourpeel command: demo, frame, render, join, info.
//
// Each command reads its inputs (image_io, ffmpeg_pipe), hands frames to the
// renderer through the frame loop (render_jobs) and writes its output under
// a temporary name that becomes the real one only when it is complete.
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "demo_pictures.h"
#include "ffmpeg_pipe.h"
#include "fourpeel.h"
#include "image_io.h"
#include "options.h"
#include "render_jobs.h"

#ifndef FOURPEEL_VERSION
// A build that defines FOURPEEL_VERSION keeps its own value; without one, --version prints
// "fourpeel unknown".
#define FOURPEEL_VERSION "unknown"
#endif

namespace cli {
namespace {

// ---- help ----------------------------------------------------------------

const char *const MAIN_HELP = R"(usage: fourpeel COMMAND [OPTIONS]

The four-piece page peel transition, rendered from pictures or video clips.

commands:
  demo     render the built-in demo: DIR/demo.gif and DIR/demo-sheet.png
  frame    render one frame, exactly as the effect module renders it
  render   render the transition as numbered PNGs, a GIF or a video
  join     join two clips with the peel between them, audio cross-faded
  info     show the effect's name, category, description and directions

Run 'fourpeel COMMAND --help' for a command's options.
  --version   print the version and exit

Options of every command:
  -j, --jobs N   frames rendered in parallel (default: all cores); the
                 output is the same for every N
  -q, --quiet    no progress bar and no summary line
  --top-down     hand rows to the renderer in file order instead of
                 bottom-up as a Windows host does (quarter 1 then peels at
                 the bottom left)
  -h, --help     show help

Exit status: 0 done, 1 failed (a file or ffmpeg problem), 2 usage error.
)";

const char *const DEMO_HELP = R"(usage: fourpeel demo [-o DIR]

Draws two built-in pictures and renders the transition between them:
  DIR/demo.gif         the animation, looping
  DIR/demo-sheet.png   12 frames across the transition in a 4 x 3 grid
DIR defaults to out/ and is created when missing. The GIF needs ffmpeg.

  -o, --output DIR   where to write (default: out)
)";

const char *const FRAME_HELP = R"(usage: fourpeel frame FIRST SECOND -p PROGRESS -o OUT [options]

Renders one frame: exactly what a host gets from kuDLLApplyEffect with
the same request. FIRST and SECOND are pictures of one size (PNG and PPM
are read directly, other formats through ffmpeg); OUT is .png, .ppm, or
another picture format ffmpeg writes (.jpg, .bmp, ...).

  -p, --progress P    progress, 0 shows FIRST and 1 shows SECOND
  -d, --direction D   forward (default), reverse, or none (no peel)
  --flags HEX         the raw flags word of the request; overrides -d
  --region X,Y,W,H    the region to render, in pixels; rows are counted as
                      the renderer counts them: from the bottom of the
                      picture, or from the top with --top-down
                      (default: the whole picture)
  --dest BASE         the destination starts as this picture (default:
                      all zero bytes); pixels outside the region keep it
  -o, --output OUT    the picture to write

example:
  fourpeel frame a.png b.png -p 0.375 -o half-way-through-quarter-2.png
)";

// The defaults quoted here (2 seconds, 25 frames per second) are set in cmdRender, and the
// extensions must be ones isVideoExtension accepts, so change text and code together.
const char *const RENDER_HELP = R"(usage: fourpeel render FIRST SECOND -o OUT [options]

Renders the transition as N frames; frame k shows progress k / (N - 1),
so the first frame is FIRST and the last is SECOND. FIRST and SECOND are
pictures or videos (frame k of each clip is used; a clip that ends holds
its last frame). SECOND is scaled to FIRST's size when they differ.

OUT is a folder (numbered PNGs frame-0000.png, ...) or a file whose
extension picks the format: .gif, .mp4, .webm, .mkv, .mov (via ffmpeg).

  --frames N          number of frames
  --duration SECONDS  length instead: N = SECONDS x fps (default 2 seconds)
  --fps F             frame rate, e.g. 30 or 30000/1001 (default: FIRST's
                      rate when it is a video, otherwise 25)
  -d, --direction D   forward (default) or reverse
  -o, --output OUT    folder or file to write

examples:
  fourpeel render a.png b.png --frames 60 -o frames/
  fourpeel render a.png b.png --duration 1.5 --fps 30 -o peel.mp4
)";

const char *const JOIN_HELP = R"(usage: fourpeel join A B -o OUT [--duration SECONDS]

Plays all of clip A, with the peel from A to B over the last SECONDS of A
and the first SECONDS of B, then the rest of B: the output is as long as
A + B - SECONDS. Audio is cross-faded over the same span; a clip without
audio contributes silence. The output has A's size and frame rate; B is
scaled and retimed to match. OUT is .mp4, .mkv, .mov, .webm or .gif.

  --duration SECONDS  length of the overlap (default 1)
  -d, --direction D   forward (default) or reverse
  -o, --output OUT    the video to write

example:
  fourpeel join holiday-1.mp4 holiday-2.mp4 --duration 1.5 -o holiday.mp4
)";

const char *const INFO_HELP = R"(usage: fourpeel info

Prints what the effect module tells a host about itself (kuDLLGetEffInfo):
its display name, category, description (UTF-8) and direction values.
)";

// ---- shared pieces -------------------------------------------------------

struct Common {
    bool quiet = false;
    bool topDown = false;
    int jobs = 1;
};

// Every command calls this first, so a bad -j is refused before any file is touched. The count
// must lie between 1 and 1024; without -j, defaultJobs() decides.
Common commonOptions(const Arguments &args)
{
    Common c;
    c.quiet = args.has("quiet");
    c.topDown = args.has("top-down");
    c.jobs = args.has("jobs") ? static_cast<int>(parseCount("-j", args.value("jobs"), 1, 1024)) : defaultJobs();
    return c;
}

// `names` only words the message. The plural follows the number given: "got 0 names", "got 1
// name", "got 3 names".
void expectInputs(const Arguments &args, size_t count, const char *names)
{
    if (args.positional.size() != count)
        throw usageError(std::string("expected ") + names + ", got " + std::to_string(args.positional.size()) +
                         " name" + (args.positional.size() == 1 ? "" : "s"));
}

// An empty name counts as a missing one. outputIsFolder relies on that, because it looks at the
// last character of the name and an empty string has none.
std::string requireOutput(const Arguments &args)
{
    if (!args.has("output") || args.value("output").empty())
        throw usageError("missing -o OUT");
    return args.value("output");
}

// stat follows symbolic links, so a link to a folder counts as one. A path that does not exist, or
// that cannot be examined, gives false.
bool isFolder(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string sizeText(int32_t w, int32_t h) { return std::to_string(w) + "x" + std::to_string(h); }

// The line goes to standard error, which leaves standard output to what a user asks to have
// printed, such as help, the version and info.
void summary(const Common &c, const std::string &line)
{
    if (!c.quiet)
        std::fprintf(stderr, "%s\n", line.c_str());
}

// A picture for `frame`: PNG and PPM directly, anything else as the first
// frame ffmpeg decodes from it.
Picture loadStill(const std::string &path)
{
    if (sniffFile(path) != FileKind::Other)
        return readPicture(path);
    // The reader needs a frame size up front, hence the probe. The picture is asked for at that
    // same size, so no scaling is requested.
    const MediaInfo info = probeMedia(path);
    VideoReader reader(path, info.width, info.height, false, "");
    Picture pic;
    if (!reader.next(pic))
        throw fileError(path, "ffmpeg found no picture in it");
    return pic;
}

// One input of `render`: a still picture, or a clip read frame by frame
// that holds its last frame once it has ended.
class Clip {
public:
    // width, height: the size wanted (0: the clip's own); rate: retime to it.
    Clip(const std::string &path, int32_t width, int32_t height, const std::string &rate) : path_(path)
    {
        // Three cases. A PNG or PPM of the wanted size is kept in memory and never opens ffmpeg.
        // One of another size goes through a VideoReader just to be scaled: with FIRST at 640x480,
        // a 320x240 PNG as SECOND yields one scaled frame, which next() then holds. Anything else
        // is read as a clip.
        const FileKind kind = sniffFile(path);
        if (kind != FileKind::Other) {
            auto pic = std::make_shared<Picture>(readPicture(path));
            if (width == 0 || (pic->width == width && pic->height == height)) {
                current_ = pic;
                still_ = true;
                return;
            }
        }
        info_ = probeMedia(path);
        // A PNG or PPM that is only being scaled is still a picture here: isVideo() follows the
        // file's kind, not the way it is read.
        isVideo_ = kind == FileKind::Other;
        const int32_t w = width ? width : info_.width, h = height ? height : info_.height;
        reader_ = std::make_unique<VideoReader>(path, w, h, w != info_.width || h != info_.height, rate);
    }
    bool isVideo() const { return isVideo_; }
    const MediaInfo &info() const { return info_; }
    // The constructor sets either current_ or reader_, so the size is known before the first
    // next(). cmdRender needs that to open SECOND at FIRST's size.
    int32_t width() const { return current_ ? current_->width : reader_->width(); }
    int32_t height() const { return current_ ? current_->height : reader_->height(); }

    // Frame after frame, in order.
    std::shared_ptr<const Picture> next()
    {
        if (still_)
            return current_;
        // Each frame gets a Picture of its own, because pairs handed out earlier may still be
        // waiting to be rendered and share ownership of theirs. Reusing one buffer would change
        // pixels under them.
        auto frame = std::make_shared<Picture>();
        if (reader_->next(*frame)) {
            current_ = frame;
        } else {
            // With nothing read so far there is no last frame to hold, so an input that yields no
            // frame at all is an error rather than an endless null.
            if (!current_)
                throw fileError(path_, "ffmpeg found no frames in it");
            still_ = true; // ended: hold the last frame
        }
        return current_;
    }

private:
    std::string path_;
    MediaInfo info_;
    bool isVideo_ = false;
    bool still_ = false;
    std::shared_ptr<const Picture> current_;
    std::unique_ptr<VideoReader> reader_;
};

// Writes each frame as a PNG named by its index. The index comes from the argument, not from a
// counter, so workers may finish frames in any order and the names still come out right.
struct FolderSink : FrameSink {
    OutputFolder &folder;
    int digits;
    FolderSink(OutputFolder &f, int64_t frames) : folder(f), digits(4)
    {
        // Widens the number so that names sort in frame order. The last index decides: 10000
        // frames end at 9999 and keep 4 digits, 10001 frames end at 10000 and get 5, and 1000000
        // frames get 6.
        for (int64_t n = frames - 1; n >= 10000; n /= 10)
            ++digits;
    }
    std::string name(int64_t k) const
    {
        char buf[64];
        // The * takes its width from `digits`, which must be an int, and %lld needs a long long,
        // hence the cast.
        std::snprintf(buf, sizeof buf, "frame-%0*lld.png", digits, static_cast<long long>(k));
        return buf;
    }
    // Encoding is the slow part of a folder of PNGs: done by the workers.
    void prepare(int64_t k, Picture &frame) override { folder.writeFile(name(k), encodePng(frame)); }
    // Nothing is left to do in order: prepare() has already written the file.
    void deliver(int64_t, const Picture &) override {}
};

// Ignores the index and passes frames on as they come, so it depends on deliver() being called in
// ascending order. It only borrows the writer: whoever owns that calls finish() once renderFrames
// has returned.
struct VideoSink : FrameSink {
    VideoWriter &writer;
    explicit VideoSink(VideoWriter &w) : writer(w) {}
    void deliver(int64_t, const Picture &frame) override { writer.write(frame); }
};

// Copies and keeps every frame in memory, which suits the dozen frames of the demo sheet but not a
// long transition.
struct CollectSink : FrameSink {
    std::vector<Picture> frames;
    void deliver(int64_t, const Picture &frame) override { frames.push_back(frame); }
};

// ---- frame ---------------------------------------------------------------

int cmdFrame(const Arguments &args)
{
    const Common common = commonOptions(args);
    expectInputs(args, 2, "FIRST and SECOND");
    const std::string out = requireOutput(args);
    if (!args.has("progress"))
        throw usageError("missing -p PROGRESS");
    FrameRequest request;
    request.progress = parseProgress(args.value("progress"));
    // --flags wins, and a -d beside it is then not even parsed. The `true` lets "none" through as
    // a direction; render and join pass false, as a transition without a peel makes no sense
    // there.
    request.flags = args.has("flags") ? parseHex("--flags", args.value("flags"))
                                      : parseDirection(args.value("direction", "forward"), true);
    std::vector<int32_t> region;
    if (args.has("region"))
        region = parseRegion(args.value("region"));

    // The output name is judged before the inputs are loaded, so a wrong extension costs no
    // decoding. PNG and PPM are encoded here, and other extensions go to ffmpeg unless they are
    // missing or belong to a video format.
    const FileKind outKind = kindForName(out);
    const std::string ext = lowerExtension(out);
    if (outKind == FileKind::Other && (ext.empty() || isVideoExtension(ext)))
        throw usageError(out + ": frame writes one picture (.png, .ppm, or a format ffmpeg writes such as .jpg)" +
                         (isVideoExtension(ext) ? "; use render for " + ext : std::string()));

    const std::string &firstPath = args.positional[0], &secondPath = args.positional[1];
    const Picture first = loadStill(firstPath);
    const Picture second = loadStill(secondPath);
    if (second.width != first.width || second.height != first.height)
        throw failure(secondPath + ": is " + sizeText(second.width, second.height) + ", but " + firstPath + " is " +
                      sizeText(first.width, first.height) + "; frame needs pictures of one size");
    Picture base;
    if (args.has("dest")) {
        base = loadStill(args.value("dest"));
        if (base.width != first.width || base.height != first.height)
            throw failure(args.value("dest") + ": is " + sizeText(base.width, base.height) + ", but the pictures are " +
                          sizeText(first.width, first.height));
    }
    // An empty vector means that --region was not given. A region of zero width or height still
    // has four numbers, so it goes through the check below instead of turning into the whole
    // picture.
    if (region.empty()) {
        region = {0, 0, first.width, first.height};
    } else {
        // Widened to 64 bits so that x + w and y + h cannot overflow: 2147483647 + 1 would not fit
        // in an int32_t and could slip past the bounds check.
        const int64_t x = region[0], y = region[1], w = region[2], h = region[3];
        if (x < 0 || y < 0 || w < 0 || h < 0 || x + w > first.width || y + h > first.height)
            throw usageError("--region " + args.value("region") + " lies outside the " +
                             sizeText(first.width, first.height) + " picture of " + firstPath);
    }
    request.regionX = region[0];
    request.regionY = region[1];
    request.regionWidth = region[2];
    request.regionHeight = region[3];

    // All three pictures go through toHost with the same topDown and the result comes back through
    // fromHost with it too. Mixing the values would turn one of them upside down against the
    // others.
    HostPicture hostFirst, hostSecond, hostDest;
    toHost(first, common.topDown, hostFirst);
    toHost(second, common.topDown, hostSecond);
    if (args.has("dest")) {
        toHost(base, common.topDown, hostDest);
    } else {
        // Copying the first picture gives the destination the same size and layout; its bytes are
        // then cleared, so pixels outside the region come out as zeros.
        hostDest = hostFirst;
        std::fill(hostDest.bytes.begin(), hostDest.bytes.end(), static_cast<unsigned char>(0));
    }
    applyEffect(hostFirst, hostSecond, hostDest, request);
    Picture result;
    fromHost(hostDest, common.topDown, result);

    OutputFile file(out);
    if (outKind == FileKind::Png)
        file.write(encodePng(result));
    else if (outKind == FileKind::Ppm)
        file.write(encodePpm(result));
    else
        writePictureWithFfmpeg(out, file.tempPath(), result);
    file.commit();
    return 0;
}

// ---- render --------------------------------------------------------------

// Where a transition goes: a folder of PNGs, or a GIF or video file.
bool outputIsFolder(const std::string &out)
{
    // The order matters: a trailing slash or an existing folder wins over the extension, so a
    // folder called peel.mp4 receives PNGs. A name without an extension is a folder too, while an
    // unknown one such as peel.xyz is an error instead of a guess.
    if (out.back() == '/' || isFolder(out) || lowerExtension(out).empty())
        return true;
    if (isVideoExtension(lowerExtension(out)))
        return false;
    throw usageError(out + ": cannot tell the output format; give a folder or a .gif, .mp4, .webm, .mkv or .mov file");
}

std::string checkedRate(const std::string &text)
{
    // Parsed only to check it. The text itself is returned, so a fraction such as 30000/1001
    // reaches ffmpeg exactly and not as a rounded decimal.
    if (parseRate(text) <= 0)
        throw usageError("--fps: not a frame rate: '" + text + "' (e.g. 25, 29.97 or 30000/1001)");
    return text;
}

// Writes the frames of plan to a folder or a video file.
void writeTransition(const std::string &out, const RenderPlan &plan, int32_t width, int32_t height,
                     const std::string &rate, const std::function<FramePair(int64_t)> &source, const Common &common)
{
    // Both branches keep the same order: render every frame, then commit. An exception from the
    // source or the renderer skips the commit, so the real name never shows a partial result.
    ProgressBar bar("render", plan.frames, !common.quiet);
    if (outputIsFolder(out)) {
        OutputFolder folder(out);
        FolderSink sink(folder, plan.frames);
        renderFrames(plan, source, sink, &bar);
        folder.commit();
    } else {
        // Declared before the writer and therefore destroyed after it, so on an exception the
        // writer is gone before the output file it writes to is dealt with.
        OutputFile file(out);
        VideoWriter writer(out, file.tempPath(), width, height, rate);
        VideoSink sink(writer);
        renderFrames(plan, source, sink, &bar);
        // The encoder has to finish before the commit, since the file is not complete until it has
        // taken the last frame and closed the stream.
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
    // Only the check matters here, so the result is dropped; writeTransition asks again when it
    // needs the answer.
    outputIsFolder(out); // a usage error before any input is read
    std::string rate = args.has("fps") ? checkedRate(args.value("fps")) : "";
    double duration = 2;
    if (args.has("duration")) {
        duration = parseNumber("--duration", args.value("duration"));
        if (duration <= 0 || duration > 36000)
            throw usageError("--duration: must be above 0 seconds and at most 10 hours");
    }
    // Zero stands for "not given". It cannot clash with a real value, because parseCount accepts
    // nothing below 1.
    int64_t frames = args.has("frames") ? parseCount("--frames", args.value("frames"), 1, 1000000) : 0;

    // FIRST has to be opened first: it is read at its own size (0, 0), and that size is then the
    // one asked of SECOND.
    Clip first(args.positional[0], 0, 0, "");
    Clip second(args.positional[1], first.width(), first.height(), "");
    if (rate.empty())
        rate = first.isVideo() && !first.info().frameRate.empty() ? first.info().frameRate : "25";
    // 1.5 seconds at 30 fps gives 45 frames, and 2 seconds at 30000/1001 gives 59.94, rounded to
    // 60. The lower bound catches very short lengths: 0.01 seconds at 25 fps would round to no
    // frames at all.
    if (frames == 0)
        frames = std::max<int64_t>(1, std::llround(duration * parseRate(rate)));

    RenderPlan plan;
    plan.frames = frames;
    plan.flags = flags;
    plan.topDown = common.topDown;
    plan.jobs = common.jobs;
    // Both ends are included: 5 frames show 0, 0.25, 0.5, 0.75 and 1. A single frame would divide
    // by zero, so it shows progress 0, which is FIRST.
    plan.progress = [frames](int64_t k) {
        return frames < 2 ? 0.0f : static_cast<float>(static_cast<double>(k) / static_cast<double>(frames - 1));
    };
    // The index is ignored because clips can only be read forwards. This works as long as the
    // frame loop asks for each pair once, in order and from one thread at a time.
    auto source = [&](int64_t) { return FramePair{first.next(), second.next()}; };
    writeTransition(out, plan, first.width(), first.height(), rate, source, common);
    summary(common, "wrote " + out + " (" + std::to_string(frames) + " frames, " +
                        sizeText(first.width(), first.height()) + ")");
    return 0;
}

// ---- join ----------------------------------------------------------------

int cmdJoin(const Arguments &args)
{
    const Common common = commonOptions(args);
    expectInputs(args, 2, "clips A and B");
    const std::string out = requireOutput(args);
    const std::string ext = lowerExtension(out);
    if (!isVideoExtension(ext))
        throw usageError(out + ": join writes a video; give a .mp4, .mkv, .mov, .webm or .gif file");
    const uint32_t flags = parseDirection(args.value("direction", "forward"), false);
    double overlap = 1;
    if (args.has("duration")) {
        overlap = parseNumber("--duration", args.value("duration"));
        if (overlap <= 0 || overlap > 3600)
            throw usageError("--duration: must be above 0 seconds and at most an hour");
    }
    const std::string &pathA = args.positional[0], &pathB = args.positional[1];
    // PNG and PPM files are turned away before any probing or decoding starts.
    for (const std::string &p : {pathA, pathB})
        if (sniffFile(p) != FileKind::Other)
            throw fileError(p, "is a still picture; join needs video clips (use render for pictures)");
    const MediaInfo a = probeMedia(pathA);
    const MediaInfo b = probeMedia(pathB);
    if (a.frameRate.empty())
        throw fileError(pathA, "has no frame rate; join needs a video clip");
    // The same rate in two forms: the text goes to ffmpeg, and the number serves the arithmetic
    // below.
    const std::string rate = a.frameRate;
    const double fps = a.fps;
    // The overlap in whole frames, at least one: 1 second at 25 fps is 25 frames, and at
    // 30000/1001 it is 29.97, rounded to 30.
    const int64_t span = std::max<int64_t>(1, std::llround(overlap * fps));

    AudioPlan audio;
    audio.wanted = a.hasAudio || b.hasAudio;
    // A clip without sound passes no path but still passes its duration below, so its share of the
    // sound track can be filled with silence of the right length.
    audio.first = a.hasAudio ? pathA : "";
    audio.second = b.hasAudio ? pathB : "";
    audio.firstDuration = a.duration;
    audio.secondDuration = b.duration;
    // Taken back from the frame count rather than from --duration, so sound and picture fade over
    // the same time. 30 frames at 30000/1001 last 1.001 seconds, not the 1 second asked for.
    audio.overlap = static_cast<double>(span) / fps;

    // Both clips are read at A's rate, and B also at A's size, so the frames can be paired one to
    // one and written to a single encoder.
    VideoReader readerA(pathA, a.width, a.height, false, rate);
    VideoReader readerB(pathB, a.width, a.height, b.width != a.width || b.height != a.height, rate);
    OutputFile file(out);
    VideoWriter writer(out, file.tempPath(), a.width, a.height, rate, audio);
    // Only an estimate from the probed durations: clips of 10 and 8 seconds at 25 fps with a
    // 25-frame overlap give 425. The true count replaces it once both clips have been read.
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
        // A frame is written only when `span` newer ones are waiting behind it, so A's length need
        // not be known in advance. With a span of 2 and 5 frames, frames 0, 1 and 2 are written
        // and 3 and 4 stay for the peel. Up to span + 1 decoded pictures are in memory, so a long
        // overlap costs memory in proportion.
        if (static_cast<int64_t>(tail.size()) > span) {
            writer.write(*tail.front());
            tail.pop_front();
            ++framesOut;
            bar.advance();
        }
    }
    // A can end before the queue fills. The peel below indexes tail from 0 to span - 1, so a
    // shorter queue must stop here.
    if (static_cast<int64_t>(tail.size()) < span)
        throw fileError(pathA, "is shorter than the overlap of " + std::to_string(span) + " frames");

    // The peel: strictly between the clips, so no frame of it repeats one
    // of theirs.
    RenderPlan plan;
    plan.frames = span;
    plan.flags = flags;
    plan.topDown = common.topDown;
    plan.jobs = common.jobs;
    // Shifted by one at both ends: a span of 4 gives 0.2, 0.4, 0.6 and 0.8, and a span of 1 gives
    // 0.5. Progress 0 and 1 would only show A or B unchanged.
    plan.progress = [span](int64_t k) {
        return static_cast<float>(static_cast<double>(k + 1) / static_cast<double>(span + 1));
    };
    // Frame k of the peel pairs A's k-th waiting frame with the next one of B. Only A's side is
    // indexed; B is read forwards, so the calls must come in ascending order. The tail must not
    // change until renderFrames returns.
    auto source = [&](int64_t k) {
        auto frame = std::make_shared<Picture>();
        if (!readerB.next(*frame))
            throw fileError(pathB, "is shorter than the overlap of " + std::to_string(span) + " frames");
        return FramePair{tail[static_cast<size_t>(k)], std::move(frame)};
    };
    VideoSink sink(writer);
    renderFrames(plan, source, sink, &bar);
    framesOut += span;
    // Frees the decoded frames of A, which are not needed while the rest of B is copied through.
    tail.clear();

    // readerB now stands just after the overlap, so this loop continues with B's frame `span`. One
    // Picture serves the whole loop because, unlike the tail, nothing here keeps earlier frames.
    Picture frame;
    while (readerB.next(frame)) {
        writer.write(frame);
        ++framesOut;
        bar.advance();
    }
    // Replaces the estimate with the number of frames really written, so the bar can end at its
    // full length.
    bar.setTotal(framesOut);
    writer.finish();
    file.commit();
    bar.finish();
    summary(common, "wrote " + out + " (" + std::to_string(framesOut) + " frames, " + sizeText(a.width, a.height) +
                        " at " + rate + " fps" + (audio.wanted ? ", with audio" : "") + ")");
    return 0;
}

// ---- demo ----------------------------------------------------------------

int cmdDemo(const Arguments &args)
{
    const Common common = commonOptions(args);
    if (!args.positional.empty())
        throw usageError("demo takes no input names (did you mean -o " + args.positional[0] + "?)");
    std::string dir = args.value("output", "out");
    if (dir.empty())
        throw usageError("-o: empty folder name");
    // Drops trailing slashes so the paths built below have just one: "out//" becomes "out". The
    // size test keeps "/" itself from becoming empty.
    while (dir.size() > 1 && dir.back() == '/')
        dir.pop_back();
    makeFolders(dir);

    constexpr int32_t W = 480, H = 270;
    const auto first = std::make_shared<const Picture>(demoFirstPicture(W, H));
    const auto second = std::make_shared<const Picture>(demoSecondPicture(W, H));
    // Hands out the same two pictures for every frame without copying them. That is sound because
    // both are const.
    auto source = [&](int64_t) { return FramePair{first, second}; };

    // The sheet: 12 frames from the first picture to the second.
    constexpr int SHEET_FRAMES = 12;
    RenderPlan plan;
    plan.flags = EFF_DIR_FORWARD;
    plan.topDown = common.topDown;
    plan.jobs = common.jobs;
    plan.frames = SHEET_FRAMES;
    // Dividing by 11 makes the first of the 12 frames show progress 0 and the last show 1.
    plan.progress = [](int64_t k) { return static_cast<float>(static_cast<double>(k) / (SHEET_FRAMES - 1)); };
    CollectSink collected;
    // No progress bar for the sheet: it is only 12 small frames, and the bar below counts the
    // animation alone.
    renderFrames(plan, source, collected, nullptr);
    const std::string sheetPath = dir + "/demo-sheet.png";
    {
        OutputFile sheet(sheetPath);
        sheet.write(encodePng(contactSheet(collected.frames, 4, 8), true));
        sheet.commit();
    }

    // The animation: a pause on each picture around 2.4 seconds of peel.
    constexpr int64_t HOLD = 10, MOVE = 48;
    // The plan is reused with its flags, row order and jobs; only the length and the progress
    // change. 10 + 48 + 10 makes 68 frames, or 3.4 seconds at 20 fps.
    plan.frames = HOLD + MOVE + HOLD;
    plan.progress = [](int64_t k) {
        // Runs below 0 and above 1 during the pauses, and the clamp turns that into a still
        // picture. Frames 0 to 10 show progress 0, frame 57 is 47 / 47 = 1, and frames 58 to 67
        // stay at 1.
        const double t = static_cast<double>(k - HOLD) / static_cast<double>(MOVE - 1);
        return static_cast<float>(std::clamp(t, 0.0, 1.0));
    };
    const std::string gifPath = dir + "/demo.gif";
    ProgressBar bar("demo", plan.frames, !common.quiet);
    {
        OutputFile gif(gifPath);
        // The rate and MOVE together set the length of the peel: 48 frames at 20 fps are 2.4
        // seconds. Changing either one changes the speed.
        VideoWriter writer(gifPath, gif.tempPath(), W, H, "20");
        VideoSink sink(writer);
        renderFrames(plan, source, sink, &bar);
        writer.finish();
        gif.commit();
    }
    bar.finish();
    summary(common, "wrote " + gifPath + " and " + sheetPath);
    return 0;
}

// ---- info ----------------------------------------------------------------

#ifdef FOURPEEL_HAVE_MODULE
std::string field(const char *text, size_t size) { return std::string(text, strnlen(text, size)); }
#endif

int cmdInfo(const Arguments &args)
{
    // Called only for its checks: the values are not used, but a bad -j is still reported as it is
    // by the other commands.
    commonOptions(args);
    if (!args.positional.empty())
        throw usageError("info takes no arguments");
#ifdef FOURPEEL_HAVE_MODULE
    // The module converts its texts to the locale's character set; ask for
    // UTF-8 whatever the terminal's locale says.
    if (!std::setlocale(LC_CTYPE, "C.UTF-8") && !std::setlocale(LC_CTYPE, "C.utf8"))
        std::setlocale(LC_CTYPE, "");
    EffInfo info;
    // Cleared first so that a field the module leaves unset prints as empty text or 0 and not as
    // leftover stack bytes.
    std::memset(&info, 0, sizeof info);
    kuDLLGetEffInfo(&info);
    // The texts are fixed-size arrays, so each is read up to its size at most and needs no
    // terminating zero byte.
    std::printf("name:        %s\n", field(info.effectName, sizeof info.effectName).c_str());
    std::printf("category:    %s\n", field(info.category, sizeof info.category).c_str());
    std::printf("description: %s\n", field(info.description, sizeof info.description).c_str());
    std::printf("directions:  forward 0x%X, reverse 0x%X (mask 0x%X)\n", info.forwardFlag, info.reverseFlag,
                info.directionMask);
    return 0;
#else
    throw failure("info: this build has no effect description (the module library was not built)");
#endif
}

// ---- dispatch ------------------------------------------------------------

struct Command {
    const char *name;
    const char *help;
    int (*run)(const Arguments &);
    // The commands look their options up by these long names, so a name changed here must be
    // changed in the command's function too. The letter is the short form, and 0 means there is
    // none.
    std::vector<OptionSpec> options;
};

// Built on the first call and kept until the program ends, so references to its entries stay
// valid. A new command needs an entry here, which makes both dispatch and `help NAME` find it.
const std::vector<Command> &commands()
{
    static const std::vector<Command> list = {
        {"demo", DEMO_HELP, cmdDemo, {{"output", 'o', true}}},
        {"frame", FRAME_HELP, cmdFrame,
         {{"output", 'o', true}, {"progress", 'p', true}, {"direction", 'd', true}, {"flags", 0, true},
          {"region", 0, true}, {"dest", 0, true}}},
        {"render", RENDER_HELP, cmdRender,
         {{"output", 'o', true}, {"frames", 0, true}, {"duration", 0, true}, {"fps", 0, true},
          {"direction", 'd', true}}},
        {"join", JOIN_HELP, cmdJoin, {{"output", 'o', true}, {"duration", 0, true}, {"direction", 'd', true}}},
        {"info", INFO_HELP, cmdInfo, {}},
    };
    return list;
}

int run(int argc, char **argv)
{
    std::vector<std::string> words(argv + 1, argv + argc);
    if (words.empty()) {
        // Running without a command is a usage error, so the help goes to standard error with that
        // status. Help that was asked for goes to standard output with status 0.
        std::fputs(MAIN_HELP, stderr);
        return STATUS_USAGE;
    }
    const std::string &first = words[0];
    if (first == "--help" || first == "-h" || first == "help") {
        // `fourpeel help render` prints render's own help. An unknown name after help falls
        // through to the general help and still exits with 0.
        if (first == "help" && words.size() > 1)
            for (const Command &c : commands())
                if (words[1] == c.name) {
                    std::fputs(c.help, stdout);
                    return 0;
                }
        std::fputs(MAIN_HELP, stdout);
        return 0;
    }
    if (first == "--version" || first == "-V") {
        std::printf("fourpeel %s\n", FOURPEEL_VERSION);
        return 0;
    }
    for (const Command &c : commands()) {
        if (first != c.name)
            continue;
        try {
            const Arguments args = parseArguments(c.name, {words.begin() + 1, words.end()}, c.options);
            // Checked before the command runs, so `fourpeel join --help` works without the input
            // and output names that join would otherwise insist on.
            if (args.has("help")) {
                std::fputs(c.help, stdout);
                return 0;
            }
            return c.run(args);
        } catch (const Error &e) {
            // An Error carries the exit status. Usage errors also name the command and point to
            // its help, while for a failed file or ffmpeg the help would be no use. Other
            // exceptions pass through to main().
            if (e.status == STATUS_USAGE)
                std::fprintf(stderr, "fourpeel %s: %s (see fourpeel %s --help)\n", c.name, e.what(), c.name);
            else
                std::fprintf(stderr, "fourpeel: %s\n", e.what());
            return e.status;
        }
    }
    std::fprintf(stderr, "fourpeel: unknown command '%s' (see fourpeel --help)\n", first.c_str());
    return STATUS_USAGE;
}

} // namespace
} // namespace cli

int main(int argc, char **argv)
{
    // Comes before run(), so the handlers are in place before a command creates its first output.
    cli::installCleanupHandlers();
    try {
        // Of the handlers below, bad_alloc has to come first: it derives from std::exception, and
        // the first match wins.
        return cli::run(argc, argv);
    } catch (const std::bad_alloc &) {
        std::fprintf(stderr, "fourpeel: out of memory\n");
    } catch (const std::exception &e) {
        std::fprintf(stderr, "fourpeel: %s\n", e.what());
    }
    // Reached only after one of the handlers above has printed its message; a normal run returns
    // from inside the try.
    return cli::STATUS_FAILURE;
}
