// splice_windows.h - the ffmpeg children that make a splice's sound where
// it is re-encoded: the windows around the splices, and the silence
// before a late sound or after a short one.
#ifndef FOURPEEL_CLI_RUN_SPLICE_WINDOWS_H
#define FOURPEEL_CLI_RUN_SPLICE_WINDOWS_H

#include <memory>
#include <string>
#include <vector>

#include "base/child_process.h"
#include "media/clip_packets.h"
#include "plan/splice_plan.h"
#include "plan/timeline.h"

namespace cli {

// An ffmpeg child that makes the sound of window `w` as AAC in an MP4 of
// its own (which keeps the encoder's delay), from two frames before it to
// two after it. `sound`: the track's parameters (the first clip's);
// `streams`: each item's stream of that track, by its index in its file
// (-1 for a show's picture, silent).
std::unique_ptr<Process> windowChild(const Timeline &t, const SoundWindow &w, const std::string &file,
                                     const AVCodecParameters *sound, const std::vector<int> &streams, int bitrate,
                                     const std::string &target);

// An ffmpeg child that makes `frames` AAC frames of silence (and four
// more: it is taken from its third frame on, as a window's is).
std::unique_ptr<Process> silenceChild(const AVCodecParameters *sound, int64_t frames, int bitrate,
                                      const std::string &file, const std::string &target);

} // namespace cli

#endif
