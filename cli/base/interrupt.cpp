// interrupt.cpp - the signal thread and the registry of outputs in flight.
#include "base/interrupt.h"
#include "base/errors.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <deque>
#include <exception>
#include <thread>
#include <vector>

#include <dirent.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace cli {

namespace {

struct Entry {
    int id;
    Debris kind;
    std::string path;
};

std::mutex registryLock;
std::vector<Entry> entries;
std::vector<pid_t> children;
std::vector<pid_t> gentleChildren; // also in children
int nextId = 1;
std::shared_mutex outputs;
std::atomic<bool> dying{false};
std::atomic<void (*)(int)> lastWords{nullptr};

sigset_t interruptSignals()
{
    sigset_t set;
    sigemptyset(&set);
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
        sigaddset(&set, sig);
    return set;
}

void cleanUpAndDie(int sig)
{
    dying = true;
    // No output is half-created while this lock is held, and none will be:
    // every thread that wants to write one now waits here until we die.
    outputs.lock();
    std::vector<Entry> todo;
    std::vector<pid_t> kids, gentle;
    {
        std::lock_guard<std::mutex> lock(registryLock);
        todo = entries;
        gentle = gentleChildren;
        for (pid_t pid : children)
            if (std::find(gentle.begin(), gentle.end(), pid) == gentle.end())
                kids.push_back(pid);
    }
    // Children that clean up after themselves (a batch's jobs) are asked to
    // stop and waited for, so that their partial outputs go too; one that
    // has not ended after a minute is killed with its process group.
    for (pid_t pid : gentle)
        kill(pid, SIGTERM);
    for (pid_t pid : gentle) {
        for (int tick = 0;; ++tick) {
            const pid_t got = waitpid(pid, nullptr, WNOHANG);
            if (got == pid || (got < 0 && errno != EINTR))
                break;
            if (tick == 6000)
                kill(-pid, SIGKILL);
            usleep(10000);
        }
    }
    for (pid_t pid : kids)
        kill(-pid, SIGKILL);
    for (pid_t pid : kids)
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    // Files and staging folders first, then the folders made to hold them,
    // the deepest (registered last) first.
    for (const Entry &e : todo)
        if (e.kind == Debris::File)
            unlink(e.path.c_str());
        else if (e.kind == Debris::Tree)
            removeTree(e.path);
    for (auto it = todo.rbegin(); it != todo.rend(); ++it)
        if (it->kind == Debris::Folder)
            rmdir(it->path.c_str());
    if (void (*report)(int) = lastWords.load()) {
        report(sig);
        _exit(STATUS_STOPPED);
    }
    std::signal(sig, SIG_DFL);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, sig);
    pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
    raise(sig);
    _exit(128 + sig); // not reached: the default action ends the process
}

} // namespace

void reportInterruptWith(void (*report)(int sig)) { lastWords = report; }

void installInterruptHandling()
{
    const sigset_t set = interruptSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    // A dying ffmpeg must turn into an error message, not kill us mid-write;
    // so must a file size limit.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
    std::thread([set] {
        for (;;) {
            int sig = 0;
            if (sigwait(&set, &sig) == 0)
                cleanUpAndDie(sig);
        }
    }).detach();
}

bool interrupted() { return dying.load(); }

void awaitInterrupt()
{
    for (;;)
        pause();
}

int registerDebris(Debris kind, const std::string &path)
{
    std::lock_guard<std::mutex> lock(registryLock);
    entries.push_back({nextId, kind, path});
    return nextId++;
}

void forgetDebris(int id)
{
    std::lock_guard<std::mutex> lock(registryLock);
    entries.erase(std::remove_if(entries.begin(), entries.end(), [id](const Entry &e) { return e.id == id; }),
                  entries.end());
}

void registerChild(pid_t pid)
{
    std::lock_guard<std::mutex> lock(registryLock);
    children.push_back(pid);
}

void forgetChild(pid_t pid)
{
    std::lock_guard<std::mutex> lock(registryLock);
    children.erase(std::remove(children.begin(), children.end(), pid), children.end());
    gentleChildren.erase(std::remove(gentleChildren.begin(), gentleChildren.end(), pid), gentleChildren.end());
}

void stopGently(pid_t pid)
{
    std::lock_guard<std::mutex> lock(registryLock);
    gentleChildren.push_back(pid);
}

void endChildren()
{
    std::vector<pid_t> kids;
    {
        std::lock_guard<std::mutex> lock(registryLock);
        kids.swap(children);
    }
    for (pid_t pid : kids)
        kill(-pid, SIGKILL);
    for (pid_t pid : kids)
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
}

void killChildren()
{
    // Under the lock: an owner forgets its child before it reaps it, so
    // no pid here has been reused.
    std::lock_guard<std::mutex> lock(registryLock);
    for (pid_t pid : children)
        kill(-pid, SIGKILL);
}

void onLastingThread(const std::function<void()> &job)
{
    struct Request {
        const std::function<void()> *job;
        std::exception_ptr error;
        bool done = false;
    };
    // Never destroyed: the thread still waits on them while exit() runs the
    // destructors of static objects.
    struct Queue {
        std::mutex m;
        std::condition_variable changed;
        std::deque<Request *> requests;
    };
    static Queue &q = *new Queue;
    static std::mutex &m = q.m;
    static std::condition_variable &changed = q.changed;
    static std::deque<Request *> &queue = q.requests;
    static std::once_flag started;
    std::call_once(started, [] {
        // Detached and never ending.
        std::thread([] {
            for (;;) {
                std::unique_lock<std::mutex> lock(m);
                changed.wait(lock, [] { return !queue.empty(); });
                Request *r = queue.front();
                queue.pop_front();
                lock.unlock();
                try {
                    (*r->job)();
                } catch (...) {
                    r->error = std::current_exception();
                }
                lock.lock();
                r->done = true;
                changed.notify_all();
            }
        }).detach();
    });
    Request request{&job, nullptr};
    std::unique_lock<std::mutex> lock(m);
    queue.push_back(&request);
    changed.notify_all();
    changed.wait(lock, [&] { return request.done; });
    if (request.error)
        std::rethrow_exception(request.error);
}

std::shared_lock<std::shared_mutex> outputGuard() { return std::shared_lock<std::shared_mutex>(outputs); }

void removeTree(const std::string &dir)
{
    if (DIR *d = opendir(dir.c_str())) {
        while (const dirent *e = readdir(d)) {
            const std::string name = e->d_name;
            if (name == "." || name == "..")
                continue;
            const std::string path = dir + "/" + name;
            struct stat st;
            if (lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
                removeTree(path);
            else
                unlink(path.c_str());
        }
        closedir(d);
    }
    rmdir(dir.c_str());
}

} // namespace cli
