// fd_io.cpp - whole buffers through a file descriptor.
#include "base/fd_io.h"

#include <cerrno>

#include <unistd.h>

namespace cli {

// An end of file before `size` bytes still returns true, so a caller that needs the whole buffer
// must compare `got` with `size`. After a false, `got` counts the bytes that came before the
// error.
bool readFully(int fd, unsigned char *data, size_t size, size_t &got)
{
    got = 0;
    while (got < size) {
        const ssize_t n = ::read(fd, data + got, size - got);
        if (n < 0) {
            // A signal that comes before any byte has moved loses nothing, so the same call is
            // repeated.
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

size_t readAt(int fd, uint64_t offset, unsigned char *data, size_t size)
{
    size_t got = 0;
    while (got < size) {
        const ssize_t r = ::pread(fd, data + got, size - got, static_cast<off_t>(offset + got));
        if (r < 0 && errno == EINTR)
            continue;
        // End of file and error stop alike, and what was read before still counts.
        if (r <= 0)
            break;
        got += static_cast<size_t>(r);
    }
    return got;
}

} // namespace cli
