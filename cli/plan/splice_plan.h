// splice_plan.h - a join that re-encodes only the frames around each peel and
// copies every other packet of the clips as it is.
//
// For each overlap the clip before it is copied up to a cut at or before
// the overlap's start (a decode position whose packets are exactly the
// frames shown before it), and the clip after it is copied from its first
// clean restart point after the overlap (an IDR at which decode and display
// order agree). Between the two cuts, the frames are made as the full join
// makes them (sequence_runner.h) and encoded with the settings the clips'
// encoder wrote into the stream, so the three parts form one stream. The
// sound is copied too, except for a window around each splice, which is
// re-encoded with the cross-fade in it.
//
//   A packets [0, cut) ── copy ──┐
//   A [cut, end), peel, B [0, idr) ── encode (A's settings) ──┼── one output
//   B packets [idr, end) ── copy ──┘
//
// Every check is made while the plan is built: when the clips cannot be
// spliced (another codec, size, pixel format, rate, colours, a variable
// rate, an edit list that drops packets, no restart point in reach,
// settings that cannot be repeated, sound that cannot be copied), the plan
// says why in one line and the join takes the full path.
#ifndef FOURPEEL_CLI_PLAN_SPLICE_PLAN_H
#define FOURPEEL_CLI_PLAN_SPLICE_PLAN_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "plan/timeline.h"

namespace cli {

struct ClipPackets; // what a clip's packets say, read once (media/clip_packets.h)
struct OtherTrack;  // one of its other sound or subtitle tracks

// One stretch of the output: clip `item`'s packets [from, to) copied, or
// (item < 0) frames [from, to) of the output re-encoded.
struct SpliceSegment {
    int item = -1;
    int64_t from = 0, to = 0;
    std::string why = {}; // a span that is not only around a peel: why it reaches further
    // A copy that starts at an HEVC CRA (packet `from`): made a BLA, its
    // `leading` pictures (the packets right after it, shown before it)
    // left out, so that its first frame shown is from + leading.
    bool cra = false;
    int64_t leading = 0;
    int64_t first() const { return from + leading; }
};

// The sound around one splice: copied up to `from`, re-encoded over
// `count` AAC frames, copied again from `resume` = from + count frames (on
// the next clip's own packets), all in output samples. Every packet of the
// output is a whole AAC frame and follows the one before it, so a clip's
// sound sits up to half a frame off where its picture puts it: `before`
// samples later for the clip before the splice, `after` for the one after
// it (the error kept from growing over the splices). In a show, pictures
// between two clips are inside the window (silence under them), and so
// are those before the first clip and after the last: `out` is the clip
// whose sound fades out at its start and `in` the one whose sound fades in
// before its end, -1 where there is none (the show starts or ends with
// pictures).
struct SoundWindow {
    size_t gap = 0; // the first overlap it covers
    int64_t from = 0, count = 0, resume = 0;
    int64_t before = 0, after = 0;
    int out = -1, in = -1;
};

// Another sound track or a subtitle track the output keeps: one of each
// clip's, all alike. A sound track is spliced as the sound is (its own
// windows and silences, its packets copied between them, over a show's
// pictures as the sound is); subtitles are copied with their times moved
// onto the output's, each clip's shown up to halfway through the peel
// after it (a cue across that cut clipped to the part its clip shows in).
struct KeptTrack {
    std::vector<const OtherTrack *> tracks; // one a timeline item, null for a show's picture
    std::vector<SoundWindow> windows;       // a sound track's, as the sound's
    int64_t padFrom = 0, padCount = 0, leadFrom = 0, leadCount = 0; // as the plan's own below
    // The first clip's: what the output's track is.
    const OtherTrack &first() const;
};

struct SplicePlan {
    bool smart = false;
    Timeline timeline; // when smart: the timeline with each clip as long as its packets
    std::string why; // when not smart: the reason, one line
    std::vector<SpliceSegment> segments;
    // One a timeline item; null for a picture (or an animation held like
    // one), whose frames are always made and encoded.
    std::vector<std::shared_ptr<const ClipPackets>> clips;
    std::vector<std::string> encoderArgs; // for the re-encoded spans
    std::string settingsFrom;             // where the spans' settings come from, as --dry-run says it
    std::vector<Timeline> spans;          // the re-encoded segments' own timelines, in order
    bool sound = false;                   // the clips' sound is copied around the splices
    std::vector<SoundWindow> windows;     // when sound: one per overlap
    int audioBitrate = 0;                 // when sound: of the windows' AAC, in bits a second
    // When the last clip's sound ends before its picture: silence from its
    // last packet's end (`padFrom`, output samples) over `padCount` AAC
    // frames, as the full join pads it.
    int64_t padFrom = 0, padCount = 0;
    // When the first clip's sound starts after its picture: silence over
    // `leadCount` AAC frames from `leadFrom` (at most a frame before the
    // output's start), up to its first packet, as the full join pads it.
    int64_t leadFrom = 0, leadCount = 0;
    std::vector<KeptTrack> kept;          // the clips' other tracks the output keeps, in clip A's order
    std::string codec;                    // h264 or h265
    int64_t copied = 0;                   // frames copied
    // When a clip's frames keep their own times (ClipPackets::own): the
    // video is timed in 1/tbDen s, which holds those times and the
    // output's frames exactly, and has `outputFrames` frames, the copied
    // packets and the spans' frames.
    bool own = false;
    int64_t tbDen = 0;
    int64_t outputFrames = 0;

    // The first clip: its stream header and settings are the output's.
    const ClipPackets &reference() const;
    // What --dry-run prints after the timeline.
    std::string describe() const;
};

// The plan for a timeline `join` or `slideshow` made. `asked`: the option
// that asks for a re-encode (--reencode, --crf, ...), or empty. A show's
// pictures have no packets: they are inside the spans, like the peels.
SplicePlan planSplice(const Timeline &t, const std::string &asked);

// The cuts of a timeline whose clips' packets are known (their frames
// already their packet counts): out of clip i, the largest decode position
// at or before its overlap where the packets before it are exactly the
// frames shown before it; into clip i + 1, its first IDR after the overlap
// whose decode position is its display index, else (HEVC) its first CRA
// after it whose leading pictures, left out, leave exactly the frames
// shown from it on. A null clip (a picture) is never copied: the span runs
// through it. Fills `segments` with the
// copied stretches and the re-encoded spans between them; the reason when
// there is no such cut, else "".
// A CRA is taken only with `craCuts` (the spans' settings are the first
// clip's own, so their SPS stores as many pictures as its) and where the
// clip's SPS agrees with the first clip's in what lets a decoder drop the
// span's last pictures (hevcPictureStore), its packets changing none.
std::string placeCuts(const Timeline &t, const std::vector<std::shared_ptr<const ClipPackets>> &clips,
                      std::vector<SpliceSegment> &segments, bool craCuts = true);

// The sound windows of a timeline whose cuts are placed: around each
// overlap, from the last of clip i's packets that ends two AAC frames
// before the fade to the first of clip i + 1's that starts two after it,
// as many frames as keep the copied sound in step (over the pictures
// between two clips, silence, in the same window); false (with why) when a
// clip is too short to keep any of its own sound between them.
bool soundWindows(const Timeline &t, const std::vector<std::shared_ptr<const ClipPackets>> &clips,
                  std::vector<SoundWindow> &windows, std::string &why);

// The same for one of the clips' sound tracks: each clip's packets from
// starts[i], its last ending at ends[i], at `hz`; starts[i] null for a
// show's picture.
bool soundWindows(const Timeline &t, const std::vector<const std::vector<int64_t> *> &starts,
                  const std::vector<int64_t> &ends, int hz, std::vector<SoundWindow> &windows, std::string &why);

// The silence a sound track needs, as the full join pads it: after the
// last clip's sound that ends (at ends.back() on its timeline) before its
// picture, before the first clip's that starts (starts[0]->front()) after
// it; none where a show ends or starts with pictures (a window is there).
void soundEnds(const Timeline &t, const std::vector<const std::vector<int64_t> *> &starts,
               const std::vector<int64_t> &ends, const std::vector<SoundWindow> &windows, int hz, int64_t &padFrom,
               int64_t &padCount, int64_t &leadFrom, int64_t &leadCount);

// Fills plan.kept with the clips' other tracks the output keeps, once the
// video and the sound are planned; returns each track it does not keep as
// "FILE: WHAT, since REASON".
std::vector<std::string> keepTracks(SplicePlan &plan);

// The stretch of the output, in seconds, whose subtitles are clip i's:
// from halfway through the peel into it to halfway through the one after
// it (from the output's start, to its end, for the first and the last).
void subtitleReach(const Timeline &t, size_t i, double &from, double &to);

// The timeline of re-encoded segment s: the items it touches, the first
// from its frame where the span starts, the last up to where it ends, with
// the overlaps between them, encoded as the first clip's packets are (its
// codec, pixel format and `encoderArgs`), without sound, into Matroska.
Timeline spanTimeline(const Timeline &t, const SpliceSegment &s, const std::vector<std::string> &encoderArgs,
                      const ClipPackets &a);

// Output frames [from, to) as the plan's text says them: "7" or "7-12".
std::string frameRange(int64_t from, int64_t to);
// Samples of sound before output frame f, at `hz`.
int64_t samplesAt(int64_t f, const Rational &rate, int hz);

} // namespace cli

#endif
