// child_process.h - the program's children (ffmpeg and ffprobe), started
// with an argument vector (no shell), each leading a process group of its
// own, and our ends of their pipes.
#ifndef FOURPEEL_CLI_BASE_CHILD_PROCESS_H
#define FOURPEEL_CLI_BASE_CHILD_PROCESS_H

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include <sys/types.h>

namespace cli {

// A running child with our ends of its pipes. Its standard error is kept in
// memory-backed file so that a failure can be reported with ffmpeg's words.
class Process {
public:
    // what: the file the child works on, for messages.
    // env: "NAME=VALUE" entries that replace or extend our environment.
    // keepOut: the child writes to our own standard output (pipeOut false).
    // addressSpace: bytes of address space the child may map (RLIMIT_AS),
    // 0 for ours: a reader of a hostile file is bounded too.
    Process(const std::vector<std::string> &argv, bool pipeIn, bool pipeOut, const std::string &what,
            const std::vector<std::string> &env = {}, bool keepOut = false, uint64_t addressSpace = 0);
    ~Process(); // terminates a child still running
    Process(const Process &) = delete;
    Process &operator=(const Process &) = delete;

    int in() const { return in_; }
    int out() const { return out_; }
    pid_t pid() const { return pid_; }
    void closeIn();
    void end(); // kills a child still running, and its process group
    int wait();                    // exit status; -1 after a signal
    int signal() const { return signal_; } // after wait(): the signal that ended it, 0 if none or end()
    std::string errorLine() const; // last line ffmpeg wrote to stderr that says something

private:
    pid_t pid_ = -1;
    int in_ = -1, out_ = -1, err_ = -1;
    int status_ = 0;
    int signal_ = 0;
    bool ended_ = false; // end() was called
    // end() may come from another thread than wait(): the child is
    // reaped under this lock, so its pid is never signalled once reused.
    std::mutex reap_;
    bool waited_ = false;
};

// Once a run has failed and its error is known, stopChildren() kills every
// child still running (their deaths are then ours, not reported as kills)
// and makes every later Process throw an ErrorKind::Stopped error instead
// of starting, so that nothing new begins while the failure is told. The
// program ends after it: there is no way back.
void stopChildren();
bool childrenStopped();

// Makes a pipe as large as the system allows (fs.pipe-max-size) when it
// holds less than `wanted` bytes, so that whole frames cross in few calls.
void growPipe(int fd, size_t wanted);
// Everything a child writes to its standard output, until it closes it.
std::string readToEnd(Process &p);

} // namespace cli

#endif
