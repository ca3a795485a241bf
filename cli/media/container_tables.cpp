// container_tables.cpp - an ISO media file's box tree walked for the sizes
// of its edit lists and sample tables, reading only box headers.
#include "media/container_tables.h"

#include <algorithm>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/errors.h"
#include "base/fd_io.h"

namespace cli {

namespace {

// Big-endian: each byte shifts the earlier ones up, so 00 00 01 02 gives 258. With n above 8 the
// first bytes would be shifted out.
uint64_t be(const unsigned char *p, int n)
{
    uint64_t v = 0;
    for (int i = 0; i < n; ++i)
        v = v << 8 | p[i];
    return v;
}

bool boxType(const unsigned char *p, const char *type) { return std::memcmp(p, type, 4) == 0; }

// The boxes whose children are walked, and the tables counted: the offset
// of the count after the full box's version and flags (stsz and stz2 hold
// a sample size or field size first).
bool container(const unsigned char *t)
{
    for (const char *c : {"moov", "trak", "edts", "mdia", "minf", "stbl", "moof", "traf"})
        if (boxType(t, c))
            return true;
    return false;
}

// Returns -1 for a box that holds no counted table, which sends walk() on to test it as a
// container.
int countOffset(const unsigned char *t)
{
    for (const char *c : {"elst", "stts", "ctts", "stsc", "stco", "co64", "stss", "trun"})
        if (boxType(t, c))
            return 4;
    if (boxType(t, "stsz") || boxType(t, "stz2"))
        return 8;
    return -1;
}

// One Walk serves the whole recursion, so the box budget and the maxima carry across levels. It
// only refers to the reader, which must outlive it.
struct Walk {
    const BoxRead &read;
    ContainerTables found;
    int boxes = 0; // visited, all levels
};

constexpr int MAX_BOXES = 100000, MAX_DEPTH = 8;

// Steps through the sibling boxes in [from, to) and recurses into containers with their payload as
// the new range. A failed read or an impossible size ends this level only: the caller goes on to
// its next sibling, and what was already found is kept.
void walk(Walk &w, uint64_t from, uint64_t to, int depth)
{
    uint64_t at = from;
    while (at + 8 <= to && w.boxes < MAX_BOXES) {
        ++w.boxes;
        unsigned char head[16];
        if (w.read(at, head, 8) != 8)
            return;
        uint64_t size = be(head, 4), header = 8;
        // Size 1 means the real size is in the 8 bytes after the type, so the payload starts 16
        // bytes in.
        if (size == 1) {
            if (w.read(at + 8, head + 8, 8) != 8)
                return;
            size = be(head + 8, 8);
            header = 16;
        } else if (size == 0) {
            // Size 0 means the box runs to the end of its range, so it is the last one at this
            // level.
            size = to - at;
        }
        // A size below the header could leave `at` in place and repeat the same box. Comparing
        // with to - at avoids a wrapping sum: at 100 of 120, a size of 24 exceeds the 20 left.
        if (size < header || size > to - at)
            return;
        const unsigned char *type = head + 4;
        // Only the box at offset 0 decides whether the file is walked at all.
        if (depth == 0 && at == 0) {
            bool known = false;
            for (const char *t : {"ftyp", "moov", "mdat", "free", "skip", "wide", "pnot", "styp", "uuid", "jP  "})
                known = known || boxType(type, t);
            if (!known)
                return;
            w.found.isoMedia = true;
        }
        // Other top-level boxes are stepped over by size, so media data in mdat is not read.
        if (depth > 0 || boxType(type, "moov") || boxType(type, "moof")) {
            const int offset = countOffset(type);
            if (offset >= 0 && size >= header + offset + 4) {
                unsigned char count[4];
                if (w.read(at + header + offset, count, 4) == 4) {
                    const uint64_t n = be(count, 4);
                    // The largest single list counts, not the sum: lists of 3 and 5 entries give
                    // 5.
                    if (boxType(type, "elst"))
                        w.found.editEntries = std::max(w.found.editEntries, n);
                    else if (boxType(type, "stsz") && offset == 8) {
                        // A sample size of its own for all samples: no
                        // table, but the count still says how many there are.
                        if (n > w.found.tableEntries) {
                            w.found.tableEntries = n;
                            w.found.tableBox = "stsz";
                        }
                    } else if (n > w.found.tableEntries) {
                        w.found.tableEntries = n;
                        w.found.tableBox = std::string(reinterpret_cast<const char *>(type), 4);
                    }
                }
            } else if (container(type) && depth + 1 < MAX_DEPTH) {
                walk(w, at + header, at + size, depth + 1);
            }
        }
        at += size;
    }
}

} // namespace

ContainerTables countTables(const BoxRead &read, uint64_t size)
{
    Walk w{read, {}, 0};
    walk(w, 0, size, 0);
    return w.found;
}

// A path that cannot be opened or is not a regular file passes without an error here.
void checkContainerTables(const std::string &path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return;
    }
    const BoxRead read = [fd](uint64_t offset, unsigned char *into, size_t n) { return readAt(fd, offset, into, n); };
    const ContainerTables t = countTables(read, static_cast<uint64_t>(st.st_size));
    ::close(fd);
    // The descriptor is already closed, so neither throw leaks it. A count equal to its limit is
    // accepted.
    if (t.editEntries > MAX_EDIT_ENTRIES)
        throw tooLargeError(path, "has an edit list of " + std::to_string(t.editEntries) + " entries, more than the " +
                                      std::to_string(MAX_EDIT_ENTRIES) + " this program reads");
    if (t.tableEntries > MAX_TABLE_ENTRIES)
        throw tooLargeError(path, "its " + t.tableBox + " table has " + std::to_string(t.tableEntries) +
                                      " entries, more than the " + std::to_string(MAX_TABLE_ENTRIES) +
                                      " this program reads");
}

} // namespace cli
