// sequence_test.cpp - `fourpeel join` of many clips and `fourpeel slideshow`
// end to end: the real binary on clips, pictures and music that ffmpeg
// makes here, the output measured with ffmpeg and ffprobe. Each table is
// one behaviour: lengths and overlaps, sound, orientation, corners, the
// plan's text, memory, errors.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <sstream>

#include <signal.h>

#include "cli_support.h"

using namespace clitest;

namespace {

const std::string CLI = FOURPEEL_CLI;
constexpr double FPS = 25;

class Sequence : public ScratchTest {
protected:
    // A clip of solid colour (one per clip, so each frame says whose it is)
    // with a tone of its own, at 25 fps.
    void clip(const std::string &name, double seconds, const std::string &colour, int tone, bool sound = true) const
    {
        std::vector<std::string> args = {"-f", "lavfi", "-i",
                                         "color=c=" + colour + ":s=96x64:r=25:d=" + std::to_string(seconds)};
        if (sound)
            args.insert(args.end(), {"-f", "lavfi", "-i",
                                     "sine=f=" + std::to_string(tone) + ":d=" + std::to_string(seconds) + ":r=48000"});
        args.insert(args.end(), {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"});
        if (sound)
            args.insert(args.end(), {"-c:a", "aac"});
        args.push_back(name);
        ffmpeg(args);
    }
    int64_t frames(const std::string &file) const
    {
        const Result r = run("ffprobe", {"-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                                         "stream=nb_read_frames", "-of", "csv=p=0", file},
                             dir);
        return std::atoll(r.out.c_str());
    }
    // Seconds of decoded sound.
    double soundSeconds(const std::string &file) const { return static_cast<double>(samples(file).size()) / 8000; }
    // The sound as 8 kHz mono samples in [-1, 1].
    std::vector<double> samples(const std::string &file) const
    {
        const Result r = run("ffmpeg", {"-v", "error", "-nostdin", "-i", file, "-map", "0:a:0", "-ac", "1", "-ar",
                                        "8000", "-f", "s16le", "-"},
                             dir);
        std::vector<double> out;
        for (size_t i = 0; i + 2 <= r.out.size(); i += 2) {
            int16_t s;
            std::memcpy(&s, r.out.data() + i, 2);
            out.push_back(s / 32768.0);
        }
        return out;
    }
    // Root mean square of samples [from, from + count).
    static double rms(const std::vector<double> &s, size_t from, size_t count)
    {
        double sum = 0;
        size_t n = 0;
        for (size_t i = from; i < from + count && i < s.size(); ++i, ++n)
            sum += s[i] * s[i];
        return n ? std::sqrt(sum / static_cast<double>(n)) : 0;
    }
    // Every frame shrunk to w x h RGB.
    std::vector<Rgb> pictures(const std::string &file, int w, int h) const
    {
        const Result r = run("ffmpeg", {"-v", "error", "-nostdin", "-i", file, "-map", "0:v:0", "-vf",
                                        "scale=" + std::to_string(w) + ":" + std::to_string(h) + ":flags=area",
                                        "-pix_fmt", "rgb24", "-f", "rawvideo", "-"},
                             dir);
        std::vector<Rgb> out;
        const size_t size = static_cast<size_t>(w) * h * 3;
        for (size_t at = 0; at + size <= r.out.size(); at += size)
            out.push_back(Rgb{w, h, r.out.substr(at, size)});
        return out;
    }
    // Checksums of the decoded frames, in order.
    std::vector<std::string> checksums(const std::string &file) const
    {
        const Result r = run("ffmpeg", {"-v", "error", "-nostdin", "-i", file, "-map", "0:v:0", "-f", "framemd5", "-"},
                             dir);
        std::vector<std::string> sums;
        std::istringstream in(r.out);
        std::string line;
        while (std::getline(in, line))
            if (!line.empty() && line[0] != '#')
                sums.push_back(line.substr(line.find_last_of(',') + 1));
        return sums;
    }
};

// "p7.png" from "p", 7 and ".png" (appended: GCC 12 warns falsely about
// a literal + std::to_string).
std::string numbered(const char *prefix, int i, const char *ext)
{
    std::string s = prefix;
    s += std::to_string(i);
    s += ext;
    return s;
}

// The mean colour of a frame shrunk to one pixel.
std::array<int, 3> mean(const Rgb &p)
{
    std::array<long, 3> sum{0, 0, 0};
    for (size_t i = 0; i < p.bytes.size(); ++i)
        sum[i % 3] += static_cast<unsigned char>(p.bytes[i]);
    const long n = static_cast<long>(p.bytes.size() / 3);
    return {static_cast<int>(sum[0] / n), static_cast<int>(sum[1] / n), static_cast<int>(sum[2] / n)};
}

bool near(const std::array<int, 3> &a, const std::array<int, 3> &b, int tolerance = 24)
{
    for (int i = 0; i < 3; ++i)
        if (std::abs(a[i] - b[i]) > tolerance)
            return false;
    return true;
}

// ---- join of many clips ----------------------------------------------------

struct JoinCase {
    const char *name;
    std::vector<double> seconds; // each clip's length
    std::string durations;       // --duration as given
    std::vector<int64_t> spans;  // the overlaps in frames it means
};

void PrintTo(const JoinCase &c, std::ostream *os) { *os << c.name; }

class JoinMany : public Sequence, public ::testing::WithParamInterface<JoinCase> {};

const char *const COLOURS[] = {"red", "lime", "blue", "yellow", "magenta"};
const std::array<int, 3> RGB[] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 0}, {255, 0, 255}};

// Frame count = the clips less the overlaps; each clip shows alone exactly
// where the list of overlaps puts it; the sound is as long as the picture
// and never drops out, across every cross-fade.
TEST_P(JoinMany, LengthsOverlapsAndSound)
{
    const JoinCase &c = GetParam();
    std::vector<std::string> args = {"join"};
    int64_t total = 0, overlaps = 0;
    for (size_t i = 0; i < c.seconds.size(); ++i) {
        clip(numbered("c", static_cast<int>(i), ".mp4"), c.seconds[i], COLOURS[i], 300 + 150 * static_cast<int>(i));
        args.push_back(numbered("c", static_cast<int>(i), ".mp4"));
        total += std::llround(c.seconds[i] * FPS);
    }
    for (int64_t s : c.spans)
        overlaps += s;
    args.insert(args.end(), {"--duration", c.durations, "-q", "-o", "out.mp4"});
    const Result r = fourpeel(args);
    ASSERT_EQ(r.status, 0) << r.err;

    EXPECT_EQ(frames("out.mp4"), total - overlaps);
    // Who is alone where: clip i from the end of the overlap before it to
    // the start of the one after.
    const std::vector<Rgb> shown = pictures("out.mp4", 4, 4);
    ASSERT_EQ(static_cast<int64_t>(shown.size()), total - overlaps);
    int64_t start = 0;
    for (size_t i = 0; i < c.seconds.size(); ++i) {
        const int64_t length = std::llround(c.seconds[i] * FPS);
        const int64_t first = start + (i > 0 ? c.spans[i - 1] : 0);
        const int64_t end = start + length - (i + 1 < c.seconds.size() ? c.spans[i] : 0);
        for (int64_t f = first; f < end; ++f)
            EXPECT_TRUE(near(mean(shown[f]), RGB[i])) << "frame " << f << " should show clip " << i;
        // The peel's middle shows both.
        if (i + 1 < c.seconds.size()) {
            const std::array<int, 3> middle = mean(shown[end + c.spans[i] / 2]);
            EXPECT_FALSE(near(middle, RGB[i]) || near(middle, RGB[i + 1])) << "overlap " << i;
        }
        start += length - (i + 1 < c.seconds.size() ? c.spans[i] : 0);
    }
    const std::vector<double> sound = samples("out.mp4");
    EXPECT_NEAR(static_cast<double>(sound.size()) / 8000, static_cast<double>(total - overlaps) / FPS, 1 / FPS);
    // Every 20 ms of it is loud (the tones have an RMS of 0.088; a gap or a
    // clip's sound gone missing would be silence).
    for (size_t at = 0; at + 160 <= sound.size(); at += 160)
        EXPECT_GT(rms(sound, at, 160), 0.03) << "silence at " << static_cast<double>(at) / 8000 << " s";
}

INSTANTIATE_TEST_SUITE_P(Join, JoinMany,
                         ::testing::Values(JoinCase{"threeFromAList", {1.0, 1.6, 2.0}, "0.4,0.8", {10, 20}},
                                           JoinCase{"fiveOneLength", {1.2, 1.2, 1.2, 1.2, 1.2}, "0.4", {10, 10, 10, 10}},
                                           JoinCase{"fiveFromAList", {1, 2, 1, 2, 1}, "0.2,0.4,0.6,0.8", {5, 10, 15, 20}}),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- slideshow: lengths, orientation, music ---------------------------------

// A JPEG with an EXIF block whose orientation tag is `tag`, inserted after
// the start-of-image marker, in the byte order of `bigEndian`.
void addExifOrientation(const std::string &file, int tag, bool bigEndian)
{
    std::string data = slurp(file);
    ASSERT_EQ(data.substr(0, 2), std::string("\xFF\xD8", 2));
    // Appended piece by piece (GCC 12 warns falsely about chains of +).
    std::string tiff;
    auto u16 = [&tiff, bigEndian](int v) {
        const char hi = static_cast<char>((v >> 8) & 0xFF), lo = static_cast<char>(v & 0xFF);
        tiff.push_back(bigEndian ? hi : lo);
        tiff.push_back(bigEndian ? lo : hi);
    };
    auto u32 = [&](uint32_t v) {
        u16(static_cast<int>(bigEndian ? v >> 16 : v & 0xFFFF));
        u16(static_cast<int>(bigEndian ? v & 0xFFFF : v >> 16));
    };
    tiff.append(bigEndian ? "MM" : "II");
    u16(42);
    u32(8);
    // Two entries: a resolution before the orientation, as cameras write.
    u16(2);
    u16(0x011A), u16(5), u32(1), u32(38);
    u16(0x0112), u16(3), u32(1), u16(tag), u16(0);
    u32(0);
    u32(72), u32(1);
    std::string segment("\xFF\xE1", 2);
    const size_t length = 2 + 6 + tiff.size();
    segment.push_back(static_cast<char>(length >> 8));
    segment.push_back(static_cast<char>(length & 0xFF));
    segment.append("Exif\0\0", 6);
    segment.append(tiff);
    data.insert(2, segment);
    spit(file, data);
}

struct ShowCase {
    const char *name;
    std::vector<std::string> items; // files made in SetUp
    std::string hold, duration;
    int64_t expectedFrames;
    std::string music; // "" for none
    bool loops;        // the music is shorter than the show
};

void PrintTo(const ShowCase &c, std::ostream *os) { *os << c.name; }

class Slideshow : public Sequence, public ::testing::WithParamInterface<ShowCase> {
protected:
    void SetUp() override
    {
        Sequence::SetUp();
        // Landscape and portrait pictures of flat colours.
        ffmpeg({"-f", "lavfi", "-i", "color=c=red:s=320x180", "-frames:v", "1", "wide.png"});
        ffmpeg({"-f", "lavfi", "-i", "color=c=blue:s=180x320", "-frames:v", "1", "-q:v", "2", "tall.jpg"});
        // Upright it is white above and black below; stored turned a
        // quarter anticlockwise (white on the left), with the EXIF tag that
        // tells a viewer to turn it back clockwise.
        ffmpeg({"-f", "lavfi", "-i", "color=c=white:s=180x160[w];color=c=black:s=180x160[b];[w][b]vstack,transpose=cclock",
                "-frames:v", "1", "-q:v", "2", "turned.jpg"});
        addExifOrientation(path("turned.jpg"), 6, true);
        clip("clip.mp4", 1.2, "lime", 700);
        ffmpeg({"-f", "lavfi", "-i", "sine=f=440:d=2:r=48000", "-c:a", "pcm_s16le", "short.wav"});
        ffmpeg({"-f", "lavfi", "-i", "sine=f=440:d=20:r=48000", "-c:a", "libmp3lame", "long.mp3"});
    }
};

// N pictures last N x hold + (N - 1) x duration (a clip its own length in
// their place), within a frame; the sound is as long as the picture, the
// music played again when it is shorter, and it fades out at the end.
TEST_P(Slideshow, LengthAndMusic)
{
    const ShowCase &c = GetParam();
    std::vector<std::string> args = {"slideshow"};
    args.insert(args.end(), c.items.begin(), c.items.end());
    args.insert(args.end(), {"--hold", c.hold, "--duration", c.duration, "-q", "-o", "show.mp4"});
    if (!c.music.empty())
        args.insert(args.end(), {"--audio", c.music});
    const Result r = fourpeel(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(frames("show.mp4"), c.expectedFrames);
    const double seconds = static_cast<double>(c.expectedFrames) / FPS;
    if (c.music.empty())
        return;
    const std::vector<double> sound = samples("show.mp4");
    EXPECT_NEAR(static_cast<double>(sound.size()) / 8000, seconds, 1 / FPS);
    const size_t end = sound.size();
    // Loud in the middle and just after the two seconds of the short file
    // (played again), nearly silent in the last tenth of a second.
    EXPECT_GT(rms(sound, 4000, 800), 0.05);
    EXPECT_GT(rms(sound, 16400, 800), c.loops ? 0.05 : 0.0);
    EXPECT_LT(rms(sound, end - 800, 800), 0.05 * rms(sound, 4000, 800));
}

INSTANTIATE_TEST_SUITE_P(
    Show, Slideshow,
    ::testing::Values(
        // 4 x 25 + 3 x 10 frames.
        ShowCase{"mixedShapesMusicLooped", {"wide.png", "tall.jpg", "turned.jpg", "wide.png"}, "1", "0.4", 130,
                 "short.wav", true},
        ShowCase{"musicTrimmed", {"tall.jpg", "wide.png", "turned.jpg"}, "1.2", "0.6", 3 * 30 + 2 * 15, "long.mp3",
                 false},
        // 35 + 30 + 35 less two overlaps of 10: the clip plays its 30 frames.
        ShowCase{"aClipPlaysWhole", {"wide.png", "clip.mp4", "tall.jpg"}, "1", "0.4", 80, "", false}),
    [](const auto &info) { return std::string(info.param.name); });

// A picture is shown as a viewer shows it: the EXIF-turned JPEG upright
// (white above, black below, in the middle of the landscape frame), the
// portrait one on bars. (Two of the three are portrait: the landscape
// frame is asked for.)
TEST_F(Slideshow, PicturesShownUprightAndInShape)
{
    const Result r = fourpeel({"slideshow", "wide.png", "turned.jpg", "tall.jpg", "--hold", "1", "--duration", "0.4",
                               "--size", "320x180", "-q", "-o", "show.mkv"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<Rgb> shown = pictures("show.mkv", 320, 180);
    ASSERT_EQ(shown.size(), 3u * 25 + 2 * 10);
    auto at = [](const Rgb &p, int x, int y) {
        const unsigned char *q = reinterpret_cast<const unsigned char *>(p.bytes.data()) + (y * p.width + x) * 3;
        return std::array<int, 3>{q[0], q[1], q[2]};
    };
    // Frame 45 is in the middle of the turned picture's hold.
    const Rgb &turned = shown[45];
    EXPECT_TRUE(near(at(turned, 170, 20), {255, 255, 255})) << "top middle";
    EXPECT_TRUE(near(at(turned, 150, 20), {255, 255, 255})) << "top middle";
    EXPECT_TRUE(near(at(turned, 170, 160), {0, 0, 0})) << "bottom middle";
    EXPECT_TRUE(near(at(turned, 150, 160), {0, 0, 0})) << "bottom middle";
    EXPECT_TRUE(near(at(turned, 20, 90), {0, 0, 0})) << "a bar at the side";
    // Frame 80: the portrait picture, blue in the middle, bars beside it.
    EXPECT_TRUE(near(at(shown[80], 160, 90), {0, 0, 255}));
    EXPECT_TRUE(near(at(shown[80], 20, 90), {0, 0, 0}));
    EXPECT_TRUE(near(at(shown[10], 20, 90), {255, 0, 0})) << "the first picture fills the frame";
}

// A transparent picture is shown over --background, in the pictures' own
// frame as in a scaled one (the PNG read directly, or through ffmpeg).
TEST_F(Slideshow, TransparentPicturesOverTheBackground)
{
    ffmpeg({"-f", "lavfi", "-i", "color=c=yellow:s=160x90,format=rgba,pad=320:180:80:45:color=red@0", "-frames:v", "1",
            "clear.png"});
    for (const char *size : {"320x180", "640x360"}) {
        const Result r = fourpeel({"slideshow", "clear.png", "wide.png", "--hold", "1", "--duration", "0.4",
                                   "--background", "#0000ff", "--size", size, "-q", "-y", "-o", "show.mkv"});
        ASSERT_EQ(r.status, 0) << r.err;
        const std::vector<Rgb> shown = pictures("show.mkv", 32, 18);
        ASSERT_EQ(shown.size(), 2u * 25 + 10) << size;
        auto at = [](const Rgb &p, int x, int y) {
            const unsigned char *q = reinterpret_cast<const unsigned char *>(p.bytes.data()) + (y * p.width + x) * 3;
            return std::array<int, 3>{q[0], q[1], q[2]};
        };
        EXPECT_TRUE(near(at(shown[10], 16, 9), {255, 255, 0})) << size << ": the opaque middle";
        EXPECT_TRUE(near(at(shown[10], 2, 2), {0, 0, 255})) << size << ": the clear corner shows the background";
    }
}

// --start cycle: transition k starts in corner k (clockwise from the top
// left), its frames exactly those of the same show with --start at that
// corner; the corners differ, so the comparison can tell them apart.
TEST_F(Sequence, StartCycleIsEachCornerInTurn)
{
    for (int i = 0; i < 5; ++i)
        ffmpeg({"-f", "lavfi", "-i", std::string("testsrc2=s=96x64,hue=h=") + std::to_string(i * 60), "-frames:v", "1",
                numbered("p", i, ".png")});
    auto show = [&](const std::string &start, const std::string &out) {
        const Result r = fourpeel({"slideshow", "p0.png", "p1.png", "p2.png", "p3.png", "p4.png", "--hold", "0.2",
                                   "--duration", "0.4", "--start", start, "-q", "-o", out});
        EXPECT_EQ(r.status, 0) << r.err;
        return checksums(out);
    };
    const std::vector<std::string> cycle = show("cycle", "cycle.mkv");
    ASSERT_EQ(cycle.size(), 5u * 5 + 4 * 10);
    const char *const corners[] = {"top-left", "top-right", "bottom-right", "bottom-left"};
    std::map<std::string, std::vector<std::string>> fixed;
    for (const char *corner : corners)
        fixed[corner] = show(corner, std::string(corner) + ".mkv");
    for (int gap = 0; gap < 4; ++gap) {
        const size_t first = static_cast<size_t>(5 * (gap + 1) + 10 * gap);
        for (size_t f = first; f < first + 10; ++f) {
            EXPECT_EQ(cycle[f], fixed[corners[gap]][f]) << "transition " << gap << ", frame " << f;
            if (gap > 0) {
                EXPECT_NE(cycle[f], fixed["top-left"][f]) << "transition " << gap << ", frame " << f;
            }
        }
    }
}

// --dry-run prints each item's start, length and transition, with each
// length that whole frames made other than asked, and writes nothing.
TEST_F(Sequence, DryRunPrintsTheTimeline)
{
    ffmpeg({"-f", "lavfi", "-i", "color=c=red:s=320x240", "-frames:v", "1", "a.png"});
    ffmpeg({"-f", "lavfi", "-i", "color=c=blue:s=240x320", "-frames:v", "1", "b.jpg"});
    clip("c.mp4", 2, "lime", 500);
    ffmpeg({"-f", "lavfi", "-i", "sine=d=3", "m.wav"});
    const Result r = fourpeel({"slideshow", "a.png", "c.mp4", "b.jpg", "--hold", "2", "--duration", "0.5", "--start",
                               "cycle", "--audio", "m.wav", "--dry-run", "-o", "show.mp4"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "slideshow of 3 items: 320x240 at 25 fps, 6.000 s (150 frames), fit pad, ease linear\n"
                     "rate: 25 fps, the default (--fps sets another)\n"
                     "  start      length     item\n"
                     "  0.000 s    2.520 s    a.png: picture 320x240, held 2.000 s\n"
                     "  2.000 s    0.520 s      peel 13 frames from the top left (0.5 s asked, rounded to whole frames)\n"
                     "  2.000 s    2.000 s    c.mp4: clip 96x64, plays whole\n"
                     "  3.480 s    0.520 s      peel 13 frames from the top right (0.5 s asked, rounded to whole frames)\n"
                     "  3.480 s    2.520 s    b.jpg: picture 240x320, held 2.000 s\n"
                     "audio: m.wav (3.000 s) looped to 6.000 s, fading out over the last 1.500 s\n"
                     "output: .mp4, yuv420p, bt709 tv range\n"
                     "splice: none, every frame is re-encoded: --audio's music replaces the clips' sound, and a "
                     "splice copies their own\n");
    EXPECT_FALSE(exists(path("show.mp4")));
    const Result j = fourpeel({"join", "c.mp4", "c.mp4", "c.mp4", "--duration", "0.4,1", "--dry-run"});
    ASSERT_EQ(j.status, 0) << j.err;
    EXPECT_NE(j.out.find("join of 3 items: 96x64 at 25 fps, 4.600 s (115 frames)"), std::string::npos) << j.out;
    EXPECT_NE(j.out.find("  1.600 s    0.400 s      peel 10 frames from the top left\n"), std::string::npos) << j.out;
    EXPECT_NE(j.out.find("  2.600 s    1.000 s      peel 25 frames from the top left\n"), std::string::npos) << j.out;
}

// ---- memory -------------------------------------------------------------------

// Runs the program and samples the resident memory of it and every process
// it starts, summed, every few milliseconds; returns the peak in KiB.
long peakTreeKib(const std::vector<std::string> &args, const std::string &cwd, int &status)
{
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(cwd.c_str()) != 0)
            _exit(126);
        const int n = open("/dev/null", O_RDWR);
        dup2(n, 0);
        dup2(n, 1);
        std::vector<char *> argv;
        argv.push_back(const_cast<char *>(CLI.c_str()));
        for (const std::string &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(CLI.c_str(), argv.data());
        _exit(127);
    }
    // Files of processes that may end while they are read: read with
    // plain calls, an error being an empty text.
    auto text = [](const std::string &file) {
        std::string out;
        const int fd = open(file.c_str(), O_RDONLY);
        if (fd < 0)
            return out;
        char buf[4096];
        ssize_t n;
        while ((n = read(fd, buf, sizeof buf)) > 0)
            out.append(buf, static_cast<size_t>(n));
        close(fd);
        return out;
    };
    long peak = 0;
    int st = 0;
    while (waitpid(pid, &st, WNOHANG) == 0) {
        // The tree through each thread's list of children.
        long sum = 0;
        std::vector<long> todo = {pid};
        while (!todo.empty()) {
            const long p = todo.back();
            todo.pop_back();
            const std::string proc = "/proc/" + std::to_string(p);
            const std::string status = text(proc + "/status");
            const size_t at = status.find("VmRSS:");
            if (at != std::string::npos)
                sum += std::atol(status.c_str() + at + 6);
            for (const std::string &task : listFolder(proc + "/task")) {
                std::istringstream kids(text(proc + "/task/" + task + "/children"));
                for (long c; kids >> c;)
                    todo.push_back(c);
            }
        }
        peak = std::max(peak, sum);
        usleep(10000);
    }
    status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return peak;
}

// Ten times the pictures take no more memory: each is read when its piece
// comes and let go after it.
TEST_F(Sequence, MemoryStaysFlatAsTheShowGrows)
{
    std::vector<std::string> small = {"slideshow"}, large = {"slideshow"};
    for (int i = 0; i < 200; ++i) {
        const std::string name = numbered("p", i, ".ppm");
        writePpm(path(name), pattern(16, 16, static_cast<uint32_t>(i)));
        (i < 20 ? small : large).push_back(name);
        if (i < 20)
            large.push_back(name);
    }
    const std::vector<std::string> options = {"--hold", "0.04", "--duration", "0.04", "-q", "-o"};
    small.insert(small.end(), options.begin(), options.end());
    large.insert(large.end(), options.begin(), options.end());
    small.push_back("small.mp4");
    large.push_back("large.mp4");
    int status = 0;
    const long peakSmall = peakTreeKib(small, dir, status);
    ASSERT_EQ(status, 0);
    const long peakLarge = peakTreeKib(large, dir, status);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(frames("small.mp4"), 20 + 19);
    EXPECT_EQ(frames("large.mp4"), 200 + 199);
    EXPECT_LT(peakLarge, peakSmall * 5 / 4 + 16 * 1024) << "20 pictures: " << peakSmall << " KiB, 200: " << peakLarge
                                                        << " KiB";
}

// ---- interrupts -----------------------------------------------------------------

class Interrupted : public Sequence, public ::testing::WithParamInterface<int> {};

// A signal in the middle of the pieces stops every child and leaves neither
// the output nor the pieces' folder; the program dies of the signal.
TEST_P(Interrupted, LeavesNothing)
{
    std::vector<std::string> args = {CLI, "slideshow"};
    for (int i = 0; i < 12; ++i) {
        const std::string name = numbered("p", i, ".ppm");
        writePpm(path(name), pattern(640, 360, static_cast<uint32_t>(i)));
        args.push_back(name);
    }
    args.insert(args.end(), {"--hold", "2", "-q", "-o", "show.mp4"});
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0)
            _exit(126);
        std::vector<char *> argv;
        for (const std::string &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(CLI.c_str(), argv.data());
        _exit(127);
    }
    // Until the pieces are being made.
    EXPECT_TRUE(waitFor([&] { return hasEntry(dir, ".fourpeel-pieces"); }, pid));
    usleep(300000);
    kill(pid, GetParam());
    int st = 0;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == GetParam()) << "status " << st;
    for (const std::string &n : listFolder(dir))
        EXPECT_EQ(n.find(".fourpeel"), std::string::npos) << "left behind: " << n;
    EXPECT_FALSE(exists(path("show.mp4")));
}

INSTANTIATE_TEST_SUITE_P(Signals, Interrupted, ::testing::Values(SIGINT, SIGTERM),
                         [](const auto &info) { return std::string(info.param == SIGINT ? "int" : "term"); });

// ---- errors ---------------------------------------------------------------------

struct ErrorCase {
    const char *name;
    std::vector<std::string> args;
    int status;
    std::string message;
};

void PrintTo(const ErrorCase &c, std::ostream *os) { *os << c.name; }

class Errors : public Sequence, public ::testing::WithParamInterface<ErrorCase> {
protected:
    void SetUp() override
    {
        Sequence::SetUp();
        writePpm(path("a.ppm"), pattern(32, 24, 1));
        spit(path("words.jpg"), "not a picture at all\n");
        clip("long.mp4", 1.6, "red", 400);
        clip("short.mp4", 0.6, "blue", 500);
        clip("silent.mp4", 1, "lime", 0, false);
    }
};

// Every problem is found before any work starts, named on one line, and
// leaves nothing behind.
TEST_P(Errors, NamedBeforeAnyWork)
{
    const ErrorCase &c = GetParam();
    const Result r = fourpeel(c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_FALSE(exists(path("out.mp4")));
    for (const std::string &n : listFolder(dir))
        EXPECT_EQ(n.find(".fourpeel"), std::string::npos) << "left behind: " << n;
}

INSTANTIATE_TEST_SUITE_P(
    Table, Errors,
    ::testing::Values(
        ErrorCase{"missingPicture", {"slideshow", "a.ppm", "gone.jpg", "a.ppm", "-o", "out.mp4"}, 1, "gone.jpg: "},
        ErrorCase{"notAPicture", {"slideshow", "a.ppm", "words.jpg", "-o", "out.mp4"}, 1, "words.jpg: "},
        ErrorCase{"clipShorterThanItsTransitions",
                  {"join", "long.mp4", "short.mp4", "long.mp4", "--duration", "0.4", "-o", "out.mp4"}, 1,
                  "short.mp4: is 0.600 s long, shorter than its two transitions (0.400 s + 0.400 s)"},
        ErrorCase{"lastClipShorterThanItsTransition", {"join", "long.mp4", "short.mp4", "--duration", "0.8", "-o", "out.mp4"},
                  1, "short.mp4: is 0.600 s long, shorter than its transition (0.800 s)"},
        ErrorCase{"durationsForOtherGaps", {"join", "long.mp4", "long.mp4", "long.mp4", "--duration", "0.2,0.2,0.2", "-o", "out.mp4"},
                  2, "--duration: 3 lengths for 2 overlaps"},
        ErrorCase{"pictureInJoin", {"join", "long.mp4", "a.ppm", "-o", "out.mp4"}, 1, "a.ppm: is a still picture"},
        ErrorCase{"oneClip", {"join", "long.mp4", "-o", "out.mp4"}, 2, "expected two or more clips, got 1"},
        ErrorCase{"unknownCorner", {"slideshow", "a.ppm", "a.ppm", "--start", "middle", "-o", "out.mp4"}, 2,
                  "--start: must be top-left, top-right, bottom-left, bottom-right or cycle"},
        ErrorCase{"holdNotPositive", {"slideshow", "a.ppm", "a.ppm", "--hold", "0", "-o", "out.mp4"}, 2, "--hold: "},
        ErrorCase{"musicWithoutSound", {"slideshow", "a.ppm", "a.ppm", "--audio", "silent.mp4", "-o", "out.mp4"}, 1,
                  "silent.mp4: has no sound"},
        ErrorCase{"missingMusic", {"slideshow", "a.ppm", "a.ppm", "--audio", "gone.mp3", "-o", "out.mp4"}, 1,
                  "gone.mp3: "}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
