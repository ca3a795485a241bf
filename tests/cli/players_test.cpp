// players_test.cpp - spliced joins of clips encoded with other settings
// than each other (so that A, the re-encoded span and B each decode with
// parameter sets of their own) in the players people use, started where a
// viewer starts them: from the beginning, and at every key frame and at
// random times by a seek. ffmpeg decodes without a message and every frame
// it shows after a seek is the full decode's; GStreamer (qtdemux or
// matroskademux, avdec_h264 / avdec_h265) gives the full decode's frames
// byte for byte and the same frames after every seek; headless Chromium's
// <video> plays through every splice and shows the right frame after each
// seek, and its WebCodecs VideoDecoder decodes every sample with the avc1
// entry's configuration; Firefox ESR plays and seeks the same way. The
// container says the same: an avc1 / hvc1 sample entry, one frame step in
// stts, the exact length. A spliced file joined again splices as exactly.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <sstream>

#include "cli_support.h"

using namespace clitest;

namespace {

// Where the packages' files are: FOURPEEL_MEDIA (a folder they were
// unpacked into), else the system (installed).
std::string media(const std::string &path)
{
    const char *root = std::getenv("FOURPEEL_MEDIA");
    return std::string(root && *root ? root : "") + path;
}

std::vector<std::string> with(std::vector<std::string> a, const std::vector<std::string> &more)
{
    a.insert(a.end(), more.begin(), more.end());
    return a;
}

// ---- the MP4 boxes the players read --------------------------------------

uint32_t be32(const std::string &s, size_t at)
{
    return at + 4 > s.size() ? 0
                             : (static_cast<uint32_t>(static_cast<unsigned char>(s[at])) << 24) |
                                   (static_cast<uint32_t>(static_cast<unsigned char>(s[at + 1])) << 16) |
                                   (static_cast<uint32_t>(static_cast<unsigned char>(s[at + 2])) << 8) |
                                   static_cast<unsigned char>(s[at + 3]);
}

struct Box {
    std::string type;
    size_t body = 0, end = 0;
};

std::vector<Box> boxes(const std::string &s, size_t from, size_t to)
{
    std::vector<Box> out;
    for (size_t at = from; at + 8 <= to;) {
        uint64_t size = be32(s, at);
        size_t head = 8;
        if (size == 1) {
            size = (static_cast<uint64_t>(be32(s, at + 8)) << 32) | be32(s, at + 12);
            head = 16;
        }
        if (size < head || at + size > to)
            break;
        out.push_back({s.substr(at + 4, 4), at + head, at + static_cast<size_t>(size)});
        at += static_cast<size_t>(size);
    }
    return out;
}

const Box *child(const std::vector<Box> &list, const std::string &type)
{
    for (const Box &b : list)
        if (b.type == type)
            return &b;
    return nullptr;
}

// What the video track's sample table says.
struct VideoTrack {
    std::vector<std::string> entries;              // sample entry types, in stsd order
    std::vector<std::pair<uint32_t, uint32_t>> stts; // (count, step)
    uint32_t timescale = 0;
    uint64_t mediaDuration = 0;
};

VideoTrack videoTrack(const std::string &file)
{
    VideoTrack v;
    const std::vector<Box> top = boxes(file, 0, file.size());
    const Box *moov = child(top, "moov");
    if (!moov)
        return v;
    for (const Box &trak : boxes(file, moov->body, moov->end)) {
        if (trak.type != "trak")
            continue;
        const std::vector<Box> t = boxes(file, trak.body, trak.end);
        const Box *mdia = child(t, "mdia");
        if (!mdia)
            continue;
        const std::vector<Box> m = boxes(file, mdia->body, mdia->end);
        const Box *hdlr = child(m, "hdlr"), *mdhd = child(m, "mdhd"), *minf = child(m, "minf");
        if (!hdlr || !mdhd || !minf || file.substr(hdlr->body + 8, 4) != "vide")
            continue;
        const bool wide = file[mdhd->body] == 1;
        v.timescale = be32(file, mdhd->body + (wide ? 20 : 12));
        v.mediaDuration = wide ? (static_cast<uint64_t>(be32(file, mdhd->body + 24)) << 32) | be32(file, mdhd->body + 28)
                               : be32(file, mdhd->body + 16);
        const std::vector<Box> mi = boxes(file, minf->body, minf->end);
        const Box *stbl = child(mi, "stbl");
        if (!stbl)
            return v;
        const std::vector<Box> st = boxes(file, stbl->body, stbl->end);
        if (const Box *stsd = child(st, "stsd"))
            for (const Box &e : boxes(file, stsd->body + 8, stsd->end))
                v.entries.push_back(e.type);
        if (const Box *stts = child(st, "stts"))
            for (uint32_t i = 0, n = be32(file, stts->body + 4); i < n; ++i)
                v.stts.push_back({be32(file, stts->body + 8 + 8 * i), be32(file, stts->body + 12 + 8 * i)});
        return v;
    }
    return v;
}

// ---- the cases -------------------------------------------------------------

struct Clip {
    std::vector<std::string> video; // encoder arguments
    int hue = 0;
    bool tracks = false; // a second sound track and subtitles beside the sound, which the splice keeps
};

struct Case {
    std::string name;
    Clip a, b;
    std::string ext = ".mp4";
    std::string real = {}; // a file of a Debian package joined with itself, instead of a and b
    bool show = false;     // a slideshow of a picture before each of a and b, instead of a join
    std::vector<std::string> extra = {}; // of the join
};

const std::vector<std::string> X264 = {"-c:v", "libx264", "-g", "25"};
const std::vector<std::string> X265 = {"-c:v", "libx265", "-x265-params", "log-level=error:keyint=25:no-open-gop=1"};
const std::vector<std::string> X265_OPEN = {"-c:v", "libx265", "-x265-params", "log-level=error:keyint=25:scenecut=0"};

const std::string DROPS = "select='not(between(mod(n,25),15,19))'";

const Case CASES[] = {
    // x264 writes the rate into the PPS (its initial QP): a CRF of its own
    // is enough to give B other sets.
    {"CrfAlone", {with(X264, {"-crf", "23"})}, {with(X264, {"-crf", "30"}), 90}},
    {"BPyramid", {X264}, {with(X264, {"-x264-params", "b-pyramid=strict"}), 90}},
    {"Weightp", {X264}, {with(X264, {"-x264-params", "weightp=0"}), 90}},
    {"Ref", {X264}, {with(X264, {"-refs", "1"}), 90}},
    {"Cabac", {X264}, {with(X264, {"-coder", "0"}), 90}},
    {"AbrAgainstCrf", {X264}, {with(X264, {"-b:v", "250k"}), 90}},
    {"X265Options", {X265}, {{"-c:v", "libx265", "-x265-params",
                              "log-level=error:keyint=25:no-open-gop=1:no-sao=1:ref=2:crf=32"}, 90}},
    // A second sound track and subtitles: players take the first track.
    {"TwoSoundTracks", {X264, 0, true}, {with(X264, {"-crf", "30"}), 90, true}},
    {"CrfAloneMkv", {with(X264, {"-crf", "23"})}, {with(X264, {"-crf", "30"}), 90}, ".mkv"},
    {"X265Mkv", {X265}, {{"-c:v", "libx265", "-x265-params", "log-level=error:keyint=25:no-open-gop=1:crf=32"}, 90},
     ".mkv"},
    // x265's open GOP (CRAs, no IDR but the first): B copied from a CRA
    // made a BLA, its leading pictures left out; each CRA a seek may land on.
    {"X265Cra", {X265_OPEN}, {{"-c:v", "libx265", "-x265-params", "log-level=error:keyint=25:scenecut=0:crf=32"}, 90}},
    {"X265CraMkv", {X265_OPEN}, {{"-c:v", "libx265", "-x265-params", "log-level=error:keyint=25:scenecut=0:crf=32"}, 90},
     ".mkv"},
    // A clip from an old ffmpeg (python3-mecavideo), 720x576: the span is
    // encoded by today's x264.
    {"RealClip", {}, {}, ".mp4", "/usr/share/pymecavideo/data/video/balle-jbart.mp4"},
    // Frames 15-19 of every 25 dropped, joined at 30 fps: the copied
    // frames keep their own times (1/25 s apart, 6/25 s over each gap),
    // the spans are on the output's grid.
    {"VariableRate", {with(X264, {"-crf", "23", "-vf", DROPS, "-fps_mode", "passthrough"})},
     {with(X264, {"-crf", "30", "-vf", DROPS, "-fps_mode", "passthrough"}), 90}, ".mp4", {}, false, {"--fps", "30"}},
    // A show's clips are copied as a join's are, the pictures between them
    // encoded with their settings (BT.709, as the show is).
    {"Slideshow", {with(X264, {"-colorspace", "bt709", "-color_primaries", "bt709", "-color_trc", "bt709"})},
     {with(X264, {"-colorspace", "bt709", "-color_primaries", "bt709", "-color_trc", "bt709", "-crf", "30"}), 90},
     ".mp4", {}, true},
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

class SplicePlayers : public ScratchTest {
protected:
    void make(const std::string &name, const Clip &c, bool sound = true) const
    {
        std::vector<std::string> args = {"-f", "lavfi", "-i",
                                         "testsrc2=s=320x240:r=25:d=5,hue=h=" + std::to_string(c.hue)};
        if (sound)
            args.insert(args.end(), {"-f", "lavfi", "-i", "sine=f=440:r=48000:d=5"});
        if (sound && c.tracks) {
            std::ofstream(path("cues.srt")) << "1\n00:00:01,000 --> 00:00:04,500\na cue across the peel\n\n";
            args.insert(args.end(), {"-f", "lavfi", "-i", "sine=f=660:r=48000:d=5", "-i", "cues.srt", "-map", "0",
                                     "-map", "1", "-map", "2", "-map", "3", "-c:s", "mov_text", "-metadata:s:a:1",
                                     "language=fra", "-t", "5"});
        }
        if (sound)
            args.insert(args.end(), {"-c:a", "aac"});
        if (sound && !c.tracks)
            args.push_back("-shortest");
        args.insert(args.end(), c.video.begin(), c.video.end());
        args.push_back(name);
        ffmpeg(args);
    }
    // The MD5 of every frame ffmpeg decodes, in order; `err` what it said.
    std::vector<std::string> frameSums(const std::string &file, std::string *err = nullptr) const
    {
        const Result r = tool("ffmpeg", {"-v", "error", "-nostdin", "-i", file, "-map", "0:v:0", "-fps_mode",
                                         "passthrough", "-pix_fmt", "yuv420p", "-f", "framemd5", "-"});
        if (err)
            *err = r.err;
        std::vector<std::string> sums;
        std::istringstream in(r.out);
        std::string line;
        while (std::getline(in, line))
            if (const size_t comma = line.rfind(','); !line.empty() && line[0] != '#' && comma != std::string::npos)
                sums.push_back(line.substr(comma + 1 + (comma + 1 < line.size() && line[comma + 1] == ' ')));
        return sums;
    }
    // The times of the key frames, in seconds from the file's start.
    std::vector<double> keyTimes(const std::string &file) const
    {
        const Result r = tool("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                          "packet=pts_time,flags", "-of", "csv=p=0", file});
        std::vector<double> at;
        std::istringstream in(r.out);
        std::string line;
        while (std::getline(in, line))
            if (line.find('K') != std::string::npos)
                at.push_back(std::atof(line.c_str()));
        std::sort(at.begin(), at.end());
        return at;
    }
    // Each frame's time from the video's start, in display order, and the
    // end of the last: for frames that are not evenly spaced.
    std::vector<double> shownTimes(const std::string &file) const
    {
        const Result r = tool("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                          "packet=pts_time,duration_time", "-of", "csv=p=0", file});
        std::vector<std::pair<double, double>> packets;
        std::istringstream in(r.out);
        for (std::string line; std::getline(in, line);)
            if (const size_t comma = line.find(','); comma != std::string::npos)
                packets.push_back({std::atof(line.c_str()), std::atof(line.c_str() + comma + 1)});
        std::sort(packets.begin(), packets.end());
        std::vector<double> times;
        const double start = videoStart(file);
        for (const auto &p : packets)
            times.push_back(p.first - start);
        if (!packets.empty())
            times.push_back(packets.back().first + packets.back().second - start);
        return times;
    }
    // The frame shown at t (`shown` as shownTimes gives it).
    static int64_t frameAt(const std::vector<double> &shown, double t)
    {
        int64_t k = 0;
        while (k + 2 < static_cast<int64_t>(shown.size()) && shown[static_cast<size_t>(k + 1)] <= t + 1e-6)
            ++k;
        return k;
    }
    // The seeks of the sweep: every key frame, and 20 random times between
    // two frames (seeded by the case, so a failure repeats); with `shown`,
    // at the frames' own times.
    std::vector<double> sweep(const std::string &file, double fps, int64_t frames, unsigned seed,
                              const std::vector<double> *shown = nullptr) const
    {
        std::vector<double> t = keyTimes(file);
        const double first = t.empty() ? 0 : t.front();
        for (double &k : t)
            k = shown ? k - first : std::round((k - first) * fps) / fps;
        std::mt19937 random(seed);
        std::uniform_int_distribution<int64_t> frame(0, frames - 1);
        for (int i = 0; i < 20; ++i) {
            const int64_t k = frame(random);
            t.push_back(shown ? ((*shown)[static_cast<size_t>(k)] + (*shown)[static_cast<size_t>(k + 1)]) / 2
                              : (static_cast<double>(k) + 0.5) / fps);
        }
        return t;
    }
    // Checks every copied range the plan lists against its source, frame
    // for frame; returns the frames copied.
    int64_t copiedExactly(const std::string &plan, const std::vector<std::string> &sums) const
    {
        const std::regex copied(R"(  (\d+)-(\d+) +copied: (\S+) packets (\d+)-(\d+))");
        std::map<std::string, std::vector<std::string>> sources;
        int64_t count = 0;
        for (auto it = std::sregex_iterator(plan.begin(), plan.end(), copied); it != std::sregex_iterator(); ++it) {
            const std::smatch &g = *it;
            const int64_t o0 = std::stoll(g[1]), o1 = std::stoll(g[2]), s0 = std::stoll(g[4]);
            if (!sources.count(g[3]))
                sources[g[3]] = frameSums(g[3]);
            const std::vector<std::string> &src = sources[g[3]];
            int64_t differ = 0;
            for (int64_t k = 0; k <= o1 - o0; ++k)
                differ += o0 + k >= static_cast<int64_t>(sums.size()) || s0 + k >= static_cast<int64_t>(src.size()) ||
                          sums[o0 + k] != src[s0 + k];
            EXPECT_EQ(differ, 0) << g[0];
            count += o1 - o0 + 1;
        }
        return count;
    }
    // Where the video's timestamps start: a Matroska file's are shifted by
    // the reordering's delay, as its decoding times cannot be negative.
    double videoStart(const std::string &file) const
    {
        return std::atof(tool("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries", "stream=start_time",
                                          "-of", "csv=p=0", file})
                             .out.c_str());
    }
    // ffmpeg started at each time (an input seek, as players seek): not a
    // message, and the frame it shows first is the full decode's frame there.
    // A seek to a time shown by a CRA's leading pictures in an MP4 lands on
    // the CRA, a little later (ffmpeg's and GStreamer's MP4 readers seek by
    // decoding time, and the CRA is decoded before the pictures shown
    // before it), in the clip as much as in the splice: the key frames a
    // seek may land on so, `late`, up to 8 frames after the time.
    static bool landedLate(const std::set<int64_t> &late, int64_t k, double t, double fps)
    {
        return late.count(k) > 0 && static_cast<double>(k) > t * fps && static_cast<double>(k) - t * fps < 8;
    }
    void ffmpegSeeks(const std::string &file, const std::vector<double> &times, double fps,
                     const std::vector<std::string> &sums, const std::set<int64_t> &late = {},
                     const std::vector<double> *shown = nullptr) const
    {
        // Its timestamps are kept (-copyts), counted from the video's start.
        const double start = videoStart(file);
        for (double t : times) {
            const Result r = tool("ffmpeg", {"-v", "error", "-nostdin", "-copyts", "-ss", std::to_string(t), "-i",
                                             file, "-map", "0:v:0", "-frames:v", "1", "-pix_fmt", "yuv420p", "-f",
                                             "framemd5", "-"});
            EXPECT_EQ(r.err, "") << "ffmpeg -ss " << t;
            std::istringstream in(r.out);
            std::string line;
            while (std::getline(in, line) && (line.empty() || line[0] == '#')) {
            }
            // "0,        326,        326,        1,   115200, <md5>": pts in frames
            std::vector<std::string> fields;
            std::stringstream f(line);
            for (std::string x; std::getline(f, x, ',');)
                fields.push_back(x);
            ASSERT_EQ(fields.size(), 6u) << "ffmpeg -ss " << t << " shows no frame: " << r.out;
            // With frames at their own times, the frame shown at t or the
            // one after it (ffmpeg starts at the first frame from t on).
            const std::string md5sum = fields[5].size() > 1 ? fields[5].substr(1) : std::string();
            const int64_t at = shown ? frameAt(*shown, t) : 0;
            const int64_t k = !shown ? std::llround(std::atof(fields[2].c_str()) - start * fps)
                              : at + 1 < static_cast<int64_t>(sums.size()) && sums[at + 1] == md5sum ? at + 1
                                                                                                    : at;
            // The frame at t, or between two frames the one after it
            // (Matroska's milliseconds may round either way).
            if (!shown && !landedLate(late, k, t, fps)) {
                EXPECT_LT(std::fabs(static_cast<double>(k) - t * fps), 0.999) << "ffmpeg -ss " << t << " shows frame " << k;
            }
            ASSERT_GE(k, 0);
            ASSERT_LT(k, static_cast<int64_t>(sums.size()));
            const std::string md5 = fields[5].size() > 1 ? fields[5].substr(1) : std::string();
            EXPECT_EQ(md5, sums[k]) << "ffmpeg -ss " << t << ": frame " << k << " is not the full decode's";
        }
    }
    // GStreamer's full decode, and its frames after each seek.
    void gstreamer(const std::string &file, const std::vector<double> &times, double fps,
                   const std::vector<std::string> &sums, const std::set<int64_t> &late = {},
                   const std::vector<double> *shown = nullptr) const
    {
        ffmpeg({"-i", file, "-map", "0:v:0", "-fps_mode", "passthrough", "-f", "rawvideo", "-pix_fmt", "yuv420p",
                "ffmpeg.yuv"});
        const Result gst = tool("gst-launch-1.0", {"-q", "filesrc", "location=" + path(file), "!", "decodebin", "!",
                                                   "videoconvert", "!", "video/x-raw,format=I420", "!", "filesink",
                                                   "location=" + path("gst.yuv")});
        EXPECT_EQ(gst.status, 0) << gst.err << gst.out;
        EXPECT_TRUE(slurp(path("gst.yuv")) == slurp(path("ffmpeg.yuv"))) << "GStreamer decodes other frames";
        std::vector<std::string> args = {PLAYERS "/gst_frames.py", path(file), std::to_string(fps),
                                         std::to_string(videoStart(file))};
        for (double t : times)
            args.push_back(std::to_string(t));
        const Result r = tool(PYTHON, args);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        std::istringstream in(r.out);
        std::string line;
        size_t seen = 0;
        while (std::getline(in, line)) {
            EXPECT_EQ(line.rfind("frame ", 0), 0u) << "GStreamer: " << line;
            if (line.rfind("frame ", 0) != 0 || seen >= times.size())
                continue;
            const double t = times[seen++];
            std::istringstream words(line.substr(6));
            int64_t k = -1;
            std::string md5;
            double seconds = -1;
            words >> k >> md5 >> seconds;
            if (shown) { // the frame whose time span holds the time sought to, or the one after it
                k = frameAt(*shown, seconds + 1e-6);
                EXPECT_TRUE(k == frameAt(*shown, t) || k == frameAt(*shown, t) + 1)
                    << "GStreamer sought to " << t << ", showed " << seconds;
            } else if (!landedLate(late, k, t, fps)) {
                EXPECT_EQ(k, static_cast<int64_t>(std::floor(t * fps + 1e-3))) << "GStreamer sought to " << t;
            }
            ASSERT_GE(k, 0);
            ASSERT_LT(k, static_cast<int64_t>(sums.size()));
            EXPECT_EQ(md5, sums[k]) << "GStreamer sought to " << t << ": frame " << k << " is not the full decode's";
        }
        EXPECT_EQ(seen, times.size()) << r.out << r.err;
    }
    // A browser on the file (tests/cli/players/player_check.mjs).
    void browser(const std::string &which, const std::string &program, const std::string &file,
                 const std::vector<double> &times, double fps, bool webcodecs,
                 const std::vector<double> *shown = nullptr) const
    {
        std::string list;
        for (double t : times) {
            if (!list.empty())
                list += ',';
            list += std::to_string(t);
        }
        std::vector<std::string> args = {PLAYERS "/player_check.mjs", "--browser", which, "--program", program,
                                         "--file", path(file), "--fps", std::to_string(fps), "--times", list,
                                         "--work", dir};
        if (webcodecs)
            args.push_back("--webcodecs");
        if (shown) {
            std::string at;
            for (double t : *shown) {
                if (!at.empty())
                    at += ',';
                at += std::to_string(t);
            }
            args.insert(args.end(), {"--frame-times", at});
        }
        Result r = tool(NODE, args);
        // Firefox's decoder, drained at the end of the stream, now and then
        // refuses the next packet of a seek on a busy machine ("End of
        // file" from avcodec_send_packet, a state no file here gives in quiet
        // runs); that one message, and only it, gets up to two more
        // viewings, each in a fresh browser.
        for (int again = 0; again < 2 && which == "firefox" && r.status != 0 &&
                            r.out.find("avcodec_send_packet error: End of file") != std::string::npos;
             ++again) {
            std::fprintf(stderr, "firefox: its decoder was left drained; again:\n%s", r.out.c_str());
            r = tool(NODE, args);
        }
        EXPECT_EQ(r.status, 0) << which << " sought to " << list << ":\n" << r.out << r.err;
        std::fprintf(stderr, "%s", r.out.c_str());
    }
};

class Pairs : public SplicePlayers, public ::testing::WithParamInterface<Case> {};

TEST_P(Pairs, DecodeAndSeekInEveryPlayer)
{
    const Case &c = GetParam();
    std::string a = "a" + c.ext, b = "b" + c.ext;
    if (!c.real.empty()) {
        if (!exists(media(c.real)))
            GTEST_SKIP() << "needs python3-mecavideo unpacked (scripts/test does it; FOURPEEL_MEDIA names the folder)";
        a = b = media(c.real);
    } else {
        make(a, c.a);
        make(b, c.b);
    }
    const std::string out = "out" + c.ext;
    std::vector<std::string> args = with({"join", a, b}, c.extra);
    if (c.show) {
        ffmpeg({"-f", "lavfi", "-i", "color=c=0x3060a0:s=320x240", "-frames:v", "1", "p0.png"});
        ffmpeg({"-f", "lavfi", "-i", "mandelbrot=s=320x240", "-frames:v", "1", "-q:v", "2", "p1.jpg"});
        args = {"slideshow", "p0.png", a, "p1.jpg", b, "--hold", "1"};
    }
    const Result plan = fourpeel(with(args, {"--dry-run"}));
    ASSERT_EQ(plan.status, 0) << plan.err;
    ASSERT_NE(plan.out.find(" frames copied, "), std::string::npos) << plan.out;
    EXPECT_EQ(plan.out.find("its CRA, made a BLA") != std::string::npos, c.name.find("Cra") != std::string::npos)
        << plan.out;
    const Result r = fourpeel(with(args, {"-o", out}));
    ASSERT_EQ(r.status, 0) << r.err;
    if (c.a.tracks) {
        EXPECT_EQ(tool("ffprobe", {"-v", "error", "-show_entries", "stream=codec_name", "-of", "csv=p=0", out}).out,
                  "h264\naac\naac\nmov_text\n");
    }
    std::smatch m;
    ASSERT_TRUE(std::regex_search(plan.out, m, std::regex(R"(at ([\d.]+) fps,[^\n]*? [\d.]+ s \((\d+) frames\))")))
        << plan.out;
    const double fps = std::stod(m[1]);
    int64_t frames = std::stoll(m[2]);
    // Frames that keep their own times: counted one a packet, found by
    // their times.
    const bool own = plan.out.find(" at their own times (") != std::string::npos;
    std::smatch total;
    if (own && std::regex_search(plan.out, total, std::regex(R"(splice: \d+ of (\d+) frames copied)")))
        frames = std::stoll(total[1]);
    const std::vector<double> shownAt = own ? shownTimes(out) : std::vector<double>{};
    const std::vector<double> *shown = own ? &shownAt : nullptr;
    EXPECT_EQ(own, c.name == "VariableRate") << plan.out;

    // The container: the sample entry, one frame step, the exact length;
    // with frames at their own times, their steps and the spans', which
    // add up to the length.
    const bool h264 = c.name.find("X265") == std::string::npos;
    if (c.ext == ".mp4" && own) {
        const VideoTrack v = videoTrack(slurp(path(out)));
        EXPECT_EQ(v.entries, std::vector<std::string>{"avc1"});
        EXPECT_GT(v.stts.size(), 1u);
        uint64_t count = 0, length = 0;
        for (const auto &[n, step] : v.stts) {
            count += n;
            length += static_cast<uint64_t>(n) * step;
        }
        EXPECT_EQ(count, static_cast<uint64_t>(frames));
        EXPECT_EQ(v.mediaDuration, length);
        EXPECT_NEAR(static_cast<double>(length) / v.timescale, shownAt.back(), 1e-6);
    } else if (c.ext == ".mp4") {
        const VideoTrack v = videoTrack(slurp(path(out)));
        EXPECT_EQ(v.entries, std::vector<std::string>{h264 ? "avc1" : "hvc1"});
        ASSERT_EQ(v.stts.size(), 1u) << "frame steps vary";
        EXPECT_EQ(v.stts[0].first, static_cast<uint32_t>(frames));
        EXPECT_EQ(v.mediaDuration, static_cast<uint64_t>(frames) * v.stts[0].second);
        EXPECT_NEAR(static_cast<double>(v.stts[0].second) / v.timescale, 1 / fps, 1e-9);
    } else {
        // Matroska keeps milliseconds: every step within one of 1/fps.
        const Result p = tool("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries", "packet=pts_time",
                                          "-of", "csv=p=0", out});
        std::vector<double> pts;
        std::istringstream in(p.out);
        for (std::string line; std::getline(in, line);)
            pts.push_back(std::atof(line.c_str()));
        std::sort(pts.begin(), pts.end());
        ASSERT_EQ(static_cast<int64_t>(pts.size()), frames);
        for (size_t k = 1; k < pts.size(); ++k)
            EXPECT_NEAR(pts[k] - pts[k - 1], 1 / fps, 0.0011) << "at frame " << k;
    }

    // ffmpeg from the start: not a message, every frame; the copied ranges
    // the sources' own.
    std::string err;
    const std::vector<std::string> sums = frameSums(out, &err);
    EXPECT_EQ(err, "");
    ASSERT_EQ(static_cast<int64_t>(sums.size()), frames);
    const int64_t copied = copiedExactly(plan.out, sums);
    EXPECT_GT(copied, frames / (c.show ? 3 : 2)) << plan.out;

    // Seeks to every key frame and to 20 random times.
    const std::vector<double> times = sweep(out, fps, frames, static_cast<unsigned>(c.name.size()), shown);
    std::set<int64_t> late;
    if (c.name.find("Cra") != std::string::npos && c.ext == ".mp4")
        for (double k : keyTimes(out))
            late.insert(std::llround((k - videoStart(out)) * fps));
    ffmpegSeeks(out, times, fps, sums, late, shown);
    gstreamer(out, times, fps, sums, late, shown);
    if (c.ext == ".mp4" && h264) {
        if (std::string(CHROMIUM).empty())
            ADD_FAILURE() << "chromium was not found when the tests were configured";
        else
            browser("chromium", CHROMIUM, out, times, fps, true, shown);
        if (std::string(FIREFOX).empty())
            ADD_FAILURE() << "firefox-esr was not found when the tests were configured";
        else
            browser("firefox", FIREFOX, out, times, fps, true, shown);
    }
    std::fprintf(stderr, "%s: %lld of %lld frames copied, %zu seeks, sample entry %s\n", c.name.c_str(),
                 static_cast<long long>(copied), static_cast<long long>(frames), times.size(),
                 c.ext == ".mp4" ? (h264 ? "avc1" : "hvc1") : "(Matroska)");
}

INSTANTIATE_TEST_SUITE_P(Splices, Pairs, ::testing::ValuesIn(CASES),
                         [](const ::testing::TestParamInfo<Case> &i) { return i.param.name; });

// A spliced file is a clip like any other: joined again, before or after
// another clip, it splices, and its copied frames (each part's, decoded with
// its own parameter sets) are its own.
TEST_F(SplicePlayers, SplicedFileJoinedAgain)
{
    // Untagged clips: the spliced file's container says the colours they
    // are shown in (BT.601, limited, for SD), its copied packets say
    // nothing, and it meets an untagged clip as one shown alike.
    make("a.mp4", {with(X264, {"-crf", "23"})}, false);
    make("b.mp4", {with(X264, {"-crf", "30", "-x264-params", "weightp=0"}), 90}, false);
    make("c.mp4", {with(X264, {"-crf", "18"}), 200}, false);
    ASSERT_EQ(fourpeel({"join", "a.mp4", "b.mp4", "-q", "-o", "ab.mp4"}).status, 0);
    EXPECT_EQ(tool("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries",
                               "stream=color_space,color_primaries,color_transfer,color_range", "-of", "csv=p=0",
                               "ab.mp4"})
                  .out,
              "tv,smpte170m,smpte170m,smpte170m\n");
    for (const auto &pair : std::vector<std::pair<std::string, std::string>>{{"c.mp4", "ab.mp4"}, {"ab.mp4", "c.mp4"}}) {
        SCOPED_TRACE(pair.first + " then " + pair.second);
        const Result plan = fourpeel({"join", pair.first, pair.second, "--dry-run"});
        ASSERT_NE(plan.out.find(" frames copied, "), std::string::npos) << plan.out;
        ASSERT_EQ(fourpeel({"join", pair.first, pair.second, "-q", "-y", "-o", "again.mp4"}).status, 0);
        std::string err;
        const std::vector<std::string> sums = frameSums("again.mp4", &err);
        EXPECT_EQ(err, "");
        std::smatch m;
        ASSERT_TRUE(std::regex_search(plan.out, m, std::regex(R"(\((\d+) frames\))"))) << plan.out;
        EXPECT_EQ(static_cast<int64_t>(sums.size()), std::stoll(m[1]));
        EXPECT_GT(copiedExactly(plan.out, sums), static_cast<int64_t>(sums.size()) / 2) << plan.out;
        ffmpegSeeks("again.mp4", sweep("again.mp4", 25, static_cast<int64_t>(sums.size()), 7), 25, sums);
    }
}

} // namespace
