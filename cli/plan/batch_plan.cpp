// batch_plan.cpp - the manifest's reader and the batch's decisions.
#include "plan/batch_plan.h"
#include "base/errors.h"
#include "base/json.h"

#include <algorithm>
#include <cstdlib>
#include <map>

#include <sys/stat.h>
#include <unistd.h>

namespace cli {

// Reads a batch manifest into jobs and decides which of them run and how many at a time; nothing
// here starts one. parseManifest takes the text line by line and gives each job line to splitWords
// or jsonJob, which return false with a reason that it turns into an error with the line's number.
// planBatch works on the fuller BatchJob records: it refuses shared outputs across the whole
// manifest, keeps this shard's jobs, marks finished ones through outputComplete and divides the
// budget by the largest job left to run. parseShard and jobMemory work out values that such a
// request and its jobs carry.
bool splitWords(const std::string &line, std::vector<std::string> &words, std::string &why)
{
    words.clear();
    std::string word;
    // Kept apart from word.empty() so that quotes around nothing still make a word: a '' b gives
    // three words, the middle one empty.
    bool inWord = false;
    for (size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            if (inWord)
                words.push_back(word);
            word.clear();
            // Only a # that starts a word begins a comment: a#b is one word, while a #b gives just
            // a.
            inWord = false;
        } else if (c == '#' && !inWord) {
            break;
        } else if (c == '\\') {
            if (i + 1 >= line.size() || line[i + 1] == '\n') {
                why = "a backslash ends the line (a job is one line)";
                return false;
            }
            word += line[++i];
            inWord = true;
        } else if (c == '\'') {
            const size_t end = line.find('\'', i + 1);
            if (end == std::string::npos) {
                why = "a ' is not closed";
                return false;
            }
            // Quoted text joins the word around it: a'b c'd gives "ab cd". Setting i to the
            // closing quote lets the loop's own step pass it.
            word.append(line, i + 1, end - i - 1);
            i = end;
            inWord = true;
        } else if (c == '"') {
            size_t k = i + 1;
            for (;; ++k) {
                if (k >= line.size()) {
                    why = "a \" is not closed";
                    return false;
                }
                if (line[k] == '"')
                    break;
                // Only before these four characters is the backslash dropped; elsewhere it stays,
                // so "\$5 \n" gives $5 \n with the second backslash kept.
                if (line[k] == '\\' && k + 1 < line.size() &&
                    (line[k + 1] == '"' || line[k + 1] == '\\' || line[k + 1] == '$' || line[k + 1] == '`'))
                    ++k;
                word += line[k];
            }
            i = k;
            inWord = true;
        } else {
            word += c;
            inWord = true;
        }
    }
    // The last word has no blank after it to push it.
    if (inWord)
        words.push_back(word);
    return true;
}

namespace {

bool jsonJob(const std::string &text, std::vector<std::string> &args, std::string &why)
{
    JsonValue v;
    if (!parseJson(text, v, why))
        return false;
    // list points into v, either at the whole value or at its "args", so both forms go through the
    // same checks below.
    const JsonValue *list = &v;
    if (v.type == JsonValue::Type::Object) {
        list = v.member("args");
        if (!list) {
            why = "a JSON job needs \"args\": [\"join\", ...]";
            return false;
        }
    }
    if (list->type != JsonValue::Type::Array) {
        why = "a JSON job is {\"args\": [...]} or [...], a list of strings";
        return false;
    }
    args.clear();
    for (const JsonValue &a : list->array) {
        if (a.type != JsonValue::Type::String) {
            why = "every word of a JSON job must be a string";
            return false;
        }
        if (a.string.find('\0') != std::string::npos) {
            why = "a word holds a NUL character";
            return false;
        }
        args.push_back(a.string);
    }
    return true;
}

} // namespace

std::vector<ManifestJob> parseManifest(const std::string &text, const std::string &name)
{
    std::vector<ManifestJob> jobs;
    int number = 0;
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        // Counted before blank and comment lines are skipped, so that errors name the line an
        // editor shows.
        ++number;
        const size_t first = line.find_first_not_of(" \t\r");
        if (first == std::string::npos || line[first] == '#')
            continue;
        if (line.find('\0') != std::string::npos)
            throw fileError(name, "line " + std::to_string(number) + ": holds a NUL character");
        ManifestJob job;
        job.line = number;
        std::string why;
        // The first character that is not blank decides the form, so a command whose first word
        // begins with { or [ has to be quoted.
        const bool ok = line[first] == '{' || line[first] == '[' ? jsonJob(line, job.args, why)
                                                                  : splitWords(line, job.args, why);
        if (!ok)
            throw fileError(name, "line " + std::to_string(number) + ": " + why);
        if (!job.args.empty() && job.args[0] == "fourpeel")
            job.args.erase(job.args.begin());
        // Reached by a line with "fourpeel" alone and by an empty JSON array. Every job returned
        // therefore has an args[0].
        if (job.args.empty())
            throw fileError(name, "line " + std::to_string(number) + ": no command");
        jobs.push_back(std::move(job));
    }
    return jobs;
}

Shard parseShard(const std::string &text)
{
    const size_t slash = text.find('/');
    const auto number = [](const std::string &s, int &out) {
        // Digits only, so signs and blanks are refused, and at most six of them, which keeps atoi
        // well inside an int.
        if (s.empty() || s.size() > 6 || s.find_first_not_of("0123456789") != std::string::npos)
            return false;
        out = std::atoi(s.c_str());
        return true;
    };
    Shard s;
    // The missing slash is tested first, before slash is used to cut the text. 3/4 passes; 4/4,
    // 0/0 and 1/2/3 are refused.
    if (slash == std::string::npos || !number(text.substr(0, slash), s.index) ||
        !number(text.substr(slash + 1), s.count) || s.count < 1 || s.index >= s.count)
        throw usageError("--shard: must be I/N with 0 <= I < N (e.g. $SLURM_ARRAY_TASK_ID/$SLURM_ARRAY_TASK_COUNT "
                         "with --array=0-3), not '" + text + "'");
    return s;
}

int64_t jobMemory(const JobShape &shape)
{
    constexpr int64_t MiB = 1 << 20;
    const int64_t pixels = std::max<int64_t>(1, static_cast<int64_t>(shape.width) * shape.height);
    if (shape.command == "join" || shape.command == "slideshow") {
        // The sequence runner's pieces run side by side, each with its
        // encoder and the decoders of its ends (sequence_runner.cpp).
        const int most = pixels <= 640 * 360 ? 8 : pixels <= 1920 * 1080 ? 3 : 1;
        // At 1920x1080 with 16 threads, 16 / 4 is 4, held to 3 by most. With two items two workers
        // remain: 64 + 2 * (48 + 395.5), about 951 MiB.
        const int side = std::clamp(shape.jobs / (most == 8 ? 2 : 4), 1, most);
        const int workers =
            static_cast<int>(std::min<size_t>(std::max<size_t>(shape.items, 1), static_cast<size_t>(side)));
        return 64 * MiB + workers * (48 * MiB + 200 * pixels);
    }
    if (shape.command == "render")
        return 240 * MiB + 560 * pixels;
    return 160 * MiB + 120 * pixels; // frame: three pictures and the decoders
}

bool outputComplete(const std::string &output, const std::vector<std::string> &inputs)
{
    struct stat out;
    if (stat(output.c_str(), &out) != 0)
        return false;
    for (const std::string &in : inputs) {
        struct stat st;
        // An input that is gone does not make the output stale.
        if (stat(in.c_str(), &st) != 0)
            continue;
        // Only a strictly newer input counts, down to the nanosecond; equal times leave the output
        // done.
        if (st.st_mtim.tv_sec > out.st_mtim.tv_sec ||
            (st.st_mtim.tv_sec == out.st_mtim.tv_sec && st.st_mtim.tv_nsec > out.st_mtim.tv_nsec))
            return false;
    }
    return true;
}

namespace {

// A name as the file system sees it, for telling two jobs' outputs apart:
// relative names made absolute, "." and repeated slashes dropped.
std::string normalName(const std::string &path)
{
    std::string full = path;
    if (full.empty() || full[0] != '/') {
        // Should getcwd fail, the "." put in its place is dropped below, and the name is then
        // taken from the root.
        char buf[4096];
        full = std::string(getcwd(buf, sizeof buf) ? buf : ".") + "/" + path;
    }
    std::vector<std::string> parts;
    for (size_t start = 0; start <= full.size();) {
        size_t end = full.find('/', start);
        if (end == std::string::npos)
            end = full.size();
        const std::string part = full.substr(start, end - start);
        // Worked out on the text alone, without following links: /a/../b becomes /b, and a .. at
        // the root stays there. A trailing slash leaves an empty part, so out/ and out are the
        // same name.
        if (part == "..") {
            if (!parts.empty())
                parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = end + 1;
    }
    std::string out;
    for (const std::string &p : parts)
        out += "/" + p;
    return out;
}

} // namespace

BatchPlan planBatch(const BatchRequest &r, std::vector<BatchJob> jobs)
{
    // Two jobs to one output would race for it: refused, whichever shard
    // runs them, before any job starts.
    std::map<std::string, int> writers;
    // Goes over all jobs before the shard is picked, so every shard refuses the same manifest.
    for (const BatchJob &j : jobs) {
        if (j.output.empty())
            continue;
        // emplace keeps the first job's line when the name is taken, so the error can give both.
        const auto [it, fresh] = writers.emplace(normalName(j.output), j.line);
        if (!fresh)
            throw fileError(r.manifest, "lines " + std::to_string(it->second) + " and " + std::to_string(j.line) +
                                            " both write " + j.output);
    }
    BatchPlan plan;
    plan.budget = r.budget;
    for (BatchJob &j : jobs) {
        // Shard 1/4 takes jobs 1, 5, 9 and so on. The count must be at least 1, which parseShard
        // and Shard's default ensure.
        if (j.number % r.shard.count != r.shard.index)
            continue;
        j.skip = r.resume && j.refusal.empty() && outputComplete(j.output, j.inputs);
        // Jobs that will not run do not raise largest, so they do not lower the number run at a
        // time. They stay in the plan for describe to list.
        if (!j.skip && j.refusal.empty())
            plan.largest = std::max(plan.largest, j.memory);
        plan.jobs.push_back(std::move(j));
    }
    // A number asked for is used as it is, without being held to the budget or the cores.
    if (r.parallel > 0) {
        plan.parallel = r.parallel;
    } else {
        // As many of the largest job as the budget holds, one at the least,
        // and no more than there are cores (each job uses them all).
        const int64_t fit = plan.largest > 0 ? r.budget / plan.largest : r.cores;
        plan.parallel = static_cast<int>(std::clamp<int64_t>(fit, 1, std::max(1, r.cores)));
    }
    return plan;
}

std::string BatchPlan::describe() const
{
    std::string text = std::to_string(jobs.size()) + " jobs, " + std::to_string(parallel) + " at a time within " +
                       std::to_string(budget >> 20) + " MiB (the largest job " + std::to_string(largest >> 20) +
                       " MiB)\n";
    for (const BatchJob &j : jobs) {
        text += "  line " + std::to_string(j.line) + ": ";
        // A refusal is looked at first, so args[0] is read only for a job that will run. Sizes are
        // shifted down to whole MiB, dropping the rest.
        if (!j.refusal.empty())
            text += "refused: " + j.refusal;
        else if (j.skip)
            text += "done already: " + j.output;
        else
            text += j.args[0] + " -> " + j.output + " (" + std::to_string(j.memory >> 20) + " MiB)";
        text += "\n";
    }
    return text;
}

} // namespace cli
