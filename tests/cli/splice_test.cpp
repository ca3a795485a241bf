// splice_test.cpp - `fourpeel join` copying the clips' packets around the
// re-encoded spans, end to end: pairs of clips as encoders write them
// (made here by ffmpeg), each either spliced (every copied frame the
// source's own, bit for bit; the exact frame count and length; no decode
// error in ffmpeg nor in GStreamer; sound with its picture at every
// splice) or joined by the full re-encode with the one note saying why.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <csignal>
#include <cstring>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "cli_support.h"

using namespace clitest;

namespace {

// A clip of `seconds` with a white frame and a beep 0.4 s past every whole
// second (a frame's time at 25 and 29.97 fps): the sync marks.
struct Clip {
    std::string name;
    std::vector<std::string> video; // encoder arguments
    std::string rate = "25";
    int seconds = 6;
    int hue = 0;
    int soundSeconds = 0; // 0: as long as the picture
    std::string sound = "aac";
};

struct Case {
    std::string name;
    std::vector<Clip> clips;
    std::string smartOrWhy; // "" when it splices, else a part of the note
    std::vector<std::string> extra = {};
    int editList = 0; // 1: the first clip is cut by an edit list, 2: the second
    int spans = 0;         // re-encoded spans when it splices; 0: one per overlap
    std::string settings = "those"; // how the plan says the spans' settings were found
    std::string cut = "";           // a line the plan must hold ("copied: b.mp4 packets 50-149")
    bool cra = false;               // the last clip is copied from a CRA made a BLA
    bool show = false;              // a slideshow of a picture before each clip, instead of a join
    // A spliced file joined again: the first two clips spliced into
    // ab.mp4, which is then joined after (1) or before (2) the third.
    int again = 0;
};
// Clip b with its sound 2 s shorter than its picture.
const Clip SHORT_SOUND_B = {"b.mp4", {"-c:v", "libx264", "-g", "50"}, "25", 6, 90, 4};

// The encoder's record of its options taken out of the stream (x264's
// SEI; x265 is told to write none), as phones and hardware encoders write
// none.
const std::vector<std::string> NO_X264_RECORD = {"-bsf:v", "filter_units=remove_types=6"};
const std::string MATCHED = "matched to what";
// Frames 1-4 dropped: the first frame lasts 200 ms, the others keep their
// times.
const std::string PHONE_START = "select='not(between(n,1,4))'";

const std::vector<std::string> GOP50 = {"-c:v", "libx264", "-g", "50"};
const std::vector<std::string> HEVC = {"-c:v", "libx265", "-x265-params", "log-level=error:keyint=50:no-open-gop=1"};
// x265's default open GOP: no IDR but the first, a CRA every 30 frames
// (none put at the white frames, so that each has leading pictures).
const std::vector<std::string> HEVC_OPEN = {"-c:v", "libx265", "-x265-params", "log-level=error:keyint=30:scenecut=0"};
const std::vector<std::string> HEVC_NO_B = {"-c:v", "libx265", "-x265-params",
                                            "log-level=error:keyint=50:no-open-gop=1:bframes=0"};

// Frames kept at their own times: a 25 fps part then a 30 fps part, from
// a 150 fps source, so that the marks keep their times (x265 would round
// times of any other kind to its rate's).
const std::vector<std::string> TWENTY_FIVE_THEN_THIRTY = {
    "-vf", "select='if(lt(t,3),not(mod(n,6)),not(mod(n,5)))'", "-fps_mode", "passthrough"};
const std::string OWN_TIMES = "  timing: ";

std::vector<std::string> with(std::vector<std::string> a, const std::vector<std::string> &more)
{
    a.insert(a.end(), more.begin(), more.end());
    return a;
}

const Case CASES[] = {
    {"DefaultGop", {{"a.mp4", {"-c:v", "libx264"}, "25", 11}, {"b.mp4", {"-c:v", "libx264"}, "25", 11, 90}}, ""},
    {"Gop50", {{"a.mp4", GOP50}, {"b.mp4", GOP50, "25", 6, 90}}, ""},
    {"NoBFrames", {{"a.mp4", with(GOP50, {"-bf", "0"})}, {"b.mp4", with(GOP50, {"-bf", "0"}), "25", 6, 90}}, ""},
    // No IDR after the overlap: the span runs to the end.
    {"OpenGop",
     {{"a.mp4", with(GOP50, {"-x264-params", "open-gop=1"}), "25", 11},
      {"b.mp4", with(GOP50, {"-x264-params", "open-gop=1"}), "25", 6, 90}},
     ""},
    {"Hevc", {{"a.mp4", HEVC}, {"b.mp4", HEVC, "25", 6, 90}}, ""},
    {"HevcMkv", {{"a.mkv", HEVC}, {"b.mkv", HEVC, "25", 6, 90}}, ""},
    // No IDR after the overlap, but CRAs: B is copied from the first one
    // after it, its leading pictures' times inside the span.
    {"HevcCra", {{"a.mp4", HEVC_OPEN}, {"b.mp4", HEVC_OPEN, "25", 6, 90}}, "", {}, 0, 0, "those", "", true},
    {"HevcCraMkv", {{"a.mkv", HEVC_OPEN}, {"b.mkv", HEVC_OPEN, "25", 6, 90}}, "", {}, 0, 0, "those", "", true},
    // B stores more pictures (five references) than the span, made with
    // A's settings: a decoder may drop the span's last frames at a BLA,
    // so the span runs to B's end.
    {"HevcCraOtherStore",
     {{"a.mp4", HEVC_OPEN, "25", 11}, {"b.mp4", {"-c:v", "libx265", "-x265-params", "log-level=error:keyint=30:scenecut=0:ref=5"}, "25", 6, 90}},
     "", {}, 0, 0, "those", "nor a CRA whose slices can be made a BLA after a span"},
    {"Presets",
     {{"a.mp4", with(GOP50, {"-preset", "veryfast"})}, {"b.mp4", with(GOP50, {"-preset", "slow"}), "25", 6, 90}},
     ""},
    {"Ntsc", {{"a.mp4", GOP50, "30000/1001"}, {"b.mp4", GOP50, "30000/1001", 6, 90}}, ""},
    {"Mkv", {{"a.mkv", GOP50}, {"b.mkv", GOP50, "25", 6, 90}}, ""},
    {"MkvIntoMp4", {{"a.mkv", GOP50}, {"b.mp4", GOP50, "25", 6, 90}}, ""},
    {"ThreeClips", {{"a.mp4", GOP50}, {"b.mp4", GOP50, "25", 6, 90}, {"c.mp4", GOP50, "25", 6, 200}}, ""},
    // A spliced file's sound is whole AAC frames, so it splices again.
    {"SplicedThenAfterAnother",
     {{"a.mp4", GOP50}, {"b.mp4", GOP50, "25", 6, 90}, {"c.mp4", GOP50, "25", 6, 200}}, "", {}, 0, 0, "those", "", false,
     false, 1},
    {"SplicedThenBeforeAnother",
     {{"a.mp4", GOP50}, {"b.mp4", GOP50, "25", 6, 90}, {"c.mp4", GOP50, "25", 6, 200}}, "", {}, 0, 0, "those", "", false,
     false, 2},
    // The hidden packets are not copied: the frames up to the first IDR
    // after them are re-encoded.
    {"EditList", {{"a.mp4", GOP50}, {"b.mp4", GOP50, "25", 6, 90}}, "", {}, 1, 2},
    // B's hidden packets are before its cut anyway: one span, as always.
    // (its IDR at 2 s is its shown packet 67: 33 are hidden before 1.3 s).
    {"EditListB", {{"a.mp4", GOP50}, {"b.mp4", GOP50, "25", 6, 90}}, "", {}, 2, 0, "those",
     "192-241        copied: cut.mp4 packets 67-116"},
    {"NoRecord",
     {{"a.mp4", with(GOP50, NO_X264_RECORD)}, {"b.mp4", with(GOP50, NO_X264_RECORD), "25", 6, 90}},
     "", {}, 0, 0, MATCHED},
    {"HevcNoRecord",
     {{"a.mkv", {"-c:v", "libx265", "-x265-params", "log-level=error:keyint=50:no-open-gop=1:info=0"}},
      {"b.mkv", {"-c:v", "libx265", "-x265-params", "log-level=error:keyint=50:no-open-gop=1:info=0"}, "25", 6, 90}},
     "", {}, 0, 0, MATCHED},
    {"BaselineNoRecord",
     {{"a.mp4", with(with(GOP50, {"-profile:v", "baseline"}), NO_X264_RECORD)},
      {"b.mp4", with(with(GOP50, {"-profile:v", "baseline"}), NO_X264_RECORD), "25", 6, 90}},
     "", {}, 0, 0, MATCHED},
    // Intra refresh: no IDR but the first, and settings not repeated.
    {"IntraRefresh",
     {{"a.mp4", with(GOP50, {"-x264-params", "intra-refresh=1"}), "25", 11},
      {"b.mp4", with(GOP50, {"-x264-params", "intra-refresh=1"}), "25", 6, 90}},
     "", {}, 0, 0, MATCHED},
    {"Cavlc",
     {{"a.mp4", with(GOP50, {"-x264-params", "cabac=0"})}, {"b.mp4", with(GOP50, {"-x264-params", "cabac=0"}), "25", 6, 90}},
     ""},
    {"Slices",
     {{"a.mp4", with(GOP50, {"-x264-params", "slices=4"})}, {"b.mp4", with(GOP50, {"-x264-params", "slices=4"}), "25", 6, 90}},
     ""},
    {"TenBitNoRecord",
     {{"a.mp4", with(with(GOP50, {"-pix_fmt", "yuv420p10le"}), NO_X264_RECORD)},
      {"b.mp4", with(with(GOP50, {"-pix_fmt", "yuv420p10le"}), NO_X264_RECORD), "25", 6, 90}},
     "", {}, 0, 0, MATCHED},
    // Sound of another codec is refused by its codec.
    {"Opus", {{"a.mkv", GOP50, "25", 6, 0, 0, "libopus"}, {"b.mkv", GOP50, "25", 6, 90, 0, "libopus"}},
     "a.mkv's sound is opus, not AAC-LC"},
    {"Ac3", {{"a.mp4", GOP50, "25", 6, 0, 0, "ac3"}, {"b.mp4", GOP50, "25", 6, 90, 0, "ac3"}},
     "a.mp4's sound is ac3, not AAC-LC"},
    // Silence after B's sound, to the end of its picture.
    {"ShortSound", {{"a.mp4", GOP50}, SHORT_SOUND_B}, ""},
    {"FourTwoTwo",
     {{"a.mp4", with(GOP50, {"-pix_fmt", "yuv422p"})}, {"b.mp4", with(GOP50, {"-pix_fmt", "yuv422p"}), "25", 6, 90}},
     ""},
    {"Profiles",
     {{"a.mp4", with(GOP50, {"-profile:v", "high"})}, {"b.mp4", with(GOP50, {"-profile:v", "main"}), "25", 6, 90}},
     "has another profile"},
    // Variable rates: the copied frames keep their own times, the spans
    // are on the output's grid. Frames dropped every second (beside a
    // constant-rate B), a 25 fps part then a 30 fps part, steps of 1, 1.25
    // and 0.5 frames in turn.
    {"VariableRate",
     {{"a.mp4", with(GOP50, {"-vf", "select='not(between(mod(n,50),30,40))'", "-fps_mode", "passthrough"}), "50"},
      {"b.mp4", GOP50, "50", 6, 90}},
     "", {"--fps", "50"}, 0, 0, "those",
     OWN_TIMES + "a.mp4's copied frames keep their own times, since its frames are not evenly spaced"},
    {"VariableRateMkv",
     {{"a.mkv", with(GOP50, TWENTY_FIVE_THEN_THIRTY), "150"}, {"b.mkv", with(GOP50, TWENTY_FIVE_THEN_THIRTY), "150", 6, 90}},
     "", {"--fps", "30"}, 0, 0, "those", OWN_TIMES + "a.mkv's copied frames keep their own times"},
    {"VariableRateHevc",
     {{"a.mp4", with(HEVC, TWENTY_FIVE_THEN_THIRTY), "150"}, {"b.mp4", with(HEVC, TWENTY_FIVE_THEN_THIRTY), "150", 6, 90}},
     "", {"--fps", "30"}, 0, 0, "those", OWN_TIMES + "the re-encoded frames are on the output's grid (30/1 fps"},
    // Without B-frames: Matroska stores no decoding times, and ffmpeg's
    // guess of them at a variable rate fails on reordered frames (the
    // source's own decode complains as much).
    {"VariableRateHevcMkv",
     {{"a.mkv", with(HEVC_NO_B, TWENTY_FIVE_THEN_THIRTY), "150"},
      {"b.mkv", with(HEVC_NO_B, TWENTY_FIVE_THEN_THIRTY), "150", 6, 90}},
     "", {"--fps", "30"}, 0, 0, "those", OWN_TIMES + "b.mkv's copied frames keep their own times"},
    // Two frames at one time have no order a copy could keep.
    {"SameTimes",
     {{"a.mp4", with(GOP50, {"-vf", "setpts='N-eq(N,20)'", "-fps_mode", "passthrough"})},
      {"b.mp4", GOP50, "25", 6, 90}},
     "two of its frames are shown at the same time"},
    // A phone's first frame, held while the camera starts.
    // A phone's first frame, held while the camera starts (both clips):
    // A's copied with it, shown for the frames it covers on the grid; B's
    // inside the span.
    {"LongFirstFrame",
     {{"a.mp4", with(GOP50, {"-vf", PHONE_START, "-fps_mode", "passthrough"})},
      {"b.mp4", with(GOP50, {"-vf", PHONE_START, "-fps_mode", "passthrough"}), "25", 6, 90}},
     "", {}, 0, 0, "those", "0-123          copied: a.mp4 packets 0-119 (its first frame, 200 ms, shown for 5 frames"},
    // Colours as shown, not as tagged: an untagged SD clip is shown in
    // BT.601, so it splices with one that says so; BT.601 and BT.709 are
    // shown differently. (Full range is told by H.264's pixel format,
    // yuvj420p, before the colours.)
    {"UntaggedAndTaggedAlike",
     {{"a.mp4", GOP50},
      {"b.mp4", with(GOP50, {"-colorspace", "smpte170m", "-color_primaries", "smpte170m", "-color_trc", "smpte170m",
                             "-color_range", "tv"}), "25", 6, 90}},
     ""},
    {"Bt601AndBt709",
     {{"a.mp4", with(GOP50, {"-colorspace", "smpte170m", "-color_primaries", "smpte170m", "-color_trc", "smpte170m"})},
      {"b.mp4", with(GOP50, {"-colorspace", "bt709", "-color_primaries", "bt709", "-color_trc", "bt709"}), "25", 6, 90}},
     "b.mp4 is shown in other colours (bt709 matrix, bt709 primaries, bt709 transfer, limited range; a.mp4: smpte170m"},
    {"Size", {{"a.mp4", GOP50}, {"b.mp4", GOP50, "25", 6, 90}}, "--size asks for a re-encode", {"--size", "256x192"}},
    {"Reencode", {{"a.mp4", GOP50}, {"b.mp4", GOP50, "25", 6, 90}}, "-", {"--reencode"}},
};

// A show's clips are tagged as the show is (BT.709), or their colours
// would be the reason they are not copied.
const std::vector<std::string> BT709 = {"-colorspace", "bt709", "-color_primaries", "bt709", "-color_trc", "bt709"};
const std::vector<std::string> SHOW_GOP = with(with(GOP50, {"-bf", "2"}), BT709);

// Slideshows: a picture before each clip, their clips spliced as a join's
// are, or the full show with the one note naming the clip and the reason.
const Case SHOWS[] = {
    {"PictureClipPictureClip", {{"a.mp4", SHOW_GOP}, {"b.mp4", SHOW_GOP, "25", 6, 90}}, "", {}, 0, 0, "those", "",
     false, true},
    {"HevcShow",
     {{"a.mp4", with(HEVC, BT709)}, {"b.mp4", with(HEVC, BT709), "25", 6, 90}}, "", {}, 0, 0, "those", "", false, true},
    {"ShowClipSizes", {{"a.mp4", SHOW_GOP}, {"b.mp4", with(SHOW_GOP, {"-s", "640x480"}), "25", 6, 90}},
     "a.mp4 is 320x240, the show 640x480 (the shape most items have", {}, 0, 0, "those", "", false, true},
    {"ShowMpeg4", {{"a.mp4", with({"-c:v", "mpeg4", "-g", "50"}, BT709)}, {"b.mp4", SHOW_GOP, "25", 6, 90}},
     "a.mp4 is mpeg4; packets are copied for H.264 and HEVC only", {}, 0, 0, "those", "", false, true},
    {"ShowReencode", {{"a.mp4", SHOW_GOP}, {"b.mp4", SHOW_GOP, "25", 6, 90}}, "-", {"--reencode"}, 0, 0, "those",
     "", false, true},
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

// The NAL units of an HEVC packet with 4-byte lengths: where each starts
// (its 2-byte header) and its type; empty when the lengths do not chain.
std::vector<std::pair<size_t, int>> nalUnits(const std::string &p)
{
    std::vector<std::pair<size_t, int>> units;
    size_t at = 0;
    while (at + 4 <= p.size()) {
        size_t n = 0;
        for (size_t k = 0; k < 4; ++k)
            n = n << 8 | static_cast<unsigned char>(p[at + k]);
        if (n < 2 || at + 4 + n > p.size())
            return {};
        units.push_back({at + 4, (static_cast<unsigned char>(p[at + 4]) >> 1) & 0x3F});
        at += 4 + n;
    }
    return at == p.size() ? units : std::vector<std::pair<size_t, int>>{};
}

// Y-plane PSNR of two equally long runs of frames, in dB.
double psnr(const std::string &x, const std::string &y)
{
    if (x.size() != y.size() || x.empty())
        return 0;
    double sum = 0;
    for (size_t k = 0; k < x.size(); ++k) {
        const double d = static_cast<unsigned char>(x[k]) - static_cast<unsigned char>(y[k]);
        sum += d * d;
    }
    return sum == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * static_cast<double>(x.size()) / sum);
}

class Splice : public ScratchTest, public ::testing::WithParamInterface<Case> {
protected:
    void make(const Clip &c) const
    {
        const std::string d = std::to_string(c.seconds);
        std::vector<std::string> args = {
            "-f", "lavfi", "-i",
            "testsrc2=s=320x240:r=" + c.rate + ":d=" + d + ",hue=h=" + std::to_string(c.hue) +
                ",drawbox=c=white:t=fill:enable='lt(mod(t+0.6,1),0.03)'",
            "-f", "lavfi", "-i",
            "aevalsrc='0.8*sin(2*PI*880*t)*lt(mod(t+0.6,1),0.05)+0.02*sin(2*PI*97*t)':s=48000:d=" +
                std::to_string(c.soundSeconds > 0 ? c.soundSeconds : c.seconds)};
        args.insert(args.end(), c.video.begin(), c.video.end());
        args.insert(args.end(), {"-c:a", c.sound});
        if (c.soundSeconds == 0)
            args.push_back("-shortest");
        args.push_back(c.name);
        ffmpeg(args);
    }
    // The MD5 of every decoded frame, in order.
    std::vector<std::string> frameSums(const std::string &file) const
    {
        const Result r = tool("ffmpeg", {"-v", "error", "-nostdin", "-i", file, "-map", "0:v:0", "-f", "framemd5", "-"});
        std::vector<std::string> sums;
        std::istringstream in(r.out);
        std::string line;
        while (std::getline(in, line))
            if (!line.empty() && line[0] != '#')
                sums.push_back(line.substr(line.rfind(',') + 1));
        return sums;
    }
    // Where a stream starts (as decoded, an encoder's delay left out) and
    // ends (its last packet's end), in seconds.
    std::pair<double, double> span(const std::string &file, const char *stream) const
    {
        const Result r = tool("ffprobe", {"-v", "error", "-select_streams", stream, "-show_entries",
                                          "packet=pts_time,duration_time", "-of", "csv=p=0", file});
        std::istringstream in(r.out);
        std::string line;
        double end = -1e9;
        const double first = std::atof(tool("ffprobe", {"-v", "error", "-select_streams", stream, "-show_entries",
                                                        "stream=start_time", "-of", "csv=p=0", file})
                                           .out.c_str());
        while (std::getline(in, line)) {
            const double pts = std::atof(line.c_str()), d = std::atof(line.c_str() + line.find(',') + 1);
            end = std::max(end, pts + d);
        }
        return {first, end};
    }
    // Times of the white frames and of the beeps (the starts of loud runs).
    // (`held`: frames the first one lasts beyond its own)
    // Each frame's time in display order, in seconds.
    std::vector<double> showTimes(const std::string &file) const
    {
        std::istringstream in(tool("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                               "packet=pts_time", "-of", "csv=p=0", file})
                                  .out);
        std::vector<double> times;
        for (std::string line; std::getline(in, line);)
            times.push_back(std::atof(line.c_str()));
        std::sort(times.begin(), times.end());
        return times;
    }
    // (`at`: each frame's time, for frames that keep their own)
    std::vector<double> flashes(const std::string &file, double fps, int64_t held = 0,
                                const std::vector<double> *at = nullptr) const
    {
        const Result r = tool("ffmpeg", {"-v", "error", "-nostdin", "-i", file, "-map", "0:v:0", "-vf",
                                         "scale=8:8:flags=area,format=gray", "-fps_mode", "passthrough", "-f",
                                         "rawvideo", "-"});
        std::vector<double> times;
        bool last = false;
        for (size_t i = 0; i + 64 <= r.out.size(); i += 64) {
            int sum = 0;
            for (size_t k = 0; k < 64; ++k)
                sum += static_cast<unsigned char>(r.out[i + k]);
            const bool white = sum > 64 * 235;
            if (white && !last)
                times.push_back(at && i / 64 < at->size() ? (*at)[i / 64]
                                                          : static_cast<double>(i / 64 + (i > 0 ? held : 0)) / fps);
            last = white;
        }
        return times;
    }
    // The video's packets in decode order, each its bytes as stored.
    std::vector<std::string> packets(const std::string &file) const
    {
        const Result sizes = tool("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries", "packet=size",
                                              "-of", "csv=p=0", file});
        const Result bytes = tool("ffmpeg", {"-v", "error", "-nostdin", "-i", file, "-map", "0:v:0", "-c", "copy",
                                             "-f", "rawvideo", "-"});
        std::vector<std::string> list;
        std::istringstream in(sizes.out);
        size_t at = 0;
        for (std::string line; std::getline(in, line);) {
            const size_t n = static_cast<size_t>(std::atoll(line.c_str()));
            if (at + n > bytes.out.size())
                return {};
            list.push_back(bytes.out.substr(at, n));
            at += n;
        }
        return at == bytes.out.size() ? list : std::vector<std::string>{};
    }
    // The Y planes of frames [from, from + count) of a file, each w*h bytes.
    std::string luma(const std::string &file, int64_t from, int64_t count) const
    {
        return tool("ffmpeg", {"-v", "error", "-nostdin", "-i", file, "-map", "0:v:0", "-vf",
                               "select='between(n," + std::to_string(from) + "," + std::to_string(from + count - 1) + ")'",
                               "-fps_mode", "passthrough", "-f", "rawvideo", "-pix_fmt", "gray", "-"})
            .out;
    }
    void copiedFromCra(const std::string &out, const std::smatch &k, const std::string &plan) const;
    std::vector<double> beeps(const std::string &file) const
    {
        const Result r = tool("ffmpeg", {"-v", "error", "-nostdin", "-i", file, "-map", "0:a:0", "-ac", "1", "-ar",
                                         "48000", "-f", "s16le", "-"});
        std::vector<double> at;
        int64_t lastLoud = -100000;
        for (size_t i = 0; i + 2 <= r.out.size(); i += 2) {
            int16_t s;
            std::memcpy(&s, r.out.data() + i, 2);
            const int64_t n = static_cast<int64_t>(i / 2);
            if (std::abs(static_cast<int>(s)) > 12000) {
                if (n - lastLoud > 9600)
                    at.push_back(static_cast<double>(n) / 48000);
                lastLoud = n;
            }
        }
        return at;
    }
    // A spliced show against the full one (--reencode): each re-encoded
    // span's frames at least 35 dB from the full show's at the same
    // display times; then ffmpeg started at every key frame and at times
    // between them decodes with no error.
    void showSeamsAndSeeks(std::vector<std::string> args, const std::string &out, const std::string &plan) const
    {
        args.insert(args.end(), {"--reencode", "-q", "-o", "full" + out.substr(out.rfind('.'))});
        const Result full = fourpeel(args);
        ASSERT_EQ(full.status, 0) << full.err;
        const Result psnr = tool("ffmpeg", {"-v", "error", "-nostdin", "-i", out, "-i", args.back(), "-lavfi",
                                            "[0:v][1:v]psnr=stats_file=psnr.txt", "-f", "null", "-"});
        ASSERT_EQ(psnr.status, 0) << psnr.err;
        std::vector<double> db; // of each frame, in display order
        std::istringstream stats(slurp(path("psnr.txt")));
        for (std::string line; std::getline(stats, line);) {
            const size_t at = line.find("psnr_avg:");
            db.push_back(line.compare(at + 9, 3, "inf") == 0 ? 99 : std::atof(line.c_str() + at + 9));
        }
        const std::regex span(R"(\n  (\d+)-(\d+) +re-encoded)");
        int seams = 0;
        for (auto it = std::sregex_iterator(plan.begin(), plan.end(), span); it != std::sregex_iterator(); ++it)
            for (size_t f = std::stoul((*it)[1]); f <= std::stoul((*it)[2]); ++f, ++seams) {
                ASSERT_LT(f, db.size());
                EXPECT_GE(db[f], 35) << "frame " << f;
            }
        EXPECT_GT(seams, 0) << plan;
        // The sound heard as the full show's: the loudness of every 40 ms,
        // each track's to its loudest (the full show mixes a mono clip's
        // to stereo lower), within a fifth; AAC's own error is far less.
        std::vector<double> loud[2];
        for (int k = 0; k < 2; ++k) {
            const Result pcm = tool("ffmpeg", {"-v", "error", "-nostdin", "-i", k ? args.back() : out, "-map", "0:a:0",
                                               "-ac", "1", "-ar", "48000", "-f", "s16le", "-"});
            for (size_t i = 0; i + 3840 <= pcm.out.size(); i += 3840) {
                double sum = 0;
                for (size_t j = 0; j < 3840; j += 2) {
                    int16_t v;
                    std::memcpy(&v, pcm.out.data() + i + j, 2);
                    sum += static_cast<double>(v) * v;
                }
                loud[k].push_back(std::sqrt(sum / 1920));
            }
            const double most = loud[k].empty() ? 1 : *std::max_element(loud[k].begin(), loud[k].end());
            for (double &v : loud[k])
                v /= most > 0 ? most : 1;
        }
        EXPECT_NEAR(static_cast<double>(loud[0].size()), static_cast<double>(loud[1].size()), 1);
        double worst = 0;
        size_t worstAt = 0;
        for (size_t i = 0; i < std::min(loud[0].size(), loud[1].size()); ++i)
            if (std::fabs(loud[0][i] - loud[1][i]) > worst) {
                worst = std::fabs(loud[0][i] - loud[1][i]);
                worstAt = i;
            }
        EXPECT_LT(worst, 0.2) << "the sound at " << static_cast<double>(worstAt) * 0.04 << " s";
        const Result keys = tool("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                             "packet=pts_time,flags", "-of", "csv=p=0", out});
        std::vector<std::string> times = {"0.37", "2.91", "5.55", "8.13", "11.7"};
        std::istringstream in(keys.out);
        for (std::string line; std::getline(in, line);)
            if (line.find(",K") != std::string::npos)
                times.push_back(line.substr(0, line.find(',')));
        EXPECT_GT(times.size(), 10u);
        for (const std::string &at : times) {
            const Result seek = tool("ffmpeg", {"-v", "error", "-nostdin", "-ss", at, "-i", out, "-frames:v", "8",
                                                "-f", "null", "-"});
            EXPECT_EQ(seek.status, 0) << at;
            EXPECT_EQ(seek.err, "") << "a seek to " << at << " s";
        }
    }
};

TEST_P(Splice, CopiedFramesAreTheSourcesOrTheNoteSaysWhy)
{
    const Case &c = GetParam();
    for (const Clip &clip : c.clips)
        make(clip);
    std::vector<std::string> inputs;
    for (const Clip &clip : c.clips)
        inputs.push_back(clip.name);
    if (c.editList > 0) {
        // Copied from a frame that is no key frame: the edit list hides
        // the packets before it, which remain in the file.
        const size_t k = static_cast<size_t>(c.editList - 1);
        ffmpeg({"-ss", "1.3", "-i", inputs[k], "-c", "copy", "cut.mp4"});
        inputs[k] = "cut.mp4";
    }
    if (c.again > 0) {
        const Result ab = fourpeel({"join", inputs[0], inputs[1], "-q", "-o", "ab.mp4"});
        ASSERT_EQ(ab.status, 0) << ab.err;
        // Its sound whole frames, but for the last (the clip's own end).
        const Result lengths = tool("ffprobe", {"-v", "error", "-select_streams", "a:0", "-show_entries",
                                                "packet=duration", "-of", "csv=p=0", "ab.mp4"});
        std::istringstream in(lengths.out);
        std::vector<std::string> odd;
        for (std::string line; std::getline(in, line);) // "1024," where side data follows
            if (!line.empty() && line.substr(0, line.find(',')) != "1024")
                odd.push_back(line);
        EXPECT_LE(odd.size(), 1u) << lengths.out;
        inputs = c.again == 1 ? std::vector<std::string>{inputs[2], "ab.mp4"}
                              : std::vector<std::string>{"ab.mp4", inputs[2]};
    }
    const std::string out = "out" + std::string(c.clips[0].name.substr(c.clips[0].name.rfind('.')));
    std::vector<std::string> args = {c.show ? "slideshow" : "join"};
    if (c.show) {
        // A PNG and a JPEG of the clips' size, neither as white as a flash.
        ffmpeg({"-f", "lavfi", "-i", "color=c=0x3060a0:s=320x240", "-frames:v", "1", "p0.png"});
        ffmpeg({"-f", "lavfi", "-i", "mandelbrot=s=320x240", "-frames:v", "1", "-q:v", "2", "p1.jpg"});
        args.insert(args.end(), {"p0.png", inputs[0], "p1.jpg", inputs[1], "--hold", "1"});
    } else {
        args.insert(args.end(), inputs.begin(), inputs.end());
    }
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    Result plan = fourpeel(with(args, {"--dry-run"}));
    ASSERT_EQ(plan.status, 0) << plan.err;
    const Result r = fourpeel(with(args, {"-o", out}));
    ASSERT_EQ(r.status, 0) << r.err;
    std::smatch m;
    // "at 25 fps, 11.000 s (275 frames)", "at 29.97 fps (30000/1001), ..."
    ASSERT_TRUE(std::regex_search(plan.out, m,
                                  std::regex(R"(at ([\d.]+) fps(?: \((\d+)/(\d+)\))?, [\d.]+ s \((\d+) frames\))")))
        << plan.out;
    const double fps = m[2].matched ? std::stod(m[2]) / std::stod(m[3]) : std::stod(m[1]);
    int64_t frames = std::stoll(m[4]);
    // Frames that keep their own times are counted one a packet: the
    // splice's line gives how many ("splice: 247 of 304 frames copied").
    const bool own = plan.out.find(" at their own times (") != std::string::npos;
    std::smatch total;
    if (own && std::regex_search(plan.out, total, std::regex(R"(splice: \d+ of (\d+) frames copied)")))
        frames = std::stoll(total[1]);
    const std::vector<double> shown = showTimes(out); // each frame's time, in display order
    const std::vector<std::string> sums = frameSums(out);
    // A first frame held longer (a phone's) is one frame decoded: the
    // frames after it come that many earlier.
    std::smatch h;
    const int64_t held = std::regex_search(plan.out, h, std::regex(R"(its first frame, \d+ ms, shown for (\d+) frames)"))
                             ? std::stoll(h[1]) - 1
                             : 0;
    EXPECT_EQ(static_cast<int64_t>(sums.size()), frames - held);
    const auto [videoStart, videoEnd] = span(out, "v:0");
    const auto [soundStart, soundEnd] = span(out, "a:0");
    // With their own times the picture lasts as the clips' frames do,
    // within a frame of the grid's length.
    const double planned = own ? videoEnd - videoStart : static_cast<double>(frames) / fps;
    EXPECT_NEAR(videoEnd - videoStart, own ? std::stod(m[4]) / fps : planned, own ? 1.0 / fps : 0.0015);
    // The track's own length (MP4's sum of frame steps) as long.
    const std::string length = tool("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                                "stream=duration", "-of", "csv=p=0", out})
                                   .out;
    if (length.rfind("N/A", 0) != 0) { // Matroska gives none
        EXPECT_NEAR(std::atof(length.c_str()), planned, 0.0015) << length;
    }
    // A constant-rate output has one step throughout (MP4's stts of one
    // entry); the steps of one with frames at their own times are checked
    // with the copied ranges below.
    if (!own && c.smartOrWhy.empty() && out.find(".mp4") != std::string::npos &&
        plan.out.find("its first frame, ") == std::string::npos) {
        std::set<std::string> steps;
        std::istringstream in(tool("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                               "packet=duration", "-of", "csv=p=0", out})
                                  .out);
        for (std::string line; std::getline(in, line);)
            steps.insert(line);
        EXPECT_EQ(steps.size(), 1u);
    }
    // No decode error, and GStreamer's decoders agree with ffmpeg's
    // frame for frame.
    const Result check = tool("ffmpeg", {"-v", "error", "-nostdin", "-i", out, "-f", "null", "-"});
    EXPECT_EQ(check.status, 0);
    EXPECT_EQ(check.err, "");
    // In the stream's own format, so that no conversion of either differs.
    const Result format = tool("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries", "stream=pix_fmt",
                                           "-of", "csv=p=0", out});
    const std::map<std::string, std::string> GST_FORMATS = {
        {"yuv420p", "I420"}, {"yuv420p10le", "I420_10LE"}, {"yuv422p", "Y42B"}};
    const std::string pixFmt = format.out.substr(0, format.out.find('\n'));
    ASSERT_TRUE(GST_FORMATS.count(pixFmt)) << pixFmt;
    ffmpeg({"-i", out, "-map", "0:v:0", "-fps_mode", "passthrough", "-f", "rawvideo", "-pix_fmt", pixFmt,
            "ffmpeg.yuv"});
    const Result gst = tool("gst-launch-1.0", {"-q", "filesrc", "location=" + path(out), "!", "decodebin", "!",
                                               "videoconvert", "!", "video/x-raw,format=" + GST_FORMATS.at(pixFmt),
                                               "!", "filesink", "location=" + path("gst.yuv")});
    EXPECT_EQ(gst.status, 0) << gst.err << gst.out;
    EXPECT_TRUE(slurp(path("gst.yuv")) == slurp(path("ffmpeg.yuv"))) << "GStreamer decodes other frames";
    // The sound as long as the picture, and with it: each beep within a
    // frame of its flash outside the overlaps.
    // (frames at their own times end as their clip's last one does, its
    // sound as its own: within two frames of each other)
    EXPECT_NEAR(soundEnd, videoEnd, (own ? 2.0 : 1.0) / fps);
    EXPECT_NEAR(soundStart, videoStart, 1.0 / fps);
    // The peels' spans, where A's flashes and beeps are faded out.
    std::vector<std::pair<double, double>> peels;
    const std::regex peel(R"(\n  ([\d.]+) s +([\d.]+) s +  peel)");
    for (auto it = std::sregex_iterator(plan.out.begin(), plan.out.end(), peel); it != std::sregex_iterator(); ++it)
        peels.push_back({std::stod((*it)[1]), std::stod((*it)[1]) + std::stod((*it)[2])});
    const size_t items = c.show ? 2 * inputs.size() : inputs.size();
    EXPECT_EQ(peels.size(), items - 1) << plan.out;
    std::vector<double> lights = flashes(out, fps, held, own ? &shown : nullptr), sounds = beeps(out);
    for (double &f : lights)
        f += own ? 0 : videoStart;
    for (double &b : sounds)
        b += soundStart;
    int checked = 0;
    // Where the last clip's own sound ends, when it ends early.
    const Clip &last = c.clips.back();
    const double quiet = last.soundSeconds > 0 ? static_cast<double>(frames) / fps - last.seconds + last.soundSeconds : 1e9;
    for (double f : lights) {
        if (f > quiet)
            continue;
        bool inPeel = false;
        for (const auto &p : peels)
            inPeel = inPeel || (f > p.first - 0.1 && f < p.second + 0.1);
        if (inPeel)
            continue;
        double nearest = 1e9;
        for (double b : sounds)
            nearest = std::min(nearest, std::fabs(b - f));
        EXPECT_LT(nearest, 1.0 / fps) << "flash at " << f << " s";
        ++checked;
    }
    double clipSeconds = 0; // the flashes are the clips'
    for (const Clip &clip : c.clips)
        clipSeconds += clip.seconds;
    EXPECT_GE(checked, static_cast<int>(std::min({quiet, frames / fps, clipSeconds})) - 2 * static_cast<int>(items));

    const bool smart = c.smartOrWhy.empty();
    if (!smart) {
        EXPECT_NE(plan.out.find("every frame is re-encoded"), std::string::npos) << plan.out;
        if (c.smartOrWhy != "-") {
            EXPECT_NE(plan.out.find(c.smartOrWhy), std::string::npos) << plan.out;
            EXPECT_NE(r.err.find("note: every frame is re-encoded: "), std::string::npos) << r.err;
            EXPECT_NE(r.err.find(c.smartOrWhy), std::string::npos) << r.err;
        } else {
            EXPECT_EQ(r.err.find("note:"), std::string::npos) << r.err; // asked for: nothing to explain
        }
        return;
    }
    EXPECT_EQ(r.err.find("re-encoded"), std::string::npos) << r.err;
    // Every copied range, as the plan lists it, is the source's frames bit
    // for bit: "  0-124          copied: a.mp4 packets 0-124".
    const std::regex copied(R"(  (\d+)-(\d+) +copied: (\S+) packets (\d+)-(\d+))");
    int64_t copiedFrames = 0, spans = 0;
    std::map<std::string, std::vector<std::string>> sources;
    for (auto it = std::sregex_iterator(plan.out.begin(), plan.out.end(), copied); it != std::sregex_iterator();
         ++it) {
        const std::smatch &g = *it;
        const int64_t o0 = std::stoll(g[1]) - (std::stoll(g[1]) > 0 ? held : 0), o1 = std::stoll(g[2]) - held,
                      s0 = std::stoll(g[4]), s1 = std::stoll(g[5]);
        ASSERT_EQ(o1 - o0, s1 - s0);
        if (!sources.count(g[3]))
            sources[g[3]] = frameSums(g[3]);
        const std::vector<std::string> &src = sources[g[3]];
        ASSERT_LE(s1, static_cast<int64_t>(src.size()) - 1);
        ASSERT_LE(o1, static_cast<int64_t>(sums.size()) - 1);
        int64_t differ = 0;
        for (int64_t k = 0; k <= o1 - o0; ++k)
            differ += sums[o0 + k] != src[s0 + k];
        EXPECT_EQ(differ, 0) << g[3] << " packets " << s0 << "-" << s1;
        copiedFrames += o1 - o0 + 1;
        if (own) {
            // Their own steps, as in the source.
            const std::vector<double> theirs = showTimes(g[3]);
            ASSERT_LT(static_cast<size_t>(o1), shown.size());
            for (int64_t k = 0; k < o1 - o0; ++k)
                EXPECT_NEAR(shown[o0 + k + 1] - shown[o0 + k], theirs[s0 + k + 1] - theirs[s0 + k], 2e-5)
                    << g[3] << " packet " << s0 + k;
        }
    }
    // A seek sweep (every key frame, and between two frames across the
    // file): no message, and the frame shown the one at that time or the
    // one after it (ffmpeg starts at the first frame from the time on).
    if (own) {
        std::vector<double> times;
        std::istringstream keys(tool("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                                 "packet=pts_time,flags", "-of", "csv=p=0", out})
                                    .out);
        for (std::string line; std::getline(keys, line);)
            if (line.find('K') != std::string::npos)
                times.push_back(std::atof(line.c_str()));
        for (size_t k = 7; k + 1 < shown.size(); k += 23)
            times.push_back((shown[k] + shown[k + 1]) / 2);
        // (-ss counts from the file's start)
        const double origin = std::atof(
            tool("ffprobe", {"-v", "error", "-show_entries", "format=start_time", "-of", "csv=p=0", out}).out.c_str());
        for (const double t : times) {
            const Result seek = tool("ffmpeg", {"-v", "error", "-nostdin", "-ss", std::to_string(t - origin), "-i", out, "-map",
                                                "0:v:0", "-frames:v", "1", "-f", "framemd5", "-"});
            EXPECT_EQ(seek.err, "") << "ffmpeg -ss " << t;
            // The frame's sum as frameSums takes it (after the last comma).
            const std::string line = seek.out.substr(0, seek.out.find_last_not_of('\n') + 1);
            const std::string md5 = line.substr(line.rfind(',') + 1);
            size_t at = 0;
            while (at + 1 < shown.size() && shown[at + 1] <= t + 1e-6)
                ++at;
            EXPECT_TRUE(md5 == sums[at] || (at + 1 < sums.size() && md5 == sums[at + 1]))
                << "ffmpeg -ss " << t << " shows neither frame " << at << " nor the next";
        }
    }
    // The spans' frames on the output's grid: one step each, the last up
    // to the copied frame after it at most.
    const std::regex spanRows(R"(\n  (\d+)-(\d+) +re-encoded)");
    for (auto it = std::sregex_iterator(plan.out.begin(), plan.out.end(), spanRows); own && it != std::sregex_iterator();
         ++it) {
        const int64_t from = std::stoll((*it)[1]), to = std::stoll((*it)[2]);
        for (int64_t k = from; k < to && k + 1 < static_cast<int64_t>(shown.size()); ++k) {
            EXPECT_NEAR(shown[k + 1] - shown[k], 1 / fps, out.find(".mkv") != std::string::npos ? 0.0011 : 2e-5)
                << "span frame " << k;
        }
        if (to + 1 < static_cast<int64_t>(shown.size())) {
            EXPECT_LE(shown[to + 1] - shown[to], 1 / fps + 0.0011) << "span's last frame " << to;
        }
    }
    for (size_t at = 0; (at = plan.out.find("re-encoded (", at)) != std::string::npos; ++at)
        ++spans;
    // A show's spans: the first picture into its clip, then each clip's
    // end through the next picture into the next clip.
    EXPECT_EQ(spans, c.spans > 0 ? c.spans : static_cast<int64_t>(inputs.size()) - (c.show ? 0 : 1)) << plan.out;
    EXPECT_NE(plan.out.find("the re-encoded frames' settings: " + c.settings), std::string::npos) << plan.out;
    EXPECT_NE(plan.out.find(c.cut), std::string::npos) << plan.out;
    // Most of the frames are copied: only the spans around the peels, to
    // the next IDR frame, are not.
    EXPECT_GT(copiedFrames, (c.show ? static_cast<int64_t>(clipSeconds * fps) : frames) / 2) << plan.out;
    const std::regex fromCra(
        R"(  (\d+)-\d+ +copied: (\S+) packets (\d+)-(\d+) \(from packet (\d+), its CRA, made a BLA; its (\d+) leading)");
    std::smatch k;
    ASSERT_EQ(std::regex_search(plan.out, k, fromCra), c.cra) << plan.out;
    if (c.cra)
        copiedFromCra(out, k, plan.out);
    if (c.show)
        showSeamsAndSeeks(args, out, plan.out);
}

// A copy from a CRA (the last clip's): its packets are the source's, byte
// for byte, but for the parameter sets put in front of its key frames and
// the NAL type of the CRA's slices, made a BLA (with leading pictures
// BLA_W_LP, 16); the leading pictures left out; the frames before it, its
// own re-encoded, close to the source's; fewer frames encoded than the
// rest of the clip.
void Splice::copiedFromCra(const std::string &out, const std::smatch &k, const std::string &plan) const
{
    const int64_t o0 = std::stoll(k[1]), s0 = std::stoll(k[3]), s1 = std::stoll(k[4]), cra = std::stoll(k[5]),
                  leading = std::stoll(k[6]);
    const std::string source = k[2];
    // The CRA shows frame s0, its leading pictures the frames before.
    EXPECT_EQ(cra + leading, s0);
    EXPECT_GT(leading, 0);
    const std::vector<std::string> o = packets(out), src = packets(source);
    ASSERT_FALSE(o.empty());
    ASSERT_EQ(static_cast<int64_t>(src.size()), s1 + 1);
    std::vector<size_t> bla;
    for (size_t j = 0; j < o.size(); ++j)
        for (const auto &u : nalUnits(o[j]))
            if (u.second >= 16 && u.second <= 18) {
                bla.push_back(j);
                break;
            }
    ASSERT_EQ(bla.size(), 1u) << "BLA pictures in the output";
    ASSERT_EQ(static_cast<int64_t>(o.size() - bla[0]), s1 - s0 + 1) << "packets copied from the CRA on";
    for (int64_t j = 0; j <= s1 - s0; ++j) {
        const std::string &x = o[bla[0] + static_cast<size_t>(j)];
        const std::string &y = src[static_cast<size_t>(j == 0 ? cra : s0 + j)];
        ASSERT_GE(x.size(), y.size()) << "packet " << j;
        const size_t lead = x.size() - y.size();
        for (const auto &u : nalUnits(x.substr(0, lead)))
            EXPECT_TRUE(u.second >= 32 && u.second <= 34) << "packet " << j << ": unit of type " << u.second;
        EXPECT_TRUE(lead == 0 || !nalUnits(x.substr(0, lead)).empty()) << "packet " << j;
        std::set<size_t> headers;
        for (const auto &u : nalUnits(y))
            if (u.second == 21 && j == 0)
                headers.insert(u.first);
        EXPECT_FALSE(j == 0 && headers.empty());
        int64_t rewritten = 0;
        for (size_t b = 0; b < y.size(); ++b) {
            if (x[lead + b] == y[b])
                continue;
            const bool header = headers.count(b) > 0;
            EXPECT_TRUE(header) << "packet " << j << " differs at byte " << b;
            if (header) {
                EXPECT_EQ((static_cast<unsigned char>(x[lead + b]) >> 1) & 0x3F, leading > 0 ? 16 : 18);
            }
            EXPECT_EQ(x[lead + b] & 0x81, y[b] & 0x81);
            ++rewritten;
        }
        EXPECT_EQ(rewritten, static_cast<int64_t>(headers.size())) << "packet " << j << ": every CRA slice made a BLA";
    }
    // The clip's own frames just before the CRA, in the span: close to a
    // full decode of it.
    const int64_t near = std::min<int64_t>(5, s0 - 25);
    ASSERT_GT(near, 0);
    const double db = psnr(luma(out, o0 - near, near), luma(source, s0 - near, near));
    EXPECT_GE(db, 35) << "the frames before the cut";
    // The span ends at the CRA: fewer frames encoded than the clip's rest.
    int64_t encoded = 0;
    const std::regex span(R"(re-encoded \((\d+) frames\))");
    for (auto it = std::sregex_iterator(plan.begin(), plan.end(), span); it != std::sregex_iterator(); ++it)
        encoded += std::stoll((*it)[1]);
    EXPECT_LT(encoded, s1 + 1 - s0 + 25) << plan;
    std::fprintf(stderr, "%s: %lld frames re-encoded, %lld copied from its CRA on, the seam's %.1f dB\n",
                 source.c_str(), static_cast<long long>(encoded), static_cast<long long>(s1 - s0 + 1), db);
}

INSTANTIATE_TEST_SUITE_P(Pairs, Splice, ::testing::ValuesIn(CASES),
                         [](const ::testing::TestParamInfo<Case> &i) { return i.param.name; });
INSTANTIATE_TEST_SUITE_P(Shows, Splice, ::testing::ValuesIn(SHOWS),
                         [](const ::testing::TestParamInfo<Case> &i) { return i.param.name; });

} // namespace

namespace {

using SpliceHdr = Splice;

// HDR10's mastering display and light levels, in the clips' SEI, are in
// the re-encoded span too: in its first packet, with the clips' values.
TEST_F(SpliceHdr, MetadataInTheSpan)
{
    const std::string display = "G(13250,34500)B(7500,3000)R(34000,16000)WP(15635,16450)L(10000000,1)";
    const std::vector<std::string> tags = {"-pix_fmt", "yuv420p10le", "-colorspace", "bt2020nc", "-color_primaries",
                                           "bt2020", "-color_trc", "smpte2084"};
    const std::vector<std::vector<std::string>> encoders = {
        with({"-c:v", "libx264", "-g", "50", "-x264-params", "mastering-display=" + display + ":cll=1000,400"}, tags),
        with({"-c:v", "libx265", "-x265-params",
              "log-level=error:keyint=50:no-open-gop=1:master-display=" + display + ":max-cll=1000,400"},
             tags)};
    for (const auto &video : encoders) {
        SCOPED_TRACE(video[1]);
        make({"a.mp4", video});
        make({"b.mp4", video, "25", 6, 90});
        const Result plan = fourpeel({"join", "a.mp4", "b.mp4", "-y", "-o", "out.mp4", "--dry-run"});
        std::smatch m;
        ASSERT_TRUE(std::regex_search(plan.out, m, std::regex(R"(\n  (\d+)-\d+ +re-encoded)"))) << plan.out;
        // Only A's packets come before the span: its first packet is the
        // one after them in decode order.
        const size_t first = std::stoul(m[1]);
        ASSERT_EQ(fourpeel({"join", "a.mp4", "b.mp4", "-q", "-y", "-o", "out.mp4"}).status, 0);
        const Result trace = tool("ffmpeg", {"-hide_banner", "-nostdin", "-v", "trace", "-i", "out.mp4", "-map", "0:v",
                                             "-c", "copy", "-bsf:v", "trace_headers", "-f", "null", "-"});
        // Each packet's lines end with its "Packet:" line.
        std::vector<std::string> packets(1);
        std::istringstream in(trace.err);
        for (std::string line; std::getline(in, line);) {
            if (line.find("] Packet: ") != std::string::npos)
                packets.emplace_back();
            else if (line.find("[trace_headers") != std::string::npos)
                packets.back() += line + "\n";
        }
        ASSERT_GT(packets.size(), first + 1);
        const std::string &span = packets[first + 1]; // [0] is the stream header's
        EXPECT_NE(span.find("Mastering Display Colour Volume"), std::string::npos) << span;
        EXPECT_TRUE(std::regex_search(span, std::regex(R"(max_display_mastering_luminance +[01]+ = 10000000\n)"))) << span;
        EXPECT_TRUE(std::regex_search(span, std::regex(R"(max_content_light_level +[01]+ = 1000\n)"))) << span;
        EXPECT_TRUE(std::regex_search(span, std::regex(R"(max_pic_average_light_level +[01]+ = 400\n)"))) << span;
    }
}

using SpliceInterrupted = Splice;

// A signal while the span is being made stops every child and leaves
// neither the output nor a work folder; the program dies of the signal.
// A splice of two clips whose span runs long enough to be caught in
// the middle (the default GOP: to B's frame 250), started in the
// background; `started` once its work folder is there.
pid_t startLongSplice(const std::string &dir)
{
    const std::vector<std::string> args = {FOURPEEL_CLI, "join", "a.mp4", "b.mp4", "-q", "-y", "-o", "out.mp4"};
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0)
            _exit(126);
        const int err = open("splice-err.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (err < 0 || dup2(err, 2) < 0)
            _exit(126);
        std::vector<char *> argv;
        for (const std::string &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

void writeText(const std::string &file, const std::string &text)
{
    std::ofstream(file, std::ios::binary) << text;
}

// A signal while the span is being made stops every child and leaves
// neither the output nor a work folder; the program dies of the signal.
TEST_F(SpliceInterrupted, LeavesNothing)
{
    make({"a.mp4", {"-c:v", "libx264", "-s", "640x360"}, "25", 11});
    make({"b.mp4", {"-c:v", "libx264", "-s", "640x360"}, "25", 11, 90});
    const pid_t pid = startLongSplice(dir);
    EXPECT_TRUE(waitFor([&] { return hasEntry(dir, ".fourpeel-splice"); }, pid));
    usleep(200000);
    kill(pid, SIGINT);
    int st = 0;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGINT) << "status " << st;
    for (const std::string &n : listFolder(dir))
        EXPECT_EQ(n.find(".fourpeel"), std::string::npos) << "left behind: " << n;
    EXPECT_FALSE(exists(path("out.mp4")));
}

// SIGKILL leaves the run's files; the next run into the same folder
// removes them, and nothing of a live run's or anyone else's.
TEST_F(SpliceInterrupted, AKilledRunsFilesGoWithTheNextRun)
{
    make({"a.mp4", {"-c:v", "libx264", "-s", "640x360"}, "25", 11});
    make({"b.mp4", {"-c:v", "libx264", "-s", "640x360"}, "25", 11, 90});
    const pid_t pid = startLongSplice(dir);
    EXPECT_TRUE(waitFor([&] { return hasEntry(dir, ".fourpeel-splice"); }, pid));
    kill(pid, SIGKILL);
    int st = 0;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    // Its children, in process groups of their own, end as their pipes close.
    std::vector<std::string> left;
    for (const std::string &n : listFolder(dir))
        if (n.rfind(".fourpeel", 0) == 0)
            left.push_back(n);
    ASSERT_FALSE(left.empty()) << "a killed run left nothing to clean";
    // Names that are not a dead run's: this (live) process's, and others.
    char ns[64] = {0};
    ASSERT_GT(readlink("/proc/self/ns/pid", ns, sizeof ns - 1), 0);
    std::string nsDigits;
    for (const char *c = ns; *c; ++c)
        if (*c >= '0' && *c <= '9')
            nsDigits += *c;
    const std::string live = ".fourpeel-splice-p" + std::to_string(getpid()) + "." + nsDigits + "-abcdef";
    ASSERT_EQ(mkdir(path(live).c_str(), 0700), 0);
    // And a full join's, killed too: its pieces' folder and its output.
    const pid_t gone = fork();
    if (gone == 0)
        _exit(0);
    ASSERT_EQ(waitpid(gone, &st, 0), gone);
    const std::string owner = "p" + std::to_string(gone) + "." + nsDigits;
    ASSERT_EQ(mkdir(path(".fourpeel-pieces-" + owner + "-Xy12Zq").c_str(), 0700), 0);
    writeText(path(".fourpeel-pieces-" + owner + "-Xy12Zq/piece-0.mkv"), "piece");
    writeText(path(".fourpeel-" + owner + "-Ab34Cd.mp4"), "half an output");
    left.push_back(".fourpeel-pieces-" + owner + "-Xy12Zq");
    left.push_back(".fourpeel-" + owner + "-Ab34Cd.mp4");
    writeText(path(".fourpeel-notes.txt"), "kept");
    const Result r = fourpeel({"join", "a.mp4", "b.mp4", "--duration", "0.5", "-q", "-y", "-o", "again.mp4"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> names = listFolder(dir);
    for (const std::string &n : left)
        EXPECT_EQ(std::count(names.begin(), names.end(), n), 0) << "still there: " << n;
    EXPECT_EQ(std::count(names.begin(), names.end(), live), 1);
    EXPECT_EQ(std::count(names.begin(), names.end(), ".fourpeel-notes.txt"), 1);
}

// A clip replaced by another of its name (a copy renamed over it) while
// the span is made is refused, as the full join refuses it.
TEST_F(SpliceInterrupted, AnInputReplacedDuringTheRunIsRefused)
{
    make({"a.mp4", {"-c:v", "libx264", "-s", "640x360"}, "25", 11});
    make({"b.mp4", {"-c:v", "libx264", "-s", "640x360"}, "25", 11, 90});
    writeText(path("copy.mp4"), slurp(path("b.mp4")));
    const pid_t pid = startLongSplice(dir);
    EXPECT_TRUE(waitFor([&] { return hasEntry(dir, ".fourpeel-splice"); }, pid));
    ASSERT_EQ(rename(path("copy.mp4").c_str(), path("b.mp4").c_str()), 0);
    int st = 0;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 1) << "status " << st;
    const std::string err = slurp(path("splice-err.txt"));
    EXPECT_NE(err.find("fourpeel: b.mp4: "), std::string::npos) << err;
    EXPECT_NE(err.find("nothing was written"), std::string::npos) << err;
    EXPECT_FALSE(exists(path("out.mp4")));
}

} // namespace
