// batch_run.cpp - the batch's scheduler: children of this program, started
// with argument vectors, each with its --json object read from its
// standard output, and one progress line for the whole batch.
#include "run/batch_run.h"
#include "base/child_process.h"
#include "base/fd_io.h"
#include "base/interrupt.h"
#include "base/json.h"
#include "base/progress.h"
#include "base/text.h"

#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

namespace cli {

namespace {

Reason reasonFromName(const std::string &name)
{
    for (Reason r : {Reason::Input, Reason::Refused, Reason::Usage, Reason::Killed, Reason::Interrupted,
                     Reason::Space, Reason::Resource})
        if (name == reasonName(r))
            return r;
    return Reason::Input;
}

// The words a job's child gets: the command, then --json (its result on
// standard output) unless the job asks for it already, then the job's own.
std::vector<std::string> childArgv(const std::string &self, const BatchJob &job)
{
    std::vector<std::string> argv = {self, job.args[0]};
    bool json = false;
    for (size_t i = 1; i < job.args.size() && job.args[i] != "--"; ++i)
        json = json || job.args[i] == "--json";
    if (!json)
        argv.push_back("--json");
    argv.insert(argv.end(), job.args.begin() + 1, job.args.end());
    return argv;
}

class ResultsFile {
public:
    ResultsFile(const std::string &path, bool append) : path_(path)
    {
        if (path.empty())
            return;
        fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC | O_APPEND), 0666);
        if (fd_ < 0)
            throw errnoError(path, "cannot create");
    }
    ~ResultsFile()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    // One write a record, so that shards appending to one file on a local
    // disk never interleave their lines.
    void write(const std::string &record)
    {
        if (fd_ < 0)
            return;
        const std::string line = record + "\n";
        if (!writeFully(fd_, reinterpret_cast<const unsigned char *>(line.data()), line.size()))
            throw errnoError(path_, "cannot write");
    }

private:
    std::string path_;
    int fd_ = -1;
};

// The record of a job: where it stands in the manifest, its words, then
// what its child said (or, when it said nothing, what became of it).
std::string record(const BatchJob &job, const std::string &childJson, BatchResult &result)
{
    JsonObject head;
    head.add("line", static_cast<int64_t>(job.line)).add("job", static_cast<int64_t>(job.number));
    head.add("args", job.args);
    JsonValue v;
    std::string why;
    if (!childJson.empty() && parseJson(childJson, v, why) && v.type == JsonValue::Type::Object &&
        !v.keys.empty()) {
        if (const JsonValue *c = v.member("class"))
            result.reason = reasonFromName(c->string);
        if (const JsonValue *e = v.member("error"))
            result.message = e->string;
        if (const JsonValue *f = v.member("file"); f && f->type == JsonValue::Type::String)
            result.file = f->string;
        const std::string h = head.text();
        return h.substr(0, h.size() - 1) + "," + childJson.substr(childJson.find('{') + 1);
    }
    head.add("status", result.status == 0 ? "done" : "failed").add("exit", static_cast<int64_t>(result.status));
    if (result.status != 0) {
        head.add("class", reasonName(result.reason));
        if (result.file.empty())
            head.addNull("file");
        else
            head.add("file", result.file);
        head.add("error", result.message);
    }
    return head.text();
}

std::string trimmed(std::string s)
{
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' '))
        s.pop_back();
    const size_t nl = s.rfind('\n');
    return nl == std::string::npos ? s : s.substr(nl + 1);
}

// The record of a job the resume rule passes over: done by an earlier run.
std::string skippedRecord(const BatchJob &job)
{
    JsonObject o;
    o.add("line", static_cast<int64_t>(job.line)).add("job", static_cast<int64_t>(job.number));
    o.add("args", job.args).add("status", "skipped").add("exit", static_cast<int64_t>(0));
    o.add("output", job.output);
    return o.text();
}

// A job's result once its child has ended: the child's status and its
// --json object, or why there is none (a signal, a failed read).
void takeEnded(BatchResult &r, std::string &childJson, Process &child, const std::string &output,
               const std::string &json, int status, const std::string &error)
{
    childJson = json;
    if (status >= 0) {
        r.status = status;
    } else if (child.signal() != 0) {
        r.status = STATUS_STOPPED;
        r.reason = Reason::Killed;
        r.message = output + ": the job was killed by a signal (" + strsignal(child.signal()) + ")";
        r.file = output;
        childJson.clear();
    } else {
        r.status = STATUS_FAILURE;
        r.message = error.empty() ? "the job ended without a status" : error;
    }
    if (r.status != 0 && r.message.empty())
        r.message = trimmed(child.errorLine());
}

} // namespace

std::vector<BatchResult> runBatch(const BatchPlan &plan, const BatchOptions &options)
{
    ResultsFile results(options.results, options.appendResults);
    std::vector<BatchResult> out(plan.jobs.size());
    std::mutex m;
    std::condition_variable ended;
    std::deque<size_t> done; // jobs whose child has ended, in the order they ended
    std::vector<std::string> childJson(plan.jobs.size());
    // One waiter a running job, joined when its job is collected, so that
    // a long batch holds no more threads than jobs at a time.
    std::vector<std::thread> waiters(plan.jobs.size());

    ProgressBar bar("batch", static_cast<int64_t>(plan.jobs.size()), !options.quiet);
    const auto finish = [&](size_t i) {
        const BatchJob &job = plan.jobs[i];
        BatchResult &r = out[i];
        results.write(record(job, childJson[i], r));
        if (r.status != 0 && !options.quiet)
            std::fprintf(stderr, "%sfourpeel: %s: line %d: %s\n",
                         isatty(STDERR_FILENO) && !jsonProgress() ? "\r\033[K" : "",
                         printable(options.manifest).c_str(), job.line, printable(r.message).c_str());
        bar.advance(1);
    };

    // Done and refused jobs are recorded first, without a child.
    for (size_t i = 0; i < plan.jobs.size(); ++i) {
        const BatchJob &job = plan.jobs[i];
        out[i].line = job.line;
        if (job.skip) {
            out[i].skipped = true;
            results.write(skippedRecord(job));
            bar.advance(1);
        } else if (!job.refusal.empty()) {
            out[i].status = STATUS_USAGE;
            out[i].reason = Reason::Usage;
            out[i].message = job.refusal;
            finish(i);
        }
    }

    int64_t inUse = 0;
    int running = 0;
    const auto collect = [&](std::unique_lock<std::mutex> &lock) {
        ended.wait(lock, [&] { return !done.empty(); });
        const size_t i = done.front();
        done.pop_front();
        --running;
        inUse -= plan.jobs[i].memory;
        lock.unlock();
        waiters[i].join();
        finish(i);
        lock.lock();
    };

    std::vector<std::shared_ptr<Process>> children(plan.jobs.size());
    std::unique_lock<std::mutex> lock(m);
    try {
        for (size_t i = 0; i < plan.jobs.size(); ++i) {
            const BatchJob &job = plan.jobs[i];
            if (job.skip || !job.refusal.empty())
                continue;
            // A job starts when a slot is free and its memory fits beside the
            // running ones; alone, it starts whatever it needs (its own checks
            // refuse what the machine cannot hold).
            while (running >= plan.parallel || (running > 0 && inUse + job.memory > plan.budget))
                collect(lock);
            std::shared_ptr<Process> child;
            try {
                child = std::make_shared<Process>(childArgv(options.self, job), false, true, job.output);
            } catch (const Error &e) {
                // No process to start it in (a limit reached): this job fails
                // with that class, and the others go on.
                out[i].status = e.status;
                out[i].reason = e.reason;
                out[i].message = e.what();
                out[i].file = e.file;
                lock.unlock();
                finish(i);
                lock.lock();
                continue;
            }
            stopGently(child->pid());
            children[i] = child;
            ++running;
            inUse += job.memory;
            waiters[i] = std::thread([&, i, child] {
                std::string json, error;
                int status = -1;
                try {
                    json = readToEnd(*child);
                    status = child->wait();
                } catch (const std::exception &e) {
                    error = e.what();
                }
                const std::lock_guard<std::mutex> hold(m);
                takeEnded(out[i], childJson[i], *child, plan.jobs[i].output, trimmed(json), status, error);
                done.push_back(i);
                ended.notify_one();
            });
        }
        while (running > 0)
            collect(lock);
    } catch (...) {
        // The batch itself failed (its results file cannot be written):
        // the running jobs are ended and waited for before it reports.
        if (!lock.owns_lock())
            lock.lock();
        for (size_t i = 0; i < children.size(); ++i)
            if (children[i] && waiters[i].joinable())
                children[i]->end();
        lock.unlock();
        for (std::thread &t : waiters)
            if (t.joinable())
                t.join();
        throw;
    }
    lock.unlock();
    bar.finish();
    return out;
}

} // namespace cli
