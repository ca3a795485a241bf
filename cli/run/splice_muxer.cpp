// splice_muxer.cpp - the spliced output written through libavformat.
#include "run/splice_muxer.h"

#include <cerrno>

#include "base/errors.h"
#include "media/ffmpeg_child.h"

namespace cli {

namespace {

// A failed write in one line: the disk's state in the words the rest of
// the program uses for it (and its class, a retry elsewhere may work),
// else libavformat's.
Error writeError(const std::string &target, int err)
{
    for (const int e : {ENOSPC, EFBIG, EDQUOT})
        if (err == AVERROR(e))
            return fileError(errnoReason(e), target, storageText(e));
    return fileError(target, "cannot be written: " + avError(err));
}

// A stream's language and title, as its first clip's says them: values
// handed from one dictionary of libavformat's to another, never to a child.
void keepTags(AVStream *s, const AVDictionary *tags)
{
    for (const char *key : {"language", "title"})
        if (const AVDictionaryEntry *e = av_dict_get(tags, key, nullptr, 0))
            av_dict_set(&s->metadata, key, e->value, 0);
}

} // namespace

SpliceMuxer::SpliceMuxer(const Timeline &t, const ClipPackets &a, bool sound,
                         const std::vector<const OtherTrack *> &others, const std::string &target,
                         const std::string &tempPath, AVRational videoTb)
    : target_(target)
{
    // A's stream header and one constant-rate timeline.
    const char *muxer = t.ext == ".mkv" ? "matroska" : t.ext == ".mov" ? "mov" : "mp4";
    if (avformat_alloc_output_context2(&out_.p, nullptr, muxer, nullptr) < 0 || !out_.p)
        throw fileError(target, "cannot be written");
    video_ = avformat_new_stream(out_.p, nullptr);
    avcodec_parameters_copy(video_->codecpar, a.video);
    video_->codecpar->codec_tag = 0;
    // Matroska writes the display size from the stream's pixel shape
    // (the codec's is not read): the one the plan shows.
    if (t.sar.num > 0 && t.sar.den > 0)
        video_->sample_aspect_ratio = video_->codecpar->sample_aspect_ratio =
            AVRational{static_cast<int>(t.sar.num), static_cast<int>(t.sar.den)};
    // An untagged clip is shown in the colours the plan assumes for it;
    // the container says them, as the full join's output does, while the
    // copied stream itself stays as it is.
    AVCodecParameters *v = video_->codecpar;
    if (v->color_space == AVCOL_SPC_UNSPECIFIED && av_color_space_from_name(t.colour.matrix.c_str()) >= 0)
        v->color_space = static_cast<AVColorSpace>(av_color_space_from_name(t.colour.matrix.c_str()));
    if (v->color_primaries == AVCOL_PRI_UNSPECIFIED && av_color_primaries_from_name(t.colour.primaries.c_str()) >= 0)
        v->color_primaries = static_cast<AVColorPrimaries>(av_color_primaries_from_name(t.colour.primaries.c_str()));
    if (v->color_trc == AVCOL_TRC_UNSPECIFIED && av_color_transfer_from_name(t.colour.transfer.c_str()) >= 0)
        v->color_trc = static_cast<AVColorTransferCharacteristic>(av_color_transfer_from_name(t.colour.transfer.c_str()));
    if (v->color_range == AVCOL_RANGE_UNSPECIFIED)
        v->color_range = t.colour.fullRange ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
    frameTb_ = videoTb;
    video_->time_base = frameTb_;
    video_->avg_frame_rate = video_->r_frame_rate =
        AVRational{static_cast<int>(t.rate.num), static_cast<int>(t.rate.den)};
    // The sample entry every player takes (avc3/hev1 are refused by some
    // phones' players and by WebCodecs): A's sets in the description. Parts
    // whose sets differ carry theirs before each of their key frames, which
    // every decoder takes over the description's.
    if (t.ext != ".mkv")
        video_->codecpar->codec_tag =
            a.video->codec_id == AV_CODEC_ID_H264 ? MKTAG('a', 'v', 'c', '1') : MKTAG('h', 'v', 'c', '1');
    if (sound) {
        sound_ = avformat_new_stream(out_.p, nullptr);
        avcodec_parameters_copy(sound_->codecpar, a.audio);
        sound_->codecpar->codec_tag = 0;
        sound_->time_base = AVRational{1, a.audio->sample_rate};
        keepTags(sound_, a.audioTags);
    }
    for (const OtherTrack *x : others) {
        AVStream *s = avformat_new_stream(out_.p, nullptr);
        avcodec_parameters_copy(s->codecpar, x->par);
        s->codecpar->codec_tag = 0;
        s->time_base = x->type == AVMEDIA_TYPE_AUDIO ? AVRational{1, x->par->sample_rate} : AVRational{1, 1000};
        s->disposition = x->disposition;
        keepTags(s, x->tags);
        others_.push_back(s);
    }
    // The file is opened again by name to move its index to the front.
    out_.p->url = av_strdup(ffmpegName(tempPath).c_str());
    out_.p->protocol_whitelist = av_strdup("file");
    AVDictionary *options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    int err = avio_open2(&out_.p->pb, out_.p->url, AVIO_FLAG_WRITE, nullptr, &options);
    av_dict_free(&options);
    if (err < 0)
        throw writeError(target, err);
    if (t.ext != ".mkv")
        av_dict_set(&options, "movflags", "+faststart", 0);
    err = avformat_write_header(out_.p, &options);
    av_dict_free(&options);
    if (err < 0)
        throw writeError(target, err);
}

SpliceMuxer::Context::~Context()
{
    if (p && p->pb)
        avio_closep(&p->pb);
    avformat_free_context(p);
}

void SpliceMuxer::write(AVPacket *p, AVRational tb)
{
    av_packet_rescale_ts(p, tb, out_.p->streams[p->stream_index]->time_base);
    const int err = av_interleaved_write_frame(out_.p, p);
    if (err < 0)
        throw writeError(target_, err);
}

void SpliceMuxer::finish()
{
    const int err = av_write_trailer(out_.p);
    if (err < 0)
        throw writeError(target_, err);
}

} // namespace cli
