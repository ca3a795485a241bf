// batch_test.cpp - results a program can read and `fourpeel batch`, end to
// end: each failure's --json class and exit status, a small batch with bad
// jobs among good ones, --resume, shards, and an interrupt in the middle.
#include "cli_support.h"

#include <cstring>
#include <map>
#include <set>

#include <sys/mount.h>

#include "base/json.h"

using namespace clitest;

namespace {

const std::string CLI = FOURPEEL_CLI;

cli::JsonValue parsed(const std::string &line)
{
    cli::JsonValue v;
    std::string why;
    EXPECT_TRUE(cli::parseJson(line, v, why)) << why << ": " << line;
    return v;
}

std::string text(const cli::JsonValue &o, const char *name)
{
    const cli::JsonValue *m = o.member(name);
    return m && m->type == cli::JsonValue::Type::String ? m->string : std::string(m ? "<not a string>" : "<absent>");
}

double number(const cli::JsonValue &o, const char *name)
{
    const cli::JsonValue *m = o.member(name);
    return m && m->type == cli::JsonValue::Type::Number ? m->number : -1;
}

std::vector<std::string> lines(const std::string &all)
{
    std::vector<std::string> out;
    std::istringstream in(all);
    for (std::string l; std::getline(in, l);)
        if (!l.empty())
            out.push_back(l);
    return out;
}

class Batch : public ScratchTest {
protected:
    void SetUp() override
    {
        ScratchTest::SetUp();
        // Tiny clips and pictures: the jobs test the batch, not the peel.
        makeClip("a.mp4", "testsrc", true);
        makeClip("b.mp4", "testsrc2", false);
        for (const char *name : {"p1.png", "p2.png"})
            ASSERT_EQ(run("ffmpeg", {"-v", "error", "-f", "lavfi", "-i",
                                     std::string("color=") + (name[1] == '1' ? "red" : "blue") + ":size=64x36", "-frames:v",
                                     "1", name},
                          dir)
                          .status,
                      0);
        spit(path("bad.mp4"), "this is not a video\n");
    }
    void makeClip(const std::string &name, const std::string &source, bool audio)
    {
        std::vector<std::string> args = {"-v", "error", "-f", "lavfi", "-i", source + "=size=64x36:rate=10:d=1"};
        if (audio)
            args.insert(args.end(), {"-f", "lavfi", "-i", "sine=d=1", "-c:a", "aac", "-shortest"});
        args.insert(args.end(), {"-c:v", "libx264", "-pix_fmt", "yuv420p", name});
        ASSERT_EQ(run("ffmpeg", args, dir).status, 0);
    }
    // The program started in the background in its own process group,
    // its standard output to a file.
    pid_t start(const std::vector<std::string> &args, const std::vector<std::string> &env, const std::string &out)
    {
        return startInGroup(CLI, args, dir, env, out, "");
    }
    // The names in the folder that a run leaves only while it works.
    std::vector<std::string> workNames(const std::string &folder) const
    {
        std::vector<std::string> found;
        for (const std::string &n : listFolder(folder))
            if (n.rfind(".fourpeel", 0) == 0)
                found.push_back(n);
        return found;
    }
};

// ---- failures: the class --json names and the exit status ---------------

struct FailureCase {
    std::string name;
    std::vector<std::string> args;
    std::string wrapper; // "" / "kill" (an ffmpeg that dies of SIGKILL) / "fsize" (a file size limit)
    int status;
    std::string kind; // --json "class"
    std::string file; // the file blamed
};

void PrintTo(const FailureCase &c, std::ostream *os) { *os << c.name; }

class Failures : public Batch, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(Failures, TellTheirClassAndExitStatus)
{
    const FailureCase &c = GetParam();
    spit(path("exists.mp4"), "kept");
    std::vector<std::string> env;
    std::string program = CLI;
    std::vector<std::string> args = c.args;
    args.push_back("--json");
    if (c.wrapper == "kill") {
        // The encoder of the output dies of a signal, as when the kernel's
        // out-of-memory killer or an operator ends it.
        const std::string found = run("sh", {"-c", "command -v ffmpeg"}, dir).out;
        mkdir(path("bin").c_str(), 0755);
        spit(path("bin/ffmpeg"), "#!/bin/sh\ncase \" $* \" in *\" libx264 \"*) kill -KILL $$;; esac\nexec " +
                                     found.substr(0, found.find('\n')) + " \"$@\"\n");
        chmod(path("bin/ffmpeg").c_str(), 0755);
        env.push_back("PATH=" + path("bin") + ":" + std::getenv("PATH"));
    } else if (c.wrapper == "fsize") {
        // A file size limit (EFBIG): what a full disk or a quota says, met
        // without root. SIGXFSZ is ignored by the program and by ffmpeg.
        program = "prlimit";
        args.insert(args.begin(), {"--fsize=30000", CLI});
    }
    const Result r = run(program, args, dir, env);
    EXPECT_EQ(r.status, c.status) << r.err;
    const std::vector<std::string> out = lines(r.out);
    ASSERT_EQ(out.size(), 1u) << r.out;
    const cli::JsonValue o = parsed(out[0]);
    EXPECT_EQ(text(o, "status"), "failed");
    EXPECT_EQ(number(o, "exit"), c.status);
    EXPECT_EQ(text(o, "class"), c.kind) << out[0];
    if (c.file.empty()) {
        EXPECT_EQ(o.member("file")->type, cli::JsonValue::Type::Null);
    } else {
        EXPECT_EQ(text(o, "file"), c.file);
    }
    // The one line on standard error names the file and says the reason.
    EXPECT_NE(r.err.find("fourpeel"), std::string::npos);
    EXPECT_NE(r.err.find(text(o, "error")), std::string::npos) << r.err;
    EXPECT_FALSE(exists(path("out.mp4")));
    EXPECT_TRUE(workNames(dir).empty());
}

const std::vector<std::string> JOIN = {"join", "a.mp4", "b.mp4", "--duration", "0.4"};
std::vector<std::string> join(const std::string &out)
{
    std::vector<std::string> a = JOIN;
    a.insert(a.end(), {"-o", out});
    return a;
}

INSTANTIATE_TEST_SUITE_P(
    Table, Failures,
    ::testing::Values(
        FailureCase{"missingFile", {"join", "a.mp4", "missing.mp4", "-o", "out.mp4"}, "", 1, "input", "missing.mp4"},
        FailureCase{"badFile", {"join", "a.mp4", "bad.mp4", "-o", "out.mp4"}, "", 1, "input", "bad.mp4"},
        FailureCase{"outputExists", join("exists.mp4"), "", 1, "refused", "exists.mp4"},
        FailureCase{"usage", {"join", "a.mp4", "-o", "out.mp4"}, "", 2, "usage", ""},
        FailureCase{"unknownOption", {"join", "a.mp4", "b.mp4", "--bogus", "-o", "out.mp4"}, "", 2, "usage", ""},
        FailureCase{"killedChild", join("out.mp4"), "kill", 3, "killed", "out.mp4"},
        FailureCase{"fileSizeLimit", join("out.mp4"), "fsize", 4, "space", "out.mp4"},
        FailureCase{"memoryBudget",
                    {"render", "p1.png", "p2.png", "--size", "16000x16000", "--frames", "2000", "-o", "out.gif"},
                    "", 4, "resource", "out.gif"}));

// A full disk, on a small tmpfs: needs root to mount one.
TEST_F(Batch, AFullDiskIsAResourceToRetryElsewhere)
{
    mkdir(path("full").c_str(), 0755);
    if (mount("tmpfs", path("full").c_str(), "tmpfs", 0, "size=48k") != 0)
        GTEST_SKIP() << "cannot mount a small tmpfs (" << std::strerror(errno) << "; it needs root); "
                     << "the file size limit case covers the same class";
    const Result r = fourpeel({"join", "a.mp4", "b.mp4", "--duration", "0.4", "-o", "full/out.mp4", "--json"});
    const std::vector<std::string> left = listFolder(path("full"));
    umount2(path("full").c_str(), MNT_DETACH);
    EXPECT_EQ(r.status, 4) << r.err;
    ASSERT_EQ(lines(r.out).size(), 1u) << r.out;
    const cli::JsonValue o = parsed(lines(r.out)[0]);
    EXPECT_EQ(text(o, "class"), "space");
    EXPECT_EQ(text(o, "file"), "full/out.mp4");
    EXPECT_TRUE(left.empty()) << left.size() << " names left on the full disk";
}

TEST_F(Batch, JsonSaysWhatWasWritten)
{
    const Result r = fourpeel({"join", "a.mp4", "b.mp4", "--duration", "0.4", "-o", "ab.mp4", "--json", "--progress", "json"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> out = lines(r.out);
    ASSERT_EQ(out.size(), 1u);
    const cli::JsonValue o = parsed(out[0]);
    EXPECT_EQ(text(o, "status"), "done");
    EXPECT_EQ(text(o, "output"), "ab.mp4");
    EXPECT_EQ(number(o, "frames"), 16); // 10 + 10 frames less the 4 of the overlap
    EXPECT_EQ(number(o, "duration"), 1.6);
    EXPECT_EQ(number(o, "bytes"), static_cast<double>(slurp(path("ab.mp4")).size()));
    EXPECT_EQ(number(o, "width"), 64);
    ASSERT_NE(o.member("spliced"), nullptr);
    EXPECT_GE(number(o, "seconds_spent"), 0);
    // Progress as JSON lines on standard error, the last one finished.
    std::vector<cli::JsonValue> progress;
    for (const std::string &l : lines(r.err))
        if (l[0] == '{')
            progress.push_back(parsed(l));
    ASSERT_FALSE(progress.empty()) << r.err;
    EXPECT_EQ(number(progress.back(), "done"), 16);
    EXPECT_EQ(progress.back().member("finished")->boolean, true);
    // -o - with --json: both want standard output.
    EXPECT_EQ(fourpeel({"render", "p1.png", "p2.png", "--frames", "2", "-o", "-", "--json"}).status, 2);
}

// ---- batch ----------------------------------------------------------------

const char *const MANIFEST =
    "# ten jobs, two of them bad\n"
    "join a.mp4 b.mp4 --duration 0.4 -o out/ab.mp4\n"
    "fourpeel join b.mp4 a.mp4 --duration 0.3 -o 'out/b then a.mp4'\n"
    "join a.mp4 missing.mp4 -o out/missing.mp4\n"
    "\n"
    "slideshow p1.png p2.png --hold 0.3 --duration 0.2 -o out/show.mp4\n"
    "{\"args\": [\"slideshow\", \"p2.png\", \"a.mp4\", \"--hold\", \"0.2\", \"--duration\", \"0.2\", \"-o\", \"out/mixed.mkv\"]}\n"
    "render p1.png p2.png --frames 4 -o out/r.mp4\n"
    "[\"render\", \"a.mp4\", \"b.mp4\", \"--frames\", \"3\", \"-o\", \"out/frames/\"]\n"
    "render a.mp4 bad.mp4 --frames 3 -o out/bad.mp4\n"
    "frame p1.png p2.png -p 0.5 -o out/f.png\n"
    "join a.mp4 b.mp4 --duration 0.2 --fps 5 -o out/slow.mp4   # a comment\n";

const std::set<std::string> GOOD = {"out/ab.mp4", "out/b then a.mp4", "out/show.mp4", "out/mixed.mkv",
                                    "out/r.mp4",  "out/frames/",      "out/f.png",    "out/slow.mp4"};

TEST_F(Batch, RunsEveryJobRecordsEachAndResumesWithNothingRedone)
{
    spit(path("jobs.txt"), MANIFEST);
    mkdir(path("out").c_str(), 0755);
    const Result r = fourpeel({"batch", "jobs.txt", "-j", "3", "--results", "results.jsonl", "--json"});
    EXPECT_EQ(r.status, 1) << r.err;
    for (const std::string &o : GOOD)
        EXPECT_TRUE(exists(path(o))) << o << "\n" << r.err;
    EXPECT_FALSE(exists(path("out/missing.mp4")));
    EXPECT_FALSE(exists(path("out/bad.mp4")));
    EXPECT_TRUE(workNames(path("out")).empty());
    // The batch's own object: the worst class, the manifest blamed, each
    // failed line named.
    ASSERT_EQ(lines(r.out).size(), 1u) << r.out;
    const cli::JsonValue summary = parsed(lines(r.out)[0]);
    EXPECT_EQ(text(summary, "class"), "input");
    EXPECT_EQ(text(summary, "file"), "jobs.txt");
    EXPECT_EQ(text(summary, "error"), "jobs.txt: 2 of 10 jobs failed (lines 4, 10)");
    EXPECT_NE(r.err.find("jobs.txt: line 4: missing.mp4: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("jobs.txt: line 10: bad.mp4: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("batch: 8 done, 2 failed, 0 skipped, of 10 jobs"), std::string::npos) << r.err;

    // One record a job, by its line.
    std::map<int, cli::JsonValue> byLine;
    for (const std::string &l : lines(slurp(path("results.jsonl")))) {
        const cli::JsonValue v = parsed(l);
        byLine[static_cast<int>(number(v, "line"))] = v;
    }
    ASSERT_EQ(byLine.size(), 10u);
    for (const auto &[line, v] : byLine) {
        const bool bad = line == 4 || line == 10;
        EXPECT_EQ(text(v, "status"), bad ? "failed" : "done") << line;
        if (bad) {
            EXPECT_EQ(text(v, "class"), "input");
            EXPECT_EQ(text(v, "file"), line == 4 ? "missing.mp4" : "bad.mp4");
        } else {
            EXPECT_EQ(GOOD.count(text(v, "output")), 1u) << text(v, "output");
            EXPECT_GT(number(v, "frames"), 0);
        }
    }
    EXPECT_EQ(byLine[3].member("args")->array[6].string, "out/b then a.mp4"); // the word "fourpeel" dropped

    // --resume: the eight complete outputs are skipped, untouched; the two
    // bad jobs run again and fail again.
    std::map<std::string, std::string> before;
    for (const std::string &o : GOOD)
        if (o.back() != '/')
            before[o] = slurp(path(o));
    struct stat st0;
    stat(path("out/ab.mp4").c_str(), &st0);
    const Result again = fourpeel({"batch", "jobs.txt", "--resume", "--results", "results.jsonl"});
    EXPECT_EQ(again.status, 1) << again.err;
    EXPECT_NE(again.err.find("batch: 0 done, 2 failed, 8 skipped, of 10 jobs"), std::string::npos) << again.err;
    const std::vector<std::string> all = lines(slurp(path("results.jsonl")));
    ASSERT_EQ(all.size(), 20u); // appended
    int skipped = 0;
    for (size_t i = 10; i < all.size(); ++i)
        skipped += text(parsed(all[i]), "status") == "skipped";
    EXPECT_EQ(skipped, 8);
    struct stat st1;
    stat(path("out/ab.mp4").c_str(), &st1);
    EXPECT_EQ(st0.st_mtim.tv_nsec, st1.st_mtim.tv_nsec);
    for (const auto &[o, bytes] : before)
        EXPECT_EQ(slurp(path(o)), bytes) << o;

    // An output removed (or older than an input) is made again, alone.
    unlink(path("out/show.mp4").c_str());
    const Result third = fourpeel({"batch", "jobs.txt", "--resume", "-q"});
    EXPECT_EQ(third.status, 1);
    EXPECT_TRUE(exists(path("out/show.mp4")));
    EXPECT_EQ(third.err.find("batch:"), std::string::npos) << "-q prints no summary: " << third.err;
}

TEST_F(Batch, ShardsRunEveryJobOnceBetweenThem)
{
    std::string manifest;
    for (int i = 0; i < 7; ++i)
        manifest += "frame p1.png p2.png -p 0." + std::to_string(i) + " -o f" + std::to_string(i) + ".png\n";
    spit(path("jobs.txt"), manifest);
    std::multiset<int> ran;
    for (int shard = 0; shard < 3; ++shard) {
        const std::string results = "r" + std::to_string(shard) + ".jsonl";
        const Result r = fourpeel({"batch", "jobs.txt", "--shard", std::to_string(shard) + "/3", "--results", results});
        EXPECT_EQ(r.status, 0) << r.err;
        for (const std::string &l : lines(slurp(path(results)))) {
            const int job = static_cast<int>(number(parsed(l), "job"));
            EXPECT_EQ(job % 3, shard);
            ran.insert(job);
        }
    }
    EXPECT_EQ(ran, (std::multiset<int>{0, 1, 2, 3, 4, 5, 6}));
    for (int i = 0; i < 7; ++i)
        EXPECT_TRUE(exists(path("f" + std::to_string(i) + ".png")));
    // Two jobs to one output are refused before any starts.
    spit(path("twice.txt"), "frame p1.png p2.png -p 0.1 -o same.png\nframe p1.png p2.png -p 0.2 -o ./same.png\n");
    const Result twice = fourpeel({"batch", "twice.txt"});
    EXPECT_EQ(twice.status, 1);
    EXPECT_NE(twice.err.find("twice.txt: lines 1 and 2 both write ./same.png"), std::string::npos) << twice.err;
    EXPECT_FALSE(exists(path("same.png")));
    // A manifest's own errors name the file and the line.
    spit(path("broken.txt"), "frame p1.png p2.png -p 0.1 -o 'a.png\n");
    const Result broken = fourpeel({"batch", "broken.txt", "--json"});
    EXPECT_EQ(broken.status, 1);
    EXPECT_NE(broken.err.find("broken.txt: line 1: a ' is not closed"), std::string::npos) << broken.err;
    EXPECT_EQ(fourpeel({"batch", "jobs.txt", "--shard", "3/3"}).status, 2);
    // A results file that cannot be written (a full disk) stops the batch
    // as out of space, its running jobs ended and waited for.
    spit(path("one.txt"), "frame p1.png p2.png -p 0.5 -o g.png\nframe p1.png p2.png -p 0.6 -o h.png\n");
    const Result full = fourpeel({"batch", "one.txt", "-j", "1", "--results", "/dev/full", "--json"});
    EXPECT_EQ(full.status, 4) << full.err;
    ASSERT_EQ(lines(full.out).size(), 1u) << full.out;
    EXPECT_EQ(text(parsed(lines(full.out)[0]), "class"), "space");
    EXPECT_EQ(text(parsed(lines(full.out)[0]), "file"), "/dev/full");
}

// An interrupt stops every running job; each removes its partial output,
// and nothing of the batch is left. Without --json the batch dies of the
// signal as a shell expects; with it, it says so and exits 3.
class BatchInterrupt : public Batch, public ::testing::WithParamInterface<bool> {};

TEST_P(BatchInterrupt, StopsEveryJobAndLeavesNoPartialOutput)
{
    const bool json = GetParam();
    spit(path("jobs.txt"), "join a.mp4 b.mp4 --duration 0.4 -o ab.mp4\n"
                           "join b.mp4 a.mp4 --duration 0.4 -o ba.mp4\n"
                           "render p1.png p2.png --frames 4 -o r.mp4\n");
    Hold hold(dir);
    std::vector<std::string> args = {"batch", "jobs.txt", "-j", "3", "--results", "results.jsonl"};
    if (json)
        args.push_back("--json");
    const pid_t pid = start(args, hold.env(), path("stdout"));
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(hold.reached(pid)) << "no job reached its output";
    kill(pid, SIGTERM);
    int st = 0;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    if (json) {
        ASSERT_TRUE(WIFEXITED(st)) << "status " << st;
        EXPECT_EQ(WEXITSTATUS(st), 3);
        const std::vector<std::string> out = lines(slurp(path("stdout")));
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(text(parsed(out[0]), "class"), "interrupted");
    } else {
        EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGTERM) << "status " << st;
    }
    hold.open();
    EXPECT_TRUE(workNames(dir).empty());
    for (const char *o : {"ab.mp4", "ba.mp4", "r.mp4"})
        EXPECT_FALSE(exists(path(o))) << o;
    // No job outlives the batch: nothing in the folder's process group
    // tree still runs (each job's ffmpeg dies with it).
    EXPECT_TRUE(waitFor([&] { return kill(-pid, 0) != 0; })) << "a job outlived the batch";
}

// A job killed from outside (SIGKILL: it cannot clean up) is told as
// killed, the others still run, and the batch exits 3: a retry may work.
TEST_F(Batch, AJobKilledFromOutsideIsKilledAndTheOthersRun)
{
    spit(path("jobs.txt"), "join a.mp4 b.mp4 --duration 0.4 -o ab.mp4\n"
                           "frame p1.png p2.png -p 0.5 -o f.png\n");
    Hold hold(dir);
    const pid_t pid = start({"batch", "jobs.txt", "-j", "1", "--results", "r.jsonl", "--json"}, hold.env(),
                            path("stdout"));
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(hold.reached(pid)) << "the join never reached its output";
    // The batch's child: the job's own fourpeel. Other processes come and
    // go while /proc is walked (a file of one that just ended reads as
    // gone), so each is read as parentOf reads it.
    pid_t job = 0;
    for (const pid_t p : allProcesses())
        if (parentOf(p) == pid)
            job = p;
    ASSERT_GT(job, 0) << "no job under the batch";
    kill(job, SIGKILL);
    int st = 0;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    hold.open();
    ASSERT_TRUE(WIFEXITED(st)) << "status " << st;
    EXPECT_EQ(WEXITSTATUS(st), 3);
    EXPECT_EQ(text(parsed(lines(slurp(path("stdout")))[0]), "class"), "killed");
    std::map<int, cli::JsonValue> byLine;
    for (const std::string &l : lines(slurp(path("r.jsonl")))) {
        const cli::JsonValue v = parsed(l);
        byLine[static_cast<int>(number(v, "line"))] = v;
    }
    ASSERT_EQ(byLine.size(), 2u);
    EXPECT_EQ(text(byLine[1], "class"), "killed");
    EXPECT_EQ(number(byLine[1], "exit"), 3);
    EXPECT_EQ(text(byLine[1], "file"), "ab.mp4");
    EXPECT_EQ(text(byLine[2], "status"), "done");
    EXPECT_TRUE(exists(path("f.png")));
    EXPECT_FALSE(exists(path("ab.mp4")));
    // --resume makes what the killed job did not; the run into the folder
    // removes what the killed one left there.
    const Result again = fourpeel({"batch", "jobs.txt", "--resume", "--results", "r.jsonl"});
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_TRUE(exists(path("ab.mp4")));
    EXPECT_TRUE(workNames(dir).empty()) << workNames(dir).size() << " work names left";
}

// One command interrupted with --json: its object says so, it exits 3, and
// its partial output is gone.
TEST_F(Batch, AnInterruptedCommandSaysSoAndExits3)
{
    Hold hold(dir);
    const pid_t pid = start({"join", "a.mp4", "b.mp4", "--duration", "0.4", "-o", "ab.mp4", "--json"}, hold.env(),
                            path("stdout"));
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(hold.reached(pid)) << "the join never reached its output";
    kill(pid, SIGINT);
    int st = 0;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    hold.open();
    ASSERT_TRUE(WIFEXITED(st)) << "status " << st;
    EXPECT_EQ(WEXITSTATUS(st), 3);
    const std::vector<std::string> out = lines(slurp(path("stdout")));
    ASSERT_EQ(out.size(), 1u);
    const cli::JsonValue o = parsed(out[0]);
    EXPECT_EQ(text(o, "status"), "interrupted");
    EXPECT_EQ(text(o, "class"), "interrupted");
    EXPECT_EQ(number(o, "exit"), 3);
    EXPECT_FALSE(exists(path("ab.mp4")));
    EXPECT_TRUE(workNames(dir).empty());
}

INSTANTIATE_TEST_SUITE_P(Table, BatchInterrupt, ::testing::Values(false, true),
                         [](const auto &info) { return info.param ? std::string("json") : std::string("shell"); });

} // namespace
