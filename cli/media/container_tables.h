// container_tables.h - the tables an MP4 or MOV file declares, counted
// before any demuxer reads them.
//
// libavformat builds its index from an MP4's sample tables and edit list
// in one go: an edit list of a million entries keeps ffprobe busy for
// minutes and gigabytes before it prints a line. The boxes that hold those
// tables say how many entries they have in their first bytes, so a file
// that declares more than any camera or editor writes is refused at once.
#ifndef FOURPEEL_CLI_MEDIA_CONTAINER_TABLES_H
#define FOURPEEL_CLI_MEDIA_CONTAINER_TABLES_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace cli {

// The most entries an edit list has (editors write one or two a track) and
// the most samples a track's tables describe (10 hours at 60 fps).
inline constexpr uint64_t MAX_EDIT_ENTRIES = 4096;
inline constexpr uint64_t MAX_TABLE_ENTRIES = uint64_t(1) << 21;

// What the walk found: the largest edit list and sample table, and the box
// that holds each ("elst", "stsz", ...).
struct ContainerTables {
    bool isoMedia = false; // the file is an ISO media file (MP4, MOV, 3GP)
    uint64_t editEntries = 0, tableEntries = 0;
    std::string tableBox;
};

// Reads up to n bytes at offset into `into`, returning how many it read.
using BoxRead = std::function<size_t(uint64_t offset, unsigned char *into, size_t n)>;

// Walks the boxes of a file of `size` bytes (moov, trak, edts, mdia, minf,
// stbl and the tables in them; a bounded number of boxes, nesting at most
// eight deep). Never throws; anything that is not a box ends the walk.
ContainerTables countTables(const BoxRead &read, uint64_t size);

// The file's tables checked against the bounds above: a one-line error
// naming `path`, the table and its count when one is beyond them. A file
// that is not ISO media, or cannot be opened (the probe then says why),
// passes.
void checkContainerTables(const std::string &path);

} // namespace cli

#endif
