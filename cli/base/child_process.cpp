// child_process.cpp - the ffmpeg and ffprobe children: started by posix_spawnp
// with an argument vector, fed and drained through pipes.
#include "base/child_process.h"
#include "base/output_file.h"
#include "base/interrupt.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace cli {

namespace {

// Options every child gets first: quiet except for errors, never reading
// the terminal, only local files and our pipes.
const std::vector<std::string> COMMON = {"-hide_banner", "-nostdin", "-loglevel", "error"};
const std::vector<std::string> INPUT_GUARD = {"-protocol_whitelist", "file,pipe"};

// Each input as the first child saw it, to tell a file changed during the
// run.
struct Seen {
    dev_t dev;
    ino_t ino;
    off_t size;
    timespec mtime;
};
std::mutex seenLock;
std::map<std::string, Seen> seenInputs;

void rememberInput(const std::string &path)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        return;
    const std::lock_guard<std::mutex> lock(seenLock);
    seenInputs.emplace(path, Seen{st.st_dev, st.st_ino, st.st_size, st.st_mtim});
}

// The options an input file gets: only local files and our pipes, and for a
// picture whose name holds a '%', no numbered-sequence pattern, so that
// "shot%d.jpg" is that file and not shot1.jpg, shot2.jpg and so on.
std::vector<std::string> inputGuard(const std::string &path)
{
    rememberInput(path);
    std::vector<std::string> options = INPUT_GUARD;
    static const char *const containers[] = {".mp4", ".m4v", ".mov", ".mkv", ".webm", ".avi", ".gif",
                                             ".ts",  ".mts", ".m2ts", ".mpg", ".mpeg", ".flv", ".ogv",
                                             ".ogg", ".wmv", ".3gp", ".mxf", ".nut", ".y4m"};
    const std::string ext = lowerExtension(path);
    bool container = false;
    for (const char *c : containers)
        container = container || ext == c;
    if (path.find('%') != std::string::npos && !container)
        options.insert(options.end(), {"-f", "image2", "-pattern_type", "none"});
    return options;
}

std::string absolutePath(const std::string &path)
{
    if (!path.empty() && path[0] == '/')
        return path;
    char buf[PATH_MAX];
    if (!getcwd(buf, sizeof buf))
        throw fileError(path, std::string("cannot resolve the current folder: ") + std::strerror(errno));
    return std::string(buf) + "/" + path;
}

void append(std::vector<std::string> &to, const std::vector<std::string> &from)
{
    to.insert(to.end(), from.begin(), from.end());
}

bool readFully(int fd, unsigned char *data, size_t size, size_t &got)
{
    got = 0;
    while (got < size) {
        const ssize_t n = ::read(fd, data + got, size - got);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (n == 0)
            break;
        got += static_cast<size_t>(n);
    }
    return true;
}

bool writeFully(int fd, const unsigned char *data, size_t size)
{
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// ffmpeg starts its messages with the name it was given ("file:/abs/path: ");
// the user gave the short name, which our message already leads with.
std::string withoutName(std::string line)
{
    const std::string prefix = "file:";
    const size_t at = line.find(prefix);
    if (at != std::string::npos) {
        const size_t colon = line.find(": ", at);
        if (colon != std::string::npos)
            line.erase(at, colon + 2 - at);
    }
    return line;
}

std::string programNotFound(const std::string &program, const std::string &what)
{
    return what + ": needs ffmpeg, but the " + program +
           " program was not found (install the Debian package ffmpeg)";
}

std::string seconds(double s)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.6f", s);
    return buf;
}

// The full name of a program found on PATH (resolved here, so that the
// child between clone and exec does no more than system calls).
std::string findProgram(const std::string &name)
{
    if (name.find('/') != std::string::npos)
        return name;
    static std::mutex m;
    static std::map<std::string, std::string> found;
    const std::lock_guard<std::mutex> lock(m);
    auto it = found.find(name);
    if (it != found.end())
        return it->second;
    const char *path = std::getenv("PATH");
    std::string dirs = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
    std::string result;
    size_t start = 0;
    while (start <= dirs.size()) {
        const size_t colon = std::min(dirs.find(':', start), dirs.size());
        std::string dir = dirs.substr(start, colon - start);
        if (dir.empty())
            dir = ".";
        const std::string candidate = dir + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) {
            result = candidate;
            break;
        }
        start = colon + 1;
    }
    if (!result.empty())
        found[name] = result;
    return result;
}

struct SpawnRequest {
    const char *program = nullptr;
    char **argv = nullptr, **envp = nullptr;
    int fds[3] = {-1, -1, -1}; // -1: /dev/null
    int nullIn = -1, nullOut = -1;
    pid_t parent = 0;
    volatile int error = 0;    // set by the child when exec fails
};

// The child between clone and exec: it shares our memory and our thread's
// state, so it makes raw system calls only (no library code, no sanitizer
// hooks). It dies with the program (the parent-death signal, tied to the
// lasting thread that cloned it), leads a process group of its own, and
// gets the default handling of the signals we ignore or block.
__attribute__((no_sanitize("address", "thread", "undefined"))) int childMain(void *arg)
{
    auto *r = static_cast<SpawnRequest *>(arg);
    if (syscall(SYS_prctl, PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0) != 0 || syscall(SYS_getppid) != r->parent)
        syscall(SYS_exit_group, 127);
    syscall(SYS_setpgid, 0, 0);
    const int from[3] = {r->fds[0] >= 0 ? r->fds[0] : r->nullIn, r->fds[1] >= 0 ? r->fds[1] : r->nullOut,
                         r->fds[2]};
    for (int fd = 0; fd < 3; ++fd) {
        const long rc = from[fd] == fd ? syscall(SYS_fcntl, fd, F_SETFD, 0) : syscall(SYS_dup3, from[fd], fd, 0);
        if (rc < 0) {
            r->error = EBADF;
            syscall(SYS_exit_group, 127);
        }
    }
    // The kernel's own sigaction: all zero is SIG_DFL.
    struct {
        void *handler;
        unsigned long flags;
        void *restorer;
        unsigned long mask;
    } dfl = {nullptr, 0, nullptr, 0};
    syscall(SYS_rt_sigaction, SIGPIPE, &dfl, nullptr, sizeof dfl.mask);
    syscall(SYS_rt_sigaction, SIGXFSZ, &dfl, nullptr, sizeof dfl.mask);
    const unsigned long none = 0;
    syscall(SYS_rt_sigprocmask, SIG_SETMASK, &none, nullptr, sizeof none);
    syscall(SYS_execve, r->program, r->argv, r->envp);
    r->error = errno != 0 ? errno : ENOEXEC;
    syscall(SYS_exit_group, 127);
    return 127;
}

// clone(CLONE_VM | CLONE_VFORK), as posix_spawn does, so that a large
// program starts a child without copying its page tables; returns 0 or an
// errno value.
int spawnChild(SpawnRequest &r, pid_t &pid)
{
    static const int nullIn = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    static const int nullOut = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (nullIn < 0 || nullOut < 0)
        return EMFILE;
    r.nullIn = nullIn;
    r.nullOut = nullOut;
    r.parent = getpid();
#if defined(__SANITIZE_THREAD__)
    // ThreadSanitizer cannot follow a child that shares our memory; its
    // own fork() it can.
    pid = fork();
    if (pid == 0)
        childMain(&r);
    if (pid < 0)
        return errno;
    // The child's copy of the request cannot tell an exec that failed:
    // a status of 127 then says so.
#else
    constexpr size_t STACK = 64 * 1024;
    std::vector<unsigned char> stack(STACK);
    pid = clone(childMain, stack.data() + STACK, CLONE_VM | CLONE_VFORK | SIGCHLD, &r);
    if (pid < 0)
        return errno;
#endif
    if (r.error != 0) {
        int st = 0;
        while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
        }
        pid = -1;
        return r.error;
    }
    return 0;
}

} // namespace

// ---- Process -------------------------------------------------------------

Process::Process(const std::vector<std::string> &argv, bool pipeIn, bool pipeOut, const std::string &what,
                 const std::vector<std::string> &env, bool keepOut)
{
    int inPipe[2] = {-1, -1}, outPipe[2] = {-1, -1};
    auto closeAll = [&] {
        for (int fd : {inPipe[0], inPipe[1], outPipe[0], outPipe[1], err_})
            if (fd >= 0)
                ::close(fd);
        err_ = -1;
    };
    // Close-on-exec everywhere: a second child must not hold our pipes open,
    // or the first would never see the end of its input.
    if ((pipeIn && pipe2(inPipe, O_CLOEXEC) != 0) || (pipeOut && pipe2(outPipe, O_CLOEXEC) != 0) ||
        (err_ = memfd_create("ffmpeg-stderr", MFD_CLOEXEC)) < 0) {
        closeAll();
        throw failure(what + ": cannot start " + argv[0] + ": " + std::strerror(errno));
    }
    std::vector<char *> args;
    for (const std::string &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char *> envp;
    for (char **e = environ; *e; ++e) {
        bool replaced = false;
        for (const std::string &kv : env)
            replaced = replaced || std::strncmp(*e, kv.c_str(), kv.find('=') + 1) == 0;
        if (!replaced)
            envp.push_back(*e);
    }
    for (const std::string &kv : env)
        envp.push_back(const_cast<char *>(kv.c_str()));
    envp.push_back(nullptr);
    const std::string program = findProgram(argv[0]);
    if (program.empty()) {
        closeAll();
        throw failure(programNotFound(argv[0], what));
    }
    SpawnRequest request;
    request.program = program.c_str();
    request.argv = args.data();
    request.envp = envp.data();
    request.fds[0] = pipeIn ? inPipe[0] : -1;
    request.fds[1] = pipeOut ? outPipe[1] : keepOut ? STDOUT_FILENO : -1;
    request.fds[2] = err_;
    // Started and registered as one step, so an interrupt always finds the
    // child it must stop before it removes what the child writes.
    int rc = 0;
    {
        const auto guard = outputGuard();
        onLastingThread([&] { rc = spawnChild(request, pid_); });
        if (rc == 0)
            registerChild(pid_);
    }
    if (rc != 0) {
        pid_ = -1;
        closeAll();
        throw failure(what + ": cannot start " + argv[0] + ": " + std::strerror(rc));
    }
    if (pipeIn) {
        ::close(inPipe[0]);
        in_ = inPipe[1];
    }
    if (pipeOut) {
        ::close(outPipe[1]);
        out_ = outPipe[0];
    }
}

Process::~Process()
{
    closeIn();
    if (out_ >= 0)
        ::close(out_);
    out_ = -1;
    // Only an error abandons a child, and its output is thrown away: it is
    // killed outright, since an encoder stuck on a failed muxer may never
    // act on SIGTERM.
    if (pid_ > 0 && !waited_) {
        end();
        wait();
    }
    if (err_ >= 0)
        ::close(err_);
}

void Process::end()
{
    const std::lock_guard<std::mutex> lock(reap_);
    if (pid_ > 0 && !waited_) {
        ended_ = true;
        ::kill(-pid_, SIGKILL);
    }
}

void Process::closeIn()
{
    if (in_ >= 0)
        ::close(in_);
    in_ = -1;
}

int Process::wait()
{
    {
        const std::lock_guard<std::mutex> lock(reap_);
        if (waited_)
            return status_;
    }
    // Wait for the exit without reaping, then reap under the lock.
    siginfo_t info;
    while (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
    }
    const std::lock_guard<std::mutex> lock(reap_);
    int st = 0;
    while (waitpid(pid_, &st, 0) < 0 && errno == EINTR) {
    }
    waited_ = true;
    forgetChild(pid_);
    status_ = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    signal_ = WIFSIGNALED(st) && !ended_ ? WTERMSIG(st) : 0;
    return status_;
}

std::string Process::errorLine() const
{
    std::string text;
    char buf[4096];
    off_t offset = 0;
    ssize_t n;
    while ((n = pread(err_, buf, sizeof buf, offset)) > 0) {
        text.append(buf, static_cast<size_t>(n));
        offset += n;
        if (text.size() > (1u << 20))
            break;
    }
    // ffmpeg's "Last message repeated N times" and its closing words say
    // nothing of what failed: the line before them does.
    std::string line;
    for (;;) {
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
            text.pop_back();
        const size_t nl = text.find_last_of('\n');
        line = nl == std::string::npos ? text : text.substr(nl + 1);
        const bool empty = line.find("Last message repeated") != std::string::npos || line == "Conversion failed!";
        if (!empty || nl == std::string::npos)
            break;
        text.erase(nl);
    }
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
        line.erase(0, 1);
    if (line.size() > 300)
        line = line.substr(0, 300) + "...";
    return line;
}

// ---- failures ------------------------------------------------------------

std::string storageProblem(const std::string &line)
{
    if (line.find(std::strerror(ENOSPC)) != std::string::npos)
        return "the disk is full";
    if (line.find(std::strerror(EFBIG)) != std::string::npos)
        return "the file size limit is reached";
    if (line.find(std::strerror(EDQUOT)) != std::string::npos)
        return "the disk quota is exceeded";
    return "";
}

bool inputChanged(const std::string &path)
{
    Seen then;
    {
        const std::lock_guard<std::mutex> lock(seenLock);
        auto it = seenInputs.find(path);
        if (it == seenInputs.end())
            return false;
        then = it->second;
    }
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        return true;
    return st.st_dev != then.dev || st.st_ino != then.ino || st.st_size != then.size ||
           st.st_mtim.tv_sec != then.mtime.tv_sec || st.st_mtim.tv_nsec != then.mtime.tv_nsec;
}

Error childFailure(const Process &p, const std::string &name, const std::string &failed, const std::string &role,
                   const std::string &output, bool makesOutput)
{
    const std::string line = withoutName(p.errorLine());
    const std::string storage = storageProblem(line);
    if (!storage.empty() && !output.empty())
        return fileError(output, storage + " (ffmpeg could not write it)");
    if (inputChanged(name))
        return fileError(name, "changed while it was being read; ffmpeg cannot decode it any more; nothing was written");
    if (p.signal() != 0)
        return fileError(output.empty() || !makesOutput ? name : output, "the ffmpeg " + role + " was killed by a signal (" +
                                                             std::string(strsignal(p.signal())) + ")");
    return fileError(name, failed + (line.empty() ? std::string() : ": " + line));
}

// ---- names, rates, probing -----------------------------------------------

std::string ffmpegName(const std::string &path) { return "file:" + absolutePath(path); }

std::vector<std::string> inputOptions(const std::string &path) { return inputGuard(path); }

std::string captureOutput(const std::vector<std::string> &argv, const std::string &what)
{
    Process p(argv, false, true, what);
    growPipe(p.out(), SIZE_MAX);
    std::string text;
    std::vector<char> buf(1 << 16);
    ssize_t n;
    while ((n = ::read(p.out(), buf.data(), buf.size())) > 0 || (n < 0 && errno == EINTR))
        if (n > 0)
            text.append(buf.data(), static_cast<size_t>(n));
    if (p.wait() != 0) {
        const std::string why = withoutName(p.errorLine());
        throw fileError(what, "ffmpeg cannot decode it" + (why.empty() ? std::string() : ": " + why));
    }
    return text;
}

void growPipe(int fd, size_t wanted)
{
    static const long limit = [] {
        long v = 0;
        if (FILE *f = std::fopen("/proc/sys/fs/pipe-max-size", "r")) {
            if (std::fscanf(f, "%ld", &v) != 1)
                v = 0;
            std::fclose(f);
        }
        return v;
    }();
    const long now = fcntl(fd, F_GETPIPE_SZ);
    if (limit <= 0 || now < 0 || static_cast<size_t>(now) >= wanted || now >= limit)
        return;
    // Best effort: a user over the per-user pipe budget keeps the default.
    (void)fcntl(fd, F_SETPIPE_SZ, static_cast<int>(std::min<long>(limit, INT_MAX)));
}

bool pixFmtHasAlpha(const std::string &fmt)
{
    // Formats with an alpha channel, and palettes, which may hold a
    // transparent entry (GIF, PNG).
    return fmt == "pal8" || fmt.find("rgba") != std::string::npos || fmt.find("bgra") != std::string::npos ||
           fmt.find("argb") != std::string::npos || fmt.find("abgr") != std::string::npos ||
           fmt.compare(0, 2, "ya") == 0 || fmt.compare(0, 4, "yuva") == 0 || fmt.compare(0, 5, "gbrap") == 0;
}

double parseRate(const std::string &rate)
{
    const char *s = rate.c_str();
    char *end = nullptr;
    errno = 0;
    const double num = std::strtod(s, &end);
    if (end == s || errno != 0)
        return 0;
    double value = num;
    if (*end == '/') {
        const char *d = end + 1;
        const double den = std::strtod(d, &end);
        if (end == d || den <= 0)
            return 0;
        value = num / den;
    }
    if (*end != '\0' || !std::isfinite(value) || value <= 0 || value > 1000)
        return 0;
    return value;
}

// Everything a child writes to its standard output, until it closes it.
static std::string readOutput(Process &p)
{
    std::string text;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(p.out(), buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0)
            text.append(buf, static_cast<size_t>(n));
    return text;
}

MediaInfo probeMedia(const std::string &path)
{
    std::vector<std::string> argv = {"ffprobe", "-v", "error"};
    append(argv, inputGuard(path));
    append(argv, {"-show_entries", "stream=codec_type,width,height,avg_frame_rate,r_frame_rate,duration,pix_fmt:format=duration,format_name",
                  "-of", "default=noprint_wrappers=0", ffmpegName(path)});
    Process p(argv, false, true, path);
    const std::string text = readOutput(p);
    if (p.wait() != 0) {
        const std::string why = withoutName(p.errorLine());
        throw fileError(path, "ffmpeg cannot decode it" + (why.empty() ? std::string() : ": " + why));
    }

    // Sections of key=value lines; the first video stream and the first
    // audio stream are what counts.
    MediaInfo info;
    bool video = false, audio = false;
    double formatDuration = 0, streamDuration = 0;
    std::map<std::string, std::string> fields;
    std::string section;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line == "[STREAM]" || line == "[FORMAT]") {
            section = line;
            fields.clear();
            continue;
        }
        if (line == "[/STREAM]") {
            if (fields["codec_type"] == "video" && !video) {
                video = true;
                info.width = std::atoi(fields["width"].c_str());
                info.height = std::atoi(fields["height"].c_str());
                std::string rate = fields["avg_frame_rate"];
                if (parseRate(rate) == 0)
                    rate = fields["r_frame_rate"];
                if (parseRate(rate) > 0) {
                    info.frameRate = rate;
                    info.fps = parseRate(rate);
                }
                streamDuration = std::atof(fields["duration"].c_str());
                info.hasAlpha = pixFmtHasAlpha(fields["pix_fmt"]);
            } else if (fields["codec_type"] == "audio") {
                audio = true;
            }
            continue;
        }
        if (line == "[/FORMAT]") {
            formatDuration = std::atof(fields["duration"].c_str());
            // ffmpeg reads single pictures through its image demuxers.
            const std::string &format = fields["format_name"];
            info.isStill = format == "image2" || (format.size() > 5 && format.compare(format.size() - 5, 5, "_pipe") == 0);
            continue;
        }
        const size_t eq = line.find('=');
        if (eq != std::string::npos)
            fields[line.substr(0, eq)] = line.substr(eq + 1);
    }
    if (!video || info.width <= 0 || info.height <= 0)
        throw fileError(path, "no video or picture that ffmpeg can decode");
    info.hasAudio = audio;
    info.duration = streamDuration > 0 ? streamDuration : formatDuration;
    return info;
}

// ---- encoder arguments ---------------------------------------------------

std::vector<std::string> colourTagArgs(const Colour &c)
{
    return {"-colorspace", c.matrix, "-color_primaries", c.primaries, "-color_trc", c.transfer,
            "-color_range", c.rangeName()};
}

std::string gifPaletteFilter()
{
    return "split[gif_a][gif_b];[gif_a]palettegen=stats_mode=full[gif_p];[gif_b][gif_p]paletteuse=dither=bayer";
}

// ---- VideoReader ---------------------------------------------------------

namespace {
std::vector<std::string> readerArgs(const std::string &path, int32_t w, int32_t h, bool scale,
                                    const std::string &rate)
{
    std::vector<std::string> argv = {"ffmpeg"};
    append(argv, COMMON);
    append(argv, inputGuard(path));
    append(argv, {"-i", ffmpegName(path), "-map", "0:V:0", "-an", "-sn"});
    std::string filters;
    if (!rate.empty())
        filters = "fps=" + rate;
    if (scale) {
        if (!filters.empty())
            filters += ',';
        filters += "scale=";
        filters += std::to_string(w);
        filters += ':';
        filters += std::to_string(h);
        filters += ":flags=bicubic";
    }
    if (!filters.empty())
        append(argv, {"-vf", filters});
    append(argv, {"-f", "rawvideo", "-pix_fmt", "rgb24", "pipe:1"});
    return argv;
}
} // namespace

VideoReader::VideoReader(const std::string &path, int32_t width, int32_t height, bool scale, const std::string &rate)
    : path_(path), width_(width), height_(height), background_(-1),
      process_(readerArgs(path, width, height, scale, rate), false, true, path)
{
    growPipe(process_.out(), static_cast<size_t>(width) * height * 3);
}

VideoReader::VideoReader(const std::string &path, int32_t width, int32_t height, const std::string &filters,
                         int64_t background)
    : path_(path), width_(width), height_(height), background_(background), process_(
          [&] {
              // Orientation is in `filters`: ffmpeg's own turning (which
              // knows no mirroring) stays off.
              std::vector<std::string> argv = {"ffmpeg"};
              append(argv, COMMON);
              append(argv, {"-noautorotate"});
              append(argv, steadyInput());
              append(argv, inputGuard(path));
              append(argv, {"-i", ffmpegName(path), "-map", "0:V:0", "-an", "-sn", "-vf", filters, "-f", "rawvideo",
                            "-pix_fmt", background >= 0 ? "rgba" : "rgb24", "pipe:1"});
              return argv;
          }(),
          false, true, path)
{
    growPipe(process_.out(), static_cast<size_t>(width) * height * 3);
}

bool VideoReader::next(Picture &frame)
{
    if (ended_)
        return false;
    if (frame.width != width_ || frame.height != height_ || frame.bytes() != static_cast<size_t>(width_) * height_ * 3)
        frame = Picture(width_, height_);
    size_t got = 0;
    const size_t want = background_ >= 0 ? frame.bytes() / 3 * 4 : frame.bytes();
    if (background_ >= 0)
        rgba_.resize(want);
    if (!readFully(process_.out(), background_ >= 0 ? rgba_.data() : frame.rgb.data(), want, got))
        throw fileError(path_, std::string("cannot read from ffmpeg: ") + std::strerror(errno));
    if (got == want) {
        if (background_ >= 0)
            compositeOver(rgba_.data(), static_cast<uint32_t>(background_), frame);
        return true;
    }
    ended_ = true;
    if (process_.wait() != 0)
        throw childFailure(process_, path_, "ffmpeg cannot decode it", "decoding it");
    if (got != 0)
        throw fileError(path_, "ffmpeg delivered a partial frame");
    return false;
}

// ---- VideoWriter ---------------------------------------------------------

bool isVideoExtension(const std::string &ext)
{
    return ext == ".gif" || ext == ".mp4" || ext == ".webm" || ext == ".mkv" || ext == ".mov";
}

namespace {
std::vector<std::string> writerArgs(const std::string &target, const std::string &tempPath, int32_t w, int32_t h,
                                    const std::string &rate, const EncodeOptions &encode, const AudioPlan &audio,
                                    const Colour &colour)
{
    std::vector<std::string> argv = {"ffmpeg"};
    append(argv, COMMON);
    append(argv, INPUT_GUARD);
    append(argv, {"-f", "rawvideo", "-pix_fmt", "rgb24", "-s", std::to_string(w) + "x" + std::to_string(h), "-r",
                  rate, "-i", "pipe:0"});
    const std::string ext = tempPath == "-" ? ".mkv" : lowerExtension(target);
    const bool withAudio = audio.wanted && ext != ".gif";
    if (withAudio) {
        // Each clip's audio is brought to one format and padded or cut to
        // its clip's length, so the cross-fade lines up with the picture;
        // a clip without audio contributes silence of its length.
        std::string graph;
        int input = 1;
        auto leg = [&](const std::string &file, double duration, const char *label) {
            if (!file.empty()) {
                append(argv, inputGuard(file));
                append(argv, {"-i", ffmpegName(file)});
                graph += '[';
                graph += std::to_string(input++);
                graph += ":a:0]aresample=48000,";
            } else {
                graph += "anullsrc=r=48000:cl=stereo,";
            }
            graph += "aformat=sample_fmts=fltp:sample_rates=48000:channel_layouts=stereo,apad,atrim=0:" +
                     seconds(duration) + "[" + label + "];";
        };
        leg(audio.first, audio.firstDuration, "a0");
        leg(audio.second, audio.secondDuration, "a1");
        graph += "[a0][a1]acrossfade=d=" + seconds(audio.overlap) + ":c1=tri:c2=tri[aout]";
        append(argv, {"-filter_complex", graph, "-map", "0:v", "-map", "[aout]"});
    }
    EncodeOptions resolved = encode;
    if (ext != ".gif" && resolved.encoder.empty())
        resolveEncoding(target, resolved);
    append(argv, encoderArguments(ext, resolved, withAudio, colour, false));
    // Above 4K an encoder's memory grows with its threads by hundreds of
    // MiB each (x264 at 8192x4352: 3.6 GiB on one, 6.3 GiB on fifteen).
    if (ext != ".gif" && static_cast<int64_t>(w) * h > 3840 * 2160)
        append(argv, {"-threads", "4"});
    if (tempPath == "-")
        append(argv, {"-f", ext == ".webm" ? "webm" : "matroska", "pipe:1"});
    else
        append(argv, {"-y", ffmpegName(tempPath)});
    return argv;
}
} // namespace

VideoWriter::VideoWriter(const std::string &target, const std::string &tempPath, int32_t width, int32_t height,
                         const std::string &rate, const EncodeOptions &encode, const AudioPlan &audio,
                         const Colour &colour)
    : target_(target), temp_(tempPath),
      process_(writerArgs(target, tempPath, width, height, rate, encode, audio, colour), true, false, target, {},
               tempPath == "-")
{
    growPipe(process_.in(), static_cast<size_t>(width) * height * 3);
}

// ffmpeg names the file it writes; the user knows it by the output's name.
std::string VideoWriter::reason() const
{
    std::string why = process_.errorLine();
    for (const std::string &name : {ffmpegName(temp_), absolutePath(temp_), temp_}) {
        for (size_t at; !name.empty() && (at = why.find(name)) != std::string::npos;)
            why.replace(at, name.size(), target_);
    }
    return why.empty() ? why : ": " + why;
}

void VideoWriter::write(const Picture &frame)
{
    if (!writeFully(process_.in(), frame.rgb.data(), frame.bytes())) {
        process_.closeIn();
        process_.wait();
        fail("ffmpeg stopped encoding");
    }
}

void VideoWriter::finish()
{
    process_.closeIn();
    if (process_.wait() != 0)
        fail("ffmpeg could not encode it");
}

void VideoWriter::fail(const std::string &failed) const
{
    const std::string why = reason();
    const std::string storage = storageProblem(why);
    if (!storage.empty())
        throw fileError(target_, storage + " (ffmpeg could not write it)");
    if (process_.signal() != 0)
        throw fileError(target_, "the ffmpeg encoding it was killed by a signal (" +
                                     std::string(strsignal(process_.signal())) + ")");
    throw fileError(target_, failed + why);
}

void writePictureWithFfmpeg(const std::string &target, const std::string &tempPath, const Picture &picture)
{
    std::vector<std::string> argv = {"ffmpeg"};
    append(argv, COMMON);
    append(argv, INPUT_GUARD);
    append(argv, {"-f", "rawvideo", "-pix_fmt", "rgb24", "-s",
                  std::to_string(picture.width) + "x" + std::to_string(picture.height), "-i", "pipe:0",
                  "-frames:v", "1", "-update", "1", "-f", "image2", "-y", ffmpegName(tempPath)});
    Process p(argv, true, false, target);
    const bool ok = writeFully(p.in(), picture.rgb.data(), picture.bytes());
    p.closeIn();
    if (p.wait() != 0 || !ok) {
        const std::string why = p.errorLine();
        const std::string storage = storageProblem(why);
        if (!storage.empty())
            throw fileError(target, storage + " (ffmpeg could not write it)");
        throw fileError(target, "ffmpeg could not write it" + (why.empty() ? std::string() : ": " + why));
    }
}

std::vector<std::string> encoderPixelFormats(const std::string &encoder, const std::string &what)
{
    Process p({"ffmpeg", "-hide_banner", "-nostdin", "-h", "encoder=" + encoder}, false, true, what);
    const std::string text = readOutput(p);
    p.wait();
    std::vector<std::string> formats;
    const std::string key = "Supported pixel formats:";
    const size_t at = text.find(key);
    if (at == std::string::npos)
        return formats;
    const size_t end = text.find('\n', at);
    std::string list = text.substr(at + key.size(), end == std::string::npos ? std::string::npos : end - at - key.size());
    size_t start = 0;
    while (start < list.size()) {
        const size_t space = list.find(' ', start);
        const std::string word = list.substr(start, space == std::string::npos ? std::string::npos : space - start);
        if (!word.empty())
            formats.push_back(word);
        if (space == std::string::npos)
            break;
        start = space + 1;
    }
    return formats;
}

} // namespace cli
