// probe.h - what a clip really is, as a player would show it: its colours,
// its orientation, its shape, its rate and where each stream sits on the
// clip's own timeline. The ffmpeg filters that turn its frames into the
// pictures a player shows are in clip_filters.h.
//
// Everything comes from one ffprobe run that reads the container and every
// packet (no decoding), so it also finds a file that holds fewer frames than
// its header announces.
#ifndef FOURPEEL_CLI_MEDIA_PROBE_H
#define FOURPEEL_CLI_MEDIA_PROBE_H

#include <cstdint>
#include <string>
#include <vector>

namespace cli {

// A frame rate or an aspect ratio as a fraction.
struct Rational {
    int64_t num = 0, den = 1;
    double value() const { return den ? static_cast<double>(num) / static_cast<double>(den) : 0; }
    std::string text() const { return std::to_string(num) + "/" + std::to_string(den); }
    bool operator==(const Rational &o) const { return num * o.den == o.num * den; }
};

// A rate from a command line or a file: "25", "29.97", "30000/1001". A
// decimal within 0.1% of an NTSC rate (23.976, 29.97, 47.952, 59.94,
// 119.88) is that rate (24000/1001 ...); any other decimal is its exact
// fraction (12.5 is 25/2). Returns {0, 1} when it is no rate.
Rational parseFrameRate(const std::string &text);
// The standard frame rates: film, PAL and NTSC, and their doubles.
const std::vector<Rational> &standardRates();
// The same snapping for a rate read from a file as a fraction.
Rational snapFrameRate(Rational rate);

// Colour as ffmpeg names it (-colorspace, -color_primaries, -color_trc,
// -color_range). An untagged clip gets what players assume: BT.709 for HD,
// BT.601 (525 or 625 lines) for SD, limited range.
struct Colour {
    std::string matrix = "bt709";    // bt709, smpte170m, bt470bg, bt2020nc, ...
    std::string primaries = "bt709"; // bt709, smpte170m, bt470bg, bt2020, ...
    std::string transfer = "bt709";  // bt709, smpte170m, iec61966-2-1, ...
    bool fullRange = false;
    bool tagged = false; // the clip said which matrix it uses
    // PQ (smpte2084) or HLG (arib-std-b67): high dynamic range.
    bool hdr() const { return transfer == "smpte2084" || transfer == "arib-std-b67"; }

    // swscale's name of the matrix (scale=in_color_matrix=...).
    std::string scaleMatrix() const;
    std::string rangeName() const { return fullRange ? "pc" : "tv"; }
    bool sameConversion(const Colour &o) const { return scaleMatrix() == o.scaleMatrix() && fullRange == o.fullRange; }
};

// How B is brought into A's frame when their shapes differ.
enum class Fit {
    Pad,     // all of B, scaled to fit, black bars (the default)
    Crop,    // B scaled to fill the frame, the overflow cut off
    Stretch, // B scaled to the frame, its shape ignored
};

struct ClipInfo {
    std::string path;
    bool hasVideo = false;
    int32_t codedWidth = 0, codedHeight = 0; // as stored
    int32_t width = 0, height = 0;           // as shown (turned), in stored pixels
    Rational sampleAspect{1, 1};             // of the shown picture
    std::string orientFilter;                // turns stored frames upright; empty when they are
    std::string orientation = "upright";     // for messages: "rotated 90 clockwise", "mirrored", ...
    std::string pixFmt;
    int bitDepth = 8;
    Colour colour;
    bool interlaced = false;
    std::string fieldOrder; // tt, bb, tb, bt, progressive or empty
    Rational rate;          // snapped (snapFrameRate); {0,1} for a still
    std::string rateWhy;    // where `rate` comes from, for --dry-run: "its average rate", ...
    // The clip's timeline starts at its earliest stream (ffmpeg shifts
    // every stream by the same amount, so the offsets below survive).
    double videoStart = 0, videoEnd = 0; // seconds on the clip's timeline
    Rational timeBase{0, 1};             // the video stream's; {0,1} when not told
    double origin = 0;                   // the container's start on the streams' clock, seconds
    double decoderDelay = 0;             // decoded frames come stamped this much late (see probeClip)
    bool countFromFirstFrame = false;    // frame 0 is the first frame, however late (a splice counts packets)
    int64_t announcedFrames = 0;         // the stream header's count, 0 when unknown
    int64_t readableFrames = 0;          // packets that can actually be read
    int64_t hiddenFrames = 0;            // packets an edit list hides (in the count announced)
    bool hasAudio = false;
    double audioStart = 0, audioEnd = 0;
    double duration = 0; // the container's, for stills and messages
    // The timestamps restart or leap somewhere (followed as ffmpeg does:
    // the times above are those ffmpeg's decoding gives).
    // An HDR clip shown in an SDR output: its frames are tone-mapped to
    // BT.709 first (uprightFilters), and `colour` then says BT.709.
    bool toneMapped = false;
    bool timestampJumps = false;
    double audioPacketsEnd = 0;
    // The file as it was probed, to tell one that changes while it is read.
    int64_t fileSize = -1, modified = 0; // bytes; nanoseconds since the epoch
    uint64_t identity = 0;               // its device and inode; 0 when unknown

    double displayAspect() const
    {
        return height ? static_cast<double>(width) * sampleAspect.value() / static_cast<double>(height) : 1;
    }
    // Frames of the clip at `fps` on its own timeline: from 0 to the end of
    // its last readable frame.
    int64_t framesAt(const Rational &fps) const;
    // Shorter than it claims: fewer frames can be read than announced.
    bool cutShort() const { return announcedFrames > 0 && readableFrames + hiddenFrames + 1 < announcedFrames; }
};

// A seek time into clip c on a tick of its video's time base, at or before
// `seek`. ffmpeg moves the packets of a sought input back by the seek time
// rounded to whole ticks of the stream, and the decoders' filters move
// them forward by it: a time between two ticks of a coarse time base (1/25
// in MJPEG MOV, a frame in AVI) is rounded one way by ffmpeg and the other
// way by the filters, and the frames land a frame off. A seek time on a
// tick is exact both ways, and lands on the same packet (packets sit on
// ticks).
double seekOnTick(const ClipInfo &c, double seek);

// Reads everything above; a file ffmpeg cannot read, or without video, is a
// one-line error naming it.
ClipInfo probeClip(const std::string &path);

// The length of a music file (slideshow's --audio), from one ffprobe run; a
// file without sound, or whose length ffmpeg cannot tell, is a one-line
// error naming it.
double musicLength(const std::string &path);

// Fails with a one-line error naming the file when it is no longer as it
// was probed (a recording still being written, a copy cut short): the frames
// read from it may be frozen copies or missing.
void checkUnchanged(const ClipInfo &clip);

} // namespace cli

#endif
