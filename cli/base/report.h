// report.h - what a command did, kept as it goes, for --json: the object on
// standard output when the command ends, and a batch's result records.
#ifndef FOURPEEL_CLI_BASE_REPORT_H
#define FOURPEEL_CLI_BASE_REPORT_H

#include <cstdint>
#include <string>
#include <vector>

#include "base/errors.h"

namespace cli {

struct RunReport {
    std::string command;
    std::string output;       // the file or folder written
    int64_t frames = -1;      // frames written (-1: not known)
    double seconds = -1;      // the output's length (-1: not known)
    int32_t width = 0, height = 0;
    bool spliced = false;     // a join that copied packets
    int64_t copied = 0;       // the frames it copied
    std::vector<std::string> notes, warnings;
};

// The report of this run, filled by the command as it goes; each setter
// takes the report's lock, so any thread may call it.
RunReport currentReport();
void reportCommand(const std::string &command);
void reportOutput(const std::string &output, int64_t frames, double seconds, int32_t width, int32_t height);
void reportSplice(int64_t copied);
void reportNotes(const std::vector<std::string> &notes, const std::vector<std::string> &warnings);

// The JSON object for the run: status "done", "failed" or "interrupted",
// the exit status, the output's facts (its size in bytes from the file),
// the time spent, and on failure the message, the file blamed and the class.
struct Outcome {
    int status = 0;                 // exit status
    Reason reason = Reason::Input;  // when status != 0
    std::string message, file;      // when status != 0
    bool interrupted = false;
};
std::string reportJson(const RunReport &report, const Outcome &outcome, double secondsSpent);

// The bytes a file holds, or the bytes of the files in a folder (one
// level, as a folder of frames is); -1 when it is not there.
int64_t outputBytes(const std::string &path);

} // namespace cli

#endif
