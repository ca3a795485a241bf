// clip_packets.h - what a clip's packets say, read once through libavformat
// (no decoding): each packet's display index, the verified restart points,
// the encoder's own record and the parameter sets of the video, and the
// places of the sound's packets. The splice plans its cuts from them and
// copies packets with the readers below.
#ifndef FOURPEEL_CLI_MEDIA_CLIP_PACKETS_H
#define FOURPEEL_CLI_MEDIA_CLIP_PACKETS_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/pixdesc.h>
}

#include "media/probe.h"
#include "media/stream_header.h"

namespace cli {

// One of a clip's other sound tracks or subtitle tracks, which a splice
// keeps when every clip has one alike.
struct OtherTrack {
    int index = -1; // the stream's in the file
    AVMediaType type = AVMEDIA_TYPE_UNKNOWN;
    AVCodecParameters *par = nullptr;
    AVDictionary *tags = nullptr; // its metadata (language, title) as libavformat read it
    int disposition = 0;
    std::string what;     // as a note names it: "a sound track (aac)", "subtitles (mov_text)"
    std::string language; // its language tag, "und" when it has none
    double start = 0;     // its start on the demuxer's clock, seconds
    // A sound track, as the clip's sound below; subtitles say here why
    // their times cannot be followed.
    std::string problem;
    std::vector<int64_t> starts;
    int64_t end = 0, last = 1024;

    OtherTrack() = default;
    OtherTrack(const OtherTrack &) = delete;
    OtherTrack &operator=(const OtherTrack &) = delete;
    ~OtherTrack()
    {
        avcodec_parameters_free(&par);
        av_dict_free(&tags);
    }
};

// What one clip's packets say, read once while the plan is made.
struct ClipPackets {
    std::string path, format;
    std::string problem; // why its video cannot be copied; empty when it can
    // The video stream.
    AVCodecParameters *video = nullptr;
    AVRational tb{1, 1};
    int64_t frameTicks = 0;           // of a frame, in tb
    // The packets shown, in decode order: those an edit list hides are
    // left out of every count here (readers skip them), so packet k of
    // these lists is the k-th packet a player decodes and shows.
    std::vector<int32_t> display;     // display index of each packet, in decode order
    std::vector<uint8_t> restart;     // a verified IDR (restart_points.h), in decode order
    // A verified HEVC CRA whose slices let a copy start there as a BLA
    // (hevc_units.h), in decode order; a cut into the clip after a peel
    // takes one only where no IDR comes first.
    std::vector<uint8_t> cra;
    std::string pictureStore;         // of its header's HEVC SPS (parameter_sets.h)
    // The first packet a copy may start at: past the last hidden packet,
    // since the packets shown before it may refer to hidden ones.
    int64_t copyFrom = 0;
    int64_t hidden = 0;               // packets an edit list hides before the first shown
    int64_t videoBytes = 0;           // of the packets shown, to match their rate in a span
    // Frames its first frame is shown beyond its own one (a phone's camera
    // starting), on the rate's grid, the others evenly spaced after it:
    // packet rank r >= 1 is then frame r + held (grid()).
    int64_t held = 0;
    int64_t heldMs = 0;               // how long that first frame lasts
    int64_t grid(int64_t rank) const { return rank + (rank >= 1 ? held : 0); }
    // A clip whose frames are not evenly spaced on the output's grid (a
    // variable rate, or a phone's own step): its copied packets keep their
    // own times, and only the re-encoded spans lie on the output's grid.
    // `ownWhy` says how its frames are spaced, for the plan's text.
    bool own = false;
    std::string ownWhy;
    std::vector<int64_t> times;       // display rank r's time from the first frame's, in tb
    int64_t end = 0;                  // the end of its last frame, in tb (its own length)
    // The first frame of the output's grid (its own time at `rate`, from
    // its first frame) at or after display rank r's time, or after its end
    // for r == times.size().
    int64_t gridAt(int64_t rank, const Rational &rate) const;
    HdrMetadata hdr;                  // HDR10's static metadata, from its first packet
    std::vector<std::string> unkept;  // its streams no copy keeps: "a data track, since ..."
    std::vector<std::unique_ptr<OtherTrack>> others; // its other sound and subtitle tracks, in file order
    double videoZero = 0;             // its first frame shown, on the demuxer's clock, seconds
    std::string settings;             // the encoder's own record of its options, from the stream
    std::vector<uint8_t> paramSets;   // the parameter sets, length-prefixed, from the stream header
    bool setsChange = false;          // a packet carries a parameter set other than the header's
    // The sound stream.
    AVCodecParameters *audio = nullptr;
    std::string soundProblem;         // why its sound cannot be copied
    std::vector<int64_t> audioStarts; // each packet's first sample on the clip's timeline
    int64_t audioEnd = 0;             // the sample after the last packet
    int64_t audioLast = 1024;         // the last packet's length, padding left out (1 to 1024)
    int audioIndex = -1;               // the sound stream's in the file (libavformat's pick)
    AVDictionary *audioTags = nullptr; // the sound stream's metadata (language, title)
    double audioZero = 0;              // the sound's start on the demuxer's clock, seconds

    ClipPackets() = default;
    ClipPackets(const ClipPackets &) = delete;
    ClipPackets &operator=(const ClipPackets &) = delete;
    ~ClipPackets()
    {
        avcodec_parameters_free(&video);
        avcodec_parameters_free(&audio);
        av_dict_free(&audioTags);
    }
};

// Reads the packets of `info.path` at `rate`; with scanRestarts, also
// which of them are verified restart points (scanRestartPoints, one
// ffprobe run). A file libavformat cannot read is a one-line error naming
// it; a clip whose video cannot be copied says why in `problem`.
std::shared_ptr<ClipPackets> readClip(const ClipInfo &info, const Rational &rate, bool scanRestarts);

// The streams of a file besides its picture and its sound, as a note
// names them ("a sound track (aac)", "subtitles (mov_text)"); a file
// libavformat cannot read has none.
std::vector<std::string> otherStreams(const std::string &path);

// libavformat's words for an error code.
std::string avError(int code);
// The names of a stream's profile and pixel format, "unknown" when it has none.
std::string profileName(const AVCodecParameters *p);
std::string pixFmtName(int f);

// An AVPacket owned for its scope.
struct AvPacket {
    AVPacket *p = av_packet_alloc();
    AvPacket() = default;
    AvPacket(const AvPacket &) = delete;
    AvPacket &operator=(const AvPacket &) = delete;
    ~AvPacket() { av_packet_free(&p); }
    AVPacket *operator->() const { return p; }
};

class Demuxer;

// Packets of one stream of one file, in order, opened as readClip opens
// files: by an absolute name, with only the file protocol allowed.
class PacketReader {
public:
    PacketReader(const std::string &path, AVMediaType type);
    PacketReader(const std::string &path, int index); // stream `index` of the file
    ~PacketReader();
    PacketReader(const PacketReader &) = delete;
    PacketReader &operator=(const PacketReader &) = delete;
    bool next(AVPacket *p); // false at the end of the stream; hidden video packets skipped
    AVStream *stream() const;

private:
    std::unique_ptr<Demuxer> in_;
    int stream_ = -1;
    bool video_ = false;
};

} // namespace cli

#endif
