// memory_budget_test.cpp - the memory budget: the least of the machine's
// memory, RLIMIT_AS and the control group's limit. The cgroup files as a
// table of fixtures, then, where this machine lets a test make a control
// group (as root), the real program run inside one with a limit, its
// budget following the limit.
#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "base/memory_budget.h"
#include "cli_support.h"

using namespace clitest;

namespace {

constexpr uint64_t MiB = uint64_t(1) << 20;

TEST(MemoryBudget, LimitFileTexts)
{
    const struct {
        const char *text;
        uint64_t bytes;
    } cases[] = {
        {"max\n", 0},
        {"536870912\n", 512 * MiB},
        {"536870912", 512 * MiB},
        {"9223372036854771712\n", 0}, // cgroup v1's "no limit"
        {"4611686018427387904\n", 0}, // 2^62 and up: none
        {"", 0},
        {"\n", 0},
        {"-1\n", 0},
        {"12k\n", 0},
        {"99999999999999999999999\n", 0}, // beyond 64 bits
        {"18446744073709551616\n", 0},    // 2^64
        {"0\n", 0},
        {" 5\n", 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(cli::parseCgroupLimit(c.text), c.bytes) << '"' << c.text << '"';
}

TEST(MemoryBudget, GroupLimitFromProcSelfCgroup)
{
    const std::map<std::string, std::string> files = {
        {"/sys/fs/cgroup/memory.max", "max\n"}, // (a namespace's top group)
        {"/sys/fs/cgroup/user.slice/memory.max", "max\n"},
        {"/sys/fs/cgroup/user.slice/job/memory.max", "1073741824\n"},
        {"/sys/fs/cgroup/user.slice/job/step/memory.max", "max\n"},
        {"/sys/fs/cgroup/tight/memory.max", "268435456\n"},
        {"/sys/fs/cgroup/tight/loose/memory.max", "2147483648\n"},
        {"/sys/fs/cgroup/memory/docker/abc/memory.limit_in_bytes", "805306368\n"},
        {"/sys/fs/cgroup/memory/memory.limit_in_bytes", "9223372036854771712\n"},
        {"/sys/fs/cgroup/memory/free/memory.limit_in_bytes", "9223372036854771712\n"},
    };
    const auto read = [&](const std::string &path) {
        const auto it = files.find(path);
        return it == files.end() ? std::string() : it->second;
    };
    const struct {
        const char *name, *cgroups;
        uint64_t bytes;
    } cases[] = {
        {"v2, its own group", "0::/user.slice/job\n", 1024 * MiB},
        {"v2, a parent's limit", "0::/user.slice/job/step\n", 1024 * MiB},
        {"v2, the tighter parent", "0::/tight/loose\n", 256 * MiB},
        {"v2, no limit anywhere", "0::/user.slice\n", 0},
        {"v2, files missing", "0::/elsewhere/deep\n", 0},
        {"v2, the top group", "0::/\n", 0},
        {"v1, memory among others", "12:pids:/\n4:cpu,memory:/docker/abc\n1:name=systemd:/x\n", 768 * MiB},
        {"v1, no limit", "4:memory:/free\n0::/user.slice/job\n", 0},
        {"v1 first when both", "4:memory:/docker/abc\n0::/tight\n", 768 * MiB},
        {"a path climbing out", "0::/tight/../user.slice/job\n", 0},
        {"garbage", "memory\n::\n0:\n", 0},
        {"empty", "", 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(cli::cgroupMemoryLimit(c.cgroups, read), c.bytes) << c.name;
}

TEST(MemoryBudget, TheLeastOfTheThree)
{
    const uint64_t g = 1024 * MiB;
    EXPECT_EQ(cli::leastMemory(16 * g, 0, 0), 16 * g);
    EXPECT_EQ(cli::leastMemory(16 * g, 4 * g, 0), 4 * g);
    EXPECT_EQ(cli::leastMemory(16 * g, 0, 2 * g), 2 * g);
    EXPECT_EQ(cli::leastMemory(16 * g, 4 * g, 2 * g), 2 * g);
    EXPECT_EQ(cli::leastMemory(16 * g, 1 * g, 2 * g), 1 * g);
    EXPECT_EQ(cli::leastMemory(16 * g, 64 * g, 32 * g), 16 * g);
    EXPECT_GT(cli::memoryBudget(), 0u);
}

// A control group of our own, with a memory limit, removed afterwards; or
// the reason none can be made here.
class LimitedGroup {
public:
    explicit LimitedGroup(uint64_t bytes)
    {
        const std::string name = "fourpeel-budget-test-" + std::to_string(getpid());
        if (exists("/sys/fs/cgroup/memory/cgroup.procs")) {
            dir_ = "/sys/fs/cgroup/memory/" + name;
            limitFile_ = "memory.limit_in_bytes";
        } else if (slurp("/sys/fs/cgroup/cgroup.controllers").find("memory") != std::string::npos) {
            // cgroup v2: the memory controller handed to the top group's
            // children.
            spit("/sys/fs/cgroup/cgroup.subtree_control", "+memory");
            dir_ = "/sys/fs/cgroup/" + name;
            limitFile_ = "memory.max";
        } else {
            why_ = "no cgroup memory controller is mounted";
            return;
        }
        if (mkdir(dir_.c_str(), 0755) != 0) {
            why_ = "cannot make a control group (" + std::string(std::strerror(errno)) + ")";
            dir_.clear();
            return;
        }
        spit(dir_ + "/" + limitFile_, std::to_string(bytes));
        if (cli::parseCgroupLimit(slurp(dir_ + "/" + limitFile_)) != bytes)
            why_ = "cannot set the group's memory limit";
    }
    ~LimitedGroup()
    {
        if (!dir_.empty())
            rmdir(dir_.c_str());
    }
    const std::string &why() const { return why_; }
    // The environment a run gets to join the group before it starts.
    std::string procs() const { return dir_ + "/cgroup.procs"; }

private:
    std::string dir_, limitFile_, why_;
};

// Runs the program as a member of the group: the child joins it (writes
// its pid to cgroup.procs), then execs.
Result runIn(const std::string &procs, const std::vector<std::string> &args, const std::string &cwd)
{
    return run("sh", [&] {
        std::vector<std::string> a = {"-c", "echo $$ >\"$0\" && exec \"$@\"", procs, FOURPEEL_CLI};
        a.insert(a.end(), args.begin(), args.end());
        return a;
    }(), cwd);
}

// The budget follows the group's limit: 512 MiB lets an encoder take a
// frame of at most 512 MiB / 2 / 130 bytes a pixel (2064888 pixels), so a
// 2000x2000 frame is refused inside the group, naming that limit, and
// planned outside it.
TEST(MemoryBudget, RunInALimitedGroupFollowsTheLimit)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "making a control group needs root";
    const LimitedGroup group(512 * MiB);
    if (!group.why().empty())
        GTEST_SKIP() << group.why();
    std::string folder = ::testing::TempDir() + "fourpeel-budget-XXXXXX";
    ASSERT_NE(mkdtemp(folder.data()), nullptr);
    const std::string dir = folder;
    const Result made = run("ffmpeg", {"-v", "error", "-f", "lavfi", "-i", "color=red:s=64x64", "-frames:v", "1", "-y",
                                       "a.png"},
                            dir);
    ASSERT_EQ(made.status, 0) << made.err;
    const std::vector<std::string> args = {"slideshow", "a.png", "a.png", "--size", "2000x2000",
                                           "--dry-run", "-o", "out.mp4"};
    const Result outside = run(FOURPEEL_CLI, args, dir);
    const Result inside = runIn(group.procs(), args, dir);
    run("rm", {"-rf", dir}, "/");
    EXPECT_EQ(outside.status, 0) << outside.err;
    // Refused for the memory this group allows: out of a resource (4), a
    // machine with more may take it.
    EXPECT_EQ(inside.status, 4) << inside.err;
    EXPECT_NE(inside.err.find("--size: 2000x2000 is too large for a video"), std::string::npos) << inside.err;
    EXPECT_NE(inside.err.find("encode at most 2064888 pixels"), std::string::npos) << inside.err;
}

} // namespace
