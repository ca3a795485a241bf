// splice_muxer.h - the spliced output's container: the first clip's stream
// header, one constant-rate video timeline and the sound's sample timeline,
// with the packets written in the order they are handed over.
#ifndef FOURPEEL_CLI_RUN_SPLICE_MUXER_H
#define FOURPEEL_CLI_RUN_SPLICE_MUXER_H

#include <string>
#include <vector>

#include "media/clip_packets.h"
#include "plan/timeline.h"

namespace cli {

class SpliceMuxer {
public:
    // Opens tempPath (by name, with only the file protocol) in t.ext's
    // container and writes its header: A's video stream with A's parameter
    // sets in its description (avc1/hvc1 in MP4 and MOV), with `sound`
    // A's sound stream, then A's `others` (the other tracks kept), each
    // with its tags (language, title) and disposition. Errors name `target`.
    // The video is timed in `videoTb` (a frame of the output's, or one
    // finer that also holds a clip's own frame times).
    SpliceMuxer(const Timeline &t, const ClipPackets &a, bool sound, const std::vector<const OtherTrack *> &others,
                const std::string &target, const std::string &tempPath, AVRational videoTb);
    SpliceMuxer(const SpliceMuxer &) = delete;
    SpliceMuxer &operator=(const SpliceMuxer &) = delete;

    int videoStream() const { return video_->index; }
    int soundStream() const { return sound_ ? sound_->index : -1; }
    int otherStream(size_t k) const { return others_[k]->index; } // of others[k]
    AVRational videoTimeBase() const { return frameTb_; }         // videoTb
    // Writes a packet timed in `tb`.
    void write(AVPacket *p, AVRational tb);
    void finish();

private:
    // Freed (and its file closed) however the constructor ends.
    struct Context {
        AVFormatContext *p = nullptr;
        ~Context();
    };
    std::string target_;
    Context out_;
    AVStream *video_ = nullptr, *sound_ = nullptr;
    std::vector<AVStream *> others_;
    AVRational frameTb_{1, 1};
};

} // namespace cli

#endif
