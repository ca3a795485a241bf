// cli_support.h - driving the fourpeel binary from a test: running it with
// its output captured, waiting on what it does, holding it in the middle of
// a run, scratch folders, and pictures in the host's layout computed here
// independently of the program's own conversion code.
#ifndef FOURPEEL_TESTS_CLI_SUPPORT_H
#define FOURPEEL_TESTS_CLI_SUPPORT_H

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "fourpeel.h"

namespace clitest {

struct Result {
    int status = -1; // exit status, or -1 when killed by a signal
    std::string out, err;
};

inline std::string slurp(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

inline void spit(const std::string &path, const std::string &bytes)
{
    std::ofstream f(path, std::ios::binary);
    f << bytes;
}

inline bool exists(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// Runs program with args in folder cwd; env entries "NAME=VALUE" replace
// or extend the environment.
inline Result run(const std::string &program, const std::vector<std::string> &args, const std::string &cwd,
                  const std::vector<std::string> &env = {})
{
    // Captures go to files of their own, outside the folder under test.
    std::string outPath = "/tmp/fourpeel-out-XXXXXX", errPath = "/tmp/fourpeel-err-XXXXXX";
    const int o = mkstemp(outPath.data());
    const int e = mkstemp(errPath.data());
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(cwd.c_str()) != 0)
            _exit(126);
        const int n = open("/dev/null", O_RDONLY);
        if (o < 0 || e < 0 || n < 0)
            _exit(126);
        dup2(n, 0);
        dup2(o, 1);
        dup2(e, 2);
        for (const std::string &kv : env)
            putenv(const_cast<char *>(kv.c_str()));
        std::vector<char *> argv;
        argv.push_back(const_cast<char *>(program.c_str()));
        for (const std::string &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execvp(program.c_str(), argv.data());
        _exit(127);
    }
    Result r;
    int st = 0;
    close(o);
    close(e);
    if (pid > 0 && waitpid(pid, &st, 0) == pid)
        r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    r.out = slurp(outPath);
    r.err = slurp(errPath);
    unlink(outPath.c_str());
    unlink(errPath.c_str());
    return r;
}

// Names of the entries of a folder, sorted, dot files included.
inline std::vector<std::string> listFolder(const std::string &dir)
{
    std::vector<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (const dirent *e = readdir(d)) {
            const std::string name = e->d_name;
            if (name != "." && name != "..")
                names.push_back(name);
        }
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Whether a name in folder dir starts with prefix.
inline bool hasEntry(const std::string &dir, const std::string &prefix)
{
    const std::vector<std::string> names = listFolder(dir);
    return std::any_of(names.begin(), names.end(), [&](const std::string &n) { return n.rfind(prefix, 0) == 0; });
}

// How long a test waits for an event (a child's exit, a name appearing, a
// child held) before it calls the event lost. A run that takes a second
// alone can take a minute on a busy two-core machine, so this only bounds
// a wait that would otherwise never end; it measures no speed.
constexpr double PATIENCE = 180;

// Whether our child pid has ended, leaving it to be reaped by whoever
// waits for it.
// A program started in the background in a process group of its own
// (so that a test can signal it and its children alike), in the folder
// dir, its standard output and error to the files named (/dev/null when
// empty), with env added to its environment.
inline pid_t startInGroup(const std::string &program, const std::vector<std::string> &args, const std::string &dir,
                          const std::vector<std::string> &env, const std::string &out, const std::string &err)
{
    const pid_t pid = fork();
    if (pid == 0) {
        setpgid(0, 0);
        if (chdir(dir.c_str()) != 0)
            _exit(126);
        const int n = open("/dev/null", O_RDWR);
        const int o = out.empty() ? n : open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int e = err.empty() ? n : open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(n, 0);
        dup2(o, 1);
        dup2(e, 2);
        for (const std::string &kv : env)
            putenv(const_cast<char *>(kv.c_str()));
        std::vector<char *> argv = {const_cast<char *>(program.c_str())};
        for (const std::string &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    return pid;
}

inline bool hasEnded(pid_t pid)
{
    siginfo_t info{};
    return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

// Polls until ready() holds and says whether it did: false once our child
// pid (0: none) has ended without it, or after `seconds`.
template <class Ready> bool waitFor(const Ready &ready, pid_t pid = 0, double seconds = PATIENCE)
{
    const auto begin = std::chrono::steady_clock::now();
    for (;;) {
        if (ready())
            return true;
        if ((pid > 0 && hasEnded(pid)) ||
            std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count() > seconds)
            return ready();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// An ffmpeg first on PATH that holds a run in its middle for as long as a
// test needs, however loaded the machine. While the run's work names
// (.fourpeel...) are in the folder and the gate is shut, each ffmpeg that
// ends waits there, its output written and its pipes still open, so that
// the program can neither read the end of it nor commit its output; or,
// given a word, the ffmpeg whose arguments hold it waits before it starts,
// so that what it reads is what the test left. The test waits until a
// child is held, makes the change that is to fall inside the run (an
// output's name saved, an input cut short), and opens the gate.
class Hold {
public:
    explicit Hold(const std::string &folder) : folder_(folder), bin_(folder + "/hold")
    {
        const std::string found = run("sh", {"-c", "command -v ffmpeg"}, folder).out;
        EXPECT_FALSE(found.empty()) << "no ffmpeg";
        ffmpeg_ = found.substr(0, found.find('\n'));
        mkdir(bin_.c_str(), 0755);
        spit(bin_ + "/ffmpeg", "#!/bin/sh\n"
                               "hold() {\n"
                               "  for name in \"$HOLD_FOLDER\"/.fourpeel*; do\n"
                               "    if [ -e \"$name\" ] && [ ! -e \"$HOLD_GATE\" ]; then\n"
                               "      : >\"$HOLD_GATE.held\"\n"
                               "      while [ ! -e \"$HOLD_GATE\" ] && [ -d \"$HOLD_FOLDER\" ]; do sleep 0.02; done\n"
                               "    fi\n"
                               "    break\n"
                               "  done\n"
                               "}\n"
                               "if [ -n \"$HOLD_BEFORE\" ]; then\n"
                               "  case \" $* \" in *\"$HOLD_BEFORE\"*) hold;; esac\n"
                               "  exec \"$HOLD_FFMPEG\" \"$@\"\n"
                               "fi\n"
                               "\"$HOLD_FFMPEG\" \"$@\"\n"
                               "status=$?\n"
                               "hold\n"
                               "exit $status\n");
        chmod((bin_ + "/ffmpeg").c_str(), 0755);
    }
    // A test that stops early lets the run go on to its end.
    ~Hold() { open(); }
    Hold(const Hold &) = delete;
    Hold &operator=(const Hold &) = delete;
    // The environment of a run to be held: at the end of any ffmpeg, or
    // before the one whose arguments hold `before`.
    std::vector<std::string> env(const std::string &before = "") const
    {
        return {"PATH=" + bin_ + ":" + std::getenv("PATH"), "HOLD_FFMPEG=" + ffmpeg_, "HOLD_FOLDER=" + folder_,
                "HOLD_GATE=" + gate(), "HOLD_BEFORE=" + before};
    }
    // Whether a child is held now.
    bool held() const { return exists(gate() + ".held"); }
    // Waits until a child of the program (our child pid) is held; false
    // if the program ended first.
    bool reached(pid_t pid) const
    {
        return waitFor([&] { return held(); }, pid);
    }
    void open() const { spit(gate(), ""); }

private:
    std::string gate() const { return bin_ + "/open"; }
    std::string folder_, bin_, ffmpeg_;
};

// ---- processes, as /proc shows them ----------------------------------------

// A file under /proc, or "" once the process is gone.
inline std::string readProc(const std::string &path)
{
    std::string text;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return text;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0)
        text.append(buf, static_cast<size_t>(n));
    close(fd);
    return text;
}

inline pid_t parentOf(pid_t pid)
{
    const std::string all = readProc("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = all.rfind(')');
    if (close == std::string::npos)
        return 0;
    std::istringstream rest(all.substr(close + 2));
    char state;
    pid_t ppid = 0;
    rest >> state >> ppid;
    return ppid;
}

inline std::vector<pid_t> allProcesses()
{
    std::vector<pid_t> pids;
    for (const std::string &name : listFolder("/proc"))
        if (!name.empty() && std::all_of(name.begin(), name.end(), ::isdigit))
            pids.push_back(std::stoi(name));
    return pids;
}

// Resident bytes of pid and all its descendants.
inline uint64_t treeMemory(pid_t root)
{
    const std::vector<pid_t> pids = allProcesses();
    std::map<pid_t, pid_t> parent;
    for (pid_t p : pids)
        parent[p] = parentOf(p);
    uint64_t total = 0;
    const uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
    for (pid_t p : pids) {
        pid_t up = p;
        for (int depth = 0; up > 1 && up != root && depth < 32; ++depth)
            up = parent[up];
        if (up != root)
            continue;
        std::istringstream statm(readProc("/proc/" + std::to_string(p) + "/statm"));
        uint64_t size = 0, resident = 0;
        statm >> size >> resident;
        total += resident * page;
    }
    return total;
}

// A picture in file order: top row first, red-green-blue.
struct Rgb {
    int32_t width = 0, height = 0;
    std::string bytes;
    bool operator==(const Rgb &o) const { return width == o.width && height == o.height && bytes == o.bytes; }
};

// Smooth colours with fine detail, different for each seed, so that every
// pass of the renderer leaves a visible trace in the bytes.
inline Rgb pattern(int32_t w, int32_t h, uint32_t seed)
{
    Rgb p{w, h, std::string(static_cast<size_t>(w) * h * 3, '\0')};
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            const size_t i = (static_cast<size_t>(y) * w + x) * 3;
            p.bytes[i] = static_cast<char>((x * 7 + y * 3 + seed * 50) & 0xFF);
            p.bytes[i + 1] = static_cast<char>((y * 11 + (x ^ y) + seed * 90) & 0xFF);
            p.bytes[i + 2] = static_cast<char>((x * y + seed * 13 + (x % 5) * 40) & 0xFF);
        }
    return p;
}

inline std::string ppmBytes(const Rgb &p)
{
    return "P6\n" + std::to_string(p.width) + " " + std::to_string(p.height) + "\n255\n" + p.bytes;
}

inline void writePpm(const std::string &path, const Rgb &p) { spit(path, ppmBytes(p)); }

// Reads the PPM the program writes: "P6\nW H\n255\n" and the pixels.
inline bool readPpm(const std::string &path, Rgb &p)
{
    const std::string data = slurp(path);
    std::istringstream in(data);
    std::string magic;
    int maxval = 0;
    in >> magic >> p.width >> p.height >> maxval;
    if (!in || magic != "P6" || maxval != 255 || in.get() != '\n')
        return false;
    const size_t start = static_cast<size_t>(in.tellg());
    p.bytes = data.substr(start);
    return p.bytes.size() == static_cast<size_t>(p.width) * p.height * 3;
}

// The host's layout: blue-green-red, rows padded to fourpeelStride, and
// memory row 0 is the bottom row unless topDown.
inline std::vector<unsigned char> hostLayout(const Rgb &p, bool topDown)
{
    const int32_t stride = fourpeelStride(p.width);
    std::vector<unsigned char> host(static_cast<size_t>(stride) * p.height, 0);
    for (int32_t y = 0; y < p.height; ++y) {
        const int32_t row = topDown ? y : p.height - 1 - y;
        for (int32_t x = 0; x < p.width; ++x)
            for (int c = 0; c < 3; ++c)
                host[static_cast<size_t>(row) * stride + x * 3 + c] =
                    static_cast<unsigned char>(p.bytes[(static_cast<size_t>(y) * p.width + x) * 3 + 2 - c]);
    }
    return host;
}

inline Rgb fromHostLayout(const std::vector<unsigned char> &host, int32_t w, int32_t h, bool topDown)
{
    const int32_t stride = fourpeelStride(w);
    Rgb p{w, h, std::string(static_cast<size_t>(w) * h * 3, '\0')};
    for (int32_t y = 0; y < h; ++y) {
        const int32_t row = topDown ? y : h - 1 - y;
        for (int32_t x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c)
                p.bytes[(static_cast<size_t>(y) * w + x) * 3 + 2 - c] =
                    static_cast<char>(host[static_cast<size_t>(row) * stride + x * 3 + c]);
    }
    return p;
}

#if defined(FOURPEEL_CLI)
// A fresh scratch folder per test, removed afterwards, in which the program
// runs.
class ScratchTest : public ::testing::Test {
protected:
    std::string dir;
    void SetUp() override
    {
        const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(info->test_suite_name()) + "." + info->name();
        for (char &c : name)
            if (c == '/')
                c = '_';
        std::string pattern = ::testing::TempDir() + "fourpeel-" + name + "-XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir = pattern;
    }
    void TearDown() override { run("rm", {"-rf", dir}, "/"); }
    std::string path(const std::string &name) const { return dir + "/" + name; }
    Result fourpeel(const std::vector<std::string> &args, const std::vector<std::string> &env = {}) const
    {
        return run(FOURPEEL_CLI, args, dir, env);
    }
    Result tool(const std::string &program, std::vector<std::string> args) const { return run(program, args, dir); }
    // ffmpeg making a fixture in the folder: quiet, writing over, and the
    // test stopped if it fails.
    void ffmpeg(std::vector<std::string> args) const
    {
        args.insert(args.begin(), {"-hide_banner", "-v", "error", "-nostdin", "-y"});
        const Result r = run("ffmpeg", args, dir);
        ASSERT_EQ(r.status, 0) << r.err;
    }
};
#endif

} // namespace clitest

#endif
