// batch.cpp - `fourpeel batch JOBS`: many jobs from a manifest, run as
// children of this program within one memory budget. The manifest's
// reading and every decision are plan/batch_plan's, the run run/batch_run's;
// here each job's words are read with its own command's table and planned
// by its own command's planner.
#include "commands/command.h"

#include "base/errors.h"
#include "base/fd_io.h"
#include "base/option_values.h"
#include "base/report.h"
#include "base/memory_budget.h"
#include "media/media_info.h"
#include "plan/batch_plan.h"
#include "run/batch_run.h"
#include "run/render_jobs.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

namespace cli {

namespace {

const char *const JOB_COMMANDS[] = {"join", "slideshow", "render", "frame"};

std::string readManifest(const std::string &path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw errnoError(path, "cannot open");
    std::string text;
    char buf[1 << 16];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR)) {
        if (n > 0)
            text.append(buf, static_cast<size_t>(n));
        if (text.size() > (256u << 20)) {
            ::close(fd);
            throw fileError(Reason::Refused, path, "is larger than 256 MiB; split it");
        }
    }
    const int err = errno;
    ::close(fd);
    if (n < 0)
        throw errnoError(path, "cannot read", err);
    return text;
}

// A job's words read by its command's own table: its output and inputs.
// Words the command would refuse make a refusal (reported as the job's
// result; the others still run). Every job of the manifest is read so, in
// every shard, so that each shard refuses the same outputs.
BatchJob readJob(const ManifestJob &m, int number, Arguments &args)
{
    BatchJob job;
    job.line = m.line;
    job.number = number;
    job.args = m.args;
    const std::string &name = m.args[0];
    const CommandEntry *command = nullptr;
    for (const char *allowed : JOB_COMMANDS)
        if (name == allowed)
            for (const CommandEntry *c : commands())
                if (name == c->name)
                    command = c;
    if (!command) {
        job.refusal = "'" + name + "' is not a job; a job is a join, slideshow, render or frame command";
        return job;
    }
    try {
        args = parseArguments(name, std::vector<std::string>(m.args.begin() + 1, m.args.end()), command->options,
                              command->usage);
        if (args.has("help") || args.has("dry-run"))
            throw usageError("--help and --dry-run do not make an output");
        job.output = requireOutput(args);
        if (job.output == "-")
            throw usageError("-o -: a job's standard output carries its result; name the output");
    } catch (const Error &e) {
        job.refusal = name + ": " + e.what();
        job.output.clear();
        return job;
    }
    job.inputs = args.positional;
    if (args.has("audio"))
        job.inputs.push_back(args.value("audio"));
    return job;
}

// The memory a job may take, from its own command's plan (its inputs
// probed). A plan that fails (a missing input) is left for the job itself
// to report: it fails early, and is estimated small.
int64_t planMemory(const BatchJob &job, const Arguments &args)
{
    const std::string &name = job.args[0];
    JobShape shape;
    shape.command = name;
    try {
        if (name == "join") {
            shape = joinShape(args);
        } else if (name == "slideshow") {
            shape = slideshowShape(args);
        } else if (args.has("size")) {
            const Size s = parseSize(args.value("size"));
            shape.width = s.width;
            shape.height = s.height;
        } else if (!args.positional.empty()) {
            const MediaInfo info = probeMedia(args.positional[0]);
            shape.width = info.width;
            shape.height = info.height;
        }
    } catch (const std::exception &) {
    }
    return jobMemory(shape);
}

int64_t parseBudget(const std::string &text)
{
    // A size in bytes with an optional K, M, G or T (powers of 1024).
    size_t digits = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9')
        ++digits;
    const std::string unit = text.substr(digits);
    int shift = -1;
    if (unit.empty())
        shift = 0;
    else if (unit == "K" || unit == "k")
        shift = 10;
    else if (unit == "M" || unit == "m")
        shift = 20;
    else if (unit == "G" || unit == "g")
        shift = 30;
    else if (unit == "T" || unit == "t")
        shift = 40;
    if (digits == 0 || digits > 12 || shift < 0)
        throw usageError("--memory: must be a size such as 4G, 512M or 1073741824, not '" + text + "'");
    const int64_t value = std::stoll(text.substr(0, digits));
    if (value <= 0 || value > (int64_t(1) << (62 - shift)))
        throw usageError("--memory: must be above 0 and at most 4 EiB, not '" + text + "'");
    return value << shift;
}

std::string selfPath()
{
    char buf[4096];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0)
        throw failure("batch: cannot find this program (/proc/self/exe): " + errnoText());
    return std::string(buf, static_cast<size_t>(n));
}

int rank(const BatchResult &r)
{
    if (r.status == 0)
        return 0;
    if (r.reason == Reason::Space || r.reason == Reason::Resource)
        return 3;
    if (r.reason == Reason::Killed || r.reason == Reason::Interrupted)
        return 2;
    return 1;
}

int cmdBatch(const Arguments &args)
{
    const Common common = commonOptions(args);
    expectInputs(args, 1, "one JOBS file");
    BatchRequest request;
    request.manifest = args.positional[0];
    if (args.has("shard"))
        request.shard = parseShard(args.value("shard"));
    request.resume = args.has("resume");
    if (args.has("jobs"))
        request.parallel = static_cast<int>(parseCount("-j", args.value("jobs"), 1, 1024));
    // By default the jobs share the half of the memory that one command holds
    // itself to: its own bounds then hold for the batch as a whole.
    request.budget = args.has("memory") ? parseBudget(args.value("memory")) : static_cast<int64_t>(memoryBudget() / 2);
    request.cores = defaultJobs();
    const std::string resultsPath = args.value("results");

    const std::vector<ManifestJob> manifest = parseManifest(readManifest(request.manifest), request.manifest);
    std::vector<BatchJob> jobs;
    std::vector<Arguments> words(manifest.size());
    for (size_t i = 0; i < manifest.size(); ++i)
        jobs.push_back(readJob(manifest[i], static_cast<int>(i), words[i]));
    // Only this shard's jobs are planned, each plan probing its inputs
    // (ffprobe): several at a time, so that a long manifest starts soon.
    std::vector<size_t> mine;
    for (size_t i = 0; i < jobs.size(); ++i)
        if (static_cast<int>(i) % request.shard.count == request.shard.index && jobs[i].refusal.empty())
            mine.push_back(i);
    std::atomic<size_t> next{0};
    std::vector<std::thread> planners;
    for (int t = 0; t < std::min<int>(8, std::max(1, request.cores)); ++t)
        planners.emplace_back([&] {
            for (size_t k; (k = next++) < mine.size();)
                jobs[mine[k]].memory = planMemory(jobs[mine[k]], words[mine[k]]);
        });
    for (std::thread &t : planners)
        t.join();
    const BatchPlan plan = planBatch(request, std::move(jobs));
    if (args.has("dry-run")) {
        std::fputs(plan.describe().c_str(), stdout);
        return 0;
    }
    reportOutput(resultsPath, -1, -1, 0, 0);

    BatchOptions options;
    options.manifest = request.manifest;
    options.self = selfPath();
    options.results = resultsPath;
    options.appendResults = request.resume;
    options.quiet = common.quiet;
    const std::vector<BatchResult> results = runBatch(plan, options);

    int done = 0, skipped = 0, worst = 0;
    std::vector<const BatchResult *> failed;
    for (const BatchResult &r : results) {
        if (r.skipped)
            ++skipped;
        else if (r.status == 0)
            ++done;
        else
            failed.push_back(&r);
        worst = std::max(worst, rank(r));
    }
    std::string line = "batch: " + std::to_string(done) + " done, " + std::to_string(failed.size()) + " failed, " +
                       std::to_string(skipped) + " skipped, of " + std::to_string(results.size()) + " jobs";
    if (request.shard.count > 1)
        line += " (shard " + std::to_string(request.shard.index) + "/" + std::to_string(request.shard.count) + ")";
    std::vector<std::string> failures;
    for (const BatchResult *r : failed)
        failures.push_back("line " + std::to_string(r->line) + ": " + r->message);
    reportNotes({line}, failures);
    summary(common, line + (resultsPath.empty() ? "" : "; results in " + resultsPath));
    if (failed.empty())
        return 0;
    // The worst class decides the status: a job that may work on a retry
    // (out of a resource, interrupted or killed) before one that will not.
    Reason reason = Reason::Input;
    for (const BatchResult *r : failed)
        if (rank(*r) == worst) {
            reason = r->reason == Reason::Usage ? Reason::Input : r->reason;
            break;
        }
    std::string lines;
    for (size_t i = 0; i < failed.size() && i < 10; ++i)
        lines += (i ? ", " : "") + std::to_string(failed[i]->line);
    if (failed.size() > 10)
        lines += ", ...";
    throw fileError(reason, request.manifest,
                    std::to_string(failed.size()) + " of " + std::to_string(results.size()) + " jobs failed (line" +
                        (failed.size() == 1 ? " " : "s ") + lines + ")");
}

} // namespace

const CommandEntry &batchCommand()
{
    static const CommandEntry entry = {
        "batch",
        "run many jobs from a file, within one memory budget, for a machine or a cluster",
        "JOBS [options]",
        "Runs the jobs JOBS lists, one a line, each as its own fourpeel process.\n"
        "A job is a join, slideshow, render or frame command line as a shell\n"
        "would split it (join 'a b.mp4' c.mp4 -o abc.mp4, an optional leading\n"
        "fourpeel), without expansion: $, * and ~ are plain characters. A line\n"
        "may also be JSON: {\"args\": [\"join\", \"a.mp4\", \"b.mp4\", \"-o\", \"ab.mp4\"]}\n"
        "or the list alone. Blank lines and lines starting with # are skipped.\n"
        "Names are relative to the folder batch runs in. Every job's output must\n"
        "differ from the others'.\n"
        "\n"
        "Each job's memory is estimated from its own plan (its inputs probed), and\n"
        "a job starts only when it fits beside the running ones within --memory;\n"
        "-j bounds how many run at once. A job that fails does not stop the\n"
        "others: each is told on one line as it ends, and the summary and the\n"
        "exit status say whether any failed (4 or 3 when a retry may work, else\n"
        "1). An interrupt (Ctrl-C, SIGTERM) stops every job; each removes its\n"
        "partial output. --shard I/N runs jobs I, I + N, I + 2N, ... of the file\n"
        "(counting jobs from 0), as a job array's task I of N.\n",
        {
            jobsOption("jobs at a time (default: as many of the largest job as\n--memory holds, at most one per core)"),
            {"memory", 0, true, "SIZE",
             "the memory the running jobs share, e.g. 8G (default:\n"
             "half of the memory fourpeel may use: see fourpeel\n--help)"},
            {"resume", 0, false, "",
             "skip each job whose output exists and is no older than\nits inputs (outputs appear only when complete), and\n"
             "add to the --results file instead of replacing it"},
            {"results", 0, true, "FILE",
             "write one JSON object a line for each job as it ends:\nline, job, args, then the job's --json object (status\n"
             "done, failed or skipped)"},
            {"shard", 0, true, "I/N",
             "run only every N-th job, from job I (0 <= I < N):\n"
             "--shard $SLURM_ARRAY_TASK_ID/$SLURM_ARRAY_TASK_COUNT"},
            {"dry-run", 0, false, "", "print each job's output and memory, and how many run\nat a time, and stop"},
            quietOption(), jsonOption(), progressOption(),
        },
        "examples:\n"
        "  fourpeel batch jobs.txt -j 4 --results results.jsonl\n"
        "  fourpeel batch jobs.txt --resume --results results.jsonl\n"
        "  sbatch --array=0-3 --wrap 'fourpeel batch jobs.txt --shard $SLURM_ARRAY_TASK_ID/$SLURM_ARRAY_TASK_COUNT'\n",
        cmdBatch,
    };
    return entry;
}

} // namespace cli
