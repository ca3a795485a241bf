// errors.h - the two kinds of error the command-line program reports, and
// the exit statuses they end it with.
#ifndef FOURPEEL_CLI_BASE_ERRORS_H
#define FOURPEEL_CLI_BASE_ERRORS_H

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace cli {

// Exit statuses: 2 when the command line is wrong, 1 when the work failed.
inline constexpr int STATUS_FAILURE = 1;
inline constexpr int STATUS_USAGE = 2;

// Every error the program reports is one line; the message names the file or
// the argument it is about. main() prints "fourpeel: " + what().
// What went wrong, beyond the message, for a caller that tells causes
// apart (an exit status, a machine-readable report).
enum class ErrorKind {
    Plain,
    ChildKilled, // a child (ffmpeg, ffprobe) was killed by a signal we did not send
    TooLarge,    // an input beyond a bound this program keeps (a table, a rate, a length)
    Stopped,     // work given up because another part failed first (never the error told)
};

struct Error : std::runtime_error {
    int status;
    ErrorKind kind = ErrorKind::Plain;
    Error(int s, const std::string &message, ErrorKind k = ErrorKind::Plain)
        : std::runtime_error(message), status(s), kind(k)
    {
    }
};

inline Error usageError(const std::string &message) { return Error(STATUS_USAGE, message); }
inline Error failure(const std::string &message) { return Error(STATUS_FAILURE, message); }
inline Error fileError(const std::string &file, const std::string &problem)
{
    return Error(STATUS_FAILURE, file + ": " + problem);
}

// A child killed by a signal: the file it worked on and how it died.
inline Error childKilledError(const std::string &file, const std::string &problem)
{
    return Error(STATUS_FAILURE, file + ": " + problem, ErrorKind::ChildKilled);
}
// An input refused for exceeding a bound: the file and the bound.
inline Error tooLargeError(const std::string &file, const std::string &problem)
{
    return Error(STATUS_FAILURE, file + ": " + problem, ErrorKind::TooLarge);
}

// The system's words for the last error (errno).
inline std::string errnoText() { return std::strerror(errno); }

} // namespace cli

#endif
