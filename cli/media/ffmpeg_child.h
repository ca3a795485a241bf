// ffmpeg_child.h - ffmpeg and ffprobe as this program starts them.
//
// Every child's arguments begin the same way (ffmpegCommand()). Every file
// name reaches it as "file:" followed by an absolute path, with only the
// file and pipe protocols allowed, so a name can be neither an option nor a
// URL. A child's failure is said in one line, in its own words where they
// say more than ours.
#ifndef FOURPEEL_CLI_MEDIA_FFMPEG_CHILD_H
#define FOURPEEL_CLI_MEDIA_FFMPEG_CHILD_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/child_process.h"
#include "base/errors.h"

namespace cli {

// "ffmpeg" and the options every ffmpeg child gets first: quiet except for
// errors, never reading the terminal.
std::vector<std::string> ffmpegCommand();
// Only local files and our pipes: the options before a pipe input.
std::vector<std::string> localProtocolsOnly();
// Appends arguments to an argument vector.
void append(std::vector<std::string> &to, const std::vector<std::string> &from);

// The name under which ffmpeg sees a local file.
std::string ffmpegName(const std::string &path);
std::string absolutePath(const std::string &path);
// The options that go before "-i" and the name of a local file: only the
// file and pipe protocols, and no numbered-sequence pattern for a picture.
// The file is remembered as it is now, for inputChanged().
std::vector<std::string> inputOptions(const std::string &path);

// The one-line error for a child that failed: `name` and `failed` as it is
// said when nothing better is known ("ffmpeg cannot decode it" and its
// last words). Better reasons come first: a full disk (or file size limit,
// or quota) in its words is said against `output` when given; an input
// that changed since the run began, against that input; a child killed
// by a signal that was not ours, with `role` ("decoding its end"), against
// `output` when given and the child makes it (`makesOutput`), else `name`.
Error childFailure(const Process &p, const std::string &name, const std::string &failed, const std::string &role,
                   const std::string &output = "", bool makesOutput = true);
// What a line of ffmpeg's says of the disk: "the disk is full" and the
// like, or "".
std::string storageProblem(const std::string &line);
// Whether a file a child read has changed (size, time, or replaced) since
// the first child read it.
bool inputChanged(const std::string &path);
// ffmpeg's line without the "file:/abs/path: " it starts with: the user
// gave the short name, which our message already leads with.
std::string withoutName(std::string line);

// Runs a program (ffprobe) that reads `what` and returns what it writes to
// standard output (at most 64 MiB). A failure is a one-line error about
// `what`: the reader killed by a signal (ErrorKind::ChildKilled), out of
// the address space it is given (readerAddressSpace(), ErrorKind::TooLarge),
// or the file's fault in the program's words.
// `task` says what the child does, for the message ("probing it" for
// ffprobe, "reading it" for others when empty).
std::string captureOutput(const std::vector<std::string> &argv, const std::string &what, const std::string &task = "");
// The same, each line handed to onLine as it comes (without its newline),
// so that a long listing is never held whole; onLine may throw to stop
// the reader.
void captureLines(const std::vector<std::string> &argv, const std::string &what,
                  const std::function<void(const std::string &)> &onLine, const std::string &task = "");
// A child's output cut into lines as it arrives, in reads of any size;
// what it hands on does not depend on where the reads end.
class LineSplitter {
public:
    explicit LineSplitter(size_t maxLine) : maxLine_(maxLine) {}
    // Hands each line these bytes complete to onLine, without its newline.
    // False when a line is longer than maxLine (the rest is not read).
    bool feed(const char *bytes, size_t n, const std::function<void(const std::string &)> &onLine);
    // The last line, when the output did not end with a newline.
    void finish(const std::function<void(const std::string &)> &onLine);

private:
    size_t maxLine_;
    std::string pending_, line_;
};

// The address space a reader child may map, in bytes.
uint64_t readerAddressSpace();

} // namespace cli

#endif
