// footage_test.cpp - `fourpeel join` on clips as cameras, phones and editors
// write them, end to end: the real binary on clips that ffmpeg makes here,
// and the output measured with ffmpeg's own filters (psnr, idet) and
// decoders. Each table is one behaviour: colour, orientation, shape, sync.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <map>
#include <sstream>

#include "cli_support.h"

using namespace clitest;

namespace {

const std::string CLI = FOURPEEL_CLI;

class Footage : public ScratchTest {
protected:
    void ffmpeg(std::vector<std::string> args) const
    {
        args.insert(args.begin(), {"-hide_banner", "-v", "error", "-nostdin"});
        const Result r = run("ffmpeg", args, dir);
        ASSERT_EQ(r.status, 0) << r.err;
    }
    // ffprobe's entries of one stream, by name ("width", "color_space", ...).
    std::map<std::string, std::string> probe(const std::string &file, const std::string &stream,
                                             const std::string &entries) const
    {
        const Result r = run("ffprobe", {"-v", "error", "-select_streams", stream, "-show_entries", entries, "-of",
                                         "default=nw=1", file},
                             dir);
        std::map<std::string, std::string> values;
        std::istringstream in(r.out);
        std::string line;
        while (std::getline(in, line)) {
            const size_t eq = line.find('=');
            if (eq != std::string::npos && !values.count(line.substr(0, eq)))
                values[line.substr(0, eq)] = line.substr(eq + 1);
        }
        return values;
    }
    double duration(const std::string &file, const std::string &stream) const
    {
        return std::atof(probe(file, stream, "stream=duration")["duration"].c_str());
    }

    // PSNR of frames [outFirst, outFirst + count) of `out` against frames
    // [refFirst, ...) of `ref`, each through its filters (which must end in
    // the same format). `plane`: "y" for YUV, "average" for RGB.
    double psnr(const std::string &out, int outFirst, const std::string &outFilters, const std::string &ref,
                int refFirst, const std::string &refFilters, int count, const std::string &plane = "y") const
    {
        auto leg = [count](int input, int first, const std::string &filters, const char *label) {
            return "[" + std::to_string(input) + ":v]trim=start_frame=" + std::to_string(first) +
                   ":end_frame=" + std::to_string(first + count) + ",setpts=PTS-STARTPTS" +
                   (filters.empty() ? "" : "," + filters) + "[" + label + "];";
        };
        const std::string graph = leg(0, outFirst, outFilters, "o") + leg(1, refFirst, refFilters, "r") + "[o][r]psnr";
        const Result r = run("ffmpeg", {"-hide_banner", "-nostdin", "-i", out, "-i", ref, "-lavfi", graph, "-f",
                                        "null", "-"},
                             dir);
        const std::string key = " " + plane + ":";
        const size_t at = r.err.find("PSNR");
        if (r.status != 0 || at == std::string::npos)
            return -1;
        const size_t v = r.err.find(key, at);
        if (v == std::string::npos)
            return -1;
        const std::string value = r.err.substr(v + key.size(), 8);
        return value.rfind("inf", 0) == 0 ? 100 : std::atof(value.c_str());
    }

    // One 8x8 grey picture per frame: the mean brightness of each frame.
    std::vector<double> brightness(const std::string &file) const
    {
        const Result r = run("ffmpeg", {"-v", "error", "-nostdin", "-i", file, "-map", "0:v:0", "-vf",
                                        "scale=8:8:flags=area,format=gray", "-f", "rawvideo", "-"},
                             dir);
        std::vector<double> means;
        for (size_t i = 0; i + 64 <= r.out.size(); i += 64) {
            double sum = 0;
            for (size_t k = 0; k < 64; ++k)
                sum += static_cast<unsigned char>(r.out[i + k]);
            means.push_back(sum / 64);
        }
        return means;
    }
    // Starts of the runs of loud samples (8 kHz mono), in seconds.
    std::vector<double> beeps(const std::string &file) const
    {
        const Result r = run("ffmpeg", {"-v", "error", "-nostdin", "-i", file, "-map", "0:a:0", "-ac", "1", "-ar",
                                        "8000", "-f", "s16le", "-"},
                             dir);
        std::vector<double> starts;
        int64_t lastLoud = -100000;
        for (size_t i = 0; i + 2 <= r.out.size(); i += 2) {
            int16_t s;
            std::memcpy(&s, r.out.data() + i, 2);
            const int64_t n = static_cast<int64_t>(i / 2);
            if (std::abs(static_cast<int>(s)) > 8000) {
                if (n - lastLoud > 1600) // 0.2 s of quiet before
                    starts.push_back(static_cast<double>(n) / 8000);
                lastLoud = n;
            }
        }
        return starts;
    }
};

// The first frame of each run of white frames, in seconds at `fps`.
std::vector<double> flashes(const std::vector<double> &means, double fps)
{
    std::vector<double> starts;
    for (size_t i = 0; i < means.size(); ++i)
        if (means[i] > 200 && (i == 0 || means[i - 1] <= 200))
            starts.push_back(static_cast<double>(i) / fps);
    return starts;
}

double rateValue(const std::string &r)
{
    const size_t slash = r.find('/');
    return slash == std::string::npos ? std::atof(r.c_str())
                                      : std::atof(r.c_str()) / std::atof(r.c_str() + slash + 1);
}

// Writes a display matrix (a, b, c, d in whole units) into the first track
// header of an MP4, as a phone records its orientation.
void setDisplayMatrix(const std::string &file, const std::array<int, 4> &m)
{
    std::string data = slurp(file);
    const size_t at = data.find("tkhd");
    ASSERT_NE(at, std::string::npos);
    const size_t version = static_cast<unsigned char>(data[at + 4]);
    const size_t offset = at + 4 + 4 + (version == 1 ? 32 : 20) + 8 + 8;
    const int32_t values[9] = {m[0] * 65536, m[1] * 65536, 0, m[2] * 65536, m[3] * 65536, 0, 0, 0, 1 << 30};
    for (int i = 0; i < 9; ++i)
        for (int b = 0; b < 4; ++b)
            data[offset + i * 4 + b] = static_cast<char>((static_cast<uint32_t>(values[i]) >> (24 - 8 * b)) & 0xFF);
    spit(file, data);
}

// ---- colour --------------------------------------------------------------

struct ColourCase {
    const char *name;
    std::vector<std::string> a, b; // source and encoder arguments of each clip
    const char *pixFmt, *matrix, *primaries, *transfer, *range;
    const char *filtersB; // how B's frames compare with the output: "" for as they are
};

void PrintTo(const ColourCase &c, std::ostream *os) { *os << c.name; }

class Colour : public Footage, public ::testing::WithParamInterface<ColourCase> {};

const std::vector<std::string> bars(const std::string &size, std::vector<std::string> encode)
{
    // Colour bars with a moving picture over them, so frames differ.
    // SD bars in SD colours: HD bars read as BT.601 fall outside RGB.
    const bool hd = std::atoi(size.c_str()) >= 1280;
    std::vector<std::string> args = {"-f", "lavfi", "-i",
                                     std::string(hd ? "smptehdbars" : "smptebars") + "=s=" + size + ":r=25:d=1.2[bars];testsrc2=s=96x64:r=25:d=1.2[moving];"
                                     "[bars][moving]overlay=x=n*8:y=H/3",
                                     "-c:v", "libx264", "-preset", "ultrafast", "-crf", "12"};
    args.insert(args.end(), encode.begin(), encode.end());
    return args;
}

const std::vector<std::string> TAGS_709 = {"-colorspace", "bt709", "-color_primaries", "bt709", "-color_trc", "bt709"};
std::vector<std::string> with(std::vector<std::string> a, const std::vector<std::string> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Outside the overlap the output is a plain re-encode of each clip, in A's
// colours and tagged with them; the peel's own frames (through RGB) show A
// where it has not peeled yet in A's colours too.
TEST_P(Colour, TagsOfAAndFaithfulOutsideThePeel)
{
    const ColourCase &c = GetParam();
    ffmpeg(with(c.a, {"-y", "a.mp4"}));
    ffmpeg(with(c.b, {"-y", "b.mp4"}));
    const Result r = fourpeel({"join", "a.mp4", "b.mp4", "--duration", "0.4", "-q", "-o", "ab.mp4"});
    ASSERT_EQ(r.status, 0) << r.err;
    auto tags = probe("ab.mp4", "v:0", "stream=pix_fmt,color_space,color_primaries,color_transfer,color_range");
    // A full-range H.264 stream reads back as the "j" format.
    EXPECT_TRUE(tags["pix_fmt"] == c.pixFmt || tags["pix_fmt"] == std::string("yuvj") + (c.pixFmt + 3)) << tags["pix_fmt"];
    EXPECT_EQ(tags["color_space"], c.matrix);
    EXPECT_EQ(tags["color_primaries"], c.primaries);
    EXPECT_EQ(tags["color_transfer"], c.transfer);
    EXPECT_EQ(tags["color_range"], c.range);

    // 30 frames each at 25 fps, 10 of them the overlap: 20 of A, 10 peeled, 20 of B.
    EXPECT_GE(psnr("ab.mp4", 0, "", "a.mp4", 0, "", 20), 40.0);
    if (*c.filtersB)
        EXPECT_GE(psnr("ab.mp4", 30, "scale=in_color_matrix=bt709:in_range=tv,format=rgb24", "b.mp4", 10,
                       c.filtersB, 20, "average"),
                  40.0);
    else
        EXPECT_GE(psnr("ab.mp4", 30, "", "b.mp4", 10, "", 20), 40.0);
    // The first peeled frame went through RGB: its top right quarter (the
    // saturated bars, which show any wrong matrix) is still A's.
    EXPECT_GE(psnr("ab.mp4", 20, "crop=iw/2:ih/2:iw/2:0", "a.mp4", 20, "crop=iw/2:ih/2:iw/2:0", 1), 40.0);
}

INSTANTIATE_TEST_SUITE_P(
    Join, Colour,
    ::testing::Values(
        ColourCase{"bt709Tagged", bars("1280x720", with({"-pix_fmt", "yuv420p"}, TAGS_709)),
                   bars("1280x720", with({"-pix_fmt", "yuv420p"}, TAGS_709)), "yuv420p", "bt709", "bt709", "bt709",
                   "tv", ""},
        ColourCase{"untaggedHd", bars("1280x720", {"-pix_fmt", "yuv420p"}), bars("1280x720", {"-pix_fmt", "yuv420p"}),
                   "yuv420p", "bt709", "bt709", "bt709", "tv", ""},
        ColourCase{"untaggedSd", bars("640x480", {"-pix_fmt", "yuv420p"}), bars("640x480", {"-pix_fmt", "yuv420p"}),
                   "yuv420p", "smpte170m", "smpte170m", "smpte170m", "tv", ""},
        ColourCase{"fullRange", bars("1280x720", with({"-pix_fmt", "yuvj420p", "-color_range", "pc"}, TAGS_709)),
                   bars("1280x720", with({"-pix_fmt", "yuvj420p", "-color_range", "pc"}, TAGS_709)), "yuv420p",
                   "bt709", "bt709", "bt709", "pc", ""},
        ColourCase{"tenBit", bars("1280x720", with({"-pix_fmt", "yuv420p10le"}, TAGS_709)),
                   bars("1280x720", with({"-pix_fmt", "yuv420p10le"}, TAGS_709)), "yuv420p10le", "bt709", "bt709",
                   "bt709", "tv", ""},
        // B in SD colours (BT.601, full range) and half the size: scaled and
        // converted to A's matrix and range.
        ColourCase{"sdFullRangeIntoHd", bars("1280x720", with({"-pix_fmt", "yuv420p"}, TAGS_709)),
                   bars("640x360", {"-pix_fmt", "yuvj420p", "-colorspace", "smpte170m", "-color_primaries",
                                    "smpte170m", "-color_trc", "smpte170m", "-color_range", "pc"}),
                   "yuv420p", "bt709", "bt709", "bt709", "tv",
                   "scale=1280:720:flags=bicubic,scale=in_color_matrix=bt601:in_range=pc,format=rgb24"}),
    [](const auto &info) { return std::string(info.param.name); });

// ---- orientation ---------------------------------------------------------

struct OrientationCase {
    const char *name;
    std::array<int, 4> matrix; // a, b, c, d of the display matrix
    const char *size;          // the output's: the clip as shown
    const char *reference;     // ffmpeg's decode of the clip as shown
    bool second;               // the turned clip is B (A is a plain clip of its shown size)
};

void PrintTo(const OrientationCase &c, std::ostream *os) { *os << c.name; }

class Orientation : public Footage, public ::testing::WithParamInterface<OrientationCase> {};

TEST_P(Orientation, FramesAreThoseAPlayerShows)
{
    const OrientationCase &c = GetParam();
    ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=320x240:r=25:d=1.2", "-f", "lavfi", "-i", "sine=d=1.2", "-c:v", "libx264",
            "-preset", "ultrafast", "-crf", "12", "-pix_fmt", "yuv420p", "-c:a", "aac", "-y", "turned.mp4"});
    setDisplayMatrix(path("turned.mp4"), c.matrix);
    // The reference: ffmpeg's own upright decode (it turns by the display
    // matrix unless told otherwise), or the mirroring it does not know of.
    std::vector<std::string> ref = {"-i", "turned.mp4"};
    if (*c.reference)
        ref = {"-noautorotate", "-i", "turned.mp4", "-vf", c.reference};
    ffmpeg(with(ref, {"-c:v", "libx264", "-preset", "ultrafast", "-qp", "0", "-an", "-y", "upright.mkv"}));
    const std::string plain = c.second ? "a.mp4" : "b.mp4";
    ffmpeg({"-f", "lavfi", "-i", std::string("testsrc=r=25:d=1.2:s=") + c.size, "-c:v", "libx264", "-preset",
            "ultrafast", "-pix_fmt", "yuv420p", "-y", plain});

    const std::string a = c.second ? "a.mp4" : "turned.mp4", b = c.second ? "turned.mp4" : "b.mp4";
    const Result r = fourpeel({"join", a, b, "--duration", "0.4", "-q", "-o", "ab.mp4"});
    ASSERT_EQ(r.status, 0) << r.err;
    auto shown = probe("ab.mp4", "v:0", "stream=width,height");
    EXPECT_EQ(shown["width"] + "x" + shown["height"], c.size);
    // Nothing left for a player to turn a second time.
    EXPECT_EQ(run("ffprobe", {"-v", "error", "-show_entries", "stream_side_data", "-of", "csv", "ab.mp4"}, dir).out
                  .find("Display"),
              std::string::npos);
    if (c.second)
        EXPECT_GE(psnr("ab.mp4", 30, "", "upright.mkv", 10, "", 20), 40.0);
    else
        EXPECT_GE(psnr("ab.mp4", 0, "", "upright.mkv", 0, "", 20), 40.0);
}

INSTANTIATE_TEST_SUITE_P(
    Join, Orientation,
    ::testing::Values(OrientationCase{"rotated90", {0, 1, -1, 0}, "240x320", "", false},
                      OrientationCase{"rotated180", {-1, 0, 0, -1}, "320x240", "", false},
                      OrientationCase{"rotated270", {0, -1, 1, 0}, "240x320", "", false},
                      OrientationCase{"mirrored", {-1, 0, 0, 1}, "320x240", "hflip", false},
                      OrientationCase{"rotated90AsB", {0, 1, -1, 0}, "240x320", "", true}),
    [](const auto &info) { return std::string(info.param.name); });

// ---- shape ---------------------------------------------------------------

struct ShapeCase {
    const char *name;
    const char *sizeA, *sizeB;
    const char *sarB;       // B's sample aspect
    const char *picture;    // where B's picture lies in the output: crop=w:h:x:y
    const char *bars;       // crop of one black bar, or "" for none
    const char *scaledB;    // B brought to the size of `picture`
};

void PrintTo(const ShapeCase &c, std::ostream *os) { *os << c.name; }

class Shape : public Footage, public ::testing::WithParamInterface<ShapeCase> {};

TEST_P(Shape, BKeepsItsShapeInAsFrame)
{
    const ShapeCase &c = GetParam();
    ffmpeg({"-f", "lavfi", "-i", std::string("testsrc=r=25:d=1.2:s=") + c.sizeA, "-c:v", "libx264", "-preset",
            "ultrafast", "-pix_fmt", "yuv420p", "-y", "a.mp4"});
    ffmpeg({"-f", "lavfi", "-i", std::string("testsrc2=r=25:d=1.2:s=") + c.sizeB, "-vf",
            std::string("setsar=") + c.sarB, "-c:v", "libx264", "-preset", "ultrafast", "-crf", "10", "-pix_fmt",
            "yuv420p", "-y", "b.mp4"});
    const Result r = fourpeel({"join", "a.mp4", "b.mp4", "--duration", "0.4", "-q", "-o", "ab.mp4"});
    ASSERT_EQ(r.status, 0) << r.err;
    auto shown = probe("ab.mp4", "v:0", "stream=width,height");
    EXPECT_EQ(shown["width"] + "x" + shown["height"], c.sizeA);
    EXPECT_GE(psnr("ab.mp4", 30, std::string("crop=") + c.picture, "b.mp4", 10, c.scaledB, 20), 33.0);
    if (*c.bars) {
        // Black: against a black picture of the bar's size.
        const std::string bar = std::string("crop=") + c.bars;
        const Result black = run("ffmpeg", {"-hide_banner", "-nostdin", "-i", "ab.mp4", "-lavfi",
                                            "[0:v]trim=start_frame=30:end_frame=40," + bar +
                                                ",split[o][k];[k]drawbox=c=black:t=fill[r];[o][r]psnr",
                                            "-f", "null", "-"},
                                 dir);
        const size_t at = black.err.find(" y:");
        ASSERT_NE(at, std::string::npos) << black.err;
        EXPECT_GE(std::atof(black.err.c_str() + at + 3), 40.0) << black.err.substr(at, 40);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Join, Shape,
    ::testing::Values(
        ShapeCase{"portraitIntoLandscape", "320x240", "240x320", "1", "180:240:70:0", "60:240:0:0",
                  "scale=180:240:flags=bicubic"},
        ShapeCase{"landscapeIntoPortrait", "240x320", "320x240", "1", "240:180:0:70", "240:60:0:0",
                  "scale=240:180:flags=bicubic"},
        // Stored 360x240 at 8:9, shown 320x240: the same shape as A.
        ShapeCase{"anamorphicSameShape", "320x240", "360x240", "8/9", "320:240:0:0", "",
                  "scale=320:240:flags=bicubic"}),
    [](const auto &info) { return std::string(info.param.name); });

// ---- sync ----------------------------------------------------------------

// A grey clip with one white flash and one beep at the same instant of its
// timeline, its streams starting where the case says.
struct Recipe {
    std::string rate = "25";
    double seconds = 1.6, at = 0.5;             // length, and where the flash and beep are
    double videoStart = 0, audioStart = 0;      // where each stream starts
    std::string container = "mp4";
    double keep = 1;                            // the part of the file kept (cut short)
};

struct SyncCase {
    const char *name;
    Recipe a, b;
    const char *rate;    // of the output
    const char *warning; // a part of the one warning line, or ""
};

void PrintTo(const SyncCase &c, std::ostream *os) { *os << c.name; }

class Sync : public Footage, public ::testing::WithParamInterface<SyncCase> {
protected:
    void make(const std::string &name, const Recipe &r)
    {
        // The flash on a frame of the clip, the beep at that frame's time.
        const double fps = rateValue(r.rate);
        const double local = std::round((r.at - r.videoStart) * fps) / fps;
        const std::string flash = std::to_string(local - 0.001),
                          beep = std::to_string(local + r.videoStart - r.audioStart);
        std::vector<std::string> args;
        if (r.videoStart > 0)
            args.insert(args.end(), {"-itsoffset", std::to_string(r.videoStart)});
        args.insert(args.end(), {"-f", "lavfi", "-i",
                                 "color=c=gray:s=160x120:r=" + r.rate + ":d=" + std::to_string(r.seconds - r.videoStart) +
                                     ",noise=alls=24:allf=t,drawbox=c=white:t=fill:enable='between(t," + flash + "," +
                                     flash + "+0.07)'"});
        if (r.audioStart > 0)
            args.insert(args.end(), {"-itsoffset", std::to_string(r.audioStart)});
        args.insert(args.end(), {"-f", "lavfi", "-i",
                                 "aevalsrc='if(between(t," + beep + "," + beep + "+0.1),0.8*sin(2*PI*1000*t),0)':s=48000:d=" +
                                     std::to_string(r.seconds - r.audioStart)});
        // Keep each stream's start as made (no frames added in front).
        args.insert(args.end(), {"-fps_mode", "passthrough", "-r", r.rate, "-c:v", "libx264", "-preset", "ultrafast",
                                 "-pix_fmt", "yuv420p", "-c:a", "aac"});
        if (r.keep < 1)
            args.insert(args.end(), {"-movflags", "+faststart"});
        args.insert(args.end(), {"-y", name});
        ffmpeg(args);
        if (r.keep < 1) {
            const std::string data = slurp(path(name));
            spit(path(name), data.substr(0, static_cast<size_t>(static_cast<double>(data.size()) * r.keep)));
        }
    }
};

// Every clip's sound within one frame of its picture, the output's sound
// and picture equally long, and the output at the NTSC rate a decimal rate
// stands for.
TEST_P(Sync, SoundStaysWithItsPicture)
{
    const SyncCase &c = GetParam();
    const std::string a = "a." + c.a.container, b = "b." + c.b.container;
    make(a, c.a);
    make(b, c.b);
    const Result r = fourpeel({"join", a, b, "--duration", "0.4", "-q", "-o", "ab.mp4"});
    ASSERT_EQ(r.status, 0) << r.err;
    if (*c.warning) {
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_NE(r.err.find(c.warning), std::string::npos) << r.err;
    } else {
        EXPECT_EQ(r.err, "");
    }
    auto v = probe("ab.mp4", "v:0", "stream=r_frame_rate");
    EXPECT_EQ(v["r_frame_rate"], c.rate);
    const double frame = 1 / rateValue(c.rate);
    EXPECT_NEAR(duration("ab.mp4", "v:0"), duration("ab.mp4", "a:0"), frame);
    // As long as the frames that decode say, whatever the header announces.
    auto decoded = [&](const std::string &file) {
        const Result n = run("ffprobe", {"-v", "quiet", "-select_streams", "v:0", "-count_frames", "-show_entries",
                                         "stream=nb_read_frames,start_time,r_frame_rate", "-of", "default=nw=1:nk=1",
                                         file},
                             dir);
        std::istringstream in(n.out);
        std::string rate, start, frames;
        in >> rate >> start >> frames;
        return std::atof(start.c_str()) + std::atof(frames.c_str()) / rateValue(rate);
    };
    EXPECT_NEAR(duration("ab.mp4", "v:0"), decoded(a) + decoded(b) - 0.4, 2 * frame);

    const std::vector<double> seen = flashes(brightness("ab.mp4"), 1 / frame), heard = beeps("ab.mp4");
    ASSERT_EQ(seen.size(), 2u);
    ASSERT_EQ(heard.size(), 2u);
    for (size_t i = 0; i < 2; ++i)
        EXPECT_NEAR(heard[i], seen[i], frame) << "clip " << (i ? "B" : "A");
}

Recipe recipe(void (*change)(Recipe &))
{
    Recipe r;
    change(r);
    return r;
}

INSTANTIATE_TEST_SUITE_P(
    Join, Sync,
    ::testing::Values(
        SyncCase{"plain", {}, {}, "25/1", ""},
        SyncCase{"audioStartsLate", recipe([](Recipe &r) { r.audioStart = 0.5; r.at = 0.8; }), {}, "25/1", ""},
        SyncCase{"videoStartsLate", recipe([](Recipe &r) { r.videoStart = 0.5; r.at = 0.8; }),
                 recipe([](Recipe &r) { r.videoStart = 0.3; r.at = 0.9; }), "25/1", ""},
        SyncCase{"mkvVideoAfterAudio", recipe([](Recipe &r) { r.container = "mkv"; r.videoStart = 0.021; }), {},
                 "25/1", ""},
        SyncCase{"cutShort", recipe([](Recipe &r) { r.seconds = 5; r.keep = 0.4; }), {}, "25/1",
                 "a.mp4: only "},
        SyncCase{"ntsc2997", recipe([](Recipe &r) { r.rate = "29.97"; }), {}, "30000/1001", ""},
        SyncCase{"ntsc23976", recipe([](Recipe &r) { r.rate = "23.976"; }), recipe([](Recipe &r) { r.rate = "30"; }),
                 "24000/1001", ""},
        SyncCase{"ntsc5994", recipe([](Recipe &r) { r.rate = "59.94"; }), {}, "60000/1001", ""}),
    [](const auto &info) { return std::string(info.param.name); });

// ---- interlaced ----------------------------------------------------------

struct InterlaceCase {
    const char *name;
    std::vector<std::string> options;
    bool combed; // the output still shows fields
};

void PrintTo(const InterlaceCase &c, std::ostream *os) { *os << c.name; }

class Interlaced : public Footage, public ::testing::WithParamInterface<InterlaceCase> {};

// idet's verdict over all frames: interlaced (top or bottom first) against progressive.
std::pair<int, int> fieldVerdict(const std::string &err)
{
    const size_t at = err.find("Multi frame detection:");
    if (at == std::string::npos)
        return {-1, -1};
    int tff = 0, bff = 0, progressive = 0;
    std::sscanf(err.c_str() + at, "Multi frame detection: TFF: %d BFF: %d Progressive: %d", &tff, &bff, &progressive);
    return {tff + bff, progressive};
}

TEST_P(Interlaced, DeinterlacedBeforeThePeel)
{
    const InterlaceCase &c = GetParam();
    // 50 moving pictures a second woven into 25 interlaced frames.
    ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=320x240:r=50:d=2.4", "-vf", "tinterlace=mode=interleave_top,setfield=tff",
            "-c:v", "libx264", "-preset", "ultrafast", "-flags", "+ildct+ilme", "-x264opts", "tff=1", "-pix_fmt",
            "yuv420p", "-y", "a.mp4"});
    ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=320x240:r=25:d=0.6", "-c:v", "libx264", "-preset", "ultrafast",
            "-pix_fmt", "yuv420p", "-y", "b.mp4"});
    ASSERT_EQ(probe("a.mp4", "v:0", "stream=field_order")["field_order"], "tt");
    std::vector<std::string> args = {"join", "a.mp4", "b.mp4", "--duration", "0.4", "-q", "-o", "ab.mp4"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const Result r = fourpeel(args);
    ASSERT_EQ(r.status, 0) << r.err;
    // A's 50 frames before the overlap.
    const Result idet = run("ffmpeg", {"-hide_banner", "-nostdin", "-i", "ab.mp4", "-vf", "trim=end_frame=50,idet",
                                       "-an", "-f", "null", "-"},
                            dir);
    const auto [fields, progressive] = fieldVerdict(idet.err);
    if (c.combed)
        EXPECT_GT(fields, 4 * progressive) << idet.err;
    else
        EXPECT_GT(progressive, 4 * fields) << idet.err;
}

INSTANTIATE_TEST_SUITE_P(Join, Interlaced,
                         ::testing::Values(InterlaceCase{"byDefault", {}, false},
                                           InterlaceCase{"notWhenOff", {"--deinterlace", "off"}, true}),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
