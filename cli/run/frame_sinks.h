// frame_sinks.h - where the frame loop's finished frames go: a folder of
// numbered PNGs, an encoder, or memory.
#ifndef FOURPEEL_CLI_RUN_FRAME_SINKS_H
#define FOURPEEL_CLI_RUN_FRAME_SINKS_H

#include <cstdint>
#include <string>
#include <vector>

#include "base/output_file.h"
#include "base/picture.h"
#include "media/picture_files.h"
#include "media/video_writer.h"
#include "run/render_jobs.h"

namespace cli {

// Numbered PNGs in a staging folder; the workers encode them.
struct FolderSink : FrameSink {
    OutputFolder &folder;
    int digits;
    FolderSink(OutputFolder &f, int64_t frames);
    std::string name(int64_t k) const;
    // Encoding is the slow part of a folder of PNGs: done by the workers.
    void prepare(int64_t k, Picture &frame) override { folder.writeFile(name(k), encodePng(frame)); }
    void deliver(int64_t, const Picture &) override {}
};

struct VideoSink : FrameSink {
    VideoWriter &writer;
    explicit VideoSink(VideoWriter &w) : writer(w) {}
    void deliver(int64_t, const Picture &frame) override { writer.write(frame); }
};

struct CollectSink : FrameSink {
    std::vector<Picture> frames;
    void deliver(int64_t, const Picture &frame) override { frames.push_back(frame); }
};

} // namespace cli

#endif
