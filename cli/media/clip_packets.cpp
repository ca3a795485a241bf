// clip_packets.cpp - a clip's packets read through libavformat.
#include "media/clip_packets.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "base/errors.h"
#include "media/container_tables.h"
#include "media/ffmpeg_child.h"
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

// The sound on the clip's timeline, sample by sample: each packet follows
// the one before it (its times only check that none is missing).
void placeSound(ClipPackets &clip, const AVStream *as, const std::vector<int64_t> &audioPts,
                const std::vector<int64_t> &audioDurations, const ClipInfo &info)
{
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
            clip.soundProblem = "a sound packet has no time";
            break;
        }
        const int64_t expected = shift + std::llround(static_cast<double>(audioPts[k] - start) * atick * rateHz);
        if (std::llabs(expected - at) > slack) {
            clip.soundProblem = "its sound has gaps";
            break;
        }
        clip.audioStarts.push_back(at);
        const int64_t d = audioDurations[k] > 0 ? std::llround(static_cast<double>(audioDurations[k]) * atick * rateHz)
                                                : frame;
        if (std::llabs(d - frame) > slack && k + 1 < audioPts.size()) {
            clip.soundProblem = "its sound packets are not all one length";
            break;
        }
        at += frame;
    }
    clip.audioEnd = at;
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
    // Sets met in the packets that differ from the header's (a camera that
    // repeats them is fine, a spliced file carries each part's own).
    const bool avc = codec == AV_CODEC_ID_H264 || codec == AV_CODEC_ID_HEVC;
    ParameterSets sets(codec == AV_CODEC_ID_H264);
    sets.take(clip->paramSets.data(), clip->paramSets.size());
    std::vector<int64_t> pts;
    std::vector<int64_t> audioPts, audioDurations;
    bool discarded = false;
    AvPacket pkt;
    while (av_read_frame(in.get(), pkt.p) >= 0) {
        // The probe has refused longer listings; a file that grew since
        // is bounded here as well.
        if (pts.size() + audioPts.size() >= MAX_TABLE_ENTRIES)
            throw tooLargeError(info.path, "has more than " + std::to_string(MAX_TABLE_ENTRIES) +
                                               " packets, more than any clip this program joins");
        if (pkt->stream_index == v) {
            if (pkt->flags & AV_PKT_FLAG_DISCARD)
                discarded = true;
            else if (pkt->pts == AV_NOPTS_VALUE)
                clip->problem = "a packet has no time";
            pts.push_back(pkt->pts);
            if (avc && clip->problem.empty() && sets.take(pkt->data, static_cast<size_t>(std::max(0, pkt->size))))
                clip->setsChange = true;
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
    auto evenAt = [&](const Rational &r) {
        const double first = static_cast<double>(pts[order[0]]) * tick;
        for (size_t k = 1; k < n; ++k) {
            const double at = static_cast<double>(pts[order[k]]) * tick - first;
            if (std::fabs(at - static_cast<double>(k) / r.value()) > tick + 1e-6 || pts[order[k]] == pts[order[k - 1]])
                return false;
        }
        return true;
    };
    // A clip evenly spaced at a rate of its own is not a variable-rate
    // one: the plan names the other rate as the reason.
    if (n > 0 && clip->problem.empty() && !evenAt(rate) && (info.rate == rate || info.rate.num <= 0 || !evenAt(info.rate)))
        clip->problem = "its frames are not evenly spaced (a variable rate)";
    if (as)
        placeSound(*clip, as, audioPts, audioDurations, info);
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

PacketReader::PacketReader(const std::string &path, AVMediaType type) : in_(std::make_unique<Demuxer>(path, path))
{
    const int video = av_find_best_stream(in_->get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    stream_ = type == AVMEDIA_TYPE_VIDEO ? video : av_find_best_stream(in_->get(), type, -1, video, nullptr, 0);
    if (stream_ < 0)
        throw fileError(path, "has lost its stream");
    in_->only(stream_);
}

PacketReader::~PacketReader() = default;

bool PacketReader::next(AVPacket *p)
{
    while (av_read_frame(in_->get(), p) >= 0) {
        if (p->stream_index == stream_)
            return true;
        av_packet_unref(p);
    }
    return false;
}

AVStream *PacketReader::stream() const { return (*in_)->streams[stream_]; }

} // namespace cli
