// cli_support.h - driving the fourpeel binary from a test: running it with
// its output captured, scratch folders, and pictures in the host's layout
// computed here independently of the program's own conversion code.
#ifndef FOURPEEL_TESTS_CLI_SUPPORT_H
#define FOURPEEL_TESTS_CLI_SUPPORT_H

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "fourpeel.h"

namespace clitest {

struct Result {
    int status = -1; // exit status, or -1 when killed by a signal
    std::string out, err;
};

inline std::string slurp(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

inline void spit(const std::string &path, const std::string &bytes)
{
    std::ofstream f(path, std::ios::binary);
    f << bytes;
}

inline bool exists(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// Runs program with args in folder cwd; env entries "NAME=VALUE" replace
// or extend the environment.
inline Result run(const std::string &program, const std::vector<std::string> &args, const std::string &cwd,
                  const std::vector<std::string> &env = {})
{
    // Captures go to files of their own, outside the folder under test.
    std::string outPath = "/tmp/fourpeel-out-XXXXXX", errPath = "/tmp/fourpeel-err-XXXXXX";
    const int o = mkstemp(outPath.data());
    const int e = mkstemp(errPath.data());
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(cwd.c_str()) != 0)
            _exit(126);
        const int n = open("/dev/null", O_RDONLY);
        if (o < 0 || e < 0 || n < 0)
            _exit(126);
        dup2(n, 0);
        dup2(o, 1);
        dup2(e, 2);
        for (const std::string &kv : env)
            putenv(const_cast<char *>(kv.c_str()));
        std::vector<char *> argv;
        argv.push_back(const_cast<char *>(program.c_str()));
        for (const std::string &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execvp(program.c_str(), argv.data());
        _exit(127);
    }
    Result r;
    int st = 0;
    close(o);
    close(e);
    if (pid > 0 && waitpid(pid, &st, 0) == pid)
        r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    r.out = slurp(outPath);
    r.err = slurp(errPath);
    unlink(outPath.c_str());
    unlink(errPath.c_str());
    return r;
}

// Names of the entries of a folder, sorted, dot files included.
inline std::vector<std::string> listFolder(const std::string &dir)
{
    std::vector<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (const dirent *e = readdir(d)) {
            const std::string name = e->d_name;
            if (name != "." && name != "..")
                names.push_back(name);
        }
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// A picture in file order: top row first, red-green-blue.
struct Rgb {
    int32_t width = 0, height = 0;
    std::string bytes;
    bool operator==(const Rgb &o) const { return width == o.width && height == o.height && bytes == o.bytes; }
};

// Smooth colours with fine detail, different for each seed, so that every
// pass of the renderer leaves a visible trace in the bytes.
inline Rgb pattern(int32_t w, int32_t h, uint32_t seed)
{
    Rgb p{w, h, std::string(static_cast<size_t>(w) * h * 3, '\0')};
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            const size_t i = (static_cast<size_t>(y) * w + x) * 3;
            p.bytes[i] = static_cast<char>((x * 7 + y * 3 + seed * 50) & 0xFF);
            p.bytes[i + 1] = static_cast<char>((y * 11 + (x ^ y) + seed * 90) & 0xFF);
            p.bytes[i + 2] = static_cast<char>((x * y + seed * 13 + (x % 5) * 40) & 0xFF);
        }
    return p;
}

inline std::string ppmBytes(const Rgb &p)
{
    return "P6\n" + std::to_string(p.width) + " " + std::to_string(p.height) + "\n255\n" + p.bytes;
}

inline void writePpm(const std::string &path, const Rgb &p) { spit(path, ppmBytes(p)); }

// Reads the PPM the program writes: "P6\nW H\n255\n" and the pixels.
inline bool readPpm(const std::string &path, Rgb &p)
{
    const std::string data = slurp(path);
    std::istringstream in(data);
    std::string magic;
    int maxval = 0;
    in >> magic >> p.width >> p.height >> maxval;
    if (!in || magic != "P6" || maxval != 255 || in.get() != '\n')
        return false;
    const size_t start = static_cast<size_t>(in.tellg());
    p.bytes = data.substr(start);
    return p.bytes.size() == static_cast<size_t>(p.width) * p.height * 3;
}

// The host's layout: blue-green-red, rows padded to fourpeelStride, and
// memory row 0 is the bottom row unless topDown.
inline std::vector<unsigned char> hostLayout(const Rgb &p, bool topDown)
{
    const int32_t stride = fourpeelStride(p.width);
    std::vector<unsigned char> host(static_cast<size_t>(stride) * p.height, 0);
    for (int32_t y = 0; y < p.height; ++y) {
        const int32_t row = topDown ? y : p.height - 1 - y;
        for (int32_t x = 0; x < p.width; ++x)
            for (int c = 0; c < 3; ++c)
                host[static_cast<size_t>(row) * stride + x * 3 + c] =
                    static_cast<unsigned char>(p.bytes[(static_cast<size_t>(y) * p.width + x) * 3 + 2 - c]);
    }
    return host;
}

inline Rgb fromHostLayout(const std::vector<unsigned char> &host, int32_t w, int32_t h, bool topDown)
{
    const int32_t stride = fourpeelStride(w);
    Rgb p{w, h, std::string(static_cast<size_t>(w) * h * 3, '\0')};
    for (int32_t y = 0; y < h; ++y) {
        const int32_t row = topDown ? y : h - 1 - y;
        for (int32_t x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c)
                p.bytes[(static_cast<size_t>(y) * w + x) * 3 + 2 - c] =
                    static_cast<char>(host[static_cast<size_t>(row) * stride + x * 3 + c]);
    }
    return p;
}

#if defined(FOURPEEL_CLI)
// A fresh scratch folder per test, removed afterwards, in which the program
// runs.
class ScratchTest : public ::testing::Test {
protected:
    std::string dir;
    void SetUp() override
    {
        const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(info->test_suite_name()) + "." + info->name();
        for (char &c : name)
            if (c == '/')
                c = '_';
        std::string pattern = ::testing::TempDir() + "fourpeel-" + name + "-XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir = pattern;
    }
    void TearDown() override { run("rm", {"-rf", dir}, "/"); }
    std::string path(const std::string &name) const { return dir + "/" + name; }
    Result fourpeel(const std::vector<std::string> &args, const std::vector<std::string> &env = {}) const
    {
        return run(FOURPEEL_CLI, args, dir, env);
    }
};
#endif

} // namespace clitest

#endif
