// join_plan.cpp - the decisions of `fourpeel join`: the output's rate, size,
// shape, colours (HDR kept or tone-mapped), pixel format and sound, the
// clips laid out on its frame grid, and whether their packets can be
// copied.
#include "plan/join_plan.h"

#include <algorithm>
#include <cmath>

#include "base/errors.h"
#include "base/text.h"
#include "media/clip_filters.h"
#include "media/clip_packets.h"
#include "media/encoder_limits.h"
#include "media/picture_files.h"
#include "media/video_writer.h"

namespace cli {

Rational standardRate(Rational rate)
{
    if (rate.den == 1001)
        return rate;
    for (const Rational &s : standardRates())
        if (s == rate)
            return rate;
    Rational best = rate;
    double bestOff = 0.05;
    for (const Rational &s : standardRates()) {
        const double off = std::fabs(rate.value() / s.value() - 1);
        if (off < bestOff) {
            bestOff = off;
            best = s;
        }
    }
    return best;
}


JoinPlan planJoin(const JoinRequest &r)
{
    const Look &look = r.look;
    const bool video = r.video();
    EncodeOptions encode;
    Timeline t = startTimeline(r, "join", encode);

    // Every clip is probed before any work, so a bad one stops it at once.
    for (const std::string &path : r.clips)
        if (sniffFile(path) != FileKind::Other)
            throw fileError(path, "is a still picture; join needs video clips (use slideshow for pictures)");
    t.items = probeItems(r.clips, r.jobs);
    for (TimelineItem &item : t.items) {
        if (item.still)
            throw fileError(item.path, "is a still picture; join needs video clips (use slideshow for pictures)");
        item.sound = item.info.hasAudio;
    }
    const ClipInfo &a = t.items[0].info;
    if (a.rate.num <= 0)
        throw fileError(a.path, "has no frame rate; join needs a video clip");
    t.rate = r.rate.num > 0 ? r.rate : standardRate(a.rate);
    if (r.rate.num <= 0 && !video && t.rate.value() > GIF_MOST_FPS) {
        t.rate = {GIF_MOST_FPS, 1};
        t.rateWhy = "A's " + fpsText(a.rate.value()) + " lowered: " + GIF_RATE_REASON;
    } else if (r.rate.num > 0)
        t.rateWhy = "as --fps asks";
    else
        t.rateWhy = "A's rate: " + a.rateWhy +
                    (t.rate == a.rate ? std::string()
                                      : " " + fpsText(a.rate.value()) + ", to the nearest standard rate (within 5 %)");
    // A's frame, shape and colours, unless --size says otherwise (its
    // frame is the timeline's already).
    if (!look.sizeGiven) {
        t.width = a.width;
        t.height = a.height;
        t.sar = a.sampleAspect;
    }
    t.colour = a.colour;
    // HDR is kept when every clip is HDR; otherwise the HDR clips are
    // tone-mapped to SDR BT.709, which the output is then (never an HDR
    // clip's frames re-tagged as SDR, nor an SDR clip's as HDR).
    bool allHdr = true;
    for (const TimelineItem &item : t.items)
        allHdr = allHdr && item.info.colour.hdr();
    if (!allHdr) {
        for (TimelineItem &item : t.items)
            if (item.info.colour.hdr()) {
                const std::string transfer = item.info.colour.transfer;
                toneMapToSdr(item.info);
                t.notes.push_back(item.path + ": HDR (" + transfer + "), tone-mapped to SDR BT.709 beside the SDR clips");
            }
        if (a.toneMapped)
            t.colour = a.colour;
    }
    // A deeper clip raises the default 4:2:0 to 10 bits; --pix-fmt decides.
    t.pixFmt = !video                                            ? "rgb24"
               : encode.pixFmtGiven || encode.codec == "prores" ? encode.pixFmt
               : a.bitDepth > 8                                 ? "yuv420p10le"
                                                                : "yuv420p";
    if (video)
        encode.pixFmt = t.pixFmt;
    t.encode = encode;
    if (video && !look.sizeGiven) {
        // A's own size, rounded up as --size would be: A is fitted into
        // the rounded frame like any other clip.
        std::string why;
        const Size even = roundedSize({t.width, t.height}, encode, why);
        if (!why.empty()) {
            t.notes.push_back(a.path + ": its size " + sizeText(t.width, t.height) + " rounded to " +
                              sizeText(even.width, even.height) + ": " + why);
            t.width = even.width;
            t.height = even.height;
        }
    }
    for (size_t i = 0; i + 1 < t.items.size(); ++i) {
        TimelineGap g;
        g.frames = std::max<int64_t>(1, std::llround(r.lengths[i] * t.rate.value()));
        g.asked = r.lengths[i];
        g.flags = r.direction | look.start;
        g.corner = cornerName(look.start);
        t.gaps.push_back(g);
    }
    layOut(t, 0, r.lengths, false);
    checkFrame(t, r, video && look.sizeGiven ? "--size" : a.path);
    bool sound = false;
    for (const TimelineItem &item : t.items)
        sound = sound || item.sound;
    t.audio = sound && video;
    if (!video)
        t.notes.push_back(std::string("a GIF keeps no colour tags") + (a.bitDepth > 8 ? ", no more than 8 bits" : "") +
                          (sound ? " and no sound" : "") + ": they are left out");


    // Copying every packet outside the re-encoded spans, unless a choice
    // asks for every frame encoded again or the clips cannot be spliced.
    JoinPlan plan;
    plan.video = video;
    plan.splice = video ? planSplice(t, r.reencodeAsked) : SplicePlan{};
    if (!plan.splice.smart && video && !r.reencode)
        plan.reencodeNote = "every frame is re-encoded: " + plan.splice.why;
    // The full join makes one picture and one sound track (the clips'
    // first sound tracks, cross-faded): each clip's other tracks are named.
    if (!plan.splice.smart && video) {
        std::string others;
        for (const TimelineItem &item : t.items) {
            const std::vector<std::string> names = otherStreams(item.path);
            std::string list;
            for (size_t k = 0; k < names.size(); ++k)
                list += (k == 0 ? "" : k + 1 == names.size() ? " and " : ", ") + names[k];
            if (!list.empty())
                others += (others.empty() ? "" : "; ") + item.path + ": " + list;
        }
        if (!others.empty())
            t.notes.push_back("not kept: " + others +
                              ", since the full re-encode makes one picture and one sound track (each clip's first)");
    }
    // Where the run's children seek to, for the timelines it makes (not
    // for --dry-run, which makes none: each is a scan of a clip's packets).
    if (!r.dryRun) {
        if (plan.splice.smart)
            for (Timeline &span : plan.splice.spans)
                planSeekTimes(span);
        else
            planSeekTimes(t);
    }
    plan.timeline = std::move(t);
    return plan;
}

std::string JoinPlan::describe() const
{
    return splice.smart ? splice.timeline.describe() + splice.describe()
                        : timeline.describe() + (video ? splice.describe() : std::string());
}

} // namespace cli
