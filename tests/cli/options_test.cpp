// options_test.cpp - the command line as ffmpeg users type it, through the
// real fourpeel binary: clustered short options, options before the
// command, hints for ffmpeg's habits, errors that name the first real
// problem, -o - to standard output, rates as ffmpeg prints them, and which
// options each command takes.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli_support.h"

using namespace clitest;

namespace {

class Options : public ScratchTest {
protected:
    void SetUp() override
    {
        ScratchTest::SetUp();
        writePpm(path("a.ppm"), pattern(40, 30, 1));
        writePpm(path("b.ppm"), pattern(40, 30, 2));
    }
};

struct LineCase {
    const char *name;
    std::vector<std::string> args;
    int status;
    const char *err; // in standard error (all of it when status is 0 and this is "")
};

class OptionLines : public Options, public ::testing::WithParamInterface<LineCase> {};

TEST_P(OptionLines, ReadAsTyped)
{
    const LineCase &c = GetParam();
    spit(path("old.png"), "x"); // an existing output, for -y
    const Result r = fourpeel(c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    if (c.status == 0 && !*c.err)
        EXPECT_EQ(r.err, "");
    else
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.empty() ? std::string::npos : r.err.size() - 1) << "one line: " << r.err;
}

const std::vector<std::string> FRAME = {"frame", "a.ppm", "b.ppm", "-p", "0.5"};
std::vector<std::string> frameWith(std::vector<std::string> more)
{
    std::vector<std::string> args = FRAME;
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

INSTANTIATE_TEST_SUITE_P(
    Table, OptionLines,
    ::testing::Values(
        // Short options clustered, a value glued on or in the next word.
        LineCase{"clustered", frameWith({"-yq", "-o", "old.png"}), 0, ""},
        LineCase{"clusteredWithValue", frameWith({"-yqj2", "-o", "old.png"}), 0, ""},
        LineCase{"clusterValueNextWord", frameWith({"-yqj", "2", "-o", "old.png"}), 0, ""},
        LineCase{"flagTwice", frameWith({"-y", "-y", "-q", "-o", "old.png"}), 0, ""},
        LineCase{"unknownInCluster", frameWith({"-yx", "-o", "f.png"}), 2, "unknown option -x (in -yx)"},
        // Options before the command are the command's.
        LineCase{"globalBefore", {"-yq", "frame", "a.ppm", "b.ppm", "-p", "0.5", "-o", "old.png"}, 0, ""},
        LineCase{"globalValueBefore", {"-q", "-j", "2", "-y", "frame", "a.ppm", "b.ppm", "-p", "0.5", "-o", "old.png"},
                 0, ""},
        LineCase{"globalNotTaken", {"-j", "2", "join", "a.mp4", "b.mp4", "-o", "ab.mp4"}, 2,
                 "fourpeel join: unknown option -j"},
        LineCase{"noCommand", {"-y"}, 2, "fourpeel: no command after -y"},
        LineCase{"fileForCommand", {"a.mp4", "b.mp4", "-o", "ab.mp4"}, 2,
                 "unknown command 'a.mp4': the command comes first"},
        // ffmpeg's habits.
        LineCase{"dashI", {"join", "-i", "a.mp4", "-i", "b.mp4", "-o", "ab.mp4"}, 2,
                 "unknown option -i: inputs are named without -i: fourpeel join A B [C ...] -o OUT ("},
        LineCase{"dashR", {"render", "a.ppm", "b.ppm", "-r", "30", "-o", "r.mp4"}, 2,
                 "unknown option -r: here it is --fps"},
        LineCase{"codecV", {"render", "a.ppm", "b.ppm", "-c:v", "libx265", "-o", "r.mp4"}, 2,
                 "unknown option -c:v: here it is --codec"},
        LineCase{"oneDashLong", {"render", "a.ppm", "b.ppm", "-crf", "20", "-o", "r.mp4"}, 2,
                 "unknown option -crf: long options take two dashes: --crf"},
        LineCase{"pixFmt", {"render", "a.ppm", "b.ppm", "-pix_fmt", "yuv444p", "-o", "r.mp4"}, 2,
                 "unknown option -pix_fmt: here it is --pix-fmt"},
        LineCase{"cutShort", {"render", "a.ppm", "b.ppm", "--dur", "1", "-o", "r.mp4"}, 2,
                 "unknown option --dur (did you mean --duration?)"},
        // The first real problem, named as typed.
        LineCase{"dashFileAsDirection", {"join", "a.mp4", "-dash.mp4", "-o", "ab.mp4"}, 2,
                 "-d: must be forward or reverse, not 'ash.mp4' (read from -dash.mp4; a name that starts with '-' "
                 "goes after --, or as ./-dash.mp4)"},
        LineCase{"choiceBeforeCount", {"join", "a.mp4", "--fit", "squash", "-o", "ab.mp4"}, 2,
                 "--fit: must be pad, crop or stretch, not 'squash'"},
        LineCase{"valueTwice", {"render", "a.ppm", "b.ppm", "--fps", "30", "--fps", "25", "-o", "r.mp4"}, 2,
                 "option --fps is given twice"},
        LineCase{"oneOverlap", {"join", "a.mp4", "b.mp4", "--duration", "1,2,3", "-o", "ab.mp4"}, 2,
                 "--duration: 3 lengths for 1 overlap;"},
        LineCase{"crfForH264", {"render", "a.ppm", "b.ppm", "--crf", "55", "-o", "r.mp4"}, 2,
                 "--crf: 55 is out of range for h264 (0 to 51)"},
        LineCase{"crfForVp9", {"render", "a.ppm", "b.ppm", "--crf", "70", "-o", "r.webm"}, 2,
                 "--crf: 70 is out of range for vp9 (0 to 63)"},
        // Options only where they change something.
        LineCase{"jobsNotForJoin", {"join", "a.mp4", "b.mp4", "-j", "4", "-o", "ab.mp4"}, 2, "unknown option -j"},
        LineCase{"topDownNotForSlideshow", {"slideshow", "a.ppm", "b.ppm", "--top-down", "-o", "s.mp4"}, 2,
                 "unknown option --top-down"},
        LineCase{"quietNotForInfo", {"info", "-q"}, 2, "unknown option -q"},
        // Progress outside 0..1 only when asked for.
        LineCase{"progressBeyond", {"frame", "a.ppm", "b.ppm", "-p", "1.5", "-o", "f.png"}, 2,
                 "-p: 1.5 is outside 0 to 1 (--raw-progress hands it to the module as it is)"},
        LineCase{"progressBelow", {"frame", "a.ppm", "b.ppm", "-p", "-3", "-o", "f.png"}, 2, "-p: -3 is outside 0 to 1"},
        // Standard output where the format streams, refused elsewhere.
        LineCase{"joinToStdout", {"join", "a.mp4", "b.mp4", "-o", "-"}, 2,
                 "-o -: join cannot write to standard output"},
        LineCase{"slideshowToStdout", {"slideshow", "a.ppm", "b.ppm", "-o", "-"}, 2,
                 "-o -: slideshow cannot write to standard output"},
        LineCase{"demoToStdout", {"demo", "-o", "-"}, 2, "-o -: demo cannot write to standard output"}),
    [](const ::testing::TestParamInfo<LineCase> &i) { return std::string(i.param.name); });

// -o - writes the picture (PNG) or the video (Matroska) to standard output
// and nothing to the folder.
TEST_F(Options, DashOutputIsStandardOutput)
{
    const Result f = fourpeel(frameWith({"-o", "-"}));
    ASSERT_EQ(f.status, 0) << f.err;
    EXPECT_EQ(f.out.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    EXPECT_NE(f.err.find("wrote standard output (PNG, 40x30"), std::string::npos) << f.err;
    const Result same = fourpeel(frameWith({"-q", "-o", "file.png"}));
    ASSERT_EQ(same.status, 0) << same.err;
    EXPECT_EQ(f.out, slurp(path("file.png")));

    const Result r = fourpeel({"render", "a.ppm", "b.ppm", "--frames", "6", "-q", "-o", "-"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.substr(0, 4), "\x1a\x45\xdf\xa3"); // the EBML header of Matroska
    spit(path("stdout.mkv"), r.out);
    const Result count = run("ffprobe", {"-v", "error", "-count_frames", "-show_entries", "stream=nb_read_frames",
                                         "-of", "csv=p=0", "stdout.mkv"},
                             dir);
    EXPECT_EQ(count.out, "6\n") << count.err;
    EXPECT_FALSE(exists(path("-")));
}

// --raw-progress gives the module's own reading of a progress outside 0..1:
// the first picture, going forward, at 1.5 and at -3.
TEST_F(Options, RawProgressIsTheModulesReading)
{
    ASSERT_EQ(fourpeel({"frame", "a.ppm", "b.ppm", "-p", "0", "-q", "-o", "zero.ppm"}).status, 0);
    for (const char *p : {"1.5", "-3"}) {
        const Result r = fourpeel({"frame", "a.ppm", "b.ppm", "-p", p, "--raw-progress", "-q", "-o", "raw.ppm"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(slurp(path("raw.ppm")), slurp(path("zero.ppm"))) << p;
        std::remove(path("raw.ppm").c_str());
    }
}

// Rates as ffmpeg prints them, in the plan and in the summary line, with the
// exact fraction beside a rate that is not whole.
TEST_F(Options, RatesReadAsFfmpegPrintsThem)
{
    struct {
        const char *fps, *shown;
    } cases[] = {{"20", "at 20 fps,"}, {"29.97", "at 29.97 fps (30000/1001),"}, {"12.5", "at 12.50 fps (25/2),"}};
    for (const auto &c : cases) {
        const Result r = fourpeel({"slideshow", "a.ppm", "b.ppm", "--fps", c.fps, "--dry-run"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find(c.shown), std::string::npos) << r.out;
    }
    const Result s = fourpeel({"slideshow", "a.ppm", "b.ppm", "--fps", "29.97", "--hold", "0.5", "--duration", "0.25",
                               "-o", "show.mp4"});
    ASSERT_EQ(s.status, 0) << s.err;
    EXPECT_NE(s.err.find(" at 29.97 fps)"), std::string::npos) << s.err;
    EXPECT_LE(s.err.size(), 81u) << s.err;
}

// Which commands take the options that matter to some only; --help lists
// each option once, the values' names alike wherever they appear, and the
// command names never run into their summaries.
TEST_F(Options, EachCommandListsWhatItTakes)
{
    struct {
        const char *option;
        std::vector<std::string> commands;
    } takers[] = {{"--jobs", {"frame", "render"}},
                  {"--top-down", {"frame", "render"}},
                  {"--raw-progress", {"frame"}},
                  {"--quiet", {"demo", "frame", "render", "join", "slideshow"}},
                  {"--help", {"demo", "frame", "render", "join", "slideshow", "info"}}};
    for (const auto &t : takers)
        for (const char *cmd : {"demo", "frame", "render", "join", "slideshow", "info"}) {
            const Result h = fourpeel({cmd, "--help"});
            ASSERT_EQ(h.status, 0);
            const bool listed = h.out.find(std::string(" ") + t.option + " ") != std::string::npos ||
                                h.out.find(std::string(" ") + t.option + "\n") != std::string::npos;
            const bool wanted = std::find(t.commands.begin(), t.commands.end(), cmd) != t.commands.end();
            EXPECT_EQ(listed, wanted) << cmd << " " << t.option;
        }
    for (const char *cmd : {"render", "join", "slideshow"}) {
        const Result h = fourpeel({cmd, "--help"});
        EXPECT_NE(h.out.find("  --fps RATE "), std::string::npos) << cmd;
    }
    const Result main = fourpeel({"--help"});
    EXPECT_NE(main.out.find("\n  slideshow  pictures and clips"), std::string::npos) << main.out;
    EXPECT_NE(main.out.find("\n  --version "), std::string::npos) << main.out;
}

} // namespace
