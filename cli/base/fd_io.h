// fd_io.h - whole buffers through a pipe or a file descriptor: the reads and
// writes that retry after a signal and after a short transfer.
#ifndef FOURPEEL_CLI_BASE_FD_IO_H
#define FOURPEEL_CLI_BASE_FD_IO_H

#include <cstddef>
#include <cstdint>

namespace cli {

// Reads until `size` bytes have come or the other end has closed; `got`
// says how many came. False on a read error (errno says which).
bool readFully(int fd, unsigned char *data, size_t size, size_t &got);
// Writes all `size` bytes; false on a write error (errno says which: EPIPE
// when the reader has gone).
bool writeFully(int fd, const unsigned char *data, size_t size);
// Reads up to `size` bytes of a file from `offset` on, retried after a
// signal and after a short read; fewer come at its end or on a read error.
size_t readAt(int fd, uint64_t offset, unsigned char *data, size_t size);

} // namespace cli

#endif
