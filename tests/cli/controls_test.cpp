// controls_test.cpp - the controls of the fourpeel program end to end:
// overwriting, interrupts, encoding, size and fit, timing, easing, the
// starting corner, transparency, messages, and the option tables against
// --help. Every case runs the real binary in a scratch folder.
#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <cstring>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "cli_support.h"

using namespace clitest;

namespace {

// The build passes the path of the program in through a macro. Tests that must start it
// themselves, by fork or from a shell line, use this; the others go through fourpeel().
const std::string CLI = FOURPEEL_CLI;

// Base of all the suites here: the parameterized ones derive from it and add WithParamInterface.
// The helpers run their tools in the scratch folder dir, so tests can pass bare file names.
class Controls : public ScratchTest {
protected:
    // ASSERT needs a void function and leaves only this helper: a failure is recorded as fatal,
    // but the calling test goes on to its next line.
    void ffmpeg(std::vector<std::string> args) const
    {
        // These go in front of the caller's arguments. -nostdin keeps ffmpeg from reading the
        // terminal as commands, and -v error leaves on stderr only what is worth showing in the
        // failure message.
        args.insert(args.begin(), {"-hide_banner", "-v", "error", "-nostdin"});
        const Result r = run("ffmpeg", args, dir);
        ASSERT_EQ(r.status, 0) << r.err;
    }
    void makeClip(const std::string &name, const std::string &size, int rate, int seconds) const
    {
        // The clip holds rate * seconds frames, so 25 and 2 give 50. Width and height in size must
        // be even, because yuv420p stores colour at half resolution both ways.
        ffmpeg({"-f", "lavfi", "-i", "testsrc=s=" + size + ":r=" + std::to_string(rate) + ":d=" + std::to_string(seconds),
                "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-y", name});
    }
    // Returns one ffprobe value of the first video stream as text. The exit status is not looked
    // at; callers compare the text.
    std::string probe(const std::string &file, const std::string &entry, bool count = false) const
    {
        std::vector<std::string> args = {"-v", "error", "-select_streams", "v:0"};
        // Makes ffprobe decode the whole stream, which is slow but is what fills in
        // nb_read_frames. Only callers that ask for that entry need it.
        if (count)
            args.push_back("-count_frames");
        // nw=1 and nk=1 drop the section wrapper and the key, so the output is just the value,
        // such as 162 instead of width=162.
        args.insert(args.end(), {"-show_entries", entry, "-of", "default=nw=1:nk=1", file});
        std::string v = run("ffprobe", args, dir).out;
        // The value ends in a line break, which would make every comparison with a plain literal
        // fail.
        while (!v.empty() && (v.back() == '\n' || v.back() == '\r'))
            v.pop_back();
        return v;
    }
    // A PNG the program wrote, as pixels (the program converts it to PPM).
    Rgb pngPixels(const std::string &png) const
    {
        const std::string ppm = png + ".ppm";
        // The picture is given as both inputs at progress 0, which shows the first one, so the
        // frame written is the PNG itself. The tests thus need no PNG reader of their own, only
        // readPpm.
        const Result r = fourpeel({"frame", png, png, "-p", "0", "-o", ppm, "-y", "-q"});
        EXPECT_EQ(r.status, 0) << r.err;
        Rgb p;
        EXPECT_TRUE(readPpm(ppm, p)) << ppm;
        // Removed again so that a later listing or snapshot of the folder does not see the helper
        // file.
        unlink(ppm.c_str());
        return p;
    }
    Rgb ppmPixels(const std::string &name) const
    {
        Rgb p;
        EXPECT_TRUE(readPpm(path(name), p)) << name;
        return p;
    }
    // Every entry below the scratch folder with its bytes (folders by name).
    std::map<std::string, std::string> snapshot() const
    {
        // Keyed by path, so comparing two snapshots with == finds added, removed and changed
        // entries alike. Permissions and times are not part of it; tests that care use modeOf.
        std::map<std::string, std::string> all;
        // -mindepth 1 leaves out the scratch folder itself. Names come back one per line as
        // ./name, which path() then places under dir.
        const Result r = run("find", {".", "-mindepth", "1"}, dir);
        std::istringstream in(r.out);
        std::string name;
        while (std::getline(in, name)) {
            struct stat st;
            // An entry that is gone by the time stat looks is left out. Folders get a fixed text,
            // so even an empty folder that a run created makes two snapshots differ.
            if (stat(path(name).c_str(), &st) == 0)
                all[name] = S_ISDIR(st.st_mode) ? "<folder>" : slurp(path(name));
        }
        return all;
    }
};

// The mask drops the file type and keeps the permission, setuid, setgid and sticky bits. A path
// that cannot be read gives 0, which equals none of the modes the tests set.
mode_t modeOf(const std::string &p)
{
    struct stat st;
    return stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Flips left to right when columns is set and top to bottom when rows is set; with neither it is a
// plain copy. Applying it twice gives the original back, so the same function prepares mirrored
// inputs and undoes the mirroring of a result.
Rgb mirrored(const Rgb &p, bool columns, bool rows)
{
    Rgb m = p;
    for (int32_t y = 0; y < p.height; ++y)
        for (int32_t x = 0; x < p.width; ++x) {
            // The source pixel counts from the far edge: at width 50, x = 0 reads column 49 and x
            // = 49 reads column 0.
            const int32_t sx = columns ? p.width - 1 - x : x, sy = rows ? p.height - 1 - y : y;
            for (int c = 0; c < 3; ++c)
                m.bytes[(static_cast<size_t>(y) * p.width + x) * 3 + c] =
                    p.bytes[(static_cast<size_t>(sy) * p.width + sx) * 3 + c];
        }
    return m;
}

// The name the program gives frame k, counted from 0: 7 gives frame-0007.png. The zero padding
// makes the order of names the order of frames.
std::string frameName(int k)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "frame-%04d.png", k);
    return buf;
}

// Counts line breaks, not pieces of text: a message without a final newline counts as 0. A check
// for 1 therefore also demands that the line is ended.
size_t lines(const std::string &text) { return static_cast<size_t>(std::count(text.begin(), text.end(), '\n')); }

// ---- overwriting ---------------------------------------------------------

struct OverwriteCase {
    // Becomes the last part of the test's name, where gtest takes only letters, digits and
    // underscores.
    const char *name;
    std::vector<std::string> args; // writes `output`
    // The path that appears on disk and in the message. It can differ from the -o argument:
    // frames/ gives frames, and demo -o . gives demo.gif.
    const char *output;
    // Chooses both the preparation and the checks: a folder of old frames, or a single file.
    bool folder;
    bool input = false; // the output is also an input (the clip a.mp4)
};

// gtest finds this by the type of its argument and uses it in failure messages; without it the
// parameter would be printed as raw bytes.
void PrintTo(const OverwriteCase &c, std::ostream *os) { *os << c.name; }

class Overwrite : public Controls, public ::testing::WithParamInterface<OverwriteCase> {};

// An existing output stops the command before any work unless -y; with -y
// it is replaced and keeps its permissions; a folder then holds exactly the
// new frames.
TEST_P(Overwrite, RefusedWithoutYAndReplacedWithIt)
{
    const OverwriteCase &c = GetParam();
    writePpm(path("a.ppm"), pattern(32, 24, 1));
    writePpm(path("b.ppm"), pattern(32, 24, 2));
    // Made for every case, also those that do not read it, so that it is already there when the
    // snapshot is taken.
    makeClip("a.mp4", "64x48", 25, 2);
    const std::string out = path(c.output);
    if (c.folder) {
        ASSERT_EQ(mkdir(out.c_str(), 0750), 0);
        // Six old frames against the three that the command writes: if new frames were merely
        // added over old ones, frames 3 to 5 would still be there.
        for (int k = 0; k < 6; ++k)
            spit(out + "/" + frameName(k), "old frame");
        // The umask can take bits away from the mode given to mkdir, so the mode is set again to
        // be exactly 0750.
        chmod(out.c_str(), 0750);
    } else {
        // When the output is also an input, the clip itself is the existing file; filling it with
        // text would leave join nothing to read.
        if (!c.input)
            spit(out, "previous");
        // 0640 is not what a new file gets under the common umask 022, which is 0644. A
        // replacement that forgot the old permissions would therefore show.
        chmod(out.c_str(), 0640);
    }
    // Kept to prove afterwards that the content changed. A folder is judged by its list of files
    // instead.
    const std::string old = c.folder ? "" : slurp(out);
    // Taken after all the preparation and just before the refused run, so any difference is that
    // run's doing.
    const auto before = snapshot();
    const Result refused = fourpeel(c.args);
    EXPECT_EQ(refused.status, 1) << refused.err;
    EXPECT_EQ(lines(refused.err), 1u) << refused.err;
    EXPECT_NE(refused.err.find(c.output), std::string::npos) << refused.err;
    EXPECT_NE(refused.err.find("give -y to replace it"), std::string::npos) << refused.err;
    EXPECT_EQ(snapshot(), before) << "a refused run changed the folder";

    std::vector<std::string> again = c.args;
    again.push_back("-y");
    const Result done = fourpeel(again);
    ASSERT_EQ(done.status, 0) << done.err;
    if (c.folder) {
        // The exact list, so a stale frame fails the test as much as a lost one.
        EXPECT_EQ(listFolder(out), (std::vector<std::string>{frameName(0), frameName(1), frameName(2)}));
        EXPECT_EQ(modeOf(out), 0750u);
        // Frame 0 has progress 0 and must be the first picture to the last byte, which also shows
        // that "old frame" was replaced by a real PNG.
        EXPECT_TRUE(pngPixels(out + "/" + frameName(0)) == pattern(32, 24, 1));
    } else {
        EXPECT_NE(slurp(out), old);
        EXPECT_EQ(modeOf(out), 0640u);
    }
    // Work in progress carries .fourpeel in its name; after a successful run no such entry may
    // remain beside the output.
    for (const std::string &n : listFolder(dir))
        EXPECT_EQ(n.find(".fourpeel"), std::string::npos) << "left behind: " << n;
}

// joinOverItsInput is the delicate row: the clip must stay readable until the join is finished,
// and only then give way to the result.
INSTANTIATE_TEST_SUITE_P(
    Table, Overwrite,
    ::testing::Values(
        OverwriteCase{"framePng", {"frame", "a.ppm", "b.ppm", "-p", "0.5", "-o", "out.png"}, "out.png", false},
        OverwriteCase{"renderMp4", {"render", "a.ppm", "b.ppm", "--frames", "3", "-o", "out.mp4"}, "out.mp4", false},
        OverwriteCase{"renderGif", {"render", "a.ppm", "b.ppm", "--frames", "3", "-o", "out.gif"}, "out.gif", false},
        OverwriteCase{"renderFolder", {"render", "a.ppm", "b.ppm", "--frames", "3", "-o", "frames/"}, "frames", true},
        OverwriteCase{"joinOverItsInput", {"join", "a.mp4", "a.mp4", "-o", "a.mp4"}, "a.mp4", false, true},
        OverwriteCase{"demo", {"demo", "-o", "."}, "demo.gif", false}),
    [](const ::testing::TestParamInfo<OverwriteCase> &i) { return std::string(i.param.name); });

// On a terminal the command asks instead of refusing: "y" replaces, any
// other answer keeps the file.
TEST_F(Controls, OnATerminalItAsks)
{
    // script runs a command on a pseudo-terminal, without which the program would see a pipe and
    // refuse instead of asking.
    if (run("sh", {"-c", "command -v script"}, dir).status != 0)
        GTEST_SKIP() << "no script(1) to give the program a terminal";
    writePpm(path("a.ppm"), pattern(16, 16, 1));
    // The file is written anew for each answer, so the second round does not depend on what the
    // first one left.
    for (const std::string answer : {"n", "y"}) {
        spit(path("f.png"), "previous");
        // printf types the answer, script passes it on to the program, and /dev/null takes the
        // transcript. On the pseudo-terminal stdout and stderr are one stream, so the question is
        // looked for in r.out.
        const Result r = run(
            "sh", {"-c", "printf '" + answer + "\\n' | script -qec '" + CLI + " frame a.ppm a.ppm -p 0.5 -o f.png' /dev/null"},
            dir);
        EXPECT_NE(r.out.find("f.png already exists. Replace it? [y/N]"), std::string::npos) << r.out;
        // One comparison covers both directions: the old text must still be there after n and must
        // be gone after y.
        EXPECT_EQ(slurp(path("f.png")) == "previous", answer == "n") << r.out;
    }
}

TEST_F(Controls, EmptyFolderNeedsNoYAndOnlyAFolderOfFramesIsReplaced)
{
    writePpm(path("a.ppm"), pattern(16, 16, 1));
    // The folder exists but holds nothing that could be lost, so the run after this has no -y and
    // must still succeed.
    ASSERT_EQ(mkdir(path("empty").c_str(), 0755), 0);
    EXPECT_EQ(fourpeel({"render", "a.ppm", "a.ppm", "--frames", "2", "-o", "empty", "-q"}).status, 0);
    EXPECT_EQ(listFolder(path("empty")).size(), 2u);
    // Replacing a folder that holds an input would delete it.
    writePpm(path("empty/b.ppm"), pattern(16, 16, 2));
    // By now the folder holds two frames and the input b.ppm. -y is given, so this refusal is not
    // the ordinary one about an existing output.
    const Result own = fourpeel({"render", "a.ppm", "empty/b.ppm", "--frames", "2", "-o", "empty", "-y"});
    EXPECT_EQ(own.status, 1);
    EXPECT_NE(own.err.find("empty: holds the input empty/b.ppm"), std::string::npos) << own.err;
    EXPECT_TRUE(exists(path("empty/b.ppm")));
    ASSERT_EQ(mkdir(path("home").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(path("home/docs").c_str(), 0755), 0);
    // The folder inside is empty, yet it alone must be enough to stop the replacement.
    const Result r = fourpeel({"render", "a.ppm", "a.ppm", "--frames", "2", "-o", "home", "-y"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("home: holds a folder (docs)"), std::string::npos) << r.err;
    EXPECT_TRUE(exists(path("home/docs")));
    // Nor is one that holds any file but frames, even with -y: one line
    // names such a file, and everything stays.
    ASSERT_EQ(mkdir(path("mydocs").c_str(), 0755), 0);
    // A real frame name lies beside the foreign file, so finding one frame is not enough to take
    // the folder for a folder of frames.
    spit(path("mydocs/" + frameName(0)), "old frame");
    spit(path("mydocs/notes.txt"), "mine");
    const auto before = snapshot();
    const Result docs = fourpeel({"render", "a.ppm", "a.ppm", "--frames", "2", "-o", "mydocs", "-y"});
    EXPECT_EQ(docs.status, 1);
    EXPECT_EQ(lines(docs.err), 1u) << docs.err;
    EXPECT_NE(docs.err.find("mydocs: holds notes.txt"), std::string::npos) << docs.err;
    EXPECT_EQ(snapshot(), before);
}

// ---- interrupts ----------------------------------------------------------

struct SignalCase {
    const char *name;
    std::vector<std::string> args;
    // Matched against the start of the names in the scratch folder. It is usually the temporary
    // name, but for nested folders and demo it is the folder created first.
    const char *appears; // what shows that the work has begun: a name that starts so
    int signal;
    bool group; // to the whole process group, ffmpeg's too, as a terminal sends Ctrl-C
};

void PrintTo(const SignalCase &c, std::ostream *os) { *os << c.name; }

class Interrupt : public Controls, public ::testing::WithParamInterface<SignalCase> {};

// The signal arrives while the output is being written; the folder is then
// exactly as it was and the program dies of the signal (the shell's 128 + N).
TEST_P(Interrupt, LeavesTheFolderAsItWas)
{
    const SignalCase &c = GetParam();
    // Large pictures make each frame costly, so the work is still going on when the signal comes.
    writePpm(path("a.ppm"), pattern(640, 480, 1));
    writePpm(path("b.ppm"), pattern(640, 480, 2));
    // Only the join cases read a clip, and eight seconds at this size take a while to make.
    if (c.args[0] == "join")
        makeClip("a.mp4", "640x480", 25, 8);
    // A neighbour whose name begins like the output frames: cleaning up by name prefix would take
    // it along, and the last comparison would notice.
    spit(path("frames-old"), "kept");
    const auto before = snapshot();

    // Forked by hand because the test needs the process number to send the signal while the
    // program runs.
    const pid_t pid = fork();
    if (pid == 0) {
        // The child leads a process group of its own. A signal to the group then reaches the
        // program and the ffmpeg it started, but not the test runner, which would otherwise die
        // too.
        setpgid(0, 0);
        if (chdir(dir.c_str()) != 0)
            _exit(126);
        // All three standard streams go to /dev/null, so the program has no terminal and cannot
        // stop to ask a question.
        const int n = open("/dev/null", O_RDWR);
        dup2(n, 0);
        dup2(n, 1);
        dup2(n, 2);
        // execv wants an array of pointers that ends in a null pointer, with the program itself as
        // the first entry. It does not change the strings, so casting away const is allowed.
        std::vector<char *> argv = {const_cast<char *>(CLI.c_str())};
        for (const std::string &a : c.args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(CLI.c_str(), argv.data());
        // Reached only if execv failed. _exit ends the child at once, without running the test
        // runner's exit handlers or flushing its copied buffers a second time.
        _exit(127);
    }
    ASSERT_GT(pid, 0);
    // Wait until the output is under way: its temporary name has appeared.
    EXPECT_TRUE(waitFor([&] { return hasEntry(dir, c.appears); }, pid)) << "the output never began";
    // Moves the signal from the moment the name appears into the writing itself. The pause must
    // stay shorter than the whole run, or the program ends normally and the check for a signal
    // below fails.
    std::this_thread::sleep_for(std::chrono::milliseconds(c.args[0] == "demo" ? 100 : 150));
    // A negative number addresses the whole process group whose leader has that number; a positive
    // one addresses the program alone, which then has to stop its ffmpeg itself.
    kill(c.group ? -pid : pid, c.signal);
    int st = 0;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    // True only if the signal itself ended the process. A handler that cleans up and then calls
    // exit(130) would not pass: the program has to restore the default action and raise the signal
    // again.
    ASSERT_TRUE(WIFSIGNALED(st)) << "exit status " << WEXITSTATUS(st) << ": finished before the signal?";
    EXPECT_EQ(WTERMSIG(st), c.signal);
    // Compared as soon as the program has been waited for, so all cleaning up must be finished
    // before it dies.
    EXPECT_EQ(snapshot(), before);
}

// Shared start of the render cases. The frame count is what makes them long enough to interrupt.
const std::vector<std::string> LONG_RENDER = {"render", "a.ppm", "b.ppm", "--frames", "3000", "-j", "2"};
// Works on a copy, so each row of the table gets its own list with only the output differing.
std::vector<std::string> longRender(const std::string &out)
{
    std::vector<std::string> a = LONG_RENDER;
    a.insert(a.end(), {"-o", out});
    return a;
}

// Each kind of output meets signals sent to the whole group and signals sent to the program alone.
// In nestedFolderInt the parents new and deeper are created by the run as well, so they too must
// be gone afterwards.
INSTANTIATE_TEST_SUITE_P(
    Table, Interrupt,
    ::testing::Values(SignalCase{"folderInt", longRender("frames/"), ".fourpeel", SIGINT, true},
                      SignalCase{"folderTerm", longRender("frames/"), ".fourpeel", SIGTERM, false},
                      SignalCase{"folderHup", longRender("frames/"), ".fourpeel", SIGHUP, true},
                      SignalCase{"nestedFolderInt", longRender("new/deeper/frames/"), "new", SIGINT, false},
                      SignalCase{"mp4Int", longRender("out.mp4"), ".fourpeel", SIGINT, true},
                      SignalCase{"mp4IntAlone", longRender("out.mp4"), ".fourpeel", SIGINT, false},
                      SignalCase{"mp4Term", longRender("out.mp4"), ".fourpeel", SIGTERM, false},
                      SignalCase{"mp4Hup", longRender("out.mp4"), ".fourpeel", SIGHUP, true},
                      SignalCase{"gifInt", longRender("out.gif"), ".fourpeel", SIGINT, true},
                      SignalCase{"gifTerm", longRender("out.gif"), ".fourpeel", SIGTERM, false},
                      SignalCase{"joinInt", {"join", "a.mp4", "a.mp4", "--duration", "6", "-o", "ab.mkv"}, ".fourpeel",
                                 SIGINT, true},
                      SignalCase{"joinTerm", {"join", "a.mp4", "a.mp4", "--duration", "6", "-o", "ab.mkv"}, ".fourpeel",
                                 SIGTERM, false},
                      SignalCase{"joinHup", {"join", "a.mp4", "a.mp4", "--duration", "6", "-o", "ab.mkv"}, ".fourpeel",
                                 SIGHUP, true},
                      SignalCase{"demoInt", {"demo", "-o", "show"}, "show", SIGINT, true},
                      SignalCase{"demoTerm", {"demo", "-o", "show"}, "show", SIGTERM, false}),
    [](const ::testing::TestParamInfo<SignalCase> &i) { return std::string(i.param.name); });

// A full disk (here a file size limit) is reported against the user's
// output, never the staging name, and leaves nothing.
TEST_F(Controls, WriteFailureNamesTheOutput)
{
    writePpm(path("a.ppm"), pattern(320, 240, 1));
    writePpm(path("b.ppm"), pattern(320, 240, 2));
    const auto before = snapshot();
    for (const std::string out : {"frames/", "out.mp4"}) {
        // The limit counts blocks of 512 bytes, so 64 is 32 KiB per file, and it passes through
        // exec to the program and its children. Crossing it raises SIGXFSZ, which kills a process
        // by default; if that is ignored, the write fails with an error that can be reported. $0
        // is the argument after the script, the program's path.
        const Result r = run("sh", {"-c", "ulimit -f 64; exec \"$0\" render a.ppm b.ppm --frames 40 -o " + out, CLI},
                             dir);
        // Out of space: status 4, a retry elsewhere may work.
        EXPECT_EQ(r.status, 4) << r.err;
        EXPECT_EQ(lines(r.err), 1u) << r.err;
        // The user never typed the staging name, so it must not turn up in the message.
        EXPECT_EQ(r.err.find(".fourpeel"), std::string::npos) << r.err;
        // rfind with position 0 tests how the text starts. The trailing slash is taken off first:
        // frames/ is expected as "fourpeel: frames", while out.mp4 stays whole.
        EXPECT_EQ(r.err.rfind("fourpeel: " + out.substr(0, out.size() - (out.back() == '/')), 0), 0u) << r.err;
        EXPECT_EQ(snapshot(), before) << out;
    }
}

// ---- encoding ------------------------------------------------------------

TEST_F(Controls, HigherCrfGivesASmallerFile)
{
    makeClip("a.mp4", "320x240", 25, 2);
    ASSERT_EQ(fourpeel({"render", "a.mp4", "a.mp4", "--frames", "30", "--crf", "18", "-o", "q18.mp4"}).status, 0);
    ASSERT_EQ(fourpeel({"render", "a.mp4", "a.mp4", "--frames", "30", "--crf", "35", "-o", "q35.mp4"}).status, 0);
    const size_t small = slurp(path("q35.mp4")).size(), large = slurp(path("q18.mp4")).size();
    // As a rule of thumb x264 halves the bitrate every 6 steps of CRF, so 17 steps give about a
    // seventh. Asking only for less than half leaves room for encoder differences.
    EXPECT_LT(small * 2, large) << small << " vs " << large;
    // A bitrate instead of a quality: a tenth of the bitrate, a smaller file.
    ASSERT_EQ(fourpeel({"render", "a.mp4", "a.mp4", "--frames", "30", "--bitrate", "100k", "-o", "low.mp4"}).status, 0);
    ASSERT_EQ(fourpeel({"render", "a.mp4", "a.mp4", "--frames", "30", "--bitrate", "1M", "-o", "high.mp4"}).status, 0);
    EXPECT_LT(slurp(path("low.mp4")).size(), slurp(path("high.mp4")).size());
}

// --audio-bitrate reaches the audio encoder: AAC at 64k against 256k.
TEST_F(Controls, AudioBitrateIsTheAudioStreams)
{
    // Noise is hard to compress, so the encoder really uses the bitrate it is given; silence or a
    // plain tone could stay far below it and hide the difference.
    ffmpeg({"-f", "lavfi", "-i", "testsrc=s=64x48:r=25:d=3", "-f", "lavfi", "-i", "anoisesrc=d=3:a=0.5", "-c:v",
            "libx264", "-preset", "ultrafast", "-c:a", "aac", "-y", "a.mp4"});
    for (const char *rate : {"64k", "256k"})
        ASSERT_EQ(fourpeel({"join", "a.mp4", "a.mp4", "--audio-bitrate", rate, "-o", std::string(rate) + ".mp4", "-q"})
                      .status,
                  0);
    // The rate in bits per second. Text that is not a number becomes 0, which lies outside both
    // ranges below.
    auto audioRate = [&](const std::string &file) {
        const Result r = run("ffprobe", {"-v", "error", "-select_streams", "a:0", "-show_entries", "stream=bit_rate",
                                         "-of", "default=nw=1:nk=1", file},
                             dir);
        return std::atof(r.out.c_str());
    };
    // Accepts 48000 to 80000, and the next check 192000 to 320000. The ranges do not overlap, so
    // one fixed rate for both files cannot pass.
    EXPECT_NEAR(audioRate("64k.mp4"), 64000, 16000);
    EXPECT_NEAR(audioRate("256k.mp4"), 256000, 64000);
}

struct CodecCase {
    const char *name;
    // Appended to the common arguments. An empty list tests what the program chooses from the file
    // extension alone.
    std::vector<std::string> options;
    const char *out;
    const char *codec;  // ffprobe's codec_name
    const char *pixFmt; // ffprobe's pix_fmt
};

void PrintTo(const CodecCase &c, std::ostream *os) { *os << c.name; }

class Codecs : public Controls, public ::testing::WithParamInterface<CodecCase> {};

TEST_P(Codecs, StreamHasTheCodec)
{
    const CodecCase &c = GetParam();
    // Even sizes, so that the formats with reduced colour resolution can hold the picture without
    // rounding.
    writePpm(path("a.ppm"), pattern(96, 64, 1));
    writePpm(path("b.ppm"), pattern(96, 64, 2));
    std::vector<std::string> args = {"render", "a.ppm", "b.ppm", "--frames", "4", "-o", c.out, "-q"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const Result r = fourpeel(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(probe(c.out, "stream=codec_name"), c.codec);
    EXPECT_EQ(probe(c.out, "stream=pix_fmt"), c.pixFmt);
    // The frames are decoded and counted, not read from the container's header, so this also shows
    // that the stream can be played to its end.
    EXPECT_EQ(probe(c.out, "stream=nb_read_frames", true), "4");
}

// The two default rows show that the extension decides the codec: .mp4 gives h264 and .webm gives
// vp9. The others name a codec and check it together with its container and pixel format.
INSTANTIATE_TEST_SUITE_P(
    Table, Codecs,
    ::testing::Values(CodecCase{"defaultMp4", {}, "o.mp4", "h264", "yuv420p"},
                      CodecCase{"defaultWebm", {}, "o.webm", "vp9", "yuv420p"},
                      CodecCase{"h264TenBit", {"--codec", "h264", "--pix-fmt", "yuv420p10le"}, "o.mp4", "h264",
                                "yuv420p10le"},
                      CodecCase{"h265", {"--codec", "h265", "--preset", "ultrafast"}, "o.mp4", "hevc", "yuv420p"},
                      CodecCase{"h265Mov444", {"--codec", "h265", "--pix-fmt", "yuv444p"}, "o.mov", "hevc", "yuv444p"},
                      CodecCase{"vp9InMkv", {"--codec", "vp9", "--crf", "40"}, "o.mkv", "vp9", "yuv420p"},
                      CodecCase{"av1", {"--codec", "av1", "--preset", "ultrafast"}, "o.webm", "av1", "yuv420p"},
                      CodecCase{"av1Mp4", {"--codec", "av1"}, "o.mp4", "av1", "yuv420p"},
                      CodecCase{"prores", {"--codec", "prores"}, "o.mov", "prores", "yuv422p10le"},
                      // ffmpeg's decoder gives 4444 ProRes as 12-bit.
                      CodecCase{"prores4444", {"--codec", "prores", "--preset", "4444"}, "o.mkv", "prores",
                                "yuv444p12le"}),
    [](const ::testing::TestParamInfo<CodecCase> &i) { return std::string(i.param.name); });

// An ffmpeg without the encoder (here one that knows no libx265) is named
// before any work, in one line.
TEST_F(Controls, MissingEncoderIsNamed)
{
    writePpm(path("a.ppm"), pattern(16, 16, 1));
    ASSERT_EQ(mkdir(path("bin").c_str(), 0755), 0);
    const std::string real = run("sh", {"-c", "command -v ffmpeg"}, dir).out;
    // A shell script that answers only the question about encoder=libx265 and hands everything
    // else on unchanged. It exits with 0 in that case, so the program has to read the text and
    // cannot rely on the status.
    spit(path("bin/ffmpeg"), "#!/bin/sh\n"
                             "for a; do [ \"$a\" = encoder=libx265 ] && { echo \"Codec 'libx265' is not recognized by "
                             "FFmpeg.\"; exit 0; }; done\n"
                             "exec " + real.substr(0, real.find('\n')) + " \"$@\"\n");
    chmod(path("bin/ffmpeg").c_str(), 0755);
    const std::string pathVar = "PATH=" + path("bin") + ":" + getenv("PATH");
    const Result r = fourpeel({"render", "a.ppm", "a.ppm", "--codec", "h265", "-o", "o.mp4"}, {pathVar});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(lines(r.err), 1u) << r.err;
    EXPECT_NE(r.err.find("o.mp4: this ffmpeg has no h265 encoder (libx265)"), std::string::npos) << r.err;
    // The refusal must come before the output is begun, so no file may be there.
    EXPECT_FALSE(exists(path("o.mp4")));
    // The same ffmpeg still encodes h264.
    EXPECT_EQ(fourpeel({"render", "a.ppm", "a.ppm", "--frames", "2", "-o", "o.mp4", "-q"}, {pathVar}).status, 0);
}

// A photo ffmpeg reads is called what it is, in either place.
TEST_F(Controls, JoinOfAPhotoSaysStillPicture)
{
    makeClip("a.mp4", "64x48", 25, 2);
    ffmpeg({"-f", "lavfi", "-i", "testsrc=s=64x48", "-frames:v", "1", "-y", "photo.jpg"});
    // The photo stands second in one list and first in the other, and the same message must name
    // it both times.
    for (const std::vector<std::string> &args : {std::vector<std::string>{"join", "a.mp4", "photo.jpg", "-o", "x.mp4"},
                                                 std::vector<std::string>{"join", "photo.jpg", "a.mp4", "-o", "x.mp4"}}) {
        const Result r = fourpeel(args);
        EXPECT_EQ(r.status, 1);
        // Compared as a whole, so an extra line, such as one from ffmpeg, would fail too.
        EXPECT_EQ(r.err, "fourpeel: photo.jpg: is a still picture; join needs video clips (use slideshow for pictures)\n");
        EXPECT_FALSE(exists(path("x.mp4")));
    }
}

// ---- size, fit, rate -----------------------------------------------------

TEST_F(Controls, SizeIsKeptOrRoundedOnceForVideo)
{
    writePpm(path("a.ppm"), pattern(40, 30, 1));
    writePpm(path("b.ppm"), pattern(30, 40, 2));
    // Both numbers are odd, which yuv420p cannot store because it halves the colour planes: 161
    // becomes 162 and 91 becomes 92. -q is left out so that the note can be read.
    const Result video = fourpeel({"render", "a.ppm", "b.ppm", "--frames", "3", "--size", "161x91", "-o", "o.mp4"});
    ASSERT_EQ(video.status, 0) << video.err;
    EXPECT_EQ(probe("o.mp4", "stream=width"), "162");
    EXPECT_EQ(probe("o.mp4", "stream=height"), "92");
    // Two lines in all, so the rounding is mentioned once and not again for each picture or stage.
    EXPECT_EQ(std::count(video.err.begin(), video.err.end(), '\n'), 2) << "one note and the summary: " << video.err;
    EXPECT_NE(video.err.find("--size 161x91 rounded to 162x92"), std::string::npos) << video.err;
    // 4:4:4 holds any size; PNGs too.
    ASSERT_EQ(fourpeel({"render", "a.ppm", "b.ppm", "--frames", "3", "--size", "161x91", "--pix-fmt", "yuv444p", "-o",
                        "o444.mkv", "-q"})
                  .status,
              0);
    // With full colour resolution nothing has to be even, so the odd width must survive.
    EXPECT_EQ(probe("o444.mkv", "stream=width"), "161");
    ASSERT_EQ(fourpeel({"render", "a.ppm", "b.ppm", "--frames", "3", "--size", "161x91", "-o", "frames", "-q"}).status,
              0);
    const Rgb f = pngPixels(path("frames/frame-0000.png"));
    EXPECT_EQ(f.width, 161);
    EXPECT_EQ(f.height, 91);
}

// A portrait picture in a landscape frame: red top quarter, green middle
// half, blue bottom quarter. Pad shows all of it between black bars, crop
// fills the frame with its middle (green), stretch shows all bands across.
struct FitCase {
    // "default" is not a value of --fit: it tells the test to leave the option out.
    const char *fit;
    // The pixel to look at, in the 64x36 output and not in the portrait, with the colour expected
    // there.
    int x, y;
    unsigned char r, g, b;
};

// Several rows share one fit, so the position is printed as well to tell them apart.
void PrintTo(const FitCase &c, std::ostream *os) { *os << c.fit << "@" << c.x << "," << c.y; }

class Fitting : public Controls, public ::testing::WithParamInterface<FitCase> {};

TEST_P(Fitting, PortraitIntoLandscape)
{
    const FitCase &c = GetParam();
    // The first picture sets the size of the output, which makes the portrait the one that has to
    // be fitted.
    writePpm(path("land.ppm"), pattern(64, 36, 1));
    // Starts all black, so setting a single channel of a pixel gives a pure colour.
    Rgb portrait{36, 64, std::string(36 * 64 * 3, '\0')};
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 36; ++x) {
            // The number is both the band and the channel to fill: row 10 gives 0 (red), row 30
            // gives 1 (green), row 50 gives 2 (blue).
            const int band = y < 16 ? 0 : y < 48 ? 1 : 2;
            portrait.bytes[(static_cast<size_t>(y) * 36 + x) * 3 + band] = static_cast<char>(255);
        }
    writePpm(path("portrait.ppm"), portrait);
    std::vector<std::string> args = {"render", "land.ppm", "portrait.ppm", "--frames", "2", "-o", "f", "-q"};
    if (std::string(c.fit) != "default")
        args.insert(args.end(), {"--fit", c.fit});
    ASSERT_EQ(fourpeel(args).status, 0);
    const Rgb last = pngPixels(path("f/frame-0001.png")); // progress 1: the second picture as fitted
    ASSERT_EQ(last.width, 64);
    // char may be signed, and then 255 would read as -1; seen as unsigned bytes the values can be
    // compared with the expected colours.
    const unsigned char *px = reinterpret_cast<const unsigned char *>(last.bytes.data()) + (c.y * 64 + c.x) * 3;
    // The tolerance allows for the scaler mixing neighbouring rows; pure colours are 255 apart, so
    // it cannot confuse them.
    EXPECT_NEAR(px[0], c.r, 24) << c.fit;
    EXPECT_NEAR(px[1], c.g, 24) << c.fit;
    EXPECT_NEAR(px[2], c.b, 24) << c.fit;
}

// Padded, the portrait is about 36 * 36 / 64 = 20 columns wide, roughly columns 22 to 42, so x = 2
// is in the bar and x = 32 in the picture. Cropped, only about source rows 22 to 42 are visible,
// all green. Stretched, row 2 comes from about source row 4 (red) and row 34 from about 61 (blue).
INSTANTIATE_TEST_SUITE_P(Table, Fitting,
                         ::testing::Values(FitCase{"default", 2, 18, 0, 0, 0}, FitCase{"pad", 2, 18, 0, 0, 0},
                                           FitCase{"pad", 32, 2, 255, 0, 0}, FitCase{"crop", 2, 2, 0, 255, 0},
                                           FitCase{"crop", 32, 33, 0, 255, 0}, FitCase{"stretch", 2, 2, 255, 0, 0},
                                           FitCase{"stretch", 62, 34, 0, 0, 255}));

TEST_F(Controls, JoinAtAnotherRateAndSize)
{
    // One clip is landscape and the other portrait, and neither has the size or rate asked for, so
    // both have to be converted.
    makeClip("a.mp4", "160x120", 25, 2);
    makeClip("b.mp4", "120x160", 25, 2);
    const Result r = fourpeel({"join", "a.mp4", "b.mp4", "--fps", "30", "--size", "192x108", "-o", "ab.mp4"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(probe("ab.mp4", "stream=r_frame_rate"), "30/1");
    EXPECT_EQ(probe("ab.mp4", "stream=width"), "192");
    EXPECT_EQ(probe("ab.mp4", "stream=height"), "108");
    EXPECT_EQ(probe("ab.mp4", "stream=nb_read_frames", true), "90"); // (2 + 2 - 1) s at 30 fps
}

// A variable-rate A (a frame in 40 dropped: its average is 29) gives the
// output the rate it was shot at, its stream's nominal 30, not the
// standard rate nearest to the skewed average (29.97).
TEST_F(Controls, JoinOfAVariableRateClipGetsAStandardRate)
{
    // Of 90 frames numbers 7, 47 and 87 are dropped, which leaves 87 in 3 seconds. The backslashes
    // keep the commas from ending the filter, and -fps_mode vfr keeps the gaps; a constant rate
    // would fill them with repeated frames.
    ffmpeg({"-f", "lavfi", "-i", "testsrc=s=160x120:r=30:d=3", "-vf", "select='not(eq(mod(n\\,40)\\,7))'",
            "-fps_mode", "vfr", "-c:v", "libx264", "-preset", "ultrafast", "-y", "vfr.mp4"});
    // Checks the clip and not the program: if the average were 30 as well, the test could not tell
    // the two rates apart.
    ASSERT_NE(probe("vfr.mp4", "stream=avg_frame_rate"), "30/1");
    ASSERT_EQ(fourpeel({"join", "vfr.mp4", "vfr.mp4", "-o", "v.mp4", "-q"}).status, 0);
    EXPECT_EQ(probe("v.mp4", "stream=r_frame_rate"), "30/1");
}

// ---- easing and the starting corner ---------------------------------------

double ease(const std::string &curve, double t)
{
    // Written out here independently of the program, as the reference for the frames. At t = 0.25
    // "in" gives 0.015625 and "out" gives 0.578125.
    if (curve == "in")
        return t * t * t;
    if (curve == "out")
        return 1 - std::pow(1 - t, 3);
    // Two mirrored halves: t = 0.25 gives 4 * 0.015625 = 0.0625 and t = 0.75 gives 0.9375. At t =
    // 0.5 the second branch applies and gives 0.5, so the halves meet without a jump.
    return t < 0.5 ? 4 * t * t * t : 1 - std::pow(-2 * t + 2, 3) / 2;
}

class Easing : public Controls, public ::testing::WithParamInterface<const char *> {};

// Frame k of N has the progress ease(k / (N - 1)), rounded to float: the
// same bytes as `frame -p` at that progress.
TEST_P(Easing, FramesEqualFrameAtTheEasedProgress)
{
    const std::string curve = GetParam();
    writePpm(path("a.ppm"), pattern(48, 36, 1));
    writePpm(path("b.ppm"), pattern(48, 36, 2));
    // Nine frames give steps of 1/8, which floating point holds exactly, so k / (N - 1) adds no
    // rounding of its own.
    constexpr int N = 9;
    ASSERT_EQ(fourpeel({"render", "a.ppm", "b.ppm", "--frames", std::to_string(N), "--ease", curve, "-o", "e", "-q"})
                  .status,
              0);
    // The same render without easing, to show further down that the option has an effect at all.
    ASSERT_EQ(fourpeel({"render", "a.ppm", "b.ppm", "--frames", std::to_string(N), "-o", "lin", "-q"}).status, 0);
    int differ = 0;
    for (int k = 0; k < N; ++k) {
        char p[32];
        // Nine significant digits are enough to bring any float back unchanged, so the program
        // reads the very value it computed for frame k. Fewer digits could give a neighbouring
        // value and different pixels.
        std::snprintf(p, sizeof p, "%.9g", static_cast<double>(static_cast<float>(ease(curve, k / double(N - 1)))));
        // want.ppm is written anew for each frame, hence -y.
        ASSERT_EQ(fourpeel({"frame", "a.ppm", "b.ppm", "-p", p, "-o", "want.ppm", "-y", "-q"}).status, 0);
        const Rgb got = pngPixels(path("e/" + frameName(k)));
        EXPECT_TRUE(got == ppmPixels("want.ppm")) << curve << " frame " << k << " is not progress " << p;
        differ += !(got == pngPixels(path("lin/" + frameName(k))));
    }
    // The first and last frames are equal under every curve, and for in-out the middle one too,
    // since ease(0.5) is 0.5. At most 7 of the 9 can differ, or 6 for in-out, so 5 leaves a little
    // slack.
    EXPECT_GE(differ, 5) << "the eased frames are mostly the linear ones";
}

INSTANTIATE_TEST_SUITE_P(Table, Easing, ::testing::Values("in", "out", "in-out"),
                         [](const ::testing::TestParamInfo<const char *> &i) {
                             std::string n = i.param;
                             // gtest allows no hyphen in a test name, so in-out becomes inout.
                             n.erase(std::remove(n.begin(), n.end(), '-'), n.end());
                             return n;
                         });

struct StartCase {
    const char *corner;
    // The flips that turn the default top-left start into this corner; both are false for top-left
    // itself.
    bool columns, rows;
};

void PrintTo(const StartCase &c, std::ostream *os) { *os << c.corner; }

class Start : public Controls, public ::testing::WithParamInterface<StartCase> {};

// A corner is the whole transition mirrored: each frame is the mirror of
// the default frame of the mirrored pictures.
TEST_P(Start, FramesAreTheMirrorOfTheMirroredInputs)
{
    const StartCase &c = GetParam();
    const Rgb a = pattern(50, 34, 1), b = pattern(50, 34, 2);
    writePpm(path("a.ppm"), a);
    writePpm(path("b.ppm"), b);
    writePpm(path("ma.ppm"), mirrored(a, c.columns, c.rows));
    writePpm(path("mb.ppm"), mirrored(b, c.columns, c.rows));
    // Folder s holds the program's own answer for the corner, and folder m the default transition
    // of the mirrored pictures. Mirroring m back must give s.
    ASSERT_EQ(fourpeel({"render", "a.ppm", "b.ppm", "--frames", "6", "--start", c.corner, "-o", "s", "-q"}).status, 0);
    ASSERT_EQ(fourpeel({"render", "ma.ppm", "mb.ppm", "--frames", "6", "-o", "m", "-q"}).status, 0);
    // Frames 0 and 5 are left out: at progress 0 and 1 only one whole picture shows, which says
    // nothing about the direction.
    for (int k = 1; k < 5; ++k) {
        const Rgb got = pngPixels(path("s/" + frameName(k)));
        EXPECT_TRUE(got == mirrored(pngPixels(path("m/" + frameName(k))), c.columns, c.rows)) << "frame " << k;
        // frame --start draws the same frame through the DLL's entry.
        char p[32];
        // Six frames are five steps, so frame k has progress k / 5, passed with enough digits to
        // arrive as the same float.
        std::snprintf(p, sizeof p, "%.9g", static_cast<double>(static_cast<float>(k / 5.0)));
        ASSERT_EQ(fourpeel({"frame", "a.ppm", "b.ppm", "-p", p, "--start", c.corner, "-o", "f.ppm", "-y", "-q"}).status,
                  0);
        EXPECT_TRUE(got == ppmPixels("f.ppm")) << "frame --start differs at frame " << k;
        if (c.columns || c.rows) {
            // Guards the test itself: if the frame looked the same unmirrored, the comparison
            // above would pass even when --start did nothing. For top-left the two are rightly
            // equal, so it is not asked there.
            EXPECT_FALSE(got == pngPixels(path("m/" + frameName(k)))) << "frame " << k << " is not mirrored";
        }
    }
    // With a region and a destination: the region stays where it is on
    // screen; the frame is that of the mirrored request, mirrored back.
    const Rgb base = pattern(50, 34, 3);
    writePpm(path("base.ppm"), base);
    writePpm(path("mbase.ppm"), mirrored(base, c.columns, c.rows));
    // The region is left, top, width, height. Mirrored in the 50x34 frame, the left edge becomes
    // 50 - 5 - 30 = 15 and the top 34 - 3 - 20 = 11, while the size stays the same.
    const std::string region = "5,3,30,20",
                      mregion = std::to_string(c.columns ? 15 : 5) + "," + std::to_string(c.rows ? 11 : 3) + ",30,20";
    // A third picture is the destination, so pixels outside the region are compared too: they must
    // come from it, in the right orientation.
    ASSERT_EQ(fourpeel({"frame", "a.ppm", "b.ppm", "-p", "0.3", "--start", c.corner, "--region", region, "--dest",
                        "base.ppm", "-o", "r.ppm", "-q"})
                  .status,
              0);
    ASSERT_EQ(fourpeel({"frame", "ma.ppm", "mb.ppm", "-p", "0.3", "--region", mregion, "--dest", "mbase.ppm", "-o",
                        "mr.ppm", "-q"})
                  .status,
              0);
    EXPECT_TRUE(ppmPixels("r.ppm") == mirrored(ppmPixels("mr.ppm"), c.columns, c.rows));
}

INSTANTIATE_TEST_SUITE_P(Table, Start,
                         ::testing::Values(StartCase{"top-left", false, false}, StartCase{"top-right", true, false},
                                           StartCase{"bottom-left", false, true},
                                           StartCase{"bottom-right", true, true}),
                         [](const ::testing::TestParamInfo<StartCase> &i) {
                             std::string n = i.param.corner;
                             n.erase(std::remove(n.begin(), n.end(), '-'), n.end());
                             return n;
                         });

// ---- transparency --------------------------------------------------------

struct BackgroundCase {
    const char *name;
    std::vector<std::string> options;
    // Also decides the place of the transparent picture: second when ffmpeg reads it, first
    // otherwise.
    bool throughFfmpeg; // read by ffmpeg (a size of its own) instead of libpng
    unsigned char r, g, b;
};

void PrintTo(const BackgroundCase &c, std::ostream *os) { *os << c.name; }

class Background : public Controls, public ::testing::WithParamInterface<BackgroundCase> {};

// Red at alpha 128: (255 * 128 + B * 127 + 127) / 255 per byte.
TEST_P(Background, TransparentPixelsAreComposited)
{
    const BackgroundCase &c = GetParam();
    // The filter paints every pixel red at alpha 128. format=rgba has to come first so that the
    // expression works on RGB with an alpha channel.
    ffmpeg({"-f", "lavfi", "-i", "color=s=32x24:d=1,format=rgba,geq=r=255:g=0:b=0:a=128", "-frames:v", "1", "-pix_fmt",
            "rgba", "-y", "half.png"});
    // At 32x24 both pictures have the same size and nothing is scaled. At 40x30 the transparent
    // one differs from the first picture and must be resized, which sends it through ffmpeg.
    writePpm(path("b.ppm"), pattern(c.throughFfmpeg ? 40 : 32, c.throughFfmpeg ? 30 : 24, 2));
    std::vector<std::string> args = {"render", c.throughFfmpeg ? "b.ppm" : "half.png", c.throughFfmpeg ? "half.png"
                                                                                                      : "b.ppm",
                                     "--frames", "2", "-o", "f", "-q", "--fit", "stretch"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    ASSERT_EQ(fourpeel(args).status, 0);
    // With two frames, frame 0 is the first picture alone and frame 1 the second, so the frame
    // chosen shows only the transparent picture over its background.
    const Rgb pic = pngPixels(path(c.throughFfmpeg ? "f/frame-0001.png" : "f/frame-0000.png"));
    // The offset of the middle pixel, far from any edge the scaling could affect: at 32x24 it is
    // (12 * 32 + 16) * 3 = 1200.
    const size_t mid = (static_cast<size_t>(pic.height / 2) * pic.width + pic.width / 2) * 3;
    EXPECT_NEAR(static_cast<unsigned char>(pic.bytes[mid]), c.r, 1);
    EXPECT_NEAR(static_cast<unsigned char>(pic.bytes[mid + 1]), c.g, 1);
    EXPECT_NEAR(static_cast<unsigned char>(pic.bytes[mid + 2]), c.b, 1);
}

// Over white, red gives (32640 + 32385 + 127) / 255 = 255 and green (0 + 32385 + 127) / 255 = 127.
// Over black, red gives 32767 / 255 = 128. Over blue only the blue channel gains, to 127.
INSTANTIATE_TEST_SUITE_P(
    Table, Background,
    ::testing::Values(BackgroundCase{"defaultBlack", {}, false, 128, 0, 0},
                      BackgroundCase{"white", {"--background", "white"}, false, 255, 127, 127},
                      BackgroundCase{"hex", {"--background", "#0000ff"}, false, 128, 0, 127},
                      BackgroundCase{"whiteThroughFfmpeg", {"--background", "white"}, true, 255, 127, 127}),
    [](const ::testing::TestParamInfo<BackgroundCase> &i) { return std::string(i.param.name); });

// ---- messages ------------------------------------------------------------

TEST_F(Controls, ControlCharactersInNamesAreEscaped)
{
    writePpm(path("a.ppm"), pattern(16, 16, 1));
    // A line break and a terminal colour sequence. Printed raw, the first would split the message
    // into two lines and the second would recolour the terminal.
    const std::string odd = "two\nlines\x1b[31m.ppm";
    const Result missing = fourpeel({"frame", odd, "a.ppm", "-p", "0.5", "-o", "x.png"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(lines(missing.err), 1u) << missing.err;
    EXPECT_EQ(missing.err.find('\x1b'), std::string::npos);
    // The escapes must appear as visible text, a backslash followed by n or x1b, so the user can
    // still recognise the name.
    EXPECT_NE(missing.err.find("two\\nlines\\x1b[31m.ppm: cannot open"), std::string::npos) << missing.err;
    // The same name as an output: the file is to be written under it, and only the message shows
    // it escaped.
    const Result written = fourpeel({"frame", "a.ppm", "a.ppm", "-p", "0.5", "-o", odd});
    ASSERT_EQ(written.status, 0);
    EXPECT_EQ(written.err, "wrote two\\nlines\\x1b[31m.ppm (16x16, progress 0.5)\n");
}

struct SummaryCase {
    const char *name;
    std::vector<std::string> args;
    // Only the start is compared, so the rest of the line may vary.
    const char *line; // the start of the one line on stderr
};

void PrintTo(const SummaryCase &c, std::ostream *os) { *os << c.name; }

class Summary : public Controls, public ::testing::WithParamInterface<SummaryCase> {};

// Each command says what it wrote on one line, and -q silences it.
TEST_P(Summary, OneLineUnlessQuiet)
{
    const SummaryCase &c = GetParam();
    writePpm(path("a.ppm"), pattern(24, 16, 1));
    const Result said = fourpeel(c.args);
    ASSERT_EQ(said.status, 0) << said.err;
    EXPECT_EQ(said.err.rfind(c.line, 0), 0u) << said.err;
    EXPECT_EQ(lines(said.err), 1u) << said.err;
    std::vector<std::string> quiet = c.args;
    // The first run has already written the outputs, so without -y the quiet run would be refused
    // and its silence never tested.
    quiet.insert(quiet.end(), {"-q", "-y"});
    const Result silent = fourpeel(quiet);
    ASSERT_EQ(silent.status, 0) << silent.err;
    EXPECT_EQ(silent.err, "");
    EXPECT_EQ(silent.out, "");
}

INSTANTIATE_TEST_SUITE_P(
    Table, Summary,
    ::testing::Values(SummaryCase{"frame", {"frame", "a.ppm", "a.ppm", "-p", "0.25", "-o", "f.png"}, "wrote f.png (24x16"},
                      SummaryCase{"render", {"render", "a.ppm", "a.ppm", "--frames", "2", "-o", "r"}, "wrote r (2 frames"},
                      SummaryCase{"demo", {"demo", "-o", "d"}, "wrote d/demo.gif and d/demo-sheet.png"}),
    [](const ::testing::TestParamInfo<SummaryCase> &i) { return std::string(i.param.name); });

// On a terminal of any width every redraw of the progress line fits in
// one line and is made of whole fields: label, bar, counts, speed, time
// left, each there or left out, never cut.
TEST_F(Controls, ProgressBarFitsANarrowTerminal)
{
    if (run("sh", {"-c", "command -v script"}, dir).status != 0)
        GTEST_SKIP() << "no script(1) to give the program a terminal";
    writePpm(path("a.ppm"), pattern(320, 240, 1));
    // Either counts with optional fields around them, two spaces apart, or a bare percentage.
    // "render [##..]  12/400 frames  85.0 fps  0:04 left", "12/400" and "3%" all match, while a
    // field cut in the middle, such as "0:0", does not.
    const std::regex whole(R"(^((render( \[[#.]+\])?  )?[0-9]+/[0-9]+( frames)?(  [0-9]+\.[0-9] fps)?)"
                           R"((  [0-9]+:[0-9]{2} left)?|[0-9]+%)$)");
    for (const int columns : {12, 25, 40, 80}) {
        // stty sets the width of the pseudo-terminal before exec replaces the shell with the
        // program. All widths write to the same folder, so every run after the first needs -y.
        const Result r = run("script", {"-qec", "stty cols " + std::to_string(columns) + " rows 10; exec \"" + CLI +
                                                    "\" render a.ppm a.ppm --frames 400 -j 1 -y -o frames",
                                        "/dev/null"},
                             dir);
        ASSERT_EQ(r.status, 0) << r.out;
        std::string text = r.out;
        size_t redraws = 0;
        for (size_t start = 0; start < text.size();) {
            // A redraw goes back to the start of the line with a carriage return, so both that and
            // a newline separate one state of the line from the next.
            size_t end = text.find_first_of("\r\n", start);
            if (end == std::string::npos)
                end = text.size();
            std::string segment = text.substr(start, end - start);
            // The sequence that erases to the end of the line marks a segment as a redraw. Other
            // output, such as the summary, does not have to fit the pattern.
            const size_t erase = segment.find("\x1b[K");
            if (erase != std::string::npos) {
                // Everything from the erase sequence on is cut off, so that only the visible
                // characters are counted and matched.
                segment.erase(erase);
                ++redraws;
                EXPECT_TRUE(std::regex_match(segment, whole)) << columns << " columns: '" << segment << "'";
                // One column stays free, because a character in the last one can make a terminal
                // wrap. At 12 columns this allows 11 characters.
                EXPECT_LE(segment.size(), static_cast<size_t>(columns - 1)) << "'" << segment << "'";
            }
            start = end + 1;
        }
        // Without at least one redraw the checks in the loop would never have run and the test
        // would pass on nothing.
        EXPECT_GE(redraws, 1u) << text;
    }
}

// ---- the option tables against --help -------------------------------------

const char *const COMMANDS[] = {"demo", "frame", "render", "join", "slideshow", "info"};

// One entry of a help text; the name is kept without its dashes.
struct HelpOption {
    std::string name;
    bool takesValue;
};

// The options a help text lists: lines "  -x, --name VALUE   text" or
// "  --name   text".
std::vector<HelpOption> helpOptions(const std::string &help)
{
    std::vector<HelpOption> found;
    std::istringstream in(help);
    std::string line;
    while (std::getline(in, line)) {
        std::string rest = line;
        // Option lines are indented by exactly two spaces, so headings, prose and continuation
        // lines with a deeper indent are passed over.
        if (rest.rfind("  -", 0) != 0)
            continue;
        rest = rest.substr(2);
        // Drops a short form in front: "-o, --output FILE" becomes "--output FILE".
        if (rest.size() > 4 && rest[0] == '-' && rest[1] != '-' && rest[2] == ',')
            rest = rest.substr(4);
        if (rest.rfind("--", 0) != 0)
            continue;
        // For "--frames N   text" the space is at 8, so the name is the 6 characters after the
        // dashes. A line that ends with the name has no space, and the rest of the line is taken.
        const size_t end = rest.find(' ');
        HelpOption o{rest.substr(2, end == std::string::npos ? std::string::npos : end - 2), false};
        // A single space before the next word means a value name, as in "--frames N"; two or more
        // mean that the description begins, as in "--help   text".
        o.takesValue = end != std::string::npos && end + 1 < rest.size() && rest[end + 1] != ' ';
        found.push_back(o);
    }
    return found;
}

// Every option a command's help lists is accepted by it, and every option
// any command or the README names is listed by each command that accepts it.
TEST_F(Controls, HelpListsExactlyTheOptionsParsed)
{
    // Filled in the first loop and used by the two after it: what each command lists, and all the
    // names seen anywhere, including those from the README.
    std::map<std::string, std::vector<HelpOption>> listed;
    std::set<std::string> everyName;
    for (const char *cmd : COMMANDS) {
        const Result h = fourpeel({cmd, "--help"});
        ASSERT_EQ(h.status, 0);
        listed[cmd] = helpOptions(h.out);
        EXPECT_TRUE(std::any_of(listed[cmd].begin(), listed[cmd].end(),
                                [](const HelpOption &o) { return o.name == "help"; }))
            << cmd << ": " << h.out;
        for (const HelpOption &o : listed[cmd]) {
            everyName.insert(o.name);
            if (o.name == "help")
                continue; // accepted: it printed this
            // A stray name makes every command stop after parsing.
            std::vector<std::string> args = {cmd, "--" + o.name};
            // x need not be a valid value. A complaint about it does not matter here, since only
            // "unknown option" counts as a failure.
            if (o.takesValue)
                args.push_back("x");
            args.push_back("stray");
            const Result r = fourpeel(args);
            EXPECT_EQ(r.err.find("unknown option"), std::string::npos) << cmd << " --" << o.name << ": " << r.err;
        }
    }
    // The README's examples use only options that exist.
    const std::string readme = slurp(FOURPEEL_SOURCE_DIR "/README.md");
    ASSERT_FALSE(readme.empty());
    // An example is a line whose first two words are fourpeel and a known command; all other lines
    // of the README are skipped.
    std::istringstream in(readme);
    std::string line;
    int examples = 0;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string word, cmd;
        words >> word >> cmd;
        if (word != "fourpeel" || !listed.count(cmd))
            continue;
        ++examples;
        while (words >> word) {
            // A lone # begins a shell comment, and words after it are not arguments.
            if (word == "#")
                break;
            if (word.rfind("--", 0) == 0) {
                // Cuts off a value joined with an equals sign: in --size=64x64 it stands at 6,
                // which leaves the 4 characters of size. Short options are not checked.
                const std::string name = word.substr(2, word.find('=') == std::string::npos ? std::string::npos
                                                                                           : word.find('=') - 2);
                everyName.insert(name);
                const auto &opts = listed[cmd];
                EXPECT_TRUE(std::any_of(opts.begin(), opts.end(), [&](const HelpOption &o) { return o.name == name; }))
                    << "README: fourpeel " << cmd << " --" << name << " is not in its --help";
            }
        }
    }
    // If the README changed its layout so that no example was recognised, the loop would check
    // nothing; this makes that a failure.
    EXPECT_GE(examples, 3);
    // The opposite direction: each command is given every known name that its help does not list
    // and must reject it, which finds options that are accepted but undocumented.
    for (const char *cmd : COMMANDS)
        for (const std::string &name : everyName) {
            const auto &opts = listed[cmd];
            if (std::any_of(opts.begin(), opts.end(), [&](const HelpOption &o) { return o.name == name; }))
                continue;
            // The x serves as a value if the option is accepted and wants one, so a lacking value
            // cannot be the reason for an error.
            const Result r = fourpeel({cmd, "--" + name, "x"});
            EXPECT_NE(r.err.find("unknown option --" + name), std::string::npos)
                << cmd << " accepts --" << name << " but its --help does not list it: " << r.err;
        }
}

} // namespace
