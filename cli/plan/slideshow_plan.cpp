// slideshow_plan.cpp - the decisions of `fourpeel slideshow`: the show's
// size (the shape most items have), its SDR colours, each transition's
// corner, the sound (the items' own or the music), all on the frame grid.
#include "plan/slideshow_plan.h"

#include <algorithm>
#include <cmath>

#include "base/errors.h"
#include "base/text.h"
#include "media/clip_filters.h"

namespace cli {

// The shape most items have (as they are shown), at the size of the
// largest of them, no more than 1920 pixels long: the same show
// whatever order a shell's glob gives the items in. A tie goes to
// the shape with the largest item.
Size showSize(const std::vector<TimelineItem> &items)
{
    Size size;
    struct Shape {
        double aspect;
        int count;
        const ClipInfo *largest;
    };
    std::vector<Shape> shapes;
    for (const TimelineItem &item : items) {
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
    size.width = static_cast<int32_t>(std::max<int64_t>(2, 2 * std::llround(w * scale / 2)));
    size.height = static_cast<int32_t>(std::max<int64_t>(2, 2 * std::llround(h * scale / 2)));
    return size;
}

namespace {

// Why the show cannot copy its clips' packets before they are read: what
// it is asked for, or a clip whose frame, colours or pixel format are not
// the show's; "" when the splice may be tried.
std::string showMismatch(const SlideshowRequest &r, const Timeline &t)
{
    if (!r.reencodeAsked.empty())
        return r.reencodeAsked + " asks for a re-encode of every frame";
    if (!t.music.empty())
        return "--audio's music replaces the clips' sound, and a splice copies their own";
    for (const TimelineItem &item : t.items) {
        if (item.still || item.loops)
            continue;
        const ClipInfo &c = item.info;
        if (c.toneMapped)
            return item.path + " is HDR, tone-mapped to the show's SDR";
        if (c.width != t.width || c.height != t.height)
            return item.path + " is " + sizeText(c.width, c.height) + ", the show " + sizeText(t.width, t.height) +
                   (r.look.sizeGiven ? " (as --size asks)"
                                     : " (the shape most items have, at the largest's size; --size " +
                                           sizeText(c.width, c.height) + " would keep its packets)");
        if (!(c.sampleAspect == t.sar))
            return item.path + " has non-square pixels (" + std::to_string(c.sampleAspect.num) + ":" +
                   std::to_string(c.sampleAspect.den) + "); the show's are square";
        if (c.colour.matrix != t.colour.matrix || c.colour.primaries != t.colour.primaries ||
            c.colour.transfer != t.colour.transfer || c.colour.fullRange != t.colour.fullRange)
            return item.path + " is shown in " + c.colour.matrix + " colours (" +
                   (c.colour.fullRange ? "full" : "limited") + " range); the show is " + t.colour.matrix + " (" +
                   (t.colour.fullRange ? "full" : "limited") + " range)";
        if (c.pixFmt != t.pixFmt)
            return item.path + " is " + c.pixFmt + "; the show is " + t.pixFmt;
    }
    return {};
}

} // namespace

std::string SlideshowPlan::describe() const
{
    return splice.smart ? splice.timeline.describe() + splice.describe()
                        : timeline.describe() + (clips && timeline.ext != ".gif" ? splice.describe() : std::string());
}

SlideshowPlan planSlideshow(const SlideshowRequest &r)
{
    EncodeOptions encode;
    Timeline t = startTimeline(r, "slideshow", encode);
    t.rate = r.rate;
    t.rateWhy = r.rateGiven ? "as --fps asks" : "the default (--fps sets another)";

    // Every item is probed before any work, so a bad one stops it at once.
    t.items = probeItems(r.items, r.jobs);
    // The show is SDR BT.709: HDR clips are tone-mapped to it.
    for (TimelineItem &item : t.items)
        if (item.info.colour.hdr()) {
            const std::string transfer = item.info.colour.transfer;
            toneMapToSdr(item.info);
            t.notes.push_back(item.path + ": HDR (" + transfer + "), tone-mapped to SDR BT.709");
        }
    const int64_t span = std::max<int64_t>(1, std::llround(r.duration * t.rate.value()));
    for (size_t i = 0; i + 1 < t.items.size(); ++i) {
        TimelineGap g;
        g.frames = span;
        g.asked = r.duration;
        const uint32_t corner = cornerOfGap(r.start, i);
        g.flags = r.direction | corner;
        g.corner = cornerName(corner);
        t.gaps.push_back(g);
    }
    if (t.width == 0) {
        const Size size = showSize(t.items);
        t.width = size.width;
        t.height = size.height;
    }
    const bool gif = !r.video();
    t.pixFmt = gif ? "rgb24" : encode.pixFmt;
    t.encode = encode;
    if (r.musicGiven) {
        t.music = r.music;
        t.musicSeconds = musicLength(t.music);
    } else {
        for (TimelineItem &item : t.items)
            item.sound = !item.still && item.info.hasAudio;
    }
    layOut(t, r.hold, std::vector<double>(t.gaps.size(), r.duration), true);
    checkFrame(t, r, "--size");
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
    // The clips' packets copied outside their peels, when the show and
    // the clips allow it.
    SlideshowPlan plan;
    plan.clips = std::any_of(t.items.begin(), t.items.end(), [](const TimelineItem &i) { return !i.still && !i.loops; });
    if (plan.clips && !gif) {
        const std::string why = showMismatch(r, t);
        if (why.empty())
            plan.splice = planSplice(t, "");
        else
            plan.splice.why = why;
        if (!plan.splice.smart && !r.reencode)
            plan.reencodeNote = "every frame is re-encoded: " + plan.splice.why;
    }
    // Where the run's children seek to (not for --dry-run, which makes
    // nothing: each is a scan of a clip's packets).
    if (!r.dryRun) {
        if (plan.splice.smart)
            for (Timeline &part : plan.splice.spans)
                planSeekTimes(part);
        else
            planSeekTimes(t);
    }
    plan.timeline = std::move(t);
    return plan;
}

} // namespace cli
