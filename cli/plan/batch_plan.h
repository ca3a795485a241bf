// batch_plan.h - `fourpeel batch`: the manifest read into jobs, and the
// decisions about them: which this shard runs, which are already done,
// what each may take of the memory and how many run at a time.
#ifndef FOURPEEL_CLI_PLAN_BATCH_PLAN_H
#define FOURPEEL_CLI_PLAN_BATCH_PLAN_H

#include <cstdint>
#include <string>
#include <vector>

namespace cli {

// A command line split into words as a POSIX shell splits it, without
// expanding anything: blanks separate words, '...' keeps everything
// literally, "..." keeps everything but \" \\ \$ \` (backslash-newline is
// not allowed: a job is one line), a backslash outside quotes keeps the
// next character, and '#' at the start of a word begins a comment. $, *, ~
// and the like are ordinary characters. Returns false with `why` set when
// a quote is not closed or a backslash ends the line.
bool splitWords(const std::string &line, std::vector<std::string> &words, std::string &why);

// One job of a manifest: its line (from 1) and its words, the command first.
struct ManifestJob {
    int line = 0;
    std::vector<std::string> args;
};

// A manifest: one job a line, as a command line (an optional leading
// "fourpeel" dropped) or as JSON: an object {"args": ["join", ...]} or an
// array ["join", ...] of strings. Blank lines and lines whose first word
// starts with '#' are skipped. An error names the file and the line.
std::vector<ManifestJob> parseManifest(const std::string &text, const std::string &name);

// --shard I/N: I from 0 to N - 1, as Slurm numbers a job array's tasks
// (--array=0-3 gives SLURM_ARRAY_TASK_ID 0..3, SLURM_ARRAY_TASK_COUNT 4).
struct Shard {
    int index = 0, count = 1;
};
Shard parseShard(const std::string &text); // usage error when malformed

// What the planner of a job says about the work: the size of its frames,
// how many items its timeline holds and the threads it uses.
struct JobShape {
    std::string command; // join, slideshow, render, frame
    int32_t width = 0, height = 0;
    size_t items = 2;
    int jobs = 1;
};

// The memory a job's whole process tree may take at its peak: the
// encoders, decoders and frames in flight its run starts for that shape,
// from peaks measured over sizes from 160x90 to 1920x1080 and rounded up.
int64_t jobMemory(const JobShape &shape);

// A job as the batch runs it.
struct BatchJob {
    int line = 0;
    int number = 0;                 // its place among the manifest's jobs, from 0 (shards count these)
    std::vector<std::string> args;  // the command and its words, as the manifest gives them
    std::string output;             // the file or folder it writes
    std::vector<std::string> inputs;
    int64_t memory = 0;             // jobMemory of its plan
    std::string refusal;            // why it will not start (its words are wrong), or ""
    bool skip = false;              // done already (--resume)
};

struct BatchRequest {
    std::string manifest;
    Shard shard;
    bool resume = false;
    int parallel = 0;     // -j; 0: as many as the budget holds for the largest job
    int64_t budget = 0;   // the memory all running jobs share
    int cores = 1;
};

struct BatchPlan {
    std::vector<BatchJob> jobs; // this shard's, in manifest order
    int parallel = 1;
    int64_t budget = 0;
    int64_t largest = 0;
    std::string describe() const;
};

// The jobs of this shard, checked: two jobs writing one output are refused
// (naming both lines); with resume, a job is done when its output exists
// and is no older than any of its inputs (outputs appear only complete).
BatchPlan planBatch(const BatchRequest &request, std::vector<BatchJob> jobs);

// Whether `output` exists and is as new as every input that exists.
bool outputComplete(const std::string &output, const std::vector<std::string> &inputs);

} // namespace cli

#endif
