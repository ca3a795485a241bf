// media_info.h - the first look at an input a picture command takes: its
// video stream's size, rate, length and transparency, from one short
// ffprobe run (the sequence commands read a clip fully with probe.h).
#ifndef FOURPEEL_CLI_MEDIA_MEDIA_INFO_H
#define FOURPEEL_CLI_MEDIA_MEDIA_INFO_H

#include <cstdint>
#include <string>

namespace cli {

struct MediaInfo {
    int32_t width = 0, height = 0;
    std::string frameRate; // as ffprobe gives it, e.g. "30000/1001"; empty for a still
    double fps = 0;
    double duration = 0;   // seconds of the video stream (of the container if unknown)
    bool hasAudio = false;
    bool hasAlpha = false; // the video's pixel format carries transparency
    bool isStill = false;  // a single picture (JPEG, WebP, ...), not a clip
};

// Whether frames of an ffmpeg pixel format may carry transparency.
bool pixFmtHasAlpha(const std::string &pixFmt);
// Positive rate "F" or "N/D"; returns its value, or 0 when it is no rate.
double parseRate(const std::string &rate);

// Reads the first video stream's size, rate and duration with ffprobe.
MediaInfo probeMedia(const std::string &path);

} // namespace cli

#endif
