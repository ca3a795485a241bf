// faults_test.cpp - faults a user's machine produces, against the real
// fourpeel and its real ffmpeg children: a child killed at several moments,
// an output saved by another program during the run, two runs writing one
// name, the program itself killed, and a picture too large for memory.
//
// A child is killed by a wrapper put first on PATH: it starts the real
// ffmpeg in its own place (exec) with a timer beside it that kills it, so
// the program sees exactly what the OOM killer would leave. What is to
// happen during a run (a name saved, a clip overwritten) happens while
// another wrapper holds one of its children (Hold, in cli_support.h), so
// that no run can end first however loaded the machine.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include <sys/prctl.h>

#include "cli_support.h"

using namespace clitest;

namespace {

const std::string CLI = FOURPEEL_CLI;
using Clock = std::chrono::steady_clock;

size_t lines(const std::string &text) { return static_cast<size_t>(std::count(text.begin(), text.end(), '\n')); }

double wallClock()
{
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

std::string commandLine(pid_t pid)
{
    std::string text = readProc("/proc/" + std::to_string(pid) + "/cmdline");
    std::replace(text.begin(), text.end(), '\0', ' ');
    return text;
}

// The state letter of a process ("R", "S", "T" when stopped, "Z"), or ""
// once it is gone.
std::string stateOf(pid_t pid)
{
    const std::string all = readProc("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = all.rfind(')');
    return close == std::string::npos || close + 2 >= all.size() ? "" : all.substr(close + 2, 1);
}

uint64_t machineMemory() { return static_cast<uint64_t>(sysconf(_SC_PHYS_PAGES)) * sysconf(_SC_PAGESIZE); }

struct Outcome {
    int status = -1; // exit status; -1 when killed by a signal, -2 when it hung
    std::string err;
    double seconds = 0, ended = 0; // how long it ran; when it ended (wall clock)
    uint64_t peak = 0; // of the whole process tree, when sampled
};

class Faults : public ScratchTest {
protected:
    void SetUp() override
    {
        ScratchTest::SetUp();
        mkdir(path("bin").c_str(), 0755);
        // Kills the ffmpeg whose arguments hold both FAULT_MATCH and
        // FAULT_ALSO, FAULT_AFTER seconds after it starts (0: before it
        // runs, so that a short child cannot win the race), and notes the
        // time in FAULT_STAMP just before the kill (a note written after it
        // could be lost: the program then kills the child's whole group).
        // The timer holds none of its pipes and names neither ffmpeg nor
        // the folder, so it is not taken for a child left running. Without
        // FAULT_MATCH every ffmpeg runs unharmed, for the reference run.
        // ffprobe goes through the same wrapper.
        for (const std::string program : {"ffmpeg", "ffprobe"}) {
            const std::string found = run("sh", {"-c", "command -v " + program}, dir).out;
            ASSERT_FALSE(found.empty()) << "no " << program;
            spit(path("bin/" + program), "#!/bin/sh\n"
                                         "[ -n \"$FAULT_LOG\" ] && echo \"$(date +%s.%N) " + program + "\" >>\"$FAULT_LOG\"\n"
                                         "if [ -n \"$FAULT_MATCH\" ]; then\n"
                                         "case \" $* \" in *\"$FAULT_MATCH\"*) case \" $* \" in *\"$FAULT_ALSO\"*)\n"
                                         "  if [ \"$FAULT_AFTER\" = 0 ]; then date +%s.%N >\"$FAULT_STAMP\"; kill -9 $$; fi\n"
                                         "  ( exec </dev/null >/dev/null 2>&1; exec sh -c \\\n"
                                         "    'sleep \"$0\"; date +%s.%N >\"$FAULT_STAMP\"; kill -9 \"$1\"' \"$FAULT_AFTER\" $$ ) &;;\n"
                                         "esac;; esac\n"
                                         "fi\n"
                                         "exec " + found.substr(0, found.find('\n')) + " \"$@\"\n");
            chmod(path("bin/" + program).c_str(), 0755);
        }
    }
    void ffmpeg(std::vector<std::string> args) const
    {
        args.insert(args.begin(), {"-hide_banner", "-v", "error", "-nostdin"});
        const Result r = run("ffmpeg", args, dir);
        ASSERT_EQ(r.status, 0) << r.err;
    }
    void makeClip(const std::string &name, const std::string &size, int seconds, int seed) const
    {
        ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=" + size + ":r=25:d=" + std::to_string(seconds), "-f", "lavfi", "-i",
                "sine=f=" + std::to_string(300 + 100 * seed) + ":d=" + std::to_string(seconds), "-c:v", "libx264",
                "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", "-y", name});
    }
    // Where a run's standard error goes: outside the folder under test.
    static std::string errorsOf(const std::string &errFile)
    {
        return ::testing::TempDir() + "fourpeel-faults-" + std::to_string(getpid()) + "-" + errFile;
    }
    // Starts the program in the scratch folder, in a process group of its
    // own, its standard error to a file.
    pid_t start(const std::vector<std::string> &args, const std::vector<std::string> &env = {},
                const std::string &errFile = "err.txt") const
    {
        const std::string errPath = errorsOf(errFile);
        return startInGroup(CLI, args, dir, env, "", errPath);
    }
    // Waits at most `limit` seconds (then it hung, and is killed),
    // sampling the tree's memory when asked.
    Outcome finish(pid_t pid, double limit = PATIENCE, bool sample = false,
                   const std::string &errFile = "err.txt") const
    {
        Outcome r;
        const auto begin = Clock::now();
        int st = 0;
        for (;;) {
            if (sample)
                r.peak = std::max(r.peak, treeMemory(pid));
            const pid_t done = waitpid(pid, &st, WNOHANG);
            if (done == pid) {
                r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
                break;
            }
            if (std::chrono::duration<double>(Clock::now() - begin).count() > limit) {
                kill(-pid, SIGKILL);
                waitpid(pid, &st, 0);
                r.status = -2;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(sample ? 10 : 2));
        }
        r.seconds = std::chrono::duration<double>(Clock::now() - begin).count();
        r.ended = wallClock();
        const std::string errPath = errorsOf(errFile);
        r.err = slurp(errPath);
        unlink(errPath.c_str());
        return r;
    }
    // Processes still running that work on the scratch folder: their
    // command lines by process id.
    std::map<pid_t, std::string> running() const
    {
        std::map<pid_t, std::string> found;
        for (pid_t p : allProcesses()) {
            const std::string cmd = commandLine(p);
            if (p != getpid() && cmd.find(dir) != std::string::npos &&
                (cmd.find("ffmpeg") != std::string::npos || cmd.find("ffprobe") != std::string::npos))
                found[p] = cmd.substr(0, 200);
        }
        return found;
    }
    std::vector<std::string> strays() const
    {
        std::vector<std::string> found;
        for (const auto &[pid, cmd] : running())
            found.push_back(cmd);
        return found;
    }
    std::vector<std::string> hidden() const
    {
        std::vector<std::string> found;
        for (const std::string &n : listFolder(dir))
            if (n.rfind(".fourpeel", 0) == 0)
                found.push_back(n);
        return found;
    }
    std::string env() const { return "PATH=" + path("bin") + ":" + std::getenv("PATH"); }
};

// ---- a child killed --------------------------------------------------------

struct KillCase {
    const char *name;
    std::vector<std::string> args;
    const char *match, *also; // the child: its arguments hold both
    const char *after;        // seconds after it starts
    const char *said;         // what the one line says of the child: its role and the signal
    bool splice = false;      // clips the join splices, not the full re-encode's
};

void PrintTo(const KillCase &c, std::ostream *os) { *os << c.name; }

class KillChild : public Faults, public ::testing::WithParamInterface<KillCase> {};

// The full join's children (a splice would copy these clips: B's one IDR
// lies before the overlap, so its span runs to the end).
const std::vector<std::string> JOIN = {"join", "a.mp4", "b.mp4", "--duration", "3", "--reencode", "-q", "-o", "out.mp4"};
const std::vector<std::string> RENDER = {"render", "a.mp4", "b.mp4", "--frames", "75", "-j", "2", "-o", "out.mp4"};
const std::vector<std::string> SPLICE = {"join", "a.mp4", "b.mp4", "--duration", "1", "-q", "-o", "out.mp4"};
const std::vector<std::string> FRAME = {"frame", "a.jpg", "a.jpg", "-p", "0.5", "-o", "out.png"};
const std::vector<std::string> SLIDES = {"slideshow", "a.png", "b.mp4", "--duration", "2", "-q", "-o", "out.mp4"};

// Whichever child dies and whenever: exit 1 soon after, one line naming a
// file the user gave, no child left running, nothing left behind. "Soon"
// is against the same command run unharmed just before, through the same
// wrapper, so that a loaded machine slows both alike: within half of that
// run's time (a tenth to a fifth of it is usual, loaded or not). A program
// that went on with the rest of the work after a death in the first half
// of the run would take longer than that.
TEST_P(KillChild, OneLineAtOnceAndNothingLeft)
{
    const KillCase &c = GetParam();
    if (c.splice) {
        // Key frames 10 s apart: the spans re-encoded around the peel are
        // 2 and 10 s long, the run long enough to kill a child in.
        for (int i : {1, 2})
            ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=960x540:r=25:d=12", "-f", "lavfi", "-i",
                    "sine=f=" + std::to_string(300 + 100 * i) + ":d=12", "-c:v", "libx264", "-g", "250", "-pix_fmt",
                    "yuv420p", "-c:a", "aac", "-shortest", "-y", i == 1 ? "a.mp4" : "b.mp4"});
        const Result plan = run(CLI, {"join", "a.mp4", "b.mp4", "--duration", "1", "--dry-run"}, dir);
        ASSERT_NE(plan.out.find("copied: a.mp4"), std::string::npos) << plan.out << plan.err;
    } else {
        makeClip("a.mp4", "1280x720", 4, 1);
        makeClip("b.mp4", "1280x720", 4, 2);
    }
    ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=1280x720", "-frames:v", "1", "-y", "a.png"});
    ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=1280x720", "-frames:v", "1", "-y", "a.jpg"});
    const auto before = listFolder(dir);
    unlink(path("bin/started").c_str());
    unlink(path("bin/reference").c_str());
    const double began = wallClock();
    const Outcome whole = finish(start(c.args, {env(), "FAULT_LOG=" + path("bin/reference")}));
    ASSERT_EQ(whole.status, 0) << whole.err;
    const double reference = whole.ended - began;
    ASSERT_EQ(unlink(path(c.args == FRAME ? "out.png" : "out.mp4").c_str()), 0);
    ASSERT_EQ(listFolder(dir), before);

    const double started = wallClock();
    const pid_t pid = start(c.args, {env(), std::string("FAULT_MATCH=") + c.match, std::string("FAULT_ALSO=") + c.also,
                                     std::string("FAULT_AFTER=") + c.after, "FAULT_STAMP=" + path("bin/killed"),
                                     "FAULT_LOG=" + path("bin/started")});
    const Outcome r = finish(pid);
    // The program reaps every child before it exits: none may be left now.
    const std::vector<std::string> left = strays();
    ASSERT_NE(r.status, -2) << "hung: " << r.err;
    ASSERT_NE(r.status, 0) << "the child finished before it was killed";
    const std::string stamp = slurp(path("bin/killed"));
    ASSERT_FALSE(stamp.empty()) << "the child was never killed";
    const double killed = std::atof(stamp.c_str()), lag = r.ended - killed;
    std::printf("[ figure ] %s: exit %d %.2f s after the kill (%.2f s into the run; unharmed %.2f s): %s", c.name,
                r.status, lag, killed - started, reference, r.err.c_str());
    // A child killed by a signal: status 3, a retry may work.
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_LT(lag, 0.5 * reference) << "the unharmed run took " << reference << " s";
    EXPECT_EQ(lines(r.err), 1u) << r.err;
    EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
    // Children started after the kill: only those on their way when it
    // came, not the rest of the work. A program that went on would start
    // every remaining decoder, check and encoder: as many as the unharmed
    // run started after the same point of its run. The children on their
    // way (parallel spans start together) log their start a moment after
    // the kill, later the busier the machine: a twentieth of the unharmed
    // run is theirs, a window that grows with the load as the run does.
    auto startedAfter = [](const std::string &log, double t) {
        int n = 0;
        std::istringstream in(log);
        std::string line;
        while (std::getline(in, line))
            n += std::atof(line.c_str()) > t ? 1 : 0;
        return n;
    };
    const int late = startedAfter(slurp(path("bin/started")), killed + 0.05 * reference),
              rest = startedAfter(slurp(path("bin/reference")), began + (killed - started));
    std::printf("[ figure ] %s: %d children started after the kill (the unharmed run: %d after that point)\n", c.name,
                late, rest);
    EXPECT_TRUE(late <= 3 || 2 * late <= rest) << slurp(path("bin/started"));
    EXPECT_TRUE(r.err.find("a.mp4") != std::string::npos || r.err.find("b.mp4") != std::string::npos ||
                r.err.find("a.jpg") != std::string::npos ||
                r.err.find("a.png") != std::string::npos || r.err.find("out.mp4") != std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find(".fourpeel"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("file:"), std::string::npos) << r.err;
    EXPECT_EQ(left, std::vector<std::string>{});
    EXPECT_EQ(listFolder(dir), before);
}

INSTANTIATE_TEST_SUITE_P(
    Table, KillChild,
    ::testing::Values(KillCase{"joinEndOfAAtOnce", JOIN, "-an -sn -dn", "a.mp4", "0", "was killed by a signal (Killed)"},
                      KillCase{"joinEndOfALater", JOIN, "-an -sn -dn", "a.mp4", "0.3", "was killed by a signal (Killed)"},
                      KillCase{"joinStartOfBAtOnce", JOIN, "-an -sn -dn", "b.mp4", "0", "was killed by a signal (Killed)"},
                      KillCase{"joinStartOfBLater", JOIN, "-an -sn -dn", "b.mp4", "0.3", "was killed by a signal (Killed)"},
                      KillCase{"joinPieceEncoderAtOnce", JOIN, "-progress", "pipe:0", "0", "was killed by a signal (Killed)"},
                      KillCase{"joinPieceEncoderLater", JOIN, "-progress", "pipe:0", "0.3", "was killed by a signal (Killed)"},
                      KillCase{"joinSoundChild", JOIN, "sound-0", "pcm_f32le", "0", "was killed by a signal (Killed)"},
                      KillCase{"joinSoundEncoder", JOIN, "sound.m4a", "aac", "0", "was killed by a signal (Killed)"},
                      KillCase{"joinFinalJoiner", JOIN, "pieces.ffconcat", "concat", "0", "was killed by a signal (Killed)"},
                      KillCase{"joinProbe", JOIN, "packet=stream_index", "a.mp4", "0", "a.mp4: " "the ffprobe probing it was killed by a signal (Killed)"},
                      KillCase{"renderReaderAtOnce", RENDER, "-an -sn", "a.mp4", "0", "was killed by a signal (Killed)"},
                      KillCase{"renderReaderLater", RENDER, "-an -sn", "b.mp4", "0.3", "was killed by a signal (Killed)"},
                      KillCase{"renderEncoderAtOnce", RENDER, "pipe:0", "libx264", "0", "was killed by a signal (Killed)"},
                      KillCase{"renderEncoderLater", RENDER, "pipe:0", "libx264", "0.3", "was killed by a signal (Killed)"},
                      KillCase{"renderProbe", RENDER, "packet=stream_index", "b.mp4", "0", "b.mp4: " "the ffprobe probing it was killed by a signal (Killed)"},
                      KillCase{"frameProbe", FRAME, "stream=codec_type", "a.jpg", "0",
                               "a.jpg: the ffprobe probing it was killed by a signal (Killed)"},
                      KillCase{"slideshowPictureEncoder", SLIDES, "-progress", "still-0", "0.2", "was killed by a signal (Killed)"},
                      KillCase{"slideshowStartOfClip", SLIDES, "-an -sn -dn", "b.mp4", "0.2", "was killed by a signal (Killed)"},
                      KillCase{"slideshowProbe", SLIDES, "packet=stream_index", "b.mp4", "0", "b.mp4: " "the ffprobe probing it was killed by a signal (Killed)"},
                      // The splice (its clips made to be spliced): the
                      // plan's restart scans, the spans' decoders, encoders,
                      // seek checks and joiners, the sound windows.
                      KillCase{"spliceRestartScan", SPLICE, "size,pos,flags", "a.mp4", "0", "a.mp4: " "the ffprobe probing it was killed by a signal (Killed)", true},
                      KillCase{"spliceSpanDecoderOfA", SPLICE, "-an -sn -dn", "a.mp4", "0", "was killed by a signal (Killed)", true},
                      KillCase{"spliceSpanDecoderOfB", SPLICE, "-an -sn -dn", "b.mp4", "0", "was killed by a signal (Killed)", true},
                      KillCase{"spliceSpanEncoder", SPLICE, "-progress", "pipe:0", "0.3", "was killed by a signal (Killed)", true},
                      KillCase{"spliceSeekCheck", SPLICE, "framecrc", "a.mp4", "0",
                               "a.mp4: the ffmpeg checking where a seek lands in it was killed by a signal (Killed)", true},
                      KillCase{"spliceSpanJoiner", SPLICE, "pieces.ffconcat", "span-", "0", "was killed by a signal (Killed)", true},
                      KillCase{"spliceSoundWindow", SPLICE, "acrossfade", "a.mp4", "0",
                               "out.mp4: the ffmpeg making the sound around a splice was killed by a signal (Killed)", true}),
    [](const ::testing::TestParamInfo<KillCase> &i) { return std::string(i.param.name); });

// ---- a full disk -----------------------------------------------------------

struct FullCase {
    const char *name;
    std::vector<std::string> args; // writing full/out.mp4
    int eighths;                   // the disk's size, in eighths of the output's
    const char *said;              // the whole line, when only one write can say it; else ""
};

void PrintTo(const FullCase &c, std::ostream *os) { *os << c.name; }

class FullDisk : public Faults, public ::testing::WithParamInterface<FullCase> {};

const std::vector<std::string> SPLICE_FULL = {"join", "a.mp4", "b.mp4", "--duration", "1", "-q", "-o", "full/out.mp4"};

// The output written onto a small tmpfs of its own (a mount namespace, so
// the machine's mounts are untouched): whether the disk fills in an
// ffmpeg child, in a work file or in the splice's own writes, the one line
// names the output and says the disk is full, the status is 4 (a retry
// elsewhere may work), and nothing is left on it.
TEST_P(FullDisk, SaidAsSuchAndNothingLeft)
{
    const FullCase &c = GetParam();
    // Root makes the namespace itself; another user through a user
    // namespace, where the system allows one.
    std::vector<std::string> unshare;
    for (const std::vector<std::string> &u : {std::vector<std::string>{"unshare", "-rm"}, {"unshare", "-m"}})
        if (run(u[0], {u[1], "true"}, dir).status == 0) {
            unshare = u;
            break;
        }
    if (unshare.empty()) {
        std::printf("skipped: no mount namespace can be made here for a small disk\n");
        GTEST_SKIP();
    }
    makeClip("a.mp4", "640x360", 4, 1);
    makeClip("b.mp4", "640x360", 4, 2);
    std::vector<std::string> args = c.args;
    args.back() = "room.mp4";
    const Result room = run(CLI, args, dir);
    ASSERT_EQ(room.status, 0) << room.err;
    const int64_t size = static_cast<int64_t>(slurp(path("room.mp4")).size()) * c.eighths / 8;
    mkdir(path("full").c_str(), 0755);
    // Prints the status, then what is on the disk, one name a line.
    std::vector<std::string> line = {unshare[1], "sh", "-c",
                                     "mount -t tmpfs -o size=\"$0\" fourpeel-full full || exit 125; \"$@\"; "
                                     "echo $?; ls -A full",
                                     std::to_string(size), CLI};
    line.insert(line.end(), c.args.begin(), c.args.end());
    const Result r = run(unshare[0], line, dir);
    if (r.status == 125) {
        std::printf("skipped: no tmpfs can be mounted in the namespace: %s\n", r.err.c_str());
        GTEST_SKIP();
    }
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "4\n") << "the status, then what was left:\n" << r.out;
    EXPECT_EQ(lines(r.err), 1u) << r.err;
    EXPECT_EQ(r.err.rfind("fourpeel: full/out.mp4: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find("the disk is full"), std::string::npos) << r.err;
    if (*c.said) {
        EXPECT_EQ(r.err, std::string("fourpeel: full/out.mp4: ") + c.said + "\n");
    }
    EXPECT_EQ(hidden(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Faults, FullDisk,
    ::testing::Values(
        // Too small for the span: its ffmpeg or the work files fill it.
        FullCase{"spliceSpan", SPLICE_FULL, 2, ""},
        // Room for the work files, not for them and the output: the
        // splice's own writes fill it.
        FullCase{"spliceOutput", SPLICE_FULL, 8, "the disk is full"},
        FullCase{"fullPath", {"join", "a.mp4", "b.mp4", "--duration", "1", "--reencode", "-q", "-o", "full/out.mp4"}, 4,
                 ""}),
    [](const ::testing::TestParamInfo<FullCase> &i) { return std::string(i.param.name); });

// A clip saved over (here with zeros, in place) while it is read: the one
// line says so, not what ffmpeg last said of the zeros. A child about to
// read it is held until the zeros are in.
TEST_F(Faults, InputChangedDuringTheRun)
{
    makeClip("a.mp4", "1280x720", 4, 1);
    makeClip("b.mp4", "1280x720", 4, 2);
    const Hold hold(dir);
    const pid_t pid = start(JOIN, hold.env("/a.mp4"));
    const bool held = hold.reached(pid);
    spit(path("a.mp4"), std::string(slurp(path("a.mp4")).size(), '\0'));
    hold.open();
    const Outcome r = finish(pid);
    ASSERT_TRUE(held) << "no child read a.mp4 during the run: " << r.err;
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(lines(r.err), 1u) << r.err;
    EXPECT_TRUE(r.err.rfind("fourpeel: a.mp4: changed while it was being read", 0) == 0 ||
                r.err.rfind("fourpeel: a.mp4: was modified while it was being read", 0) == 0)
        << r.err;
    EXPECT_EQ(hidden(), std::vector<std::string>{});
    EXPECT_FALSE(exists(path("out.mp4")));
}

// ---- the output's name taken during the run --------------------------------

struct AppearCase {
    const char *name;
    std::vector<std::string> args;
    const char *output, *kept; // the name asked for, the one the new output gets
    bool folder;
};

void PrintTo(const AppearCase &c, std::ostream *os) { *os << c.name; }

class Appears : public Faults, public ::testing::WithParamInterface<AppearCase> {};

// Another program saves the output's name while the run works (held at a
// child's end until it is saved): without -y it stays as it was saved, the
// new output goes beside it, and one line says so.
TEST_P(Appears, KeptAndTheNewOutputBesideIt)
{
    const AppearCase &c = GetParam();
    makeClip("a.mp4", "640x480", 4, 1);
    makeClip("b.mp4", "640x480", 4, 2);
    const Hold hold(dir);
    const pid_t pid = start(c.args, hold.env());
    const bool held = hold.reached(pid);
    if (c.folder) {
        EXPECT_EQ(mkdir(path(c.output).c_str(), 0755), 0);
        spit(path(c.output) + "/notes.txt", "mine");
    } else {
        spit(path(c.output), "mine");
    }
    hold.open();
    const Outcome r = finish(pid);
    ASSERT_TRUE(held) << "no child ended during the run: " << r.err;
    ASSERT_NE(r.status, 0) << "finished before the name was taken";
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(lines(r.err), 1u) << r.err;
    EXPECT_NE(r.err.find(std::string(c.output) + ": appeared during the run"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.kept), std::string::npos) << r.err;
    EXPECT_EQ(slurp(path(c.folder ? std::string(c.output) + "/notes.txt" : c.output)), "mine");
    if (c.folder) {
        EXPECT_EQ(listFolder(path(c.output)), std::vector<std::string>{"notes.txt"});
        EXPECT_EQ(listFolder(path(c.kept)).size(), 150u);
    } else {
        EXPECT_EQ(run("ffprobe", {"-v", "error", path(c.kept)}, dir).status, 0);
    }
    EXPECT_EQ(hidden(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Table, Appears,
    ::testing::Values(AppearCase{"renderFile", {"render", "a.mp4", "b.mp4", "--frames", "150", "-o", "out.mp4"},
                                 "out.mp4", "out-2.mp4", false},
                      AppearCase{"renderFolder", {"render", "a.mp4", "b.mp4", "--frames", "150", "-o", "frames"},
                                 "frames", "frames-2", true},
                      AppearCase{"join", {"join", "a.mp4", "b.mp4", "-q", "-o", "ab.mkv"}, "ab.mkv", "ab-2.mkv", false}),
    [](const ::testing::TestParamInfo<AppearCase> &i) { return std::string(i.param.name); });

// With -y a frames folder is replaced, but a file saved into it during the
// run (held at a child's end until it is saved) makes it the user's again:
// checked at the swap, it stays whole.
TEST_F(Faults, FolderThatGainsAFileDuringTheRunIsNotReplaced)
{
    makeClip("a.mp4", "640x480", 4, 1);
    ASSERT_EQ(mkdir(path("frames").c_str(), 0755), 0);
    spit(path("frames/frame-0000.png"), "old frame");
    const Hold hold(dir);
    const pid_t pid = start({"render", "a.mp4", "a.mp4", "--frames", "150", "-o", "frames", "-y"}, hold.env());
    const bool held = hold.reached(pid);
    spit(path("frames/notes.txt"), "mine");
    hold.open();
    const Outcome r = finish(pid);
    ASSERT_TRUE(held) << "no child ended during the run: " << r.err;
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(lines(r.err), 1u) << r.err;
    EXPECT_NE(r.err.find("frames: holds notes.txt"), std::string::npos) << r.err;
    EXPECT_EQ(listFolder(path("frames")), (std::vector<std::string>{"frame-0000.png", "notes.txt"}));
    EXPECT_EQ(slurp(path("frames/frame-0000.png")), "old frame");
    EXPECT_EQ(listFolder(path("frames-2")).size(), 150u);
    EXPECT_EQ(hidden(), std::vector<std::string>{});
}

// Two runs to one new name: one wins, the other keeps its output beside it
// and says so; neither file is lost.
TEST_F(Faults, TwoRunsToOneName)
{
    makeClip("a.mp4", "320x240", 2, 1);
    for (const std::string out : {"new.mp4", "new"}) {
        const std::vector<std::string> args = {"render", "a.mp4", "a.mp4", "--frames", "40", "-q", "-o", out};
        const pid_t first = start(args, {}, "one.txt"), second = start(args, {}, "two.txt");
        const Outcome one = finish(first, PATIENCE, false, "one.txt"),
                      two = finish(second, PATIENCE, false, "two.txt");
        ASSERT_EQ(std::min(one.status, two.status), 0) << one.err << two.err;
        ASSERT_EQ(std::max(one.status, two.status), 1) << one.err << two.err;
        const std::string &said = one.status == 1 ? one.err : two.err;
        const std::string kept = out == "new" ? "new-2" : "new-2.mp4";
        EXPECT_EQ(lines(said), 1u) << said;
        // (On a loaded machine the second may start only once the first
        // is done, and then refuses at once.)
        const bool late = said.find("; give -y to replace it") != std::string::npos;
        if (!late) {
            EXPECT_NE(said.find(out + ": appeared during the run, so it was kept"), std::string::npos) << said;
            EXPECT_NE(said.find(kept), std::string::npos) << said;
        }
        if (out == "new") {
            EXPECT_EQ(listFolder(path("new")).size(), 40u);
            EXPECT_EQ(listFolder(path("new-2")).size(), late ? 0u : 40u);
        } else {
            EXPECT_EQ(run("ffprobe", {"-v", "error", "new.mp4"}, dir).status, 0);
            EXPECT_EQ(run("ffprobe", {"-v", "error", "new-2.mp4"}, dir).status, late ? 1 : 0);
        }
    }
    EXPECT_EQ(hidden(), std::vector<std::string>{});
}

// ---- the program killed ----------------------------------------------------

// SIGKILL gives the program no say; its children die with it (a
// parent-death signal) and write nothing more. The children at work are
// stopped just before the kill, so that none can end on its own in the
// meantime: adopted by the test (a subreaper), each must then die of
// SIGKILL, which nothing but the parent-death signal sends it. Without
// one a stopped child would stay, however long the wait.
TEST_F(Faults, SigkillLeavesNoChildRunning)
{
    makeClip("a.mp4", "1280x720", 4, 1);
    makeClip("b.mp4", "1280x720", 4, 2);
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    for (const std::vector<std::string> &args : {JOIN, RENDER}) {
        SCOPED_TRACE(args[0]);
        const pid_t pid = start(args);
        std::set<pid_t> stopped;
        while (stopped.empty() && waitFor([&] { return !running().empty(); }, pid)) {
            std::set<pid_t> asked;
            for (const auto &[child, cmd] : running())
                if (kill(child, SIGSTOP) == 0)
                    asked.insert(child);
            // Each is stopped, or had ended on its own (then it is not counted).
            for (pid_t child : asked) {
                std::string state;
                waitFor([&] {
                    state = stateOf(child);
                    return state == "T" || state == "Z" || state.empty();
                });
                if (state == "T")
                    stopped.insert(child);
            }
        }
        if (stopped.empty()) {
            kill(-pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        ASSERT_FALSE(stopped.empty()) << "no child started";
        kill(pid, SIGKILL);
        int st = 0;
        waitpid(pid, &st, 0);
        unlink(errorsOf("err.txt").c_str());
        std::map<pid_t, int> how;
        waitFor([&] {
            for (pid_t child : stopped)
                if (int st = 0; !how.count(child) && waitpid(child, &st, WNOHANG) == child)
                    how[child] = st;
            return how.size() == stopped.size();
        });
        for (pid_t child : stopped) {
            if (!how.count(child)) {
                ADD_FAILURE() << "a child outlived the program: " << commandLine(child);
                kill(child, SIGKILL);
                waitpid(child, nullptr, 0);
            } else {
                EXPECT_TRUE(WIFSIGNALED(how[child]) && WTERMSIG(how[child]) == SIGKILL) << "status " << how[child];
            }
        }
        // Any child started after the others were stopped goes too.
        waitFor([&] {
            while (waitpid(-1, nullptr, WNOHANG) > 0) {
            }
            return running().empty();
        });
        EXPECT_EQ(strays(), std::vector<std::string>{});
        // What is left (the hidden temporary names) no longer grows.
        std::map<std::string, std::string> now;
        for (const std::string &n : hidden())
            now[n] = run("du", {"-sb", n}, dir).out;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        for (const auto &[n, size] : now)
            EXPECT_EQ(run("du", {"-sb", n}, dir).out, size) << n;
        for (const std::string &n : hidden())
            run("rm", {"-rf", path(n)}, "/");
    }
    prctl(PR_SET_CHILD_SUBREAPER, 0);
}

// ---- memory ----------------------------------------------------------------

// 16000x16000 zeros: a 746 KB PNG. For a video it is scaled to 1920 on its
// long side with one note, or, asked for at full size, refused before
// anything is read, naming the limit; as frames at full size it is
// rendered (or refused where the machine has too little memory). The
// whole process tree stays within half of the machine's memory.
TEST_F(Faults, HugePictureScaledOrRefusedWithinMemory)
{
    ffmpeg({"-f", "lavfi", "-i", "color=black:s=16000x16000", "-frames:v", "1", "-y", "huge.png"});
    Outcome r = finish(start({"render", "huge.png", "huge.png", "--frames", "2", "-o", "out.mp4"}), 600, true);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("note: huge.png: 16000x16000 is larger than 1920 on its long side"), std::string::npos)
        << r.err;
    EXPECT_EQ(lines(r.err), 2u) << r.err; // the note and the summary
    EXPECT_LT(r.peak, machineMemory() / 2);
    std::printf("[ figure ] 16000x16000 to MP4, scaled: peak %llu MiB\n", static_cast<unsigned long long>(r.peak >> 20));

    r = finish(start({"render", "huge.png", "huge.png", "--frames", "2", "--size", "16000x16000", "-o", "big.mp4"}),
               PATIENCE, true);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(lines(r.err), 1u) << r.err;
    EXPECT_NE(r.err.find("--size: 16000x16000 is too large for a video"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("pixels"), std::string::npos) << r.err;
    EXPECT_LT(r.peak, 256ull << 20);

    r = finish(start({"render", "huge.png", "huge.png", "--frames", "2", "--size", "16000x16000", "-j", "15", "-q", "-o",
                      "frames"}),
               600, true);
    if (r.status == 1) {
        EXPECT_NE(r.err.find("huge.png: picture too large (16000x16000; the memory fourpeel may use"), std::string::npos)
            << r.err;
    } else {
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(listFolder(path("frames")).size(), 2u);
    }
    EXPECT_LT(r.peak, machineMemory() / 2);
    std::printf("[ figure ] 16000x16000 to frames, -j 15: status %d, peak %llu MiB of %llu MiB\n", r.status,
                static_cast<unsigned long long>(r.peak >> 20), static_cast<unsigned long long>(machineMemory() >> 20));
    EXPECT_EQ(hidden(), std::vector<std::string>{});
}

} // namespace
