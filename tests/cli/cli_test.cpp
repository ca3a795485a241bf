// cli_test.cpp - the fourpeel program end to end: every case runs the real
// binary in a scratch folder and checks what it leaves there.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <set>

#include "cli_support.h"
#include "fourpeel.h"

using namespace clitest;

namespace {

const std::string CLI = FOURPEEL_CLI;

// Each test in a scratch folder of its own, with clips made by ffmpeg.
class Cli : public ScratchTest {
protected:
    // Makes a short clip with ffmpeg's test sources.
    void makeClip(const std::string &name, const std::string &size, int rate, double seconds, bool audio) const
    {
        // The duration and rate go into the source description itself, so the clip's frame count
        // is their product: 25 frames a second for 0.4 s gives 10 frames. The output name is
        // relative because run() changes into the scratch folder first.
        std::vector<std::string> args = {"-v", "error", "-f", "lavfi", "-i",
                                         "testsrc=s=" + size + ":r=" + std::to_string(rate) + ":d=" + std::to_string(seconds)};
        // The tone is a second input, so it has to come before the video codec options and the
        // output name: ffmpeg applies options to the file that follows them. The tone gets the
        // same length as the picture.
        if (audio)
            args.insert(args.end(), {"-f", "lavfi", "-i", "sine=f=440:d=" + std::to_string(seconds), "-c:a", "aac"});
        args.insert(args.end(), {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-y", name});
        // An ASSERT needs a function returning void, and it leaves just this helper. The test that
        // called makeClip carries on to its next line, where the missing clip makes the program's
        // run fail.
        const Result r = run("ffmpeg", args, dir);
        ASSERT_EQ(r.status, 0) << r.err;
    }
    // ffprobe's value of one entry, e.g. ("stream=nb_read_frames", "v:0").
    std::string probe(const std::string &file, const std::string &entry, const std::string &stream = "v:0",
                      bool count = false) const
    {
        std::vector<std::string> args = {"-v", "error"};
        // nb_read_frames is filled in only when ffprobe decodes the stream and counts, so callers
        // asking for that entry must pass count as true. Width, rate and duration come from the
        // stream's headers and don't need the slower pass.
        if (count)
            args.push_back("-count_frames");
        // An empty stream drops the selection, so the entry is reported for the whole file.
        if (!stream.empty())
            args.insert(args.end(), {"-select_streams", stream});
        // nw=1 removes the section lines and nk=1 the key names, which leaves the bare value for
        // callers to compare with text such as "96" or "25/1".
        args.insert(args.end(), {"-show_entries", entry, "-of", "default=nw=1:nk=1", file});
        const Result r = run("ffprobe", args, dir);
        std::string v = r.out;
        // ffprobe ends the value with a line break that would spoil an exact comparison. When no
        // stream matches the selection nothing is printed and the result is an empty string, which
        // the join test without audio relies on.
        while (!v.empty() && (v.back() == '\n' || v.back() == '\r'))
            v.pop_back();
        return v;
    }
    // A PNG the program wrote, as pixels (the program converts it to PPM).
    Rgb pngPixels(const std::string &png) const
    {
        // The converted copy lands beside the PNG, so a test that counts the files of a folder
        // must list it before calling this on one of them.
        const std::string ppm = png + ".ppm";
        // Passing one picture as both inputs at progress 0 makes the frame equal to that picture,
        // which turns the frame command into a plain converter.
        const Result r = fourpeel({"frame", png, png, "-p", "0", "-o", ppm});
        EXPECT_EQ(r.status, 0) << r.err;
        Rgb p;
        EXPECT_TRUE(readPpm(ppm, p)) << ppm;
        return p;
    }
};

// ---- frame: byte for byte what the library renders -----------------------

struct FrameCase {
    // Becomes the last part of the test's name, so it must be unique in the table and consist of
    // letters, digits and underscores.
    const char *name;
    int32_t width, height;
    // Kept as text so that the command line and strtof in the test start from the same digits,
    // with no formatting step in between that could round differently.
    const char *progress;
    std::vector<std::string> options; // besides -p and -o
    // The flag word the library call gets. It is written out by hand for each row instead of being
    // worked out from options, so it checks how the program turns -d and --flags into bits.
    uint32_t flags;
    // These repeat the numbers of the --region option in the same row; the test does not parse
    // options, so the two must be changed together. A width of 0 is a real, empty region and
    // differs from the negative marker.
    int32_t rx, ry, rw, rh; // rw < 0: whole picture
    // withBase adds --dest with a third picture, otherwise the frame is drawn over zeros. topDown
    // changes both the command line and the row order of the buffers built for the library.
    bool withBase, topDown;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// FrameCase. Failures then show the case's name instead of a dump of the struct's bytes.
void PrintTo(const FrameCase &c, std::ostream *os) { *os << c.name; }

// Cli brings the scratch folder and the helpers, WithParamInterface brings GetParam, so one test
// body can serve the whole table.
class FrameBytes : public Cli, public ::testing::WithParamInterface<FrameCase> {};

// Renders the same frame twice, once through the program and its files and once by calling the
// library on buffers laid out by the test support code, then compares the two in file order. A
// slip in the program's row order, channel order, padding, region or flags shows up as differing
// bytes.
TEST_P(FrameBytes, EqualsLibraryOutput)
{
    const FrameCase &c = GetParam();
    // A seed of its own for each picture makes their pixels differ, so a frame that takes bytes
    // from the wrong picture cannot match.
    const Rgb first = pattern(c.width, c.height, 1), second = pattern(c.width, c.height, 2);
    const Rgb base = pattern(c.width, c.height, 3);
    writePpm(path("first.ppm"), first);
    writePpm(path("second.ppm"), second);
    writePpm(path("base.ppm"), base);
    std::vector<std::string> args = {"frame", "first.ppm", "second.ppm", "-p", c.progress, "-o", "out.ppm"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    if (c.withBase)
        args.insert(args.end(), {"--dest", "base.ppm"});
    if (c.topDown)
        args.push_back("--top-down");
    const Result r = fourpeel(args);
    ASSERT_EQ(r.status, 0) << r.err;
    Rgb got;
    ASSERT_TRUE(readPpm(path("out.ppm"), got));

    // The expected frame: the host's layout built here, one library call.
    std::vector<unsigned char> a = hostLayout(first, c.topDown), b = hostLayout(second, c.topDown);
    // What lies outside the region keeps these starting bytes. They must therefore equal what the
    // program starts from: the base picture when --dest is given, zeros otherwise.
    std::vector<unsigned char> d = c.withBase ? hostLayout(base, c.topDown) : std::vector<unsigned char>(a.size(), 0);
    // The braces zero both structures, so a field not set below is zero. They hold plain pointers
    // into the local vectors, which must stay alive and keep their size until the call returns.
    PictureHeader header{};
    header.pictureWidth = c.width;
    EffFrame f{};
    f.destPixels = d.data();
    f.header = &header;
    f.firstPixels = a.data();
    f.secondPixels = b.data();
    f.flags = c.flags;
    f.progress = std::strtof(c.progress, nullptr);
    f.regionX = c.rx;
    f.regionY = c.ry;
    // Width and height are tested separately for the whole-picture marker. The emptyRegion row has
    // width 0 and height 5, and both pass through unchanged.
    f.regionWidth = c.rw < 0 ? c.width : c.rw;
    f.regionHeight = c.rh < 0 ? c.height : c.rh;
    kuDLLApplyEffect(1, &f);
    // The library has drawn into d in place. Converting back drops the row padding, so the
    // comparison covers pixels and not filler bytes.
    const Rgb want = fromHostLayout(d, c.width, c.height, c.topDown);
    ASSERT_EQ(got.width, want.width);
    ASSERT_EQ(got.height, want.height);
    // EXPECT_TRUE on the comparison, rather than EXPECT_EQ on the strings, keeps a failure from
    // printing whole pictures; a 640x410 frame is 787200 bytes.
    EXPECT_TRUE(got.bytes == want.bytes) << "frame differs from the library's";
    // And the frame is not trivially one of the inputs unless it must be.
    const float p = std::strtof(c.progress, nullptr);
    // The rows left out are those where showing FIRST unchanged may be right: progress at or
    // beyond either end, no direction bit set, or an empty region. The row with flags 0x80001
    // stays in, because masking with 0xC0000 leaves 0x80000.
    if (p > 0 && p < 1 && (c.flags & EFF_DIR_MASK) != 0 && c.rw != 0) {
        EXPECT_FALSE(got.bytes == first.bytes) << "a frame inside the peel shows only FIRST";
    }
}

// Short names for the direction flags, so that a table row stays readable.
constexpr uint32_t FWD = EFF_DIR_FORWARD, REV = EFF_DIR_REVERSE;

// The progress values 0.125, 0.375, 0.625 and 0.875 are the middles of the four equal parts of the
// peel. Rows with --raw-progress go below 0 and above 1. The --flags rows cover hexadecimal with
// and without the 0x prefix, and flagsOverrideDirection expects --flags to win over -d none.
// Regions may touch the edge, as 10,0,40,40 does in a 50x40 picture. A new row needs its options
// and its expected columns to agree, since nothing else ties them together.
INSTANTIATE_TEST_SUITE_P(
    Table, FrameBytes,
    ::testing::Values(
        FrameCase{"start", 64, 48, "0", {}, FWD, 0, 0, -1, -1, false, false},
        FrameCase{"end", 64, 48, "1", {}, FWD, 0, 0, -1, -1, false, false},
        FrameCase{"quarter1", 64, 48, "0.125", {}, FWD, 0, 0, -1, -1, false, false},
        FrameCase{"quarter2", 64, 48, "0.375", {}, FWD, 0, 0, -1, -1, false, false},
        FrameCase{"quarter3", 64, 48, "0.625", {}, FWD, 0, 0, -1, -1, false, false},
        FrameCase{"quarter4", 64, 48, "0.875", {"-d", "forward"}, FWD, 0, 0, -1, -1, false, false},
        FrameCase{"reverse", 64, 48, "0.3", {"-d", "reverse"}, REV, 0, 0, -1, -1, false, false},
        FrameCase{"noDirection", 64, 48, "0.5", {"-d", "none"}, 0, 0, 0, -1, -1, false, false},
        FrameCase{"bothBits", 64, 48, "0.7", {"--flags", "0xC0000"}, 0xC0000, 0, 0, -1, -1, false, false},
        FrameCase{"flagsOverrideDirection", 64, 48, "0.7", {"-d", "none", "--flags", "80001"}, 0x80001, 0, 0, -1, -1,
                  false, false},
        FrameCase{"oddSize", 33, 17, "0.45", {}, FWD, 0, 0, -1, -1, false, false},
        FrameCase{"negative", 40, 30, "-0.25", {"--raw-progress"}, FWD, 0, 0, -1, -1, false, false},
        FrameCase{"beyondEnd", 40, 30, "1.5", {"--raw-progress"}, FWD, 0, 0, -1, -1, false, false},
        FrameCase{"regionOnBase", 50, 40, "0.4", {"--region", "5,7,31,22"}, FWD, 5, 7, 31, 22, true, false},
        FrameCase{"regionOnZeros", 50, 40, "0.8", {"--region", "10,0,40,40"}, FWD, 10, 0, 40, 40, false, false},
        FrameCase{"emptyRegion", 20, 20, "0.4", {"--region", "3,3,0,5"}, FWD, 3, 3, 0, 5, true, false},
        FrameCase{"topDown", 48, 36, "0.2", {}, FWD, 0, 0, -1, -1, false, true},
        FrameCase{"topDownRegion", 48, 36, "0.6", {"--region", "0,4,30,20"}, FWD, 0, 4, 30, 20, true, true},
        FrameCase{"onePixelWide", 1, 9, "0.9", {}, FWD, 0, 0, -1, -1, false, false},
        // Large enough that the frame's rows are split over threads.
        FrameCase{"slicedOverThreads", 640, 410, "0.375", {"-j", "8"}, FWD, 0, 0, -1, -1, false, false},
        FrameCase{"slicedRegionOnBase", 700, 500, "0.6", {"-j", "4", "--region", "13,21,601,457"}, FWD, 13, 21, 601,
                  457, true, false},
        FrameCase{"slicedTopDownReverse", 641, 403, "0.15", {"-j", "3", "-d", "reverse"}, REV, 0, 0, -1, -1, false,
                  true},
        FrameCase{"slicedRawFlags", 520, 520, "0.8", {"-j", "5", "--flags", "80001"}, 0x80001, 0, 0, -1, -1, false,
                  false}),
    [](const ::testing::TestParamInfo<FrameCase> &i) { return std::string(i.param.name); });

// The bottom-up layout puts quarter 1 at the top left of the screen: early
// in the peel, the top-left quarter changes and the bottom-left does not.
TEST_F(Cli, QuarterOnePeelsAtTheTopLeft)
{
    // With 64x64 pixels each quarter is 32x32, which the offsets in quarterChanged depend on.
    const Rgb first = pattern(64, 64, 1), second = pattern(64, 64, 2);
    writePpm(path("a.ppm"), first);
    writePpm(path("b.ppm"), second);
    for (bool topDown : {false, true}) {
        // Both rounds of the loop write to out.ppm, so -y is needed for the second to replace the
        // file of the first.
        std::vector<std::string> args = {"frame", "a.ppm", "b.ppm", "-p", "0.2", "-o", "out.ppm", "-y"};
        if (topDown)
            args.push_back("--top-down");
        ASSERT_EQ(fourpeel(args).status, 0);
        Rgb got;
        ASSERT_TRUE(readPpm(path("out.ppm"), got));
        // Looks for a row that differs from FIRST within one quarter. qx and qy count from the top
        // left in file order, so quarter (0, 1) starts at row 32, byte 32 * 64 * 3 = 6144, and 96
        // bytes are compared per row.
        auto quarterChanged = [&](int qx, int qy) {
            for (int y = qy * 32; y < qy * 32 + 32; ++y)
                if (std::memcmp(&got.bytes[(static_cast<size_t>(y) * 64 + qx * 32) * 3],
                                &first.bytes[(static_cast<size_t>(y) * 64 + qx * 32) * 3], 32 * 3) != 0)
                    return true;
            return false;
        };
        // Progress 0.2 lies before 0.25, so just the first quarter has begun to move and both
        // right-hand quarters must still equal FIRST. With --top-down memory row 0 is the top row,
        // and the same quarter appears at the bottom left instead.
        EXPECT_EQ(quarterChanged(0, 0), !topDown) << "top left, topDown=" << topDown;
        EXPECT_EQ(quarterChanged(0, 1), topDown) << "bottom left, topDown=" << topDown;
        EXPECT_FALSE(quarterChanged(1, 0));
        EXPECT_FALSE(quarterChanged(1, 1));
    }
}

// ---- picture files -------------------------------------------------------

TEST_F(Cli, PpmAndPngRoundTrip)
{
    // Both sides are odd, so a swap of width and height or a mistake in row length cannot pass
    // unnoticed.
    const Rgb pic = pattern(37, 21, 5);
    // A PPM with a comment and odd spacing in its header.
    spit(path("in.ppm"), "P6\n# made by a test\n37  21\n255\n" + pic.bytes);
    // At progress 0 the frame is the first input, so the copy must come back with the same size
    // and pixels, whatever the spacing of the header it was read from.
    ASSERT_EQ(fourpeel({"frame", "in.ppm", "in.ppm", "-p", "0", "-o", "copy.ppm"}).status, 0);
    Rgb back;
    ASSERT_TRUE(readPpm(path("copy.ppm"), back));
    EXPECT_TRUE(back == pic);
    // Through PNG and back.
    ASSERT_EQ(fourpeel({"frame", "in.ppm", "in.ppm", "-p", "0", "-o", "mid.png"}).status, 0);
    // A PNG file starts with one non-ASCII byte followed by these three letters. This shows that
    // the output name's ending chose the format, before the pixels are compared.
    EXPECT_EQ(slurp(path("mid.png")).substr(1, 3), "PNG");
    EXPECT_TRUE(pngPixels(path("mid.png")) == pic);
}

// PNGs from another encoder, in the pixel formats it is common to meet, and
// 16-bit PPM samples, which are scaled down with rounding.
TEST_F(Cli, ReadsOtherPixelFormats)
{
    // 24x16 is 384 pixels, more than the 256 entries a palette can hold, which matters for the
    // pal8 case below.
    const Rgb pic = pattern(24, 16, 6);
    writePpm(path("in.ppm"), pic);
    std::string wide;
    // The loop variable is unsigned because char may be signed; a byte above 127 would otherwise
    // become negative and spoil the multiplication.
    for (unsigned char v : pic.bytes) {
        // Multiplying by 257 repeats the byte in both halves: 0x12 becomes 0x1212, and 255 becomes
        // 65535. Scaling back to 8 bits therefore has an exact answer, the original byte. The high
        // byte is written first, as PPM stores 16-bit samples.
        const unsigned w = v * 257u;
        wide += static_cast<char>(w >> 8);
        wide += static_cast<char>(w & 0xFF);
    }
    // The header fields are separated by single spaces here, where other tests use line breaks;
    // PPM allows either.
    spit(path("wide.ppm"), "P6 24 16 65535\n" + wide);
    // One conversion by ffmpeg: the file it reads, the pixel format wanted and the PNG it writes.
    struct Source {
        const char *input, *pixelFormat, *output;
    };
    // The 16-bit PNG is made from the 16-bit PPM, so its samples are those doubled bytes and
    // reduce to the same picture as the 8-bit ones.
    for (const Source &s : {Source{"in.ppm", "rgb24", "rgb24.png"}, Source{"in.ppm", "rgba", "rgba.png"},
                            Source{"in.ppm", "pal8", "pal8.png"}, Source{"wide.ppm", "rgb48be", "rgb48.png"}}) {
        std::vector<std::string> args = {"-v", "error", "-i", s.input};
        if (std::strcmp(s.pixelFormat, "pal8") == 0) // a palette that holds every colour of the picture
            args.insert(args.end(), {"-vf", "split[a][b];[a]palettegen=max_colors=256:reserve_transparent=0[p];[b][p]paletteuse=dither=none"});
        else
            args.insert(args.end(), {"-pix_fmt", s.pixelFormat});
        args.insert(args.end(), {"-y", s.output});
        ASSERT_EQ(run("ffmpeg", args, dir).status, 0) << s.output;
        const Rgb got = pngPixels(path(s.output));
        if (std::strcmp(s.pixelFormat, "pal8") == 0) {
            // Fewer colours than the picture: compare with ffmpeg's own reading.
            ASSERT_EQ(run("ffmpeg", {"-v", "error", "-i", s.output, "-pix_fmt", "rgb24", "-y", "pal8.ppm"}, dir).status, 0);
            Rgb want;
            ASSERT_TRUE(readPpm(path("pal8.ppm"), want));
            EXPECT_TRUE(got == want) << s.output;
            // Guards the comparison above: if the palette picture still equalled the original, no
            // colours would have been merged and the case would not show that palette entries are
            // looked up.
            EXPECT_FALSE(got == pic);
        } else {
            // These formats hold the picture without loss, so the original is the reference and no
            // second decoder is needed.
            EXPECT_TRUE(got == pic) << s.output;
        }
    }
    // The 16-bit PPM is also given to the program directly, so its own reader is covered without a
    // PNG in between.
    ASSERT_EQ(fourpeel({"frame", "wide.ppm", "wide.ppm", "-p", "0", "-o", "narrow.ppm"}).status, 0);
    Rgb narrow;
    ASSERT_TRUE(readPpm(path("narrow.ppm"), narrow));
    EXPECT_TRUE(narrow == pic);
}

// ---- render --------------------------------------------------------------

// A '%' in a picture's name is part of the name, not a numbered sequence.
TEST_F(Cli, PercentInANameIsNotASequencePattern)
{
    // Two different pictures tell the readings apart: the file literally named shot%d.bmp holds
    // one, and shot1.bmp, which a numbered sequence would open, holds the other.
    const Rgb named = pattern(20, 14, 11), other = pattern(20, 14, 12);
    writePpm(path("named.ppm"), named);
    writePpm(path("other.ppm"), other);
    // With -update 1 ffmpeg writes to the name as it stands; without it the image writer would
    // replace %d by a number and the literal file would not exist.
    ASSERT_EQ(run("ffmpeg", {"-v", "error", "-i", "named.ppm", "-update", "1", "-y", "shot%d.bmp"}, dir).status, 0);
    ASSERT_EQ(run("ffmpeg", {"-v", "error", "-i", "other.ppm", "-y", "shot1.bmp"}, dir).status, 0);
    ASSERT_EQ(fourpeel({"frame", "shot%d.bmp", "shot%d.bmp", "-p", "0", "-o", "got.ppm"}).status, 0);
    Rgb got;
    ASSERT_TRUE(readPpm(path("got.ppm"), got));
    EXPECT_TRUE(got == named);
}

// Frame i of n stands at progress i / (n - 1), so both ends are included: for 7 frames, frame 0 is
// at 0, frame 3 at 0.5 and frame 6 at 1. The first and last files must therefore equal the two
// inputs exactly.
TEST_F(Cli, RenderToFolderRunsFromFirstToSecond)
{
    const Rgb first = pattern(40, 30, 1), second = pattern(40, 30, 2);
    writePpm(path("a.ppm"), first);
    writePpm(path("b.ppm"), second);
    // An output name without an ending asks for a folder of PNGs.
    const Result r = fourpeel({"render", "a.ppm", "b.ppm", "--frames", "7", "-o", "frames", "-q"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "") << "--quiet prints nothing";
    // Taken before the pixel checks, because pngPixels leaves a .ppm file next to each PNG it
    // reads. The list is sorted and the numbers are zero-padded, so front and back are the first
    // and last frames.
    const std::vector<std::string> names = listFolder(path("frames"));
    ASSERT_EQ(names.size(), 7u);
    EXPECT_EQ(names.front(), "frame-0000.png");
    EXPECT_EQ(names.back(), "frame-0006.png");
    EXPECT_TRUE(pngPixels(path("frames/frame-0000.png")) == first);
    EXPECT_TRUE(pngPixels(path("frames/frame-0006.png")) == second);
    // Frame 3 of 7 is progress 0.5, the same as a single frame there.
    ASSERT_EQ(fourpeel({"frame", "a.ppm", "b.ppm", "-p", "0.5", "-o", "half.ppm"}).status, 0);
    Rgb half;
    ASSERT_TRUE(readPpm(path("half.ppm"), half));
    EXPECT_TRUE(pngPixels(path("frames/frame-0003.png")) == half);
    // No staging folder is left beside the output.
    for (const std::string &n : listFolder(dir))
        EXPECT_EQ(n.find(".fourpeel"), std::string::npos) << n;
}

// 0.5 s at 24 frames a second must give 12 frames. They are counted by decoding the finished file,
// so the figure does not rest on what its header says.
TEST_F(Cli, RenderToMp4HasTheFramesAndSize)
{
    writePpm(path("a.ppm"), pattern(96, 64, 1));
    writePpm(path("b.ppm"), pattern(96, 64, 2));
    const Result r = fourpeel({"render", "a.ppm", "b.ppm", "--duration", "0.5", "--fps", "24", "-o", "peel.mp4"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(probe("peel.mp4", "stream=nb_read_frames", "v:0", true), "12");
    EXPECT_EQ(probe("peel.mp4", "stream=width"), "96");
    EXPECT_EQ(probe("peel.mp4", "stream=height"), "64");
    EXPECT_EQ(probe("peel.mp4", "stream=r_frame_rate"), "24/1");
}

// The first input decides the output size: the 80x60 picture has to come out at the clip's 64
// pixels of width. Holding the clip's tenth frame must fill the remaining four of the 14,
// whichever container is written.
TEST_F(Cli, RenderFromClipsAndToOtherFormats)
{
    makeClip("clip.mp4", "64x48", 25, 0.4, false); // 10 frames, fewer than rendered: the last is held
    writePpm(path("b.ppm"), pattern(80, 60, 2));   // scaled to the clip's size
    for (const char *out : {"peel.gif", "peel.webm", "peel.mkv", "peel.mov"}) {
        const Result r = fourpeel({"render", "clip.mp4", "b.ppm", "--frames", "14", "-o", out});
        ASSERT_EQ(r.status, 0) << out << ": " << r.err;
        EXPECT_EQ(probe(out, "stream=nb_read_frames", "v:0", true), "14") << out;
        EXPECT_EQ(probe(out, "stream=width"), "64") << out;
    }
}

// Renders the same job with one and with eight threads, as a folder and as a GIF, and compares the
// files byte for byte. That covers frame order and encoding as well as the pixels.
TEST_F(Cli, OutputDoesNotDependOnThreadCount)
{
    writePpm(path("a.ppm"), pattern(72, 40, 1));
    writePpm(path("b.ppm"), pattern(72, 40, 2));
    for (const char *j : {"1", "8"}) {
        // The thread count is part of the output name, giving j1, j8, j1.gif and j8.gif, so the
        // runs do not touch one another's results.
        const Result r = fourpeel({"render", "a.ppm", "b.ppm", "--frames", "24", "-j", j, "-o", std::string("j") + j});
        ASSERT_EQ(r.status, 0) << r.err;
        const Result g = fourpeel({"render", "a.ppm", "b.ppm", "--frames", "24", "-j", j, "-o", std::string("j") + j + ".gif"});
        ASSERT_EQ(g.status, 0) << g.err;
    }
    const std::vector<std::string> names = listFolder(path("j1"));
    ASSERT_EQ(names.size(), 24u);
    // With equal name lists, the loop over the files of j1 also accounts for each file of j8.
    EXPECT_EQ(names, listFolder(path("j8")));
    for (const std::string &n : names)
        EXPECT_TRUE(slurp(path("j1/" + n)) == slurp(path("j8/" + n))) << n;
    EXPECT_TRUE(slurp(path("j1.gif")) == slurp(path("j8.gif")));
}

// ---- join ----------------------------------------------------------------

TEST_F(Cli, JoinLastsAPlusBMinusOverlap)
{
    // A gives 2.0 * 25 = 50 frames. B lasts 1.2 s, which is 36 frames at its own rate but 30 at
    // A's. The overlap of 0.4 s is 10 frames shared by both, so 70 remain, or 2.8 s.
    makeClip("a.mp4", "96x64", 25, 2.0, true);  // 50 frames with audio
    makeClip("b.mp4", "120x90", 30, 1.2, false); // no audio, other size and rate
    const Result r = fourpeel({"join", "a.mp4", "b.mp4", "--duration", "0.4", "-o", "ab.mp4"});
    ASSERT_EQ(r.status, 0) << r.err;
    // 50 + 30 - 10 frames at A's rate and size.
    EXPECT_EQ(probe("ab.mp4", "stream=nb_read_frames", "v:0", true), "70");
    EXPECT_EQ(probe("ab.mp4", "stream=width"), "96");
    EXPECT_EQ(probe("ab.mp4", "stream=height"), "64");
    EXPECT_EQ(probe("ab.mp4", "stream=r_frame_rate"), "25/1");
    const double video = std::atof(probe("ab.mp4", "stream=duration").c_str());
    // The tolerance is just above one frame at 25 frames a second, 0.04 s, since containers differ
    // in how they round the end of a stream.
    EXPECT_NEAR(video, 2.0 + 1.2 - 0.4, 0.041);
    // B had no audio: silence stands in, and the audio is as long as the picture.
    ASSERT_EQ(probe("ab.mp4", "stream=codec_type", "a:0"), "audio");
    // Looser than for the picture, because AAC codes sound in blocks of samples and its length
    // need not end exactly on a video frame.
    EXPECT_NEAR(std::atof(probe("ab.mp4", "stream=duration", "a:0").c_str()), 2.8, 0.05);
}

// Two clips of 25 frames sharing 0.2 s, or 5 frames, give 45. The frame count also shows that
// ffprobe can read the file, so the empty answer about audio means that there is no such stream.
TEST_F(Cli, JoinWithoutAudioHasNone)
{
    makeClip("a.mp4", "64x48", 25, 1.0, false);
    makeClip("b.mp4", "64x48", 25, 1.0, false);
    const Result r = fourpeel({"join", "a.mp4", "b.mp4", "--duration", "0.2", "-o", "ab.mkv"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(probe("ab.mkv", "stream=nb_read_frames", "v:0", true), "45");
    EXPECT_EQ(probe("ab.mkv", "stream=codec_type", "a"), "");
}

// ---- errors --------------------------------------------------------------

struct ErrorCase {
    // Serves as the test's name, under the same limits as in the frame table.
    const char *name;
    std::vector<std::string> args;
    // In the table, 1 goes with inputs, outputs or an ffmpeg that cannot be used, and 2 with a
    // command line that asks for something invalid.
    int status;
    const char *message; // a part of the one line on stderr
    // Relative to the scratch folder. For outputFolderMissing it is the parent folder "no", which
    // also checks that the program does not create missing folders.
    const char *output;  // must not exist afterwards
    // Runs the program with a PATH on which ffmpeg cannot be found. It comes last and has a
    // default, so most rows leave it out.
    bool noFfmpeg = false;
};

void PrintTo(const ErrorCase &c, std::ostream *os) { *os << c.name; }

// Adds a set of sound and broken input files that the rows of the table refer to by name.
class Errors : public Cli, public ::testing::WithParamInterface<ErrorCase> {
protected:
    void SetUp() override
    {
        // Has to run first: it creates the scratch folder, and path() builds every name below from
        // it.
        Cli::SetUp();
        const Rgb a = pattern(32, 24, 1);
        writePpm(path("a.ppm"), a);
        writePpm(path("b.ppm"), pattern(32, 24, 2));
        // Differs from a.ppm in width alone, so a check that looked only at height would let it
        // through.
        writePpm(path("small.ppm"), pattern(16, 24, 2));
        const std::string ppm = ppmBytes(a);
        // The header is left whole and five bytes of pixels are cut, so the reader can notice the
        // damage only by comparing the data with the size the header promises.
        spit(path("short.ppm"), ppm.substr(0, ppm.size() - 5));
        spit(path("header.ppm"), "P6\n32 x\n255\n");
        spit(path("text.txt"), "not a picture at all\n");
        spit(path("empty.png"), "");
        spit(path("junk.mp4"), "not a video, only words\n");
        // A PNG cut short, and one with a damaged byte in its pixel data.
        ASSERT_EQ(run("ffmpeg", {"-v", "error", "-i", "a.ppm", "-y", "good.png"}, dir).status, 0);
        const std::string png = slurp(path("good.png"));
        spit(path("cut.png"), png.substr(0, png.size() / 2));
        std::string bad = png;
        // A PNG ends with a 12-byte IEND chunk, before it the 4-byte checksum of the last data
        // chunk, and 12 + 4 + 4 = 20 reaches back into that chunk's data. XOR with a nonzero value
        // is sure to change the byte, so the stored checksum no longer fits.
        bad[bad.size() - 20] = static_cast<char>(bad[bad.size() - 20] ^ 0x55);
        spit(path("crc.png"), bad);
    }
};

// Checks the whole contract of a failing run: the exit status, one line on stderr that names the
// trouble, nothing on stdout, no output file and no staging folder.
TEST_P(Errors, OneLineStatusAndNoOutput)
{
    const ErrorCase &c = GetParam();
    std::vector<std::string> env;
    // run() sets this in the child process after forking, so the test's own calls to ffmpeg keep
    // the normal PATH.
    if (c.noFfmpeg)
        env.push_back("PATH=/nonexistent");
    const Result r = fourpeel(c.args, env);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    // Counting line breaks catches both a message without its final newline and extra lines, such
    // as ffmpeg's own complaints passed through.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(exists(path(c.output))) << c.output;
    for (const std::string &n : listFolder(dir))
        EXPECT_EQ(n.find(".fourpeel"), std::string::npos) << "left behind: " << n;
}

// A complete command that is valid as it stands, so that a row built on it fails because of what
// the row adds.
const std::vector<std::string> FRAME = {"frame", "a.ppm", "b.ppm", "-p", "0.5", "-o", "out.png"};
// Works on a copy, since all rows share FRAME. Added options come after the valid ones:
// frameWith({"-p", "0.2"}) holds -p twice, which is what the optionTwice row needs.
std::vector<std::string> frameWith(std::vector<std::string> extra)
{
    std::vector<std::string> a = FRAME;
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
}

// The counterpart for render. The output name is a parameter because its ending selects the
// format, and many of these errors depend on the format. Three frames keep the job small.
std::vector<std::string> renderWith(const std::string &out, std::vector<std::string> extra)
{
    std::vector<std::string> a = {"render", "a.ppm", "b.ppm", "--frames", "3", "-o", out};
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
}

// Each message is a fragment, so a row pins down the file or option named and the reason without
// fixing the whole sentence. In regionOutside, X 20 plus width 13 is 33, one more than the 32
// columns. The two rows without ffmpeg separate its uses: the first has PPM inputs and needs it
// for the .mp4 output, the second writes a folder of PNGs and needs it to read the input. Changing
// a message in the program means changing it here too.
INSTANTIATE_TEST_SUITE_P(
    Table, Errors,
    ::testing::Values(
        ErrorCase{"missingFile", {"frame", "nope.ppm", "b.ppm", "-p", "0.5", "-o", "out.png"}, 1,
                  "nope.ppm: cannot open: No such file", "out.png"},
        ErrorCase{"folderAsInput", {"frame", ".", "b.ppm", "-p", "0.5", "-o", "out.png"}, 1, ".: is a folder",
                  "out.png"},
        ErrorCase{"truncatedPpm", {"frame", "short.ppm", "b.ppm", "-p", "0.5", "-o", "out.png"}, 1,
                  "short.ppm: truncated PPM", "out.png"},
        ErrorCase{"damagedPpmHeader", {"frame", "a.ppm", "header.ppm", "-p", "0.5", "-o", "out.png"}, 1,
                  "header.ppm: damaged PPM header", "out.png"},
        ErrorCase{"truncatedPng", {"frame", "cut.png", "b.ppm", "-p", "0.5", "-o", "out.png"}, 1,
                  "cut.png: damaged or truncated PNG", "out.png"},
        ErrorCase{"damagedPng", {"frame", "a.ppm", "crc.png", "-p", "0.5", "-o", "out.png"}, 1,
                  "crc.png: damaged or truncated PNG", "out.png"},
        ErrorCase{"emptyFile", {"frame", "empty.png", "b.ppm", "-p", "0.5", "-o", "out.png"}, 1,
                  "empty.png: file is empty", "out.png"},
        ErrorCase{"notAPicture", {"frame", "text.txt", "b.ppm", "-p", "0.5", "-o", "out.png"}, 1,
                  "text.txt: ffmpeg cannot decode it", "out.png"},
        ErrorCase{"undecodableVideo", {"render", "junk.mp4", "b.ppm", "--frames", "3", "-o", "out.mp4"}, 1,
                  "junk.mp4: ffmpeg cannot decode it", "out.mp4"},
        ErrorCase{"undecodableJoin", {"join", "junk.mp4", "junk.mp4", "-o", "out.mp4"}, 1,
                  "junk.mp4: ffmpeg cannot decode it", "out.mp4"},
        ErrorCase{"differentSizes", {"frame", "a.ppm", "small.ppm", "-p", "0.5", "-o", "out.png"}, 1,
                  "small.ppm: is 16x24, but a.ppm is 32x24", "out.png"},
        ErrorCase{"baseOfOtherSize", frameWith({"--dest", "small.ppm"}), 1, "small.ppm: is 16x24", "out.png"},
        ErrorCase{"regionOutside", frameWith({"--region", "20,0,13,24"}), 2, "lies outside the 32x24 picture",
                  "out.png"},
        ErrorCase{"regionNegative", frameWith({"--region", "-1,0,5,5"}), 2, "lies outside", "out.png"},
        ErrorCase{"regionMalformed", frameWith({"--region", "1,2,3"}), 2, "expected X,Y,W,H", "out.png"},
        ErrorCase{"progressNotANumber", {"frame", "a.ppm", "b.ppm", "-p", "half", "-o", "out.png"}, 2,
                  "progress (-p): not a number: 'half'", "out.png"},
        ErrorCase{"progressTrailing", {"frame", "a.ppm", "b.ppm", "-p", "0.5x", "-o", "out.png"}, 2,
                  "not a number", "out.png"},
        ErrorCase{"progressMissing", {"frame", "a.ppm", "b.ppm", "-o", "out.png"}, 2, "missing -p", "out.png"},
        ErrorCase{"badDirection", frameWith({"-d", "sideways"}), 2, "-d: must be forward, reverse or none, not 'sideways'", "out.png"},
        ErrorCase{"badFlags", frameWith({"--flags", "xyz"}), 2, "hexadecimal", "out.png"},
        ErrorCase{"unknownOption", frameWith({"--colour"}), 2, "unknown option --colour", "out.png"},
        ErrorCase{"optionTwice", frameWith({"-p", "0.2"}), 2, "given twice", "out.png"},
        ErrorCase{"tooManyNames", {"frame", "a.ppm", "b.ppm", "c.ppm", "-p", "0", "-o", "out.png"}, 2,
                  "expected FIRST and SECOND", "out.png"},
        ErrorCase{"unknownCommand", {"peel", "a.ppm"}, 2, "unknown command 'peel'", "out.png"},
        ErrorCase{"badJobs", {"render", "a.ppm", "b.ppm", "-j", "0", "-o", "out.mp4"}, 2, "-j: 0 is out of range",
                  "out.mp4"},
        ErrorCase{"badFrames", {"render", "a.ppm", "b.ppm", "--frames", "many", "-o", "out"}, 2,
                  "--frames: not a whole number", "out"},
        ErrorCase{"badFps", {"render", "a.ppm", "b.ppm", "--fps", "0", "-o", "out.mp4"}, 2, "--fps: not a frame rate",
                  "out.mp4"},
        ErrorCase{"unknownFormat", {"render", "a.ppm", "b.ppm", "-o", "out.avi"}, 2, "cannot tell the output format",
                  "out.avi"},
        ErrorCase{"videoFromFrame", {"frame", "a.ppm", "b.ppm", "-p", "0.5", "-o", "out.mp4"}, 2, "use render",
                  "out.mp4"},
        ErrorCase{"joinPictures", {"join", "a.ppm", "b.ppm", "-o", "out.mp4"}, 1, "a.ppm: is a still picture",
                  "out.mp4"},
        ErrorCase{"outputFolderMissing", {"frame", "a.ppm", "b.ppm", "-p", "0.5", "-o", "no/such/out.png"}, 1,
                  "no/such/out.png: cannot create output", "no"},
        ErrorCase{"proresInMp4", renderWith("out.mp4", {"--codec", "prores"}), 2, "a .mp4 file cannot hold prores",
                  "out.mp4"},
        ErrorCase{"h264InWebm", renderWith("out.webm", {"--codec", "h264"}), 2, "a .webm file cannot hold h264",
                  "out.webm"},
        ErrorCase{"crfForGif", renderWith("out.gif", {"--crf", "20"}), 2, "apply to video files, not to a GIF",
                  "out.gif"},
        ErrorCase{"crfForFolder", renderWith("out", {"--crf", "20"}), 2, "not to a folder of PNGs", "out"},
        ErrorCase{"crfAndBitrate", renderWith("out.mp4", {"--crf", "20", "--bitrate", "2M"}), 2,
                  "give --crf or --bitrate, not both", "out.mp4"},
        ErrorCase{"crfOutOfRange", renderWith("out.mp4", {"--crf", "60"}), 2, "--crf: 60 is out of range for h264",
                  "out.mp4"},
        ErrorCase{"badCodec", renderWith("out.mp4", {"--codec", "mpeg2"}), 2, "--codec: must be h264", "out.mp4"},
        ErrorCase{"badPreset", renderWith("out.mp4", {"--preset", "quick"}), 2, "--preset: not a preset: 'quick'",
                  "out.mp4"},
        ErrorCase{"proresWithCrf", renderWith("out.mov", {"--codec", "prores", "--crf", "20"}), 2,
                  "prores has no quality or bitrate setting", "out.mov"},
        ErrorCase{"badPixFmt", renderWith("out.mp4", {"--pix-fmt", "rgb24"}), 2, "--pix-fmt: not one of", "out.mp4"},
        ErrorCase{"badBitrate", renderWith("out.mp4", {"--bitrate", "fast"}), 2, "--bitrate: not a bitrate",
                  "out.mp4"},
        ErrorCase{"badSize", renderWith("out.mp4", {"--size", "1280"}), 2, "--size: expected WIDTHxHEIGHT", "out.mp4"},
        ErrorCase{"badFit", renderWith("out.mp4", {"--fit", "fill"}), 2, "--fit: must be pad, crop or stretch",
                  "out.mp4"},
        ErrorCase{"badEase", renderWith("out.mp4", {"--ease", "cubic"}), 2, "--ease: must be linear", "out.mp4"},
        ErrorCase{"badStart", renderWith("out.mp4", {"--start", "top"}), 2, "--start: must be top-left", "out.mp4"},
        ErrorCase{"badBackground", renderWith("out", {"--background", "#12345"}), 2, "--background: not a colour",
                  "out"},
        ErrorCase{"ffmpegMissingForVideo", {"render", "a.ppm", "b.ppm", "--frames", "3", "-o", "out.mp4"}, 1,
                  "out.mp4: needs ffmpeg, but the ffmpeg program was not found", "out.mp4", true},
        ErrorCase{"ffmpegMissingForInput", {"render", "junk.mp4", "b.ppm", "--frames", "3", "-o", "out"}, 1,
                  "junk.mp4: needs ffmpeg", "out", true}),
    [](const ::testing::TestParamInfo<ErrorCase> &i) { return std::string(i.param.name); });

// A failed run leaves an existing output as it was.
TEST_F(Cli, FailureKeepsTheOldOutput)
{
    writePpm(path("a.ppm"), pattern(16, 16, 1));
    // The header promises 16 * 16 * 3 = 768 bytes of pixels and three follow, so the program fails
    // while reading its second input.
    spit(path("short.ppm"), "P6\n16 16\n255\nabc");
    // Text that no render could produce stands in for the old output, so any write to these files
    // would show.
    spit(path("out.png"), "previous");
    spit(path("out.mp4"), "previous");
    // With -y the program may replace the file, so the failure comes from the damaged input and
    // not from a refusal to overwrite.
    EXPECT_EQ(fourpeel({"frame", "a.ppm", "short.ppm", "-p", "0.5", "-o", "out.png", "-y"}).status, 1);
    EXPECT_EQ(fourpeel({"render", "a.ppm", "short.ppm", "--frames", "3", "-o", "out.mp4", "-y"}).status, 1);
    EXPECT_EQ(
        fourpeel({"render", "a.ppm", "a.ppm", "--frames", "3", "-o", "out.mp4", "-y"}, {"PATH=/nonexistent"}).status,
        1);
    EXPECT_EQ(slurp(path("out.png")), "previous");
    EXPECT_EQ(slurp(path("out.mp4")), "previous");
    // The counterpart to the failures: the same output name with good inputs must be replaced,
    // which shows that the old text survived above because those runs failed.
    ASSERT_EQ(fourpeel({"frame", "a.ppm", "a.ppm", "-p", "0.5", "-o", "out.png", "-y"}).status, 0);
    EXPECT_FALSE(slurp(path("out.png")) == "previous");
}

// ---- demo, help, version, info -------------------------------------------

TEST_F(Cli, DemoWritesAnAnimationAndASheet)
{
    const Result r = fourpeel({"demo", "-o", "show"});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_TRUE(exists(path("show/demo.gif")));
    EXPECT_GT(std::atoi(probe("show/demo.gif", "stream=nb_read_frames", "v:0", true).c_str()), 30);
    EXPECT_GT(slurp(path("show/demo.gif")).size(), 20000u);
    const Rgb sheet = pngPixels(path("show/demo-sheet.png"));
    EXPECT_GT(sheet.width, 1000);
    EXPECT_GT(sheet.height, 500);
    // Many colours: both pictures and the shaded roll, not a blank page.
    std::set<uint32_t> colours;
    // Samples every seventh pixel, 21 bytes apart, which is enough to count colours. The bytes are
    // packed as red, green, blue into one number and go through unsigned char first, so that a
    // value above 127 does not spread its sign into the other channels.
    for (size_t i = 0; i + 2 < sheet.bytes.size(); i += 3 * 7)
        colours.insert(static_cast<uint32_t>(static_cast<unsigned char>(sheet.bytes[i])) << 16 |
                       static_cast<uint32_t>(static_cast<unsigned char>(sheet.bytes[i + 1])) << 8 |
                       static_cast<unsigned char>(sheet.bytes[i + 2]));
    EXPECT_GT(colours.size(), 500u);
    // Its first tile is the first picture, its last the second.
    const int32_t tile = (sheet.width - 5 * 8) / 4;
    // Compares one row of pixels from each tile: the top row of the first, starting at row 8 and
    // column 8, and the bottom row of the last, at row height - 9, just above the lower gap. A
    // change to the gap or the column count in the program has to be carried over here.
    EXPECT_FALSE(sheet.bytes.substr((8u * sheet.width + 8) * 3, tile * 3) ==
                 sheet.bytes.substr(((sheet.height - 9u) * sheet.width + sheet.width - 8 - tile) * 3, tile * 3));
}

// Help that was asked for goes to stdout with status 0, while a call without arguments is a usage
// error: status 2, with the usage text on stderr.
TEST_F(Cli, HelpOnEveryCommandAndVersion)
{
    for (const char *cmd : {"demo", "frame", "render", "join", "info"}) {
        const Result r = fourpeel({cmd, "--help"});
        EXPECT_EQ(r.status, 0) << cmd;
        // rfind with position 0 can match only at the start, so this tests that the text begins
        // with the usage line of that very command.
        EXPECT_EQ(r.out.rfind(std::string("usage: fourpeel ") + cmd, 0), 0u) << r.out;
        EXPECT_EQ(fourpeel({cmd, "-h"}).out, r.out);
    }
    const Result top = fourpeel({"--help"});
    EXPECT_EQ(top.status, 0);
    EXPECT_NE(top.out.find("join"), std::string::npos);
    const Result none = fourpeel({});
    EXPECT_EQ(none.status, 2);
    EXPECT_NE(none.err.find("usage: fourpeel"), std::string::npos);
    const Result v = fourpeel({"--version"});
    EXPECT_EQ(v.status, 0);
    EXPECT_EQ(v.out, std::string("fourpeel ") + FOURPEEL_VERSION_TEXT + "\n");
}

#ifdef FOURPEEL_HAVE_MODULE
// Checks the text the info command prints, and separately asks the library for its description to
// compare the forward flag with the header's constant.
TEST_F(Cli, InfoShowsTheDescription)
{
    EffInfo info;
    // Cleared first, so a field the library does not fill in reads as zero instead of leftover
    // stack contents.
    std::memset(&info, 0, sizeof info);
    kuDLLGetEffInfo(&info); // texts in the test's own C locale: only the numbers are compared
    // The plain C locale is the hard case for the texts, because a conversion through the caller's
    // character set would lose anything beyond ASCII.
    const Result r = fourpeel({"info"}, {"LC_ALL=C"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("name:"), std::string::npos);
    EXPECT_NE(r.out.find("category:"), std::string::npos);
    EXPECT_NE(r.out.find("description:"), std::string::npos);
    EXPECT_NE(r.out.find("forward 0x40000, reverse 0x80000 (mask 0xC0000)"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\neffect:      a four-piece page peel: "), std::string::npos) << r.out;
    // Texts come out as UTF-8 whatever the caller's locale, never as '?'.
    EXPECT_EQ(r.out.find('?'), std::string::npos) << r.out;
    EXPECT_EQ(info.forwardFlag, EFF_DIR_FORWARD);
}
#endif

} // namespace
