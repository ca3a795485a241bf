// errors.h - the kinds of error the command-line program reports, the
// class each belongs to and the exit status it ends the program with.
#ifndef FOURPEEL_CLI_BASE_ERRORS_H
#define FOURPEEL_CLI_BASE_ERRORS_H

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace cli {

// Exit statuses, so that a caller knows whether to retry: 1 the input is
// bad or the command refused (retrying the same is useless), 2 the command
// line is wrong, 3 the run was interrupted or a child of it killed (it may
// work again), 4 the disk, the memory or another resource ran out (it may
// work elsewhere).
inline constexpr int STATUS_FAILURE = 1;
inline constexpr int STATUS_USAGE = 2;
inline constexpr int STATUS_STOPPED = 3;
inline constexpr int STATUS_RESOURCE = 4;

// Why a command failed, as --json and batch results name it ("class").
enum class Reason {
    Input,       // a file is missing, unreadable or not what it should be; ffmpeg failed on it
    Refused,     // the command will not do it (an output exists, a size too large)
    Usage,       // the command line is wrong
    Killed,      // a child was killed by a signal
    Interrupted, // the program was asked to stop
    Space,       // the disk is full, a quota or a file size limit reached
    Resource,    // out of memory, descriptors, processes, or the memory budget
};

inline const char *reasonName(Reason r)
{
    switch (r) {
    case Reason::Input: return "input";
    case Reason::Refused: return "refused";
    case Reason::Usage: return "usage";
    case Reason::Killed: return "killed";
    case Reason::Interrupted: return "interrupted";
    case Reason::Space: return "space";
    case Reason::Resource: return "resource";
    }
    return "input";
}

inline int reasonStatus(Reason r)
{
    switch (r) {
    case Reason::Usage: return STATUS_USAGE;
    case Reason::Killed:
    case Reason::Interrupted: return STATUS_STOPPED;
    case Reason::Space:
    case Reason::Resource: return STATUS_RESOURCE;
    default: return STATUS_FAILURE;
    }
}

// The class of a system error: a full disk and a limit reached are worth a
// retry elsewhere; anything else is the file's.
inline Reason errnoReason(int err)
{
    switch (err) {
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return Reason::Space;
    case EMFILE:
    case ENFILE:
    case ENOMEM: return Reason::Resource;
    default: return Reason::Input;
    }
}

// Every error the program reports is one line; the message names the file or
// the argument it is about. main() prints "fourpeel: " + what(); `file` is
// the file blamed, when there is one.
// What went wrong, beyond the message and its class, for a caller that
// tells causes apart.
enum class ErrorKind {
    Plain,
    ChildKilled, // a child (ffmpeg, ffprobe) was killed by a signal we did not send
    TooLarge,    // an input beyond a bound this program keeps (a table, a rate, a length)
    Stopped,     // work given up because another part failed first (never the error told)
};

struct Error : std::runtime_error {
    int status;
    ErrorKind kind = ErrorKind::Plain;
    Reason reason;
    std::string file;
    Error(int s, const std::string &message, ErrorKind k = ErrorKind::Plain)
        : std::runtime_error(message), status(s), kind(k), reason(s == STATUS_USAGE ? Reason::Usage : Reason::Input)
    {
    }
    Error(Reason r, const std::string &f, const std::string &message, ErrorKind k = ErrorKind::Plain)
        : std::runtime_error(message), status(reasonStatus(r)), kind(k), reason(r), file(f)
    {
    }
};

inline Error usageError(const std::string &message) { return Error(STATUS_USAGE, message); }
inline Error failure(const std::string &message) { return Error(STATUS_FAILURE, message); }
inline Error fileError(const std::string &file, const std::string &problem)
{
    return Error(Reason::Input, file, file + ": " + problem);
}
inline Error fileError(Reason reason, const std::string &file, const std::string &problem)
{
    return Error(reason, file, file + ": " + problem);
}
// The words the program uses for the disk's state (those of ffmpeg's
// children and of the splice's own writes too), or "" for another error.
inline std::string storageText(int err)
{
    switch (err) {
    case ENOSPC: return "the disk is full";
    case EFBIG: return "the file size limit is reached";
    case EDQUOT: return "the disk quota is exceeded";
    default: return {};
    }
}

// "FILE: PROBLEM: the system's words" ("the disk is full" and its kin in
// the program's own), classed by the error number.
inline Error errnoError(const std::string &file, const std::string &problem, int err = errno)
{
    const std::string storage = storageText(err);
    return Error(errnoReason(err), file, file + ": " + problem + ": " + (storage.empty() ? std::strerror(err) : storage));
}

// A child killed by a signal: the file it worked on and how it died. A
// retry may work (status 3).
inline Error childKilledError(const std::string &file, const std::string &problem)
{
    return Error(Reason::Killed, file, file + ": " + problem, ErrorKind::ChildKilled);
}
// An input refused for exceeding a bound this program keeps everywhere:
// the file and the bound (a retry would fail again).
inline Error tooLargeError(const std::string &file, const std::string &problem)
{
    return Error(Reason::Refused, file, file + ": " + problem, ErrorKind::TooLarge);
}

// The system's words for the last error (errno).
inline std::string errnoText() { return std::strerror(errno); }

} // namespace cli

#endif
