// interrupt.h - what an interrupt must undo: outputs still being made and
// the ffmpeg children making them.
//
// SIGINT, SIGTERM and SIGHUP are blocked in every thread and taken by one
// thread of their own, which can therefore do real work: it waits until no
// output is being created or renamed, kills the children (so that no ffmpeg
// creates a file after it has been removed), removes every temporary file,
// staging folder and folder made for an output, and then dies of the same
// signal, so the shell sees the status 128 + signal.
#ifndef FOURPEEL_CLI_BASE_INTERRUPT_H
#define FOURPEEL_CLI_BASE_INTERRUPT_H

#include <functional>
#include <mutex>
#include <shared_mutex>
#include <string>

#include <sys/types.h>

namespace cli {

// Call first in main(), before any thread or child is started.
void installInterruptHandling();

// A caller that reads results (--json) rather than a shell: once the
// outputs are removed, report(sig) runs on the signal thread and the program
// exits with status 3 instead of dying of the signal.
void reportInterruptWith(void (*report)(int sig));

// Whether an interrupt is being handled. A terminal's Ctrl-C also reaches
// the ffmpeg children, so the work may fail at the same moment: the error
// is then not reported, and the program waits to die of the signal.
bool interrupted();
[[noreturn]] void awaitInterrupt();

enum class Debris {
    File,   // a temporary file
    Tree,   // a staging folder and the files in it
    Folder, // a folder made for an output; removed when empty
};

// Registers a path to remove if the program is interrupted; forget it once
// it has become (or been moved into) the user's output.
int registerDebris(Debris kind, const std::string &path);
void forgetDebris(int id);

// Each child leads a process group of its own (its pid), ended whole.
void registerChild(pid_t pid);
void forgetChild(pid_t pid);
// A registered child that removes its own partial outputs when it gets
// SIGTERM (a batch's job, which is this program): an interrupt sends it
// SIGTERM and waits for it before it kills the others.
void stopGently(pid_t pid);
// Kills every child still registered and reaps it: the last step of every
// way out of the program, so that no ffmpeg outlives it.
void endChildren();
// Kills every child still registered without reaping it: each one's owner
// reaps it (stopChildren in child_process.h).
void killChildren();

// Runs job on a thread that lives as long as the program and waits for it.
// A child started there with PR_SET_PDEATHSIG dies with the program, not
// with the (worker) thread that asked for it.
void onLastingThread(const std::function<void()> &job);

// Held while an output file is created, written or renamed, or a child is
// started: the interrupt waits for it, so it never removes a set of files
// while one more appears.
std::shared_lock<std::shared_mutex> outputGuard();

// Removes a folder and what it holds, depth first.
void removeTree(const std::string &dir);

} // namespace cli

#endif
