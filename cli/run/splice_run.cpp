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
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>

#include "base/child_process.h"
#include "base/errors.h"
#include "base/output_file.h"
#include "base/progress.h"
#include "base/text.h"
#include "base/work_folder.h"
#include "media/clip_packets.h"
#include "media/encoder_settings.h"
#include "media/ffmpeg_child.h"
#include "run/sequence_runner.h"

namespace cli {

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
std::unique_ptr<Process> windowChild(const Timeline &t, const SoundWindow &w, const std::string &file,
                                     const ClipPackets &x, int bitrate, const std::string &target)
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
                             std::to_string(bitrate), "-f", "mp4", "-y", ffmpegName(file)});
    return std::make_unique<Process>(argv, false, false, target);
}

} // namespace

void runSplice(const SplicePlan &plan, const std::string &target, const std::string &tempPath, ProgressBar *bar)
{
    const Timeline &t = plan.timeline;
    WorkFolder work(tempPath, target, "splice");
    const ClipPackets &a = *plan.clips[0];

    // The sound windows first: they are short, and run beside the spans.
    const std::vector<SoundWindow> &windows = plan.windows;
    std::vector<std::string> windowFiles;
    std::vector<std::unique_ptr<Process>> soundChildren;
    if (plan.sound) {
        for (const SoundWindow &w : windows) {
            windowFiles.push_back(work.file("sound-" + std::to_string(w.gap) + ".m4a"));
            soundChildren.push_back(windowChild(t, w, windowFiles.back(), a, plan.audioBitrate, target));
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
                throw fileError(target, "the re-encoded frames " + frameRange(s.from, s.to) + " came out as " +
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
                w.path = windowFiles[i];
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
    std::unique_ptr<PacketReader> vr, sr;
    int64_t vk = 0, vindex = 0;   // packet index in the part; packets written
    int64_t sk = 0;               // packet index in the sound part
    AvPacket vp, sp;
    bool vHave = false, sHave = false;
    auto nextVideo = [&]() -> bool {
        for (;;) {
            if (!vr) {
                if (vi >= vparts.size())
                    return false;
                vr = std::make_unique<PacketReader>(vparts[vi].path, AVMEDIA_TYPE_VIDEO);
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
                AvPacket joined;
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
                sr = std::make_unique<PacketReader>(sparts[si].path, AVMEDIA_TYPE_AUDIO);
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
