// realfiles_test.cpp - `join`, `slideshow` and `render` on files as cameras,
// phones and old encoders write them: clips and photos that ship in Debian
// packages (unpacked by scripts/test into FOURPEEL_MEDIA), and made cases
// for what no package ships (a resolution change, a timestamp reset, a
// key-frame table that lies, a file cut short during the run). Each case
// checks the frames against a full decode of the source (PSNR, decode
// errors of the output), the length against the plan, and the messages.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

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
const std::string VIDEO = "/usr/share/pymecavideo/data/video/";                   // python3-mecavideo
const std::string PHOTOS = "/usr/share/gocode/src/github.com/rwcarlsen/goexif/exif/samples/"; // golang-github-rwcarlsen-goexif-dev
// A HandBrake MP4 (x264 under an old name, Constrained Baseline, one IDR),
// an ffmpeg QuickTime MOV whose sound packets were cut to odd lengths, an
// MPEG-4 part 2 Matroska: golang-github-gabriel-vasile-mimetype-dev's
// samples.
const std::string SAMPLES = "/usr/share/gocode/src/github.com/gabriel-vasile/mimetype/testdata/";
// A phone's clip (movie1: 1920x1080 H.264 at a nominal 90000/2999, its
// first frame held 185 ms) and one scene as MP4 (an edit-listed start),
// AVI, MPEG-2 PS and Ogg (Vorbis with pre-roll): forensics-samples-files,
// which rows name by full path and skip without.
const std::string FORENSICS = "/usr/share/forensics-samples/original-files/";
// More writers, a clip each: an iPhone 5's MOV (Apple's encoder, Main, no
// B-frames; node-opencv), an ffmpeg MP4 at a 1/318960000 time base, x264
// at 64 kbit/s (hollywood), an MP4Box MP4 with HE-AAC sound (janus-demos), VLC's stream output
// (pampi), and imageio's: a phone's 3GP-branded MP4 at 45000/1499 fps
// and an x264 4:4:4 MP4 with MP3 sound (python3-imageio).
const std::string IPHONE = "/usr/share/doc/node-opencv/examples/files/motion.mov";
const std::string FINE_TIME_BASE = "/usr/share/hollywood/soundwave.mp4";
const std::string MP4BOX = "/usr/share/janus/demos/surround/ChID-BLITS-EBU.mp4";
const std::string VLC = "/usr/share/pampi/presentations/data/pampi-help/tour.mp4";
const std::string IMAGEIO = "/usr/lib/python3/dist-packages/imageio/resources/images/";

class RealFiles : public ScratchTest {
public:
    using ScratchTest::ffmpeg;
    using ScratchTest::path;
    void SetUp() override
    {
        ScratchTest::SetUp();
        if (!exists(media(VIDEO + "balle-jbart.mp4")) || !exists(media(PHOTOS + "has-lens-info.jpg")) ||
            !exists(media(SAMPLES + "mp4.mp4")))
            GTEST_SKIP() << "needs python3-mecavideo, golang-github-rwcarlsen-goexif-dev and "
                            "golang-github-gabriel-vasile-mimetype-dev unpacked (scripts/test does it; FOURPEEL_MEDIA "
                            "names the folder)";
    }
    std::string probe(const std::string &file, const std::string &entries) const
    {
        Result r = run("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries", entries, "-of",
                                   "csv=p=0", file},
                       dir);
        while (!r.out.empty() && (r.out.back() == '\n' || r.out.back() == ','))
            r.out.pop_back();
        return r.out;
    }
    int64_t frames(const std::string &file) const
    {
        const Result r = run("ffprobe", {"-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                                         "stream=nb_read_frames", "-of", "csv=p=0", file},
                             dir);
        return std::atoll(r.out.c_str());
    }
    // The MD5 of every decoded frame, in order.
    std::vector<std::string> frameSums(const std::string &file) const
    {
        const Result r = run("ffmpeg", {"-v", "error", "-nostdin", "-i", file, "-map", "0:v:0", "-f", "framemd5", "-"}, dir);
        std::vector<std::string> sums;
        std::istringstream in(r.out);
        std::string line;
        while (std::getline(in, line))
            if (!line.empty() && line[0] != '#')
                sums.push_back(line.substr(line.rfind(',') + 1));
        return sums;
    }
    // Each frame's time in its stream's ticks, in display order.
    std::vector<int64_t> showTicks(const std::string &file) const
    {
        const Result r = run("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries", "packet=pts", "-of",
                                         "csv=p=0", file},
                             dir);
        std::vector<int64_t> ticks;
        std::istringstream in(r.out);
        for (std::string line; std::getline(in, line);)
            ticks.push_back(std::atoll(line.c_str()));
        std::sort(ticks.begin(), ticks.end());
        return ticks;
    }
    // Lines ffmpeg's decoder complains with over the whole file.
    int decodeErrors(const std::string &file) const
    {
        const Result r = run("ffmpeg", {"-hide_banner", "-nostdin", "-v", "error", "-i", file, "-f", "null", "-"}, dir);
        return static_cast<int>(std::count(r.err.begin(), r.err.end(), '\n'));
    }
    // What --dry-run announces: "(N frames)" of its first line.
    int64_t announced(std::vector<std::string> args) const
    {
        args.push_back("--dry-run");
        const Result r = run(FOURPEEL_CLI, args, dir);
        const size_t at = r.out.find(" frames)");
        const size_t open = r.out.rfind('(', at);
        return at == std::string::npos || open == std::string::npos ? -1 : std::atoll(r.out.c_str() + open + 1);
    }
    // PSNR (Y) of `count` output frames from outFirst against the source's
    // from refFirst (both through `filters`, the reference also through
    // refFilters first); -1 when ffmpeg cannot compare them.
    double psnr(const std::string &out, int64_t outFirst, const std::string &ref, int64_t refFirst, int count,
                const std::string &filters, const std::string &refFilters = "") const
    {
        auto leg = [&](int input, int64_t first, const std::string &pre, const char *label) {
            std::string text = "[";
            text += std::to_string(input);
            text += ":v]";
            if (!pre.empty())
                text += pre + ",";
            text += "trim=start_frame=" + std::to_string(first);
            text += ":end_frame=" + std::to_string(first + count);
            // Each frame at its index in seconds: psnr pairs frames by
            // time, and two time bases that round a frame's start apart
            // (a 1/318960000 source beside a 1/15360 output) paired a
            // frame with its neighbour.
            text += ",setpts=N/TB,format=yuv420p";
            if (!filters.empty())
                text += "," + filters;
            text += std::string("[") + label + "];";
            return text;
        };
        const std::string graph = leg(0, outFirst, "", "o") + leg(1, refFirst, refFilters, "r") + "[o][r]psnr";
        const Result r =
            run("ffmpeg", {"-hide_banner", "-nostdin", "-i", out, "-i", ref, "-lavfi", graph, "-f", "null", "-"}, dir);
        const size_t at = r.err.rfind("PSNR");
        const size_t y = r.err.find(" y:", at == std::string::npos ? 0 : at);
        if (r.status != 0 || at == std::string::npos || y == std::string::npos)
            return -1;
        const std::string value = r.err.substr(y + 3, 8);
        return value.rfind("inf", 0) == 0 ? 100 : std::atof(value.c_str());
    }
    // Frame `index` of a full decode of `file` (every frame as ffmpeg
    // decodes it, in order), through `filters`, as an RGB PNG.
    void framePng(const std::string &file, int64_t index, const std::string &name,
                  const std::string &filters = "") const
    {
        ffmpeg({"-i", file, "-vf", "select=eq(n\\," + std::to_string(index) + ")" + (filters.empty() ? "" : "," + filters),
                "-fps_mode", "passthrough", "-frames:v", "1", "-pix_fmt", "rgb24", name});
    }
    // A mono 48 kHz decode of a file's first sound stream: an output's with
    // each sample at its time as its packets' times place it (gaps filled
    // with silence, as a player plays it), a source's as its decoder gives
    // them one after the other (an Ogg file's times count its samples, and
    // ffmpeg's stamps of its empty packets are no times).
    std::vector<float> sound(const std::string &file, bool placed = true) const
    {
        const Result r = run("ffmpeg", {"-hide_banner", "-nostdin", "-v", "quiet", "-i", file, "-map", "0:a:0", "-af",
                                        placed ? "aresample=async=1:min_hard_comp=0.01:first_pts=0" : "anull", "-ac",
                                        "1", "-ar", "48000", "-f", "f32le", "pipe:1"},
                             dir);
        std::vector<float> samples(r.out.size() / sizeof(float));
        if (!samples.empty())
            std::memcpy(samples.data(), r.out.data(), samples.size() * sizeof(float));
        return samples;
    }
    // The best normalised correlation of out[at, at + n) with ref[from,
    // from + n), within 2 ms either way (a codec's rounding of its delay).
    static double correlation(const std::vector<float> &out, int64_t at, const std::vector<float> &ref, int64_t from,
                              int64_t n)
    {
        double best = -1;
        for (int64_t lag = -96; lag <= 96; lag += 2) {
            if (at + lag < 0 || at + lag + n > static_cast<int64_t>(out.size()) || from < 0 ||
                from + n > static_cast<int64_t>(ref.size()))
                continue;
            double xy = 0, xx = 0, yy = 0;
            for (int64_t k = 0; k < n; ++k) {
                const double x = out[static_cast<size_t>(at + lag + k)], y = ref[static_cast<size_t>(from + k)];
                xy += x * y;
                xx += x * x;
                yy += y * y;
            }
            if (xx > 0 && yy > 0)
                best = std::max(best, xy / std::sqrt(xx * yy));
        }
        return best;
    }
    // The distinct steps between the video's presentation times, in its
    // time base.
    std::set<int64_t> frameSteps(const std::string &file) const
    {
        const Result r = run("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries", "packet=pts", "-of",
                                         "csv=p=0", file},
                             dir);
        std::vector<int64_t> pts;
        std::istringstream lines(r.out);
        for (std::string line; std::getline(lines, line);)
            if (!line.empty())
                pts.push_back(std::atoll(line.c_str()));
        std::sort(pts.begin(), pts.end());
        std::set<int64_t> steps;
        for (size_t k = 1; k < pts.size(); ++k)
            steps.insert(pts[k] - pts[k - 1]);
        return steps;
    }
    // The corner the peel (from the top left) reaches last: at its start,
    // the frames there are A's.
    static constexpr const char *CORNER = "crop=iw/4:ih/4:iw-iw/4:ih-ih/4";
    // A join of a and b (overlap `seconds`) whose overlap starts with A's
    // frames as a full decode gives them, with the frames the plan says.
    void expectCleanJoin(const std::string &a, const std::string &b, double seconds, int64_t aFrames,
                         const std::string &reference = "")
    {
        const std::string ref = reference.empty() ? a : reference;
        const std::vector<std::string> args = {"join", a, b, "--duration", std::to_string(seconds), "-q", "-y",
                                               "-o", "ab.mp4"};
        const int64_t planned = announced(args);
        const Result r = fourpeel(args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(frames(path("ab.mp4")), planned) << a;
        EXPECT_EQ(decodeErrors(path("ab.mp4")), 0) << a;
        const int64_t fps = std::atoll(probe(path("ab.mp4"), "stream=r_frame_rate").c_str());
        const int64_t overlap = aFrames - std::llround(seconds * static_cast<double>(fps));
        EXPECT_GE(psnr(path("ab.mp4"), overlap, ref, overlap, 2, CORNER), 30.0) << a << " at " << overlap;
        EXPECT_GE(psnr(path("ab.mp4"), overlap - 10, ref, overlap - 10, 10, ""), 30.0) << a;
    }
};

// ---- real files ----------------------------------------------------------

// Ogg pages carry a CRC-32 (polynomial 0x04c11db7, not reflected) over the
// page with its own field zero.
uint32_t oggCrc(const std::string &page)
{
    uint32_t c = 0;
    for (unsigned char b : page) {
        c ^= static_cast<uint32_t>(b) << 24;
        for (int k = 0; k < 8; ++k)
            c = c & 0x80000000u ? (c << 1) ^ 0x04c11db7u : c << 1;
    }
    return c;
}

// An Ogg file whose Vorbis stream has `count` empty packets after each of
// its packets from the `after`th on: packets that decode to nothing, as
// some recorders write for their pre-roll. (No Debian package found ships
// such a file; ffmpeg writes none, so its pages are rewritten here.)
std::string withEmptyPackets(const std::string &ogg, int after, int count)
{
    std::string out;
    uint32_t vorbis = 0;
    bool found = false;
    int packets = 0;
    for (size_t at = 0; at + 27 <= ogg.size();) {
        const size_t segments = static_cast<unsigned char>(ogg[at + 26]);
        size_t body = 0;
        for (size_t k = 0; k < segments; ++k)
            body += static_cast<unsigned char>(ogg[at + 27 + k]);
        std::string page = ogg.substr(at, 27 + segments + body);
        at += page.size();
        uint32_t serial = 0;
        std::memcpy(&serial, page.data() + 14, 4);
        if (!found && (page[5] & 2) && page.find("\x01vorbis") != std::string::npos) {
            vorbis = serial;
            found = true;
        }
        if (found && serial == vorbis) {
            std::string lacing;
            for (size_t k = 0; k < segments; ++k) {
                const unsigned char x = static_cast<unsigned char>(page[27 + k]);
                lacing += static_cast<char>(x);
                if (x < 255 && ++packets > after && lacing.size() + static_cast<size_t>(count) < 255)
                    lacing += std::string(static_cast<size_t>(count), '\0');
            }
            page = page.substr(0, 26) + static_cast<char>(lacing.size()) + lacing + page.substr(27 + segments);
            std::memset(page.data() + 22, 0, 4);
            const uint32_t crc = oggCrc(page);
            std::memcpy(page.data() + 22, &crc, 4);
        }
        out += page;
    }
    return out;
}

// One join in the table: the clips (made in the scratch folder, or the
// packages' files), the overlap, and what the output must be.
struct RealJoin {
    std::string name;
    std::function<void(const RealFiles &)> make; // makes the clips; empty for the packages' files
    std::string a, b; // names in the scratch folder, VIDEO's files, or a package's by full path
    double seconds = 0.5;
    // Checked against a full decode when set (the rows before it keep the
    // corner check of expectCleanJoin).
    bool full = false;
    std::string rate;              // the output's r_frame_rate
    int64_t aShift = 0;            // A's frame k is shown at output frame k + aShift
    std::string bFit;              // filters that fit B's decoded frames into A's frame
    std::vector<int64_t> shown{5}; // A's frames checked before the overlap
    bool sound = false;            // the output's sound: its length and its content
    // Frames B's own clock skips before its middle (a picture starting a
    // frame late, an encoder's dropped frames: each shown as the one
    // before held), and those of them before its frame 1 (B's frame k
    // is then the peel's frame k + bLate, its frame 0 held over them).
    int64_t bSkipped = 0;
    int64_t bLate = 0;
    // Samples (at 48 kHz) A's and B's sound start after their pictures:
    // the output keeps that distance.
    int64_t aSoundLate = 0, bSoundLate = 0;
    // The full join asked for: a pair the splice would copy at its frames'
    // own times (tested in SpliceOfRealClips and splice_test.cpp).
    bool reencode = false;
};

void makeTestClip(const RealFiles &f, const std::string &source, const std::string &name,
                  const std::vector<std::string> &codec, const std::string &chirp = "")
{
    std::vector<std::string> args = {"-f", "lavfi", "-i", source};
    if (!chirp.empty())
        args.insert(args.end(), {"-f", "lavfi", "-i", chirp, "-shortest"});
    args.insert(args.end(), codec.begin(), codec.end());
    args.push_back(name);
    f.ffmpeg(args);
}

// Sound whose every stretch differs from every other: a rising tone.
const std::string CHIRP_A = "aevalsrc=0.5*sin(2*PI*(300+200*t)*t):s=44100:d=3";
const std::string CHIRP_B = "aevalsrc=0.5*sin(2*PI*(900-150*t)*t):s=44100:d=4";

const std::vector<RealJoin> &realJoins()
{
    static const std::vector<RealJoin> rows = {
        // H.264 from an old ffmpeg (B frames, one IDR half-way), MPEG-4
        // part 2 in AVI, Theora in Ogg, VP9 in AVI at a high-speed
        // camera's 187 fps: each joined, the overlap's first frames those
        // of a full decode.
        {"h264ThenAvi", {}, "balle-jbart.mp4", "Force_constante.avi", 0.5, false, "", 0, "", {}, false},
        {"aviThenH264", {}, "Principe_inertie.avi", "balle-jbart.mp4", 0.4, false, "", 0, "", {}, false},
        {"theoraThenAvi", {}, "Effet_force_magnetique.ogv", "g1.avi", 0.4, false, "", 0, "", {}, false},
        {"vp9AviThenAvi", {}, "retroMars2018.avi", "g2.avi", 0.5, false, "", 0, "", {}, false},
        // MPEG-4 part 2 with B frames in AVI (a real file): AVI has
        // decoding times only, and ffmpeg stamps each frame a frame late.
        {"aviBFramesInPlace", {}, "Principe_inertie.avi", "balle-jbart.mp4", 0.4, true, "25/1", 0,
         "scale=400:300:flags=bicubic", {5, 15}, true},
        // An Ogg clip whose Vorbis stream has empty packets, after an MP4:
        // its sound is its samples, not its packets' times.
        {"oggEmptyPacketsLater",
         [](const RealFiles &f) {
             makeTestClip(f, "testsrc2=s=320x240:r=25:d=2", "clip.mp4",
                          {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac"}, CHIRP_A);
             makeTestClip(f, "testsrc=s=320x240:r=25:d=3", "plain.ogg",
                          {"-c:v", "libtheora", "-q:v", "7", "-c:a", "libvorbis"}, CHIRP_B);
             spit(f.path("hello.ogg"), withEmptyPackets(slurp(f.path("plain.ogg")), 5, 3));
         },
         "clip.mp4", "hello.ogg", 0.5, true, "25/1", 0, "", {5, 30}, true},
        // MJPEG in MOV with a time base of a frame (1/25), as cameras write
        // it (made: no package ships one): the overlap's decoder seeks
        // between two ticks.
        {"mjpegMovCoarseTimeBase",
         [](const RealFiles &f) {
             makeTestClip(f, "testsrc2=s=320x240:r=25:d=3", "mj.mov",
                          {"-c:v", "mjpeg", "-q:v", "3", "-video_track_timescale", "25", "-c:a", "pcm_s16le"}, CHIRP_A);
         },
         "mj.mov", "mj.mov", 1.0, true, "25/1", 0, "", {5, 40}, true},
        // A phone's clip: nominal 90000/2999 (30.01), its first frame held
        // 185 ms, 27.25 on average (made: no package ships one).
        {"phoneNominalRate",
         [](const RealFiles &f) {
             makeTestClip(f, "testsrc2=s=320x240:r=30:d=3", "phone.mp4",
                          {"-vf", "settb=1/90000,setpts='if(eq(N,0),0,16650+(N-1)*2999)'", "-fps_mode", "passthrough",
                           "-enc_time_base", "1/90000", "-video_track_timescale", "90000", "-c:v", "libx264",
                           "-preset", "veryfast", "-pix_fmt", "yuv420p", "-c:a", "aac"},
                          CHIRP_A);
             makeTestClip(f, "testsrc=s=320x240:r=30:d=2", "b.mp4",
                          {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac"}, CHIRP_B);
         },
         "phone.mp4", "b.mp4", 0.5, true, "30/1", 5, "", {5, 15, 25, 35}, true, 0, 0, 0, 0, true},
        // The same two kinds as real files: a scene as MP4 (an edit-listed
        // start) then as Ogg (Theora at 29.97 from its second frame's time,
        // 4 frames dropped before its middle; Vorbis starting with
        // pre-roll), and a phone's own clip before that MP4. The MP4's sound
        // starts 9 ms (432 samples) after its first frame.
        {"oggPreRollLaterReal", {}, FORENSICS + "movie2/movie-hello.mp4", FORENSICS + "movie2/movie-hello.ogg", 0.5,
         true, "30/1", 0, "scale=1080:720:flags=bicubic,pad=1280:720:(ow-iw)/2:(oh-ih)/2", {5, 60}, true, 5, 1, 432},
        {"phoneNominalRateReal", {}, FORENSICS + "movie1/VID_20191220_170832.mp4", FORENSICS + "movie2/movie-hello.mp4",
         0.5, true, "30/1", 5, "scale=1920:1080:flags=bicubic", {5, 15, 25}, true, 0, 0, 0, 432},
        // An encoder's last frame with a token duration (a ninth of a
        // frame), as a HandBrake encode ends (made).
        {"shortLastFrame",
         [](const RealFiles &f) {
             makeTestClip(f, "testsrc2=s=320x240:r=30:d=1.02", "hb.mp4",
                          {"-fps_mode", "passthrough", "-r", "90", "-video_track_timescale", "90000", "-c:v",
                           "libx264", "-pix_fmt", "yuv420p"});
         },
         "hb.mp4", "hb.mp4", 0.3, true, "30/1", 0, "", {5}, false},
        // B letterboxed with bars of an odd height (75 rows) into an
        // 800x450 A (made).
        {"letterboxOddBar",
         [](const RealFiles &f) {
             makeTestClip(f, "testsrc2=s=800x450:r=25:d=2", "wide.mp4", {"-c:v", "libx264", "-pix_fmt", "yuv420p"});
             makeTestClip(f, "testsrc=s=800x300:r=25:d=2", "band.mp4", {"-c:v", "libx264", "-pix_fmt", "yuv420p"});
         },
         "wide.mp4", "band.mp4", 1.0, true, "25/1", 0, "pad=800:450:(ow-iw)/2:(oh-ih)/2", {5}, false},
    };
    return rows;
}

class RealJoins : public RealFiles, public ::testing::WithParamInterface<RealJoin> {
public:
    std::string source(const std::string &name) const
    {
        return GetParam().make ? path(name) : media(name.front() == '/' ? name : VIDEO + name);
    }

    // Every check against a full decode: the rate, a constant frame step,
    // the frames planned, A's frames before and in the overlap on their
    // own indexes (the peel's against frames made by `fourpeel frame` from
    // the decoded A and B), B's last frame last, and the sound as long as
    // the picture and the sources' own.
    void expectFaithful(const RealJoin &row)
    {
        const std::string a = source(row.a), b = source(row.b);
        std::vector<std::string> args = {"join", a, b, "--duration", std::to_string(row.seconds), "-q", "-y",
                                         "-o", "ab.mp4"};
        if (row.reencode)
            args.push_back("--reencode");
        const Result plan = fourpeel({"join", a, b, "--duration", std::to_string(row.seconds), "-o", "ab.mp4",
                                      "--dry-run"});
        EXPECT_NE(plan.out.find("\nrate: "), std::string::npos) << "the plan says why it has its rate: " << plan.out;
        const int64_t planned = announced(args);
        const Result r = fourpeel(args);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string out = path("ab.mp4");
        EXPECT_EQ(probe(out, "stream=r_frame_rate"), row.rate);
        const std::set<int64_t> steps = frameSteps(out);
        EXPECT_EQ(steps.size(), 1u) << "frame steps: " << steps.size() << " distinct, from " << *steps.begin();
        const int64_t total = frames(out);
        EXPECT_EQ(total, planned);
        EXPECT_EQ(decodeErrors(out), 0);
        const size_t slash = row.rate.find('/');
        const double fps = std::atof(row.rate.c_str()) / std::atof(row.rate.c_str() + slash + 1);
        const int64_t n = std::llround(row.seconds * fps);
        const int64_t aFrames = frames(a), bFrames = frames(b);
        // The output frame where the peel starts: A shown whole before it.
        const int64_t peelAt = total - bFrames - row.bSkipped;
        for (int64_t k : row.shown)
            EXPECT_GE(psnr(out, k + row.aShift, a, k, 1, ""), 35.0) << "A's frame " << k;
        for (int64_t k : {int64_t{0}, n / 2, n - 1}) {
            const int64_t outIndex = peelAt + k, aIndex = outIndex - row.aShift;
            ASSERT_LT(aIndex, aFrames);
            framePng(a, aIndex, "pa.png");
            framePng(b, std::max<int64_t>(0, k - row.bLate), "pb.png", row.bFit);
            char progress[32];
            std::snprintf(progress, sizeof progress, "%.9g", static_cast<double>(k + 1) / static_cast<double>(n + 1));
            const Result f = fourpeel({"frame", "pa.png", "pb.png", "-p", progress, "-y", "-o", "pe.png"});
            ASSERT_EQ(f.status, 0) << f.err;
            EXPECT_GE(psnr(out, outIndex, path("pe.png"), 0, 1, ""), 35.0)
                << "peel frame " << k << ": A's frame " << aIndex << ", B's " << k;
        }
        framePng(b, bFrames - 1, "last.png", row.bFit);
        EXPECT_GE(psnr(out, total - 1, path("last.png"), 0, 1, ""), 35.0) << "B's last frame";
        framePng(b, bFrames / 2 + n / 2, "after.png", row.bFit);
        EXPECT_GE(psnr(out, peelAt + bFrames / 2 + n / 2 + row.bSkipped, path("after.png"), 0, 1, ""), 35.0)
            << "B after the peel";
        if (!row.sound)
            return;
        const std::vector<float> got = sound(out), fromA = sound(a, false), fromB = sound(b, false);
        EXPECT_LE(std::fabs(static_cast<double>(got.size()) / 48000 - static_cast<double>(total) / fps), 1 / fps)
            << "sound " << static_cast<double>(got.size()) / 48000 << " s, picture " << static_cast<double>(total) / fps;
        const int64_t window = 24000, bStart = std::llround(static_cast<double>(peelAt) / fps * 48000);
        // The content where the source has some (a camera's silent track
        // has none to compare).
        auto heard = [window](const std::vector<float> &ref, int64_t from) {
            double sum = 0;
            for (int64_t k = from; k < from + window && k < static_cast<int64_t>(ref.size()); ++k)
                sum += static_cast<double>(ref[static_cast<size_t>(k)]) * ref[static_cast<size_t>(k)];
            return sum > 1e-6 * static_cast<double>(window);
        };
        if (heard(fromA, 12000)) {
            EXPECT_GE(correlation(got, 12000 + row.aSoundLate, fromA, 12000, window), 0.9) << "A's sound";
        }
        const int64_t late = std::min<int64_t>(96000, static_cast<int64_t>(fromB.size()) - window - 4800);
        for (int64_t at : {int64_t{48000}, late})
            if (heard(fromB, at)) {
                EXPECT_GE(correlation(got, bStart + at + row.bSoundLate, fromB, at, window), 0.9)
                    << "B's sound at " << at << " samples";
            }
    }
};

TEST_P(RealJoins, JoinsOfRealClipsShowTheirOwnFrames)
{
    const RealJoin &row = GetParam();
    if (row.make)
        row.make(*this);
    else
        for (const std::string &name : {row.a, row.b})
            if (!exists(source(name)))
                GTEST_SKIP() << "needs " << name << " (its package unpacked, as scripts/test does)";
    if (row.full) {
        expectFaithful(row);
        return;
    }
    const std::string a = source(row.a), b = source(row.b);
    expectCleanJoin(a, b, row.seconds, frames(a));
}

INSTANTIATE_TEST_SUITE_P(Table, RealJoins, ::testing::ValuesIn(realJoins()),
                         [](const ::testing::TestParamInfo<RealJoin> &info) { return info.param.name; });

// Music of any format ffmpeg decodes: Ogg/Vorbis whose packets are mostly
// empty (three of four decode to nothing) and Opus, each the show's sound
// from its start, as long as its picture; and a show that ends on an Ogg
// clip with such packets.
TEST_F(RealFiles, OggAndOpusMusic)
{
    ffmpeg({"-f", "lavfi", "-i", "color=c=green:s=160x120", "-frames:v", "1", "p.png"});
    ffmpeg({"-f", "lavfi", "-i", CHIRP_B, "-c:a", "libvorbis", "plain.ogg"});
    spit(path("m.ogg"), withEmptyPackets(slurp(path("plain.ogg")), 5, 3));
    ffmpeg({"-f", "lavfi", "-i", CHIRP_B, "-c:a", "libopus", "m.opus"});
    for (const std::string music : {"m.ogg", "m.opus"}) {
        const Result r = fourpeel({"slideshow", "p.png", "p.png", "--hold", "1", "--duration", "0.5", "--audio", music,
                                   "-q", "-y", "-o", "s.mp4"});
        ASSERT_EQ(r.status, 0) << music << ": " << r.err;
        const std::vector<float> got = sound(path("s.mp4")), ref = sound(path(music), false);
        const int64_t total = frames(path("s.mp4"));
        EXPECT_LE(std::fabs(static_cast<double>(got.size()) / 48000 - static_cast<double>(total) / 25), 1.0 / 25)
            << music;
        EXPECT_GE(correlation(got, 24000, ref, 24000, 24000), 0.9) << music;
    }
    // A show ending on an Ogg clip with such packets: its own sound, at its
    // time, as long as the picture.
    makeTestClip(*this, "testsrc=s=160x120:r=25:d=3", "plain.ogv", {"-c:v", "libtheora", "-c:a", "libvorbis"}, CHIRP_B);
    spit(path("clip.ogv"), withEmptyPackets(slurp(path("plain.ogv")), 5, 3));
    const Result r = fourpeel({"slideshow", "p.png", "clip.ogv", "--hold", "1", "--duration", "0.5", "-q", "-y", "-o",
                               "c.mp4"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<float> got = sound(path("c.mp4")), ref = sound(path("clip.ogv"), false);
    const int64_t total = frames(path("c.mp4")), clipFrames = frames(path("clip.ogv"));
    EXPECT_LE(std::fabs(static_cast<double>(got.size()) / 48000 - static_cast<double>(total) / 25), 1.0 / 25);
    const int64_t clipStart = (total - clipFrames) * 48000 / 25;
    EXPECT_GE(correlation(got, clipStart + 72000, ref, 72000, 24000), 0.9) << "the clip's sound at 1.5 s";
}

// A constant 30 fps clip after a 25 fps one cannot be spliced for its
// rate, and the note says so (not "a variable rate").
TEST_F(RealFiles, FallBackNamesTheOtherRate)
{
    ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=320x240:r=25:d=3", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-g", "25",
            "a.mp4"});
    ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=320x240:r=30:d=3", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-g", "30",
            "b.mp4"});
    const Result r = fourpeel({"join", "a.mp4", "b.mp4", "-o", "ab.mp4", "--dry-run"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("b.mp4 has another frame rate (30/1 fps; the output: 25/1)"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("variable rate"), std::string::npos) << r.out;
}

// A GIF from a 187 fps camera clip (real) plays at 50 fps, its delays
// adding up to its length; render says which clip it does not retime.
TEST_F(RealFiles, GifDelaysAddUpToItsLength)
{
    const std::string fast = media(VIDEO + "balle1-vp9.avi"), slow = media(VIDEO + "g1.avi");
    Result r = fourpeel({"render", fast, slow, "-y", "-o", "r.gif"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("the GIF is at 50 fps, not 187.35 fps"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("g1.avi not retimed: its 25 fps frames shown one a frame at 50 fps"), std::string::npos)
        << r.err;
    EXPECT_EQ(frames(path("r.gif")), 100);
    const Result d = run("ffprobe", {"-v", "error", "-show_entries", "packet=duration", "-of", "csv=p=0", "r.gif"}, dir);
    int64_t hundredths = 0;
    std::istringstream lines(d.out);
    for (std::string line; std::getline(lines, line);)
        hundredths += std::atoll(line.c_str());
    EXPECT_EQ(hundredths, 200) << "2 s";
    r = fourpeel({"render", fast, slow, "--fps", "60", "-y", "-o", "r.gif"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("--fps: a GIF shows at most 50 frames a second"), std::string::npos) << r.err;
    r = fourpeel({"join", fast, slow, "--duration", "0.2", "-o", "j.gif", "--dry-run"});
    EXPECT_NE(r.out.find("rate: 50 fps, A's 187.35 fps lowered"), std::string::npos) << r.out;
}

// A spliced Matroska of a clip with non-square pixels (720x576 shown
// 768x576, real) keeps its display shape: players read it from
// DisplayWidth and DisplayHeight, not from the codec's header.
TEST_F(RealFiles, SplicedMatroskaKeepsTheDisplayShape)
{
    const std::string clip = media(VIDEO + "balle-jbart.mp4");
    const Result plan = fourpeel({"join", clip, clip, "-o", "s.mkv", "--dry-run"});
    ASSERT_NE(plan.out.find("frames copied"), std::string::npos) << plan.out;
    const Result r = fourpeel({"join", clip, clip, "-q", "-y", "-o", "s.mkv"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string head = slurp(path("s.mkv")).substr(0, 8192);
    // An unsigned element of the track header: its ID, a one-byte size,
    // then the value.
    auto element = [&head](const char *id) -> int64_t {
        const size_t at = head.find(id);
        if (at == std::string::npos || at + 3 >= head.size())
            return -1;
        const unsigned size = static_cast<unsigned char>(head[at + 2]) & 0x7f;
        int64_t v = 0;
        for (unsigned k = 0; k < size && at + 3 + k < head.size(); ++k)
            v = v * 256 + static_cast<unsigned char>(head[at + 3 + k]);
        return v;
    };
    const int64_t w = element("\x54\xb0"), h = element("\x54\xba");
    ASSERT_GT(w, 0) << "no DisplayWidth";
    ASSERT_GT(h, 0) << "no DisplayHeight";
    EXPECT_EQ(w * 3, h * 4) << w << "x" << h << ": not 4:3";
}

// Every MP4 and MOV output re-encoded at 30 and 29.97 fps has one frame
// step, whatever its codec; an MKV's millisecond times are the exact ones
// rounded.
TEST_F(RealFiles, EveryOutputIsConstantRate)
{
    for (const std::string rate : {"30", "30000/1001"}) {
        ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=160x120:r=" + rate + ":d=1.5", "-c:v", "libx264", "-pix_fmt",
                "yuv420p", "a.mp4"});
        ffmpeg({"-f", "lavfi", "-i", "testsrc=s=160x120:r=" + rate + ":d=1", "-c:v", "libx264", "-pix_fmt", "yuv420p",
                "b.mp4"});
        for (const std::vector<std::string> &out : std::vector<std::vector<std::string>>{
                 {"o.mp4"}, {"o.mp4", "--codec", "vp9"}, {"o.mov"}, {"o.mov", "--codec", "prores"}, {"o.mkv"}}) {
            std::vector<std::string> args = {"join", "a.mp4", "b.mp4", "--duration", "0.3", "--reencode", "-q", "-y",
                                             "-o"};
            args.insert(args.end(), out.begin(), out.end());
            const Result r = fourpeel(args);
            ASSERT_EQ(r.status, 0) << rate << " " << out.back() << ": " << r.err;
            const std::string file = path(out[0]);
            if (out[0] != "o.mkv") {
                const std::set<int64_t> steps = frameSteps(file);
                EXPECT_EQ(steps.size(), 1u) << rate << " " << out.back() << ": " << steps.size() << " steps from "
                                            << *steps.begin();
                continue;
            }
            const Result t = run("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries", "packet=pts",
                                             "-of", "csv=p=0", file},
                                 dir);
            std::vector<int64_t> pts;
            std::istringstream lines(t.out);
            for (std::string line; std::getline(lines, line);)
                if (!line.empty())
                    pts.push_back(std::atoll(line.c_str()));
            std::sort(pts.begin(), pts.end());
            const double step = rate == "30" ? 1000.0 / 30 : 1001.0 / 30;
            for (size_t k = 0; k < pts.size(); ++k)
                ASSERT_LE(std::llabs(pts[k] - pts[0] - std::llround(static_cast<double>(k) * step)), 1)
                    << rate << " mkv frame " << k;
        }
    }
}

// The splice on real clips, a row each: spliced (every copied range the
// source's frames bit for bit, the re-encoded frames at the seams within
// 35 dB of a full decode of their clip, no decode error, the planned frame
// count) or the one reason the plan gives. Each row's result is printed
// as a line of the table.
TEST_F(RealFiles, SpliceOfRealClips)
{
    struct Row {
        std::string a, b;
        std::string why; // "" when it splices
        std::string cut = ""; // a's start (-ss with stream copy: an edit list hides the packets before)
    };
    const std::vector<Row> rows = {
        {SAMPLES + "mp4.mp4", SAMPLES + "mp4.mp4", ""},   // HandBrake, one IDR: the span runs to the end
        {VIDEO + "balle-jbart.mp4", VIDEO + "balle-jbart.mp4", ""}, // an old ffmpeg's x264
        {VIDEO + "balle-jbart.mp4", VIDEO + "balle-jbart.mp4", "", "0.9"}, // its edit list hides 0.9 s
        {SAMPLES + "mov.mov", SAMPLES + "mov.mov", "its sound packets are not all one length"},
        {SAMPLES + "mkv.mkv", SAMPLES + "mkv.mkv", "is mpeg4; packets are copied for H.264 and HEVC only"},
        {SAMPLES + "mp4.mp4", VIDEO + "balle-jbart.mp4", "balle-jbart.mp4 has another frame rate (25/1 fps"},
        // A phone's: evenly spaced after its held first frame, but at its
        // own step, not the 30 fps its nominal rate is snapped to: its
        // copied frames keep their own times.
        {FORENSICS + "movie1/VID_20191220_170832.mp4", FORENSICS + "movie1/VID_20191220_170832.mp4", ""},
        // Its edit list ends at its last packet, held for no time: that
        // packet is hidden, decoded after every frame shown and shown after
        // them, so it is left out and the rest copied.
        {FORENSICS + "movie2/movie-hello.mp4", FORENSICS + "movie2/movie-hello.mp4", ""},
        {IPHONE, IPHONE, ""},
        {FINE_TIME_BASE, FINE_TIME_BASE, ""},
        {MP4BOX, MP4BOX, "ChID-BLITS-EBU.mp4's sound is AAC HE-AAC, not AAC-LC"},
        // Its edit list ends 2 frames early: one of them a P frame that
        // the B frames shown last are decoded after.
        {VLC, VLC, "tour.mp4: its edit list ends before a frame that frames it shows are decoded after"},
        // Its own step (1499/45000 s) is copied at its frames' own times;
        // its sound is what keeps it from the splice.
        {IMAGEIO + "realshort.mp4", IMAGEIO + "realshort.mp4", "its sound packets are not all one length"},
        {IMAGEIO + "cockatoo.mp4", IMAGEIO + "cockatoo.mp4", "cockatoo.mp4's sound is mp3, not AAC-LC"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.a + " + " + row.b + (row.cut.empty() ? "" : " cut at " + row.cut));
        std::string a = media(row.a);
        const std::string b = media(row.b);
        if (!exists(a) || !exists(b)) {
            std::printf("| %s + %s | skipped: its package is not unpacked |\n", row.a.c_str(), row.b.c_str());
            continue;
        }
        if (!row.cut.empty()) {
            ffmpeg({"-ss", row.cut, "-i", a, "-c", "copy", "-y", "cut.mp4"});
            a = path("cut.mp4");
        }
        const std::vector<std::string> args = {"join", a, b, "--duration", "1", "-q", "-y", "-o", "ab.mp4"};
        std::vector<std::string> dry = args;
        dry.push_back("--dry-run");
        std::remove(path("full.mp4").c_str());
        const Result plan = fourpeel(dry);
        ASSERT_EQ(plan.status, 0) << plan.err;
        const Result r = fourpeel(args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(decodeErrors(path("ab.mp4")), 0);
        // Frames that keep their own times are counted one a packet, as the
        // splice's line says ("splice: 22 of 57 frames copied"); the
        // frames of the spans are compared with a full decode at the
        // output's rate, by their time.
        const bool own = plan.out.find(" at their own times (") != std::string::npos;
        std::smatch total, rate;
        const bool counted = own && std::regex_search(plan.out, total, std::regex(R"(splice: \d+ of (\d+) frames copied)"));
        EXPECT_EQ(frames(path("ab.mp4")), counted ? std::stoll(total[1]) : announced(args));
        const std::string grid = own && std::regex_search(plan.out, rate, std::regex(R"(rate: ([\d.]+) fps)"))
                                     ? "fps=" + rate[1].str()
                                     : "";
        if (!row.why.empty()) {
            EXPECT_NE(plan.out.find("splice: none, every frame is re-encoded: "), std::string::npos) << plan.out;
            EXPECT_NE(plan.out.find(row.why), std::string::npos) << plan.out;
            std::printf("| %s + %s | not spliced: %s |\n", row.a.c_str(), row.b.c_str(), row.why.c_str());
            continue;
        }
        ASSERT_NE(plan.out.find("splice: "), std::string::npos);
        ASSERT_EQ(plan.out.find("splice: none"), std::string::npos) << plan.out;
        const std::regex copied(R"(  (\d+)-(\d+) +copied: (\S+) packets (\d+)-(\d+))");
        const std::vector<std::string> out = frameSums(path("ab.mp4"));
        int64_t copiedFrames = 0;
        for (auto it = std::sregex_iterator(plan.out.begin(), plan.out.end(), copied); it != std::sregex_iterator(); ++it) {
            const std::smatch &g = *it;
            const int64_t o0 = std::stoll(g[1]), o1 = std::stoll(g[2]), s0 = std::stoll(g[4]), s1 = std::stoll(g[5]);
            ASSERT_EQ(o1 - o0, s1 - s0);
            const std::vector<std::string> src = frameSums(g[3]);
            ASSERT_LT(s1, static_cast<int64_t>(src.size()));
            ASSERT_LT(o1, static_cast<int64_t>(out.size()));
            int64_t differ = 0;
            for (int64_t k = 0; k <= o1 - o0; ++k)
                differ += out[o0 + k] != src[s0 + k];
            EXPECT_EQ(differ, 0) << g[3] << " packets " << s0 << "-" << s1;
            copiedFrames += o1 - o0 + 1;
            // Frames at their own times keep their own steps, tick for tick.
            if (own) {
                const std::vector<int64_t> mine = showTicks(path("ab.mp4")), theirs = showTicks(g[3]);
                ASSERT_LT(o1, static_cast<int64_t>(mine.size()));
                for (int64_t k = 0; k < o1 - o0; ++k)
                    EXPECT_EQ(mine[o0 + k + 1] - mine[o0 + k], theirs[s0 + k + 1] - theirs[s0 + k])
                        << g[3] << " packet " << s0 + k;
            }
        }
        EXPECT_GT(copiedFrames, 0);
        // The seams: the re-encoded frames next to copied ones that show a
        // clip alone (the span's first stretch, when it starts before a
        // peel, and its last), against a full decode of that clip.
        double worst = 100;
        const std::regex spanLine(R"(\n  (\d+)-(\d+) +re-encoded \(\d+ frames\): ([^\n]*))");
        const std::regex stretch(R"((\S+) frames (\d+)-(\d+))");
        int seams = 0;
        for (auto it = std::sregex_iterator(plan.out.begin(), plan.out.end(), spanLine); it != std::sregex_iterator(); ++it) {
            const int64_t from = std::stoll((*it)[1]), to = std::stoll((*it)[2]) + 1;
            const std::string what = (*it)[3];
            std::vector<std::smatch> parts;
            for (auto p = std::sregex_iterator(what.begin(), what.end(), stretch); p != std::sregex_iterator(); ++p)
                parts.push_back(*p);
            if (parts.empty()) {
                // The peel alone (IDR frames at both its ends): its edge
                // frames against the same join re-encoded whole.
                ASSERT_NE(what.find("the peel of overlap"), std::string::npos) << what;
                if (!exists(path("full.mp4"))) {
                    std::vector<std::string> full = args;
                    full.back() = "full.mp4";
                    full.push_back("--reencode");
                    const Result f = fourpeel(full);
                    ASSERT_EQ(f.status, 0) << f.err;
                }
                const int n = static_cast<int>(std::min<int64_t>(8, to - from));
                worst = std::min(worst, psnr(path("ab.mp4"), from, path("full.mp4"), from, n, ""));
                worst = std::min(worst, psnr(path("ab.mp4"), to - n, path("full.mp4"), to - n, n, ""));
                seams += 2;
                continue;
            }
            const std::smatch &last = parts.back();
            const int64_t x = std::stoll(last[2]), y = std::stoll(last[3]) + 1;
            const int n = static_cast<int>(std::min<int64_t>(8, y - x));
            worst = std::min(worst, psnr(path("ab.mp4"), to - n, last[1], y - n, n, "", grid));
            ++seams;
            if (parts.front().position() == 0) { // the span starts with a clip alone
                const int64_t x0 = std::stoll(parts.front()[2]), y0 = std::stoll(parts.front()[3]) + 1;
                const int n0 = static_cast<int>(std::min<int64_t>(8, y0 - x0));
                worst = std::min(worst, psnr(path("ab.mp4"), from, parts.front()[1], x0, n0, "", grid));
                ++seams;
            }
        }
        EXPECT_GT(seams, 0) << plan.out;
        EXPECT_GE(worst, 35.0) << plan.out;
        std::printf("| %s + %s%s | spliced%s | %lld of %zu copied | seams %.1f dB |\n", row.a.c_str(), row.b.c_str(),
                    row.cut.empty() ? "" : (" (cut at " + row.cut + " s)").c_str(), own ? ", own times" : "",
                    static_cast<long long>(copiedFrames), out.size(), worst);
    }
}

// A real camera's JPEG with EXIF orientation 6 (205x102 stored): shown
// upright by render, frame and slideshow alike.
TEST_F(RealFiles, CameraPhotosUprightEverywhere)
{
    const std::string photo = media(PHOTOS + "has-lens-info.jpg"), other = media(PHOTOS + "f1-exif.jpg");
    Result r = fourpeel({"render", photo, other, "--frames", "3", "--crf", "8", "-y", "-o", "r.mp4"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(probe(path("r.mp4"), "stream=width,height"), "102,206");
    EXPECT_NE(r.err.find("its size 102x205 padded to 102x206"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("102x206"), std::string::npos) << "the summary gives the size written: " << r.err;
    // Tagged as every picture output is.
    EXPECT_EQ(probe(path("r.mp4"), "stream=color_range,color_space"), "tv,bt709");
    r = fourpeel({"frame", photo, photo, "-p", "0", "-y", "-o", "f.png"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(probe(path("f.png"), "stream=width,height"), "102,205");
    // The first frame of render is the photo as ffmpeg shows it turned.
    // (in the output's BT.709 limited range)
    ffmpeg({"-noautorotate", "-i", photo, "-vf",
            "transpose=clock,scale=out_color_matrix=bt709:out_range=tv,format=yuv444p,pad=102:206,format=yuv420p", "-frames:v", "1",
            "-c:v", "ffv1", "upright.mkv"});
    EXPECT_GE(psnr(path("r.mp4"), 0, path("upright.mkv"), 0, 1, ""), 30.0);
}

// ---- made cases: what no package ships -----------------------------------

// An MP4 whose sync-sample table lists P frames after the first IDR (what
// ffprobe's packet flags do not show): the old rule's seek landed there.
TEST_F(RealFiles, KeyFrameTableThatLies)
{
    // Tagged BT.709, as slideshow's output is, so that frames compare as
    // they are.
    ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=320x240:r=25:d=10", "-c:v", "libx264", "-preset", "veryfast",
            "-x264-params", "keyint=50:min-keyint=50:scenecut=0", "-bf", "2", "-pix_fmt", "yuv420p", "-colorspace",
            "bt709", "-color_primaries", "bt709", "-color_trc", "bt709", "a.mp4"});
    std::string bytes = slurp(path("a.mp4"));
    const size_t at = bytes.find("stss");
    ASSERT_NE(at, std::string::npos);
    const unsigned char count = static_cast<unsigned char>(bytes[at + 11]);
    for (unsigned k = 1; k < count; ++k)
        bytes[at + 12 + 4 * k + 3] = static_cast<char>(static_cast<unsigned char>(bytes[at + 12 + 4 * k + 3]) + 10);
    spit(path("a.mp4"), bytes);
    ffmpeg({"-f", "lavfi", "-i", "color=c=blue:s=320x240:r=25:d=3", "-c:v", "libx264", "-pix_fmt", "yuv420p", "b.mp4"});
    expectCleanJoin(path("a.mp4"), path("b.mp4"), 1.0, 250);
    // The same through slideshow.
    const Result r = fourpeel({"slideshow", "a.mp4", "b.mp4", "--duration", "1", "-q", "-y", "-o", "s.mp4"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_GE(psnr(path("s.mp4"), 225, path("a.mp4"), 225, 2, CORNER), 30.0);
}

// 320x240 for 3 s, then 640x360: every frame letterboxed into the probed
// size, at the clip's rate, through the overlap.
TEST_F(RealFiles, ResolutionChangeMidStream)
{
    ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=320x240:r=25:d=3", "-c:v", "libx264", "-preset", "veryfast", "-pix_fmt",
            "yuv420p", "-bsf:v", "h264_mp4toannexb", "one.ts"});
    ffmpeg({"-f", "lavfi", "-i", "testsrc=s=640x360:r=25:d=3", "-c:v", "libx264", "-preset", "veryfast", "-pix_fmt",
            "yuv420p", "-output_ts_offset", "3", "two.ts"});
    spit(path("both.ts"), slurp(path("one.ts")) + slurp(path("two.ts")));
    ffmpeg({"-i", path("both.ts"), "-c", "copy", "a.mp4"});
    ffmpeg({"-f", "lavfi", "-i", "color=c=blue:s=320x240:r=25:d=3", "-c:v", "libx264", "-pix_fmt", "yuv420p", "b.mp4"});
    // The reference: ffmpeg's own decode, each frame fitted as fourpeel
    // fits it.
    const std::string fit = "scale=320:240:force_original_aspect_ratio=decrease,pad=320:240:-1:-1:eval=frame";
    ffmpeg({"-i", path("a.mp4"), "-vf", fit, "-c:v", "ffv1", "ref.mkv"});
    expectCleanJoin(path("a.mp4"), path("b.mp4"), 1.0, frames(path("ref.mkv")), path("ref.mkv"));
    EXPECT_GE(psnr(path("ab.mp4"), 100, path("ref.mkv"), 100, 10, ""), 30.0) << "the 640x360 part";
}

// Two transport streams end to end: the second's clock starts again, and
// every frame of both is played (as ffmpeg's own decoding plays them).
TEST_F(RealFiles, TimestampResetFollowed)
{
    ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=320x240:r=25:d=4", "-c:v", "libx264", "-preset", "veryfast", "-pix_fmt",
            "yuv420p", "-colorspace", "bt709", "-color_primaries", "bt709", "-color_trc", "bt709", "one.ts"});
    spit(path("a.ts"), slurp(path("one.ts")) + slurp(path("one.ts")));
    ffmpeg({"-f", "lavfi", "-i", "color=c=blue:s=320x240:r=25:d=3", "-c:v", "libx264", "-pix_fmt", "yuv420p", "b.mp4"});
    ASSERT_EQ(frames(path("a.ts")), 200);
    expectCleanJoin(path("a.ts"), path("b.mp4"), 1.0, 200);
    EXPECT_EQ(frames(path("ab.mp4")), 200 + 75 - 25);
    // slideshow plays it on the same timeline: the second copy too.
    const Result r = fourpeel({"slideshow", "a.ts", "b.mp4", "--duration", "1", "-q", "-y", "-o", "s.mp4"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(frames(path("s.mp4")), 250);
    EXPECT_GE(psnr(path("s.mp4"), 150, path("a.ts"), 150, 20, ""), 30.0);
}

// A recording cut short while the join reads it (a child about to read it
// held until the cut is made): the command fails naming it, and no output
// is left.
TEST_F(RealFiles, FileCutShortDuringTheRun)
{
    ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=640x480:r=25:d=30", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt",
            "yuv420p", "a.mp4"});
    ffmpeg({"-f", "lavfi", "-i", "color=c=blue:s=640x480:r=25:d=3", "-c:v", "libx264", "-pix_fmt", "yuv420p", "b.mp4"});
    const off_t whole = static_cast<off_t>(slurp(path("a.mp4")).size());
    const Hold hold(dir);
    std::atomic<bool> over{false};
    bool held = false;
    std::thread cut([&] {
        held = waitFor([&] { return hold.held() || over; }) && hold.held();
        if (held && truncate(path("a.mp4").c_str(), whole * 4 / 10) != 0)
            ADD_FAILURE() << "cannot cut the file";
        hold.open();
    });
    const Result r = fourpeel({"join", "a.mp4", "b.mp4", "-q", "-y", "-o", "ab.mp4"}, hold.env("/a.mp4"));
    over = true;
    cut.join();
    ASSERT_TRUE(held) << "no child read a.mp4 during the run: " << r.err;
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("a.mp4: changed while it was being read"), std::string::npos) << r.err;
    EXPECT_FALSE(exists(path("ab.mp4")));
}

// A screen recording's odd size: rounded up as the docs say, shown by the
// plan, noted once.
TEST_F(RealFiles, OddSizeRoundedInJoin)
{
    ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=320x240:r=25:d=3", "-vf", "scale=321:241", "-c:v", "ffv1", "-pix_fmt",
            "yuv420p", "a.mkv"});
    ffmpeg({"-f", "lavfi", "-i", "color=c=blue:s=320x240:r=25:d=3", "-c:v", "libx264", "-pix_fmt", "yuv420p", "b.mp4"});
    const Result plan = fourpeel({"join", "a.mkv", "b.mp4", "-o", "ab.mp4", "--dry-run"});
    EXPECT_NE(plan.out.find("join of 2 items: 322x242"), std::string::npos) << plan.out;
    EXPECT_NE(plan.out.find("note: a.mkv: its size 321x241 rounded to 322x242"), std::string::npos) << plan.out;
    const Result r = fourpeel({"join", "a.mkv", "b.mp4", "-o", "ab.mp4"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(probe(path("ab.mp4"), "stream=width,height"), "322,242");
    EXPECT_NE(r.err.find("322x242"), std::string::npos) << r.err;
    EXPECT_GE(psnr(path("ab.mp4"), 10, path("a.mkv"), 10, 20, "", "scale=322:242"), 30.0);
}

// A phone clip shot at 30 fps whose first frame lasts 0.185 s (average
// 29.1): the output runs at 30, with the frames the plan announces.
TEST_F(RealFiles, SkewedAverageRateGivesTheNominalRate)
{
    ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=320x240:r=30:d=9", "-vf", "setpts='if(eq(N,0),0,PTS+(0.185-1/30)/TB)'",
            "-fps_mode", "passthrough", "-video_track_timescale", "90000", "-c:v", "libx264", "-preset", "veryfast",
            "-pix_fmt", "yuv420p", "a.mp4"});
    ASSERT_NE(probe(path("a.mp4"), "stream=avg_frame_rate"), "30/1");
    ffmpeg({"-f", "lavfi", "-i", "color=c=blue:s=320x240:r=25:d=3", "-c:v", "libx264", "-pix_fmt", "yuv420p", "b.mp4"});
    const std::vector<std::string> args = {"join", "a.mp4", "b.mp4", "-q", "-y", "-o", "ab.mp4"};
    const int64_t planned = announced(args);
    ASSERT_EQ(fourpeel(args).status, 0);
    EXPECT_EQ(probe(path("ab.mp4"), "stream=r_frame_rate"), "30/1");
    EXPECT_EQ(frames(path("ab.mp4")), planned);
}

// Shows at any rate: exactly the frames announced, constant-rate, as long
// as the formula (5 x hold + 4 x duration) within a frame.
TEST_F(RealFiles, ShowsLastTheirFormulaAtAnyRate)
{
    for (int i = 0; i < 5; ++i) {
        char colour[64], name[16];
        std::snprintf(colour, sizeof colour, "color=c=0x%d%d4080:s=160x120", i + 1, i + 1);
        std::snprintf(name, sizeof name, "p%d.png", i);
        ffmpeg({"-f", "lavfi", "-i", colour, "-frames:v", "1", name});
    }
    for (const std::string fps : {"25", "30", "59.94"}) {
        const std::vector<std::string> args = {"slideshow", "p0.png", "p1.png", "p2.png", "p3.png", "p4.png",
                                               "--hold", "1", "--duration", "0.5", "--fps", fps, "-q", "-y", "-o",
                                               "s.mp4"};
        const int64_t planned = announced(args);
        ASSERT_EQ(fourpeel(args).status, 0) << fps;
        EXPECT_EQ(frames(path("s.mp4")), planned) << fps;
        const double rate = fps == "59.94" ? 60000.0 / 1001 : std::atof(fps.c_str());
        EXPECT_LE(std::fabs(static_cast<double>(planned) / rate - 7.0), 1 / rate) << fps;
        const std::string avg = probe(path("s.mp4"), "stream=avg_frame_rate");
        const size_t slash = avg.find('/');
        ASSERT_NE(slash, std::string::npos);
        EXPECT_NEAR(std::atof(avg.c_str()) / std::atof(avg.c_str() + slash + 1), rate, rate * 0.002) << fps;
    }
}

// Sound: 5.1 as loud as `ffmpeg -ac 2` makes it; a GIF show with --audio
// notes the sound once and succeeds; a last clip exactly as long as its
// overlap.
TEST_F(RealFiles, SoundAndLengthsAtTheEdges)
{
    ffmpeg({"-f", "lavfi", "-i", "color=c=red:s=160x120:r=25:d=3", "-f", "lavfi", "-i", "sine=f=440:d=3", "-ac", "6",
            "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", "six.mp4"});
    ffmpeg({"-f", "lavfi", "-i", "color=c=blue:s=160x120:r=25:d=1", "-f", "lavfi", "-i", "sine=f=300:d=1", "-c:v",
            "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", "one.mp4"});
    Result r = fourpeel({"join", "six.mp4", "one.mp4", "--duration", "1", "-y", "-o", "j.mp4"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(frames(path("j.mp4")), 75);
    auto mean = [&](const std::string &file, const std::string &extra) {
        const Result v = run("ffmpeg", {"-hide_banner", "-nostdin", "-i", file, "-af", extra + "atrim=0.5:1.5,volumedetect",
                                        "-ac", "2", "-f", "null", "-"},
                             dir);
        const size_t at = v.err.find("mean_volume:");
        return at == std::string::npos ? 0.0 : std::atof(v.err.c_str() + at + 12);
    };
    EXPECT_NEAR(mean(path("j.mp4"), ""), mean(path("six.mp4"), ""), 1.0);
    ffmpeg({"-f", "lavfi", "-i", "color=c=green:s=160x120", "-frames:v", "1", "p.png"});
    ffmpeg({"-f", "lavfi", "-i", "sine=d=2", "m.wav"});
    r = fourpeel({"slideshow", "p.png", "p.png", "--audio", "m.wav", "-y", "-o", "s.gif"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 2) << r.err; // the note and the summary
    EXPECT_NE(r.err.find("a GIF has no sound"), std::string::npos) << r.err;
}

// HDR: an HLG clip (what phones record) beside an SDR one is tone-mapped,
// with a note, and the output is SDR; HLG clips alone stay HLG.
TEST_F(RealFiles, HdrToneMappedOrKept)
{
    ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=160x120:r=25:d=2", "-c:v", "libx264", "-pix_fmt", "yuv420p10le",
            "-color_trc", "arib-std-b67", "-color_primaries", "bt2020", "-colorspace", "bt2020nc", "hlg.mp4"});
    ffmpeg({"-f", "lavfi", "-i", "color=c=blue:s=160x120:r=25:d=2", "-c:v", "libx264", "-pix_fmt", "yuv420p",
            "-colorspace", "bt709", "-color_primaries", "bt709", "-color_trc", "bt709", "sdr.mp4"});
    Result r = fourpeel({"join", "sdr.mp4", "hlg.mp4", "-y", "-o", "j.mp4"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("hlg.mp4: HDR (arib-std-b67), tone-mapped to SDR BT.709"), std::string::npos) << r.err;
    EXPECT_EQ(probe(path("j.mp4"), "stream=color_transfer,color_primaries"), "bt709,bt709");
    r = fourpeel({"join", "hlg.mp4", "sdr.mp4", "-q", "-y", "-o", "j2.mp4"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(probe(path("j2.mp4"), "stream=color_transfer"), "bt709") << "A's HDR is not kept beside SDR";
    r = fourpeel({"join", "hlg.mp4", "hlg.mp4", "-q", "-y", "-o", "h.mp4"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(probe(path("h.mp4"), "stream=color_transfer,color_primaries"), "arib-std-b67,bt2020");
}

// slideshow: an animated GIF held like a picture (looped), a clip shorter
// than its transitions gets shorter ones with one note, and the frame's
// shape is the one most items have whatever their order.
TEST_F(RealFiles, ShortItemsInAShow)
{
    ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=160x120:r=10:d=0.8", "-loop", "0", "anim.gif"});
    ffmpeg({"-f", "lavfi", "-i", "testsrc=s=160x120:r=25:d=0.84", "-c:v", "libx264", "-pix_fmt", "yuv420p",
            "short.mp4"});
    ffmpeg({"-f", "lavfi", "-i", "color=c=red:s=640x480", "-frames:v", "1", "thumb.png"});
    ffmpeg({"-f", "lavfi", "-i", "color=c=green:s=300x400", "-frames:v", "1", "tall.png"});
    const std::vector<std::string> args = {"slideshow", "tall.png", "anim.gif", "short.mp4", "tall.png",
                                           "--hold", "2", "--duration", "0.5", "-y", "-o", "s.mp4"};
    const int64_t planned = announced(args);
    const Result r = fourpeel(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("short.mp4: is 0.840 s long, shorter than its transitions"), std::string::npos) << r.err;
    EXPECT_EQ(frames(path("s.mp4")), planned);
    // The animation is held 2 s: its 8 frames play three times over, so
    // its hold's last second repeats its first.
    const int64_t start = 2 * 25 + 13; // after the first picture's hold and the peel into the GIF
    EXPECT_GE(psnr(path("s.mp4"), start + 2, path("s.mp4"), start + 22, 3, ""), 40.0);
    for (const auto &order : std::vector<std::vector<std::string>>{{"thumb.png", "tall.png", "tall.png"},
                                                                   {"tall.png", "thumb.png", "tall.png"}}) {
        std::vector<std::string> show = {"slideshow"};
        show.insert(show.end(), order.begin(), order.end());
        show.insert(show.end(), {"-o", "o.mp4", "--dry-run"});
        EXPECT_NE(fourpeel(show).out.find("items: 300x400"), std::string::npos) << order[0];
    }
}

} // namespace
