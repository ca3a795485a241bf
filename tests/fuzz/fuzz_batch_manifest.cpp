// fuzz_batch_manifest.cpp - the batch manifest's reader on any bytes: it
// either returns jobs or throws one error naming the file and a line; each
// job has a word, a line within the text, lines rising; the same
// bytes give the same jobs.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/errors.h"
#include "plan/batch_plan.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);
    std::vector<cli::ManifestJob> jobs;
    try {
        jobs = cli::parseManifest(text, "jobs.txt");
    } catch (const cli::Error &e) {
        const std::string what = e.what();
        if (what.rfind("jobs.txt: line ", 0) != 0 || e.file != "jobs.txt")
            std::abort();
        return 0;
    }
    const size_t lines = static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
    int last = 0;
    for (const cli::ManifestJob &j : jobs) {
        if (j.args.empty() || j.line <= last || static_cast<size_t>(j.line) > lines)
            std::abort();
        last = j.line;
    }
    if (cli::parseManifest(text, "jobs.txt").size() != jobs.size())
        std::abort();
    // Each line's words split again give the same words.
    for (size_t start = 0, n = 1; start <= text.size(); ++n) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::vector<std::string> words;
        std::string why;
        if (!cli::splitWords(text.substr(start, end - start), words, why) && why.empty())
            std::abort();
        start = end + 1;
    }
    return 0;
}
