// splice_plan.cpp - where a join can copy packets: every check of the
// clips, the cuts, the sound windows and the encoder's arguments for the
// spans between them, decided here so that the run only follows them.
#include "plan/splice_plan.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <map>
#include <numeric>
#include <stdexcept>

#include "base/text.h"
#include "media/clip_packets.h"
#include "media/encoder_settings.h"
#include "media/encoder_settings_text.h"
#include "media/stream_header.h"

namespace cli {

namespace {
// Seconds as the plan's text gives them: "1.684".
std::string seconds3(double s)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", s);
    return text;
}
} // namespace

std::string frameRange(int64_t from, int64_t to)
{
    return to - from == 1 ? std::to_string(from) : std::to_string(from) + "-" + std::to_string(to - 1);
}

int64_t samplesAt(int64_t f, const Rational &rate, int hz)
{
    return (f * hz * rate.den * 2 + rate.num) / (rate.num * 2);
}

namespace {

// The encoder's name of a stream's profile, or "" when it has none here.
std::string profileArgument(const AVCodecParameters *v)
{
    const std::string profile = profileName(v);
    static const std::pair<const char *, const char *> H264[] = {
        {"Baseline", "baseline"}, {"Constrained Baseline", "baseline"}, {"Main", "main"}, {"High", "high"},
        {"High 10", "high10"},    {"High 4:2:2", "high422"},           {"High 4:4:4 Predictive", "high444"}};
    static const std::pair<const char *, const char *> HEVC[] = {{"Main", "main"}, {"Main 10", "main10"}};
    if (v->codec_id == AV_CODEC_ID_H264) {
        for (const auto &n : H264)
            if (profile == n.first)
                return n.second;
    } else {
        for (const auto &n : HEVC)
            if (profile == n.first)
                return n.second;
    }
    return {};
}

// The settings of a span for a stream whose encoder left no record of its
// options (a phone's, a camera's, a hardware encoder's), or one that
// cannot be repeated: each part of the output carries its own parameter
// sets, so the span need only be a stream the same decoder takes in the
// same place: the profile, level, chroma and bit depth the stream shows,
// no more frames held back for reordering than the clips hold, one closed
// group of pictures, at a quality above what the neighbouring frames
// carry (their own rate bounds it).
std::string derivedParams(const ClipPackets &a, const Rational &rate)
{
    const AVCodecParameters *v = a.video;
    const bool h264 = v->codec_id == AV_CODEC_ID_H264;
    const double seconds = static_cast<double>(std::max<size_t>(1, a.display.size())) / rate.value();
    // In kbit/s: four times the clip's own rate over any stretch, never
    // starving a very small clip.
    const int64_t kbps = std::clamp<int64_t>(static_cast<int64_t>(static_cast<double>(a.videoBytes) * 8 / seconds / 1000),
                                             250, 400000);
    const std::string vbv = std::to_string(4 * kbps), buffer = std::to_string(8 * kbps);
    const bool reorder = v->video_delay > 0 && profileName(v).find("Baseline") == std::string::npos;
    std::string p = h264 ? "crf=18" : "crf=20";
    p += std::string(":bframes=") + (reorder ? "3" : "0");
    p += h264 ? ":b-pyramid=none" : ":b-pyramid=0";
    p += ":vbv-maxrate=" + vbv + ":vbv-bufsize=" + buffer + ":open-gop=0";
    if (!h264) {
        if (v->level > 0)
            p += ":level-idc=" + std::to_string(v->level / 30) + "." + std::to_string((v->level % 30) / 3);
        p += ":repeat-headers=1:log-level=error";
    }
    return p;
}

// The encoder's arguments for a span spliced between copies of `a`:
// its options (from the encoder's record, else from what the stream
// shows), profile, level, pixel format and colour tags; `from` says which.
bool spanArguments(const ClipPackets &a, const Rational &rate, std::vector<std::string> &args, std::string &from,
                   std::string &why)
{
    const AVCodecParameters *v = a.video;
    const std::map<std::string, std::string> o = recordOptions(a.settings);
    const bool h264 = v->codec_id == AV_CODEC_ID_H264;
    std::string params, unrepeatable;
    if (h264 != (a.settings.rfind("x264", 0) == 0) || a.settings.empty())
        unrepeatable = "its encoder's settings are not in the stream";
    else if (!(h264 ? x264Params(o, params, unrepeatable) : x265Params(o, params, unrepeatable)))
        params.clear();
    const std::string name = profileArgument(v);
    if (name.empty()) {
        why = "its profile (" + profileName(v) + ") cannot be encoded again here";
        return false;
    }
    if (!unrepeatable.empty()) {
        params = derivedParams(a, rate);
        from = "matched to what " + a.path + "'s stream shows (" + profileName(v) + ", " + pixFmtName(v->format) +
               (v->video_delay > 0 ? ", B-frames" : ", no B-frames") + "), since " + unrepeatable;
    } else {
        from = "those " + a.path + "'s encoder recorded in its stream";
    }
    // HDR10's metadata, which the encoder writes only when told.
    const std::string hdr = hdrParams(h264, a.hdr);
    if (!hdr.empty())
        params += (params.empty() ? "" : ":") + hdr;
    args = {"-preset", "medium", h264 ? "-x264-params" : "-x265-params"};
    if (h264) {
        args.push_back(params);
        args.insert(args.end(), {"-profile:v", name});
        if (v->level > 0) {
            char level[16];
            std::snprintf(level, sizeof level, "%d.%d", v->level / 10, v->level % 10);
            args.insert(args.end(), {"-level:v", level});
        }
    } else {
        if (v->level > 0 && unrepeatable.empty()) {
            char level[32];
            std::snprintf(level, sizeof level, ":level-idc=%d.%d", v->level / 30, (v->level % 30) / 3);
            params += level;
        }
        args.push_back(params);
        args.insert(args.end(), {"-profile:v", name});
    }
    args.insert(args.end(), {"-pix_fmt", pixFmtName(v->format)});
    // The tags the copied parts carry, and no others.
    if (v->color_space != AVCOL_SPC_UNSPECIFIED)
        args.insert(args.end(), {"-colorspace", av_color_space_name(v->color_space)});
    if (v->color_primaries != AVCOL_PRI_UNSPECIFIED)
        args.insert(args.end(), {"-color_primaries", av_color_primaries_name(v->color_primaries)});
    if (v->color_trc != AVCOL_TRC_UNSPECIFIED)
        args.insert(args.end(), {"-color_trc", av_color_transfer_name(v->color_trc)});
    if (v->color_range != AVCOL_RANGE_UNSPECIFIED)
        args.insert(args.end(), {"-color_range", v->color_range == AVCOL_RANGE_JPEG ? "pc" : "tv"});
    return true;
}

// A clip's colours as a note names them: "smpte170m matrix, smpte170m
// primaries, smpte170m transfer, limited range".
std::string colourText(const Colour &c)
{
    return c.matrix + " matrix, " + c.primaries + " primaries, " + c.transfer + " transfer, " +
           (c.fullRange ? "full" : "limited") + " range";
}

// Why clip `b` cannot be spliced with `a` (the first clip), or "". Their
// colours are those they are shown in (`ca`, `cb`, as the probe resolves
// them), not their tags: an untagged clip is shown in the colours players
// assume for its size, so it splices with one tagged as those, and with a
// spliced file of untagged clips, whose container states them.
std::string mismatch(const ClipPackets &a, const ClipPackets &b, const Colour &ca, const Colour &cb)
{
    const AVCodecParameters *x = a.video, *y = b.video;
    auto differs = [&](const std::string &what, const std::string &bv, const std::string &av) {
        return b.path + " has another " + what + " (" + bv + "; " + a.path + ": " + av + ")";
    };
    if (x->codec_id != y->codec_id)
        return differs("codec", avcodec_get_name(y->codec_id), avcodec_get_name(x->codec_id));
    if (x->profile != y->profile)
        return differs("profile", profileName(y), profileName(x));
    if (y->level > x->level)
        return differs("level, a higher one", std::to_string(y->level), std::to_string(x->level));
    if (x->width != y->width || x->height != y->height)
        return differs("size", std::to_string(y->width) + "x" + std::to_string(y->height),
                       std::to_string(x->width) + "x" + std::to_string(x->height));
    if (x->format != y->format)
        return differs("pixel format", pixFmtName(y->format), pixFmtName(x->format));
    const AVRational sx = x->sample_aspect_ratio.num ? x->sample_aspect_ratio : AVRational{1, 1};
    const AVRational sy = y->sample_aspect_ratio.num ? y->sample_aspect_ratio : AVRational{1, 1};
    if (av_cmp_q(sx, sy) != 0)
        return differs("sample aspect", std::to_string(sy.num) + ":" + std::to_string(sy.den),
                       std::to_string(sx.num) + ":" + std::to_string(sx.den));
    if (x->field_order != y->field_order)
        return b.path + " has another field order than " + a.path;
    if (ca.matrix != cb.matrix || ca.primaries != cb.primaries || ca.transfer != cb.transfer ||
        ca.fullRange != cb.fullRange)
        return b.path + " is shown in other colours (" + colourText(cb) + "; " + a.path + ": " + colourText(ca) + ")";
    if (x->video_delay != y->video_delay)
        return differs("B-frame reorder depth", std::to_string(y->video_delay), std::to_string(x->video_delay));
    return {};
}

// Why the sound of the clips cannot be copied, or "".
std::string soundMismatch(const std::vector<std::shared_ptr<const ClipPackets>> &clips, const ClipPackets &a)
{
    for (const auto &c : clips) {
        if (!c)
            continue; // a picture: silence under it, made with the windows
        if (!c->audio)
            return c->path + " has no sound";
        // Its codec first: other codecs' packets have other lengths, which
        // is not the reason.
        const AVCodecParameters *s = c->audio;
        if (s->codec_id != AV_CODEC_ID_AAC || s->profile != FF_PROFILE_AAC_LOW)
            return c->path + "'s sound is " +
                   (s->codec_id == AV_CODEC_ID_AAC ? "AAC " + profileName(s) : std::string(avcodec_get_name(s->codec_id))) +
                   ", not AAC-LC";
        if (!c->soundProblem.empty())
            return c->path + ": " + c->soundProblem;
        if (s->ch_layout.nb_channels < 1 || s->ch_layout.nb_channels > 2)
            return c->path + "'s sound is neither mono nor stereo";
        if (s->sample_rate != a.audio->sample_rate || s->ch_layout.nb_channels != a.audio->ch_layout.nb_channels)
            return c->path + "'s sound has another rate or channels than " + a.path + "'s";
    }
    return {};
}

} // namespace

// Places the sound windows; false (with why) when a clip is too short to
// keep any of its own sound between them. A window runs from the last
// packet of the clip before it (`out`) that starts two AAC frames before
// its fade-out to the first of the clip after it (`in`) that starts two
// after its fade-in, over any pictures between; a show that starts or ends
// with pictures has one from its start or to its end.
bool soundWindows(const Timeline &t, const std::vector<std::shared_ptr<const ClipPackets>> &clips,
                  std::vector<SoundWindow> &windows, std::string &why)
{
    std::vector<const std::vector<int64_t> *> starts;
    std::vector<int64_t> ends;
    int hz = 0;
    for (const auto &c : clips) {
        starts.push_back(c ? &c->audioStarts : nullptr);
        ends.push_back(c ? c->audioEnd : 0);
        if (c && hz == 0)
            hz = c->audio->sample_rate;
    }
    return soundWindows(t, starts, ends, hz, windows, why);
}

namespace {

// Checks each clip against the output and the first clip, and makes it as
// long as its packets on `t`; the reason when one cannot be spliced, else "".
std::string fitClips(Timeline &t, const std::vector<std::shared_ptr<const ClipPackets>> &clips)
{
    const ClipPackets *first = nullptr;
    const Colour *firstColour = nullptr;
    for (size_t i = 0; i < clips.size(); ++i) {
        TimelineItem &item = t.items[i];
        item.start = i == 0 ? 0 : t.items[i - 1].start + t.items[i - 1].frames - t.gaps[i - 1].frames;
        if (!clips[i])
            continue; // a picture: made whatever its place
        const ClipPackets &c = *clips[i];
        const AVCodecID codec = c.video->codec_id;
        if (codec != AV_CODEC_ID_H264 && codec != AV_CODEC_ID_HEVC)
            return c.path + " is " + avcodec_get_name(codec) + "; packets are copied for H.264 and HEVC only";
        if (c.format != "mov,mp4,m4a,3gp,3g2,mj2" && c.format != "matroska,webm")
            return c.path + " is not an MP4, MOV or MKV file";
        const ClipInfo &info = t.items[i].info;
        // Another rate first: the packets' spacing is judged at the
        // output's, so that would be said as an uneven one.
        // A clip whose frames keep their own times has no rate of its
        // own to match: only the spans are on the output's grid.
        if (!(info.rate == t.rate) && !c.own)
            return c.path + " has another frame rate (" + info.rate.text() + " fps; the output: " + t.rate.text() + ")";
        if (!c.problem.empty())
            return c.path + ": " + c.problem;
        if (!info.orientFilter.empty())
            return c.path + " is " + info.orientation + " by its display matrix";
        if (info.interlaced && t.deinterlace)
            return c.path + " is interlaced";
        if (info.cutShort())
            return c.path + " holds fewer frames than it announces";
        if (info.videoStart * t.rate.value() >= 1.5)
            return c.path + "'s picture starts " + fixedText(info.videoStart) + " s after its sound";
        // Its frames are its packets, from the first: a picture that
        // starts a little late (Matroska after AAC's delay) keeps its
        // distance from the sound instead of gaining a frame.
        // A first frame held longer counts as the frames it is shown for.
        // Frames that keep their own times last as long as they do: up to
        // the first frame of the output's grid after their end.
        const int64_t packets = static_cast<int64_t>(c.display.size());
        const int64_t frames = c.own ? c.gridAt(packets, t.rate) : c.grid(packets);
        if (std::llabs(frames - t.items[i].frames) > 1)
            return c.path + " has " + std::to_string(packets) + " packets for " + std::to_string(t.items[i].frames) +
                   " frames";
        item.frames = frames;
        item.info.countFromFirstFrame = true;
        if (item.frames < (i > 0 ? t.gaps[i - 1].frames : 0) + (i + 1 < t.items.size() ? t.gaps[i].frames : 0))
            return c.path + " is shorter than its transitions";
        if (c.video->width != t.width || c.video->height != t.height)
            return c.path + " is " + sizeText(c.video->width, c.video->height) + ", the output " +
                   sizeText(t.width, t.height);
        if (first) {
            const std::string why = mismatch(*first, c, *firstColour, info.colour);
            if (!why.empty())
                return why;
        } else {
            first = &c;
            firstColour = &info.colour;
        }
    }
    return {};
}

} // namespace

// The timeline of one re-encoded span: the items it touches, the first
// one from its frame where the span starts, the last one up to where it
// ends, with the overlaps between them.
Timeline spanTimeline(const Timeline &t, const SpliceSegment &s, const std::vector<std::string> &encoderArgs,
                      const ClipPackets &a)
{
    Timeline span = t;
    span.items.clear();
    span.gaps.clear();
    span.audio = false;
    span.ext = ".mkv";
    span.encode = EncodeOptions();
    span.encode.codec = a.video->codec_id == AV_CODEC_ID_H264 ? "h264" : "h265";
    span.encode.encoder = a.video->codec_id == AV_CODEC_ID_H264 ? "libx264" : "libx265";
    span.encode.videoArgs = encoderArgs;
    span.pixFmt = pixFmtName(a.video->format);
    span.encode.pixFmt = span.pixFmt;
    span.warnings.clear();
    span.notes.clear();
    for (size_t i = 0; i < t.items.size(); ++i) {
        const TimelineItem &item = t.items[i];
        const int64_t from = std::max(s.from, item.start), to = std::min(s.to, item.start + item.frames);
        if (from >= to)
            continue;
        TimelineItem part = item;
        part.skip = from - item.start;
        part.frames = to - from;
        part.sound = false;
        if (!span.items.empty()) {
            span.gaps.push_back(t.gaps[i - 1]);
            part.start = span.items.back().start + span.items.back().frames - t.gaps[i - 1].frames;
        } else {
            part.start = 0;
        }
        span.items.push_back(part);
    }
    return span;
}


namespace {

// Why the last clip is re-encoded to its end.
std::string noCutWhy(const ClipPackets &c)
{
    if (c.video->codec_id == AV_CODEC_ID_HEVC)
        return c.path + " has no IDR frame after the overlap, nor a CRA whose slices can be made a BLA after a span "
                        "encoded with the first clip's own settings and picture store";
    // An open GOP's I frame (a recovery point) is no place to start a copy
    // after another encoder's frames: its slices are not an IDR's, so its
    // frame numbers and picture order go on from frames the decoder never
    // had, and making it an IDR would rewrite its slice headers (fields of
    // other lengths, the slice data shifted by bits), so that no packet of
    // it would be copied as it is.
    return c.path + " has no IDR frame after the overlap (an H.264 I frame that is no IDR keeps the frame numbers "
                    "and picture order of frames before it, so a copy cannot start there)";
}

} // namespace

std::string placeCuts(const Timeline &t, const std::vector<std::shared_ptr<const ClipPackets>> &clips,
                      std::vector<SpliceSegment> &segments, bool craCuts)
{
    const size_t n = clips.size();
    std::vector<int64_t> in(n, 0), out(n, 0), leading(n, 0);
    std::vector<uint8_t> cra(n, 0);
    // The first clip, whose settings the spans are encoded with.
    const ClipPackets *firstClip = nullptr;
    for (const auto &c : clips)
        if (c && !firstClip)
            firstClip = c.get();
    for (size_t i = 0; i < n; ++i) {
        if (!clips[i]) {
            in[i] = 1; // a picture: nothing of it is copied
            continue;
        }
        const ClipPackets &c = *clips[i];
        const int64_t count = static_cast<int64_t>(c.display.size());
        const int delay = c.video->video_delay;
        // The decode order must fit the reorder depth the stream declares.
        for (int64_t k = 0; k < count; ++k)
            if (c.display[k] < k - delay)
                return c.path + " reorders more frames than its stream declares";
        std::vector<uint8_t> clean(count + 1, 0);
        int32_t most = -1;
        clean[0] = 1;
        for (int64_t k = 0; k < count; ++k) {
            most = std::max(most, c.display[k]);
            clean[k + 1] = most == k;
        }
        // A clean IDR at or after `from` where a copy may start, or count.
        auto cleanIdr = [&](int64_t from) {
            int64_t cut = std::max(from, c.copyFrom);
            while (cut < count && !(c.restart[cut] && c.display[cut] == cut && clean[cut]))
                ++cut;
            return cut;
        };
        // Whether frame k of a clip whose frames keep their own times is
        // shown before, at or after frame f of the output's grid (in its
        // own time): -1, 0 or 1.
        auto ownAt = [&](int64_t k, int64_t f) {
            return av_compare_ts(c.times[static_cast<size_t>(k)], c.tb, f,
                                 AVRational{static_cast<int>(t.rate.den), static_cast<int>(t.rate.num)});
        };
        out[i] = count;
        if (i + 1 < n) {
            // In packets: the frames before the overlap less those the
            // first frame is held for; with their own times, those shown
            // before it, the last of them up to it at the latest.
            int64_t cut = std::max<int64_t>(0, t.items[i].frames - t.gaps[i].frames - c.held);
            if (c.own) {
                const int64_t peel = t.items[i].frames - t.gaps[i].frames;
                cut = 0;
                while (cut + 1 < count && ownAt(cut + 1, peel) <= 0)
                    ++cut;
            }
            while (cut > 0 && !clean[cut])
                --cut;
            out[i] = cut;
        }
        // Into the first clip at its first packet, unless an edit list
        // hides packets the first frames refer to: then from its first IDR
        // past them, the frames before it re-encoded. Into every other clip
        // at its first IDR after the overlap; a clip with none is encoded
        // to its end (the span runs through it to the next clip).
        int64_t after = i > 0 ? std::max<int64_t>(1, t.gaps[i - 1].frames - c.held) : 0;
        if (c.own && i > 0)
            for (after = 1; after < count && ownAt(after, t.gaps[i - 1].frames) < 0;)
                ++after;
        in[i] = i > 0 ? cleanIdr(after) : c.copyFrom > 0 ? cleanIdr(0) : 0;
        // No IDR to copy from before its own cut: an HEVC clip may be
        // copied from a CRA made a BLA instead, its leading pictures left
        // out. It must be one whose packets before it and its leading
        // ones are exactly the frames shown before it, shown after the
        // overlap.
        const bool craAllowed = craCuts && !c.cra.empty() && !c.setsChange && !c.pictureStore.empty() &&
                                c.pictureStore == firstClip->pictureStore;
        if (i > 0 && in[i] >= out[i] && craAllowed) {
            for (int64_t k = c.copyFrom; k < out[i]; ++k) {
                const int64_t shown = c.display[k];
                if (!c.cra[k] || shown < k || shown < after || shown >= out[i] || !clean[shown + 1])
                    continue;
                in[i] = k;
                leading[i] = shown - k;
                cra[i] = 1;
                break;
            }
        }
    }
    // Copied stretches, with the re-encoded spans between them.
    int64_t encodeFrom = 0;
    for (size_t i = 0; i < n; ++i) {
        if (in[i] >= out[i])
            continue; // nothing of it is copied: the span runs through it
        const int64_t start = t.items[i].start;
        const ClipPackets &c = *clips[i];
        // Frames with their own times are copied from the output's frame
        // at or after their first (the span before them ends at their
        // time) up to the one at or after the time they end.
        auto gridOf = [&](int64_t k) { return c.own ? c.gridAt(k, t.rate) : c.grid(k); };
        const int64_t first = in[i] + leading[i];
        if (start + gridOf(first) > encodeFrom) {
            segments.push_back({-1, encodeFrom, start + gridOf(first)});
            char at[32];
            std::snprintf(at, sizeof at, "%.3f", static_cast<double>(gridOf(first)) / t.rate.value());
            if (cra[i])
                segments.back().why = "cut at " + c.path + "'s CRA at " + at + " s (packet " +
                                      std::to_string(in[i]) + "), its " + std::to_string(leading[i]) +
                                      " leading pictures re-encoded";
        }
        SpliceSegment copy{static_cast<int>(i), in[i], out[i]};
        copy.cra = cra[i] != 0;
        copy.leading = leading[i];
        segments.push_back(copy);
        encodeFrom = start + gridOf(out[i]);
    }
    if (segments.empty())
        return "no clip has packets that can be copied (a clean cut before its overlap, an IDR frame after it)";
    if (segments.front().item < 0 && clips[0])
        segments.front().why = clips[0]->path + "'s edit list hides packets its first frames refer to";
    if (encodeFrom < t.frames())
        segments.push_back({-1, encodeFrom, t.frames(), clips[n - 1] ? noCutWhy(*clips[n - 1]) : ""});
    // A clip the span runs through whole.
    for (size_t i = 1; i + 1 < n; ++i)
        if (clips[i] && in[i] >= out[i])
            for (SpliceSegment &s : segments)
                if (s.item < 0 && s.from < t.items[i].start + t.items[i].frames && s.to > t.items[i].start &&
                    s.why.empty())
                    s.why = clips[i]->path + " has no IDR frame between its overlaps to copy from" +
                            (clips[i]->video->codec_id == AV_CODEC_ID_HEVC ? " (nor a CRA whose leading pictures end before the next)" : "");
    return {};
}

SplicePlan planSplice(const Timeline &full, const std::string &asked)
{
    // libavformat's own messages: errors only, which the one line repeats.
    av_log_set_level(AV_LOG_QUIET);
    SplicePlan plan;
    plan.timeline = full;
    Timeline &t = plan.timeline;
    auto no = [&plan](const std::string &why) {
        plan.smart = false;
        plan.why = why;
        plan.segments.clear();
        plan.windows.clear();
        return plan;
    };
    if (!asked.empty())
        return no(asked + " asks for a re-encode of every frame");
    if (t.ext != ".mp4" && t.ext != ".mov" && t.ext != ".mkv")
        return no("packets are copied into .mp4, .mov and .mkv files only");
    // Each clip's packets, read side by side.
    std::vector<std::future<std::shared_ptr<ClipPackets>>> reads;
    for (const TimelineItem &item : t.items)
        reads.push_back(std::async(std::launch::async, [&item, &t] {
            return item.still || item.loops ? nullptr : readClip(item.info, t.rate, true);
        }));
    for (auto &r : reads)
        plan.clips.push_back(r.get());
    if (std::none_of(plan.clips.begin(), plan.clips.end(), [](const auto &c) { return c != nullptr; }))
        return no("there is no clip to copy");
    const ClipPackets &a = plan.reference();
    std::string why = fitClips(t, plan.clips);
    if (!why.empty())
        return no(why);
    if (!spanArguments(a, t.rate, plan.encoderArgs, plan.settingsFrom, why))
        return no(a.path + ": " + why);
    why = placeCuts(t, plan.clips, plan.segments, plan.settingsFrom.rfind("those", 0) == 0);
    if (!why.empty())
        return no(why);
    // Frames that keep their own times and the spans' frames on the
    // output's grid, both exact: in the least time base that holds the
    // clips' own and a frame of the output's.
    plan.tbDen = t.rate.num;
    for (const auto &c : plan.clips)
        if (c && c->own) {
            plan.own = true;
            const int64_t den = c->tb.den / std::gcd<int64_t>(c->tb.num, c->tb.den);
            plan.tbDen = plan.tbDen / std::gcd(plan.tbDen, den) * den;
            if (plan.tbDen > 1000000000)
                return no(c->path + "'s frame times (in 1/" + std::to_string(c->tb.den) +
                          " s) and the output's frames share no time base a file can hold");
        }
    if (t.audio) {
        why = soundMismatch(plan.clips, a);
        if (!why.empty())
            return no(why + "; the sound is copied only when every clip's sound is alike");
        if (!soundWindows(t, plan.clips, plan.windows, why))
            return no(why);
        plan.sound = true;
        plan.audioBitrate = bitsPerSecond(audioBitrate(t.encode, false));
        std::vector<const std::vector<int64_t> *> starts;
        std::vector<int64_t> ends;
        for (const auto &c : plan.clips) {
            starts.push_back(c ? &c->audioStarts : nullptr);
            ends.push_back(c ? c->audioEnd : 0);
        }
        soundEnds(t, starts, ends, plan.windows, a.audio->sample_rate, plan.padFrom, plan.padCount, plan.leadFrom,
                  plan.leadCount);
    }
    // One note for every stream the output does not keep, with the reason.
    const std::vector<std::string> unkept = keepTracks(plan);
    if (!unkept.empty()) {
        std::string note = "not kept: ";
        for (size_t k = 0; k < unkept.size(); ++k)
            note += (k == 0 ? "" : "; ") + unkept[k];
        t.notes.push_back(note);
    }
    plan.smart = true;
    plan.codec = a.video->codec_id == AV_CODEC_ID_H264 ? "h264" : "h265";
    for (const SpliceSegment &s : plan.segments)
        if (s.item >= 0) {
            const ClipPackets &c = *plan.clips[s.item];
            plan.copied += c.own ? s.to - s.first() : c.grid(s.to) - c.grid(s.first());
            plan.outputFrames += s.to - s.first();
        } else {
            plan.spans.push_back(spanTimeline(t, s, plan.encoderArgs, a));
            plan.outputFrames += s.to - s.from;
        }
    return plan;
}

const ClipPackets &SplicePlan::reference() const
{
    for (const auto &c : clips)
        if (c)
            return *c;
    throw std::logic_error("a splice without a clip");
}

std::string SplicePlan::describe() const
{
    const Timeline &t = timeline;
    if (!smart)
        return "splice: none, every frame is re-encoded: " + printable(why) + "\n";
    // With frames that keep their own times the output's frames are
    // counted one a packet, not on its grid.
    const int64_t total = own ? outputFrames : t.frames();
    std::string text = "splice: " + std::to_string(copied) + " of " + std::to_string(total) + " frames copied, " +
                       std::to_string(total - copied) + " re-encoded\n";
    text += "  output frames  what\n";
    // Output frames [from, to) of item i shown alone: a clip's own frames,
    // or a picture held (its frames always made).
    auto shown = [&t, this](size_t i, int64_t from, int64_t to) {
        const TimelineItem &item = t.items[i];
        if (!clips[i]) {
            // Its frames alone: those under the next peel are that peel's.
            const int64_t alone = i + 1 < t.items.size() ? std::min(to, t.items[i + 1].start) : to;
            return std::string(item.loops ? "the animation " : "the picture ") + printable(item.path) + " (" +
                   std::to_string(alone - from) + " frames)";
        }
        return printable(item.path) + " frames " + frameRange(from - item.start, to - item.start);
    };
    size_t gap = 0;
    int64_t written = 0; // output frames before the segment, one a packet
    for (const SpliceSegment &s : segments) {
        const int64_t first = written;
        written += s.item >= 0 ? s.to - s.first() : s.to - s.from;
        if (s.item >= 0 && clips[s.item]->own) {
            const ClipPackets &c = *clips[s.item];
            const double tick = av_q2d(c.tb), at = t.seconds(t.items[s.item].start);
            std::string range = frameRange(first, written);
            text += "  " + range + std::string(range.size() < 15 ? 15 - range.size() : 1, ' ') + "copied: " +
                    printable(t.items[s.item].path) + " packets " + frameRange(s.first(), s.to) +
                    (s.cra ? " (from packet " + std::to_string(s.from) + ", its CRA, made a BLA; its " +
                                 std::to_string(s.leading) + " leading pictures left out)"
                           : "") +
                    " at their own times (" +
                    seconds3(at + static_cast<double>(c.times[static_cast<size_t>(s.first())]) * tick) + "-" +
                    seconds3(at + static_cast<double>(s.to < static_cast<int64_t>(c.times.size())
                                                          ? c.times[static_cast<size_t>(s.to)]
                                                          : c.end) *
                                      tick) +
                    " s)\n";
            continue;
        }
        if (s.item >= 0) {
            const int64_t at = t.items[s.item].start;
            const ClipPackets &c = *clips[s.item];
            std::string range =
                own ? frameRange(first, written) : frameRange(at + c.grid(s.first()), at + c.grid(s.to));
            // From a CRA, the packets are named by the frames they show:
            // its leading pictures, between it and them, are left out.
            text += "  " + range + std::string(range.size() < 15 ? 15 - range.size() : 1, ' ') + "copied: " +
                    printable(t.items[s.item].path) + " packets " + frameRange(s.first(), s.to) +
                    (s.cra ? " (from packet " + std::to_string(s.from) + ", its CRA, made a BLA; its " +
                                 std::to_string(s.leading) + " leading pictures left out)"
                           : "") +
                    (s.from == 0 && c.held > 0
                         ? " (its first frame, " + std::to_string(c.heldMs) + " ms, shown for " +
                               std::to_string(c.held + 1) + " frames of the output's; the others each one)"
                         : "") +
                    "\n";
            continue;
        }
        // The overlaps inside the span, and what of each clip it holds.
        std::string parts;
        for (size_t i = 0; i < t.items.size(); ++i) {
            const TimelineItem &item = t.items[i];
            const int64_t from = std::max(s.from, item.start), to = std::min(s.to, item.start + item.frames);
            if (from >= to)
                continue;
            if (i > 0 && from < item.start + t.gaps[i - 1].frames) {
                const int64_t peelTo = std::min(to, item.start + t.gaps[i - 1].frames);
                parts += ", then the peel of overlap " + std::to_string(i) + " (" + std::to_string(peelTo - from) +
                         " frames)";
                if (peelTo < to)
                    parts += ", then " + shown(i, peelTo, to);
                continue;
            }
            const int64_t alone = std::min(to, i + 1 < t.items.size() ? t.items[i + 1].start : to);
            if (from < alone)
                parts += ", then " + shown(i, from, alone);
        }
        parts.erase(0, 7);
        ++gap;
        std::string range = own ? frameRange(first, written) : frameRange(s.from, s.to);
        text += "  " + range + std::string(range.size() < 15 ? 15 - range.size() : 1, ' ') + "re-encoded (" +
                std::to_string(s.to - s.from) + " frames): " + parts + (s.why.empty() ? "" : "; " + printable(s.why)) +
                "\n";
    }
    text += "  the re-encoded frames' settings: " + printable(settingsFrom) + "\n";
    for (size_t i = 0; i < clips.size(); ++i)
        if (const auto &c = clips[i]; c && c->own &&
                                      std::none_of(clips.begin(), clips.begin() + static_cast<std::ptrdiff_t>(i),
                                                   [&c](const auto &o) { return o && o->path == c->path; }))
            text += "  timing: " + printable(c->path) + "'s copied frames keep their own times, since " +
                    printable(c->ownWhy) + "; they are not evenly spaced on the output's grid\n";
    if (own)
        text += "  timing: the re-encoded frames are on the output's grid (" + t.rate.text() +
                " fps, its nominal rate); the video is timed in 1/" + std::to_string(tbDen) + " s" +
                (t.ext == ".mkv" ? " (Matroska keeps milliseconds)" : "") + "\n";
    for (const std::string &note : t.notes)
        if (note.rfind("not kept: ", 0) == 0)
            text += "note: " + printable(note) + "\n";
    if (sound)
        text += std::string("sound: ") +
                (leadCount > 0 ? "silence until " + printable(t.items[0].path) + "'s sound starts (" +
                                     fixedText(static_cast<double>(leadFrom + leadCount * 1024) / reference().audio->sample_rate) +
                                     " s), then "
                               : "") +
                "copied, re-encoded around each splice with the cross-fade" +
                (std::any_of(clips.begin(), clips.end(), [](const auto &c) { return !c; })
                     ? ", silence under the pictures"
                     : "") +
                (padCount > 0 ? ", then silence to the end (" + printable(t.items.back().path) + "'s sound ends " +
                                    fixedText(static_cast<double>(samplesAt(t.frames(), t.rate, reference().audio->sample_rate) - padFrom) /
                                              reference().audio->sample_rate) + " s before its picture)"
                              : std::string()) +
                "\n";
    for (const KeptTrack &k : kept) {
        const OtherTrack &x = k.first();
        text += "also kept: " + printable(x.what) + ", language " + printable(x.language) +
                (x.type == AVMEDIA_TYPE_AUDIO ? ": spliced as the sound is"
                                              : ": each clip's cues moved onto the output, up to halfway through its peel") +
                "\n";
    }
    return text;
}

} // namespace cli
