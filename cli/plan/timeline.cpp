// timeline.cpp - items laid out on the output's timeline, and the plan's text.
#include "plan/timeline.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <memory>
#include <thread>
#include <cstdio>
#include <cstring>

#include "media/exif.h"
#include "fourpeel.h"
#include "fourpeel_view.h"
#include "base/errors.h"
#include "base/option_values.h"
#include "base/text.h"
#include "media/encoder_limits.h"
#include "media/picture_files.h"
#include "media/restart_points.h"

namespace cli {

namespace {

std::string secondsText(double s)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.3f s", s);
    return buf;
}

std::string column(std::string text, size_t width)
{
    if (text.size() < width)
        text.resize(width, ' ');
    return text;
}

bool isJpeg(const std::string &path)
{
    std::FILE *f = std::fopen(path.c_str(), "rb");
    if (!f)
        return false;
    unsigned char head[2] = {0, 0};
    const size_t got = std::fread(head, 1, 2, f);
    std::fclose(f);
    return got == 2 && head[0] == 0xFF && head[1] == 0xD8;
}

// Half a second before the first frame wanted leaves room for the
// deinterlacer's look-back and the rate filter's rounding.
constexpr double LEAD = 0.5;

// The seeks of clip i: a seek for frames of its own from `first` on (its
// own frame count, from its file's start) is worth one past a second in.
class ClipSeeks {
public:
    ClipSeeks(const Timeline &t, size_t i) : t_(t), item_(t.items[i]) {}

    double at(int64_t first)
    {
        const double from = static_cast<double>(first - 1) / t_.rate.value();
        if (from <= LEAD + 0.5 || item_.loops)
            return 0;
        if (!scan_)
            scan_ = std::make_unique<RestartScan>(scanRestartPoints(item_.path));
        return verifiedSeekTime(item_.path, *scan_, from, LEAD);
    }

private:
    const Timeline &t_;
    const TimelineItem &item_;
    std::unique_ptr<RestartScan> scan_;
};

// Item i's two seek times.
void seekItem(Timeline &t, size_t i)
{
    TimelineItem &item = t.items[i];
    if (item.still)
        return;
    const Piece p = pieceOf(t, i);
    ClipSeeks seeks(t, i);
    // On a tick of the clip's time base (seekOnTick), so that the frames
    // keep their slots after the seek.
    if (p.alone > 0 && item.skip > 0)
        item.seek = seekOnTick(item.info, seeks.at(item.skip + p.first - item.start));
    if (p.peel > 0)
        item.endSeek = seekOnTick(item.info, seeks.at(item.skip + item.frames - p.peel));
}

} // namespace

float Timeline::progress(int64_t k, int64_t n) const
{
    // The first and last frames of the peel are neither picture alone:
    // those frames are the items' own.
    const double t = static_cast<double>(k + 1) / static_cast<double>(n + 1);
    return static_cast<float>(eased(ease, t));
}

Piece pieceOf(const Timeline &t, size_t i)
{
    const TimelineItem &item = t.items[i];
    Piece p;
    p.index = i;
    const int64_t in = i > 0 ? t.gaps[i - 1].frames : 0;
    p.peel = i < t.gaps.size() ? t.gaps[i].frames : 0;
    p.first = item.start + in;
    p.alone = item.frames - in - p.peel;
    return p;
}

StartCorner parseStartCorner(const std::string &text)
{
    StartCorner s;
    if (text == "cycle") {
        s.cycle = true;
        return s;
    }
    try {
        s.first = parseStart(text);
    } catch (const Error &) {
        throw usageError("--start: must be top-left, top-right, bottom-right, bottom-left or cycle, not '" + text +
                         "'");
    }
    return s;
}

uint32_t cornerOfGap(const StartCorner &start, size_t gap)
{
    if (!start.cycle)
        return start.first;
    // Clockwise on screen: top left, top right, bottom right, bottom left.
    static const uint32_t order[4] = {FOURPEEL_START_TOP_LEFT, FOURPEEL_START_TOP_RIGHT,
                                      FOURPEEL_START_BOTTOM_RIGHT, FOURPEEL_START_BOTTOM_LEFT};
    size_t first = 0;
    while (order[first] != start.first)
        ++first;
    return order[(first + gap) % 4];
}

std::string cornerName(uint32_t corner)
{
    switch (corner & FOURPEEL_START_MASK) {
    case FOURPEEL_START_TOP_RIGHT:
        return "top right";
    case FOURPEEL_START_BOTTOM_LEFT:
        return "bottom left";
    case FOURPEEL_START_BOTTOM_RIGHT:
        return "bottom right";
    default:
        return "top left";
    }
}

TimelineItem probeItem(const std::string &path)
{
    // Fails with the item's name when it is missing or unreadable.
    sniffFile(path);
    TimelineItem item;
    item.path = path;
    item.info = probeClip(path);
    ClipInfo &c = item.info;
    if (c.readableFrames == 0)
        throw fileError(path, "its video track holds no frames");
    // A file of one picture is held; a clip plays. An animated GIF is held
    // like a picture, played over and over to fill its time (a GIF is
    // usually far shorter than a picture's hold and is made to loop).
    item.still = c.readableFrames <= 1;
    if (!item.still) {
        std::FILE *f = std::fopen(path.c_str(), "rb");
        char head[4] = {};
        if (f) {
            item.loops = std::fread(head, 1, 4, f) == 4 && std::memcmp(head, "GIF8", 4) == 0;
            std::fclose(f);
        }
    }
    // Phones store a JPEG as the sensor saw it and say in EXIF how to turn it.
    if (c.orientFilter.empty() && isJpeg(path)) {
        const Orientation o = exifOrientation(jpegOrientationOfFile(path));
        if (!o.filter.empty()) {
            c.orientFilter = o.filter;
            c.orientation = o.wording;
            if (o.swapsSides) {
                std::swap(c.width, c.height);
                c.sampleAspect = {c.sampleAspect.den, c.sampleAspect.num};
            }
        }
    }
    return item;
}

Timeline startTimeline(const SequenceRequest &r, const char *command, EncodeOptions &encode)
{
    Timeline t;
    t.command = command;
    t.ext = r.ext;
    t.fit = r.look.fit;
    t.background = r.look.background;
    t.ease = r.look.ease;
    t.easeName = r.easeName;
    t.deinterlace = r.deinterlace;
    t.topDown = r.topDown;
    t.jobs = r.jobs;
    encode = r.encode;
    if (r.video())
        resolveEncoding(r.out.empty() ? "output.mp4" : r.out, encode);
    if (r.look.sizeGiven) {
        const Size size = r.video() ? encodableSize(r.look.size, encode, r.quiet) : r.look.size;
        t.width = size.width;
        t.height = size.height;
    }
    return t;
}

void checkFrame(const Timeline &t, const SequenceRequest &r, const std::string &what)
{
    if (r.video())
        checkEncodable(t.width, t.height, t.encode, what);
    else
        checkGifMemory(t.width, t.height, t.frames(), r.out.empty() ? what : r.out);
}

void forEachItem(size_t n, int jobs, const std::function<void(size_t)> &work)
{
    std::vector<std::exception_ptr> errors(n);
    std::atomic<size_t> next{0};
    std::vector<std::thread> pool;
    const size_t threads = std::min<size_t>(n, static_cast<size_t>(std::max(1, std::min(jobs, 8))));
    for (size_t w = 0; w < threads; ++w)
        pool.emplace_back([&] {
            for (size_t i; (i = next++) < n;) {
                try {
                    work(i);
                } catch (...) {
                    errors[i] = std::current_exception();
                }
            }
        });
    for (std::thread &t : pool)
        t.join();
    for (const std::exception_ptr &e : errors)
        if (e)
            std::rethrow_exception(e);
}

void planSeekTimes(Timeline &t)
{
    forEachItem(t.items.size(), t.jobs, [&t](size_t i) { seekItem(t, i); });
}

std::vector<TimelineItem> probeItems(const std::vector<std::string> &paths, int jobs)
{
    std::vector<TimelineItem> items(paths.size());
    forEachItem(paths.size(), jobs, [&](size_t i) { items[i] = probeItem(paths[i]); });
    return items;
}

void layOut(Timeline &t, double holdSeconds, const std::vector<double> &gapSeconds, bool shorten)
{
    const size_t n = t.items.size();
    const double fps = t.rate.value();
    // A clip shorter than the transitions beside it gets shorter ones, in
    // proportion, with a note; one frame long, it cannot have two.
    std::vector<double> gap = gapSeconds;
    gap.resize(t.gaps.size(), 0);
    for (size_t i = 0; shorten && i < n; ++i) {
        const TimelineItem &item = t.items[i];
        if (item.still || item.loops)
            continue;
        const int64_t length = item.info.framesAt(t.rate);
        const double in = i > 0 ? gap[i - 1] : 0, out = i + 1 < n ? gap[i] : 0;
        const int64_t need = (i > 0 ? 1 : 0) + (i + 1 < n ? 1 : 0);
        if (std::llround(in * fps) + std::llround(out * fps) <= length || length < need)
            continue;
        const double k = static_cast<double>(length) / fps / (in + out);
        if (i > 0)
            gap[i - 1] = std::max(1 / fps, std::floor(in * k * fps) / fps);
        if (i + 1 < n)
            gap[i] = std::max(1 / fps, std::floor(out * k * fps) / fps);
        t.notes.push_back(item.path + ": is " + secondsText(static_cast<double>(length) / fps) +
                          " long, shorter than its transitions: they are shortened to fit it");
    }
    // Each transition's start and end are placed on the output's frame grid
    // from the exact timeline (not rounded one by one), so that the show
    // lasts its formula to within a frame however many items it has. A
    // clip's own frames are its length; the time after it goes on from it.
    double exact = 0; // the current item's start, in seconds
    int64_t start = 0;
    for (size_t i = 0; i < n; ++i) {
        TimelineItem &item = t.items[i];
        const int64_t in = i > 0 ? t.gaps[i - 1].frames : 0;
        const double inSeconds = i > 0 ? gap[i - 1] : 0;
        const bool held = item.still || item.loops;
        int64_t end = 0;     // the item's last frame + 1
        int64_t gapStart = 0; // where the peel out of it starts
        if (held) {
            const double peelAt = exact + inSeconds + holdSeconds;
            if (i + 1 < n) {
                gapStart = std::llround(peelAt * fps);
                end = std::max<int64_t>(gapStart + 1, std::llround((peelAt + gap[i]) * fps));
                t.gaps[i].frames = end - gapStart;
                exact = peelAt;
            } else {
                end = std::max<int64_t>(start + in + 1, std::llround(peelAt * fps));
            }
            item.frames = end - start;
            item.hold = item.frames - in - (i + 1 < n ? t.gaps[i].frames : 0);
            if (item.hold < 0)
                throw fileError(item.path, "cannot be held: its transitions are longer than the show gives it");
        } else {
            item.frames = item.info.framesAt(t.rate);
            if (i + 1 < n) {
                t.gaps[i].frames = std::max<int64_t>(1, std::llround(gap[i] * fps));
                gapStart = start + item.frames - t.gaps[i].frames;
                exact = static_cast<double>(gapStart) / fps;
            }
            const int64_t out = i + 1 < n ? t.gaps[i].frames : 0;
            item.hold = item.frames - in - out;
            if (item.hold < 0) {
                const std::string spans = in && out ? "its two transitions (" + secondsText(t.seconds(in)) + " + " +
                                                          secondsText(t.seconds(out)) + ")"
                                                    : "its transition (" + secondsText(t.seconds(in + out)) + ")";
                throw fileError(item.path, "is " + secondsText(t.seconds(item.frames)) + " long, shorter than " + spans);
            }
            if (item.info.cutShort())
                t.warnings.push_back(item.path + ": only " + std::to_string(item.info.readableFrames) + " of its " +
                                     std::to_string(item.info.announcedFrames) + " frames can be read; it plays " +
                                     secondsText(t.seconds(item.frames)) + " long");
        }
        item.start = start;
        if (i + 1 < n)
            start = item.start + item.frames - t.gaps[i].frames;
    }
}

namespace {

// What a peel's length became in whole frames, when that is not what was asked.
std::string roundedText(const TimelineGap &g, const Timeline &t)
{
    if (g.asked <= 0 || std::fabs(g.asked - t.seconds(g.frames)) < 5e-7)
        return "";
    char buf[64];
    std::snprintf(buf, sizeof buf, "%g", g.asked);
    return std::string(" (") + buf + " s asked, rounded to whole frames)";
}

} // namespace

std::string Timeline::describe() const
{
    std::string text = command + " of " + std::to_string(items.size()) + (items.size() == 1 ? " item: " : " items: ") + std::to_string(width) + "x" +
                       std::to_string(height) + " at " + fpsText(rate.value()) +
                       (rate.den != 1 ? " (" + rate.text() + ")" : "") +
                       (sar.num != sar.den ? ", pixel aspect " + std::to_string(sar.num) + ":" + std::to_string(sar.den)
                                           : "") +
                       ", " + secondsText(seconds(frames())) +
                       " (" + std::to_string(frames()) + " frames), fit " +
                       (fit == Fit::Pad ? "pad" : fit == Fit::Crop ? "crop" : "stretch") + ", ease " + easeName + "\n";
    if (!rateWhy.empty())
        text += "rate: " + fpsText(rate.value()) + ", " + printable(rateWhy) + "\n";
    // The times' columns as wide as the longest time and a space: a clip
    // may last a day, and clips of a day joined end to end start hundreds
    // of thousands of seconds in. Ten characters ("9999.999 s") are the
    // least, as wide as the times of a show of minutes.
    size_t wide = 10;
    const auto widen = [&](int64_t frames) { wide = std::max(wide, secondsText(seconds(frames)).size()); };
    for (size_t i = 0; i < items.size(); ++i) {
        widen(items[i].start);
        widen(items[i].frames);
        if (i < gaps.size()) {
            widen(items[i].start + items[i].frames - gaps[i].frames);
            widen(gaps[i].frames);
        }
    }
    wide += 1;
    text += "  " + column("start", wide) + column("length", wide) + "item\n";
    for (size_t i = 0; i < items.size(); ++i) {
        const TimelineItem &item = items[i];
        const ClipInfo &c = item.info;
        std::string what = item.path + ": ";
        what += item.still ? "picture " : item.loops ? "animation " : "clip ";
        what += std::to_string(c.width) + "x" + std::to_string(c.height);
        if (c.orientation != "upright")
            what += ", " + c.orientation;
        // What the plan does with its pixels' shape and its fields.
        if (c.sampleAspect.num > 0 && c.sampleAspect.num != c.sampleAspect.den)
            what += ", pixel aspect " + std::to_string(c.sampleAspect.num) + ":" + std::to_string(c.sampleAspect.den) +
                    " (shown " +
                    std::to_string(std::llround(static_cast<double>(c.width) * c.sampleAspect.value())) + "x" +
                    std::to_string(c.height) + ")";
        if (c.interlaced)
            what += std::string(", interlaced") +
                    (c.fieldOrder == "tt" || c.fieldOrder == "tb" ? " (top field first)"
                     : c.fieldOrder == "bb" || c.fieldOrder == "bt" ? " (bottom field first)"
                                                                    : "") +
                    (deinterlace ? ", deinterlaced" : ", fields kept");
        if (!item.still && c.rate.num > 0 && !(c.rate == rate))
            what += ", " + fpsText(c.rate.value()) + " retimed";
        if (item.still)
            what += ", held " + secondsText(seconds(item.hold));
        else if (item.loops)
            what += ", looped, held " + secondsText(seconds(item.hold));
        else
            what += ", plays whole" + std::string(item.sound ? " with its sound" : "");
        text += "  " + column(secondsText(seconds(item.start)), wide) + column(secondsText(seconds(item.frames)), wide) +
                printable(what) + "\n";
        if (i < gaps.size()) {
            const TimelineGap &g = gaps[i];
            const int64_t at = item.start + item.frames - g.frames;
            text += "  " + column(secondsText(seconds(at)), wide) + column(secondsText(seconds(g.frames)), wide) +
                    "  peel " + std::to_string(g.frames) + " frames from the " + g.corner +
                    ((g.flags & FOURPEEL_DIR_MASK) == FOURPEEL_DIR_REVERSE ? ", reverse" : "") + roundedText(g, *this) + "\n";
        }
    }
    if (!music.empty()) {
        text += "audio: " + printable(music) + " (" + secondsText(musicSeconds) + ") " +
                (musicLoops ? "looped to " : "trimmed to ") + secondsText(seconds(frames())) + ", fading out over the last " +
                secondsText(fadeSeconds) + "\n";
    } else if (audio) {
        text += "audio: the clips' own sound, cross-faded at each transition\n";
    } else {
        text += "audio: none\n";
    }
    text += "output: " + printable(ext) + ", " + pixFmt + ", " + colour.matrix + " " + colour.rangeName() + " range\n";
    // What the run will warn about and note, said by the plan too.
    for (const std::string &w : warnings)
        text += "warning: " + printable(w) + "\n";
    for (const std::string &n : notes)
        text += "note: " + printable(n) + "\n";
    return text;
}

} // namespace cli
