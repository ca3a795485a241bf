// media_info.cpp - ffprobe's key=value answer about the first video and
// audio streams.
#include "media/media_info.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <map>
#include <vector>

#include "base/errors.h"
#include "media/container_tables.h"
#include "media/ffmpeg_child.h"

namespace cli {

// A null-free name test: the packed RGB orders match anywhere, so "rgba64le" counts, while "ya",
// "yuva" and "gbrap" must open the name. Thus "yuva420p" counts, and "yuv420p" and "gbrp" do not;
// an empty name gives false.
bool pixFmtHasAlpha(const std::string &fmt)
{
    // Formats with an alpha channel, and palettes, which may hold a
    // transparent entry (GIF, PNG).
    return fmt == "pal8" || fmt.find("rgba") != std::string::npos || fmt.find("bgra") != std::string::npos ||
           fmt.find("argb") != std::string::npos || fmt.find("abgr") != std::string::npos ||
           fmt.compare(0, 2, "ya") == 0 || fmt.compare(0, 4, "yuva") == 0 || fmt.compare(0, 5, "gbrap") == 0;
}

// "30000/1001" gives about 29.97 and "25" gives 25; "0/0" gives 0, so callers can test for 0
// alone.
double parseRate(const std::string &rate)
{
    const char *s = rate.c_str();
    char *end = nullptr;
    // strtod sets errno on a range error but never clears it, so a stale value would reject a good
    // rate.
    errno = 0;
    const double num = std::strtod(s, &end);
    if (end == s || errno != 0)
        return 0;
    double value = num;
    if (*end == '/') {
        const char *d = end + 1;
        const double den = std::strtod(d, &end);
        if (end == d || den <= 0)
            return 0;
        value = num / den;
    }
    // Text left after the number, as in "25fps", makes the whole string no rate.
    if (*end != '\0' || !std::isfinite(value) || value <= 0 || value > 1000)
        return 0;
    return value;
}

// Everything a child writes to its standard output, until it closes it.

MediaInfo probeMedia(const std::string &path)
{
    checkContainerTables(path);
    std::vector<std::string> argv = {"ffprobe", "-v", "error"};
    append(argv, inputOptions(path));
    // The section wrappers must stay on: the loop below depends on the [STREAM] and [FORMAT] lines
    // and their closing forms.
    append(argv, {"-show_entries", "stream=codec_type,width,height,avg_frame_rate,r_frame_rate,duration,pix_fmt:format=duration,format_name",
                  "-of", "default=noprint_wrappers=0", ffmpegName(path)});
    const std::string text = captureOutput(argv, path);

    // Sections of key=value lines; the first video stream and the first
    // audio stream are what counts.
    MediaInfo info;
    bool video = false, audio = false;
    double formatDuration = 0, streamDuration = 0;
    std::map<std::string, std::string> fields;
    std::string section;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line == "[STREAM]" || line == "[FORMAT]") {
            section = line;
            // Without this, a stream that lacks a key would inherit the value of the section
            // before it.
            fields.clear();
            continue;
        }
        // Keys may come in any order, so a stream is judged only once its section closes. A
        // missing key reads as an empty string, which turns into 0 in the numbers below.
        if (line == "[/STREAM]") {
            if (fields["codec_type"] == "video" && !video) {
                video = true;
                info.width = std::atoi(fields["width"].c_str());
                info.height = std::atoi(fields["height"].c_str());
                std::string rate = fields["avg_frame_rate"];
                // An average of "0/0" falls back to the other rate; if neither parses, frameRate
                // stays empty and fps 0.
                if (parseRate(rate) == 0)
                    rate = fields["r_frame_rate"];
                if (parseRate(rate) > 0) {
                    info.frameRate = rate;
                    info.fps = parseRate(rate);
                }
                // "N/A" converts to 0, which the end of this function takes as unknown.
                streamDuration = std::atof(fields["duration"].c_str());
                info.hasAlpha = pixFmtHasAlpha(fields["pix_fmt"]);
            } else if (fields["codec_type"] == "audio") {
                audio = true;
            }
            continue;
        }
        if (line == "[/FORMAT]") {
            formatDuration = std::atof(fields["duration"].c_str());
            // ffmpeg reads single pictures through its image demuxers.
            const std::string &format = fields["format_name"];
            // "png_pipe" matches by its last five characters. The size test comes first because
            // the unsigned subtraction would wrap for a shorter name.
            info.isStill = format == "image2" || (format.size() > 5 && format.compare(format.size() - 5, 5, "_pipe") == 0);
            continue;
        }
        // Only the first '=' splits the line, so a value may hold others.
        const size_t eq = line.find('=');
        if (eq != std::string::npos)
            fields[line.substr(0, eq)] = line.substr(eq + 1);
    }
    if (!video || info.width <= 0 || info.height <= 0)
        throw fileError(path, "no video or picture that ffmpeg can decode");
    info.hasAudio = audio;
    info.duration = streamDuration > 0 ? streamDuration : formatDuration;
    return info;
}

} // namespace cli
