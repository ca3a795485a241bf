// restart_points.h - where decoding a video stream may start and still give
// the frames a decode from the very start gives.
//
// A container's key-frame flag is a claim, not a proof: old encoders flag
// every I frame, and an H.264 I frame that is not an IDR may be followed by
// frames that refer past it. A decoder started there shows damaged frames
// until the next real restart. So the flag only says where to look: the
// bytes of each flagged packet are read from the file and its first picture
// is checked (H.264 IDR, NAL type 5; HEVC IRAP, types 16 to 21; an MPEG-1/2
// or MPEG-4 part 2 I picture; a VP8/VP9 key frame; any frame of an
// intra-only codec). A packet whose bytes cannot be found or parsed is no
// restart point.
//
// The scan costs one ffprobe run over the packet table (no decoding) and a
// few small reads per flagged packet.
#ifndef FOURPEEL_CLI_MEDIA_RESTART_POINTS_H
#define FOURPEEL_CLI_MEDIA_RESTART_POINTS_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace cli {

enum class RestartKind {
    Idr,   // H.264 or HEVC IDR: nothing after it refers to anything before
           // it, and picture order starts again (a splice may cut there)
    Irap,  // HEVC BLA: every frame shown from it on is whole
    Cra,   // HEVC CRA: the same, and a splice may cut there for the clip
           // after a peel, with its leading pictures left out and it made
           // a BLA (hevc_units.h)
    Intra, // a frame of an intra-only codec, a VP8/VP9 key frame
    Open,  // an MPEG-1/2 or MPEG-4 part 2 I picture: frames shown from it on
           // are whole, the B pictures decoded after it but shown before not
};
const char *restartKindName(RestartKind kind);

struct VideoPacket {
    double pts = 0, dts = 0; // seconds on the stream's timestamps
    bool hasPts = false, hasDts = false;
    int64_t pos = -1, size = 0; // where the container keeps it
    bool key = false;           // the container calls it a key frame
    // Its presentation time when known, else its decoding time.
    double time() const { return hasPts ? pts : dts; }
    bool timed() const { return hasPts || hasDts; }
};

struct RestartPoint {
    int64_t index = 0;  // display index of its frame among the stream's frames
    int64_t packet = 0; // decode-order index of its packet
    int64_t pos = -1;   // byte offset of its packet in the file
    double pts = 0;     // seconds on the stream's timestamps
    RestartKind kind = RestartKind::Idr;
};

struct RestartScan {
    std::string codec;                // ffmpeg's name of the stream's codec
    std::string format;               // ffmpeg's name of the container
    double start = 0;                 // the container's start time: ffmpeg's -ss counts from it
    std::vector<VideoPacket> packets; // decode order
    std::vector<RestartPoint> points; // verified, decode order
    int64_t flaggedKeys = 0;          // packets flagged as key frames
    int64_t unreadable = 0;           // flagged packets whose bytes could not be checked
    // Timestamps never jump backwards (a reset, as in two MPEG-TS files
    // joined end to end, makes seeking by time meaningless).
    bool continuous = true;
    // Packets are reordered (B frames): decoding and presentation times
    // differ, and ffmpeg seeks a little before the time it is given.
    bool reordered = false;
};

// Reads the first video stream's packet table (ffprobe) and checks the
// bytes of every packet flagged as a key frame. A file ffprobe cannot read
// is a one-line error naming it.
RestartScan scanRestartPoints(const std::string &path);

// Reads up to n bytes at offset (from the packet's first byte) into `into`;
// returns how many it read.
using ReadAt = std::function<size_t(int64_t offset, unsigned char *into, size_t n)>;

// Whether one packet of `codec`, `size` bytes long, starts a restart point;
// `kind` says which. Returns false when the bytes are not a well-formed
// packet of that codec (both length-prefixed and start-code H.264/HEVC are
// read).
bool packetRestarts(const std::string &codec, const ReadAt &read, int64_t size, RestartKind &kind);

// The payload of the PES packet that starts in the MPEG-TS packet at `pos`
// (188-byte packets, or 192-byte ones with a 4-byte time prefix), at most
// `most` bytes of it. Empty when no TS packet starts there.
std::vector<unsigned char> transportPayload(const ReadAt &file, int64_t pos, size_t most);

// Where a decoding child may seek (ffmpeg's input -ss, seconds from the
// container's start) so that every frame it shows from `from` seconds on
// (same count) equals a decode from the start, with at least `lead`
// seconds decoded before `from`. ffmpeg lands on the last flagged key frame
// at or before the time it seeks to (by presentation or decoding time, up
// to 3/23 s earlier for reordered streams), so the time is chosen so that
// every packet it may land on is a verified restart point. Returns 0 (decode
// from the start) when there is no such time.
double safeSeekTime(const RestartScan &scan, double from, double lead);

// The decode-order index of the packet ffmpeg really starts reading at
// after an input -ss `t` on the file: the same seek as a decoding child's,
// with the packets copied instead of decoded. -1 when no packet comes or
// none of the scan's matches it. Demuxers seek by their own index (an MP4's
// sync-sample table, Matroska's cues), which ffprobe's packet flags may not
// show, so only this says where a seek lands.
int64_t seekLanding(const std::string &path, const RestartScan &scan, double t);

// safeSeekTime, with each time it would give tried with seekLanding until
// one lands on a verified restart point shown no later than `from` - lead;
// 0 (decode from the start) when none does within a few tries.
double verifiedSeekTime(const std::string &path, const RestartScan &scan, double from, double lead);

} // namespace cli

#endif
