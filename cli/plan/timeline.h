// timeline.h - the plan of a sequence: pictures and clips one after the
// other with the peel between each pair, as `slideshow` and `join` build it
// and `--dry-run` prints it. Every input is probed and every length checked
// while the plan is made, so no error is left for the work.
//
// Item i starts at frame items[i].start and lasts items[i].frames; the peel
// of gap i covers the last gaps[i].frames frames of item i and the first of
// item i + 1, so the output lasts the sum of the items minus the overlaps.
// A picture lasts its hold plus the transitions on either side of it; a
// clip lasts as long as it plays.
#ifndef FOURPEEL_CLI_PLAN_TIMELINE_H
#define FOURPEEL_CLI_PLAN_TIMELINE_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/option_values.h"
#include "media/encoder_settings.h"
#include "media/probe.h"
#include "plan/look.h"

namespace cli {

struct TimelineItem {
    std::string path;
    bool still = false;   // a picture, held; otherwise a clip that plays whole
    ClipInfo info;        // as shown: orientation (EXIF for a JPEG), colour, shape
    int64_t start = 0;    // first frame on the output's timeline
    int64_t frames = 0;   // frames on the output's timeline, transitions included
    int64_t skip = 0;     // a clip's own frames left out before its first (a splice re-encodes from there)
    int64_t hold = 0;     // frames shown alone
    bool sound = false;   // its own sound is played
    bool loops = false;   // an animation (GIF) held like a picture, played again from its start to fill its time
    // Where the run's children start reading a clip, in seconds (0: from
    // its start), chosen by planSeekTimes: `seek` for the encoder of its
    // piece (a clip that starts late in its file), `endSeek` for the
    // decoder of its end before the peel into the next item.
    double seek = 0;
    double endSeek = 0;
};

struct TimelineGap {
    int64_t frames = 0;  // the peel's length
    uint32_t flags = 0;  // direction and starting corner, as fourpeelRender takes them
    std::string corner;  // for the plan's text: "top left", ...
    double asked = 0;    // the length asked for, in seconds, before it became whole frames
};

struct Timeline {
    std::string command; // "slideshow" or "join"
    std::vector<TimelineItem> items;
    std::vector<TimelineGap> gaps; // items.size() - 1 of them
    std::string ext;               // of the output
    Rational rate;
    int32_t width = 0, height = 0;
    Rational sar{1, 1};
    Fit fit = Fit::Pad;
    bool deinterlace = true;
    bool topDown = false;
    int jobs = 1;             // cores to use (-j)
    uint32_t background = 0;  // 0xRRGGBB under a picture's transparent pixels
    Ease ease = Ease::Linear;
    std::string easeName = "linear";
    Colour colour;            // the output's
    std::string pixFmt;       // the output's (rgb24 for a GIF)
    EncodeOptions encode;     // resolved; its pixFmt is pixFmt
    bool audio = false;       // the output has sound
    std::string music;        // --audio: replaces every item's sound
    double musicSeconds = 0;  // its length
    bool musicLoops = false;  // shorter than the show: played again from its start
    double fadeSeconds = 0;   // the music's fade-out at the end
    std::vector<std::string> notes, warnings;
    std::string rateWhy;      // why the output has its rate, for --dry-run

    int64_t frames() const { return items.empty() ? 0 : items.back().start + items.back().frames; }
    double seconds(int64_t frames) const { return static_cast<double>(frames) / rate.value(); }
    // Progress of frame k (0-based) of a gap of n frames, in (0, 1).
    float progress(int64_t k, int64_t n) const;
    // What --dry-run prints.
    std::string describe() const;
};

// What piece i of the timeline covers: item i shown alone, then the peel
// into item i + 1 (the sequence runner makes one piece at a time).
struct Piece {
    size_t index = 0;
    int64_t first = 0, alone = 0, peel = 0; // output frames: start, shown alone, then the peel
};
Piece pieceOf(const Timeline &t, size_t i);

// The starting corner of a gap: --start top-left ... or "cycle" (gap i
// starts in the corner after gap i - 1's, clockwise from `first`).
struct StartCorner {
    bool cycle = false;
    uint32_t first = 0; // FOURPEEL_START_*
};
StartCorner parseStartCorner(const std::string &text);
uint32_t cornerOfGap(const StartCorner &start, size_t gap);
std::string cornerName(uint32_t corner);

// What join and slideshow are both asked for, as the command line gives it.
struct SequenceRequest {
    std::string out;   // "" for --dry-run without -o
    std::string ext;   // of the output (".mp4" without one)
    bool dryRun = false;
    uint32_t direction = 0;
    Look look;
    std::string easeName = "linear";
    EncodeOptions encode; // as given; resolved by the plan
    bool deinterlace = true;
    bool topDown = false;
    int jobs = 1;
    bool quiet = false;

    bool video() const { return ext != ".gif"; }
};

// A timeline for `command` with what the request says of every item (its
// look, deinterlacing, cores) and, with --size, its frame (rounded for the
// encoder; a GIF's as it is); the request's encoding resolved for the
// output into `encode`. No item yet.
Timeline startTimeline(const SequenceRequest &request, const char *command, EncodeOptions &encode);
// The laid-out timeline's frame against the encoder's limits, or a GIF's
// frames against memory; `what` names the frame's origin in the error.
void checkFrame(const Timeline &t, const SequenceRequest &request, const std::string &what);

// A picture or clip as the sequence shows it: probed, and for a JPEG its
// EXIF orientation applied. still: whether it is a picture to hold.
TimelineItem probeItem(const std::string &path);
// work(i) for every i below n, `jobs` at a time (at most 8: each is a
// child's run, which needs few cores); an error is that of the first i
// that failed.
void forEachItem(size_t n, int jobs, const std::function<void(size_t)> &work);
// probeItem for each path, `jobs` at a time (each is an ffprobe run); an
// error is that of the first bad item in the list's order.
std::vector<TimelineItem> probeItems(const std::vector<std::string> &paths, int jobs);

// Where the children that make a sequence start reading each clip: a
// time that lands only on a verified restart point (media/restart_points.h),
// or 0 for a decode from the start. Chosen while the plan is made, so the
// run starts no probe; the container's key-frame table is not trusted (old
// encoders list frames there that later frames refer past).
// Sets every item's `seek` (a clip whose piece starts late in its file, as
// a splice's span does) and `endSeek` (a clip whose end the peel decodes).
// Each clip whose seek is far enough in to be worth one has its restart
// points scanned once (an ffprobe run), `t.jobs` clips at a time (at most
// 8); an error is that of the first bad clip in the timeline's order.
void planSeekTimes(Timeline &t);

// Lays items out: pictures (and looped animations) held `holdSeconds`,
// clips whole, transitions `gapSeconds` long (one per pair), every start
// and end on the output's frame grid from the exact timeline. Checks every
// item against its transitions; `shorten`: a clip shorter than its
// transitions shortens them (with a note) instead of being an error.
void layOut(Timeline &t, double holdSeconds, const std::vector<double> &gapSeconds, bool shorten);

} // namespace cli

#endif
