// splice_tracks.cpp - which of the clips' other tracks a splice keeps: a
// second (third, ...) sound track spliced as the sound is, subtitles
// retimed; and for every track it does not keep, the reason. Also where
// any sound track's windows and silences go, the sound's included.
#include <cmath>
#include <map>
#include <set>
#include <stdexcept>

#include "base/text.h"
#include "media/clip_packets.h"
#include "plan/splice_plan.h"

namespace cli {

// Each clip's packets walked from the last before a fade-out to the first
// after the fade-in, in whole AAC frames (see splice_plan.h).
bool soundWindows(const Timeline &t, const std::vector<const std::vector<int64_t> *> &starts,
                  const std::vector<int64_t> &ends, int hz, std::vector<SoundWindow> &windows, std::string &why)
{
    std::vector<int> order; // the clips, in the timeline's order
    for (size_t i = 0; i < starts.size(); ++i)
        if (starts[i])
            order.push_back(static_cast<int>(i));
    if (order.empty())
        return true;
    const int64_t frame = 1024;
    const int64_t total = samplesAt(t.frames(), t.rate, hz);
    const int last = static_cast<int>(starts.size()) - 1;
    // The windows' ends: (out, in) pairs, -1 for the show's start or end.
    std::vector<std::pair<int, int>> pairs;
    if (order.front() > 0)
        pairs.push_back({-1, order.front()});
    for (size_t k = 0; k + 1 < order.size(); ++k)
        pairs.push_back({order[k], order[k + 1]});
    if (order.back() < last)
        pairs.push_back({order.back(), -1});
    int64_t offset = 0, copiedFrom = INT64_MIN; // where clip x's sound sits off its picture's place
    for (const auto &[x, y] : pairs) {
        int64_t from = INT64_MIN, resume = INT64_MIN;
        if (x >= 0) {
            const std::vector<int64_t> &sx = *starts[static_cast<size_t>(x)];
            const int64_t xs = samplesAt(t.items[x].start, t.rate, hz) + offset;
            const int64_t fadeStart = samplesAt(t.items[x + 1].start, t.rate, hz);
            // The last packet of x that starts two frames before the fade.
            for (int64_t s : sx)
                if (xs + s <= fadeStart - 2 * frame)
                    from = xs + s;
            const int64_t xFirst = sx.empty() ? 0 : xs + sx.front();
            if (from == INT64_MIN || from <= copiedFrom || from - 2 * frame < xFirst) {
                why = t.items[x].path + " is too short to keep its own sound between the splices";
                return false;
            }
        } else {
            from = 0;
        }
        if (y >= 0) {
            // The first of y's that starts two frames after its fade-in,
            // at its picture's place.
            const int64_t ys = samplesAt(t.items[y].start, t.rate, hz);
            const int64_t fadeEnd = samplesAt(t.items[y].start + t.gaps[y - 1].frames, t.rate, hz);
            for (int64_t s : *starts[static_cast<size_t>(y)])
                if (ys + s >= fadeEnd + 2 * frame) {
                    resume = ys + s;
                    break;
                }
            if (resume == INT64_MIN || ys + ends[static_cast<size_t>(y)] < resume + 4 * frame) {
                why = t.items[y].path + " is too short to keep its own sound between the splices";
                return false;
            }
        } else {
            resume = total;
        }
        SoundWindow w;
        w.gap = static_cast<size_t>(x >= 0 ? x : 0);
        w.out = x;
        w.in = y;
        w.from = from;
        // As many whole frames as come closest to y's place: y's sound
        // then follows them, at most half a frame off it; to the show's
        // end, as many as reach it.
        w.count = y >= 0 ? std::max<int64_t>(1, (resume - from + frame / 2) / frame)
                         : std::max<int64_t>(1, (resume - from + frame - 1) / frame);
        w.resume = from + w.count * frame;
        w.before = x >= 0 ? offset : 0;
        w.after = offset = y >= 0 ? w.resume - resume : 0;
        windows.push_back(w);
        copiedFrom = w.resume;
    }
    return true;
}

void soundEnds(const Timeline &t, const std::vector<const std::vector<int64_t> *> &starts,
               const std::vector<int64_t> &ends, const std::vector<SoundWindow> &windows, int hz, int64_t &padFrom,
               int64_t &padCount, int64_t &leadFrom, int64_t &leadCount)
{
    // A show that ends or starts with pictures has a window there.
    if (starts.back()) {
        const int64_t end = samplesAt(t.items.back().start, t.rate, hz) + (windows.empty() ? 0 : windows.back().after) +
                            ends.back();
        const int64_t total = samplesAt(t.frames(), t.rate, hz);
        if (total - end > 512) {
            padFrom = end;
            padCount = (total - end + 1023) / 1024;
        }
    }
    const int64_t first = !starts.front() || starts.front()->empty() ? 0 : starts.front()->front();
    if (first > 512) {
        leadCount = (first + 1023) / 1024;
        leadFrom = first - leadCount * 1024;
    }
}

void subtitleReach(const Timeline &t, size_t i, double &from, double &to)
{
    const double rate = t.rate.value();
    auto cut = [&](size_t g) {
        return (static_cast<double>(t.items[g + 1].start) + static_cast<double>(t.gaps[g].frames) / 2) / rate;
    };
    from = i == 0 ? 0 : cut(i - 1);
    to = i + 1 < t.items.size() ? cut(i) : static_cast<double>(t.frames()) / rate;
}

namespace {

// The text subtitles whose cues are whole in each packet, so that a
// packet moved or cut short shows the same text.
bool textSubtitles(AVCodecID id)
{
    return id == AV_CODEC_ID_MOV_TEXT || id == AV_CODEC_ID_SUBRIP || id == AV_CODEC_ID_ASS || id == AV_CODEC_ID_SSA ||
           id == AV_CODEC_ID_TEXT;
}

// A track as it is compared across the clips: "aac, 48000 Hz stereo,
// language eng".
std::string trackKind(const OtherTrack &x)
{
    const AVCodecParameters *p = x.par;
    std::string kind = avcodec_get_name(p->codec_id);
    if (x.type == AVMEDIA_TYPE_AUDIO)
        kind += ", " + std::to_string(p->sample_rate) + " Hz " + (p->ch_layout.nb_channels == 1 ? "mono" : "stereo");
    return kind + ", language " + x.language;
}

// Why track x of clip c cannot be kept on its own terms, or "".
std::string ownReason(const SplicePlan &plan, const ClipPackets &c, const OtherTrack &x)
{
    const AVCodecParameters *p = x.par;
    if (x.type == AVMEDIA_TYPE_AUDIO) {
        if (!plan.sound)
            return "the output's sound is not copied";
        if (p->codec_id != AV_CODEC_ID_AAC || p->profile != FF_PROFILE_AAC_LOW)
            return std::string("it is ") +
                   (p->codec_id == AV_CODEC_ID_AAC ? "AAC " + profileName(p) : std::string(avcodec_get_name(p->codec_id))) +
                   ", not AAC-LC";
        if (p->ch_layout.nb_channels < 1 || p->ch_layout.nb_channels > 2)
            return "it is neither mono nor stereo";
        if (!x.problem.empty())
            return x.problem;
        // It is laid where the sound is: it must start with it.
        if (std::fabs(x.start - c.audioZero) > 0.001)
            return "it starts " + fixedText(x.start - c.audioZero) + " s off the clip's first sound track";
        return {};
    }
    if (!textSubtitles(p->codec_id))
        return "the splice copies text subtitles only (mov_text, SubRip, ASS)";
    const char *muxer = plan.timeline.ext == ".mkv" ? "matroska" : plan.timeline.ext == ".mov" ? "mov" : "mp4";
    if (avformat_query_codec(av_guess_format(muxer, nullptr, nullptr), p->codec_id, FF_COMPLIANCE_NORMAL) != 1)
        return std::string(plan.timeline.ext) + " files cannot hold " + avcodec_get_name(p->codec_id) + " subtitles";
    return x.problem;
}

// Whether two clips' tracks are alike: one stream a player picks the same
// way, decoded with the same settings.
bool alike(const OtherTrack &x, const OtherTrack &y)
{
    return x.type == y.type && x.par->codec_id == y.par->codec_id && x.language == y.language &&
           (x.disposition & (AV_DISPOSITION_DEFAULT | AV_DISPOSITION_FORCED)) ==
               (y.disposition & (AV_DISPOSITION_DEFAULT | AV_DISPOSITION_FORCED)) &&
           (x.type != AVMEDIA_TYPE_AUDIO || (x.par->profile == y.par->profile && x.par->sample_rate == y.par->sample_rate &&
                                            x.par->ch_layout.nb_channels == y.par->ch_layout.nb_channels));
}

// Clip c's k-th track of a type, or null.
const OtherTrack *nth(const ClipPackets &c, AVMediaType type, size_t k)
{
    for (const auto &x : c.others)
        if (x->type == type && k-- == 0)
            return x.get();
    return nullptr;
}

} // namespace

const OtherTrack &KeptTrack::first() const
{
    for (const OtherTrack *x : tracks)
        if (x)
            return *x;
    throw std::logic_error("a kept track without a clip");
}

std::vector<std::string> keepTracks(SplicePlan &plan)
{
    const Timeline &t = plan.timeline;
    const ClipPackets &a = plan.reference();
    std::set<const OtherTrack *> used;
    std::map<const OtherTrack *, std::string> reasons;
    std::map<AVMediaType, size_t> seen;
    for (const auto &x : a.others) {
        const size_t k = seen[x->type]++;
        KeptTrack kept;
        std::string why = ownReason(plan, a, *x);
        for (size_t i = 0; i < plan.clips.size() && why.empty(); ++i) {
            if (!plan.clips[i]) {
                kept.tracks.push_back(nullptr); // a show's picture: silence under it, no subtitles
                continue;
            }
            const ClipPackets &c = *plan.clips[i];
            const OtherTrack *y = nth(c, x->type, k);
            if (!y || !alike(*x, *y)) {
                why = c.path + " has no " + (x->type == AVMEDIA_TYPE_AUDIO ? "sound track" : "subtitles") + " alike (" +
                      trackKind(*x) + ")";
                break;
            }
            kept.tracks.push_back(y);
            if (&c != &a)
                why = ownReason(plan, c, *y);
            if (&c != &a && !why.empty())
                why = "in " + c.path + " " + why;
        }
        if (why.empty() && x->type == AVMEDIA_TYPE_AUDIO) {
            std::vector<const std::vector<int64_t> *> starts;
            std::vector<int64_t> ends;
            for (const OtherTrack *y : kept.tracks) {
                starts.push_back(y ? &y->starts : nullptr);
                ends.push_back(y ? y->end : 0);
            }
            if (soundWindows(t, starts, ends, x->par->sample_rate, kept.windows, why))
                soundEnds(t, starts, ends, kept.windows, x->par->sample_rate, kept.padFrom, kept.padCount, kept.leadFrom,
                          kept.leadCount);
        }
        if (why.empty()) {
            used.insert(kept.tracks.begin(), kept.tracks.end());
            plan.kept.push_back(std::move(kept));
            continue;
        }
        // Each clip's track of this place goes with A's.
        for (const auto &c : plan.clips)
            if (const OtherTrack *y = c ? nth(*c, x->type, k) : nullptr)
                reasons[y] = why;
    }
    std::vector<std::string> unkept;
    for (const auto &c : plan.clips) {
        if (!c)
            continue;
        for (const std::string &u : c->unkept)
            unkept.push_back(c->path + ": " + u);
        for (const auto &y : c->others)
            if (!used.count(y.get()))
                unkept.push_back(c->path + ": " + y->what + ", since " +
                                 (reasons.count(y.get()) ? reasons[y.get()] : a.path + " has no track alike"));
    }
    return unkept;
}

} // namespace cli
