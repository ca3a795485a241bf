// child_process.cpp - the children (ffmpeg and ffprobe): started by clone and
// exec with an argument vector, fed and drained through pipes, and ended
// with their process group.
#include "base/child_process.h"
#include "base/errors.h"
#include "base/interrupt.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include <fcntl.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace cli {

namespace {
// A child that cannot start for want of processes, memory or descriptors
// may start elsewhere or later: a resource error, not the file's.
Error spawnError(const std::string &what, const std::string &program, int err)
{
    const Reason reason = err == EAGAIN ? Reason::Resource : errnoReason(err);
    return Error(reason, what, what + ": cannot start " + program + ": " + std::strerror(err));
}
} // namespace


namespace {

std::string programNotFound(const std::string &program, const std::string &what)
{
    return what + ": needs ffmpeg, but the " + program +
           " program was not found (install the Debian package ffmpeg)";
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
    bool limitAddressSpace = false;
    struct {
        uint64_t cur, max;
    } addressSpace = {0, 0};   // the kernel's rlimit64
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
    if (r->limitAddressSpace && syscall(SYS_prlimit64, 0, RLIMIT_AS, &r->addressSpace, nullptr) != 0) {
        r->error = errno != 0 ? errno : EPERM;
        syscall(SYS_exit_group, 127);
    }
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

std::atomic<bool> stopped{false};

} // namespace

void stopChildren()
{
    // Set first: a child started from now on is refused, and one being
    // started now is registered (under the interrupt's guard) before it
    // can be missed by the kill.
    stopped = true;
    killChildren();
}

bool childrenStopped() { return stopped; }

// ---- Process -------------------------------------------------------------

Process::Process(const std::vector<std::string> &argv, bool pipeIn, bool pipeOut, const std::string &what,
                 const std::vector<std::string> &env, bool keepOut, uint64_t addressSpace)
{
    if (stopped)
        throw Error(STATUS_FAILURE, what + ": " + argv[0] + " not started: the run is stopping", ErrorKind::Stopped);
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
        const int err = errno;
        closeAll();
        throw spawnError(what, argv[0], err);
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
    if (addressSpace > 0) {
        // Never above the hard limit we have ourselves, which a child
        // cannot raise (RLIM_INFINITY is the kernel's all ones).
        struct rlimit own = {RLIM_INFINITY, RLIM_INFINITY};
        getrlimit(RLIMIT_AS, &own);
        request.limitAddressSpace = true;
        request.addressSpace.max = static_cast<uint64_t>(own.rlim_max);
        request.addressSpace.cur = std::min<uint64_t>(addressSpace, request.addressSpace.max);
    }
    // Started and registered as one step, so an interrupt always finds the
    // child it must stop before it removes what the child writes.
    int rc = 0;
    {
        const auto guard = outputGuard();
        onLastingThread([&] { rc = spawnChild(request, pid_); });
        if (rc == 0)
            registerChild(pid_);
    }
    // Stopped while it started: it goes with the others.
    if (rc == 0 && stopped)
        end();
    if (rc != 0) {
        pid_ = -1;
        closeAll();
        throw spawnError(what, argv[0], rc);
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
    // Forgotten while it is a zombie, whose pid cannot be reused yet, so
    // that killChildren never signals a stranger.
    forgetChild(pid_);
    int st = 0;
    while (waitpid(pid_, &st, 0) < 0 && errno == EINTR) {
    }
    waited_ = true;
    status_ = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    signal_ = WIFSIGNALED(st) && !ended_ && !stopped ? WTERMSIG(st) : 0;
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

std::string readToEnd(Process &p)
{
    std::string text;
    std::vector<char> buf(1 << 16);
    ssize_t n;
    while ((n = ::read(p.out(), buf.data(), buf.size())) > 0 || (n < 0 && errno == EINTR))
        if (n > 0)
            text.append(buf.data(), static_cast<size_t>(n));
    return text;
}

} // namespace cli
