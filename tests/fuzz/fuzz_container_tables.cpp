// fuzz_container_tables.cpp - the walk of an MP4's boxes on any bytes (the
// file), and the readers of a control group's files on the same bytes as
// text. The walk must read only inside the file it is given (an exact-size
// copy, so that AddressSanitizer sees a read past its end, and each read
// checked against the size), visit a bounded number of boxes, and give the
// same answer twice; a limit read from text is 0 or below 2^62.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/memory_budget.h"
#include "media/container_tables.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::vector<unsigned char> exact(data, data + size);
    size_t reads = 0;
    const cli::BoxRead read = [&](uint64_t offset, unsigned char *into, size_t n) -> size_t {
        ++reads;
        if (n > 16)
            std::abort(); // only headers and counts are read
        if (offset >= exact.size())
            return 0;
        const size_t got = std::min<size_t>(n, exact.size() - static_cast<size_t>(offset));
        std::memcpy(into, exact.data() + offset, got);
        return got;
    };
    const cli::ContainerTables a = cli::countTables(read, exact.size());
    if (reads > 4 * 100000 + 8)
        std::abort();
    const cli::ContainerTables b = cli::countTables(read, exact.size());
    if (a.isoMedia != b.isoMedia || a.editEntries != b.editEntries || a.tableEntries != b.tableEntries ||
        a.tableBox != b.tableBox || a.editEntries > UINT32_MAX || a.tableEntries > UINT32_MAX)
        std::abort();

    const std::string text(reinterpret_cast<const char *>(data), size);
    if (cli::parseCgroupLimit(text) >= (uint64_t(1) << 62))
        std::abort();
    const uint64_t limit = cli::cgroupMemoryLimit(text, [&](const std::string &path) {
        return path.size() % 2 ? text : std::string("1048576\n");
    });
    if (limit >= (uint64_t(1) << 62))
        std::abort();
    return 0;
}
