// ffmpeg_child.cpp - the arguments every ffmpeg child starts with, the names
// it is given, and its failures in one line.
#include "media/ffmpeg_child.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <csignal>
#include <cstring>
#include <map>
#include <mutex>

#include <sys/stat.h>
#include <unistd.h>

#include "base/child_process.h"
#include "base/errors.h"
#include "base/text.h"

namespace cli {

namespace {

const std::vector<std::string> INPUT_GUARD = {"-protocol_whitelist", "file,pipe"};

// A reader of a file (ffprobe, a one-frame check) may map this much: a
// 3840x2160 HEVC clip's probe maps 270 MiB, a hostile file's table
// (millions of edit-list entries) would take gigabytes.
constexpr uint64_t READER_ADDRESS_SPACE = 1024ull << 20;
// What a reader may say in one line, and all in all where it is kept
// whole (the short probes and checks; the packet listings are streamed).
constexpr size_t MAX_LINE = 1u << 20, MAX_CAPTURE = 64u << 20;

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

} // namespace

std::vector<std::string> ffmpegCommand() { return {"ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error"}; }

std::vector<std::string> localProtocolsOnly() { return INPUT_GUARD; }

void append(std::vector<std::string> &to, const std::vector<std::string> &from)
{
    to.insert(to.end(), from.begin(), from.end());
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
        return fileError(Reason::Space, output, storage + " (ffmpeg could not write it)");
    // A file size limit ends a child that writes past it with SIGXFSZ:
    // what it wrote was a part of the output, the limit is the output's.
    if (p.signal() == SIGXFSZ)
        return fileError(Reason::Space, output.empty() ? name : output,
                         "the file size limit is reached (the ffmpeg " + role + " could not write)");
    if (inputChanged(name))
        return fileError(name, "changed while it was being read; ffmpeg cannot decode it any more; nothing was written");
    if (p.signal() != 0)
        return childKilledError(output.empty() || !makesOutput ? name : output, "the ffmpeg " + role + " was killed by a signal (" +
                                                             std::string(strsignal(p.signal())) + ")");
    return fileError(name, failed + (line.empty() ? std::string() : ": " + line));
}

std::string ffmpegName(const std::string &path) { return "file:" + absolutePath(path); }

// The options an input file gets: only local files and our pipes, and for a
// picture whose name holds a '%', no numbered-sequence pattern, so that
// "shot%d.jpg" is that file and not shot1.jpg, shot2.jpg and so on.
std::vector<std::string> inputOptions(const std::string &path)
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

namespace {

// The words for a reader that failed: killed (by a signal we did not send),
// out of the memory it may have, or the file's fault in its own words.
Error readerFailure(const Process &p, const std::vector<std::string> &argv, const std::string &what,
                    const std::string &task, uint64_t addressSpace)
{
    const std::string program = argv.empty() ? std::string("ffmpeg") : argv[0];
    const std::string role = "the " + program + " " + (!task.empty() ? task : program == "ffprobe" ? "probing it" : "reading it");
    const std::string why = withoutName(p.errorLine());
    if (addressSpace > 0 && why.find(std::strerror(ENOMEM)) != std::string::npos)
        return tooLargeError(what, program + " needs more than the " + std::to_string(addressSpace >> 20) +
                                       " MiB of memory it may use to read it");
    if (p.signal() != 0)
        return childKilledError(what, role + " was killed by a signal (" + std::string(strsignal(p.signal())) + ")");
    return fileError(what, "ffmpeg cannot decode it" + (why.empty() ? std::string() : ": " + why));
}

} // namespace

uint64_t readerAddressSpace() { return READER_ADDRESS_SPACE; }

bool LineSplitter::feed(const char *bytes, size_t n, const std::function<void(const std::string &)> &onLine)
{
    // Only the new bytes are searched for the end of a line: the
    // unfinished line held from earlier reads has none, and searching it
    // again would cost its length on every read (a line's square when it
    // comes a few bytes at a time).
    if (n == 0)
        return pending_.size() <= maxLine_;
    const char *at = bytes, *const end = bytes + n;
    const char *nl = nullptr;
    while (at < end && (nl = static_cast<const char *>(std::memchr(at, '\n', static_cast<size_t>(end - at))))) {
        // A complete line is measured as well as the unfinished one: a
        // line a little over the bound would otherwise pass or not by
        // where the reads happen to end.
        const size_t length = pending_.size() + static_cast<size_t>(nl - at);
        if (length > maxLine_)
            return false;
        if (pending_.empty()) {
            line_.assign(at, nl);
        } else {
            pending_.append(at, nl);
            line_.swap(pending_);
            pending_.clear();
        }
        at = nl + 1;
        onLine(line_);
    }
    pending_.append(at, end);
    return pending_.size() <= maxLine_;
}

void LineSplitter::finish(const std::function<void(const std::string &)> &onLine)
{
    if (!pending_.empty())
        onLine(pending_);
    pending_.clear();
}

void captureLines(const std::vector<std::string> &argv, const std::string &what,
                  const std::function<void(const std::string &)> &onLine, const std::string &task)
{
    Process p(argv, false, true, what, {}, false, READER_ADDRESS_SPACE);
    growPipe(p.out(), SIZE_MAX);
    LineSplitter lines(MAX_LINE);
    std::vector<char> buf(1 << 16);
    bool tooLong = false;
    for (;;) {
        const ssize_t n = ::read(p.out(), buf.data(), buf.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        if (!lines.feed(buf.data(), static_cast<size_t>(n), onLine)) {
            tooLong = true;
            break;
        }
    }
    if (tooLong) {
        p.end();
        p.wait();
        throw tooLargeError(what, argv[0] + " describes it in a line longer than " + std::to_string(MAX_LINE >> 20) +
                                      " MiB, more than any clip needs");
    }
    if (p.wait() != 0)
        throw readerFailure(p, argv, what, task, READER_ADDRESS_SPACE);
    lines.finish(onLine);
}

std::string captureOutput(const std::vector<std::string> &argv, const std::string &what, const std::string &task)
{
    std::string text;
    captureLines(
        argv, what,
        [&](const std::string &line) {
        if (text.size() + line.size() + 1 > MAX_CAPTURE)
            throw tooLargeError(what, argv[0] + "'s answer about it is larger than " +
                                          std::to_string(MAX_CAPTURE >> 20) + " MiB, more than any clip needs");
        text += line;
        text += '\n';
        },
        task);
    return text;
}

} // namespace cli
