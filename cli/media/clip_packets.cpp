// clip_packets.cpp - a clip's packets read through libavformat.
#include "media/clip_packets.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <numeric>

#include "base/errors.h"
#include "base/text.h"
#include "media/container_tables.h"
#include "media/encoder_settings_text.h"
#include "media/ffmpeg_child.h"
#include "media/hevc_units.h"
#include "media/parameter_sets.h"
#include "media/restart_points.h"
#include "media/stream_header.h"

namespace cli {

std::string avError(int code)
{
    char buf[AV_ERROR_MAX_STRING_SIZE] = {0};
    av_strerror(code, buf, sizeof buf);
    return buf;
}

// A file opened for reading through libavformat, as ffmpeg's children open
// files: by an absolute name, with only the file protocol allowed.
class Demuxer {
public:
    Demuxer(const std::string &path, const std::string &what)
    {
        AVDictionary *options = nullptr;
        av_dict_set(&options, "protocol_whitelist", "file", 0);
        const int err = avformat_open_input(&ctx_, ffmpegName(path).c_str(), nullptr, &options);
        av_dict_free(&options);
        if (err < 0)
            throw fileError(what, "cannot be read: " + avError(err));
        if (avformat_find_stream_info(ctx_, nullptr) < 0) {
            avformat_close_input(&ctx_);
            throw fileError(what, "cannot be read: no stream information");
        }
    }
    ~Demuxer() { avformat_close_input(&ctx_); }
    Demuxer(const Demuxer &) = delete;
    Demuxer &operator=(const Demuxer &) = delete;
    AVFormatContext *operator->() const { return ctx_; }
    AVFormatContext *get() const { return ctx_; }
    // Reads only stream `keep` from now on.
    void only(int keep)
    {
        for (unsigned i = 0; i < ctx_->nb_streams; ++i)
            ctx_->streams[i]->discard = static_cast<int>(i) == keep ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
    }

private:
    AVFormatContext *ctx_ = nullptr;
};

namespace {

// A sound track's packets on the clip's timeline.
struct SoundPlace {
    std::vector<int64_t> &starts;
    int64_t &end, &last;
    std::string &problem;
};

// The sound on the clip's timeline, sample by sample: each packet follows
// the one before it (its times only check that none is missing). `shift`:
// samples from the first frame to the sound's start.
void placeSound(SoundPlace out, const AVStream *as, const std::vector<int64_t> &audioPts,
                const std::vector<int64_t> &audioDurations, int64_t shift)
{
    const int rateHz = as->codecpar->sample_rate;
    const double atick = av_q2d(as->time_base);
    const int64_t start = as->start_time != AV_NOPTS_VALUE ? as->start_time : (audioPts.empty() ? 0 : audioPts[0]);
    int64_t at = audioPts.empty() || audioPts[0] == AV_NOPTS_VALUE
                     ? 0
                     : shift + std::llround(static_cast<double>(audioPts[0] - start) * atick * rateHz);
    const int frame = as->codecpar->frame_size > 0 ? as->codecpar->frame_size : 1024;
    // Times rounded to a millisecond on the way (Matroska, or a file
    // remuxed from one) are taken for the packets' own sample counts.
    const int64_t slack = std::max<int64_t>(std::llround(atick * rateHz), rateHz / 1000) + 1;
    for (size_t k = 0; k < audioPts.size(); ++k) {
        if (audioPts[k] == AV_NOPTS_VALUE) {
            out.problem = "a sound packet has no time";
            break;
        }
        const int64_t expected = shift + std::llround(static_cast<double>(audioPts[k] - start) * atick * rateHz);
        if (std::llabs(expected - at) > slack) {
            out.problem = "its sound has gaps";
            break;
        }
        out.starts.push_back(at);
        const int64_t d = audioDurations[k] > 0 ? std::llround(static_cast<double>(audioDurations[k]) * atick * rateHz)
                                                : frame;
        if (std::llabs(d - frame) > slack && k + 1 < audioPts.size()) {
            out.problem = "its sound packets are not all one length";
            break;
        }
        out.last = std::clamp<int64_t>(d, 1, frame);
        at += frame;
    }
    out.end = at;
}

// A stream as a note names it: "a sound track (aac)", "a timecode track".
std::string streamName(const AVStream *s)
{
    const AVMediaType type = s->codecpar->codec_type;
    const char *kind = type == AVMEDIA_TYPE_AUDIO      ? "a sound track"
                       : type == AVMEDIA_TYPE_VIDEO    ? "a video track"
                       : type == AVMEDIA_TYPE_SUBTITLE ? "subtitles"
                       : type == AVMEDIA_TYPE_DATA     ? "a data track"
                                                       : "a track";
    const AVDictionaryEntry *handler = av_dict_get(s->metadata, "handler_name", nullptr, 0);
    std::string what = kind;
    if (type == AVMEDIA_TYPE_DATA && s->codecpar->codec_tag == MKTAG('t', 'm', 'c', 'd'))
        what = "a timecode track";
    else if (s->codecpar->codec_id != AV_CODEC_ID_NONE)
        what += std::string(" (") + avcodec_get_name(s->codecpar->codec_id) + ")";
    else if (handler && handler->value[0])
        what += " (" + printable(handler->value) + ")";
    return what;
}

// Whether a stream is one of those besides the picture and the sound (a
// cover picture is no track).
bool isOther(const AVStream *s, int v, int a)
{
    return s->index != v && s->index != a && !(s->disposition & AV_DISPOSITION_ATTACHED_PIC);
}

// The streams no copy keeps, each with the reason, and the other sound
// and subtitle tracks, which the plan may keep.
void otherTracks(ClipPackets &clip, const AVFormatContext *in, int v, int a)
{
    for (unsigned i = 0; i < in->nb_streams; ++i) {
        const AVStream *s = in->streams[i];
        if (!isOther(s, v, a))
            continue;
        const AVMediaType type = s->codecpar->codec_type;
        const std::string what = streamName(s);
        if (type == AVMEDIA_TYPE_AUDIO || type == AVMEDIA_TYPE_SUBTITLE) {
            auto track = std::make_unique<OtherTrack>();
            track->index = s->index;
            track->type = type;
            track->par = avcodec_parameters_alloc();
            avcodec_parameters_copy(track->par, s->codecpar);
            av_dict_copy(&track->tags, s->metadata, 0);
            track->disposition = s->disposition;
            track->what = what;
            const AVDictionaryEntry *language = av_dict_get(s->metadata, "language", nullptr, 0);
            track->language = language && language->value[0] ? printable(language->value) : "und";
            track->start = s->start_time != AV_NOPTS_VALUE ? static_cast<double>(s->start_time) * av_q2d(s->time_base) : 0;
            clip.others.push_back(std::move(track));
            continue;
        }
        clip.unkept.push_back(what + (type == AVMEDIA_TYPE_VIDEO ? ", since a spliced output holds one picture track"
                                      : what == "a timecode track"
                                          ? ", since its times would not run on across the splices"
                                          : ", since the splice copies no data tracks"));
    }
}

} // namespace

std::vector<std::string> otherStreams(const std::string &path)
{
    std::vector<std::string> names;
    try {
        Demuxer in(path, path);
        const int v = av_find_best_stream(in.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        const int a = av_find_best_stream(in.get(), AVMEDIA_TYPE_AUDIO, -1, v, nullptr, 0);
        for (unsigned i = 0; i < in->nb_streams; ++i)
            if (isOther(in->streams[i], v, a))
                names.push_back(streamName(in->streams[i]));
    } catch (const Error &) {
        // Said by the run that reads it.
    }
    return names;
}

namespace {

// The packets' display order, and whether they are shown at a constant
// rate: frame r within one tick of first + r frames.
void checkSpacing(ClipPackets &clip, const ClipInfo &info, const Rational &rate, const std::vector<int64_t> &pts,
                  const std::vector<int64_t> &durations)
{
    // Display order: each packet's rank among the times.
    const size_t n = pts.size();
    std::vector<size_t> order(n);
    for (size_t i = 0; i < n; ++i)
        order[i] = i;
    std::sort(order.begin(), order.end(), [&pts](size_t x, size_t y) { return pts[x] < pts[y]; });
    clip.display.assign(n, 0);
    for (size_t r = 0; r < n; ++r)
        clip.display[order[r]] = static_cast<int32_t>(r);
    // Each frame's own time from the first's, and the end of the last: its
    // packet's duration, else the step before it.
    clip.times.assign(n, 0);
    for (size_t r = 0; r < n && pts[order[0]] != AV_NOPTS_VALUE; ++r)
        clip.times[r] = pts[order[r]] - pts[order[0]];
    if (n > 0) {
        const int64_t last = durations[order[n - 1]];
        clip.end = clip.times[n - 1] + (last > 0 ? last : n > 1 ? clip.times[n - 1] - clip.times[n - 2] : 1);
    }
    // Constant rate: frame r shown within one tick of first + r frames.
    const double tick = av_q2d(clip.tb);
    clip.frameTicks = av_rescale_q(1, AVRational{static_cast<int>(rate.den), static_cast<int>(rate.num)}, clip.tb);
    if (n > 0 && clip.problem.empty()) {
        // From frame `from` on, frame r shown within a tick of `from`'s
        // time plus r - from frames at rate `at`.
        auto evenFrom = [&](size_t from, const Rational &at) {
            const double first = static_cast<double>(pts[order[from]]) * tick;
            for (size_t r = from + 1; r < n; ++r) {
                const double t = static_cast<double>(pts[order[r]]) * tick - first;
                if (std::fabs(t - static_cast<double>(r - from) / at.value()) > tick + 1e-6 ||
                    pts[order[r]] == pts[order[r - 1]])
                    return false;
            }
            return true;
        };
        // A clip evenly spaced at a rate of its own is not a variable-rate
        // one: the plan names the other rate as the reason.
        const bool ownRate = info.rate.num > 0 && !(info.rate == rate) && evenFrom(0, info.rate);
        // Evenly spaced at a step of its own that the output's rate was
        // snapped from (a phone's 2999/90000 s read as 30 fps): copied with
        // their own steps they are off the output's, retimed their picture
        // drifts from their sound (a frame in 100 s at 2999/3000). Said as
        // that step, not as a variable rate.
        auto ownStep = [&]() -> std::string {
            if (n < 3)
                return {};
            const int64_t step = pts[order[2]] - pts[order[1]];
            if (step <= 0 || clip.tb.num <= 0 || clip.tb.den <= 0)
                return {};
            const int64_t num = step * clip.tb.num, den = clip.tb.den, g = std::gcd(num, den);
            const Rational own{den / g, num / g};
            if (own == rate || !evenFrom(1, own))
                return {};
            const bool fromFirst = evenFrom(0, own);
            const double first = static_cast<double>(pts[order[1]] - pts[order[0]]) * tick;
            return "its frames are " + std::to_string(num / g) + "/" + std::to_string(den / g) + " s apart" +
                   (fromFirst ? "" : " after a first frame of " + std::to_string(std::llround(first * 1000)) + " ms") +
                   ", the output's " + std::to_string(rate.den) + "/" + std::to_string(rate.num) + " s";
        };
        if (!ownRate && !evenFrom(0, rate)) {
            // Phones hold their first frame longer (the camera starting):
            // said as such, since it is the one frame out of step.
            const double first = static_cast<double>(pts[order[1]] - pts[order[0]]) * tick;
            const int64_t held = std::llround(first * rate.value()) - 1;
            // Shown as the rate's grid shows it: held for whole frames,
            // the others on the grid after it.
            if (n > 2 && evenFrom(1, rate) && held >= 1) {
                clip.held = held;
                clip.heldMs = std::llround(first * 1000);
                return;
            }
            // Copied with their own times, which must be a timeline a
            // player can show: every frame after the one before it, at no
            // more than a camera's 1000 frames a second nor less than one.
            for (size_t r = 1; r < n; ++r) {
                const double step = static_cast<double>(clip.times[r] - clip.times[r - 1]) * tick;
                // (a muxer moves a time it was given twice by a tick)
                if (step < 0.0005) {
                    clip.problem = "two of its frames are shown at the same time";
                    return;
                }
                if (step < 0.001 - 1e-9 || step > 1 + 1e-9) {
                    clip.problem = "its frames are " + std::to_string(std::llround(step * 1000)) +
                                   " ms apart at frame " + std::to_string(r) + ", outside 1 ms to 1 s";
                    return;
                }
            }
            clip.own = true;
            if (const std::string apart = ownStep(); !apart.empty())
                clip.ownWhy = apart;
            else
                clip.ownWhy = n > 2 && evenFrom(1, rate)
                                  ? "its first frame lasts " + std::to_string(std::llround(first * 1000)) +
                                        " ms, the others " + std::to_string(std::llround(1000 / rate.value())) +
                                        " ms: its frames are not evenly spaced"
                                  : "its frames are not evenly spaced (a variable rate)";
        }
    }
}

// Marks the verified IDRs and the CRAs a copy may start at among the
// packets shown (`shownAt`: each packet's place among them, -1 if hidden;
// `craCut`: whether its slices can be made a BLA).
void markRestarts(ClipPackets &clip, const std::vector<int64_t> &shownAt, const std::vector<uint8_t> &craCut)
{
    const RestartScan scan = scanRestartPoints(clip.path);
    if (scan.packets.size() != shownAt.size())
        clip.problem = "its packets cannot be told apart";
    for (const RestartPoint &point : scan.points) {
        if (point.packet < 0 || point.packet >= static_cast<int64_t>(shownAt.size()))
            continue;
        const size_t k = static_cast<size_t>(point.packet);
        if (shownAt[k] < 0)
            continue;
        if (point.kind == RestartKind::Idr)
            clip.restart[static_cast<size_t>(shownAt[k])] = 1;
        else if (point.kind == RestartKind::Cra && k < craCut.size() && craCut[k])
            clip.cra[static_cast<size_t>(shownAt[k])] = 1;
    }
}

} // namespace

std::shared_ptr<ClipPackets> readClip(const ClipInfo &info, const Rational &rate, bool scanRestarts)
{
    auto clip = std::make_shared<ClipPackets>();
    clip->path = info.path;
    Demuxer in(info.path, info.path);
    clip->format = in->iformat->name;
    const int v = av_find_best_stream(in.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    const int a = av_find_best_stream(in.get(), AVMEDIA_TYPE_AUDIO, -1, v, nullptr, 0);
    if (v < 0)
        throw fileError(info.path, "has no video");
    AVStream *vs = in->streams[v];
    clip->video = avcodec_parameters_alloc();
    avcodec_parameters_copy(clip->video, vs->codecpar);
    clip->tb = vs->time_base;
    const AVCodecID codec = vs->codecpar->codec_id;
    if (codec == AV_CODEC_ID_H264 || codec == AV_CODEC_ID_HEVC)
        clip->paramSets = parameterSets(codec == AV_CODEC_ID_H264, vs->codecpar->extradata,
                                        static_cast<size_t>(std::max(0, vs->codecpar->extradata_size)), clip->problem);
    if (codec == AV_CODEC_ID_HEVC)
        clip->pictureStore = hevcPictureStoreOf(clip->paramSets);
    if (vs->codecpar->extradata)
        clip->settings = encoderRecord(vs->codecpar->extradata, static_cast<size_t>(std::max(0, vs->codecpar->extradata_size)));
    AVStream *as = a >= 0 ? in->streams[a] : nullptr;
    if (as) {
        clip->audio = avcodec_parameters_alloc();
        avcodec_parameters_copy(clip->audio, as->codecpar);
        av_dict_copy(&clip->audioTags, as->metadata, 0);
        clip->audioIndex = a;
        if (as->start_time != AV_NOPTS_VALUE)
            clip->audioZero = static_cast<double>(as->start_time) * av_q2d(as->time_base);
    }
    otherTracks(*clip, in.get(), v, a);
    // Each stream read: its place among the other tracks, or -1.
    std::vector<int> other(in->nb_streams, -1);
    for (size_t k = 0; k < clip->others.size(); ++k)
        other[static_cast<size_t>(clip->others[k]->index)] = static_cast<int>(k);
    for (unsigned i = 0; i < in->nb_streams; ++i)
        in->streams[i]->discard = static_cast<int>(i) == v || static_cast<int>(i) == a || other[i] >= 0
                                      ? AVDISCARD_DEFAULT
                                      : AVDISCARD_ALL;
    std::vector<std::vector<int64_t>> otherPts(clip->others.size()), otherDurations(clip->others.size());
    // Every packet in decode order, and which of them an edit list hides.
    std::vector<int64_t> all, allDurations;
    std::vector<uint8_t> hidden, craCut;
    // Sets met in the packets that differ from the header's (a camera that
    // repeats them is fine, a spliced file carries each part's own).
    const bool avc = codec == AV_CODEC_ID_H264 || codec == AV_CODEC_ID_HEVC;
    ParameterSets sets(codec == AV_CODEC_ID_H264);
    sets.take(clip->paramSets.data(), clip->paramSets.size());
    std::vector<int64_t> audioPts, audioDurations;
    AvPacket pkt;
    while (av_read_frame(in.get(), pkt.p) >= 0) {
        // The probe has refused longer listings; a file that grew since
        // is bounded here as well.
        if (all.size() + audioPts.size() >= MAX_TABLE_ENTRIES)
            throw tooLargeError(info.path, "has more than " + std::to_string(MAX_TABLE_ENTRIES) +
                                               " packets, more than any clip this program joins");
        if (pkt->stream_index == v) {
            const bool hide = pkt->flags & AV_PKT_FLAG_DISCARD;
            if (!hide && pkt->pts == AV_NOPTS_VALUE)
                clip->problem = "a packet has no time";
            all.push_back(pkt->pts);
            allDurations.push_back(pkt->duration);
            hidden.push_back(hide);
            craCut.push_back(codec == AV_CODEC_ID_HEVC &&
                             craSplicePoint(pkt->data, static_cast<size_t>(std::max(0, pkt->size))));
            if (!hide)
                clip->videoBytes += pkt->size;
            if (avc && clip->problem.empty() && sets.take(pkt->data, static_cast<size_t>(std::max(0, pkt->size))))
                clip->setsChange = true;
            if (clip->settings.empty() && all.size() <= 2)
                clip->settings = encoderRecord(pkt->data, static_cast<size_t>(std::max(0, pkt->size)));
            if (all.size() == 1 && (codec == AV_CODEC_ID_H264 || codec == AV_CODEC_ID_HEVC))
                clip->hdr = hdrMetadata(codec == AV_CODEC_ID_H264, pkt->data, static_cast<size_t>(std::max(0, pkt->size)));
        } else if (pkt->stream_index == a) {
            audioPts.push_back(pkt->pts);
            audioDurations.push_back(pkt->duration);
        } else if (pkt->stream_index >= 0 && static_cast<unsigned>(pkt->stream_index) < in->nb_streams &&
                   other[static_cast<size_t>(pkt->stream_index)] >= 0) {
            const size_t k = static_cast<size_t>(other[static_cast<size_t>(pkt->stream_index)]);
            otherPts[k].push_back(pkt->pts);
            otherDurations[k].push_back(pkt->duration);
            if (otherPts[k].size() >= MAX_TABLE_ENTRIES)
                throw tooLargeError(info.path, "has more than " + std::to_string(MAX_TABLE_ENTRIES) +
                                                   " packets, more than any clip this program joins");
        }
        av_packet_unref(pkt.p);
    }
    // Hidden packets are kept out of the lists. Those before every frame
    // shown can be, and so can those after every packet shown in decode
    // order (an edit that ends before the last frame, as a phone ends one
    // at its last frame, held for no time): nothing shown refers to a
    // packet decoded after it. An edit list that hides frames anywhere
    // else (between its parts) leaves a timeline a copy cannot follow.
    int64_t firstShown = INT64_MAX, lastShown = INT64_MIN, lastHidden = -1, lastShownPacket = -1;
    for (size_t k = 0; k < all.size(); ++k)
        if (!hidden[k] && all[k] != AV_NOPTS_VALUE) {
            firstShown = std::min(firstShown, all[k]);
            lastShown = std::max(lastShown, all[k]);
            lastShownPacket = static_cast<int64_t>(k);
        }
    std::vector<int64_t> pts, durations;
    std::vector<int64_t> shownAt(all.size(), -1); // packet k's place among those shown
    for (size_t k = 0; k < all.size(); ++k) {
        if (!hidden[k]) {
            shownAt[k] = static_cast<int64_t>(pts.size());
            pts.push_back(all[k]);
            durations.push_back(allDurations[k]);
            continue;
        }
        if (static_cast<int64_t>(k) > lastShownPacket && all[k] != AV_NOPTS_VALUE && all[k] > lastShown) {
            continue; // never read: PacketReader skips it as it skips every hidden one
        }
        ++clip->hidden;
        lastHidden = static_cast<int64_t>(k);
        // One past the last frame shown but decoded before shown ones (the
        // edit ends before a P frame its B frames lean on, as a muxer that
        // cuts at the last frame's time does) is named as such: the file
        // is sound, only the copy cannot leave that frame out.
        const std::string among = "its edit list hides packets among those it shows";
        if (all[k] == AV_NOPTS_VALUE || (all[k] >= firstShown && all[k] <= lastShown))
            clip->problem = among;
        else if (all[k] > lastShown && clip->problem != among)
            clip->problem = "its edit list ends before a frame that frames it shows are decoded after";
    }
    if (lastHidden >= 0) {
        int64_t from = 0;
        for (int64_t k = 0; k <= lastHidden; ++k)
            from += shownAt[static_cast<size_t>(k)] >= 0;
        clip->copyFrom = from;
    }
    // The cuts into a clip are at IDR frames its bytes prove, never at a
    // key-frame flag alone (an open GOP's I frames are flagged too).
    clip->restart.assign(pts.size(), 0);
    clip->cra.assign(pts.size(), 0);
    if (scanRestarts)
        markRestarts(*clip, shownAt, craCut);
    checkSpacing(*clip, info, rate, pts, durations);
    if (firstShown != INT64_MAX)
        clip->videoZero = static_cast<double>(firstShown) * av_q2d(vs->time_base);
    // On the splice's timeline frame 0 is the first frame, so the sound
    // keeps its distance from it.
    const int64_t shift = as ? std::llround((info.audioStart - info.videoStart) * as->codecpar->sample_rate) : 0;
    if (as)
        placeSound({clip->audioStarts, clip->audioEnd, clip->audioLast, clip->soundProblem}, as, audioPts,
                   audioDurations, shift);
    for (size_t k = 0; k < clip->others.size(); ++k) {
        OtherTrack &track = *clip->others[k];
        const AVStream *s = in->streams[track.index];
        if (track.type == AVMEDIA_TYPE_AUDIO && s->codecpar->sample_rate > 0) {
            // Kept only where it starts with the sound (checked by the
            // plan), so it sits where the sound does.
            placeSound({track.starts, track.end, track.last, track.problem}, s, otherPts[k], otherDurations[k], shift);
        } else if (track.type == AVMEDIA_TYPE_SUBTITLE) {
            for (size_t n = 0; n < otherPts[k].size(); ++n)
                if (otherPts[k][n] == AV_NOPTS_VALUE || otherDurations[k][n] < 0)
                    track.problem = "a subtitle has no time";
        }
    }
    return clip;
}

int64_t ClipPackets::gridAt(int64_t rank, const Rational &rate) const
{
    const int64_t at = rank < static_cast<int64_t>(times.size()) ? times[static_cast<size_t>(rank)] : end;
    return av_rescale_rnd(at, tb.num * rate.num, tb.den * rate.den, AV_ROUND_UP);
}

std::string profileName(const AVCodecParameters *p)
{
    const char *name = avcodec_profile_name(p->codec_id, p->profile);
    return name ? name : "unknown";
}

std::string pixFmtName(int f)
{
    const char *name = av_get_pix_fmt_name(static_cast<AVPixelFormat>(f));
    return name ? name : "unknown";
}

PacketReader::PacketReader(const std::string &path, AVMediaType type) : in_(std::make_unique<Demuxer>(path, path))
{
    const int video = av_find_best_stream(in_->get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    video_ = type == AVMEDIA_TYPE_VIDEO;
    stream_ = type == AVMEDIA_TYPE_VIDEO ? video : av_find_best_stream(in_->get(), type, -1, video, nullptr, 0);
    if (stream_ < 0)
        throw fileError(path, "has lost its stream");
    in_->only(stream_);
}

PacketReader::PacketReader(const std::string &path, int index) : in_(std::make_unique<Demuxer>(path, path))
{
    if (index < 0 || static_cast<unsigned>(index) >= (*in_)->nb_streams)
        throw fileError(path, "has lost its stream");
    stream_ = index;
    video_ = (*in_)->streams[index]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO;
    in_->only(stream_);
}

PacketReader::~PacketReader() = default;

bool PacketReader::next(AVPacket *p)
{
    while (av_read_frame(in_->get(), p) >= 0) {
        // A video packet an edit list hides is not among a clip's packets
        // (ClipPackets), so that the counts of both agree.
        if (p->stream_index == stream_ && !(video_ && (p->flags & AV_PKT_FLAG_DISCARD)))
            return true;
        av_packet_unref(p);
    }
    return false;
}

AVStream *PacketReader::stream() const { return (*in_)->streams[stream_]; }

} // namespace cli
