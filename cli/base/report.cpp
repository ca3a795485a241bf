// report.cpp - the run's report and its JSON object.
#include "base/report.h"
#include "base/json.h"

#include <cmath>
#include <mutex>

#include <dirent.h>
#include <sys/stat.h>

namespace cli {

namespace {
// Gathers the facts of a run in one process-wide record and turns them into a JSON object. The
// setters fill the record under this lock, and currentReport() hands out a copy. reportJson()
// works only on the report and outcome passed to it, takes no lock, and looks up the output's size
// on disk through outputBytes().
std::mutex reportLock;
// Takes no lock itself: callers hold reportLock for as long as they use the reference. The mutex
// is not recursive, so one setter must not call another while holding it.
RunReport &theReport()
{
    static RunReport report;
    return report;
}
} // namespace

RunReport currentReport()
{
    const std::lock_guard<std::mutex> lock(reportLock);
    // The copy is made before the lock is released, so it never mixes two states of a setter's
    // update.
    return theReport();
}

void reportCommand(const std::string &command)
{
    const std::lock_guard<std::mutex> lock(reportLock);
    theReport().command = command;
}

void reportOutput(const std::string &output, int64_t frames, double seconds, int32_t width, int32_t height)
{
    const std::lock_guard<std::mutex> lock(reportLock);
    RunReport &r = theReport();
    r.output = output;
    r.frames = frames;
    r.seconds = seconds;
    r.width = width;
    r.height = height;
}

void reportSplice(int64_t copied)
{
    const std::lock_guard<std::mutex> lock(reportLock);
    theReport().spliced = true;
    theReport().copied = copied;
}

void reportNotes(const std::vector<std::string> &notes, const std::vector<std::string> &warnings)
{
    const std::lock_guard<std::mutex> lock(reportLock);
    RunReport &r = theReport();
    // Notes and warnings add up over calls, whereas reportOutput() replaces what an earlier call
    // stored.
    r.notes.insert(r.notes.end(), notes.begin(), notes.end());
    r.warnings.insert(r.warnings.end(), warnings.begin(), warnings.end());
}

int64_t outputBytes(const std::string &path)
{
    struct stat st;
    if (path.empty() || stat(path.c_str(), &st) != 0)
        return -1;
    if (!S_ISDIR(st.st_mode))
        return static_cast<int64_t>(st.st_size);
    int64_t total = 0;
    if (DIR *d = opendir(path.c_str())) {
        while (const dirent *e = readdir(d)) {
            struct stat f;
            const std::string name = path + "/" + e->d_name;
            // Skips dot names, which include the folder itself and its parent, and subfolders.
            // Frames of 1000 and 2500 bytes give 3500.
            if (e->d_name[0] != '.' && stat(name.c_str(), &f) == 0 && S_ISREG(f.st_mode))
                total += static_cast<int64_t>(f.st_size);
        }
        closedir(d);
    }
    return total;
}

std::string reportJson(const RunReport &r, const Outcome &o, double secondsSpent)
{
    JsonObject j;
    // An interrupt takes precedence over the exit status in naming the outcome.
    j.add("status", o.interrupted ? "interrupted" : o.status == 0 ? "done" : "failed");
    j.add("exit", o.status);
    if (!r.command.empty())
        j.add("command", r.command);
    if (o.status == 0 && !r.output.empty()) {
        j.add("output", r.output);
        const int64_t bytes = outputBytes(r.output);
        if (bytes >= 0)
            j.add("bytes", bytes);
    } else if (!r.output.empty()) {
        j.add("output", r.output); // the output it was making, not written
    }
    if (o.status == 0) {
        // Negative means not known and leaves the field out, while a true zero is still written.
        if (r.frames >= 0)
            j.add("frames", r.frames);
        if (r.seconds >= 0)
            j.add("duration", std::round(r.seconds * 1e6) / 1e6);
        if (r.width > 0)
            j.add("width", static_cast<int64_t>(r.width)).add("height", static_cast<int64_t>(r.height));
        if (r.command == "join") {
            j.add("spliced", r.spliced);
            j.add("copied", r.copied);
        }
    }
    j.add("seconds_spent", std::round(secondsSpent * 1000) / 1000);
    j.add("notes", r.notes).add("warnings", r.warnings);
    if (o.status != 0) {
        j.add("class", reasonName(o.reason));
        // A failure with no file to blame gets an explicit null, so the key is present in every
        // failed report.
        if (o.file.empty())
            j.addNull("file");
        else
            j.add("file", o.file);
        j.add("error", o.message);
    }
    return j.text();
}

} // namespace cli
