// splice_run.cpp - the smart join: packets read and written with libavformat,
// the re-encoded spans and the sound windows made by ffmpeg children.
//
// libavformat rather than ffmpeg's concat demuxer: the cuts are decode
// positions (packet counts), which only a packet loop can take exactly;
// where the parts' parameter sets differ, each part's go in front of every
// key frame of it in the stream's own length-prefixed form, whatever the
// container and codec (the concat demuxer converts only H.264 from MP4);
// and the timestamps
// are written as one constant-rate stream, so no part's own offsets or
// rounding (Matroska's milliseconds) reach the output.
#include "run/splice_run.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "base/child_process.h"
#include "base/errors.h"
#include "base/output_file.h"
#include "base/progress.h"
#include "base/report.h"
#include "base/text.h"
#include "base/work_folder.h"
#include "media/clip_packets.h"
#include "media/encoder_settings.h"
#include "media/ffmpeg_child.h"
#include "media/hevc_units.h"
#include "media/parameter_sets.h"
#include "run/sequence_runner.h"
#include "run/splice_muxer.h"
#include "run/splice_windows.h"

namespace cli {

namespace {

struct VideoPart {
    std::string path;
    std::shared_ptr<const ClipPackets> clip; // what its packets are
    int64_t from = 0, to = 0, shift = 0;     // packets [from, to); output frame = shift + display
    bool copied = false;                     // a clip's own packets (else a re-encoded span)
    bool cra = false;                        // packet `from` a CRA, made a BLA
    int64_t leading = 0;                     // its leading pictures, right after it, left out
};

struct SoundPart {
    std::string path;
    int stream = -1;          // the file's stream, -1 for its sound (a made file's one)
    int64_t lo = 0, hi = 0;   // output samples: packets starting in [lo, hi)
    int64_t shift = 0;        // output sample of the file's sample 0
    const std::vector<int64_t> *starts = nullptr; // a clip's packets' places, or null for a window
    int64_t last = 1024;      // a clip's last packet's length
};

// One sound track of the output as the run makes it: the plan's sound, or
// one of the other sound tracks it keeps.
struct SoundTrack {
    const AVCodecParameters *par = nullptr; // the first clip's
    std::vector<int> streams;               // each clip's stream
    std::vector<const std::vector<int64_t> *> starts;
    std::vector<int64_t> lasts;
    const std::vector<SoundWindow> *windows = nullptr;
    int64_t padFrom = 0, padCount = 0, leadFrom = 0, leadCount = 0;
    std::vector<std::string> windowFiles;   // made by the run
    std::string silence;
};

// Its windows and its silences before and after, from the plan (the main
// sound) or a kept track: both carry them under the same names.
template <typename From> void endsFrom(SoundTrack &track, const From &from)
{
    track.windows = &from.windows;
    track.padFrom = from.padFrom;
    track.padCount = from.padCount;
    track.leadFrom = from.leadFrom;
    track.leadCount = from.leadCount;
}

std::vector<SoundTrack> soundTracks(const SplicePlan &plan)
{
    std::vector<SoundTrack> tracks;
    if (!plan.sound)
        return tracks;
    SoundTrack main;
    main.par = plan.reference().audio;
    for (const auto &c : plan.clips) {
        main.streams.push_back(c ? c->audioIndex : -1);
        main.starts.push_back(c ? &c->audioStarts : nullptr);
        main.lasts.push_back(c ? c->audioLast : 0);
    }
    endsFrom(main, plan);
    tracks.push_back(main);
    for (const KeptTrack &k : plan.kept) {
        if (k.first().type != AVMEDIA_TYPE_AUDIO)
            continue;
        SoundTrack other;
        other.par = k.first().par;
        for (const OtherTrack *x : k.tracks) {
            other.streams.push_back(x ? x->index : -1);
            other.starts.push_back(x ? &x->starts : nullptr);
            other.lasts.push_back(x ? x->last : 0);
        }
        endsFrom(other, k);
        tracks.push_back(other);
    }
    return tracks;
}

// The video, part by part: the clips' copied stretches and the re-encoded
// spans between them (read back, and checked against the plan).
std::vector<VideoPart> videoParts(const SplicePlan &plan, const std::map<size_t, std::string> &spans,
                                  const std::string &target)
{
    const Timeline &t = plan.timeline;
    const ClipPackets &a = plan.reference();
    std::vector<VideoPart> parts;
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
            p.cra = s.cra;
            p.leading = s.leading;
        } else {
            ClipInfo info;
            info.path = spans.at(i);
            auto clip = readClip(info, t.rate, false);
            if (!clip->problem.empty() || static_cast<int64_t>(clip->display.size()) != s.to - s.from) {
                throw fileError(target, "the re-encoded frames " + frameRange(s.from, s.to) + " came out as " +
                                            std::to_string(clip->display.size()) + " packets" +
                                            (clip->problem.empty() ? "" : ": " + clip->problem));
            }
            for (size_t k = 0; k < clip->display.size(); ++k)
                if (clip->display[k] < static_cast<int64_t>(k) - a.video->video_delay)
                    throw fileError(target, "the re-encoded frames reorder more than the clips do");
            p.path = spans.at(i);
            p.clip = clip;
            p.from = 0;
            p.to = static_cast<int64_t>(clip->display.size());
            p.shift = s.from;
        }
        parts.push_back(p);
    }
    return parts;
}

// A sound file this run made (a window, or silence): its `count` AAC
// frames laid on the output from sample `from`, its sample 0 2048 before.
SoundPart madePart(const std::string &path, int64_t from, int64_t count)
{
    SoundPart p;
    p.path = path;
    p.shift = from - 2048;
    p.lo = from;
    p.hi = from + count * 1024;
    return p;
}

// The sound, the same way: packets of a file between two output samples,
// the clips' own around the windows made for the splices.
std::vector<SoundPart> soundParts(const SplicePlan &plan, const SoundTrack &track)
{
    const Timeline &t = plan.timeline;
    const std::vector<SoundWindow> &windows = *track.windows;
    const int hz = track.par->sample_rate;
    std::vector<SoundPart> sparts;
    const int64_t total = samplesAt(t.frames(), t.rate, hz);
    auto clipPart = [&](int i, int64_t lo, int64_t hi, int64_t offset) {
        const size_t k = static_cast<size_t>(i);
        SoundPart p;
        p.path = t.items[k].path;
        p.stream = track.streams[k];
        p.starts = track.starts[k];
        p.last = track.lasts[k];
        p.shift = samplesAt(t.items[k].start, t.rate, hz) + offset;
        p.lo = lo;
        p.hi = hi;
        sparts.push_back(p);
    };
    // Each clip's own sound between the window before it and the one
    // after it, as far off its picture as they lay it; the show's start
    // and end are windows when pictures are there.
    int64_t lo = INT64_MIN;
    for (size_t k = 0; k < windows.size(); ++k) {
        if (windows[k].out >= 0)
            clipPart(windows[k].out, lo, windows[k].from, windows[k].before);
        sparts.push_back(madePart(track.windowFiles[k], windows[k].from, windows[k].count));
        lo = windows[k].resume;
    }
    const int lastClip = windows.empty() ? 0 : windows.back().in;
    if (lastClip >= 0)
        clipPart(lastClip, lo, total, windows.empty() ? 0 : windows.back().after);
    if (track.leadCount > 0)
        sparts.insert(sparts.begin(), madePart(track.silence, track.leadFrom, track.leadCount));
    if (track.padCount > 0)
        sparts.push_back(madePart(track.silence, track.padFrom, track.padCount));
    return sparts;
}

// Whether the output needs parameter sets inside the stream: the header
// holds A's, so a part whose sets differ (the span's rate is in its PPS,
// B's options in its SPS and PPS) or a clip that changes them in its own
// packets decodes right only where its sets come before its key frames.
bool setsVary(const std::vector<VideoPart> &parts)
{
    for (const VideoPart &p : parts)
        if (p.clip->setsChange || p.clip->paramSets != parts.front().clip->paramSets)
            return true;
    return false;
}

// A copy's first packet, a CRA, made a BLA: with leading pictures (left
// out, as a decoder drops a BLA's RASL pictures) BLA_W_LP, else BLA_N_LP.
// Only the type field of each slice's NAL header changes.
void makeBla(AVPacket *p, const VideoPart &part)
{
    if (av_packet_make_writable(p) < 0)
        throw fileError(part.path, "cannot be copied: out of memory");
    if (craToBla(p->data, static_cast<size_t>(std::max(0, p->size)), part.leading > 0 ? HEVC_BLA_W_LP : HEVC_BLA_N_LP) <= 0)
        throw fileError(part.path, "has changed: packet " + std::to_string(part.from) + " is no longer a CRA picture");
}

// The video's packets in output order, shifted onto the output's frames,
// decoding times one a frame. Where the parts' parameter sets vary, every
// key frame a player may start at (a seek, a file split again) has the
// sets its part was encoded with in front of it: those of the part's
// header as its own packets since have changed them.
class VideoFeed {
public:
    VideoFeed(std::vector<VideoPart> parts, int delay, int stream, ProgressBar *bar, const SplicePlan &plan,
              const std::string &target)
        : parts_(std::move(parts)), delay_(delay), stream_(stream), bar_(bar), repeat_(setsVary(parts_))
    {
        if (plan.own)
            ownTimes(plan, target);
    }
    bool inBandSets() const { return repeat_; }
    bool next(AVPacket *p)
    {
        for (;;) {
            if (!reader_) {
                if (vi_ >= parts_.size())
                    return false;
                reader_ = std::make_unique<PacketReader>(parts_[vi_].path, AVMEDIA_TYPE_VIDEO);
                const ClipPackets &clip = *parts_[vi_].clip;
                sets_ = std::make_unique<ParameterSets>(clip.video->codec_id == AV_CODEC_ID_H264);
                sets_->take(clip.paramSets.data(), clip.paramSets.size());
                k_ = 0;
            }
            const VideoPart &part = parts_[vi_];
            if (k_ >= part.to || !reader_->next(p)) {
                if (k_ < part.to)
                    throw fileError(part.path, "has fewer packets than it had");
                reader_.reset();
                ++vi_;
                continue;
            }
            const int64_t k = k_++;
            if (k < part.from || (part.cra && k > part.from && k <= part.from + part.leading)) {
                sets_->take(p->data, static_cast<size_t>(std::max(0, p->size)));
                av_packet_unref(p);
                continue;
            }
            if (part.cra && k == part.from) {
                // The plan took this CRA because the span's settings store
                // as many pictures as the clip: proven here on the span's
                // own SPS, so that no decoder may drop its last frames.
                const std::string mine = hevcPictureStoreOf(sets_->bytes());
                const std::string before = vi_ > 0 ? parts_[vi_ - 1].clip->pictureStore : std::string();
                if (mine.empty() || mine != before)
                    throw fileError(part.path, "cannot follow the re-encoded frames at its CRA: they are " + before +
                                                   ", it is " + mine);
                makeBla(p, part);
            }
            if (repeat_ && (k == part.from || (p->flags & AV_PKT_FLAG_KEY))) {
                // The sets in force before this packet go in front of it;
                // its own, if it has any, follow and take over.
                const std::vector<uint8_t> ps = sets_->bytes();
                sets_->take(p->data, static_cast<size_t>(std::max(0, p->size)));
                AvPacket joined;
                if (av_new_packet(joined.p, static_cast<int>(ps.size()) + p->size) < 0)
                    throw fileError(part.path, "cannot be copied: out of memory");
                std::memcpy(joined->data, ps.data(), ps.size());
                std::memcpy(joined->data + ps.size(), p->data, static_cast<size_t>(p->size));
                av_packet_copy_props(joined.p, p);
                av_packet_unref(p);
                av_packet_move_ref(p, joined.p);
            } else {
                sets_->take(p->data, static_cast<size_t>(std::max(0, p->size)));
            }
            if (!shows_.empty()) {
                // Each frame at its time in the output; packet n decoded at
                // frame n's time less the reordering's lead, so that the
                // decoding steps (MP4's stts) are the frames' own and add
                // up to the picture's length, the last packet's included.
                const size_t at = starts_[vi_] + static_cast<size_t>(part.clip->display[k] - part.from - part.leading);
                const size_t n = static_cast<size_t>(written_);
                p->pts = shows_[at];
                p->dts = shows_[n] - lead_;
                p->duration = n + 1 == shows_.size() ? steps_.back() : steps_[at];
                ++written_;
                p->stream_index = stream_;
                p->pos = -1;
                if (bar_ && part.copied)
                    bar_->advance(1);
                return true;
            }
            p->pts = part.shift + part.clip->grid(part.clip->display[k]);
            p->dts = written_++ - delay_ + held_;
            // A first frame held longer lasts as long in decode order too,
            // so that the frame steps add up to the picture's length.
            if (part.copied && k == 0)
                held_ += part.clip->held;
            p->duration = 1;
            p->stream_index = stream_;
            p->pos = -1;
            if (bar_ && part.copied)
                bar_->advance(1);
            return true;
        }
    }

private:
    // Every frame's time in the output, in display order, in 1/tbDen s:
    // a clip's whose frames keep their own times at those from its first
    // frame, the others on the output's grid; and how long each lasts
    // (up to the next, the last as its own).
    void ownTimes(const SplicePlan &plan, const std::string &target)
    {
        const Timeline &t = plan.timeline;
        const AVRational tb{1, static_cast<int>(plan.tbDen)};
        frameTicks_ = plan.tbDen * t.rate.den / t.rate.num;
        int64_t last = frameTicks_;
        for (const VideoPart &part : parts_) {
            starts_.push_back(shows_.size());
            const ClipPackets &c = *part.clip;
            // (from a CRA the packets written show frames from + leading on)
            for (int64_t r = part.from + part.leading; r < part.to; ++r)
                shows_.push_back(part.copied && c.own
                                     ? part.shift * frameTicks_ + av_rescale_q(c.times[static_cast<size_t>(r)], c.tb, tb)
                                     : (part.shift + (part.copied ? c.grid(r) : r)) * frameTicks_);
            last = part.copied && c.own && part.to == static_cast<int64_t>(c.times.size())
                       ? av_rescale_q(c.end - c.times.back(), c.tb, tb)
                       : frameTicks_;
        }
        for (size_t j = 0; j < shows_.size(); ++j) {
            steps_.push_back(j + 1 < shows_.size() ? shows_[j + 1] - shows_[j] : last);
            if (steps_.back() <= 0)
                throw fileError(target, "the frames of its parts do not follow each other in time");
        }
        // A packet is shown at most `delay` frames after its decode place
        // (the plan checked each part's reordering), so decoding times
        // earlier by the longest `delay` steps come before every showing.
        const size_t delay = static_cast<size_t>(std::max(0, delay_));
        for (size_t j = delay; j < shows_.size(); ++j)
            lead_ = std::max(lead_, shows_[j] - shows_[j - delay]);
        for (size_t j = 0; j < delay && j < shows_.size(); ++j)
            lead_ = std::max(lead_, shows_[j] - shows_[0] + static_cast<int64_t>(delay - j) * frameTicks_);
    }

    std::vector<VideoPart> parts_;
    std::vector<int64_t> shows_, steps_; // with own times: each frame's time and length, in display order
    std::vector<size_t> starts_;         // where each part's frames start in shows_
    int64_t frameTicks_ = 1;             // a frame of the output's grid, in 1/tbDen s
    int64_t lead_ = 0;                   // how much earlier packet n is decoded than frame n is shown
    int delay_, stream_;
    ProgressBar *bar_;
    bool repeat_;
    size_t vi_ = 0;
    std::unique_ptr<PacketReader> reader_;
    std::unique_ptr<ParameterSets> sets_; // of the part being read, as of its packet k_
    int64_t k_ = 0, written_ = 0;         // packet index in the part; packets written
    int64_t held_ = 0;                    // frames a copied first frame is held for, so far
};

// The sound's packets in output order, each part's between its two output
// samples.
class SoundFeed {
public:
    SoundFeed(std::vector<SoundPart> parts, int hz, int stream) : parts_(std::move(parts)), hz_(hz), stream_(stream) {}
    bool next(AVPacket *p)
    {
        for (;;) {
            if (!reader_) {
                if (si_ >= parts_.size())
                    return false;
                reader_ = parts_[si_].stream < 0 ? std::make_unique<PacketReader>(parts_[si_].path, AVMEDIA_TYPE_AUDIO)
                                                 : std::make_unique<PacketReader>(parts_[si_].path, parts_[si_].stream);
                k_ = 0;
            }
            const SoundPart &part = parts_[si_];
            if (!reader_->next(p)) {
                reader_.reset();
                ++si_;
                continue;
            }
            const int64_t k = k_++;
            int64_t at;
            if (part.starts) {
                if (k >= static_cast<int64_t>(part.starts->size()))
                    throw fileError(part.path, "has more sound packets than it had");
                at = part.shift + (*part.starts)[static_cast<size_t>(k)];
            } else {
                at = part.shift + av_rescale_q(p->pts, reader_->stream()->time_base, AVRational{1, hz_});
            }
            if (at < part.lo || at >= part.hi) {
                av_packet_unref(p);
                if (at >= part.hi) {
                    reader_.reset();
                    ++si_;
                }
                continue;
            }
            p->pts = p->dts = at;
            // Whole frames, but for the output's last packet when it is a
            // clip's own last: its length (the encoder's padding left out)
            // ends the sound where the clip's did.
            p->duration = part.starts && si_ + 1 == parts_.size() && k + 1 == static_cast<int64_t>(part.starts->size())
                              ? part.last
                              : 1024;
            p->stream_index = stream_;
            p->pos = -1;
            return true;
        }
    }

private:
    std::vector<SoundPart> parts_;
    int hz_, stream_;
    size_t si_ = 0;
    std::unique_ptr<PacketReader> reader_;
    int64_t k_ = 0; // packet index in the sound part
};

// Subtitles, clip after clip: each cue moved from its clip's timeline onto
// the output's, kept only over the stretch of the output that is its
// clip's (subtitleReach), a cue across either end cut to that stretch.
// Timed in milliseconds, as every container here keeps them.
class SubtitleFeed {
public:
    SubtitleFeed(const SplicePlan &plan, const KeptTrack &kept, int stream) : plan_(plan), kept_(kept), stream_(stream) {}
    bool next(AVPacket *p)
    {
        const Timeline &t = plan_.timeline;
        for (;;) {
            if (!reader_) {
                if (i_ >= t.items.size())
                    return false;
                if (!kept_.tracks[i_]) {
                    ++i_; // a show's picture: no subtitles
                    continue;
                }
                reader_ = std::make_unique<PacketReader>(t.items[i_].path, kept_.tracks[i_]->index);
                subtitleReach(t, i_, from_, to_);
            }
            if (!reader_->next(p)) {
                reader_.reset();
                ++i_;
                continue;
            }
            // The clip's first frame shows at the output's frame
            // items[i].start.
            const double tick = av_q2d(reader_->stream()->time_base);
            const double shift = static_cast<double>(t.items[i_].start) / t.rate.value() - plan_.clips[i_]->videoZero;
            const double start = static_cast<double>(p->pts) * tick + shift;
            const double end = start + static_cast<double>(std::max<int64_t>(0, p->duration)) * tick;
            const int64_t a = std::llround(std::max(start, from_) * 1000), b = std::llround(std::min(end, to_) * 1000);
            // MP4's empty samples between cues are left to the muxer,
            // which writes one after each cue that has no other after it.
            const bool empty = kept_.tracks[i_]->par->codec_id == AV_CODEC_ID_MOV_TEXT &&
                               (p->size < 2 || (p->data[0] == 0 && p->data[1] == 0));
            if (p->pts == AV_NOPTS_VALUE || empty || b <= a || a < written_) {
                av_packet_unref(p);
                continue;
            }
            p->pts = p->dts = a;
            p->duration = b - a;
            written_ = a;
            p->stream_index = stream_;
            p->pos = -1;
            const AVCodecID codec = kept_.tracks[i_]->par->codec_id;
            if (codec == AV_CODEC_ID_ASS || codec == AV_CODEC_ID_SSA)
                renumber(p);
            return true;
        }
    }

private:
    // An ASS event in Matroska starts with its read order ("12,0,Default,
    // ..."), by which players tell a repeated event from a new one: each
    // clip's count from 0, so the output's are counted afresh. A packet
    // without one is left as it is.
    void renumber(AVPacket *p)
    {
        const size_t size = static_cast<size_t>(std::max(0, p->size));
        size_t digits = 0;
        while (digits < size && digits < 20 && p->data[digits] >= '0' && p->data[digits] <= '9')
            ++digits;
        if (digits == 0 || digits >= size || p->data[digits] != ',')
            return;
        const std::string order = std::to_string(events_++);
        AvPacket renumbered;
        if (av_new_packet(renumbered.p, static_cast<int>(order.size() + size - digits)) < 0)
            throw fileError(plan_.timeline.items[i_].path, "cannot be copied: out of memory");
        std::memcpy(renumbered->data, order.data(), order.size());
        std::memcpy(renumbered->data + order.size(), p->data + digits, size - digits);
        av_packet_copy_props(renumbered.p, p);
        av_packet_unref(p);
        av_packet_move_ref(p, renumbered.p);
    }

    const SplicePlan &plan_;
    const KeptTrack &kept_;
    int stream_;
    size_t i_ = 0;
    std::unique_ptr<PacketReader> reader_;
    double from_ = 0, to_ = 0;       // the stretch of the output that is clip i_'s, seconds
    int64_t written_ = INT64_MIN;    // the last cue's start, milliseconds
    int64_t events_ = 0;             // ASS events written
};

// The sound windows and silences of every sound track, started at once,
// each watched by a thread of its own, so that a window's failure ends
// the spans at once and is the one told.
class SoundChildren {
public:
    SoundChildren(const SplicePlan &plan, std::vector<SoundTrack> &tracks, WorkFolder &work, const std::string &target)
    {
        const Timeline &t = plan.timeline;
        for (size_t n = 0; n < tracks.size(); ++n) {
            SoundTrack &track = tracks[n];
            // sound-G.m4a for the sound, sound-G.N.m4a for its N-th other track.
            const std::string tag = n > 0 ? '.' + std::to_string(n) : std::string();
            for (const SoundWindow &w : *track.windows) {
                track.windowFiles.push_back(work.file("sound-" + std::to_string(w.gap) + tag + ".m4a"));
                children_.push_back(windowChild(t, w, track.windowFiles.back(), track.par, track.streams,
                                                plan.audioBitrate, target));
                blame_.push_back({t.items[static_cast<size_t>(w.out >= 0 ? w.out : w.in)].path, true});
            }
            // The silence before a late sound or after a short one, with them.
            track.silence = work.file("silence" + tag + ".m4a");
            if (track.padCount > 0 || track.leadCount > 0) {
                children_.push_back(silenceChild(track.par, std::max(track.padCount, track.leadCount), plan.audioBitrate,
                                                 track.silence, target));
                blame_.push_back({t.items.back().path, false});
            }
        }
        for (size_t i = 0; i < children_.size(); ++i)
            watchers_.emplace_back([this, i, target] {
                Process &p = *children_[i];
                if (p.wait() == 0 || childrenStopped())
                    return;
                std::lock_guard<std::mutex> lock(failLock_);
                if (failed_)
                    return;
                const auto &[path, window] = blame_[i];
                failed_ = std::make_exception_ptr(
                    window ? childFailure(p, path, "ffmpeg cannot make the sound around its splice",
                                          "making the sound around a splice", target)
                           : childFailure(p, path, "ffmpeg cannot make the silence beside its sound",
                                          "making the silence beside its sound", target));
                stopChildren();
            });
    }
    ~SoundChildren()
    {
        // Reached by an error too: the windows still running are ended.
        for (auto &c : children_)
            c->end();
        wait();
    }
    void wait()
    {
        for (std::thread &t : watchers_)
            t.join();
        watchers_.clear();
    }
    std::exception_ptr failure()
    {
        std::lock_guard<std::mutex> lock(failLock_);
        return failed_;
    }

private:
    std::vector<std::unique_ptr<Process>> children_;
    std::vector<std::pair<std::string, bool>> blame_; // each child's clip, and whether it makes a window
    std::mutex failLock_;
    std::exception_ptr failed_; // guarded by failLock_
    std::vector<std::thread> watchers_;
};

// One stream's packets in output order, with the time base they are
// timed in.
struct Feed {
    std::function<bool(AVPacket *)> next;
    AVRational tb;
    AvPacket packet;
    bool have = false;
};

} // namespace

void runSplice(const SplicePlan &plan, const std::string &target, const std::string &tempPath, ProgressBar *bar)
{
    const Timeline &t = plan.timeline;
    WorkFolder work(tempPath, target, "splice");
    const ClipPackets &a = plan.reference();

    // The sound windows first: they are short, and run beside the spans.
    std::vector<SoundTrack> tracks = soundTracks(plan);
    SoundChildren sound(plan, tracks, work, target);
    // The re-encoded spans, one after the other (each uses every core).
    std::map<size_t, std::string> spans;
    try {
        for (size_t i = 0, k = 0; i < plan.segments.size(); ++i) {
            if (plan.segments[i].item >= 0)
                continue;
            spans[i] = work.file("span-" + std::to_string(i) + ".mkv");
            runSequence(plan.spans[k++], target, spans[i], bar);
        }
    } catch (...) {
        if (const std::exception_ptr first = sound.failure())
            std::rethrow_exception(first);
        // The spans' failure is told: the windows are ended, not blamed.
        stopChildren();
        throw;
    }
    sound.wait();
    if (const std::exception_ptr first = sound.failure())
        std::rethrow_exception(first);

    // The output, and the packets of every part into it in time order.
    std::vector<const OtherTrack *> others;
    for (const KeptTrack &k : plan.kept)
        others.push_back(&k.first());
    SpliceMuxer out(t, a, plan.sound, others, target, tempPath,
                    plan.own ? AVRational{1, static_cast<int>(plan.tbDen)}
                             : AVRational{static_cast<int>(t.rate.den), static_cast<int>(t.rate.num)});
    std::vector<std::unique_ptr<Feed>> feeds;
    auto add = [&feeds](auto feed, AVRational tb) {
        feeds.push_back(std::make_unique<Feed>());
        feeds.back()->next = [feed](AVPacket *p) { return feed->next(p); };
        feeds.back()->tb = tb;
    };
    add(std::make_shared<VideoFeed>(videoParts(plan, spans, target), a.video->video_delay, out.videoStream(), bar, plan,
                                    target),
        out.videoTimeBase());
    for (size_t n = 0; n < tracks.size(); ++n) {
        const int hz = tracks[n].par->sample_rate;
        // The other sound tracks are those of plan.kept, in its order.
        int stream = out.soundStream();
        for (size_t k = 0, m = 0; n > 0 && k < plan.kept.size(); ++k)
            if (plan.kept[k].first().type == AVMEDIA_TYPE_AUDIO && ++m == n)
                stream = out.otherStream(k);
        add(std::make_shared<SoundFeed>(soundParts(plan, tracks[n]), hz, stream), AVRational{1, hz});
    }
    for (size_t k = 0; k < plan.kept.size(); ++k)
        if (plan.kept[k].first().type == AVMEDIA_TYPE_SUBTITLE)
            add(std::make_shared<SubtitleFeed>(plan, plan.kept[k], out.otherStream(k)), AVRational{1, 1000});
    // Every stream's next packet; the earliest written first (the
    // picture's before any other at the same time).
    for (auto &f : feeds)
        f->have = f->next(f->packet.p);
    for (;;) {
        Feed *first = nullptr;
        for (auto &f : feeds)
            if (f->have && (!first || av_compare_ts(f->packet->dts, f->tb, first->packet->dts, first->tb) < 0))
                first = f.get();
        if (!first)
            break;
        out.write(first->packet.p, first->tb);
        first->have = first->next(first->packet.p);
    }
    out.finish();
}

void makeSplice(const SplicePlan &plan, const std::string &out, bool quiet)
{
    const Timeline &t = plan.timeline;
    tellNotes(t, quiet);
    OutputFile file(out);
    ProgressBar bar(t.command, t.frames(), !quiet);
    // As the full join: an input that changed under us (saved over,
    // touched, replaced by another of its name) explains any failure
    // best, and refuses an output made from what was there before.
    try {
        runSplice(plan, out, file.tempPath(), &bar);
    } catch (...) {
        checkInputs(t);
        throw;
    }
    checkInputs(t);
    file.commit();
    bar.finish();
}

void makeSpliceOrFull(const SplicePlan &splice, const Timeline &full, const std::string &reencodeNote,
                      const std::string &out, const char *command, bool quiet)
{
    if (splice.smart) {
        makeSplice(splice, out, quiet);
        return;
    }
    Timeline t = full;
    if (!reencodeNote.empty()) {
        reportNotes({reencodeNote}, {});
        t.notes.push_back(reencodeNote);
    }
    makeTimeline(t, out, command, quiet);
}

} // namespace cli
