// splice_run.cpp - the smart join: packets read and written with libavformat,
// the re-encoded spans and the sound windows made by ffmpeg children.
//
// libavformat rather than ffmpeg's concat demuxer: the cuts are decode
// positions (packet counts), which only a packet loop can take exactly;
// every part's parameter sets go in front of its first packet in the
// stream's own length-prefixed form, whatever the container and codec
// (the concat demuxer converts only H.264 from MP4); and the timestamps
// are written as one constant-rate stream, so no part's own offsets or
// rounding (Matroska's milliseconds) reach the output.
#include "run/splice_run.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <future>
#include <map>
#include <thread>

#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/pixdesc.h>
}

#include "base/child_process.h"
#include "base/errors.h"
#include "base/interrupt.h"
#include "base/output_file.h"
#include "base/progress.h"
#include "base/text.h"
#include "base/work_folder.h"
#include "media/encoder_settings.h"
#include "media/ffmpeg_child.h"
#include "media/restart_points.h"
#include "media/stream_header.h"
#include "run/render_jobs.h"
#include "run/sequence_runner.h"

namespace cli {

// What one clip's packets say, read once while the plan is made.
struct ClipPackets {
    std::string path, format;
    std::string problem; // why its video cannot be copied; empty when it can
    // The video stream.
    AVCodecParameters *video = nullptr;
    AVRational tb{1, 1};
    int64_t frameTicks = 0;           // of a frame, in tb
    std::vector<int32_t> display;     // display index of each packet, in decode order
    std::vector<uint8_t> restart;     // a verified IDR (restart_points.h), in decode order
    std::string settings;             // the encoder's own record of its options, from the stream
    std::vector<uint8_t> paramSets;   // the parameter sets, length-prefixed, from the stream header
    // The sound stream.
    AVCodecParameters *audio = nullptr;
    std::string soundProblem;         // why its sound cannot be copied
    std::vector<int64_t> audioStarts; // each packet's first sample on the clip's timeline
    int64_t audioEnd = 0;             // the sample after the last packet

    ClipPackets() = default;
    ClipPackets(const ClipPackets &) = delete;
    ClipPackets &operator=(const ClipPackets &) = delete;
    ~ClipPackets()
    {
        avcodec_parameters_free(&video);
        avcodec_parameters_free(&audio);
    }
};

namespace {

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

struct Packet {
    AVPacket *p = av_packet_alloc();
    Packet() = default;
    Packet(const Packet &) = delete;
    Packet &operator=(const Packet &) = delete;
    ~Packet() { av_packet_free(&p); }
    AVPacket *operator->() const { return p; }
};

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
    if (vs->codecpar->extradata)
        clip->settings = encoderRecord(vs->codecpar->extradata, static_cast<size_t>(std::max(0, vs->codecpar->extradata_size)));
    AVStream *as = a >= 0 ? in->streams[a] : nullptr;
    if (as) {
        clip->audio = avcodec_parameters_alloc();
        avcodec_parameters_copy(clip->audio, as->codecpar);
    }
    for (unsigned i = 0; i < in->nb_streams; ++i)
        in->streams[i]->discard = static_cast<int>(i) == v || static_cast<int>(i) == a ? AVDISCARD_DEFAULT
                                                                                        : AVDISCARD_ALL;
    std::vector<int64_t> pts;
    std::vector<int64_t> audioPts, audioDurations;
    bool discarded = false;
    Packet pkt;
    while (av_read_frame(in.get(), pkt.p) >= 0) {
        if (pkt->stream_index == v) {
            if (pkt->flags & AV_PKT_FLAG_DISCARD)
                discarded = true;
            else if (pkt->pts == AV_NOPTS_VALUE)
                clip->problem = "a packet has no time";
            pts.push_back(pkt->pts);
            if (clip->settings.empty() && pts.size() <= 2)
                clip->settings = encoderRecord(pkt->data, static_cast<size_t>(std::max(0, pkt->size)));
        } else if (pkt->stream_index == a) {
            audioPts.push_back(pkt->pts);
            audioDurations.push_back(pkt->duration);
        }
        av_packet_unref(pkt.p);
    }
    if (discarded)
        clip->problem = "its edit list leaves packets out";
    // The cuts into a clip are at IDR frames its bytes prove, never at a
    // key-frame flag alone (an open GOP's I frames are flagged too).
    clip->restart.assign(pts.size(), 0);
    if (scanRestarts) {
        const RestartScan scan = scanRestartPoints(info.path);
        if (scan.packets.size() != pts.size())
            clip->problem = "its packets cannot be told apart";
        for (const RestartPoint &point : scan.points)
            if (point.kind == RestartKind::Idr && point.packet >= 0 && point.packet < static_cast<int64_t>(pts.size()))
                clip->restart[static_cast<size_t>(point.packet)] = 1;
    }
    // Display order: each packet's rank among the times.
    const size_t n = pts.size();
    std::vector<size_t> order(n);
    for (size_t i = 0; i < n; ++i)
        order[i] = i;
    std::sort(order.begin(), order.end(), [&pts](size_t x, size_t y) { return pts[x] < pts[y]; });
    clip->display.assign(n, 0);
    for (size_t r = 0; r < n; ++r)
        clip->display[order[r]] = static_cast<int32_t>(r);
    // Constant rate: frame r shown within one tick of first + r frames.
    const double tick = av_q2d(clip->tb);
    clip->frameTicks = av_rescale_q(1, AVRational{static_cast<int>(rate.den), static_cast<int>(rate.num)}, clip->tb);
    if (n > 0 && clip->problem.empty()) {
        const double first = static_cast<double>(pts[order[0]]) * tick;
        for (size_t r = 1; r < n; ++r) {
            const double at = static_cast<double>(pts[order[r]]) * tick - first;
            if (std::fabs(at - static_cast<double>(r) / rate.value()) > tick + 1e-6 || pts[order[r]] == pts[order[r - 1]]) {
                clip->problem = "its frames are not evenly spaced (a variable rate)";
                break;
            }
        }
    }
    // The sound on the clip's timeline, sample by sample: each packet
    // follows the one before it.
    if (as) {
        const int rateHz = as->codecpar->sample_rate;
        const double atick = av_q2d(as->time_base);
        const int64_t start = as->start_time != AV_NOPTS_VALUE ? as->start_time : (audioPts.empty() ? 0 : audioPts[0]);
        // On the splice's timeline frame 0 is the first frame, so the sound
        // keeps its distance from it.
        const int64_t shift = std::llround((info.audioStart - info.videoStart) * rateHz);
        int64_t at = audioPts.empty() || audioPts[0] == AV_NOPTS_VALUE
                         ? 0
                         : shift + std::llround(static_cast<double>(audioPts[0] - start) * atick * rateHz);
        const int frame = as->codecpar->frame_size > 0 ? as->codecpar->frame_size : 1024;
        // Times rounded to a millisecond on the way (Matroska, or a file
        // remuxed from one) are taken for the packets' own sample counts.
        const int64_t slack = std::max<int64_t>(std::llround(atick * rateHz), rateHz / 1000) + 1;
        for (size_t k = 0; k < audioPts.size(); ++k) {
            if (audioPts[k] == AV_NOPTS_VALUE) {
                clip->soundProblem = "a sound packet has no time";
                break;
            }
            const int64_t expected = shift + std::llround(static_cast<double>(audioPts[k] - start) * atick * rateHz);
            if (std::llabs(expected - at) > slack) {
                clip->soundProblem = "its sound has gaps";
                break;
            }
            clip->audioStarts.push_back(at);
            const int64_t d = audioDurations[k] > 0 ? std::llround(static_cast<double>(audioDurations[k]) * atick * rateHz)
                                                    : frame;
            if (std::llabs(d - frame) > slack && k + 1 < audioPts.size()) {
                clip->soundProblem = "its sound packets are not all one length";
                break;
            }
            at += frame;
        }
        clip->audioEnd = at;
    }
    return clip;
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

// The encoder's arguments for a span spliced between copies of `a`:
// its options, profile, level, pixel format and colour tags.
bool spanArguments(const ClipPackets &a, std::vector<std::string> &args, std::string &why)
{
    const AVCodecParameters *v = a.video;
    const std::map<std::string, std::string> o = recordOptions(a.settings);
    const bool h264 = v->codec_id == AV_CODEC_ID_H264;
    if (h264 != (a.settings.rfind("x264", 0) == 0)) {
        why = a.settings.empty() ? "its encoder's settings are not in the stream"
                                 : "its encoder's settings are not in the stream";
        return false;
    }
    std::string params;
    if (!(h264 ? x264Params(o, params, why) : x265Params(o, params, why)))
        return false;
    const std::string profile = profileName(v);
    std::string name;
    if (h264) {
        static const std::pair<const char *, const char *> NAMES[] = {
            {"Baseline", "baseline"}, {"Constrained Baseline", "baseline"}, {"Main", "main"}, {"High", "high"},
            {"High 10", "high10"},    {"High 4:2:2", "high422"},           {"High 4:4:4 Predictive", "high444"}};
        for (const auto &n : NAMES)
            if (profile == n.first)
                name = n.second;
    } else {
        static const std::pair<const char *, const char *> NAMES[] = {{"Main", "main"}, {"Main 10", "main10"}};
        for (const auto &n : NAMES)
            if (profile == n.first)
                name = n.second;
    }
    if (name.empty()) {
        why = "its profile (" + profile + ") cannot be encoded again here";
        return false;
    }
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
        if (v->level > 0) {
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

// Why clip `b` cannot be spliced with `a` (the first clip), or "".
std::string mismatch(const ClipPackets &a, const ClipPackets &b)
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
    if (x->color_space != y->color_space || x->color_primaries != y->color_primaries ||
        x->color_trc != y->color_trc || x->color_range != y->color_range)
        return b.path + " has other colour tags than " + a.path;
    if (x->video_delay != y->video_delay)
        return differs("B-frame reorder depth", std::to_string(y->video_delay), std::to_string(x->video_delay));
    return {};
}

// Why the sound of the clips cannot be copied, or "".
std::string soundMismatch(const std::vector<std::shared_ptr<const ClipPackets>> &clips)
{
    const ClipPackets &a = *clips[0];
    for (const auto &c : clips) {
        if (!c->audio)
            return c->path + " has no sound";
        if (!c->soundProblem.empty())
            return c->path + ": " + c->soundProblem;
        const AVCodecParameters *s = c->audio;
        if (s->codec_id != AV_CODEC_ID_AAC || s->profile != FF_PROFILE_AAC_LOW)
            return c->path + "'s sound is not AAC-LC";
        if (s->ch_layout.nb_channels < 1 || s->ch_layout.nb_channels > 2)
            return c->path + "'s sound is neither mono nor stereo";
        if (s->sample_rate != a.audio->sample_rate || s->ch_layout.nb_channels != a.audio->ch_layout.nb_channels)
            return c->path + "'s sound has another rate or channels than " + a.path + "'s";
    }
    return {};
}

std::string frames(int64_t from, int64_t to)
{
    return to - from == 1 ? std::to_string(from) : std::to_string(from) + "-" + std::to_string(to - 1);
}

// Samples of sound before output frame f, at `hz`.
int64_t samplesAt(int64_t f, const Rational &rate, int hz)
{
    return (f * hz * rate.den * 2 + rate.num) / (rate.num * 2);
}

// The sound around one splice: copied up to `from`, re-encoded over
// `count` AAC frames, copied again from `resume` (on the next clip's own
// packets), all in output samples.
struct SoundWindow {
    size_t gap = 0;
    int64_t from = 0, count = 0, resume = 0;
    std::string file;
};

// Places the sound windows; false (with why) when a clip is too short to
// keep any of its own sound between them.
bool soundWindows(const Timeline &t, const std::vector<std::shared_ptr<const ClipPackets>> &clips,
                  std::vector<SoundWindow> &windows, std::string &why)
{
    const int hz = clips[0]->audio->sample_rate;
    const int64_t frame = 1024;
    int64_t err = 0, copiedFrom = INT64_MIN;
    for (size_t g = 0; g < t.gaps.size(); ++g) {
        const TimelineItem &x = t.items[g], &y = t.items[g + 1];
        const int64_t xs = samplesAt(x.start, t.rate, hz), ys = samplesAt(y.start, t.rate, hz);
        const int64_t fadeStart = ys, fadeEnd = samplesAt(y.start + t.gaps[g].frames, t.rate, hz);
        // The last packet of x that ends two frames before the fade.
        int64_t from = INT64_MIN;
        for (int64_t s : clips[g]->audioStarts)
            if (xs + s <= fadeStart - 2 * frame)
                from = xs + s;
        int64_t resume = INT64_MIN;
        for (int64_t s : clips[g + 1]->audioStarts)
            if (ys + s >= fadeEnd + 2 * frame) {
                resume = ys + s;
                break;
            }
        const int64_t xFirst = clips[g]->audioStarts.empty() ? 0 : xs + clips[g]->audioStarts.front();
        if (from == INT64_MIN || resume == INT64_MIN || from <= copiedFrom || from - 2 * frame < xFirst ||
            ys + clips[g + 1]->audioEnd < resume + 4 * frame) {
            why = (from == INT64_MIN || from <= copiedFrom ? x.path : y.path) +
                  " is too short to keep its own sound between the splices";
            return false;
        }
        SoundWindow w;
        w.gap = g;
        w.from = from;
        // As many frames as bring the sound that is heard closest to
        // where the next clip's packets are placed.
        w.count = std::max<int64_t>(1, (resume - from - err + frame / 2) / frame);
        err += from + w.count * frame - resume;
        w.resume = resume;
        windows.push_back(w);
        copiedFrom = resume;
    }
    return true;
}

} // namespace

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
        return plan;
    };
    if (!asked.empty())
        return no(asked + " asks for a re-encode of every frame");
    if (t.ext != ".mp4" && t.ext != ".mov" && t.ext != ".mkv")
        return no("packets are copied into .mp4, .mov and .mkv files only");
    // Each clip's packets, read side by side.
    std::vector<std::future<std::shared_ptr<ClipPackets>>> reads;
    for (const TimelineItem &item : t.items)
        reads.push_back(std::async(std::launch::async, [&item, &t] { return readClip(item.info, t.rate, true); }));
    for (auto &r : reads)
        plan.clips.push_back(r.get());
    const ClipPackets &a = *plan.clips[0];
    for (size_t i = 0; i < plan.clips.size(); ++i) {
        const ClipPackets &c = *plan.clips[i];
        const AVCodecID codec = c.video->codec_id;
        if (codec != AV_CODEC_ID_H264 && codec != AV_CODEC_ID_HEVC)
            return no(c.path + " is " + avcodec_get_name(codec) + "; packets are copied for H.264 and HEVC only");
        if (c.format != "mov,mp4,m4a,3gp,3g2,mj2" && c.format != "matroska,webm")
            return no(c.path + " is not an MP4, MOV or MKV file");
        if (!c.problem.empty())
            return no(c.path + ": " + c.problem);
        const ClipInfo &info = t.items[i].info;
        if (!info.orientFilter.empty())
            return no(c.path + " is " + info.orientation + " by its display matrix");
        if (info.interlaced && t.deinterlace)
            return no(c.path + " is interlaced");
        if (info.cutShort())
            return no(c.path + " holds fewer frames than it announces");
        if (info.videoStart * t.rate.value() >= 1.5)
            return no(c.path + "'s picture starts " + fixedText(info.videoStart) + " s after its sound");
        if (!(info.rate == t.rate))
            return no(c.path + " has another frame rate (" + info.rate.text() + " fps; the output: " + t.rate.text() +
                      ")");
        // Its frames are its packets, from the first: a picture that
        // starts a little late (Matroska after AAC's delay) keeps its
        // distance from the sound instead of gaining a frame.
        const int64_t packets = static_cast<int64_t>(c.display.size());
        if (std::llabs(packets - t.items[i].frames) > 1)
            return no(c.path + " has " + std::to_string(packets) + " packets for " + std::to_string(t.items[i].frames) +
                      " frames");
        TimelineItem &item = t.items[i];
        item.frames = packets;
        item.info.countFromFirstFrame = true;
        item.start = i == 0 ? 0 : t.items[i - 1].start + t.items[i - 1].frames - t.gaps[i - 1].frames;
        if (item.frames < (i > 0 ? t.gaps[i - 1].frames : 0) + (i + 1 < t.items.size() ? t.gaps[i].frames : 0))
            return no(c.path + " is shorter than its transitions");
        if (i > 0) {
            const std::string why = mismatch(a, c);
            if (!why.empty())
                return no(why);
        }
    }
    std::string why;
    if (!spanArguments(a, plan.encoderArgs, why))
        return no(a.path + ": " + why);

    // The cuts. Out of clip i: the largest position at or before its
    // overlap where the packets before it are exactly the frames before
    // it. Into clip i + 1: its first IDR after the overlap whose decode
    // position is its display index.
    const size_t n = plan.clips.size();
    std::vector<int64_t> in(n, 0), out(n, 0);
    for (size_t i = 0; i < n; ++i) {
        const ClipPackets &c = *plan.clips[i];
        const int64_t count = static_cast<int64_t>(c.display.size());
        const int delay = c.video->video_delay;
        // The decode order must fit the reorder depth the stream declares.
        for (int64_t k = 0; k < count; ++k)
            if (c.display[k] < k - delay)
                return no(c.path + " reorders more frames than its stream declares");
        std::vector<uint8_t> clean(count + 1, 0);
        int32_t most = -1;
        clean[0] = 1;
        for (int64_t k = 0; k < count; ++k) {
            most = std::max(most, c.display[k]);
            clean[k + 1] = most == k;
        }
        out[i] = count;
        if (i + 1 < n) {
            const int64_t peelStart = t.items[i].frames - t.gaps[i].frames;
            int64_t cut = peelStart;
            while (cut > 0 && !clean[cut])
                --cut;
            out[i] = cut;
        }
        if (i > 0) {
            int64_t cut = t.gaps[i - 1].frames;
            while (cut < count && !(c.restart[cut] && c.display[cut] == cut && clean[cut]))
                ++cut;
            if (cut >= count && i + 1 == n)
                return no(c.path + " has no IDR frame after the overlap to cut at");
            in[i] = cut;
        }
    }
    // Copied stretches, with the re-encoded spans between them.
    int64_t encodeFrom = -1;
    for (size_t i = 0; i < n; ++i) {
        if (in[i] >= out[i])
            continue; // nothing of it is copied: the span runs through it
        const int64_t start = t.items[i].start;
        if (encodeFrom >= 0)
            plan.segments.push_back({-1, encodeFrom, start + in[i]});
        plan.segments.push_back({static_cast<int>(i), in[i], out[i]});
        encodeFrom = start + out[i];
    }
    if (plan.segments.empty() || plan.segments.front().item != 0 || plan.segments.back().item != static_cast<int>(n - 1))
        return no("no packets can be copied at either end");
    if (t.audio) {
        why = soundMismatch(plan.clips);
        if (!why.empty())
            return no(why + "; the sound is copied only when every clip's sound is alike");
        std::vector<SoundWindow> windows;
        if (!soundWindows(t, plan.clips, windows, why))
            return no(why);
        plan.sound = true;
    }
    plan.smart = true;
    plan.codec = a.video->codec_id == AV_CODEC_ID_H264 ? "h264" : "h265";
    for (const SpliceSegment &s : plan.segments)
        if (s.item >= 0)
            plan.copied += s.to - s.from;
    return plan;
}

std::string SplicePlan::describe() const
{
    const Timeline &t = timeline;
    if (!smart)
        return "splice: none, every frame is re-encoded: " + printable(why) + "\n";
    int64_t copied = 0;
    for (const SpliceSegment &s : segments)
        if (s.item >= 0)
            copied += s.to - s.from;
    std::string text = "splice: " + std::to_string(copied) + " of " + std::to_string(t.frames()) +
                       " frames copied, " + std::to_string(t.frames() - copied) + " re-encoded\n";
    text += "  output frames  what\n";
    size_t gap = 0;
    for (const SpliceSegment &s : segments) {
        if (s.item >= 0) {
            const int64_t at = t.items[s.item].start;
            std::string range = frames(at + s.from, at + s.to);
            text += "  " + range + std::string(range.size() < 15 ? 15 - range.size() : 1, ' ') + "copied: " +
                    printable(t.items[s.item].path) + " packets " + frames(s.from, s.to) + "\n";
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
                    parts += ", then " + printable(item.path) + " frames " + frames(peelTo - item.start, to - item.start);
                continue;
            }
            const int64_t alone = std::min(to, i + 1 < t.items.size() ? t.items[i + 1].start : to);
            if (from < alone)
                parts += ", then " + printable(item.path) + " frames " + frames(from - item.start, alone - item.start);
        }
        parts.erase(0, 7);
        ++gap;
        std::string range = frames(s.from, s.to);
        text += "  " + range + std::string(range.size() < 15 ? 15 - range.size() : 1, ' ') + "re-encoded (" +
                std::to_string(s.to - s.from) + " frames): " + parts + "\n";
    }
    if (sound)
        text += "sound: copied, re-encoded around each splice with the cross-fade\n";
    return text;
}

namespace {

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

// An ffmpeg child that makes the sound of one window: the two clips'
// sound from two frames before it, cross-faded as the full join does,
// encoded to AAC in an MP4 of its own (which keeps the encoder's delay).
std::unique_ptr<Process> windowChild(const Timeline &t, const SoundWindow &w, const ClipPackets &x, int bitrate,
                                     const std::string &target)
{
    const int hz = x.audio->sample_rate;
    const int64_t frame = 1024;
    const TimelineItem &xi = t.items[w.gap], &yi = t.items[w.gap + 1];
    const int64_t start = w.from - 2 * frame, end = w.from + (w.count + 2) * frame;
    const int64_t xs = samplesAt(xi.start, t.rate, hz), ys = samplesAt(yi.start, t.rate, hz);
    const int64_t fadeEnd = samplesAt(yi.start + t.gaps[w.gap].frames, t.rate, hz);
    const std::string layout = x.audio->ch_layout.nb_channels == 1 ? "mono" : "stereo";
    const std::string format = "aformat=sample_fmts=fltp:sample_rates=" + std::to_string(hz) + ":channel_layouts=" + layout;
    std::vector<std::string> argv = ffmpegCommand();
    argv.insert(argv.end(), {"-ss", fixedText(static_cast<double>(start - xs) / hz + xi.info.videoStart)});
    const std::vector<std::string> xin = inputOptions(xi.path), yin = inputOptions(yi.path);
    argv.insert(argv.end(), xin.begin(), xin.end());
    argv.insert(argv.end(), {"-vn", "-sn", "-dn", "-i", ffmpegName(xi.path)});
    const double early = yi.info.videoStart - yi.info.audioStart; // sound before the first frame
    if (early > 0)
        argv.insert(argv.end(), {"-ss", fixedText(early)});
    argv.insert(argv.end(), yin.begin(), yin.end());
    argv.insert(argv.end(), {"-vn", "-sn", "-dn", "-i", ffmpegName(yi.path)});
    std::string graph = "[0:a:0]" + format + ",asetpts=PTS-STARTPTS,apad,atrim=end_sample=" +
                        std::to_string(fadeEnd - start) + "[a0];[1:a:0]" + format;
    const int64_t delay = std::llround((yi.info.audioStart - yi.info.videoStart) * hz);
    if (delay > 0)
        graph += ",adelay=delays=" + std::to_string(delay) + "S:all=1";
    graph += ",apad,atrim=end_sample=" + std::to_string(end - ys) + "[a1];[a0][a1]acrossfade=ns=" +
             std::to_string(fadeEnd - ys) + ":c1=tri:c2=tri[aout]";
    argv.insert(argv.end(), {"-filter_complex", graph, "-map", "[aout]", "-c:a", "aac", "-b:a",
                             std::to_string(bitrate), "-f", "mp4", "-y", ffmpegName(w.file)});
    return std::make_unique<Process>(argv, false, false, target);
}

// Packets of one stream of one file, in order.
class Reader {
public:
    Reader(const std::string &path, AVMediaType type) : in_(path, path)
    {
        const int video = av_find_best_stream(in_.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        stream_ = type == AVMEDIA_TYPE_VIDEO ? video : av_find_best_stream(in_.get(), type, -1, video, nullptr, 0);
        if (stream_ < 0)
            throw fileError(path, "has lost its stream");
        in_.only(stream_);
    }
    bool next(AVPacket *p)
    {
        while (av_read_frame(in_.get(), p) >= 0) {
            if (p->stream_index == stream_)
                return true;
            av_packet_unref(p);
        }
        return false;
    }
    AVStream *stream() const { return in_->streams[stream_]; }

private:
    Demuxer in_;
    int stream_ = -1;
};

} // namespace

void runSplice(const SplicePlan &plan, const std::string &target, const std::string &tempPath, ProgressBar *bar)
{
    const Timeline &t = plan.timeline;
    WorkFolder work(tempPath, target, "splice");
    const ClipPackets &a = *plan.clips[0];

    // The sound windows first: they are short, and run beside the spans.
    std::vector<SoundWindow> windows;
    std::vector<std::unique_ptr<Process>> soundChildren;
    int bitrate = 192000;
    if (!t.encode.audioBitrate.empty()) {
        const std::string &b = t.encode.audioBitrate;
        bitrate = static_cast<int>(std::atof(b.c_str()) * (b.back() == 'k' || b.back() == 'K' ? 1000 : b.back() == 'M' ? 1000000 : 1));
    }
    if (plan.sound) {
        std::string why;
        if (!soundWindows(t, plan.clips, windows, why))
            throw fileError(target, why);
        for (SoundWindow &w : windows) {
            w.file = work.file("sound-" + std::to_string(w.gap) + ".m4a");
            soundChildren.push_back(windowChild(t, w, a, bitrate, target));
        }
    }
    // The re-encoded spans, one after the other (each uses every core).
    std::map<size_t, std::string> spans;
    for (size_t i = 0; i < plan.segments.size(); ++i) {
        const SpliceSegment &s = plan.segments[i];
        if (s.item >= 0)
            continue;
        const Timeline span = spanTimeline(t, s, plan.encoderArgs, a);
        spans[i] = work.file("span-" + std::to_string(i) + ".mkv");
        runSequence(span, target, spans[i], bar);
    }
    for (size_t i = 0; i < soundChildren.size(); ++i)
        if (soundChildren[i]->wait() != 0)
            throw fileError(t.items[windows[i].gap].path,
                            "ffmpeg cannot make the sound around its splice: " + soundChildren[i]->errorLine());

    // The output: A's stream header, every part's parameter sets in front
    // of its first packet, and one constant-rate timeline.
    const char *muxer = t.ext == ".mkv" ? "matroska" : t.ext == ".mov" ? "mov" : "mp4";
    AVFormatContext *out = nullptr;
    if (avformat_alloc_output_context2(&out, nullptr, muxer, nullptr) < 0 || !out)
        throw fileError(target, "cannot be written");
    struct Closer {
        AVFormatContext *&o;
        ~Closer()
        {
            if (o && o->pb)
                avio_closep(&o->pb);
            avformat_free_context(o);
        }
    } closer{out};
    AVStream *vout = avformat_new_stream(out, nullptr);
    avcodec_parameters_copy(vout->codecpar, a.video);
    vout->codecpar->codec_tag = 0;
    const AVRational frameTb{static_cast<int>(t.rate.den), static_cast<int>(t.rate.num)};
    vout->time_base = frameTb;
    vout->avg_frame_rate = vout->r_frame_rate = AVRational{static_cast<int>(t.rate.num), static_cast<int>(t.rate.den)};
    // Parameter sets inside the stream: the tag that says so.
    if (t.ext != ".mkv")
        vout->codecpar->codec_tag =
            a.video->codec_id == AV_CODEC_ID_H264 ? MKTAG('a', 'v', 'c', '3') : MKTAG('h', 'e', 'v', '1');
    AVStream *aout = nullptr;
    const int hz = plan.sound ? a.audio->sample_rate : 0;
    if (plan.sound) {
        aout = avformat_new_stream(out, nullptr);
        avcodec_parameters_copy(aout->codecpar, a.audio);
        aout->codecpar->codec_tag = 0;
        aout->time_base = AVRational{1, hz};
    }
    // The file is opened again by name to move its index to the front.
    out->url = av_strdup(ffmpegName(tempPath).c_str());
    out->protocol_whitelist = av_strdup("file");
    AVDictionary *options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    int err = avio_open2(&out->pb, out->url, AVIO_FLAG_WRITE, nullptr, &options);
    av_dict_free(&options);
    if (err < 0)
        throw fileError(target, "cannot be written: " + avError(err));
    if (t.ext != ".mkv")
        av_dict_set(&options, "movflags", "+faststart", 0);
    err = avformat_write_header(out, &options);
    av_dict_free(&options);
    if (err < 0)
        throw fileError(target, "cannot be written: " + avError(err));

    // The video, part by part, as a queue the writer pulls from.
    struct VideoPart {
        std::string path;
        std::shared_ptr<const ClipPackets> clip; // what its packets are
        int64_t from = 0, to = 0, shift = 0;     // packets [from, to); output frame = shift + display
        bool copied = false;                     // a clip's own packets (else a re-encoded span)
    };
    std::vector<VideoPart> vparts;
    std::vector<std::shared_ptr<const ClipPackets>> spanClips;
    for (size_t i = 0; i < plan.segments.size(); ++i) {
        const SpliceSegment &s = plan.segments[i];
        VideoPart p;
        if (s.item >= 0) {
            p.path = t.items[s.item].path;
            p.clip = plan.clips[s.item];
            p.from = s.from;
            p.to = s.to;
            p.shift = t.items[s.item].start;
            p.copied = true;
        } else {
            ClipInfo info;
            info.path = spans[i];
            auto clip = readClip(info, t.rate, false);
            if (!clip->problem.empty() || static_cast<int64_t>(clip->display.size()) != s.to - s.from)
                throw fileError(target, "the re-encoded frames " + frames(s.from, s.to) + " came out as " +
                                            std::to_string(clip->display.size()) + " packets" +
                                            (clip->problem.empty() ? "" : ": " + clip->problem));
            for (size_t k = 0; k < clip->display.size(); ++k)
                if (clip->display[k] < static_cast<int64_t>(k) - a.video->video_delay)
                    throw fileError(target, "the re-encoded frames reorder more than the clips do");
            p.path = spans[i];
            p.clip = clip;
            p.from = 0;
            p.to = static_cast<int64_t>(clip->display.size());
            p.shift = s.from;
        }
        vparts.push_back(p);
    }
    // The sound, the same way: packets of a file between two output samples.
    struct SoundPart {
        std::string path;
        int64_t lo = 0, hi = 0;   // output samples: packets starting in [lo, hi)
        int64_t shift = 0;        // output sample of the file's sample 0
        const ClipPackets *clip;  // a clip (its packets' places known), or null for a window
    };
    std::vector<SoundPart> sparts;
    if (plan.sound) {
        const int64_t total = samplesAt(t.frames(), t.rate, hz);
        for (size_t i = 0; i < t.items.size(); ++i) {
            SoundPart p;
            p.path = t.items[i].path;
            p.clip = plan.clips[i].get();
            p.shift = samplesAt(t.items[i].start, t.rate, hz);
            p.lo = i == 0 ? INT64_MIN : windows[i - 1].resume;
            p.hi = i + 1 < t.items.size() ? windows[i].from : total;
            sparts.push_back(p);
            if (i + 1 < t.items.size()) {
                SoundPart w;
                w.path = windows[i].file;
                w.clip = nullptr;
                w.shift = windows[i].from - 2048;
                w.lo = windows[i].from;
                w.hi = windows[i].from + windows[i].count * 1024;
                sparts.push_back(w);
            }
        }
    }

    const int delay = a.video->video_delay;
    size_t vi = 0, si = 0;
    std::unique_ptr<Reader> vr, sr;
    int64_t vk = 0, vindex = 0;   // packet index in the part; packets written
    int64_t sk = 0;               // packet index in the sound part
    Packet vp, sp;
    bool vHave = false, sHave = false;
    auto nextVideo = [&]() -> bool {
        for (;;) {
            if (!vr) {
                if (vi >= vparts.size())
                    return false;
                vr = std::make_unique<Reader>(vparts[vi].path, AVMEDIA_TYPE_VIDEO);
                vk = 0;
            }
            const VideoPart &part = vparts[vi];
            if (vk >= part.to || !vr->next(vp.p)) {
                if (vk < part.to)
                    throw fileError(part.path, "has fewer packets than it had");
                vr.reset();
                ++vi;
                continue;
            }
            const int64_t k = vk++;
            if (k < part.from) {
                av_packet_unref(vp.p);
                continue;
            }
            if (k == part.from) {
                // The part's parameter sets go in front of its first packet.
                const std::vector<uint8_t> &ps = part.clip->paramSets;
                Packet joined;
                av_new_packet(joined.p, static_cast<int>(ps.size()) + vp->size);
                std::memcpy(joined->data, ps.data(), ps.size());
                std::memcpy(joined->data + ps.size(), vp->data, static_cast<size_t>(vp->size));
                av_packet_copy_props(joined.p, vp.p);
                av_packet_unref(vp.p);
                av_packet_move_ref(vp.p, joined.p);
            }
            vp->pts = part.shift + part.clip->display[k];
            vp->dts = vindex++ - delay;
            vp->duration = 1;
            vp->stream_index = vout->index;
            vp->pos = -1;
            if (bar && part.copied)
                bar->advance(1);
            return true;
        }
    };
    auto nextSound = [&]() -> bool {
        for (;;) {
            if (!sr) {
                if (si >= sparts.size())
                    return false;
                sr = std::make_unique<Reader>(sparts[si].path, AVMEDIA_TYPE_AUDIO);
                sk = 0;
            }
            const SoundPart &part = sparts[si];
            if (!sr->next(sp.p)) {
                sr.reset();
                ++si;
                continue;
            }
            const int64_t k = sk++;
            int64_t at;
            if (part.clip) {
                if (k >= static_cast<int64_t>(part.clip->audioStarts.size()))
                    throw fileError(part.path, "has more sound packets than it had");
                at = part.shift + part.clip->audioStarts[static_cast<size_t>(k)];
            } else {
                at = part.shift + av_rescale_q(sp->pts, sr->stream()->time_base, AVRational{1, hz});
            }
            if (at < part.lo || at >= part.hi) {
                av_packet_unref(sp.p);
                if (at >= part.hi) {
                    sr.reset();
                    ++si;
                }
                continue;
            }
            sp->pts = sp->dts = at;
            sp->duration = 1024;
            sp->stream_index = aout->index;
            sp->pos = -1;
            return true;
        }
    };
    vHave = nextVideo();
    sHave = plan.sound && nextSound();
    while (vHave || sHave) {
        bool video = vHave;
        if (vHave && sHave)
            video = av_compare_ts(vp->dts, frameTb, sp->dts, AVRational{1, hz}) <= 0;
        AVPacket *p = video ? vp.p : sp.p;
        av_packet_rescale_ts(p, video ? frameTb : AVRational{1, hz}, out->streams[p->stream_index]->time_base);
        err = av_interleaved_write_frame(out, p);
        if (err < 0)
            throw fileError(target, "cannot be written: " + avError(err));
        if (video) {
            vHave = nextVideo();
        } else {
            sHave = nextSound();
        }
    }
    err = av_write_trailer(out);
    if (err < 0)
        throw fileError(target, "cannot be written: " + avError(err));
}

void makeSplice(const SplicePlan &plan, const std::string &out, bool quiet)
{
    const Timeline &t = plan.timeline;
    for (const std::string &warning : t.warnings)
        std::fprintf(stderr, "fourpeel: warning: %s\n", printable(warning).c_str());
    for (const std::string &note : t.notes)
        if (!quiet)
            std::fprintf(stderr, "fourpeel: note: %s\n", printable(note).c_str());
    OutputFile file(out);
    ProgressBar bar("join", t.frames(), !quiet);
    runSplice(plan, out, file.tempPath(), &bar);
    file.commit();
    bar.finish();
}

} // namespace cli
