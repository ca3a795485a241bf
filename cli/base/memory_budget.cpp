// memory_budget.cpp - the machine's memory, RLIMIT_AS and the control
// group's limit, read once.
#include "base/memory_budget.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace cli {

namespace {

// A small file's text ("" when it cannot be read).
std::string readSmallFile(const std::string &path)
{
    std::string text;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return text;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        // A read error ends the loop just as end of file does, so the text gathered up to then is
        // returned. The size test comes before the append: once more than 1 MiB is held, the chunk
        // just read is dropped, which bounds the string however much the file yields.
        if (n <= 0 || text.size() > (1u << 20))
            break;
        text.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return text;
}

} // namespace

uint64_t parseCgroupLimit(const std::string &text)
{
    // The kernel ends these files with a newline, which the digit loop below would refuse as a
    // non-digit.
    size_t end = text.size();
    while (end > 0 && (text[end - 1] == '\n' || text[end - 1] == ' '))
        --end;
    const std::string word = text.substr(0, end);
    // UINT64_MAX has 20 digits, so a longer word cannot be a plain count that fits.
    if (word.empty() || word == "max" || word.size() > 20)
        return 0;
    uint64_t v = 0;
    for (char c : word) {
        if (c < '0' || c > '9')
            return 0;
        const uint64_t digit = static_cast<uint64_t>(c - '0');
        // Tested before multiplying, since unsigned overflow would wrap to a small, believable
        // limit. With v at 1844674407370955161 a digit 5 still fits exactly, while a 6 is refused.
        if (v > (UINT64_MAX - digit) / 10)
            return 0;
        v = v * 10 + digit;
    }
    // cgroup v1 writes "no limit" as the largest signed count rounded down
    // to a page: anything from 2^62 up is none.
    return v >= (uint64_t(1) << 62) ? 0 : v;
}

uint64_t cgroupMemoryLimit(const std::string &cgroups, const std::function<std::string(const std::string &)> &read)
{
    std::istringstream in(cgroups);
    std::string line, unified, v1;
    while (std::getline(in, line)) {
        // "hierarchy-id:controllers:path"
        const size_t a = line.find(':'), b = a == std::string::npos ? a : line.find(':', a + 1);
        if (b == std::string::npos)
            continue;
        // Only the first two colons split the line, so a path may hold colons itself:
        // "4:cpu,memory:/a:b" gives id "4", controllers "cpu,memory" and path "/a:b".
        const std::string id = line.substr(0, a), controllers = line.substr(a + 1, b - a - 1), path = line.substr(b + 1);
        // A group outside the namespace's root is shown with "/..", which would lead the reads
        // below out of the cgroup mount.
        if (path.empty() || path[0] != '/' || path.find("/..") != std::string::npos)
            continue;
        if (id == "0" && controllers.empty()) {
            unified = path;
        } else {
            // Version 1 can mount several controllers together, so "memory" is matched as a whole
            // name within the comma list.
            std::istringstream names(controllers);
            std::string name;
            while (std::getline(names, name, ','))
                if (name == "memory")
                    v1 = path;
        }
    }
    uint64_t least = 0;
    auto take = [&](uint64_t limit) {
        if (limit > 0 && (least == 0 || limit < least))
            least = limit;
    };
    // A group's limit holds for every group below it: the least from the
    // process's own group up to the top one this namespace shows.
    const bool version1 = !v1.empty();
    std::string path = version1 ? v1 : unified;
    if (path.empty())
        return 0;
    for (;;) {
        // The root becomes an empty folder to avoid a double slash. For "/a/b" the files read are
        // those of "/a/b", "/a" and then the root.
        const std::string folder = path == "/" ? std::string() : path;
        take(parseCgroupLimit(version1 ? read("/sys/fs/cgroup/memory" + folder + "/memory.limit_in_bytes")
                                       : read("/sys/fs/cgroup" + folder + "/memory.max")));
        if (path == "/")
            break;
        const size_t slash = path.find_last_of('/');
        // The parent of "/a" has to be spelled "/", because an empty path would never meet the
        // test that ends the loop.
        path = slash == 0 ? "/" : path.substr(0, slash);
    }
    return least;
}

uint64_t leastMemory(uint64_t physical, uint64_t addressSpace, uint64_t cgroup)
{
    uint64_t least = physical;
    for (uint64_t v : {addressSpace, cgroup})
        if (v > 0)
            least = std::min(least, v);
    return least;
}

uint64_t memoryBudget()
{
    // A static local is initialised once even when several threads arrive together; limits changed
    // later in the run are not seen.
    static const uint64_t budget = [] {
        const long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGESIZE);
        // When sysconf cannot tell, 1 GiB stands in, which keeps physical above 0 as leastMemory
        // needs. The factors are widened before multiplying, so a 32-bit long cannot overflow.
        const uint64_t physical =
            pages > 0 && page > 0 ? static_cast<uint64_t>(pages) * static_cast<uint64_t>(page) : uint64_t(1) << 30;
        struct rlimit rl;
        // The soft limit counts, being the one the kernel enforces; an unlimited or unreadable one
        // becomes 0, which leastMemory skips.
        const uint64_t addressSpace =
            getrlimit(RLIMIT_AS, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY ? static_cast<uint64_t>(rl.rlim_cur) : 0;
        const uint64_t cgroup = cgroupMemoryLimit(readSmallFile("/proc/self/cgroup"), readSmallFile);
        return leastMemory(physical, addressSpace, cgroup);
    }();
    return budget;
}

} // namespace cli
