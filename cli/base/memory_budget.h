// memory_budget.h - how much memory this program may count on: the least
// of the machine's memory, the address space it is allowed (RLIMIT_AS) and
// the memory limit of the control group it runs in (a container, a
// service, a job manager's slice).
//
// Every bound that says "half of the memory" (the largest frame an encoder
// takes, a GIF's palette pass, a picture's pixels, the frames in flight)
// takes half of this budget, so that N runs side by side in one limited
// group do not each assume the host's memory.
#ifndef FOURPEEL_CLI_BASE_MEMORY_BUDGET_H
#define FOURPEEL_CLI_BASE_MEMORY_BUDGET_H

#include <cstdint>
#include <functional>
#include <string>

namespace cli {

// The memory this program may count on, in bytes (computed once).
uint64_t memoryBudget();

// ---- the pieces, for tests ------------------------------------------------

// A memory limit file's text: memory.max ("max" or a byte count) or
// memory.limit_in_bytes (a byte count; the page-rounded largest value
// means none). 0 when there is no limit or the text is not a count.
uint64_t parseCgroupLimit(const std::string &text);

// The limit that applies to a process whose /proc/self/cgroup reads
// `cgroups`: the least limit of its group and of every group above it,
// memory.max under cgroup v2 ("0::/path", /sys/fs/cgroup/...), the memory
// controller's memory.limit_in_bytes under v1 ("4:memory:/path",
// /sys/fs/cgroup/memory/...), v1 first where both are mounted; `read`
// returns a file's text, "" when it is missing. 0 when there is none.
uint64_t cgroupMemoryLimit(const std::string &cgroups, const std::function<std::string(const std::string &)> &read);

// The least of the three, 0 standing for none (physical is never 0).
uint64_t leastMemory(uint64_t physical, uint64_t addressSpace, uint64_t cgroup);

} // namespace cli

#endif
