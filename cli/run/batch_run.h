// batch_run.h - a batch's jobs run as children of this program, as many
// at a time as the plan says and its memory budget holds.
#ifndef FOURPEEL_CLI_RUN_BATCH_RUN_H
#define FOURPEEL_CLI_RUN_BATCH_RUN_H

#include <string>
#include <vector>

#include "base/errors.h"
#include "plan/batch_plan.h"

namespace cli {

struct BatchResult {
    int line = 0;
    int status = 0;                // the job's exit status (0 done; skipped jobs too)
    Reason reason = Reason::Input; // when status != 0
    std::string message, file;     // when status != 0
    bool skipped = false;
};

struct BatchOptions {
    std::string manifest; // the JOBS file, for messages
    std::string self;    // this program, which each job runs as
    std::string results; // --results FILE, or ""
    bool appendResults = false;
    bool quiet = false;
};

// Runs every job of the plan that is neither done nor refused; a job that
// fails does not stop the others. Each result is written to the results
// file (one JSON object a line) as soon as its job ends.
std::vector<BatchResult> runBatch(const BatchPlan &plan, const BatchOptions &options);

} // namespace cli

#endif
